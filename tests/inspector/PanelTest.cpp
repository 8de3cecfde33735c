/*
 * Drives the properties panel against a live DocumentStore and checks both ends of the loop.
 * Fixture tests select layers by id, type into the panel's fields or click its controls, then
 * compare the stored layer with what the panel shows afterwards. Step counts and step names tell
 * whether a gesture became one undoable change, several or none. Typed text is held in a field
 * until Return, Tab or a change of selection commits it, and several tests turn on what happens in
 * between. One plain test covers the layer lookup, which has to agree on a bare list and on a
 * page.
 */
#include "InspectorFixture.h"

#include "core/ops/AutoShape.h"
#include "core/render/Renderer.h"

#include "inspector/AlignRow.h"
#include "inspector/BorderSection.h"
#include "inspector/ColorField.h"
#include "inspector/ColorPopover.h"
#include "inspector/FillSection.h"
#include "inspector/GeometrySection.h"
#include "inspector/NumberField.h"
#include "inspector/PanelKit.h"
#include "inspector/PropertiesPanel.h"
#include "inspector/ShadowSection.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>

using namespace ql;
using namespace ql::test;

namespace {

// The id doubles as the name, so tests can compare the panel's header with the id they selected.
// Child frames are given in the group's own coordinates, not the page's.
Layer group(const QString& id, QRectF frame, std::vector<Layer> children)
{
    Layer g;
    g.id = g.name = id;
    g.kind = LayerKind::group;
    g.frame = frame;
    g.children = LayerList(children);
    return g;
}

// "ab": an artboard holding group "g" with "inner"; "r": a 100 × 50 rectangle at (40, 10);
// "masked": a group at x 40, 200 wide, whose mask lets through x 55…155; "cs": a combined
// shape with "cs1"; "t": text; "poly": a pentagon; "img": a picture.
Document panelDocument()
{
    // "inner" sits two levels down, under "g" and the artboard, so that selecting it exercises a
    // nested lookup.
    Layer ab = group(QStringLiteral("ab"), QRectF(0, 200, 400, 400),
                     {group(QStringLiteral("g"), QRectF(10, 10, 100, 100), {rect(QStringLiteral("inner"), QRectF(0, 0, 20, 20))})});
    ab.isArtboard = true;
    // The mask's x counts from the group's left edge: 40 + 15 = 55 on the page, which is the X the
    // panel shows for "masked". "content" fills the whole group, so only the mask narrows the
    // visible part from 200 to 100.
    Layer mask = rect(QStringLiteral("mask"), QRectF(15, 0, 100, 100));
    mask.isMask = true;
    Layer masked = group(QStringLiteral("masked"), QRectF(40, 0, 200, 100), {mask, rect(QStringLiteral("content"), QRectF(0, 0, 200, 100))});
    Layer cs = group(QStringLiteral("cs"), QRectF(300, 0, 50, 50), {rect(QStringLiteral("cs1"), QRectF(0, 0, 50, 50))});
    // group() sets the kind to a plain group, so it has to be replaced after the call; the same
    // frame and children then count as a combined shape.
    cs.kind = LayerKind::shapeGroup;
    Layer t;
    t.id = t.name = QStringLiteral("t");
    t.kind = LayerKind::text;
    t.frame = QRectF(0, 120, 80, 20);
    t.text.edit().text = QStringLiteral("<b>Hi</b>");
    Layer poly = rect(QStringLiteral("poly"), QRectF(0, 300, 100, 100));
    poly.autoShape = AutoShapeKind::polygon;
    poly.sides = 5;
    applyAutoShape(poly, std::nullopt, std::nullopt);
    Layer img;
    img.id = img.name = QStringLiteral("img");
    img.kind = LayerKind::image;
    img.frame = QRectF(0, 420, 100, 80);
    // The angle brackets are deliberate: a label that took the page name for markup could drop
    // part of it.
    Page p(QStringLiteral("Page <1>"));
    // Order matters here: "r" comes before "t", and the test for a repeated id relies on that to
    // know which of the two is the first match.
    p.setLayers(LayerList{ab, rect(QStringLiteral("r"), QRectF(40, 10, 100, 50)), masked, cs, t, poly, img});
    return Document({p});
}

// Holds a store with the shared document and a panel built on it. Tests change the selection
// through select(), edit through commit() or the store, and read back through layer() and field().
class PanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The document goes in before the panel is built, so the panel starts on a full page with
        // nothing selected.
        store.adopt(panelDocument(), {});
        panel = host.hold(new PropertiesPanel(store));
    }
    // Replaces the selection rather than adding to it. An id that no layer has is passed on
    // unchecked, which the test of the empty state uses.
    void select(std::initializer_list<const char*> ids)
    {
        QSet<QString> s;
        for (const char* id : ids)
            s.insert(QString::fromLatin1(id));
        store.setSelection(s);
    }
    // Fields are found by object name, "field-" followed by the label, at any depth in the panel.
    // The result is null when the panel has no such field.
    QLineEdit* field(const QString& label) const
    {
        return panel->findChild<QLineEdit*>(QStringLiteral("field-") + label);
    }
    // Types and presses Return, so the value is stored before this returns. The ASSERT leaves only
    // this helper when the field is missing: the failure is recorded, but the calling test goes
    // on.
    void commit(const QString& label, const QString& text)
    {
        QLineEdit* f = field(label);
        ASSERT_TRUE(f) << label.toStdString();
        type(f, text);
        QTest::keyClick(f, Qt::Key_Return);
    }
    // The cast is not checked at run time, so this is meant for use while a single layer is shown;
    // callers select one first.
    GeometrySection* geometry() const
    {
        return static_cast<GeometrySection*>(panel->section(PropertiesPanel::Slot::geometry));
    }
    // Dereferences the page and the lookup without a check, so the id must exist on the current
    // page. Tests that want a variant copy the result and change the copy, leaving the store
    // alone.
    const Layer& layer(const char* id) const { return *store.page()->layer(QString::fromLatin1(id)); }
    QString headerName() const { return panel->findChild<QLabel*>(QStringLiteral("selected-layer"))->text(); }

    // Members are destroyed in reverse order, so the store, declared first, outlives the host. The
    // panel is built on this store, so keep the order.
    DocumentStore store;
    Host host;
    PropertiesPanel* panel = nullptr;
};

