/*
 * Builds the menus of one frame and connects each item to what it runs. `install` goes through the
 * menus in bar order and hands each item to a `Builder`, which makes or reuses a `QAction`,
 * registers it with the frame under a name and connects it. A document item that names a text slot
 * offers itself to the focused text widget first; otherwise it goes through `route` to the front
 * document, where a check chosen by the action's name either puts a reason in the status line or
 * lets the operation run. The names given to items are therefore part of their behaviour, not just
 * labels.
 */
#include "app/MenuBar.h"

#include "app/AppDelegate.h"
#include "app/DocumentFrame.h"
#include "app/PlainText.h"
#include "app/QuillaneApp.h"
#include "app/RecentDocuments.h"
#include "core/Shortcuts.h"
#include "imaging/PictureJobs.h"
#include "store/DocumentStore.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QFileInfo>
#include <QHash>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <cmath>
#include <optional>
#include <utility>

namespace ql::MenuBar {

// The document is looked up on every call, so an action that belongs to one frame still acts on
// whichever document is in front when it fires.
void route(const StoreOp& op)
{
    AppDelegate* delegate = AppDelegate::shared();
    if (!delegate || !op)
        return;
    if (DocumentStore* store = delegate->active())
        op(*store);
}

namespace {

// A picture job of the front document's window.
StoreOp jobs(std::function<void(PictureJobs&)> op)
{
    // The picture jobs are found from the store when the command runs, not when the menu is built.
    // A store without them makes the command do nothing, and no status message says so.
    return [op = std::move(op)](DocumentStore& store) {
        if (PictureJobs* j = PictureJobs::of(store))
            op(*j);
    };
}

} // namespace

QKeySequence keyFor(const QString& shortcutId)
{
    // Only a key of exactly one character becomes a menu key. Anything else gives the empty
    // sequence, which leaves the item usable but without a shortcut.
    const Shortcut s = Shortcuts::at(shortcutId);
    if (!s.hasKeyEquivalent() || s.key.size() != 1)
        return {};
    return QKeySequence(s.keyText());
}

bool sendToText(const char* action)
{
    // There is no active window while another program is in front, and a window may have no
    // focused widget; both end as a null `focus`, which fails the casts below and returns false.
    QWidget* key = QApplication::activeWindow();
    QWidget* focus = key ? key->focusWidget() : nullptr;
    // A spin box takes the focus itself but has no cut, copy or paste slots, so the line edit
    // inside it is used instead.
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(focus))
        focus = spin->findChild<QLineEdit*>();
    if (!qobject_cast<QLineEdit*>(focus) && !qobject_cast<QTextEdit*>(focus) && !qobject_cast<QPlainTextEdit*>(focus))
        return false;
    // The slot is called by its name, so `action` must be spelled as in these Qt classes: "cut",
    // "copy", "paste", "selectAll". True means that a text widget had the focus, not that its text
    // changed: a Cut with no text selected still stops here and leaves the document's layers
    // alone.
    QMetaObject::invokeMethod(focus, action);
    return true;
}

