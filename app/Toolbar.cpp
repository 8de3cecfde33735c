/*
 * Builds a document's toolbar and keeps it in step with the store. Menu entries and buttons call
 * operations on store_; the store's signals and preference changes lead back to refresh, which
 * reads the state anew and sets texts, checks and visibility. The constructor fills the bar from
 * left to right, so the order of its calls is the order on screen, and it ends with a first
 * refresh once the actions exist. store_ is a reference, so the store has to outlive the toolbar.
 */
#include "app/Toolbar.h"

#include "app/AppIconTheme.h"
#include "app/Preferences.h"
#include "core/Shortcuts.h"

#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QWidgetAction>

namespace ql {

namespace {

QWidget* spacer()
{
    auto* w = new QWidget;
    w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return w;
}

} // namespace

QString DocumentToolbar::toolTitle(DocumentStore::Tool tool)
{
    using T = DocumentStore::Tool;
    switch (tool) {
    case T::select: return QStringLiteral("Select");
    case T::pen: return QStringLiteral("Vector");
    case T::erase: return QStringLiteral("Erase");
    case T::remove: return QStringLiteral("Remove");
    case T::extend: return QStringLiteral("Extend");
    case T::rect: return QStringLiteral("Rectangle");
    case T::oval: return QStringLiteral("Oval");
    case T::text: return QStringLiteral("Text");
    case T::scissors: return QStringLiteral("Scissors");
    }
    // The switch has no default, so a compiler can warn when a tool is added without a title; a
    // value outside the enum gives an empty string.
    return {};
}

// Adds a menu entry that runs op on the store. With an empty shortcutId, or a binding that has no
// key equivalent, the entry shows no key.
QAction* DocumentToolbar::add(QMenu* menu, const QString& title, const QString& shortcutId, Op op)
{
    auto* a = menu->addAction(title);
    // DocumentToolbar::action finds entries by this name, so a changed title also changes the name
    // to look up.
    a->setObjectName(title);
    if (!shortcutId.isEmpty()) {
        const Shortcut s = Shortcuts::at(shortcutId);
        if (s.hasKeyEquivalent()) {
            a->setShortcut(QKeySequence(s.keyText()));
            // The frame's own action holds the key; this one only shows it.
            a->setShortcutContext(Qt::WidgetShortcut);
        }
    }
    if (op)
        connect(a, &QAction::triggered, this, [this, op] { op(store_); });
    else
        a->setEnabled(false); // the store's operation is not built yet: shown, and disabled
    return a;
}

DocumentToolbar::DocumentToolbar(DocumentStore& store, QWidget* parent)
    : QToolBar(parent)
    , store_(store)
    // Made without a parent: placing a widget in the bar first takes it out of its window, which
    // for a widget already in a frame walks every widget of the frame, all tabs' included.
    , insert_(new QToolButton)
    , export_(new QToolButton)
    , badge_(new QLabel)
    , appIcon_(new QLabel)
{
    setObjectName(QStringLiteral("toolbar"));
    setMovable(false);
    setFloatable(false);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    const auto setTool = [](DocumentStore::Tool t) { return [t](DocumentStore& s) { s.setTool(t); }; };

    appIcon_->setObjectName(QStringLiteral("app-icon"));
    appIcon_->setContentsMargins(14, 0, 4, 0);
    // In a tool bar the action, not the widget, controls visibility. It has to be set before
    // refreshAppIcon, which uses it.
    appIconAction_ = addWidget(appIcon_);
    refreshAppIcon();

    auto* insertMenu = new QMenu(insert_);
    const auto insert = [](const QString& kind, const QString& name) {
        return [kind, name](DocumentStore& s) { s.insert(kind, name); };
    };
    add(insertMenu, QStringLiteral("Artboard"), QStringLiteral("insertArtboard"),
        insert(QStringLiteral("artboard"), QStringLiteral("Insert Artboard")));
    artboardFromSelection_ = add(insertMenu, QStringLiteral("Artboard from Selection"), {},
                                 [](DocumentStore& s) { s.insertArtboardFromSelection(); });
    insertMenu->addSeparator();
    add(insertMenu, QStringLiteral("Vector"), QStringLiteral("vector"), setTool(DocumentStore::Tool::pen));
    add(insertMenu, QStringLiteral("Text"), QStringLiteral("insertText"), setTool(DocumentStore::Tool::text));
    add(insertMenu, QStringLiteral("Image…"), {}, [](DocumentStore& s) { s.insertImage(); });
    insertMenu->addSeparator();
    add(insertMenu, QStringLiteral("Rectangle"), QStringLiteral("insertRect"), setTool(DocumentStore::Tool::rect));
    add(insertMenu, QStringLiteral("Oval"), QStringLiteral("insertOval"), setTool(DocumentStore::Tool::oval));
    add(insertMenu, QStringLiteral("Star"), {}, insert(QStringLiteral("star"), QStringLiteral("Insert Star")));
    add(insertMenu, QStringLiteral("Polygon"), {}, insert(QStringLiteral("polygon"), QStringLiteral("Insert Polygon")));
    insert_->setText(QStringLiteral("+ Insert"));
    insert_->setToolTip(QStringLiteral("Insert artboard, shape, vector, text or image"));
    insert_->setMenu(insertMenu);
    insert_->setPopupMode(QToolButton::InstantPopup);
    insert_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    addWidget(insert_);

    // This spacer and the one after the badge share the free width, which centres the badge
    // between the Insert button and the actions on the right; with the badge hidden they still
    // push those actions to the right edge.
    addWidget(spacer());
    badge_->setTextFormat(Qt::PlainText);
    badge_->setObjectName(QStringLiteral("tool-badge"));
    // The tint is read once, at construction; the background uses it at alpha 31 of 255, about 12
    // percent.
    const QColor tint = palette().color(QPalette::Highlight);
    badge_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: rgba(%2, %3, %4, 31); border-radius: 10px;"
                                         " padding: 3px 9px; font-weight: 500; }")
                              .arg(tint.name())
                              .arg(tint.red())
                              .arg(tint.green())
                              .arg(tint.blue()));
    badgeAction_ = addWidget(badge_);
    addWidget(spacer());

    // Qt flips a checkable action's mark before this handler runs, so refresh is called here even
    // if the tool stays the same and no signal would bring the mark back.
    scissors_ = addAction(QStringLiteral("Scissors"), this, [this] {
        store_.armScissors();
        refresh(); // the check mark follows the tool, not the click
    });
    scissors_->setObjectName(QStringLiteral("Scissors"));
    scissors_->setToolTip(QStringLiteral("Scissors — click a segment to cut it out (C)"));
    scissors_->setCheckable(true);

    select_ = addAction(QStringLiteral("Select"), this, [this] { store_.setTool(DocumentStore::Tool::select); });
    select_->setObjectName(QStringLiteral("Select"));
    select_->setCheckable(true);
    undo_ = addAction(QStringLiteral("Undo"), this, [this] { store_.undo(); });
    undo_->setObjectName(QStringLiteral("Undo"));
    undo_->setToolTip(QStringLiteral("Undo"));
    save_ = addAction(QStringLiteral("Save"), this, [this] { store_.save(); });
    save_->setObjectName(QStringLiteral("Save"));
    save_->setToolTip(QStringLiteral("Save"));
    ask_ = addAction(QStringLiteral("Ask"), this, [] { Preferences::shared().toggle(Preferences::showChat, true); });
    ask_->setObjectName(QStringLiteral("Ask"));
    ask_->setCheckable(true);

    auto* exportMenu = new QMenu(export_);
    add(exportMenu, QStringLiteral("Export This Page as SVG…"), {}, [](DocumentStore& s) { s.exportCurrentPage(); });
    add(exportMenu, QStringLiteral("Export All Pages as SVG…"), {}, [](DocumentStore& s) { s.exportAllPages(); });
    export_->setText(QStringLiteral("Export"));
    export_->setMenu(exportMenu);
    export_->setPopupMode(QToolButton::InstantPopup);
    export_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    addWidget(export_);

    // The braced list needs one common type, so a signal with other parameters has to be connected
    // on its own.
    for (auto signal : {&DocumentStore::sourceChanged, &DocumentStore::selectionChanged, &DocumentStore::toolChanged,
                        &DocumentStore::canUndoChanged, &DocumentStore::isDirtyChanged, &DocumentStore::pageChanged})
        connect(&store_, signal, this, &DocumentToolbar::refresh);
    // A new icon theme touches only the icon; other keys go through refresh, which reads the chat
    // flag.
    connect(&Preferences::shared(), &Preferences::changed, this, [this](const QString& key) {
        if (key == AppIconTheme::settingsKey)
            refreshAppIcon();
        else
            refresh();
    });
    refresh();
}

