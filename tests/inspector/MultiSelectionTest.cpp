/*
 * Checks the panel for several selected layers: a value all of them share is shown, differing ones
 * read as mixed, and an edit goes to every layer as one undo step. Tests change layers through the
 * store and read the panel's widgets, or type into the widgets and read the store. Small
 * selections can be read at once. Large ones are summed up asynchronously, so those tests wait for
 * the panel to settle before they read a field.
 */
#include "InspectorFixture.h"

#include "inspector/ColorField.h"
#include "inspector/ColorPopover.h"
#include "inspector/MultiSection.h"
#include "inspector/NumberField.h"
#include "inspector/PropertiesPanel.h"

#include <QLabel>
#include <QSignalSpy>

using namespace ql;
using namespace ql::test;

namespace {

// Three 100 × 50 rectangles at x 10 with opaque red fills and black borders.
Document threeRects()
{
    std::vector<Layer> layers;
    for (const char* id : {"a", "b", "c"}) {
        Layer l = rect(QString::fromLatin1(id), QRectF(10, 0, 100, 50));
        l.opacity = 0.5;
        l.borders = {Border{}};
        layers.push_back(l);
    }
    Page p(QStringLiteral("Page 1"));
    p.setLayers(LayerList(layers));
    return Document({p});
}

// The panel is made before anything is selected, so it has to react to the selection, not just
// read it when it is built.
class MultiSelectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store.adopt(threeRects(), {});
        panel = host.hold(new PropertiesPanel(store));
        store.setSelection({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    }
    MultiSection* multi() const { return panel->multiSection(); }
    // Looks the section up on each call, so that a test does not hold on to one the panel has
    // since replaced.
    QLineEdit* field(const char* label) const { return multi()->field(QString::fromLatin1(label))->lineEdit(); }
    void commit(const char* label, const QString& text)
    {
        type(field(label), text);
        QTest::keyClick(field(label), Qt::Key_Return);
    }
    // Goes through the undo history like any edit, so a test has to take its step count after the
    // last call of this.
    void change(const char* id, const std::function<void(Layer&)>& body)
    {
        store.edit({QString::fromLatin1(id)}, QStringLiteral("Setup"), std::nullopt, body);
    }
    const Layer& layer(const char* id) const { return *store.page()->layer(QString::fromLatin1(id)); }

    // Members are destroyed in reverse order: the host goes first and takes the panel with it,
    // while the store the panel refers to still exists. Keep the store above the host.
    DocumentStore store;
    Host host;
    PropertiesPanel* panel = nullptr;
};

TEST_F(MultiSelectionTest, SharedValuesShowAndDifferentOnesAreMixed)
{
    ASSERT_EQ(panel->state(), PropertiesPanel::State::severalLayers);
    EXPECT_EQ(multi()->countText(), QStringLiteral("3 layers"));
    EXPECT_EQ(field("X")->text(), QStringLiteral("10"));
    EXPECT_EQ(field("Opacity")->text(), QStringLiteral("50"));
    // One layer at 11 among others at 10 is enough for a mixed value, shown as an empty field with
    // a placeholder.
    change("b", [](Layer& l) { l.frame.moveLeft(11); });
    EXPECT_EQ(field("X")->text(), QString());
    EXPECT_EQ(field("X")->placeholderText(), QStringLiteral("Mixed"));

    const int before = steps(store);
    // Typing into a mixed field overwrites the differing values, and all three layers change in a
    // single step.
    commit("X", QStringLiteral("5"));
    EXPECT_EQ(steps(store), before + 1);
    EXPECT_EQ(lastStep(store), QStringLiteral("Change X"));
    for (const char* id : {"a", "b", "c"})
        EXPECT_EQ(layer(id).frame.x(), 5) << id;
    EXPECT_EQ(field("X")->text(), QStringLiteral("5"));
}

// The typed number is the same for all, but each layer applies its own limits. With its aspect
// locked, "a" doubles from 100 × 50 to 200 × 100, while "b" keeps its height of 50. A height of 0
// becomes 1, opacity ends at 1, a border width at 0, and an angle loses its full turns but keeps
// its sign: -370 gives -10.
TEST_F(MultiSelectionTest, EditsApplyToEveryLayerWithItsOwnRules)
{
    change("a", [](Layer& l) { l.aspectLocked = true; });
    commit("W", QStringLiteral("200"));
    EXPECT_EQ(layer("a").frame.size(), QSizeF(200, 100));
    EXPECT_EQ(layer("b").frame.size(), QSizeF(200, 50));
    commit("H", QStringLiteral("0"));
    EXPECT_EQ(layer("b").frame.height(), 1);
    commit("Opacity", QStringLiteral("150"));
    EXPECT_EQ(layer("c").opacity, 1);
    commit("Opacity", QStringLiteral("40%"));
    EXPECT_DOUBLE_EQ(layer("c").opacity, 0.4);
    commit("Angle", QStringLiteral("-370"));
    EXPECT_EQ(layer("a").rotation, -10);
    commit("Width", QStringLiteral("-3"));
    EXPECT_EQ(layer("b").borders[0].thickness, 0);
    EXPECT_EQ(lastStep(store), QStringLiteral("Change Width"));
}

// A block is shown if every layer has something it can edit. One gradient, one layer without fills
// or one without borders is enough to hide it.
TEST_F(MultiSelectionTest, FillAndBorderBlocksNeedEveryLayer)
{
    EXPECT_FALSE(multi()->fillBlock()->isHidden());
    EXPECT_FALSE(multi()->fillRow()->isMixed());
    change("b", [](Layer& l) {
        Gradient g;
        g.stops = {{Color::black(), 0}, {Color::white(), 1}};
        l.fills[0].paint = Paint(g);
    });
    EXPECT_TRUE(multi()->fillBlock()->isHidden());
    change("b", [](Layer& l) { l.fills.clear(); });
    EXPECT_TRUE(multi()->fillBlock()->isHidden());
    change("c", [](Layer& l) { l.borders.clear(); });
    EXPECT_TRUE(multi()->borderBlock()->isHidden());
}

TEST_F(MultiSelectionTest, AMixedColourDragIsOneStepAndKeepsThePickerOpen)
{
    // Same hex, different alpha: mixed.
    change("b", [](Layer& l) { l.fills[0].paint = Paint(Color{1, 0, 0, 0.5}); });
    ColorField* row = multi()->fillRow();
    ASSERT_TRUE(row->isMixed());
    ColorPopoverButton* swatch = row->swatch();
    swatch->click();
    ASSERT_TRUE(swatch->isOpen());
    ColorPickerPane* pane = swatch->pane();
    const int before = steps(store);
    // Eleven drag positions, from 0 to 100 in tens, have to merge into one step; otherwise undo
    // would go back through every mouse move.
    for (int x = 0; x <= 100; x += 10)
        pane->dragSquare(QPointF(x, 20));
    EXPECT_EQ(steps(store), before + 1);
    EXPECT_EQ(lastStep(store), QStringLiteral("Change Fill"));
    // The colours now agree: the row shows them, with the very swatch whose picker is open.
    EXPECT_FALSE(row->isMixed());
    EXPECT_EQ(multi()->fillRow()->swatch(), swatch);
    EXPECT_TRUE(swatch->isOpen());
    EXPECT_EQ(swatch->pane(), pane);
    const Color* a = layer("a").fills[0].paint.color();
    const Color* b = layer("b").fills[0].paint.color();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    // The single undo has to bring back each layer's own colour, so "b" is half transparent again
    // and "a" opaque.
    store.undo();
    EXPECT_EQ(*layer("b").fills[0].paint.color(), (Color{1, 0, 0, 0.5}));
    EXPECT_EQ(*layer("a").fills[0].paint.color(), (Color{1, 0, 0, 1}));
}

// The state follows the number of selected ids, two here, but the count follows the layers found,
// none. With no layer to read, fields are mixed, the colour falls back to black, and a typed
// number must not leave an empty undo step.
TEST_F(MultiSelectionTest, MissingLayersAreNotCounted)
{
    store.setSelection({QStringLiteral("gone"), QStringLiteral("also gone")});
    ASSERT_EQ(panel->state(), PropertiesPanel::State::severalLayers);
    EXPECT_EQ(multi()->countText(), QStringLiteral("0 layers"));
    EXPECT_EQ(field("X")->placeholderText(), QStringLiteral("Mixed"));
    EXPECT_TRUE(multi()->fillRow()->isMixed());
    EXPECT_EQ(multi()->fillRow()->color(), Color::black());
    const int before = steps(store);
    commit("X", QStringLiteral("3"));
    EXPECT_EQ(steps(store), before);
}

// The key is the 8-bit hex colour and the alpha with one decimal. Two colours with the same key
// count as one.
TEST(MultiSectionKeys, ColourKeysTellAlphasApart)
{
    EXPECT_EQ(MultiSection::colorKey(Color{1, 0, 0, 1}), QStringLiteral("#FF0000/1.0"));
    EXPECT_EQ(MultiSection::colorKey(Color{1, 0, 0, 0.5}), QStringLiteral("#FF0000/0.5"));
}

TEST_F(MultiSelectionTest, ColoursWithOneKeyAreSharedAndLayersWithoutOneAreMixed)
{
    // Not equal, but the same hex and alpha: one colour to the panel.
    change("b", [](Layer& l) {
        // In 8 bits 0.999 * 255 = 254.7 rounds to FF, and 0.001 * 255 = 0.3 to 00, so these match
        // the red fills and black borders of the other layers. The blue of 0.1 further down is
        // about 25 of 255 and does not.
        l.fills[0].paint = Paint(Color{0.999, 0, 0, 1});
        l.borders[0].color = Color{0.001, 0, 0, 1};
    });
    EXPECT_FALSE(multi()->fillRow()->isMixed());
    EXPECT_FALSE(multi()->borderRow()->isMixed());
    EXPECT_EQ(field("Width")->text(), QStringLiteral("1"));
    change("c", [](Layer& l) { l.borders[0].color = Color{0, 0, 0.1, 1}; });
    EXPECT_TRUE(multi()->borderRow()->isMixed());
    // No layer has a border: no width is shared either.
    for (const char* id : {"a", "b", "c"})
        change(id, [](Layer& l) { l.borders.clear(); });
    EXPECT_TRUE(multi()->borderRow()->isMixed());
    EXPECT_EQ(field("Width")->placeholderText(), QStringLiteral("Mixed"));
}

// More layers than the panel sums up on the main thread: 100 × 50 rectangles at x 10 with red
// fills and black borders, but "odd", at x 11.
class LargeSelectionTest : public ::testing::Test {
protected:
    // Two above the limit, so that the selection without "odd" is still one above it and takes the
    // same asynchronous way.
    static constexpr qsizetype kCount = PropertiesPanel::kSummarisedAside + 2;
    void SetUp() override
    {
        std::vector<Layer> layers;
        for (qsizetype i = 0; i < kCount; ++i) {
            Layer l = rect(i == 0 ? QStringLiteral("odd") : QString::number(i), QRectF(i == 0 ? 11 : 10, 0, 100, 50));
            l.opacity = 0.5;
            l.borders = {Border{}};
            // The id has to be read before the layer is moved from on the next line.
            all.insert(l.id);
            layers.push_back(std::move(l));
        }
        Page p(QStringLiteral("Page 1"));
        p.setLayers(LayerList(layers));
        store.adopt(Document({p}), {});
        panel = host.hold(new PropertiesPanel(store));
    }
    // Waits for the panel to show the values of the selection it shows.
    void settle()
    {
        QSignalSpy shown(panel, &PropertiesPanel::summaryShown);
        while (panel->summaryPending())
            ASSERT_TRUE(shown.wait(60'000));
    }
    QString text(const char* label) const
    {
        return panel->multiSection()->field(QString::fromLatin1(label))->lineEdit()->text();
    }

    QSet<QString> all;
    DocumentStore store;
    Host host;
    PropertiesPanel* panel = nullptr;
};

TEST_F(LargeSelectionTest, SharedValuesShowOnceWorkedOutAndOnlyTheNewestSelections)
{
    store.setSelection(all);
    ASSERT_EQ(panel->state(), PropertiesPanel::State::severalLayers);
    settle();
    MultiSection* multi = panel->multiSection();
    EXPECT_EQ(multi->countText(), QString::number(kCount) + QStringLiteral(" layers"));
    // X is mixed because of "odd" alone, at 11 among layers at 10: a summary that skipped a layer
    // could miss it.
    EXPECT_EQ(text("X"), QString());
    EXPECT_EQ(multi->field(QStringLiteral("X"))->lineEdit()->placeholderText(), QStringLiteral("Mixed"));
    EXPECT_EQ(text("Y"), QStringLiteral("0"));
    EXPECT_EQ(text("W"), QStringLiteral("100"));
    EXPECT_EQ(text("Opacity"), QStringLiteral("50"));
    EXPECT_EQ(text("Width"), QStringLiteral("1"));
    EXPECT_FALSE(multi->fillBlock()->isHidden());
    EXPECT_FALSE(multi->fillRow()->isMixed());
    EXPECT_EQ(multi->fillRow()->color(), (Color{1, 0, 0, 1}));
    EXPECT_FALSE(multi->borderBlock()->isHidden());
    EXPECT_FALSE(multi->borderRow()->isMixed());

    // Selected again before its values are worked out, without "odd": the section shows the
    // newer selection's values, never the older one's on the way.
    store.setSelection({});
    store.setSelection(all);
    QSet<QString> rest = all;
    rest.remove(QStringLiteral("odd"));
    store.setSelection(rest);
    // Fetched again, since the selection was empty in between and the earlier pointer may no
    // longer be the section shown.
    multi = panel->multiSection();
    QSignalSpy shown(panel, &PropertiesPanel::summaryShown);
    settle();
    // At most one, because the values of an outdated selection must not be shown before the right
    // ones.
    EXPECT_LE(shown.count(), 1);
    EXPECT_EQ(multi->countText(), QString::number(kCount - 1) + QStringLiteral(" layers"));
    EXPECT_EQ(text("X"), QStringLiteral("10"));

    // A change to the page is read again: the section follows it.
    store.edit({QStringLiteral("1")}, QStringLiteral("Setup"), std::nullopt, [](Layer& l) { l.opacity = 1; });
    settle();
    EXPECT_EQ(text("Opacity"), QString());
    EXPECT_EQ(text("X"), QStringLiteral("10"));
}

} // namespace

