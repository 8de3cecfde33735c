/*
 * Drives the real shell by triggering menu and toolbar actions and then reading the document
 * store, the recorded panel requests or the pixels the canvas shows. The fixture opens one window,
 * checks that its store is the active one and swaps the file and folder choosers for recorders, so
 * no panel waits for an answer. Menu actions are looked up by name on the window's frame, while
 * toolbar actions come from its content view. Tests that go through several cases adopt a fresh
 * document for each, which also drops the undo history. The clipboard is not reset that way, so
 * the cut, copy and paste cases depend on their order.
 */
#include "app/CanvasColumn.h"
#include "app/ContentView.h"
#include "app/DocumentFrame.h"
#include "app/DocumentWindow.h"
#include "app/QuillaneApp.h"
#include "app/Toolbar.h"
#include "canvas/PageCanvas.h"
#include "canvas/tools/PixelTool.h"
#include "core/ImageKey.h"
#include "core/render/Renderer.h"
#include "tests/app/ShellFixture.h"
#include "tests/store/StoreFixture.h"
#include "tests/support/EventTurns.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QMouseEvent>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace ql;

namespace {

// A closed outline with many nearly collinear points, which simplifying thins out.
Layer wigglyLayer(const QString& id)
{
    Layer l = test::rectLayer(id, 0, 60, 100, 20);
    PathData path;
    path.moveTo({0, 0});
    // x runs from 2 to 100 while y alternates between 0.01 and 0, so the 50 points stray from a
    // straight line by at most a hundredth. That leaves plenty to remove without changing the
    // visible shape.
    for (int i = 1; i <= 50; ++i)
        path.lineTo({i * 2.0, (i % 2) * 0.01});
    path.lineTo({100, 20});
    path.lineTo({0, 20});
    path.close();
    l.path = path;
    return l;
}

// Three loose rectangles at different places and sizes, a group holding one more, and a
// wiggly outline.
Document arrangeDocument()
{
    // The order of the layers matters as much as their places: w comes last and so is already in
    // front, which the second bringToFront case relies on. There are five layers at the top level,
    // and c1 sits inside g, so Select All is expected to count 5 and not 6.
    Page p(QStringLiteral("Main"));
    p.setLayers(LayerList{test::rectLayer("r1", 0, 0, 10, 10), test::rectLayer("r2", 20, 30, 10, 10),
                          test::rectLayer("r3", 50, 5, 10, 20), test::groupLayer("g", {test::rectLayer("c1", 5, 5)}),
                          wigglyLayer("w")});
    return Document({p});
}

// The real shell with one document window: with one registered store it is the front document
// whichever window the platform makes key.
class MenuRouting : public test::ShellFixture {
protected:
    void SetUp() override
    {
        // A fatal failure in the base SetUp only returns from that function. This wrapper makes it
        // end this one too, before app is used.
        ASSERT_NO_FATAL_FAILURE(ShellFixture::SetUp());
        AppDelegate::Windows& w = app->delegate().windows;
        // Records the request as file:name:extension and returns an empty string, so a test can
        // tell from the text which kind of panel was asked for and with what.
        w.chooseExportFile = [this](const QString& name, const QString&, const QString& extension, const QString&) {
            panels << QStringLiteral("file:") + name + QStringLiteral(":") + extension;
            return QString();
        };
        w.chooseFolder = [this](const QString& message, const QString&) {
            panels << QStringLiteral("folder:") + message;
            return QString();
        };
        window = open();
        // Menu commands go to the active store. If that were another one, the tests would read a
        // document the commands never touched.
        ASSERT_EQ(app->delegate().active(), &window->store());
        load();
    }

    // Adopting replaces the whole document. Tests call it again between cases to get back the
    // original layers with an empty undo history and nothing selected.
    void load()
    {
        store().adopt(arrangeDocument(), {});
    }

    DocumentStore& store() const { return window->store(); }
    // Gives null for a name the frame does not know, which the table test checks before it uses
    // the action.
    QAction* command(const QString& name) const { return window->frame()->commandAction(name); }

