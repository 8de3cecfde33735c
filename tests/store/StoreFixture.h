#pragma once

#include "core/picture/PictureFile.h"
#include "store/DocumentStore.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThreadPool>
#include <memory>
#include <gtest/gtest.h>

namespace ql::test {

// Holds every thread of the reader's pool until released, so that what waits for it can be seen.
class BusyReaders {
public:
    BusyReaders()
    {
        for (int i = 0; i < threads_; ++i)
            fileReadPool().start([gates = gates_] {
                gates->started.release();
                gates->go.acquire();
            });
        gates_->started.acquire(threads_);
    }
    ~BusyReaders() { release(); }
    BusyReaders(const BusyReaders&) = delete;
    BusyReaders& operator=(const BusyReaders&) = delete;
    void release()
    {
        if (!released_)
            gates_->go.release(threads_);
        released_ = true;
    }

private:
    struct Gates {
        QSemaphore started, go;
    };
    std::shared_ptr<Gates> gates_ = std::make_shared<Gates>();
    int threads_ = fileReadPool().maxThreadCount();
    bool released_ = false;
};

inline Layer rectLayer(const QString& id, double x = 0, double y = 0, double w = 10, double h = 10)
{
    Layer l;
    l.id = id;
    l.name = id;
    l.kind = LayerKind::path;
    l.frame = QRectF(x, y, w, h);
    l.path = PathData::rect(QRectF(0, 0, w, h));
    l.fills.push_back(Fill{Paint(Color{1, 0, 0, 1}), 1});
    return l;
}

inline Layer groupLayer(const QString& id, std::vector<Layer> children)
{
    Layer g;
    g.id = id;
    g.name = id;
    g.kind = LayerKind::group;
    g.children = LayerList(children);
    return g;
}

// Two pages: "A" with layers a1, a2 and group g (holding g1); "B" with b1.
inline Document twoPageDocument()
{
    Page a(QStringLiteral("A"));
    a.setLayers(LayerList{rectLayer("a1"), rectLayer("a2", 20), groupLayer("g", {rectLayer("g1", 5, 5)})});
    Page b(QStringLiteral("B"));
    b.setLayers(LayerList{rectLayer("b1")});
    return Document({a, b});
}

inline Color fillOf(const DocumentStore& store, const QString& id)
{
    const Layer* l = store.page()->layer(id);
    return l && !l->fills.empty() && l->fills[0].paint.color() ? *l->fills[0].paint.color() : Color::clear();
}

inline void setFill(DocumentStore& store, const QString& id, double red)
{
    store.edit({id}, QStringLiteral("Change Fill"), EditKey::fill(id, 0),
               [red](Layer& l) { l.fills[0].paint = Paint(Color{red, 0, 0, 1}); });
}

// A page loader that blocks until released, to hold a page in the loading state. Page i of the
// file is "Stored i" holding one layer "si".
class GatedLoader : public PageLoader {
public:
    mutable QSemaphore gate;
    Result<Page> load(int index) const override
    {
        gate.acquire();
        Page p(QStringLiteral("Stored %1").arg(index));
        p.setLayers(LayerList{rectLayer(QStringLiteral("s%1").arg(index))});
        return p;
    }
};

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store.adopt(twoPageDocument(), {});
    }
    DocumentStore store;
};

} // namespace ql::test
