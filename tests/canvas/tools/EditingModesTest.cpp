// Drawing with the pen, editing anchors and editing text in place through the canvas widget:
// what each leaves in the document and in its undo history.
#include "WidgetHarness.h"

#include "core/geom/Geometry.h"

#include <QTextEdit>

using namespace ql;
using namespace ql::test;

namespace {

// The newest layer of the shown page (what the pen just drew).
QString newest(WidgetInput& t)
{
    // Relies on new layers being added at the end of the list, and on the page having at least one
    // layer.
    return t.store->page()->layers().back().id;
}

// A path layer's anchors as the page shows them, with their curve modes and radii.
VectorPath pagePath(WidgetInput& t, const QString& id)
{
    const Page& page = *t.store->page();
    const Layer* l = page.layer(id);
    // A missing layer or one of another kind gives an empty path, so the comparison in the test
    // fails instead of the lookup crashing.
    if (!l || l->kind != LayerKind::path)
        return {};
    // Stored paths are in layer coordinates; the transform brings them to the page, where the
    // clicks are given.
    const auto transform = PageGeometry(page).transform(id);
    return VectorPath(l->path.transformed(transform.value_or(QTransform())), l->curveModes, l->pointRadii);
}

// Rounds to thousandths, so anchors that went through a transform can be compared with
// whole-number literals.
std::vector<QPointF> anchors(const VectorPath& path)
{
    std::vector<QPointF> out;
    for (const VectorPoint& p : path.points)
        out.push_back(QPointF(std::round(p.anchor.x() * 1000) / 1000, std::round(p.anchor.y() * 1000) / 1000));
    return out;
}

// Plain key presses without modifiers, in a form that can be appended to clicks and drags with +.
std::vector<Input> keySequence(std::initializer_list<int> codes)
{
    std::vector<Input> out;
    for (int k : codes)
        out.push_back(key(k));
    return out;
}

// Draws a triangle with the pen, closed on its first anchor; the new path is selected.
void penTriangle(WidgetInput& t)
{
    t.setTool(Tool::pen);
    // The last click is one point off the first anchor in x and y, near enough to close the path,
    // so it adds no fourth anchor.
    t.run(click({600, 300}) + click({700, 300}) + click({650, 400}) + click({601, 301}));
}

// The pen's triangle with its anchors loaded for editing.
void editTriangle(WidgetInput& t)
{
    penTriangle(t);
    // Return acts on the selected path, so this depends on the pen leaving its new path selected.
    t.run({key(Qt::Key_Return)});
}

// Null when no editor is open or when the open one is of the other type, so a test can't type into
// the wrong kind of field.
QTextEdit* textField(WidgetInput& t) { return qobject_cast<QTextEdit*>(t.canvas().textTool().editor()); }
QLineEdit* nameField(WidgetInput& t) { return qobject_cast<QLineEdit*>(t.canvas().textTool().editor()); }

void typeInto(QWidget* field, const QString& text)
{
    // ASSERT_TRUE leaves only this helper, which is why it returns nothing. The failure is
    // recorded, but the calling test goes on.
    ASSERT_TRUE(field);
    QTest::keyClicks(field, text);
}

void keyInto(QWidget* field, int k)
{
    ASSERT_TRUE(field);
    QTest::keyClick(field, Qt::Key(k));
    // Settled here because these keys, unlike typed text, can close the field, and the checks that
    // follow look at the result.
    settle();
}

using Points = std::vector<QPointF>;

} // namespace