    // Set by open() in SetUp, and store() and command() go through it, so neither may be called
    // earlier.
    DocumentWindow* window = nullptr;
    // Grows in the order of the requests and is not emptied by load(), so the export tests compare
    // the total count before they index into it.
    QStringList panels;
};

// One row of the table: the command to trigger, the layers selected beforehand and what must be
// true afterwards. A row without a check is judged by its undo step alone.
struct MenuCase {
    const char* action;
    QStringList selection;
    QString undoName; // the step the item registers; empty: it registers none
    std::function<void(const DocumentStore&)> check = {};
};

TEST_F(MenuRouting, EveryBuiltItemActsOnTheFrontDocument)
{
    const auto ids = [](std::initializer_list<const char*> list) {
        QStringList out;
        for (const char* id : list)
            out << QString::fromLatin1(id);
        return out;
    };
    // Each row starts from a freshly loaded document, so rows don't see each other's edits. Only
    // the clipboard carries over: cut leaves r2 on it, copy replaces that with r3, and both paste
    // rows then expect r3.
    const MenuCase cases[] = {
        {"bringForward", ids({"r1"}), "Bring Forward"},
        {"bringToFront", ids({"r1"}), "Bring to Front"},
        {"bringToFront", ids({"w"}), {}}, // already in front: no step
        {"sendBackward", ids({"r2"}), "Send Backward"},
        {"sendToBack", ids({"g"}), "Send to Back"},
        {"align.Horizontal Centers", ids({"r1", "r2"}), "Align Center"},
        {"align.Vertical Middles", ids({"r1", "r2"}), "Align Middle"},
        {"align.Left", ids({"r1", "r2"}), "Align Left"},
        {"align.Bottom", ids({"r1", "r3"}), "Align Bottom"},
        {"distribute.horizontally", ids({"r1", "r2", "r3"}), "Distribute Horizontally"},
        {"distribute.vertically", ids({"r1", "r2", "r3"}), "Distribute Vertically"},
        {"Flip Horizontal", ids({"r1"}), "Flip Horizontal"},
        {"Flip Vertical", ids({"r1"}), "Flip Vertical"},
        {"group", ids({"r1", "r2"}), "Group"},
        {"ungroup", ids({"g"}), "Ungroup"},
        {"mask", ids({"r1"}), "Use as Mask"},
        {"ignoreMask", ids({"r1"}), "Ignore Mask"},
        {"hide", ids({"r1"}), "Hide Layers"},
        {"lock", ids({"r1"}), "Lock"},
        {"union", ids({"r1", "r2"}), "Union"},
        {"subtract", ids({"r1", "r2"}), "Subtract"},
        {"intersect", ids({"r1", "r2"}), "Intersect"},
        {"difference", ids({"r1", "r2"}), "Difference"},
        {"union", ids({"r1"}), {}}, // one layer: nothing to combine
        {"Delete", ids({"r1"}), "Delete r1"},
        {"cut", ids({"r2"}), "Delete r2",
         [](const DocumentStore& s) {
             // Cut registers the same kind of step as Delete, so the undo name can't tell the two
             // apart. The clipboard content does.
             EXPECT_EQ(s.page()->layer(QStringLiteral("r2")), nullptr);
             const QMimeData* data = QGuiApplication::clipboard()->mimeData();
             ASSERT_NE(data, nullptr);
             EXPECT_TRUE(data->hasFormat(DocumentStore::pasteboardType()));
         }},
        {"copy", ids({"r3"}), {},
         [](const DocumentStore& s) {
             // Copy must leave the document alone: r3 is still on the page and the row expects no
             // undo step.
             EXPECT_NE(s.page()->layer(QStringLiteral("r3")), nullptr);
             const QMimeData* data = QGuiApplication::clipboard()->mimeData();
             ASSERT_NE(data, nullptr);
             EXPECT_TRUE(data->hasFormat(DocumentStore::pasteboardType()));
         }},
        // The clipboard holds r3 from the case before.
        {"paste", ids({"r1"}), "Paste",
         [](const DocumentStore& s) {
             // The row selects r1 before pasting, so finding one selected layer named r3 shows
             // that the selection moved to the pasted copy.
             ASSERT_EQ(s.selection().size(), 1);
             EXPECT_EQ(s.page()->layer(*s.selection().begin())->name, QStringLiteral("r3"));
         }},
        {"pasteAtSelection", ids({"r1", "r2"}), "Paste",
         [](const DocumentStore& s) {
             // r1 at (0, 0) and r2 at (20, 30) have a common top left corner of (0, 0). The copied
             // r3 came from (50, 5), so landing on (0, 0) shows that the selection set the place
             // and not the original position.
             ASSERT_EQ(s.selection().size(), 1);
             EXPECT_EQ(s.page()->layer(*s.selection().begin())->frame.topLeft(), QPointF(0, 0));
         }},
        {"duplicate", ids({"r2"}), "Duplicate",
         [](const DocumentStore& s) {
             // r2 sits at (20, 30), so a copy at (40, 50) is shifted by 20 points both ways. The
             // copy is selected in place of r2.
             ASSERT_EQ(s.selection().size(), 1);
             EXPECT_EQ(s.page()->layer(*s.selection().begin())->frame.topLeft(), QPointF(40, 50));
         }},
        {"convertToOutlines", ids({"r1"}), {},
         [](const DocumentStore& s) { EXPECT_EQ(s.status(), QStringLiteral("Nothing to outline — that needs a border or some text")); }},
        {"simplify.strong", ids({"w"}), "Simplify"},
        {"simplify.light", {}, {}}, // nothing selected
        {"insertArtboard", {}, "Insert Artboard"},
        {"selectAll", {}, {}, [](const DocumentStore& s) { EXPECT_EQ(s.selection().size(), 5); }},
        {"newPage", {}, {}, [](const DocumentStore& s) { EXPECT_EQ(s.source()->pageCount(), 2); }},
        {"Duplicate Page", {}, {}, [](const DocumentStore& s) { EXPECT_EQ(s.source()->pageCount(), 2); }},
        {"Scissors", ids({"r1"}), {}, [](const DocumentStore& s) { EXPECT_EQ(s.tool(), DocumentStore::Tool::scissors); }},
        {"erase", {}, {}, [](const DocumentStore& s) { EXPECT_EQ(s.tool(), DocumentStore::Tool::erase); }},
    };
    for (const MenuCase& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " on " + c.selection.join(QLatin1Char(',')).toStdString());
        load();
        // A step left over from the row before would satisfy the canUndo check below even if this
        // action did nothing.
        ASSERT_FALSE(store().canUndo());
        store().setSelection(QSet<QString>(c.selection.begin(), c.selection.end()));
        QAction* action = command(QString::fromLatin1(c.action));
        // An ASSERT here leaves the whole test, so one unknown name also skips the rows after it.
        ASSERT_NE(action, nullptr);
        // Triggering a disabled QAction does nothing, which would make the rows that expect no
        // step pass for the wrong reason. Those rows therefore need an enabled action too.
        ASSERT_TRUE(action->isEnabled());
        // Cut, Copy and Select All go to a focused text field first.
        if (QWidget* focus = QApplication::focusWidget())
            focus->clearFocus();
        action->trigger();
        // With no name given, the action must leave the history empty. The row may still expect a
        // change that isn't undoable here, such as a new tool or page.
        if (c.undoName.isEmpty()) {
            EXPECT_FALSE(store().canUndo());
        } else {
            EXPECT_TRUE(store().canUndo());
            EXPECT_EQ(store().undoManager().undoActionName(), c.undoName);
        }
        // Most rows leave the function empty, and calling an empty std::function throws. A failing
        // ASSERT inside a check leaves only that check, and the loop goes on.
        if (c.check)
            c.check(store());
    }
}