// ---- Frame ----------------------------------------------------------------------------------

TEST(LayerLookupTest, FindsDepthFirstParentsBeforeChildren)
{
    // The x of the frame tells the two "dup" layers apart: 1 is the one nested two levels down, 2
    // the one at the top level.
    Layer first = rect(QStringLiteral("dup"), QRectF(1, 0, 1, 1));
    Layer nested = group(QStringLiteral("outer"), QRectF(), {group(QStringLiteral("mid"), QRectF(), {first})});
    Layer later = rect(QStringLiteral("dup"), QRectF(2, 0, 1, 1));
    Layer combined = group(QStringLiteral("cs"), QRectF(), {rect(QStringLiteral("part"), QRectF())});
    combined.kind = LayerKind::shapeGroup;
    // "outer" comes first in the list, so its nested "dup" must win over the later one, although
    // that one is nearer the top.
    const LayerList list{nested, later, combined};
    EXPECT_EQ(LayerLookup::find(QStringLiteral("dup"), list)->frame.x(), 1);
    EXPECT_EQ(LayerLookup::find(QStringLiteral("part"), list)->id, QStringLiteral("part"));
    EXPECT_EQ(LayerLookup::find(QStringLiteral("mid"), list)->id, QStringLiteral("mid"));
    EXPECT_EQ(LayerLookup::find(QStringLiteral("none"), list), nullptr);
    EXPECT_EQ(LayerLookup::find(QStringLiteral("dup"), LayerList{}), nullptr);

    // On a page (through its index), the same layers, also once the first "dup" is gone.
    Page page(QStringLiteral("Page 1"));
    page.setLayers(list);
    EXPECT_EQ(LayerLookup::find(QStringLiteral("dup"), page)->frame.x(), 1);
    EXPECT_EQ(LayerLookup::find(QStringLiteral("part"), page)->id, QStringLiteral("part"));
    EXPECT_EQ(LayerLookup::find(QStringLiteral("mid"), page)->id, QStringLiteral("mid"));
    EXPECT_EQ(LayerLookup::find(QStringLiteral("none"), page), nullptr);
    // Removing "outer" takes "mid" and the first "dup" with it. The page's index then has to fall
    // back to the remaining "dup", at x 2, instead of finding nothing or a layer that is gone.
    page.removeLayer(QStringLiteral("outer"));
    EXPECT_EQ(LayerLookup::find(QStringLiteral("dup"), page)->frame.x(), 2);
    EXPECT_EQ(LayerLookup::find(QStringLiteral("mid"), page), nullptr);
}

TEST_F(PanelTest, ARepeatedIdShowsTheFirstLayerWithIt)
{
    // Only the id changes, which leaves two layers called "t": the former "r" at x 40 and the text
    // at x 0. The panel must show 40, the first in page order.
    store.edit({QStringLiteral("r")}, QStringLiteral("Rename"), std::nullopt, [](Layer& l) { l.id = QStringLiteral("t"); });
    select({"t"});
    EXPECT_EQ(field(QStringLiteral("X"))->text(), QStringLiteral("40"));
    EXPECT_EQ(panel->shownLayer()->frame.x(), 40);
}