// A case gives its name, a setup, the inputs, the label of the undo step it should leave ("" for
// none) and a check of the document. The harness page starts with 7 layers, so 7 afterwards means
// nothing was added. With Shift, (700, 310) drops straight onto the horizontal and becomes (700,
// 300).
TEST_F(WidgetInput, PenDrawsPaths)
{
    runCases(*this, {
        {"two clicks and Return: an open line", [](WidgetInput& t) { t.setTool(Tool::pen); },
         click({600, 300}) + click({700, 300}) + std::vector<Input>{key(Qt::Key_Return)}, "Draw Path",
         [](WidgetInput& t) {
             // Two anchors left open make a layer named "Line", and finishing hands the tool back
             // to select.
             const Layer& l = t.store->page()->layers().back();
             return anchors(pagePath(t, l.id)) == Points{{600, 300}, {700, 300}} && !l.closed && l.name == "Line"
                 && t.store->tool() == Tool::select;
         }},
        {"a click back on the first anchor closes the path", [](WidgetInput& t) { t.setTool(Tool::pen); },
         click({600, 300}) + click({700, 300}) + click({650, 400}) + click({603, 303}), "Draw Path",
         [](WidgetInput& t) {
             // The fourth click, 3 points off in x and y, closes the path, so three anchors remain
             // and the layer is named "Path".
             const Layer& l = t.store->page()->layers().back();
             return anchors(pagePath(t, l.id)) == Points{{600, 300}, {700, 300}, {650, 400}} && l.closed && l.name == "Path"
                 && t.store->tool() == Tool::select && t.store->selection() == Ids{l.id};
         }},
        {"with Shift the next anchor holds to 45 degrees", [](WidgetInput& t) { t.setTool(Tool::pen); },
         click({600, 300}) + click({700, 310}, shift) + std::vector<Input>{key(Qt::Key_Return)}, "Draw Path",
         [](WidgetInput& t) { return anchors(pagePath(t, newest(t))) == Points{{600, 300}, {700, 300}}; }},
        {"a single anchor and Escape leave nothing", [](WidgetInput& t) { t.setTool(Tool::pen); },
         click({600, 300}) + std::vector<Input>{key(Qt::Key_Escape)}, "",
         [](WidgetInput& t) { return t.store->page()->layers().size() == 7 && t.store->tool() == Tool::select; }},
        {"with one anchor a click on it adds a second, not a close", [](WidgetInput& t) { t.setTool(Tool::pen); },
         click({600, 300}) + click({601, 300}) + click({700, 300}) + std::vector<Input>{key(Qt::Key_Return)}, "Draw Path",
         [](WidgetInput& t) { return pagePath(t, newest(t)).count() == 3 && !t.store->page()->layers().back().closed; }},
        {"another tool finishes three anchors as an open path", [](WidgetInput& t) { t.setTool(Tool::pen); },
         click({600, 300}) + click({700, 300}) + click({650, 400}) + std::vector<Input>{key(Qt::Key_V)}, "Draw Path",
         [](WidgetInput& t) { return pagePath(t, newest(t)).count() == 3 && !t.store->page()->layers().back().closed; }},
    });
}