namespace {

// The amount shown beside the model-assisted items, in credits.
QString credits(double amount)
{
    // The amount is scaled by 100 and rounded to the nearest whole number, so a binary fraction
    // just below the mark is not cut down: 0.4 gives "40 credits" and 0.01 gives "1 credit".
    const long long n = std::llround(amount * 100);
    return QStringLiteral("%1 credit%2").arg(n).arg(n == 1 ? QString() : QStringLiteral("s"));
}

const QString kNothingSelected = QStringLiteral("Nothing selected.");

// What a document command needs to find something to act on, by the item's name; without it the
// item says so in the status line instead of doing nothing silently.
enum class Needs { anything, selection, selectionOrPixels, twoLayers, onePath };

// Looks up an item by its action name, with exact case. Items with a shortcut id are listed by
// that id ("cut"), items without one by their title ("Delete", "Edit Path", "Scissors"). Renaming
// such an item without changing this table drops its check silently, because an unknown name
// counts as needing nothing.
Needs needsOf(const QString& name)
{
    // Built on the first call and shared by all frames afterwards.
    static const QHash<QString, Needs> table = [] {
        QHash<QString, Needs> t;
        for (const char* n : {"cut", "copy", "duplicate", "Delete"})
            t.insert(QString::fromLatin1(n), Needs::selectionOrPixels); // also a picture's pixel box
        for (const char* n : {"union", "subtract", "intersect", "difference"})
            t.insert(QString::fromLatin1(n), Needs::twoLayers);
        for (const char* n : {"Edit Path", "Scissors"})
            t.insert(QString::fromLatin1(n), Needs::onePath);
        for (const char* n : {"zoomSelection", "flatten", "bringForward", "bringToFront", "sendBackward", "sendToBack",
                              "Flip Horizontal", "Flip Vertical", "group", "ungroup", "mask", "ignoreMask", "hide", "lock"})
            t.insert(QString::fromLatin1(n), Needs::selection);
        return t;
    }();
    // Families of items are matched by prefix: "exportSelected.png.2", "align.Left" and
    // "distribute.vertically" all need a selection. "exportArtboards.png.2" does not match and
    // runs with nothing selected.
    if (name.startsWith(QLatin1String("exportSelected.")) || name.startsWith(QLatin1String("align."))
        || name.startsWith(QLatin1String("distribute.")))
        return Needs::selection;
    return table.value(name, Needs::anything);
}

// The reason a command finds nothing to act on; none when it can go ahead.
std::optional<QString> nothingToActOn(Needs needs, const DocumentStore& s)
{
    // An empty selection is told apart from an unsuitable one, so the message can say whether to
    // select something or to select something else.
    const bool none = s.selection().isEmpty();
    switch (needs) {
    case Needs::anything:
        return std::nullopt;
    case Needs::selection:
        return none ? std::optional(kNothingSelected) : std::nullopt;
    case Needs::selectionOrPixels:
        // With no layer selected, a pixel selection in a picture is still enough for the command
        // to go ahead.
        return none && !s.pixelSelectID() ? std::optional(kNothingSelected) : std::nullopt;
    case Needs::twoLayers:
        // One selected layer gives the advice to select more; none gives the plain "Nothing
        // selected."
        if (s.selection().size() >= 2)
            return std::nullopt;
        return none ? kNothingSelected : QStringLiteral("Select two or more layers to combine");
    case Needs::onePath:
        // The store alone decides whether there is a path to edit. The selection is only used to
        // choose the wording of the refusal.
        if (s.canEditPath())
            return std::nullopt;
        return none ? kNothingSelected : QStringLiteral("Select one path first");
    }
    // Reached only by a value outside the enumeration, since each case above returns.
    return std::nullopt;
}

// Makes the actions of one frame. They are children of the frame and their connections capture no
// `Builder`, so the object is needed only while `install` runs.
class Builder {
public:
    explicit Builder(DocumentFrame& frame) : frame_(frame) {}

    // A document command: routed to the front document. Without an operation (the store's
    // operation is not built yet) the item is shown disabled.
    QAction* store(QMenu* menu, const QString& title, const QString& shortcutId, StoreOp op, const char* textFirst = nullptr)
    {
        // `make` sets the object name before it returns, and the connection below reads that name
        // to choose the item's check.
        QAction* a = make(title, shortcutId);
        menu->addAction(a);
        if (!op && !textFirst) {
            a->setEnabled(false);
            return a;
        }
        // The operation and its need are copied into the connection, which outlives this call. The
        // need is worked out once, here, so changing the object name later has no effect on it.
        // With the action as context, the connection ends when the action is deleted.
        QObject::connect(a, &QAction::triggered, a, [op, textFirst, needs = needsOf(a->objectName())] {
            if (textFirst && sendToText(textFirst))
                return;
            // The check runs inside `route`, so it looks at the same document that the operation
            // would then change.
            route([&op, needs](DocumentStore& s) {
                if (const std::optional<QString> reason = nothingToActOn(needs, s))
                    s.setStatus(*reason);
                else
                    op(s);
            });
        });
        return a;
    }

    // An application command with a key of its own (or none).
    QAction* app(QMenu* menu, const QString& title, const QString& name, const QKeySequence& key, std::function<void()> run)
    {
        // The empty shortcut id keeps `make` from looking in the shortcut table and from reusing
        // an action; name and key are the caller's.
        QAction* a = make(title, {}, name);
        a->setShortcut(key);
        // Without a menu the action is still made and registered, but its key does nothing until
        // the caller adds it to a widget.
        if (menu)
            menu->addAction(a);
        if (run)
            QObject::connect(a, &QAction::triggered, a, run);
        else
            a->setEnabled(false);
        return a;
    }