TEST_F(PanelTest, EmptyStateNamesThePageAsPlainText)
{
    EXPECT_EQ(panel->state(), PropertiesPanel::State::empty);
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("selection-summary"))->text(), QStringLiteral("No selection"));
    QLabel* caption = panel->findChild<QLabel*>(QStringLiteral("selection-page"));
    EXPECT_EQ(caption->text(), QStringLiteral("on Page <1>"));
    // Left to guess the format, a QLabel may treat a user's text as rich text, so the format is
    // fixed and not only the string.
    EXPECT_EQ(caption->textFormat(), Qt::PlainText);
    // An id without a layer counts as no selection, so the panel falls back to its empty state.
    select({"gone"});
    EXPECT_EQ(panel->state(), PropertiesPanel::State::empty);
    // With no current page there is no name to give, so the caption is blank rather than "on" with
    // nothing after it.
    store.setPage(std::nullopt);
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("selection-page"))->text(), QString());
}

TEST_F(PanelTest, ShowsALayerDeepInsideAnArtboard)
{
    select({"inner"});
    ASSERT_EQ(panel->state(), PropertiesPanel::State::oneLayer);
    EXPECT_EQ(headerName(), QStringLiteral("inner"));
    // "inner" has a parent to align within. The top-level "r" has none, and its alignment stays
    // disabled until points are selected.
    EXPECT_TRUE(geometry()->alignRow()->alignEnabled());
    select({"cs1"});
    EXPECT_EQ(headerName(), QStringLiteral("cs1"));
}

TEST_F(PanelTest, SectionRules)
{
    // The rule takes the layer as an argument, so the test can pass altered copies that were never
    // stored.
    const auto shows = [this](PropertiesPanel::Slot slot, const Layer& l) { return PropertiesPanel::shows(slot, store, l); };
    using Slot = PropertiesPanel::Slot;
    Layer artboard = layer("ab");
    // The artboard gets a fill and a border first, so the refusals below come from its being an
    // artboard and not from empty lists.
    artboard.fills.push_back(Fill{});
    artboard.borders.push_back(Border{});
    EXPECT_FALSE(shows(Slot::fills, artboard));
    EXPECT_FALSE(shows(Slot::borders, artboard));
    EXPECT_FALSE(shows(Slot::shadows, artboard));
    EXPECT_TRUE(shows(Slot::fills, layer("t")));
    EXPECT_TRUE(shows(Slot::text, layer("t")));
    Layer g = layer("masked");
    // A plain group without borders gets no border section, but once it has one the section must
    // appear so that it can be edited.
    EXPECT_FALSE(shows(Slot::borders, g));
    g.borders.push_back(Border{});
    EXPECT_TRUE(shows(Slot::fills, g));
    EXPECT_TRUE(shows(Slot::borders, g));
    EXPECT_TRUE(shows(Slot::combined, layer("cs")));
    Layer img = layer("r");
    img.kind = LayerKind::image;
    EXPECT_TRUE(shows(Slot::image, img));
    EXPECT_FALSE(shows(Slot::pointType, img));
    // This section depends on the store and not on the layer: the same image copy is refused
    // before a point is being edited and accepted after.
    store.setEditingPoint(DocumentStore::EditingPoint{0, CurveMode::straight});
    EXPECT_TRUE(shows(Slot::pointType, img));
}

TEST_F(PanelTest, EditingTheShownLayerKeepsItsFields)
{
    select({"r"});
    QLineEdit* x = field(QStringLiteral("X"));
    store.edit({QStringLiteral("r")}, QStringLiteral("Move"), std::nullopt, [](Layer& l) { l.frame.moveLeft(70); });
    // The same widget must still be there, not a new one with the same label. Rebuilding the
    // fields on each change would lose the focus and any half-typed text.
    EXPECT_EQ(field(QStringLiteral("X")), x);
    EXPECT_EQ(x->text(), QStringLiteral("70"));
    select({"t"});
    EXPECT_EQ(headerName(), QStringLiteral("t"));
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("selected-layer"))->textFormat(), Qt::PlainText);
}

TEST_F(PanelTest, ATypedNumberGoesToTheLayerItWasTypedFor)
{
    select({"r"});
    // There is no Return here, so the 5 is only text in the field when the selection changes.
    type(field(QStringLiteral("X")), QStringLiteral("5"));
    // Selecting another layer takes the field away; its commit still names "r".
    select({"t"});
    EXPECT_EQ(layer("r").frame.x(), 5);
    EXPECT_EQ(layer("t").frame.x(), 0);
    EXPECT_EQ(lastStep(store), QStringLiteral("Change X"));
}

TEST_F(PanelTest, TypedTextSurvivesAnUndo)
{
    select({"r"});
    commit(QStringLiteral("Y"), QStringLiteral("30"));
    // The 44 is not committed, so the undo takes back the 30 and returns the stored Y to 10.
    // Neither that change nor selecting the same layer again may overwrite what is being typed.
    type(field(QStringLiteral("Y")), QStringLiteral("44"));
    store.undo();
    select({"r"});
    EXPECT_EQ(field(QStringLiteral("Y"))->text(), QStringLiteral("44"));
}