// Anchors 0, 1 and 2 of the triangle are (600, 300), (700, 300) and (650, 400). Most cases load
// them for editing first, so the expected label is that of the edit and not "Draw Path".
TEST_F(WidgetInput, PointEditingOnAPenPath)
{
    // Reads the mode from the page and not from the editing tool, so it shows what was really
    // stored.
    auto modeOf = [](WidgetInput& t, int i) { return pagePath(t, newest(t)).points.at(i).mode; };
    runCases(*this, {
        {"an anchor dragged", editTriangle, drag({700, 300}, {720, 310}), "Move Point",
         [](WidgetInput& t) { return anchors(pagePath(t, newest(t))) == Points{{600, 300}, {720, 310}, {650, 400}}; }},
        {"a click on a segment adds an anchor there, selected", editTriangle, {hover({650, 300}), press({650, 300}), release({650, 300})},
         "Add Point",
         [](WidgetInput& t) {
             // The new anchor goes between 0 and 1 and takes index 1, so the later anchors move up
             // by one. The selection and the last touched anchor must name the new index.
             return anchors(pagePath(t, newest(t))) == Points{{600, 300}, {650, 300}, {700, 300}, {650, 400}}
                 && t.canvas().pointTool().selectedPoints() == QSet<int>{1} && t.canvas().pointTool().lastTouchedPoint() == 1;
         }},
        {"Delete removes the selected anchor", editTriangle, click({650, 400}) + keySequence({Qt::Key_Backspace}), "Delete Point",
         [](WidgetInput& t) { return anchors(pagePath(t, newest(t))) == Points{{600, 300}, {700, 300}}; }},
        {"minus removes the anchor under the pointer", editTriangle, {hover({700, 300}), key(Qt::Key_Minus)}, "Delete Point",
         [](WidgetInput& t) { return anchors(pagePath(t, newest(t))) == Points{{600, 300}, {650, 400}}; }},
        {"the arrow keys nudge", editTriangle, click({650, 400}) + keySequence({Qt::Key_Right}), "Nudge Point",
         [](WidgetInput& t) { return anchors(pagePath(t, newest(t)))[2] == QPointF(651, 400); }},
        {"key 2 makes the touched anchor mirrored: a curve", editTriangle, click({650, 400}) + keySequence({Qt::Key_2}),
         "Change Point Type",
         [=](WidgetInput& t) {
             // Mirrored means that the two handles are equal and opposite about the anchor.
             // Handles of zero length would pass that test as well, so the last condition rules
             // them out.
             const VectorPoint p = pagePath(t, newest(t)).points[2];
             return p.mode == CurveMode::mirrored && p.hasIn && p.hasOut && p.in - p.anchor == -(p.out - p.anchor)
                 && p.in != p.anchor;
         }},
        {"a double-click on a corner anchor makes it mirrored", editTriangle, click({650, 400}) + std::vector<Input>{doubleClick({650, 400})},
         "Change Point Type", [=](WidgetInput& t) { return modeOf(t, 2) == CurveMode::mirrored; }},
        {"a curve keeps its mode through a move of another anchor", [](WidgetInput& t) {
             // The curve is made in the setup, so the step under test is the move of anchor 1
             // alone.
             editTriangle(t);
             t.run(click({650, 400}) + keySequence({Qt::Key_2}));
         },
         drag({700, 300}, {720, 300}), "Move Point",
         [=](WidgetInput& t) { return modeOf(t, 2) == CurveMode::mirrored && modeOf(t, 0) == CurveMode::straight; }},
        {"the scissors open a closed path at a segment", [](WidgetInput& t) {
             // The scissors start from the selected path, without point editing being opened
             // first.
             penTriangle(t);
             t.setTool(Tool::scissors);
         },
         {hover({650, 300}), press({650, 300}), release({650, 300})}, "Cut Segment",
         [](WidgetInput& t) {
             // The segment that was hit goes away and no anchor with it: still three anchors, but
             // the path is open.
             const VectorPath p = pagePath(t, newest(t));
             return p.count() == 3 && !t.store->page()->layers().back().closed;
         }},
        {"the scissors cut an open path in two", [](WidgetInput& t) {
             t.setTool(Tool::pen);
             // Four anchors in three segments; the cut at (700, 350) falls on the middle one,
             // which leaves two anchors on each side.
             t.run(click({600, 300}) + click({700, 300}) + click({700, 400}) + click({600, 400}) + keySequence({Qt::Key_Return}));
             t.setTool(Tool::scissors);
         },
         {hover({700, 350}), press({700, 350}), release({700, 350})}, "Cut Path",
         [](WidgetInput& t) {
             // One path became two, so the 7 layers of the harness page grow to 9 and the parts
             // sit at indexes 7 and 8. The four anchors are shared between them, with none added
             // at the cut.
             const auto& layers = t.store->page()->layers();
             return layers.size() == 9 && anchors(pagePath(t, layers[7].id)).size() + anchors(pagePath(t, layers[8].id)).size() == 4;
         }},
    });
}

