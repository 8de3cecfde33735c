// Keys pressed in a real document window, as the desktop delivers them: to whichever widget
// has the keyboard.
#include "app/CanvasColumn.h"
#include "app/ContentView.h"
#include "app/DocumentFrame.h"
#include "app/DocumentWindow.h"
#include "app/LayerOutline.h"
#include "app/LayerOutlineModel.h"
#include "app/MenuBar.h"
#include "app/QuillaneApp.h"
#include "app/TypingWins.h"
#include "canvas/PageCanvas.h"
#include "canvas/tools/TextEditTool.h"
#include "store/DocumentStore.h"
#include "tests/app/ShellFixture.h"
#include "tests/store/StoreFixture.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QLineEdit>
#include <QMenuBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

using namespace ql;

namespace {

Document shapeAndPicture()
{
    Layer picture(LayerKind::image);
    picture.id = QStringLiteral("img");
    picture.name = QStringLiteral("Picture");
    picture.frame = QRectF(300, 0, 200, 150);
    Page p(QStringLiteral("Main"));
    p.setLayers(LayerList{test::rectLayer("r1", 0, 0, 100, 100), picture});
    return Document({p});
}

// The real shell with one active document window, its settings kept apart from other test
// programs, its key monitor installed as at launch.
class WindowKeys : public test::ShellFixture {
public:
    void beforeLaunch() override
    {
        TypingWins::start();
        TypingWins::monitor()->setDocumentKeys({MenuBar::keyFor(QStringLiteral("undo")), MenuBar::keyFor(QStringLiteral("redo"))});
    }

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ShellFixture::SetUp());
        window = app->openDocumentWindow();
        store().adopt(shapeAndPicture(), {});
        QWidget* frame = window->frame();
        frame->resize(1300, 800);
        frame->show();
        frame->activateWindow();
        QApplication::setActiveWindow(frame);
        settle();
    }

    static void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    static bool waitFor(const std::function<bool()>& done)
    {
        for (int i = 0; i < 500 && !done(); ++i)
            QTest::qWait(10);
        return done();
    }

    DocumentStore& store() const { return window->store(); }
    ContentView& content() const { return window->content(); }
    PageCanvas& canvas() const { return content().canvasColumn().canvas(); }
    static QWidget* keyboard() { return QApplication::focusWidget(); }
    // A key as the desktop sends it: to the widget with the keyboard, else to the window.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
        QTest::keyClick(keyboard() ? keyboard() : window->frame(), Qt::Key(key), modifiers);
    }
    void clickRow(const QString& id) const
    {
        DeletableOutlineView& view = content().layerList().view();
        LayerOutlineModel& model = content().layerList().model();
        const QRect row = view.visualRect(model.indexOf(model.itemFor(id)));
        ASSERT_FALSE(row.isEmpty()) << id.toStdString();
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, row.center());
        settle();
    }
    QToolButton* panelButton(const QString& name) const
    {
        for (QToolButton* b : content().findChildren<QToolButton*>())
            if (b->accessibleName() == name && b->isVisible())
                return b;
        return nullptr;
    }
    QAction* toolsItem(const QString& title) const
    {
        for (QAction* menu : window->frame()->menuBar()->actions())
            if (menu->menu() && menu->menu()->objectName() == QLatin1String("Tools"))
                for (QAction* a : menu->menu()->actions())
                    if (a->text() == title)
                        return a;
        return nullptr;
    }

    DocumentWindow* window = nullptr;
};

} // namespace