TEST_F(MenuRouting, EditPathOnlyForOnePathLayer)
{
    QAction* editPath = command(QStringLiteral("Edit Path"));
    // Two layers, a group and nothing at all: none of these is a single path layer, so each
    // trigger must pass without a request.
    for (const QSet<QString>& selection : {QSet<QString>{"r1", "r2"}, QSet<QString>{"g"}, QSet<QString>{}}) {
        store().setSelection(selection);
        editPath->trigger();
    }
    // The token counts the requests to edit a path. It is still 0 after three refused triggers and
    // becomes 1 with the first accepted one, so a request that slipped through would show in
    // either number.
    EXPECT_EQ(store().editPathToken(), 0);
    store().setSelection({QStringLiteral("r1")});
    editPath->trigger();
    EXPECT_EQ(store().editPathToken(), 1);
}

TEST_F(MenuRouting, UndoAndRedoReachTheDocument)
{
    store().setSelection({QStringLiteral("r1")});
    command(QStringLiteral("hide"))->trigger();
    // Without this the undo check below would pass even if Hide had done nothing, since r1 starts
    // out visible.
    ASSERT_FALSE(store().page()->layer(QStringLiteral("r1"))->visible);
    command(QStringLiteral("undo"))->trigger();
    EXPECT_TRUE(store().page()->layer(QStringLiteral("r1"))->visible);
    EXPECT_TRUE(store().canRedo());
    command(QStringLiteral("redo"))->trigger();
    EXPECT_FALSE(store().page()->layer(QStringLiteral("r1"))->visible);
}