// The edited copy goes back into the layer's own coordinates point by point: on a rotated,
// flipped layer the anchors land where they were nudged and every anchor keeps its mode and radius.
TEST_F(WidgetInput, EditedPathKeepsModesAndRadiiOnATransformedLayer)
{
    // Works on a copy of the page, which is then adopted as a new document, so the prepared values
    // are no edit of their own.
    Page page = *store->page();
    ASSERT_TRUE(page.updateLayer("a2", [](Layer& a2) {
        a2.rotation = 30;
        a2.flippedH = true;
        // One radius and one mode for each of the four anchors. Neighbours differ, so a list
        // shifted by one place would be noticed.
        a2.pointRadii = {6, -1, 3, -1};
        a2.curveModes = {CurveMode::straight, CurveMode::free, CurveMode::straight, CurveMode::aligned};
    }));
    store->adopt(Document({page}), {});
    settle();
    select({"a2"});
    run({key(Qt::Key_Return)});
    ASSERT_TRUE(canvas().pointTool().isEditing());
    // Taken in page coordinates with rotation and flip applied, the same space in which the nudges
    // are measured.
    const VectorPath before = pagePath(*this, "a2");
    // Read from the path, because the rotated anchor has no round coordinates to write down.
    const QPointF from = before.points[1].anchor;
    // The click selects anchor 1. Right then moves it by 1 and Shift with Down by 10, along the
    // page's axes and not the layer's turned ones.
    run(click(from) + std::vector<Input>{key(Qt::Key_Right), key(Qt::Key_Down, shift)});
    EXPECT_EQ(lastStep(), "Nudge Point");
    const VectorPath after = pagePath(*this, "a2");
    ASSERT_EQ(after.count(), 4);
    const QPointF moved(1, 10);
    // The point travels into layer coordinates and back, so a small rounding error is allowed.
    EXPECT_NEAR(after.points[1].anchor.x(), from.x() + moved.x(), 1e-6);
    EXPECT_NEAR(after.points[1].anchor.y(), from.y() + moved.y(), 1e-6);
    // The other anchors must stay where they were on the page, although the whole path was written
    // back.
    for (int i : {0, 2, 3})
        EXPECT_NEAR(QLineF(after.points[i].anchor, before.points[i].anchor).length(), 0, 1e-6);
    const Layer& edited = *store->page()->layer("a2");
    // Compared exactly, since radii and modes are carried over and not computed again.
    EXPECT_EQ(edited.pointRadii, (std::vector<double>{6, -1, 3, -1}));
    EXPECT_EQ(edited.curveModes, (std::vector<CurveMode>{CurveMode::straight, CurveMode::free, CurveMode::straight, CurveMode::aligned}));
    EXPECT_EQ(edited.rotation, 30);
    EXPECT_TRUE(edited.flippedH);
}