// The keyboard starts on the canvas and comes back to it whenever a canvas tool is chosen; the
// tool keys work from wherever it is, except in a text field.
TEST_F(WindowKeys, TheKeyboardComesBackToTheCanvas)
{
    if (QApplication::activeWindow() != window->frame())
        GTEST_SKIP() << "this platform does not activate windows";
    EXPECT_EQ(keyboard(), &canvas()) << "at launch";

    struct Case {
        const char* name;
        std::function<void(WindowKeys&)> choose; // with the keyboard on the picture's layer row
        int key;
        std::function<bool(const DocumentStore&)> done;
    } cases[] = {
        {"Box in the panel, then Escape leaves the pixel box",
         [](WindowKeys& t) {
             QToolButton* box = t.panelButton(QStringLiteral("Box"));
             ASSERT_TRUE(box);
             QTest::mouseClick(box, Qt::LeftButton);
             ASSERT_TRUE(t.store().pixelSelectID());
         },
         Qt::Key_Escape, [](const DocumentStore& s) { return !s.pixelSelectID(); }},
        {"Same color in the panel, then Escape leaves the pixel pick",
         [](WindowKeys& t) {
             QToolButton* wand = t.panelButton(QStringLiteral("Same color"));
             ASSERT_TRUE(wand);
             QTest::mouseClick(wand, Qt::LeftButton);
             ASSERT_TRUE(t.store().pixelSelectID());
         },
         Qt::Key_Escape, [](const DocumentStore& s) { return !s.pixelSelectID(); }},
        {"Tools > Vector, then Escape goes back to selecting",
         [](WindowKeys& t) {
             QAction* vector = t.toolsItem(QStringLiteral("Vector"));
             ASSERT_TRUE(vector);
             vector->trigger();
         },
         Qt::Key_Escape, [](const DocumentStore& s) { return s.tool() == Tool::select; }},
        {"a layer row, then E", [](WindowKeys&) {}, Qt::Key_E,
         [](const DocumentStore& s) { return s.tool() == Tool::erase; }},
        {"a layer row, then R", [](WindowKeys&) {}, Qt::Key_R,
         [](const DocumentStore& s) { return s.tool() == Tool::rect; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store().setTool(Tool::select);
        store().setPixelSelectID(std::nullopt);
        settle();
        clickRow(QStringLiteral("img"));
        ASSERT_EQ(keyboard(), &content().layerList().view());
        c.choose(*this);
        settle();
        press(c.key);
        settle();
        EXPECT_TRUE(c.done(store()));
        EXPECT_EQ(keyboard(), &canvas());
    }

    // In a text field a tool key is typed, not obeyed.
    store().setTool(Tool::select);
    auto* field = new QLineEdit(&content());
    field->show();
    field->setFocus();
    settle();
    press(Qt::Key_R);
    EXPECT_EQ(field->text(), QStringLiteral("r"));
    EXPECT_EQ(store().tool(), Tool::select);
    EXPECT_EQ(keyboard(), field);
}

// Undo while typing into a new text box: the typing becomes one step of its own, which the
// undo takes back; the box stays, the field closes, and Redo brings the typing back.
TEST_F(WindowKeys, UndoWhileTypingInANewTextBoxTakesBackTheTyping)
{
    if (QApplication::activeWindow() != window->frame())
        GTEST_SKIP() << "this platform does not activate windows";
    const int before = int(store().page()->layers().size());
    press(Qt::Key_T);
    settle();
    ASSERT_EQ(store().tool(), Tool::text);
    const QPoint at = canvas().viewPoint(QPointF(150, 300)).toPoint();
    QTest::mouseClick(&canvas(), Qt::LeftButton, {}, at);
    ASSERT_TRUE(waitFor([&] { return canvas().textTool().editor() != nullptr; }));
    const QString id = *canvas().textTool().editingID();
    const QString placed = canvas().textTool().textBeforeEdit();
    ASSERT_EQ(keyboard(), canvas().textTool().editor());
    QTest::keyClicks(keyboard(), QStringLiteral("abc"));

    QTest::keySequence(keyboard(), MenuBar::keyFor(QStringLiteral("undo")));
    settle();
    EXPECT_FALSE(canvas().textTool().editor());
    ASSERT_TRUE(store().page()->layer(id));
    EXPECT_EQ(store().page()->layer(id)->text->text, placed);
    EXPECT_EQ(int(store().page()->layers().size()), before + 1);
    EXPECT_EQ(keyboard(), &canvas());

    QTest::keySequence(keyboard(), MenuBar::keyFor(QStringLiteral("redo")));
    settle();
    ASSERT_TRUE(store().page()->layer(id));
    EXPECT_EQ(store().page()->layer(id)->text->text, QStringLiteral("abc"));

    // Two more take back the typing and the box.
    press(Qt::Key_Z, Qt::ControlModifier);
    settle();
    press(Qt::Key_Z, Qt::ControlModifier);
    settle();
    EXPECT_FALSE(store().page()->layer(id));
}

// Zoom In pressed three times before the window gets to draw zooms three times.
TEST_F(WindowKeys, EveryZoomKeyZooms)
{
    if (QApplication::activeWindow() != window->frame())
        GTEST_SKIP() << "this platform does not activate windows";
    const double before = canvas().scale();
    const QKeySequence zoomIn = MenuBar::keyFor(QStringLiteral("zoomIn"));
    ASSERT_FALSE(zoomIn.isEmpty());
    for (int i = 0; i < 3; ++i)
        QTest::keySequence(keyboard(), zoomIn);
    settle();
    EXPECT_NEAR(canvas().scale() / before, std::pow(1.25, 3), 1e-6);

    const QKeySequence zoomOut = MenuBar::keyFor(QStringLiteral("zoomOut"));
    QTest::keySequence(keyboard(), zoomOut);
    QTest::keySequence(keyboard(), zoomOut);
    settle();
    EXPECT_NEAR(canvas().scale() / before, 1.25, 1e-6);
}