TEST_F(MenuRouting, ExportItemsAskTheShellForTheirPlace)
{
    // The selection decides the panel: one layer goes to a single file and asks for a file name,
    // two layers need a folder.
    store().setSelection({QStringLiteral("r1")});
    command(QStringLiteral("exportSelected.png.2"))->trigger();
    store().setSelection({QStringLiteral("r1"), QStringLiteral("r2")});
    command(QStringLiteral("exportSelected.svg.1"))->trigger();
    command(QStringLiteral("exportPage"))->trigger();
    command(QStringLiteral("exportAll"))->trigger();
    // Stops here when a panel is missing, because the lines below index up to 3.
    ASSERT_EQ(panels.size(), 4);
    EXPECT_TRUE(panels[0].startsWith(QStringLiteral("file:"))) << panels[0].toStdString();
    // The suggested name already ends in .png, and png is passed again as the extension.
    EXPECT_TRUE(panels[0].endsWith(QStringLiteral(".png:png"))) << panels[0].toStdString();
    EXPECT_TRUE(panels[1].startsWith(QStringLiteral("folder:"))) << panels[1].toStdString();
    EXPECT_TRUE(panels[1].endsWith(QStringLiteral("SVG"))) << panels[1].toStdString();
    // The entry ends right after the colon, so the page export passes a name ending in .svg but an
    // empty extension.
    EXPECT_TRUE(panels[2].endsWith(QStringLiteral(".svg:"))) << panels[2].toStdString();
    EXPECT_EQ(panels[3], QStringLiteral("folder:Export all 1 pages as SVG"));

    // The arranged page has no artboard, so the command reports that in the status and returns
    // before asking for a place. The panel count therefore stays at 4.
    command(QStringLiteral("exportArtboards.jpg.3"))->trigger();
    EXPECT_EQ(store().status(), QStringLiteral("This page has no artboards"));
    EXPECT_EQ(panels.size(), 4);
}

TEST_F(MenuRouting, InsertImageAsksTheShellForAPicture)
{
    // Replaces the picture chooser for this test alone and keeps its messages apart from panels.
    QStringList asked;
    app->delegate().windows.chooseImageToPlace = [&asked](const QString& message) {
        asked << message;
        return QString();
    };
    QAction* image = window->content().toolbar().action(QStringLiteral("Image…"));
    ASSERT_TRUE(image->isEnabled());
    image->trigger();
    EXPECT_EQ(asked, QStringList({QStringLiteral("Choose an image to place")}));
    // The chooser handed back no path, so nothing may be inserted and no step registered.
    EXPECT_FALSE(store().canUndo());
}

TEST_F(MenuRouting, ToolbarItemsActOnTheirOwnStore)
{
    DocumentToolbar& toolbar = window->content().toolbar();
    struct ToolbarCase {
        const char* action;
        const char* undoName;
    };
    // Each of these inserts one new layer and leaves it as the only selected one, on top of
    // registering its own undo name.
    for (const ToolbarCase& c : {ToolbarCase{"Artboard", "Insert Artboard"}, ToolbarCase{"Star", "Insert Star"},
                                 ToolbarCase{"Polygon", "Insert Polygon"}}) {
        load();
        toolbar.action(QString::fromLatin1(c.action))->trigger();
        EXPECT_EQ(store().undoManager().undoActionName(), QString::fromLatin1(c.undoName)) << c.action;
        EXPECT_EQ(store().selection().size(), 1) << c.action;
    }

    // The loop ends with the new polygon selected, which would leave Artboard from Selection
    // enabled. Loading again clears the selection for the next check.
    load();
    QAction* fromSelection = toolbar.action(QStringLiteral("Artboard from Selection"));
    EXPECT_FALSE(fromSelection->isEnabled());
    store().setSelection({QStringLiteral("r1"), QStringLiteral("r2")});
    // The same action object must switch on by itself once the selection changes; the toolbar
    // isn't asked to refresh.
    ASSERT_TRUE(fromSelection->isEnabled());
    fromSelection->trigger();
    EXPECT_EQ(store().undoManager().undoActionName(), QStringLiteral("Artboard from Selection"));

    store().setSelection({QStringLiteral("r3")});
    QAction* scissors = toolbar.action(QStringLiteral("Scissors"));
    ASSERT_TRUE(scissors->isVisible());
    ASSERT_TRUE(scissors->isEnabled());
    scissors->trigger();
    EXPECT_EQ(store().tool(), DocumentStore::Tool::scissors);
    // The button has to follow the store's tool, not just set it.
    EXPECT_TRUE(scissors->isChecked());

    // The toolbar's export items end in the same choosers as the menu's: one page asks for a file,
    // all pages for a folder.
    toolbar.action(QStringLiteral("Export This Page as SVG…"))->trigger();
    toolbar.action(QStringLiteral("Export All Pages as SVG…"))->trigger();
    ASSERT_EQ(panels.size(), 2);
    EXPECT_TRUE(panels[0].startsWith(QStringLiteral("file:")));
    EXPECT_TRUE(panels[1].startsWith(QStringLiteral("folder:")));
}

} // namespace