TEST_F(PanelTest, AfterACommitAFieldShowsWhatWasStored)
{
    // Each row types a value that cannot be stored as it is. Opacity, skew, width and range are
    // held to a limit, the angle loses a full turn (370 − 360 = 10), and 7.9 sides are cut to 7,
    // not rounded to 8.
    const struct {
        const char* layer;
        const char* label;
        const char* typed;
        const char* shown;
    } cases[] = {
        {"r", "Opacity", "150", "100"}, {"r", "Angle", "370", "10"}, {"r", "Skew X", "90", "85"},
        {"r", "W", "-5", "1"},          {"poly", "Sides", "7.9", "7"}, {"img", "Range", "500", "160"},
    };
    for (const auto& c : cases) {
        select({c.layer});
        // The picture's Range field belongs to the wand, so that pick has to be chosen after the
        // picture is selected and before the field is used.
        if (QString::fromLatin1(c.layer) == QStringLiteral("img"))
            store.choosePixelPick(PixelPick::wand, QStringLiteral("img"));
        commit(QString::fromLatin1(c.label), QString::fromLatin1(c.typed));
        QLineEdit* f = field(QString::fromLatin1(c.label));
        // Return commits but leaves the focus in the field, so the field must replace the typed
        // text with the stored number even while it is focused.
        EXPECT_TRUE(f->hasFocus()) << c.label;
        EXPECT_EQ(f->text(), QString::fromLatin1(c.shown)) << c.label << " " << c.typed;
    }
    // The field shows a percentage and the layer keeps a fraction, so 100 in the field is 1 here.
    EXPECT_EQ(layer("r").opacity, 1);
    EXPECT_EQ(layer("poly").sides, 7);
    EXPECT_EQ(store.wandTolerance(), 160);
}

TEST_F(PanelTest, ArrowsStepFromTheStoredNumber)
{
    // 60 × 40 fixes the ratio at 3 : 2, so a width of 120 gives a height of 80.
    store.edit({QStringLiteral("r")}, QStringLiteral("Size"), std::nullopt, [](Layer& l) {
        l.frame.setSize(QSizeF(60, 40));
        l.aspectLocked = true;
    });
    select({"r"});
    // W 120, Tab: the height follows to 80 while H already has the focus; Up steps from 80.
    type(field(QStringLiteral("W")), QStringLiteral("120"));
    QTest::keyClick(field(QStringLiteral("W")), Qt::Key_Tab);
    QLineEdit* h = field(QStringLiteral("H"));
    ASSERT_TRUE(h->hasFocus());
    EXPECT_EQ(h->text(), QStringLiteral("80"));
    QTest::keyClick(h, Qt::Key_Up);
    // Up makes the height 81, and the locked ratio carries the width along: 81 × 3 / 2 = 121.5. A
    // step from the old height would have given 41.
    EXPECT_EQ(layer("r").frame.size(), QSizeF(121.5, 81));
    EXPECT_EQ(h->text(), QStringLiteral("81"));
    EXPECT_EQ(field(QStringLiteral("W"))->text(), QStringLiteral("121.5"));

    // Opacity is kept at 100: each Up steps from the stored 100 and the field shows it.
    QLineEdit* opacity = field(QStringLiteral("Opacity"));
    focus(opacity);
    QTest::keyClick(opacity, Qt::Key_Up);
    QTest::keyClick(opacity, Qt::Key_Down);
    // Up at 100 changes nothing, so Down lands on 99. Had the field counted on to 101 by itself,
    // Down would have brought it back to 100.
    EXPECT_DOUBLE_EQ(layer("r").opacity, 0.99);
    EXPECT_EQ(opacity->text(), QStringLiteral("99"));
}

// ---- Lists ----------------------------------------------------------------------------------

// A list of fills, borders or shadows as a test drives it.
struct ListKind {
    // Names the kind in the trace of a failure, as the kinds share one loop.
    const char* name;
    std::function<void(DocumentStore&, int)> add;    // appends an item told apart by the number
    std::function<void(DocumentStore&)> removeFirst;
    std::function<QLineEdit*(PropertiesPanel&, int)> field; // the typed field of a row
    // Must differ from the values that add() gives for 1, 2 and 3, because the test looks for this
    // text in the changed item.
    const char* typed;
    std::function<QStringList(const Layer&)> items;  // what the store holds, item by item
};