    // A document command whose key is fixed in the code instead of coming from the shortcut table.
    // It calls `route` directly, so the check of `needsOf` is not applied and an empty selection
    // is left to the operation itself.
    QAction* fixedStore(QMenu* menu, const QString& title, const QString& name, const QKeySequence& key, StoreOp op)
    {
        QAction* a = make(title, {}, name);
        a->setShortcut(key);
        menu->addAction(a);
        if (op)
            QObject::connect(a, &QAction::triggered, a, [op] { route(op); });
        else
            a->setEnabled(false);
        return a;
    }

private:
    // The name is the one given, else the shortcut id, else the title: "Cut" with the id "cut" is
    // registered as "cut", while "Delete", which has no id, is registered as "Delete".
    QAction* make(const QString& title, const QString& shortcutId, QString name = {})
    {
        if (name.isEmpty())
            name = shortcutId.isEmpty() ? title : shortcutId;
        // One action per shortcut id per frame: two actions with one key make Qt fire neither.
        if (!shortcutId.isEmpty())
            if (QAction* existing = frame_.commandAction(name))
                return existing;
        // The frame is the parent, so the action is deleted with the frame, not with the menu that
        // shows it.
        auto* a = new QAction(title, &frame_);
        a->setObjectName(name);
        if (!shortcutId.isEmpty())
            a->setShortcut(keyFor(shortcutId));
        // Registered under the name, which is how the lookup above finds the action when the same
        // shortcut id comes up again.
        frame_.setCommandAction(name, a);
        return a;
    }

    DocumentFrame& frame_;
};

// Fills the submenu from the shared list of recent files. It is called once at install and again
// after each change of the list, so it starts from an empty menu.
void buildOpenRecent(QMenu* menu)
{
    menu->clear();
    const QStringList urls = RecentDocuments::shared().urls();
    for (const QString& path : urls) {
        // Only the file name is shown, but the whole path is kept for opening. Two files of the
        // same name in different folders look alike here and still open separately.
        QAction* a = menu->addAction(PlainText::menuTitle(QFileInfo(path).fileName()));
        QObject::connect(a, &QAction::triggered, a, [path] {
            if (AppDelegate* delegate = AppDelegate::shared())
                delegate->openSomewhere(path);
        });
    }
    if (!urls.isEmpty()) {
        menu->addSeparator();
        QAction* clear = menu->addAction(QStringLiteral("Clear Menu"));
        QObject::connect(clear, &QAction::triggered, clear, [] { RecentDocuments::shared().clear(); });
    }
    // With no recent files the submenu is greyed out instead of opening empty.
    menu->setEnabled(!urls.isEmpty());
}

// Adds three formats with three scales each. The names follow the pattern "exportSelected.png.2"
// for PNG at 2x; `needsOf` relies on that prefix to ask for a selection.
void exportSubmenu(Builder& b, QMenu* parent, const QString& title, const QString& name, bool artboards)
{
    QMenu* menu = parent->addMenu(title);
    for (const char* format : {"SVG", "PNG", "JPG"}) {
        QMenu* sub = menu->addMenu(QString::fromLatin1(format));
        for (int scale = 1; scale <= 3; ++scale) {
            // The store is asked for the format by its lower-case name. One it does not know
            // leaves `op` empty, and the item is then shown disabled.
            const auto kind = DocumentStore::exportFormatFromRaw(QString::fromLatin1(format).toLower());
            StoreOp op;
            if (kind)
                op = [artboards, format = *kind, scale = double(scale)](DocumentStore& s) {
                    if (artboards)
                        s.exportArtboards(format, scale);
                    else
                        s.exportSelected(format, scale);
                };
            b.store(sub, QStringLiteral("%1x").arg(scale),
                    QStringLiteral("%1.%2.%3").arg(name, QString::fromLatin1(format).toLower()).arg(scale), op);
        }
    }
}

} // namespace

