/*
 * Works the export section as a user would, choosing a format and a scale and pressing the button,
 * while a fake shell takes the place of the save panel. The shell records the suggested name and
 * extension, and its exportChoice decides where the file goes. The tests follow the choice from
 * the widgets to the store and on to the written PNG, whose size and colour are read back from
 * disk.
 */
#include "SectionFixture.h"

#include "../store/FakeShell.h"
#include "inspector/ExportSection.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

namespace ql::test::sections {
namespace {

using Slot = PropertiesPanel::Slot;
using Format = DocumentStore::ExportFormat;

class ExportSectionTest : public PanelTest {
protected:
    // Three layers for three button texts: a closed path, the same kind of shape marked as open,
    // and an artboard, which is a group with a flag. The shell is attached once the document is
    // open.
    void SetUp() override
    {
        Layer ab;
        ab.id = ab.name = QStringLiteral("ab");
        ab.kind = LayerKind::group;
        ab.isArtboard = true;
        ab.frame = QRectF(300, 0, 200, 200);
        Layer openPath = shape(QStringLiteral("line"), QRectF(0, 100, 10, 10));
        openPath.closed = false;
        open({shape(QStringLiteral("r"), QRectF(0, 0, 100, 60)), openPath, ab});
        shell.attach(store);
    }
    ExportSection* section(const QString& id) { return show<ExportSection>(id, Slot::exportSection); }
    static void pickScale(ExportSection* s, int scale)
    {
        // Sends the signal of a user's choice by hand. findText gives -1 for a scale the menu
        // doesn't have, so pass only 1 to 3.
        emit s->scalePicker()->activated(s->scalePicker()->findText(QString::number(scale) + QLatin1Char('x')));
    }
    FakeShell shell;
};

TEST_F(ExportSectionTest, StartsAtSvgWithTheScaleOffAndNamesTheKind)
{
    struct Case {
        const char* id;
        const char* button;
    } cases[] = {{"r", "Export Path…"}, {"line", "Export Open Path…"}, {"ab", "Export Artboard…"}};
    // The button's text depends on the layer, so the section is fetched again for each one.
    for (const Case& c : cases) {
        ExportSection* s = section(QString::fromLatin1(c.id));
        ASSERT_NE(s, nullptr) << c.id;
        EXPECT_EQ(s->exportButton()->text(), QString::fromUtf8(c.button));
    }
    ExportSection* s = section(QStringLiteral("r"));
    EXPECT_TRUE(s->formatButton(Format::svg)->isChecked());
    EXPECT_EQ(s->formatButton(Format::png)->text(), QStringLiteral("PNG"));
    EXPECT_EQ(s->scalePicker()->currentText(), QStringLiteral("1x"));
    EXPECT_FALSE(s->scalePicker()->isEnabled());
    EXPECT_EQ(s->captionLabel()->text(), QStringLiteral("Vectors have no pixels — scale doesn't apply."));
}

TEST_F(ExportSectionTest, TheChoiceOutlastsTheLayerAndReachesTheStoreAsShown)
{
    ExportSection* s = section(QStringLiteral("r"));
    s->formatButton(Format::png)->click();
    EXPECT_TRUE(s->scalePicker()->isEnabled());
    EXPECT_EQ(s->captionLabel()->text(), QStringLiteral("Sized to this layer, at 1x."));
    pickScale(s, 3);
    EXPECT_EQ(s->captionLabel()->text(), QStringLiteral("Sized to this layer, at 3x."));

    // The PNG and 3x choices were made on another layer and have to be found again here, while the
    // caption now names the artboard.
    s = section(QStringLiteral("ab"));
    EXPECT_TRUE(s->formatButton(Format::png)->isChecked());
    EXPECT_EQ(s->captionLabel()->text(), QStringLiteral("Sized to this artboard, at 3x."));

    // Back to SVG: the scale stays, disabled, and still goes with the export.
    s = section(QStringLiteral("r"));
    s->formatButton(Format::svg)->click();
    EXPECT_FALSE(s->scalePicker()->isEnabled());
    EXPECT_EQ(s->scalePicker()->currentText(), QStringLiteral("3x"));
    // No exportChoice has been set, yet the shell still gets the suggested name. It carries @3x
    // even though the scale has no effect on an SVG.
    s->exportButton()->click(); // the save panel is cancelled
    EXPECT_EQ(shell.lastExportName, QStringLiteral("r@3x.svg"));
    EXPECT_EQ(shell.lastExportExtension, QStringLiteral("svg"));
}

TEST_F(ExportSectionTest, WritesTheSelectedLayerAtOneToThreeTimesItsSize)
{
    QTemporaryDir dir;
    ExportSection* s = section(QStringLiteral("r"));
    s->formatButton(Format::png)->click();
    for (int scale = 1; scale <= 3; ++scale) {
        pickScale(s, scale);
        // Has to be set before the click, since the export runs at once and reads its target from
        // the shell.
        shell.exportChoice = dir.filePath(QStringLiteral("r-%1.png").arg(scale));
        s->exportButton()->click();
        const QImage written(shell.exportChoice);
        ASSERT_FALSE(written.isNull()) << scale << " " << store.status().toStdString();
        // The layer is 100 by 60, so 3x must give 300 by 180 pixels. The artboard and the other
        // path must not add to the size.
        EXPECT_EQ(written.size(), QSize(100, 60) * scale);
        // The layer's red fill, as drawn.
        EXPECT_EQ(written.pixelColor(written.rect().center()), QColor(255, 0, 0));
    }
    // Exporting changes nothing in the document.
    EXPECT_FALSE(store.undoManager().canUndo());
}

} // namespace
} // namespace ql::test::sections