// Rows must follow their item and not their index. With the first of three items removed, the
// third sits in row 1; when Undo brings the first back, the same line edit has to turn up in row 2
// with its typed text and focus.
TEST_F(PanelTest, ListRowsEditTheItemTheyWereMadeFor)
{
    const QString r = QStringLiteral("r");
    using Slot = PropertiesPanel::Slot;
    const ListKind kinds[] = {
        {"fill",
         [r](DocumentStore& s, int n) {
             s.addFill(r);
             // The new fill is the last one, hence size − 1. Dividing by 10.0 keeps the blues
             // apart at 0.1, 0.2 and 0.3; whole-number division would make all three 0.
             s.setFillColor(r, int(s.page()->layer(r)->fills.size()) - 1, Color{0, 0, n / 10.0, 1});
         },
         [r](DocumentStore& s) { s.removeFill(r, 0); },
         [](PropertiesPanel& p, int row) { return static_cast<FillSection*>(p.section(Slot::fills))->colorField(row)->hexField(); },
         "00FF00",
         [](const Layer& l) {
             QStringList out;
             // color() is dereferenced, so this works only for fills of one plain colour. Upper
             // case lets the typed "00FF00" be found whichever case hex() uses.
             for (const Fill& f : l.fills)
                 out << f.paint.color()->hex().toUpper();
             return out;
         }},
        {"border",
         [r](DocumentStore& s, int n) {
             s.addBorder(r);
             // The thickness itself is the number that tells the borders apart.
             s.setBorderThickness(r, int(s.page()->layer(r)->borders.size()) - 1, n);
         },
         [r](DocumentStore& s) { s.removeBorder(r, 0); },
         [](PropertiesPanel& p, int row) { return static_cast<BorderSection*>(p.section(Slot::borders))->widthField(row)->lineEdit(); },
         "7",
         [](const Layer& l) {
             QStringList out;
             for (const Border& b : l.borders)
                 out << QString::number(b.thickness);
             return out;
         }},
        {"shadow",
         [r](DocumentStore& s, int n) {
             s.addShadow(r);
             // The blur carries the number. It is also what the field at index 2 of a shadow's row
             // edits, so typing there shows up in items().
             s.editShadow(r, int(s.page()->layer(r)->shadows.size()) - 1, QStringLiteral("Blur"), std::nullopt,
                          [n](Shadow& sh) { sh.blur = n; });
         },
         [r](DocumentStore& s) { s.removeShadow(r, 0); },
         [](PropertiesPanel& p, int row) { return static_cast<ShadowSection*>(p.section(Slot::shadows))->field(row, 2)->lineEdit(); },
         "7",
         [](const Layer& l) {
             QStringList out;
             for (const Shadow& sh : l.shadows)
                 out << QString::number(sh.blur);
             return out;
         }},
    };
    for (const ListKind& k : kinds) {
        SCOPED_TRACE(k.name);
        // A fresh document for each kind keeps the items and undo steps of the previous one out of
        // the counts.
        store.adopt(panelDocument(), {});
        // Cleared so that the fills counted below are exactly the three added here.
        store.edit({r}, QStringLiteral("Clear"), std::nullopt, [](Layer& l) { l.fills.clear(); });
        select({"r"});
        for (int n : {1, 2, 3})
            k.add(store, n);
        // The first item goes: the rows show the second and third.
        k.removeFirst(store);
        const QStringList before = k.items(layer("r"));
        ASSERT_EQ(before.size(), 2);

        // Typing into the second row, then Undo (what Ctrl+Z runs) brings the first item back.
        QLineEdit* second = k.field(*panel, 1);
        type(second, QString::fromLatin1(k.typed));
        // The typed text is still uncommitted, so this undo must take back the removal and not the
        // typing.
        store.undo();
        const QStringList restored = k.items(layer("r"));
        ASSERT_EQ(restored.size(), 3);
        EXPECT_EQ(restored.mid(1), before);
        // A new step would have emptied the redo list, so this shows that the undo did not store
        // the typed text on the way.
        EXPECT_TRUE(store.canRedo());
        // The row is still the third item's, with what was typed.
        EXPECT_EQ(k.field(*panel, 2), second);
        EXPECT_TRUE(second->hasFocus());
        EXPECT_EQ(second->text(), QString::fromLatin1(k.typed));

        QTest::keyClick(second, Qt::Key_Return);
        const QStringList after = k.items(layer("r"));
        // The commit must reach the third item alone. A row still bound to its old index would
        // have changed the second.
        EXPECT_EQ(after.mid(0, 2), restored.mid(0, 2));
        EXPECT_NE(after[2], restored[2]);
        EXPECT_TRUE(after[2].contains(QString::fromLatin1(k.typed))) << after[2].toStdString();
    }
}

// ---- Geometry -------------------------------------------------------------------------------

struct GeometryCase {
    const char* layer;
    // Whether the sides are tied together before the value is typed.
    bool locked;
    const char* label;
    const char* typed;
    // The stored frame expected afterwards. For the masked group this is the group's own frame,
    // not the visible part that its fields show.
    QRectF frame;
    // A fraction from 0 to 1, although the field takes a percentage.
    double opacity;
    double rotation;
    double skewX;
};

