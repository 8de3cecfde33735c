// The canvas widget hosted by a window bridge over a real store, driven by mouse and key
// events as the platform sends them: the fixture and case table of the widget input tests.
#pragma once

#include "canvas/CanvasRepresentable.h"
#include "canvas/KeyboardState.h"
#include "canvas/tools/PenTool.h"
#include "canvas/tools/PointEditTool.h"
#include "canvas/tools/TextEditTool.h"
#include "FakeActions.h"
#include "tests/canvas/CanvasFixtures.h"
#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <functional>

namespace ql::test {


inline Layer textLayer(const QString& id, QRectF frame)
{
    Layer t(LayerKind::text);
    t.id = id;
    t.name = id;
    t.frame = frame;
    t.text.edit().text = QStringLiteral("Hello");
    return t;
}

inline Layer pictureLayer(const QString& id, QRectF frame)
{
    Layer l(LayerKind::image);
    l.id = id;
    l.name = id;
    l.frame = frame;
    return l;
}

inline Layer combined(const QString& id, std::vector<Layer> members)
{
    Layer c = group(id, std::move(members));
    c.kind = LayerKind::shapeGroup;
    return c;
}

// Everything lies within 600 by 450 page points, so at scale 1 nothing needs the minimap.
inline Document document()
{
    Page a = pageOf({box("a1", 0, 0, 200, 100), box("a2", 300, 0, 50, 50), group("g", {box("g1", 0, 200, 80, 80)}),
                     textLayer("t", QRectF(300, 200, 100, 40)), pictureLayer("img", QRectF(450, 0, 100, 50)),
                     combined("cs", {box("m1", 450, 200, 60, 60), box("m2", 520, 200, 60, 60)}),
                     artboard("ab", QRectF(0, 350, 200, 100), {})},
                    "A");
    return Document({a});
}

// Holds the keyboard's modifiers for the reads that come without an event.
class HeldModifiers {
public:
    explicit HeldModifiers(Qt::KeyboardModifiers m) : previous_(setModifierSource([m] { return m; })) {}
    ~HeldModifiers() { setModifierSource(previous_); }

private:
    ModifierSource previous_;
};

// One event on the widget at a page point.
struct Input {
    enum Kind { press, move, release, doubleClick, hover, key } kind;
    QPointF at;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    int keyCode = 0;
};

inline Input press(QPointF p, Qt::KeyboardModifiers m = {}) { return {Input::press, p, m}; }
inline Input move(QPointF p, Qt::KeyboardModifiers m = {}) { return {Input::move, p, m}; }
inline Input release(QPointF p, Qt::KeyboardModifiers m = {}) { return {Input::release, p, m}; }
inline Input doubleClick(QPointF p) { return {Input::doubleClick, p}; }
inline Input hover(QPointF p) { return {Input::hover, p}; }
inline Input key(int k, Qt::KeyboardModifiers m = {}) { return {Input::key, {}, m, k}; }

inline std::vector<Input> drag(QPointF a, QPointF b, Qt::KeyboardModifiers m = {})
{
    return {press(a, m), move((a + b) / 2, m), move(b, m), release(b, m)};
}

inline std::vector<Input> click(QPointF p, Qt::KeyboardModifiers m = {})
{
    return {press(p, m), release(p, m)};
}

inline std::vector<Input> operator+(std::vector<Input> a, const std::vector<Input>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class WidgetInput : public ::testing::Test {
public:
    void SetUp() override
    {
        store = std::make_unique<DocumentStore>();
        store->adopt(document(), {});
        settle();
        bridge = std::make_unique<CanvasRepresentable>(store.get());
        canvas().resize(800, 600);
        settle();
        // Page and view points one to one, with the artboard's title in view.
        canvas().setScale(1);
        canvas().setOrigin({-20, -40});
        canvas().grab(); // draws the artboard titles, which gives them their click rectangles
    }
    void TearDown() override
    {
        bridge.reset();
        store.reset();
    }
    PageCanvas& canvas() { return *bridge->canvas(); }
    QPoint at(QPointF page) { return canvas().viewPoint(page).toPoint(); }

    void send(QEvent::Type type, QPointF page, Qt::MouseButton button, Qt::MouseButtons buttons, Qt::KeyboardModifiers m)
    {
        const QPointF v = canvas().viewPoint(page);
        QMouseEvent e(type, v, canvas().mapToGlobal(v), button, buttons, m);
        QCoreApplication::sendEvent(&canvas(), &e);
    }
    void run(const std::vector<Input>& inputs)
    {
        for (const Input& i : inputs) {
            switch (i.kind) {
            case Input::press: QTest::mousePress(&canvas(), Qt::LeftButton, i.modifiers, at(i.at)); break;
            // A drag carries the modifiers held at that moment, which QTest's moves do not.
            case Input::move: send(QEvent::MouseMove, i.at, Qt::NoButton, Qt::LeftButton, i.modifiers); break;
            case Input::release:
                QTest::mouseRelease(&canvas(), Qt::LeftButton, i.modifiers, at(i.at));
                settle(); // the store's answer comes back to the canvas
                break;
            case Input::doubleClick:
                QTest::mouseDClick(&canvas(), Qt::LeftButton, i.modifiers, at(i.at));
                QTest::mouseRelease(&canvas(), Qt::LeftButton, i.modifiers, at(i.at));
                settle();
                break;
            case Input::hover: send(QEvent::MouseMove, i.at, Qt::NoButton, Qt::NoButton, i.modifiers); break;
            case Input::key:
                QTest::keyClick(&canvas(), Qt::Key(i.keyCode), i.modifiers);
                settle();
                break;
            }
        }
    }
    void select(const QSet<QString>& ids)
    {
        store->setSelection(ids);
        settle();
    }
    void setTool(Tool tool)
    {
        store->setTool(tool);
        settle();
    }
    QRectF frameOf(const QString& id) const { return store->page()->layer(id)->frame; }
    QString lastStep() const { return store->undoManager().canUndo() ? store->undoManager().undoActionName() : QString(); }

    std::unique_ptr<DocumentStore> store;
    std::unique_ptr<CanvasRepresentable> bridge;
};

// A gesture from a fresh document: the undo step it leaves (empty: none) and what it did.
struct Case {
    const char* name;
    std::function<void(WidgetInput&)> setup;
    std::vector<Input> inputs;
    QString step;
    std::function<bool(WidgetInput&)> done;
};

inline void runCases(WidgetInput& t, const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t.TearDown();
        t.SetUp();
        if (c.setup)
            c.setup(t);
        const Signature before = t.store->page()->contentSignature();
        t.run(c.inputs);
        EXPECT_TRUE(c.done(t));
        EXPECT_EQ(t.lastStep(), c.step);
        EXPECT_FALSE(t.canvas().gestureOwner());
        if (!c.step.isEmpty()) {
            // One step: a single undo brings the page back.
            t.store->undo();
            settle();
            EXPECT_EQ(t.store->page()->contentSignature(), before);
        }
    }
}

inline const auto command = Qt::ControlModifier;
inline const auto shift = Qt::ShiftModifier;
inline const auto option = Qt::AltModifier;
using Ids = QSet<QString>;

} // namespace ql::test