TEST_F(MenuRouting, PictureItemsReachTheFrontDocument)
{
    store().setSelection({});
    // Without a pixel box, Remove and Extend arm their tools with the chosen way.
    command(QStringLiteral("remove.simple"))->trigger();
    // Both commands set two things in the store, the tool and whether the model does the work. The
    // simple way must leave that flag false, the model way must raise it.
    EXPECT_EQ(store().tool(), DocumentStore::Tool::remove);
    EXPECT_FALSE(store().pendingUsesModel());
    EXPECT_EQ(store().status(), QStringLiteral("Box the thing that should go"));
    command(QStringLiteral("extend.model"))->trigger();
    EXPECT_EQ(store().tool(), DocumentStore::Tool::extend);
    EXPECT_TRUE(store().pendingUsesModel());
    EXPECT_EQ(store().status(), QStringLiteral("Drag a box past the edge — the model will draw the new part"));
    // Leaving the tool has to drop the pending choice as well. Otherwise a tool picked later could
    // start with the model still chosen.
    store().setTool(DocumentStore::Tool::select);
    EXPECT_FALSE(store().pendingUsesModel());
    // Vectorize and AI Draw need one picture selected.
    command(QStringLiteral("Vectorize Image"))->trigger();
    EXPECT_EQ(store().status(), QStringLiteral("Vectorize works on a picture. Nothing is selected."));
    command(QStringLiteral("AI Draw"))->trigger();
    EXPECT_EQ(store().status(), QStringLiteral("AI Draw works on a picture. Nothing is selected."));
    // Covers all the commands above: arming a tool or refusing for lack of a selection must not
    // touch the history.
    EXPECT_FALSE(store().canUndo());
    // Flatten to Image reaches the front document's store.
    command(QStringLiteral("Flatten to Image"))->trigger();
    EXPECT_EQ(store().status(), QStringLiteral("Select what should become one picture"));
}

namespace {

// A picture of 40 × 20 pixels shown at ten points a pixel in (0, 0, 400, 200): blue with a red
// block over (100, 50)…(200, 150).
void adoptPicture(DocumentStore& store)
{
    QImage img(40, 20, QImage::Format_ARGB32);
    img.fill(qRgb(0, 0, 255));
    // At ten points a pixel, columns 10 to 19 cover 100 to 200 points across and rows 5 to 14
    // cover 50 to 150 down.
    for (int y = 5; y < 15; ++y)
        for (int x = 10; x < 20; ++x)
            img.setPixel(x, y, qRgb(255, 0, 0));
    // The key is computed from these very bytes, and the same key goes into the layer and into the
    // map given to adopt. The layer finds its picture only if the two match.
    const QByteArray bytes = Renderer::png(img).value();
    Layer pic(LayerKind::image);
    pic.id = pic.name = QStringLiteral("pic");
    pic.imageKey = imageContentKey(bytes);
    pic.frame = QRectF(0, 0, 400, 200);
    Page page(QStringLiteral("P"));
    page.setLayers(LayerList{pic});
    store.adopt(Document({page}), {{pic.imageKey, bytes}});
}

void settle()
{
    // Handling one event can post others, so a single pass may leave work such as a repaint behind
    // it.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// A press, a move and a release of the mouse's left button on the canvas, at page points.
void dragOn(PageCanvas& canvas, QPointF from, QPointF to)
{
    // Takes page points and turns them into view points, so callers needn't know the zoom. A point
    // outside the canvas fails the test, but the ASSERT leaves only this lambda and the remaining
    // events are still sent.
    const auto send = [&](QEvent::Type type, QPointF page, Qt::MouseButtons buttons) {
        const QPointF v = canvas.viewPoint(page);
        ASSERT_TRUE(QRectF(canvas.rect()).contains(v));
        QMouseEvent e(type, v, canvas.mapToGlobal(v), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&canvas, &e);
    };
    // The last argument is the set of buttons held after the event, hence none on release. With
    // equal start and end points the three events amount to a click, which is how the wand is
    // used.
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::NoButton);
    settle();
}

QColor shownAt(PageCanvas& canvas, QPointF page)
{
    // The grabbed image is in device pixels, so the view point is scaled by the pixel ratio: at a
    // ratio of 2, view point (30, 40) is read at pixel (60, 80).
    const QImage image = canvas.grab().toImage();
    return image.pixelColor((canvas.viewPoint(page) * image.devicePixelRatio()).toPoint());
}

} // namespace

