#pragma once

#include "FakeActions.h"
#include "tests/canvas/CanvasFixtures.h"

namespace ql::test {

// A canvas showing a page at scale 1 from the origin (page and view points agree), large
// enough that no minimap takes a press, acting on a FakeActions.
class ToolTest : public ::testing::Test {
protected:
    void show(const Page& page)
    {
        ++canvas.pageToken; // a new page: composed afresh
        load(canvas, page, QSize(1200, 900));
        canvas.setActions(&actions);
    }
    void run(const std::vector<Step>& steps)
    {
        for (const Step& s : steps) {
            switch (s.kind) {
            case Step::press: canvas.press(s.at, s.modifiers, s.clicks); break;
            case Step::drag: canvas.drag(s.at, s.modifiers); break;
            case Step::release: canvas.release(s.at, s.modifiers); break;
            }
        }
    }
    // Press at a, drag to b, release at b, all with the same modifiers; without a drag event
    // when a and b are the same point (a click).
    void gesture(QPointF a, QPointF b, Qt::KeyboardModifiers m = Qt::NoModifier)
    {
        if (a == b)
            run({{Step::press, a, m}, {Step::release, b, m}});
        else
            run({{Step::press, a, m}, {Step::drag, b, m}, {Step::release, b, m}});
    }
    void click(QPointF a, Qt::KeyboardModifiers m = Qt::NoModifier, int clicks = 1)
    {
        run({{Step::press, a, m, clicks}, {Step::release, a, m}});
    }

    PageCanvas canvas;
    FakeActions actions;
};

inline Layer picture(const QString& id, QRectF frame)
{
    Layer l(LayerKind::image);
    l.id = id;
    l.name = id;
    l.frame = frame;
    l.imageKey = "images/none.png";
    return l;
}

} // namespace ql::test