TEST_F(WidgetInput, TextEditedInPlace)
{
    // The plain click comes first and selects the layer; the double-click then opens its text.
    auto openOnT = [](WidgetInput& t) { t.run(click({350, 220}) + std::vector<Input>{doubleClick({350, 220})}); };
    auto textOf = [](WidgetInput& t, const QString& id) { return t.store->page()->layer(id)->text->text; };
    // Typing goes to the field and not to the canvas, so most cases have no inputs and type inside
    // the check. The undo label is thus the one left after the check has run.
    runCases(*this, {
        {"two lines typed, then a click elsewhere: one step", openOnT,
         {}, "Edit Text", [=](WidgetInput& t) {
             // The old text is replaced and not added to, because the field opens with all of it
             // selected.
             typeInto(textField(t), QStringLiteral("Bye"));
             keyInto(textField(t), Qt::Key_Return);
             typeInto(textField(t), QStringLiteral("now  "));
             // A click outside the field commits it. The blanks typed after "now" are dropped,
             // while the line break inside the text stays.
             t.run(click({700, 500}));
             return textOf(t, "t") == "Bye\nnow" && !t.canvas().textTool().editor();
         }},
        {"Escape keeps what was typed", openOnT, {}, "Edit Text", [=](WidgetInput& t) {
             typeInto(textField(t), QStringLiteral("Kept"));
             keyInto(textField(t), Qt::Key_Escape);
             // The canvas can hold the focus only in an active window, so the two are compared
             // with each other; a test run without an active window passes too.
             return textOf(t, "t") == "Kept" && !t.canvas().textTool().editor() && t.canvas().hasFocus() == t.canvas().isActiveWindow();
         }},
        {"an emptied field leaves the text alone", openOnT, {}, "", [=](WidgetInput& t) {
             // One Backspace empties the field, as all of its text is selected. The two blanks
             // typed next count as empty as well, so no step is left.
             keyInto(textField(t), Qt::Key_Backspace);
             typeInto(textField(t), QStringLiteral("  "));
             keyInto(textField(t), Qt::Key_Escape);
             return textOf(t, "t") == "Hello";
         }},
        {"the artboard's name: Return renames", [](WidgetInput& t) { t.run(click({5, 340}) + std::vector<Input>{doubleClick({5, 340})}); },
         {}, "Rename Layer", [=](WidgetInput& t) {
             // Blanks around a name are trimmed before it is stored.
             typeInto(nameField(t), QStringLiteral(" Cover "));
             keyInto(nameField(t), Qt::Key_Return);
             return t.store->page()->layer("ab")->name == "Cover" && !t.canvas().textTool().editor();
         }},
        {"the artboard's name: Escape keeps the old one", [](WidgetInput& t) { t.run(click({5, 340}) + std::vector<Input>{doubleClick({5, 340})}); },
         {}, "", [=](WidgetInput& t) {
             typeInto(nameField(t), QStringLiteral("Cover"));
             // Unlike in a text layer, Escape drops what was typed here and leaves no undo step.
             keyInto(nameField(t), Qt::Key_Escape);
             return t.store->page()->layer("ab")->name == "ab" && !t.canvas().textTool().editor();
         }},
        {"a text box placed with the text tool opens with its text selected", [](WidgetInput& t) { t.setTool(Tool::text); },
         click({600, 300}), "Insert Text", [=](WidgetInput& t) {
             settle();
             QTextEdit* field = textField(t);
             const QString id = newest(t);
             // Noted before typing, since the selected text and the open editor are gone by the
             // time the result is returned.
             const bool opened = field && t.canvas().textTool().editingID() == id && field->textCursor().selectedText() == "Text";
             typeInto(field, QStringLiteral("Title"));
             t.run(click({700, 500}));
             // The placement and the typing are two steps; the undo below takes back the typing.
             const bool typed = textOf(t, id) == "Title" && t.lastStep() == "Edit Text";
             t.store->undo();
             settle();
             // Undoing the typing brings back the placed text and leaves the layer in place, which
             // shows that the two are separate steps.
             return opened && typed && textOf(t, id) == "Text";
         }},
    });
}