// Edit › Delete erases what the user picked on a picture, the wand's region as a box, and the
// pick is no longer drawn; one Undo brings the picture back as it was drawn, trim and all.
TEST_F(MenuRouting, EditDeleteErasesThePickedPixelsInOneUndoStep)
{
    struct Case {
        const char* name;
        PixelPick pick;
        QPointF from, to; // the drag on the canvas; a click with the wand
        QPointF erased, kept;
        QRectF frameAfter;
    };
    // The box covers the picture's left 100 points from top to bottom, so the frame is trimmed
    // from (0, 0, 400, 200) to (100, 0, 300, 200). The red block lies inside with blue on all
    // sides; erasing it empties no edge, and the frame stays as it was.
    const Case cases[] = {
        {"a box over the left edge", PixelPick::box, {-20, -20}, {100, 220}, {50, 100}, {150, 100}, {100, 0, 300, 200}},
        {"the wand's red block", PixelPick::wand, {150, 100}, {150, 100}, {150, 100}, {50, 100}, {0, 0, 400, 200}},
    };
    PageCanvas& canvas = window->content().canvasColumn().canvas();
    QAction* editDelete = command(QStringLiteral("Delete"));
    QAction* undo = command(QStringLiteral("undo"));
    ASSERT_TRUE(editDelete && undo);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        adoptPicture(store());
        settle();
        // Brings (-50, -50) to (450, 250) into view. That takes in the drag from (-20, -20) to
        // (100, 220) and the empty spot at (-40, -40) that is sampled below.
        canvas.fit(QRectF(-50, -50, 500, 300));
        store().choosePixelPick(c.pick, QStringLiteral("pic")); // as the eraser section does
        settle();
        // Taken after the pick tool is chosen, so a later difference comes from the pick itself
        // and not from switching tools.
        const QImage before = canvas.grab().toImage();
        const QColor erased = shownAt(canvas, c.erased), kept = shownAt(canvas, c.kept);
        const QColor nothing = shownAt(canvas, {-40, -40}); // where the page holds nothing

        dragOn(canvas, c.from, c.to);
        ASSERT_NE(canvas.grab().toImage(), before); // the pick is drawn
        test::inTurns({[&] { editDelete->trigger(); }});
        settle();
        EXPECT_EQ(store().page()->layer(QStringLiteral("pic"))->frame, c.frameAfter);
        // Compared with the empty page and not with a fixed color, so the test holds whatever
        // background the canvas paints.
        EXPECT_EQ(shownAt(canvas, c.erased), nothing);
        EXPECT_EQ(shownAt(canvas, c.kept), kept);
        // Nothing of the pick stays drawn: the view is the same without it.
        const QImage after = canvas.grab().toImage();
        // The image is grabbed before the picks are cleared and again afterwards. If Delete had
        // left an outline behind, clearing it would change the view.
        canvas.pixelTool().clearPicks();
        EXPECT_EQ(canvas.grab().toImage(), after);

        test::inTurns({[&] { undo->trigger(); }});
        settle();
        EXPECT_EQ(shownAt(canvas, c.erased), erased);
        EXPECT_EQ(shownAt(canvas, c.kept), kept);
        EXPECT_EQ(store().page()->layer(QStringLiteral("pic"))->frame, QRectF(0, 0, 400, 200));
        // A single undo must empty the history. If the erasing and the trimming were separate
        // steps, one would remain here.
        EXPECT_FALSE(store().canUndo());
    }
}
