#pragma once

#include "StoreFixture.h"

#include "core/geom/Geometry.h"

#include <functional>

namespace ql::test {

inline Layer imageLayer(const QString& id, double x, double y)
{
    Layer l;
    l.id = id;
    l.name = id;
    l.kind = LayerKind::image;
    l.imageKey = QStringLiteral("k.png");
    l.frame = QRectF(x, y, 50, 50);
    return l;
}

// Page "Edit": an artboard "board" (100, 0, 200 × 200) holding b1; loose rectangles a1, a2, a3;
// group g holding g1; group rg turned 90° holding r1; a locked, a hidden, an open path, a
// skewed and a turned layer; an image "img" and a warped image "warped".
inline Page editPage()
{
    Layer board = groupLayer("board", {rectLayer("b1", 10, 10, 20, 20)});
    board.isArtboard = true;
    board.frame = QRectF(100, 0, 200, 200);
    Layer g = groupLayer("g", {rectLayer("g1", 5, 5)});
    g.frame = QRectF(0, 50, 50, 50);
    Layer rg = groupLayer("rg", {rectLayer("r1", 0, 0)});
    rg.frame = QRectF(0, 300, 40, 40);
    rg.rotation = 90;
    Layer locked = rectLayer("locked1", 0, 120);
    locked.locked = true;
    Layer hidden = rectLayer("hidden1", 20, 120);
    hidden.visible = false;
    Layer open = rectLayer("open1", 0, 140, 20, 10);
    open.path = PathData();
    open.path.moveTo(QPointF(0, 0));
    open.path.lineTo(QPointF(20, 10));
    open.closed = false;
    Layer skewed = rectLayer("skewed", 40, 120);
    skewed.skewX = 12;
    skewed.skewY = -4;
    Layer turned = rectLayer("turned", 60, 120);
    turned.rotation = 170;
    Layer warped = imageLayer("warped", 60, 400);
    warped.imageEdits.edit().warp = std::array<QPointF, 4>{QPointF(0.1, 0), QPointF(1, 0), QPointF(1, 1), QPointF(0, 1)};
    Page p(QStringLiteral("Edit"));
    p.setLayers(LayerList{board, rectLayer("a1", 0, 0), rectLayer("a2", 20, 0), rectLayer("a3", 60, 0), g, rg,
                          locked, hidden, open, skewed, turned, imageLayer("img", 0, 400), warped});
    return p;
}

// One row of a command table: a selection, the command, the undo name it must register (empty:
// it must commit nothing), and what the page must hold afterwards.
struct EditCase {
    const char* name;
    QStringList selection;
    std::function<bool(DocumentStore&)> op;
    QString undoName;
    std::function<void(const DocumentStore&)> after = [](const DocumentStore&) {};
};

inline void PrintTo(const EditCase& c, std::ostream* os)
{
    *os << c.name;
}

// Runs one row on the shown page: the command reports whether it committed; undo returns exactly
// the page before (by content signature) and redo exactly the page after.
inline void runEditCase(DocumentStore& store, const EditCase& c)
{
    store.setSelection(QSet<QString>(c.selection.begin(), c.selection.end()));
    const Signature before = store.page()->contentSignature();
    const int steps = store.undoManager().undoCount();
    const bool committed = c.op(store);
    if (c.undoName.isEmpty()) {
        EXPECT_FALSE(committed);
        EXPECT_EQ(store.undoManager().undoCount(), steps);
        EXPECT_TRUE(store.page()->contentSignature() == before);
        c.after(store);
        return;
    }
    EXPECT_TRUE(committed);
    ASSERT_EQ(store.undoManager().undoCount(), steps + 1);
    EXPECT_EQ(store.undoManager().undoActionName(), c.undoName);
    c.after(store);
    const Signature after = store.page()->contentSignature();
    store.undo();
    EXPECT_TRUE(store.page()->contentSignature() == before) << "undo";
    EXPECT_EQ(store.undoManager().redoActionName(), c.undoName);
    store.redo();
    EXPECT_TRUE(store.page()->contentSignature() == after) << "redo";
}

class EditTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Page other(QStringLiteral("Other"));
        other.setLayers(LayerList{rectLayer("o1")});
        store.adopt(Document({editPage(), other}), {});
    }
    const Layer& layer(const QString& id) const
    {
        const Layer* l = store.page()->layer(id);
        EXPECT_NE(l, nullptr) << id.toStdString();
        static const Layer none;
        return l ? *l : none;
    }
    DocumentStore store;
};

class EditTableTest : public EditTest, public ::testing::WithParamInterface<EditCase> {};

inline std::string caseName(const ::testing::TestParamInfo<EditCase>& info)
{
    return info.param.name;
}

inline void expectNear(QPointF got, QPointF want)
{
    EXPECT_NEAR(got.x(), want.x(), 1e-6);
    EXPECT_NEAR(got.y(), want.y(), 1e-6);
}

inline QPointF pageOrigin(const DocumentStore& store, const QString& id)
{
    return PageGeometry(*store.page()).absoluteOrigin(id).value_or(QPointF(-1e9, -1e9));
}

} // namespace ql::test