// The spacers, labels and both menu buttons were placed with addWidget, so the loop reaches them,
// and the menus go with their buttons. insert_, export_, badge_ and appIcon_ dangle afterwards, so
// refresh must not run from then on.
DocumentToolbar::~DocumentToolbar()
{
    // The widgets placed in the bar go before it: the bar's layout would otherwise hand each
    // back to its action, a reparent that walks every widget of the frame, all tabs' included.
    for (QAction* a : actions())
        if (auto* placed = qobject_cast<QWidgetAction*>(a))
            delete placed->defaultWidget();
}

// Searches at every depth, so it finds entries inside the two menus as well as the bar's own
// actions. The name must match exactly, including the ellipsis in "Image…"; an unknown name gives
// null.
QAction* DocumentToolbar::action(const QString& name) const
{
    for (QAction* a : findChildren<QAction*>())
        if (a->objectName() == name)
            return a;
    return nullptr;
}

void DocumentToolbar::refreshAppIcon()
{
    // A theme without a picture gives a null pixmap; hiding the action then also takes the label's
    // margins out of the bar.
    const QPixmap icon = AppIconTheme::current().thumbnail(22);
    appIcon_->setPixmap(icon);
    appIconAction_->setVisible(!icon.isNull());
}

bool DocumentToolbar::showsBadge() const
{
    // Asks the action, whose flag refresh sets, so the answer holds even while the window itself
    // is not shown.
    return badgeAction_->isVisible();
}