// Meant to run once per frame: `addMenu` on the bar appends, so a second call would show every
// menu twice.
void install(DocumentFrame& frame)
{
    Builder b(frame);
    QMenuBar* bar = frame.menuBar();
    using Tool = DocumentStore::Tool;
    // Makers of operations that differ in one value only. The value is captured by copy, because
    // the operations live on after `install` returns.
    const auto tool = [](Tool t) -> StoreOp { return [t](DocumentStore& s) { s.setTool(t); }; };
    const auto zoom = [](ZoomIntent i) -> StoreOp { return [i](DocumentStore& s) { s.requestZoom(i); }; };

    // File
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("File"));
    // An application command, so it does not depend on a front document and can open the first
    // one.
    b.app(file, QStringLiteral("New"), QStringLiteral("new"), keyFor(QStringLiteral("new")), [] {
        if (AppDelegate* d = AppDelegate::shared())
            d->newDocumentWindow();
    });
    b.store(file, QStringLiteral("Open…"), QStringLiteral("open"), [](DocumentStore& s) { s.openPanel(); });
    QMenu* recent = file->addMenu(QStringLiteral("Open Recent"));
    recent->setObjectName(QStringLiteral("Open Recent"));
    buildOpenRecent(recent);
    // The submenu is the context of the connection, so a closed frame's submenu drops out by
    // itself and is not refilled after it is gone.
    QObject::connect(&RecentDocuments::shared(), &RecentDocuments::urlsChanged, recent, [recent] { buildOpenRecent(recent); });
    file->addSeparator();
    b.store(file, QStringLiteral("New Page"), QStringLiteral("newPage"), [](DocumentStore& s) { s.addPage(); });
    // Without a shortcut id the item gets no key and is registered under its title.
    b.store(file, QStringLiteral("Duplicate Page"), {}, [](DocumentStore& s) { s.duplicatePage(); });
    file->addSeparator();
    b.app(file, QStringLiteral("Close"), QStringLiteral("close"), keyFor(QStringLiteral("close")), [] {
        if (QuillaneApp::shared())
            QuillaneApp::shared()->closeKeyWindow();
    });
    b.app(file, QStringLiteral("Close All"), QStringLiteral("closeAll"), keyFor(QStringLiteral("closeAll")), [] {
        if (QuillaneApp::shared())
            QuillaneApp::shared()->closeAll();
    });
    file->addSeparator();
    b.store(file, QStringLiteral("Save"), QStringLiteral("save"), [](DocumentStore& s) { s.save(); });
    b.store(file, QStringLiteral("Save As…"), QStringLiteral("saveAs"), [](DocumentStore& s) { s.saveAs(); });
    file->addSeparator();
    b.store(file, QStringLiteral("Export Page as SVG…"), QStringLiteral("exportPage"),
            [](DocumentStore& s) { s.exportCurrentPage(); });
    b.store(file, QStringLiteral("Export All Pages as SVG…"), QStringLiteral("exportAll"),
            [](DocumentStore& s) { s.exportAllPages(); });
    file->addSeparator();
    exportSubmenu(b, file, QStringLiteral("Export Selected"), QStringLiteral("exportSelected"), false);
    exportSubmenu(b, file, QStringLiteral("Export Artboards"), QStringLiteral("exportArtboards"), true);
    file->addSeparator();
    // The quit role lets Qt move the item into the application menu on macOS; elsewhere it stays
    // in this menu. Settings below uses the preferences role in the same way.
    b.app(file, QStringLiteral("Quit"), QStringLiteral("quit"), QKeySequence(Qt::CTRL | Qt::Key_Q), [] {
        if (QuillaneApp::shared())
            QuillaneApp::shared()->quit(AppDelegate::QuitQuestions::all);
    })->setMenuRole(QAction::QuitRole);

    // Edit
    QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
    edit->setObjectName(QStringLiteral("Edit"));
    // Undo and Redo go to the document even while a text field is being edited.
    b.store(edit, QStringLiteral("Undo"), QStringLiteral("undo"), [](DocumentStore& s) {
        // Asked first, so that an empty history is reported in the status line.
        if (!s.canUndo())
            s.setStatus(QStringLiteral("Nothing to undo"));
        else
            s.undo();
    });
    b.store(edit, QStringLiteral("Redo"), QStringLiteral("redo"), [](DocumentStore& s) {
        if (!s.canRedo())
            s.setStatus(QStringLiteral("Nothing to redo"));
        else
            s.redo();
    });
    edit->addSeparator();
    b.store(edit, QStringLiteral("Cut"), QStringLiteral("cut"),
            [](DocumentStore& s) {
                // The copy has to come first: it needs the selection that the next call deletes.
                s.copySelection();
                s.deleteSelection();
            },
            "cut");
    b.store(edit, QStringLiteral("Copy"), QStringLiteral("copy"), [](DocumentStore& s) { s.copySelection(); }, "copy");
    // A paste that finds nothing it can use says so, unless it already said why.
    const auto pasting = [](std::function<bool(DocumentStore&)> paste) {
        return [paste](DocumentStore& s) {
            // A failed paste counts as already explained when the status text differs from the one
            // before it. If the same text is still there, it is replaced by "Nothing to paste".
            const QString before = s.status();
            if (!paste(s) && s.status() == before)
                s.setStatus(QStringLiteral("Nothing to paste"));
        };
    };
    b.store(edit, QStringLiteral("Paste"), QStringLiteral("paste"), pasting([](DocumentStore& s) { return s.paste(); }), "paste");
    // No text slot is named here, so this acts on the document even while a text field has the
    // focus.
    b.store(edit, QStringLiteral("Paste at Selection"), QStringLiteral("pasteAtSelection"),
            pasting([](DocumentStore& s) { return s.pasteAtSelection(); }));
    b.store(edit, QStringLiteral("Duplicate"), QStringLiteral("duplicate"), [](DocumentStore& s) { s.duplicateSelection(); });
    edit->addSeparator();
    // Registered under its title, which is the spelling the table in `needsOf` uses. It needs a
    // selected layer or a pixel selection.
    b.store(edit, QStringLiteral("Delete"), {}, [](DocumentStore& s) { s.deleteSelection(); });
    b.store(edit, QStringLiteral("Select All"), QStringLiteral("selectAll"), [](DocumentStore& s) { s.selectAll(); },
            "selectAll");
    edit->addSeparator();
    b.app(edit, QStringLiteral("Settings…"), QStringLiteral("settings"), QKeySequence(Qt::CTRL | Qt::Key_Comma), [] {
        // The hook is tested when the item is chosen, so the item stays enabled and does nothing
        // while no hook is set.
        if (QuillaneApp::openSettings)
            QuillaneApp::openSettings();
    })->setMenuRole(QAction::PreferencesRole);

    // View
    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    view->setObjectName(QStringLiteral("View"));
    b.store(view, QStringLiteral("Zoom In"), QStringLiteral("zoomIn"), zoom(ZoomIntent::zoomIn));
    b.store(view, QStringLiteral("Zoom Out"), QStringLiteral("zoomOut"), zoom(ZoomIntent::zoomOut));
    b.store(view, QStringLiteral("Actual Size"), QStringLiteral("actualSize"), zoom(ZoomIntent::actualSize));
    b.store(view, QStringLiteral("Zoom to Fit"), QStringLiteral("zoomFit"), zoom(ZoomIntent::fit));
    b.store(view, QStringLiteral("Zoom to Selection"), QStringLiteral("zoomSelection"), zoom(ZoomIntent::toSelection));

    QMenu* path = bar->addMenu(QStringLiteral("&Path"));
    path->setObjectName(QStringLiteral("Path"));
    // The need for two layers is not checked here; it comes from the names "union", "subtract",
    // "intersect" and "difference".
    const auto combine = [](BooleanOp op) -> StoreOp { return [op](DocumentStore& s) { s.combineSelection(op); }; };
    b.store(path, QStringLiteral("Union"), QStringLiteral("union"), combine(BooleanOp::unite));
    b.store(path, QStringLiteral("Subtract"), QStringLiteral("subtract"), combine(BooleanOp::subtract));
    b.store(path, QStringLiteral("Intersect"), QStringLiteral("intersect"), combine(BooleanOp::intersect));
    b.store(path, QStringLiteral("Difference"), QStringLiteral("difference"), combine(BooleanOp::difference));
    path->addSeparator();
    // The token is a counter, not a state: raising it from 4 to 5 makes each request a new value,
    // so choosing the item twice in a row is still two changes. When no path can be edited, the
    // check by name has already put the reason in the status line.
    b.store(path, QStringLiteral("Edit Path"), {}, [](DocumentStore& s) {
        if (s.canEditPath())
            s.setEditPathToken(s.editPathToken() + 1);
    });
    b.store(path, QStringLiteral("Scissors"), {}, [](DocumentStore& s) { s.armScissors(); });
    path->addSeparator();
    b.fixedStore(path, QStringLiteral("Convert to Outlines"), QStringLiteral("convertToOutlines"),
                 QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_O), [](DocumentStore& s) { s.convertToOutlines(); });
    b.store(path, QStringLiteral("Flatten Path"), QStringLiteral("flatten"), [](DocumentStore& s) { s.flattenSelection(); });
    path->addSeparator();
    QMenu* simplify = path->addMenu(QStringLiteral("Simplify"));
    // A smaller number stands for a stronger simplification. The names, such as "simplify.light",
    // have no entry in `needsOf`, so an empty selection reaches `simplifySelection` and any
    // message about it comes from there.
    for (const auto& [level, detail] : {std::pair{"Light", 0.8}, std::pair{"Medium", 0.5}, std::pair{"Strong", 0.25}})
        b.store(simplify, QString::fromLatin1(level), QStringLiteral("simplify.") + QString::fromLatin1(level).toLower(),
                [detail = detail](DocumentStore& s) {
                    // The message is shown only when nothing was committed. After a committed
                    // change the status line keeps whatever the store left in it.
                    bool committed = false;
                    const QString message = s.simplifySelection(detail, &committed);
                    if (!committed && !message.isEmpty())
                        s.setStatus(message);
                });

    QMenu* arrange = bar->addMenu(QStringLiteral("&Arrange"));
    arrange->setObjectName(QStringLiteral("Arrange"));
    b.store(arrange, QStringLiteral("Bring Forward"), QStringLiteral("bringForward"), [](DocumentStore& s) { s.bringForward(); });
    b.store(arrange, QStringLiteral("Bring to Front"), QStringLiteral("bringToFront"), [](DocumentStore& s) { s.bringToFront(); });
    b.store(arrange, QStringLiteral("Send Backward"), QStringLiteral("sendBackward"), [](DocumentStore& s) { s.sendBackward(); });
    b.store(arrange, QStringLiteral("Send to Back"), QStringLiteral("sendToBack"), [](DocumentStore& s) { s.sendToBack(); });
    arrange->addSeparator();
    QMenu* align = arrange->addMenu(QStringLiteral("Align"));
    // One row of the Align submenu. The title is what the menu shows and part of the action's
    // name; a row with a null title stands for a separator.
    struct AlignItem {
        const char* title;
        AlignEdge edge;
        const char* name; // the undo step is "Align " and this
    };
    const AlignItem alignItems[] = {{"Left", AlignEdge::left, "Left"},
                                    {"Horizontal Centers", AlignEdge::center, "Center"},
                                    {"Right", AlignEdge::right, "Right"},
                                    {nullptr, AlignEdge::left, nullptr},
                                    {"Top", AlignEdge::top, "Top"},
                                    {"Vertical Middles", AlignEdge::middle, "Middle"},
                                    {"Bottom", AlignEdge::bottom, "Bottom"}};
    for (const AlignItem& item : alignItems) {
        if (!item.title) {
            align->addSeparator();
            continue;
        }
        // Edge and name are copied out of the row, because the array is gone once `install`
        // returns. "Horizontal Centers" becomes the action "align.Horizontal Centers", while the
        // store is given "Center".
        b.store(align, QString::fromLatin1(item.title), QStringLiteral("align.") + QString::fromLatin1(item.title),
                [edge = item.edge, name = QString::fromLatin1(item.name)](DocumentStore& s) { s.align(edge, name); });
    }
    QMenu* distribute = arrange->addMenu(QStringLiteral("Distribute"));
    // The prefix "distribute." asks only for a selection that is not empty; how many layers are
    // enough is left to the store.
    b.store(distribute, QStringLiteral("Horizontally"), QStringLiteral("distribute.horizontally"),
            [](DocumentStore& s) { s.distribute(Axis::horizontal, QStringLiteral("Distribute Horizontally")); });
    b.store(distribute, QStringLiteral("Vertically"), QStringLiteral("distribute.vertically"),
            [](DocumentStore& s) { s.distribute(Axis::vertical, QStringLiteral("Distribute Vertically")); });
    arrange->addSeparator();
    b.store(arrange, QStringLiteral("Flip Horizontal"), {}, [](DocumentStore& s) { s.flipSelection(true); });
    b.store(arrange, QStringLiteral("Flip Vertical"), {}, [](DocumentStore& s) { s.flipSelection(false); });
    arrange->addSeparator();
    b.store(arrange, QStringLiteral("Group"), QStringLiteral("group"), [](DocumentStore& s) { s.groupSelection(); });
    b.store(arrange, QStringLiteral("Ungroup"), QStringLiteral("ungroup"), [](DocumentStore& s) { s.ungroupSelection(); });
    arrange->addSeparator();
    b.store(arrange, QStringLiteral("Use as Mask"), QStringLiteral("mask"), [](DocumentStore& s) { s.toggleMask(); });
    b.store(arrange, QStringLiteral("Ignore Mask"), QStringLiteral("ignoreMask"), [](DocumentStore& s) { s.toggleIgnoreMask(); });
    arrange->addSeparator();
    b.store(arrange, QStringLiteral("Hide/Show Layer"), QStringLiteral("hide"), [](DocumentStore& s) { s.toggleLockOrHide(true); });
    b.store(arrange, QStringLiteral("Lock/Unlock Layer"), QStringLiteral("lock"), [](DocumentStore& s) { s.toggleLock(); });

    // Tools
    QMenu* tools = bar->addMenu(QStringLiteral("&Tools"));
    tools->setObjectName(QStringLiteral("Tools"));
    b.app(tools, QStringLiteral("Ask…"), QStringLiteral("ask"), keyFor(QStringLiteral("ask")), [] {
        if (QuillaneApp::shared())
            QuillaneApp::shared()->showCommandBar();
    });
    tools->addSeparator();
    b.store(tools, QStringLiteral("Select"), QStringLiteral("select"), tool(Tool::select));
    b.store(tools, QStringLiteral("Vector"), QStringLiteral("vector"), tool(Tool::pen));
    b.store(tools, QStringLiteral("Erase"), QStringLiteral("erase"), tool(Tool::erase));
    tools->addSeparator();
    // Named "Flatten to Image", which is not the "flatten" of Flatten Path, so no selection is
    // asked for before the store is called.
    b.store(tools, QStringLiteral("Flatten to Image"), {}, [](DocumentStore& s) { s.flattenToImage(); });
    tools->addSeparator();
    tools->addSection(QStringLiteral("AI Tools"));
    // Reads "With AI (40 credits)". Remove and Extend Image both use this title, so their items
    // need ids of their own, "remove.model" and "extend.model", to be told apart in the frame.
    const QString withAI = QStringLiteral("With AI (") + credits(0.4) + QStringLiteral(")");
    QMenu* remove = tools->addMenu(QStringLiteral("Remove"));
    b.store(remove, QStringLiteral("Simple"), QStringLiteral("remove.simple"), jobs([](PictureJobs& j) { j.beginRemove(false); }));
    b.store(remove, withAI, QStringLiteral("remove.model"), jobs([](PictureJobs& j) { j.beginRemove(true); }));
    QMenu* extend = tools->addMenu(QStringLiteral("Extend Image"));
    b.store(extend, QStringLiteral("Simple"), QStringLiteral("extend.simple"), jobs([](PictureJobs& j) { j.beginExtend(false); }));
    b.store(extend, withAI, QStringLiteral("extend.model"), jobs([](PictureJobs& j) { j.beginExtend(true); }));
    b.store(tools, QStringLiteral("Vectorize Image"), {}, jobs([](PictureJobs& j) { j.vectorizeSelection(QStringLiteral("color")); }));
    b.store(tools, QStringLiteral("AI Draw"), {}, jobs([](PictureJobs& j) { j.aiDrawSelection(); }));

    // Help
    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("Help"));
    // The action is kept because it gets two keys. `setShortcuts` replaces the key given here,
    // which is why that key is listed there again.
    QAction* shortcuts = b.app(help, QStringLiteral("Keyboard Shortcuts"), QStringLiteral("keyboardShortcuts"),
                               QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Slash), [] {
                                   if (QuillaneApp::showShortcuts)
                                       QuillaneApp::showShortcuts();
                               });
    // Shift and "/" arrive as "?" on most layouts.
    shortcuts->setShortcuts({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Slash), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Question)});

    // Keys of commands that live only in a toolbar menu still need the frame's one action.
    QAction* artboard = b.app(nullptr, QStringLiteral("Artboard"), QStringLiteral("insertArtboard"),
                              keyFor(QStringLiteral("insertArtboard")),
                              [] { route([](DocumentStore& s) { s.insert(QStringLiteral("artboard"), QStringLiteral("Insert Artboard")); }); });
    // A key works only while its action belongs to a widget. This one is in no menu, so it is
    // added to the frame itself.
    frame.addAction(artboard);
}

} // namespace ql::MenuBar