// Runs one body over the table below, with the document set up anew for each case.
class GeometryEdits : public PanelTest, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(GeometryEdits, OneStepNamedAfterTheField)
{
    const GeometryCase& c = GetParam();
    // The lock is a step of its own, so it is made before the steps are counted.
    store.edit({QString::fromLatin1(c.layer)}, QStringLiteral("Lock"), std::nullopt, [&c](Layer& l) { l.aspectLocked = c.locked; });
    select({c.layer});
    const int before = steps(store);
    // Some typed values contain a degree sign, which takes two bytes in UTF-8 and would be garbled
    // if read as Latin-1.
    commit(QString::fromUtf8(c.label), QString::fromUtf8(c.typed));
    // One step is expected even where the limit leaves the value as it was, as with Opacity 150 on
    // a layer already at 1.
    EXPECT_EQ(steps(store), before + 1);
    EXPECT_EQ(lastStep(store), QStringLiteral("Change ") + QString::fromUtf8(c.label));
    const Layer& l = layer(c.layer);
    EXPECT_EQ(l.frame, c.frame);
    EXPECT_DOUBLE_EQ(l.opacity, c.opacity);
    EXPECT_DOUBLE_EQ(l.rotation, c.rotation);
    EXPECT_DOUBLE_EQ(l.skewX, c.skewX);
}

// With the lock on, W 200 doubles the width, so the height goes from 50 to 100. Angles lose whole
// turns and keep their sign: 725 becomes 5 and −725 becomes −5. For the masked group, X 100 moves
// the visible edge from 55 by 45, so the frame goes from 40 to 85; W 50 halves the visible 100, so
// the frame's 200 becomes 100. Cases are named by index because labels with spaces are not valid
// test names.
INSTANTIATE_TEST_SUITE_P(
    Panel, GeometryEdits,
    ::testing::Values(GeometryCase{"r", false, "W", "200", QRectF(40, 10, 200, 50), 1, 0, 0},
                      GeometryCase{"r", true, "W", "200", QRectF(40, 10, 200, 100), 1, 0, 0},
                      GeometryCase{"r", true, "H", "100", QRectF(40, 10, 200, 100), 1, 0, 0},
                      GeometryCase{"r", false, "W", "0", QRectF(40, 10, 1, 50), 1, 0, 0},
                      GeometryCase{"r", false, "W", "-5", QRectF(40, 10, 1, 50), 1, 0, 0},
                      GeometryCase{"r", false, "Opacity", "150", QRectF(40, 10, 100, 50), 1, 0, 0},
                      GeometryCase{"r", false, "Opacity", "-20%", QRectF(40, 10, 100, 50), 0, 0, 0},
                      GeometryCase{"r", false, "Opacity", "40 %", QRectF(40, 10, 100, 50), 0.4, 0, 0},
                      GeometryCase{"r", false, "Angle", "725", QRectF(40, 10, 100, 50), 1, 5, 0},
                      GeometryCase{"r", false, "Angle", "-725°", QRectF(40, 10, 100, 50), 1, -5, 0},
                      GeometryCase{"r", false, "Skew X", "90", QRectF(40, 10, 100, 50), 1, 0, 85},
                      GeometryCase{"r", false, "Skew X", "-100", QRectF(40, 10, 100, 50), 1, 0, -85},
                      // The mask lets x 55…155 through: the fields show and move that part.
                      GeometryCase{"masked", false, "X", "100", QRectF(85, 0, 200, 100), 1, 0, 0},
                      GeometryCase{"masked", false, "W", "50", QRectF(40, 0, 100, 100), 1, 0, 0}),
    [](const auto& info) { return std::to_string(info.index); });