// Can be run at any time after construction: setChecked doesn't emit triggered, so no handler
// calls back into the store. With the pen tool, for example, the badge is visible and reads
// "Vector", and Select is unchecked with the tooltip that leads back to the cursor.
void DocumentToolbar::refresh()
{
    const bool hasSource = bool(store_.source());
    insert_->setEnabled(hasSource);
    export_->setEnabled(hasSource);

    const DocumentStore::Tool tool = store_.tool();
    const QString title = toolTitle(tool);
    badge_->setText(title);
    badge_->setToolTip(title + QStringLiteral(" mode — press Esc to go back to the cursor"));
    badgeAction_->setVisible(tool != DocumentStore::Tool::select);

    scissors_->setVisible(store_.canEditPath());
    scissors_->setChecked(tool == DocumentStore::Tool::scissors);
    select_->setChecked(tool == DocumentStore::Tool::select);
    select_->setToolTip(tool == DocumentStore::Tool::select ? QStringLiteral("Select tool")
                                                            : QStringLiteral("Back to the cursor (Esc)"));
    artboardFromSelection_->setEnabled(!store_.selection().isEmpty());
    undo_->setEnabled(store_.canUndo());
    save_->setEnabled(store_.isDirty());
    const bool chat = Preferences::shared().flag(Preferences::showChat, true);
    ask_->setChecked(chat);
    const QString key = Shortcuts::at(QStringLiteral("ask")).keyText();
    ask_->setToolTip((chat ? QStringLiteral("Hide chat (") : QStringLiteral("Show chat (")) + key + QStringLiteral(")"));
}

} // namespace ql