// The field lies over the layer in its style at the zoom, and follows the zoom.
TEST_F(WidgetInput, TextFieldTakesTheLayersPlaceAndStyle)
{
    Page page = *store->page();
    ASSERT_TRUE(page.updateLayer("t", [](Layer& t) {
        t.text.edit().size = 12;
        t.text.edit().alignment = TextAlignment::justified;
        t.text.edit().color = Color{0, 0.5, 0, 1};
        // No fills, so the colour expected from the field below is the text's own.
        t.fills.clear();
    }));
    store->adopt(Document({page}), {});
    settle();
    select({"t"});

    struct Case {
        double scale;
        // The text size times the scale, with a floor of 4: 12 at scale 2 is 24, while 12 at 0.1
        // would be 1.2 and becomes 4.
        double fontSize; // view points
        // The page point minus the origin, times the scale. The layer is at (300, 200), so at
        // scale 2 its left edge is (300 + 20) * 2 = 640 and its top (200 + 40) * 2 = 480.
        QRect geometry;
    } cases[] = {
        {1, 12, QRect(320, 240, 100, 40)},
        {2, 24, QRect(640, 480, 200, 80)},
        {0.1, 4, QRect(32, 24, 10, 4)}, // never below 4 points
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        // Every case opens the field at scale 1 and zooms afterwards, so it is the open field that
        // has to follow.
        canvas().setScale(1);
        canvas().setOrigin({-20, -40});
        canvas().beginTextEdit(*store->page()->layer("t"), store->page()->layer("t")->text);
        QTextEdit* field = textField(*this);
        ASSERT_TRUE(field);
        canvas().setScale(c.scale);
        EXPECT_DOUBLE_EQ(canvas().textTool().fontSize(), c.fontSize);
        // A font's point size depends on the screen's resolution. Times the dpi over 72 it is in
        // view points: at 96 dpi, 9 points are 12.
        EXPECT_NEAR(field->font().pointSizeF() * field->logicalDpiY() / 72, c.fontSize, 0.01);
        EXPECT_EQ(field->geometry().topLeft(), c.geometry.topLeft());
        EXPECT_EQ(field->width(), c.geometry.width());
        // Only a lower bound, because the field may need more height than the layer has.
        EXPECT_GE(field->height(), c.geometry.height());
        EXPECT_EQ(field->alignment(), Qt::AlignLeft); // justified text is edited left-aligned
        EXPECT_EQ(field->palette().color(QPalette::Text), QColor::fromRgbF(0, 0.5, 0));
        EXPECT_TRUE(canvas().currentBackdropKey().endsWith("|t")); // the layer is left out
        // Closed without keeping anything, so each case starts from the same text; the check after
        // the loop confirms it.
        canvas().textTool().close(false, canvas().actions());
    }
    EXPECT_EQ(store->page()->layer("t")->text->text, "Hello");
}

// Delete while a picture owns the pixel selection: the box drawn is erased once, and nothing
// else is ever deleted, whether the box was erased, too small or never drawn.
TEST_F(WidgetInput, DeleteInPixelSelectionErasesOnlyPixels)
{
    select({"img"});
    store->setPixelSelectID(QStringLiteral("img"));
    settle();
    // Reads through the picture's edits, which must exist, so it is called only after the first
    // erasure.
    const auto erasures = [this] { return store->page()->layer("img")->imageEdits->erasures.size(); };
    run(drag({460, 10}, {500, 30}) + std::vector<Input>{key(Qt::Key_Backspace)});
    EXPECT_EQ(lastStep(), "Erase Area");
    EXPECT_EQ(erasures(), 1u);
    // The box is stored from the picture's own corner: 460 on the page is 10 in the picture, whose
    // left edge is at 450.
    EXPECT_EQ(store->page()->layer("img")->imageEdits->erasures[0], EraseStroke(QRectF(10, 10, 40, 20)));
    EXPECT_FALSE(store->windowState().pixelSelectRect);

    struct Case {
        const char* name;
        std::vector<Input> inputs;
    } cases[] = {
        {"Delete again: the erased box is gone", {key(Qt::Key_Backspace)}},
        {"a box of 1 point", drag({460, 10}, {461, 30}) + std::vector<Input>{key(Qt::Key_Delete)}},
        {"no box", {key(Qt::Key_Delete)}},
    };
    // The cases run in order on the same document and build on the one erasure made above.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run(c.inputs);
        EXPECT_EQ(lastStep(), "Erase Area");
        // The label alone would not show a second erasure, since it would read the same; the count
        // does.
        EXPECT_EQ(erasures(), 1u);
        EXPECT_TRUE(store->page()->contains("img"));
    }
}