TEST_F(PanelTest, ACombinedShapeShowsTheFrameOfWhatItDraws)
{
    // A 200 × 200 square less a band 120 high across its top: 200 × 80 is drawn, in a frame
    // that holds both members.
    Layer square = rect(QStringLiteral("square"), QRectF(0, 0, 200, 200));
    // The band reaches past the square on both sides and ends at −10 + 130 = 120, so the square's
    // lower 80 points remain. With the group at (30, 20), that part starts at y 20 + 120 = 140 on
    // the page.
    Layer band = rect(QStringLiteral("band"), QRectF(-20, -10, 250, 130));
    band.booleanOp = BooleanOp::subtract;
    Layer cs = group(QStringLiteral("sub"), QRectF(30, 20, 250, 200), {square, band});
    cs.kind = LayerKind::shapeGroup;
    // Without a fill nothing would be drawn and there would be no pixels to measure.
    cs.fills = {Fill{Paint(Color{0, 0, 1, 1}), 1}};
    Page page(QStringLiteral("Page 1"));
    page.setLayers(LayerList{cs});
    store.adopt(Document({page}), {});
    select({"sub"});
    // The box of the drawn pixels, one pixel a point.
    const auto drawn = [this] {
        const QImage picture = Renderer({}).render(*store.page(), 600, QRectF(0, 0, 600, 600)).value();
        // Starts as a null rectangle, which a union ignores, so the box grows from the first drawn
        // pixel and not from (0, 0).
        QRect box;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (qAlpha(picture.pixel(x, y)) > 0)
                    box |= QRect(x, y, 1, 1);
        return QRectF(box);
    };
    const auto shown = [this] {
        const auto number = [this](const char* label) { return field(QString::fromLatin1(label))->text().toDouble(); };
        return QRectF(number("X"), number("Y"), number("W"), number("H"));
    };
    EXPECT_EQ(drawn(), QRectF(30, 140, 200, 80));
    EXPECT_EQ(shown(), drawn());

    // A point of a member moves: the square reaches 30 further down.
    store.edit({QStringLiteral("square")}, QStringLiteral("Move Point"), std::nullopt, [](Layer& l) {
        // Path and frame are changed together; the frame has to go on matching the outline it
        // holds.
        l.path = PathData::rect(QRectF(0, 0, 200, 230));
        l.frame.setHeight(230);
    });
    // The band still ends at 120, so the top stays at 140 and the height becomes 230 − 120 = 110.
    EXPECT_EQ(drawn(), QRectF(30, 140, 200, 110));
    EXPECT_EQ(shown(), drawn());

    // Typed numbers are what is then drawn.
    commit(QStringLiteral("W"), QStringLiteral("100"));
    commit(QStringLiteral("Y"), QStringLiteral("100"));
    // W 100 halves the drawn width and leaves the height at 110. Y 100 places the drawn top edge,
    // which was at 140, and not the group's frame, which starts higher.
    EXPECT_EQ(drawn(), QRectF(30, 100, 100, 110));
    EXPECT_EQ(shown(), drawn());
}

TEST_F(PanelTest, MaskedGroupShowsWhatTheMaskLetsThrough)
{
    select({"masked"});
    EXPECT_EQ(field(QStringLiteral("X"))->text(), QStringLiteral("55"));
    EXPECT_EQ(field(QStringLiteral("W"))->text(), QStringLiteral("100"));
}

TEST_F(PanelTest, VisibleCheckboxHidesAndShows)
{
    select({"r"});
    QCheckBox* visible = geometry()->visibleBox();
    const int before = steps(store);
    QLabel* hidden = panel->findChild<QLabel*>(QStringLiteral("eye.slash"));
    // isHidden() asks whether this widget itself was hidden, so the answer does not depend on its
    // window being on screen.
    EXPECT_TRUE(hidden->isHidden());
    visible->click();
    EXPECT_EQ(lastStep(store), QStringLiteral("Hide Layer"));
    EXPECT_FALSE(layer("r").visible);
    EXPECT_FALSE(hidden->isHidden());
    EXPECT_EQ(hidden->toolTip(), QStringLiteral("Hidden"));
    visible->click();
    EXPECT_EQ(lastStep(store), QStringLiteral("Show Layer"));
    // Hiding and showing again stay two steps; they are not merged or cancelled out.
    EXPECT_EQ(steps(store), before + 2);
}

TEST_F(PanelTest, BooleanPickerForLayersInCombinedShapes)
{
    select({"r"});
    // The picker's parent is checked because the whole row is hidden, caption included.
    EXPECT_TRUE(geometry()->booleanPicker()->parentWidget()->isHidden());
    select({"cs1"});
    QComboBox* picker = geometry()->booleanPicker();
    EXPECT_FALSE(picker->parentWidget()->isHidden());
    const int before = steps(store);
    picker->setCurrentIndex(0);
    // Qt emits activated only when a user picks an entry, not on setCurrentIndex, so the test
    // sends it by hand. Entry 0 changes nothing for this shape and must not leave an empty step.
    emit picker->activated(0);
    EXPECT_EQ(steps(store), before);
    picker->setCurrentIndex(1);
    emit picker->activated(1);
    EXPECT_EQ(lastStep(store), QStringLiteral("Change Boolean"));
    EXPECT_EQ(layer("cs1").booleanOp, BooleanOp::unite);
}

TEST_F(PanelTest, ArtboardShowsItsBackgroundAndNoSkew)
{
    select({"ab"});
    // The skew field still exists for an artboard, only its row is hidden, so it can be found here
    // and shown again for "masked" below.
    EXPECT_TRUE(field(QStringLiteral("Skew X"))->parentWidget()->isHidden());
    // This artboard has no background stored: the field shows white in its place, and the box
    // about including the fill stays disabled until there is a fill.
    EXPECT_EQ(geometry()->artboardColor()->color(), Color::white());
    EXPECT_FALSE(geometry()->includeFillBox()->isEnabled());
    store.setArtboardBackground(QStringLiteral("ab"), Color{0, 0, 1, 1});
    EXPECT_TRUE(geometry()->includeFillBox()->isEnabled());
    geometry()->includeFillBox()->click();
    EXPECT_EQ(lastStep(store), QStringLiteral("Exclude Artboard Fill"));
    select({"masked"});
    EXPECT_FALSE(field(QStringLiteral("Skew X"))->parentWidget()->isHidden());
}

TEST_F(PanelTest, APickerDragOnTheArtboardColourIsOneStep)
{
    select({"ab"});
    ColorPopoverButton* swatch = geometry()->artboardColor()->swatch();
    swatch->click();
    ASSERT_TRUE(swatch->isOpen());
    const int before = steps(store);
    // Eleven hues from 0 to about 1, each passed on as it changes. Together with the drag in the
    // square they must merge into a single step.
    for (double hue = 0; hue <= 1; hue += 0.1)
        swatch->pane()->dragHue(hue);
    swatch->pane()->dragSquare(QPointF(50, 50));
    EXPECT_EQ(steps(store), before + 1);
    EXPECT_EQ(lastStep(store), QStringLiteral("Change Artboard Color"));
    // Each change goes to the store and back to the panel while the popover is open; that refresh
    // must not close it.
    EXPECT_TRUE(swatch->isOpen());
    EXPECT_TRUE(layer("ab").artboardBackground->matches(swatch->pane()->current()));
    store.undo();
    // One undo goes back to having no background at all, not to a colour from the middle of the
    // drag.
    EXPECT_FALSE(layer("ab").artboardBackground);
}

TEST_F(PanelTest, FlipNoteListsBothDirections)
{
    // The flags are set in the store and not by the flip buttons, so the note has to follow the
    // layer itself.
    store.edit({QStringLiteral("r")}, QStringLiteral("Flip"), std::nullopt, [](Layer& l) { l.flippedH = l.flippedV = true; });
    select({"r"});
    EXPECT_EQ(geometry()->flipNote()->text(), QStringLiteral("Flipped horizontally · Flipped vertically"));
}

TEST_F(PanelTest, RatioLockTogglesAsNamedSteps)
{
    select({"t"});
    EXPECT_TRUE(geometry()->ratioLock()->isHidden());
    select({"r"});
    RatioLock* lock = geometry()->ratioLock();
    EXPECT_FALSE(lock->isHidden());
    // The tooltip names what a click would do, not the current state, so it reads "Lock" while
    // unlocked.
    EXPECT_EQ(lock->toolTip(), QStringLiteral("Lock aspect ratio"));
    lock->click();
    EXPECT_EQ(lastStep(store), QStringLiteral("Lock Ratio"));
    EXPECT_TRUE(lock->isLocked());
    EXPECT_EQ(lock->toolTip(), QStringLiteral("Unlock aspect ratio"));
    lock->click();
    EXPECT_EQ(lastStep(store), QStringLiteral("Unlock Ratio"));
}

// ---- Alignment ------------------------------------------------------------------------------

TEST_F(PanelTest, AlignmentOfATopLevelLayerWaitsForPoints)
{
    select({"r"});
    AlignRow* row = geometry()->alignRow();
    EXPECT_FALSE(row->alignEnabled());
    const int before = steps(store);
    // Clicking a disabled button does nothing in Qt, so no step appears. Flipping needs no other
    // layer to refer to and still works.
    row->alignButtons()[0]->click();
    EXPECT_EQ(steps(store), before);
    EXPECT_EQ(row->alignButtons()[0]->toolTip(), QStringLiteral("Align Left"));
    row->flipHorizontal()->click();
    EXPECT_TRUE(layer("r").flippedH);

    store.setSelectedPoints({0, 2});
    EXPECT_TRUE(row->alignEnabled());
    EXPECT_EQ(row->alignButtons()[5]->toolTip(), QStringLiteral("Align Points Bottom"));
    int asked = 0;
    // The panel does not move the points itself: it sends the edge through the store's signal, and
    // the counter shows that one click asks once.
    QObject::connect(&store, &DocumentStore::alignPointsRequested, [&](AlignEdge e) {
        EXPECT_EQ(e, AlignEdge::bottom);
        ++asked;
    });
    row->alignButtons()[5]->click();
    EXPECT_EQ(asked, 1);
}

TEST_F(PanelTest, AlignmentOfSeveralLayersIsOnePageStep)
{
    select({"r", "t"});
    ASSERT_EQ(panel->state(), PropertiesPanel::State::severalLayers);
    AlignRow* row = panel->multiSection()->alignRow();
    EXPECT_TRUE(row->alignEnabled());
    // The left edges are 40 for "r" and 0 for "t", so the leftmost is 0: "r" moves and "t" stays.
    row->alignButtons()[0]->click();
    EXPECT_EQ(lastStep(store), QStringLiteral("Align Left"));
    EXPECT_EQ(layer("r").frame.x(), 0);
    EXPECT_EQ(layer("t").frame.x(), 0);
}

} // namespace
