/*
 * Builds a document window's toolbar and three columns, and ties them to the store and the shared
 * preferences. The parts are made one per step, either all in the constructor or by calls to
 * makeNextPart, and showing the view makes those still left. The last step connects the signals,
 * because their handlers use widgets from the earlier steps. After that, store and preference
 * changes drive the refresh methods, and a filter on the application passes tool keys to the
 * canvas of the view that holds the keyboard.
 */
#include "app/ContentView.h"

#include "app/CanvasColumn.h"
#include "app/LayerNode.h"
#include "app/LayerOutline.h"
#include "app/LayerSymbols.h"
#include "app/PageListView.h"
#include "app/WindowDrop.h"
#include "app/PlainText.h"
#include "app/Preferences.h"
#include "app/Toolbar.h"
#include "app/TypingWins.h"
#include "canvas/PageCanvas.h"
#include "inspector/PropertiesPanel.h"
#include "store/DocumentStore.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace ql {

namespace {

// A section: the rail header over the section's content.
QWidget* section(const QString& title, const QString& help, QWidget* content, QWidget* leading = nullptr,
                 QWidget* accessory = nullptr)
{
    // The box has no parent yet; the splitter it is added to takes ownership. The stretch of 1
    // gives the content all the height the header leaves.
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ContentView::railHeader(title, help, leading, accessory));
    layout->addWidget(content, 1);
    return box;
}

// A section whose content another part of the window fills in.
QWidget* slotSection(const QString& title, const QString& help, QWidget*& slot, QWidget* leading = nullptr,
                     QWidget* accessory = nullptr)
{
    // The slot is handed back through the reference, so the caller's member points to the empty
    // widget to be filled. Its object name comes from the title in lower case with hyphens for
    // spaces, as in "properties-slot"; changing a title changes that name.
    slot = new QWidget;
    slot->setObjectName(title.toLower().replace(QLatin1Char(' '), QLatin1Char('-')) + QStringLiteral("-slot"));
    return section(title, help, slot, leading, accessory);
}

// The "square on circle" mark of the empty state.
QPixmap emptyStateMark(const QPalette& palette)
{
    const qreal dpr = 2;
    // 48 logical units at a ratio of 2 make 96 by 96 pixels. Once the ratio is set, the painter
    // works in logical units, so the shapes below end at 18 + 26 = 44 and stay inside with their
    // pen width.
    QPixmap pm(int(48 * dpr), int(48 * dpr));
    pm.setDevicePixelRatio(dpr);
    // A new pixmap's pixels are undefined until filled, and the mark needs a see-through ground.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QColor ink = palette.color(QPalette::WindowText);
    ink.setAlphaF(0.35);
    p.setPen(QPen(ink, 2.5));
    p.drawEllipse(QRectF(18, 18, 26, 26));
    p.drawRect(QRectF(4, 4, 26, 26));
    return pm;
}

} // namespace

// The optional leading widget stands before the title, and the stretch pushes the optional
// accessory to the far edge. Only the row is returned, so a caller who needs the title label has
// to search for it, as makeRightRail does.
QWidget* ContentView::railHeader(const QString& title, const QString& help, QWidget* leading, QWidget* accessory)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 10, 12, 6);
    layout->setSpacing(6);
    if (leading)
        layout->addWidget(leading);
    auto* label = new QLabel(title);
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setPixelSize(12);
    f.setWeight(QFont::DemiBold);
    label->setFont(f);
    label->setToolTip(PlainText::toolTip(help));
    layout->addWidget(label);
    layout->addStretch(1);
    if (accessory)
        layout->addWidget(accessory);
    return row;
}

ContentView::ContentView(DocumentStore& store, QWidget* parent, Build build)
    : QWidget(parent)
    , store_(store)
    , columns_(new QSplitter(Qt::Horizontal, this))
{
    // The whole window takes dropped files and pictures, without a highlight.
    setAcceptDrops(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(columns_, 1);
    // Without atOnce only the empty splitter exists here, and members such as canvas_ and
    // leftStack_ must not be used until their step has run.
    if (build == Build::atOnce)
        finish();
}

// Makes the next part and tells whether more remain. The steps depend on their order: the columns
// enter the splitter from left to right, and their indexes there are what the stretch factors and
// columnWidths go by.
bool ContentView::makeNextPart()
{
    switch (partsMade_) {
    case 0:
        toolbar_ = new DocumentToolbar(store_, this);
        // The constructor has already put the columns into this layout, so the toolbar goes in at
        // index 0 to stand above them. The cast relies on the constructor's QVBoxLayout.
        static_cast<QVBoxLayout*>(layout())->insertWidget(0, toolbar_);
        break;
    case 1: {
        QWidget* left = makeLeftRail();
        left->setMinimumWidth(200);
        left->setMaximumWidth(380);
        columns_->addWidget(left);
        break;
    }
    case 2:
        canvas_ = new CanvasColumn(store_, this);
        drop_ = new WindowDrop(store_, this);
        canvas_->setMinimumWidth(320);
        columns_->addWidget(canvas_);
        break;
    case 3:
        makeRightColumn();
        break;
    default:
        // Nothing is made and the count stays as it is, so finish can be called again at no cost.
        return false;
    }
    return ++partsMade_ < kParts;
}

void ContentView::finish()
{
    while (makeNextPart()) {
    }
}

void ContentView::makeRightColumn()
{
    QWidget* right = makeRightRail();
    right->setMinimumWidth(260);
    right->setMaximumWidth(520);
    columns_->addWidget(right);
    columns_->setChildrenCollapsible(false);
    // Only the middle column, the canvas, takes up extra width; the rails keep theirs.
    columns_->setStretchFactor(0, 0);
    columns_->setStretchFactor(1, 1);
    columns_->setStretchFactor(2, 0);
    // 1300 is the sum of the ideal widths, 250 + 720 + 330, and serves until resizeEvent knows the
    // real width.
    columns_->setSizes(columnWidths(1300));
    // The splitter emits this when a handle is moved, not when setSizes is called, so the view's
    // own resizing doesn't count as the user's choice.
    connect(columns_, &QSplitter::splitterMoved, this, [this] { dividersMoved_ = true; });

    connect(&store_, &DocumentStore::sourceChanged, this, &ContentView::refreshLeftRail);
    connect(&Preferences::shared(), &Preferences::changed, this, [this](const QString& key) {
        if (key == Preferences::showChat || key == Preferences::chatCollapsed)
            refreshChat();
        else if (key == QLatin1String("ai.backend") || key == QLatin1String("ai.openRouterModel"))
            refreshChatHelp();
    });
    // A rename alert belongs to the document it was opened on.
    connect(&store_, &DocumentStore::sourceChanged, this, [this] {
        // The source is compared because the signal alone doesn't prove that the document was
        // exchanged; while it is the same object, the alert stays open.
        if (renamingPage_ && store_.source().get() != renamingSource_)
            cancelRename();
    });
    auto* properties = new QVBoxLayout(properties_);
    properties->setContentsMargins(0, 0, 0, 0);
    properties->addWidget(new PropertiesPanel(store_));

    // The signals connected above report only later changes, so the present state is applied once
    // by hand.
    refreshLeftRail();
    refreshChat();

    // The keyboard belongs to the canvas from the start and again whenever a canvas tool is
    // chosen (toolbar, menu, panel, tool key; a field being typed in commits as it loses the
    // keyboard), and the tool keys work wherever the keyboard is, except in a text field.
    for (auto changed : {&DocumentStore::toolChanged, &DocumentStore::pixelPickChanged})
        connect(&store_, changed, this, &ContentView::giveCanvasTheKeyboard);
    // Only a selection that is set moves the keyboard; clearing it leaves the focus where it is.
    connect(&store_, &DocumentStore::pixelSelectIDChanged, this, [this] {
        if (store_.pixelSelectID())
            giveCanvasTheKeyboard();
    });
    // One watcher for all windows: a filter of each window's own would see every event of the
    // app once per tab.
    static QPointer<ToolKeys> toolKeys;
    // The filter belongs to the application and goes with it. The QPointer then turns null, so an
    // application object made later in the same process gets a filter of its own.
    if (!toolKeys) {
        toolKeys = new ToolKeys(qApp);
        qApp->installEventFilter(toolKeys);
    }
}

void ContentView::giveCanvasTheKeyboard()
{
    // While the canvas is hidden this does nothing; showEvent calls it again once the view
    // appears.
    PageCanvas& canvas = canvas_->canvas();
    if (canvas.isVisible())
        canvas.setFocus(Qt::OtherFocusReason);
}

QWidget* ContentView::makeLeftRail()
{
    // The order of the pages is fixed: the empty state is index 0 and the lists are index 1, as
    // refreshLeftRail and showsEmptyState expect.
    leftStack_ = new QStackedWidget;
    leftStack_->addWidget(makeEmptyState());

    auto* lists = new QSplitter(Qt::Vertical);
    lists->setChildrenCollapsible(false);
    addPage_ = new QToolButton;
    addPage_->setObjectName(QStringLiteral("add-page"));
    addPage_->setAccessibleName(QStringLiteral("add-page"));
    addPage_->setAutoRaise(true);
    addPage_->setIcon(LayerSymbols::icon(QStringLiteral("plus"), palette().color(QPalette::WindowText)));
    addPage_->setIconSize(QSize(12, 12));
    addPage_->setToolTip(PlainText::toolTip(QStringLiteral("Add a page")));
    connect(addPage_, &QToolButton::clicked, this, [this] { store_.addPage(); });
    pageList_ = new PageListView(store_);
    // The list only reports which row is to be renamed; the alert and the renaming itself are
    // handled here.
    pageList_->onRename = [this](int index) { renamePage(index); };
    QWidget* pages = section(QStringLiteral("Pages"), {}, pageList_, addPage_);
    pages->setMinimumHeight(120);
    layerList_ = new LayerOutline(store_);
    QWidget* layers = section(QStringLiteral("Layers"), {}, layerList_);
    layers->setMinimumHeight(120);
    lists->addWidget(pages);
    lists->addWidget(layers);
    lists->setSizes({240, 480});
    leftStack_->addWidget(lists);
    return leftStack_;
}

QWidget* ContentView::makeEmptyState()
{
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("empty-state"));
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(14);
    layout->addStretch(1);
    auto* mark = new QLabel;
    mark->setPixmap(emptyStateMark(palette()));
    mark->setAlignment(Qt::AlignCenter);
    layout->addWidget(mark);
    auto* headline = new QLabel(QStringLiteral("Drop a document here"));
    QFont hf = headline->font();
    hf.setBold(true);
    headline->setFont(hf);
    headline->setAlignment(Qt::AlignCenter);
    layout->addWidget(headline);
    auto* caption = new QLabel(QStringLiteral(".ql.png or .sketch"));
    QFont cf = caption->font();
    cf.setPointSizeF(cf.pointSizeF() * 0.85);
    caption->setFont(cf);
    // Disabling a label merely draws it in the palette's muted colours.
    caption->setEnabled(false);
    caption->setAlignment(Qt::AlignCenter);
    layout->addWidget(caption);
    auto* open = new QPushButton(QStringLiteral("Open…"));
    connect(open, &QPushButton::clicked, this, [this] { store_.openPanel(); });
    layout->addWidget(open, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return box;
}

QWidget* ContentView::makeRightRail()
{
    auto* rail = new QSplitter(Qt::Vertical);
    rail->setChildrenCollapsible(false);
    rail->addWidget(slotSection(QStringLiteral("Properties"), {}, properties_));
    const auto headerButton = [this](const QString& name) {
        auto* button = new QToolButton;
        button->setObjectName(name);
        button->setAccessibleName(name);
        button->setAutoRaise(true);
        button->setIconSize(QSize(11, 11));
        button->setFixedSize(17, 17);
        return button;
    };
    chatFold_ = headerButton(QStringLiteral("chat-fold"));
    // The click only flips the stored flag. The fold itself happens in refreshChat when
    // Preferences reports the change, which reaches every view connected to the shared object.
    connect(chatFold_, &QToolButton::clicked, this, [] {
        Preferences::shared().setFlag(Preferences::chatCollapsed,
                                      !Preferences::shared().flag(Preferences::chatCollapsed, false));
    });
    chatClear_ = headerButton(QStringLiteral("chat-clear"));
    chatClear_->setIcon(LayerSymbols::icon(QStringLiteral("trash"), palette().color(QPalette::PlaceholderText)));
    chatClear_->setToolTip(PlainText::toolTip(QStringLiteral("Clear conversation")));
    chatClear_->setEnabled(false);
    chatSection_ = slotSection(QStringLiteral("Quillane Chat"), chatHelp(), chat_, chatFold_, chatClear_);
    rail->addWidget(chatSection_);
    // railHeader doesn't hand out its label, so it is found by its text. The text must match the
    // title given above, or chatTitle_ isn't set and the help is never refreshed.
    for (QLabel* label : chatSection_->findChildren<QLabel*>())
        if (label->text() == QLatin1String("Quillane Chat"))
            chatTitle_ = label;
    // Other windows and the settings write the model settings too: the help is read afresh
    // whenever it is about to show.
    if (chatTitle_)
        chatTitle_->installEventFilter(this);
    return rail;
}

// Only the backend value "openRouter" names a model, with a default if none is stored. A missing
// or different value falls to the account text.
QString ContentView::chatHelp()
{
    const QSettings settings;
    const QString model = settings.value(QStringLiteral("ai.backend")).toString() == QLatin1String("openRouter")
        ? settings.value(QStringLiteral("ai.openRouterModel"), QStringLiteral("anthropic/claude-sonnet-4.5")).toString()
        : QStringLiteral("your Quillane account");
    return QStringLiteral("Using ") + model;
}

void ContentView::refreshChatHelp()
{
    if (chatTitle_)
        chatTitle_->setToolTip(PlainText::toolTip(chatHelp()));
}

bool ContentView::ToolKeys::eventFilter(QObject* watched, QEvent* event)
{
    // An application filter sees the events of all objects. A key press that a widget ignores is
    // sent on to its parents, so only the delivery to the focus widget counts; otherwise one press
    // could be handled several times. The match also makes the cast below valid.
    if (event->type() != QEvent::KeyPress || watched != QApplication::focusWidget())
        return false;
    auto* focus = static_cast<QWidget*>(watched);
    // The climb checks each widget and ends at the first window. A dialog such as the rename alert
    // has this view as its parent but is a window itself, so keys pressed in it don't reach the
    // canvas.
    for (QWidget* w = focus; w; w = w->isWindow() ? nullptr : w->parentWidget())
        if (auto* view = qobject_cast<ContentView*>(w))
            return view->toolKey(focus, *static_cast<QKeyEvent*>(event));
    return false;
}

bool ContentView::toolKey(QWidget* focus, const QKeyEvent& key)
{
    // The tests run from left to right, so the canvas is offered the key only after its own
    // widgets and editable text fields are ruled out. Returning true stops the key from also
    // reaching the focused widget.
    PageCanvas& canvas = canvas_->canvas();
    // The canvas and its in-place editors take their own keys.
    if (focus == &canvas || canvas.isAncestorOf(focus) || TypingWins::isEditableText(focus)
        || !canvas.toolKey(key.key(), key.modifiers()))
        return false;
    giveCanvasTheKeyboard();
    return true;
}

bool ContentView::eventFilter(QObject* watched, QEvent* event)
{
    // The filter runs before the label handles the event, so the tooltip about to appear already
    // has the new text. The event is then passed on, since the label must still show it.
    if (watched == chatTitle_ && event->type() == QEvent::ToolTip)
        refreshChatHelp();
    return QWidget::eventFilter(watched, event);
}

const Layer* ContentView::selectedLayer() const
{
    // The layer is looked up on each call and no pointer is kept, as a change of page could leave
    // a kept one dangling. The result is null without a selection or a page.
    const std::optional<QString> id = store_.selectedLayerID();
    if (!id || !store_.page())
        return nullptr;
    return LayerLookup::find(*id, *store_.page());
}

void ContentView::renamePage(int index)
{
    if (!store_.source() || index < 0 || index >= store_.source()->pageCount())
        return;
    // The page's key is kept because its index may change while the alert is open. The source
    // pointer is kept only to be compared, never followed.
    renamingPage_ = store_.pageKey(index);
    renamingSource_ = store_.source().get();
    // The dialog is built on first use and then reused, so the connections are made once, while
    // the name and selection below are set on every call.
    if (!renameAlert_) {
        renameAlert_ = new QDialog(this);
        renameAlert_->setObjectName(QStringLiteral("rename-page"));
        renameAlert_->setWindowTitle(QStringLiteral("Rename Page"));
        auto* layout = new QVBoxLayout(renameAlert_);
        auto* title = new QLabel(QStringLiteral("Rename Page"));
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        layout->addWidget(title);
        renameField_ = new QLineEdit;
        renameField_->setPlaceholderText(QStringLiteral("Name"));
        layout->addWidget(renameField_);
        auto* buttons = new QDialogButtonBox;
        QPushButton* rename = buttons->addButton(QStringLiteral("Rename"), QDialogButtonBox::AcceptRole);
        buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
        rename->setDefault(true);
        layout->addWidget(buttons);
        connect(buttons, &QDialogButtonBox::accepted, this, &ContentView::commitRename);
        connect(buttons, &QDialogButtonBox::rejected, this, &ContentView::cancelRename);
        // Escape and closing the alert end it like Cancel.
        connect(renameAlert_, &QDialog::rejected, this, [this] { renamingPage_.reset(); });
    }
    renameField_->setText(store_.source()->pageRefs()[size_t(index)].name);
    renameField_->selectAll();
    // open returns at once and the outcome arrives through commitRename or cancelRename, so
    // nothing after this line may assume an answer.
    renameAlert_->open();
    renameField_->setFocus();
}

void ContentView::commitRename()
{
    // The key is taken and cleared first, so that no rename is pending any longer, whichever way
    // this method ends. A second call finds no key and returns.
    const std::optional<quint64> key = renamingPage_;
    renamingPage_.reset();
    if (renameAlert_)
        renameAlert_->hide();
    // A name typed for one document must not reach a page of another.
    if (!key || !store_.source() || store_.source().get() != renamingSource_)
        return;
    // The page is found again by its identity: while the alert was open an agent may have
    // added, moved or deleted pages.
    const std::optional<int> index = store_.pageIndexOf(*key);
    if (!index) {
        store_.setStatus(QStringLiteral("That page is gone, so it wasn't renamed"));
        return;
    }
    store_.renamePage(*index, renameField_->text());
}

// Serves both the Cancel button and a change of document. Clearing the key is what drops the
// rename; hiding the alert is only its visible side.
void ContentView::cancelRename()
{
    renamingPage_.reset();
    if (renameAlert_)
        renameAlert_->hide();
}

// Above 1300 the canvas takes the surplus: 1500 gives 250, 920, 330. Below it, the rails first
// give up to 50 and 70, in that proportion: 1240 is 60 short, so they become 225 and 295 and the
// canvas keeps 720. At 1000 the rails are at their minimum and the canvas gets 540.
QList<int> ContentView::columnWidths(int width)
{
    constexpr int idealLeft = 250, idealCanvas = 720, idealRight = 330;
    constexpr int minLeft = 200, minCanvas = 320, minRight = 260;
    const int ideal = idealLeft + idealCanvas + idealRight;
    if (width >= ideal)
        return {idealLeft, width - idealLeft - idealRight, idealRight};
    const int shortfall = ideal - width;
    const int sideRoom = (idealLeft - minLeft) + (idealRight - minRight);
    const int fromSides = std::min(shortfall, sideRoom);
    const int left = idealLeft - fromSides * (idealLeft - minLeft) / sideRoom;
    // The right rail gives what the left one didn't, so rounding in the division loses no pixel.
    const int right = idealRight - (fromSides - (idealLeft - left));
    // The canvas never goes below its minimum, so for very narrow windows the sum exceeds the
    // width: 700 gives 200 + 320 + 260 = 780.
    return {left, std::max(minCanvas, width - left - right), right};
}

void ContentView::showEvent(QShowEvent* event)
{
    // Parts not made yet are made now, before the focus code below uses canvas_.
    finish();
    QWidget::showEvent(event);
    // A window starts with the keyboard on its canvas.
    const QWidget* focus = window()->focusWidget();
    if (!focus || !isAncestorOf(focus))
        giveCanvasTheKeyboard();
}

// The width of the two handles between three columns is taken off first, as the splitter's sizes
// don't include them. While fewer columns exist, the splitter ignores the extra values.
void ContentView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Until the user moves a divider, the columns follow the window's width.
    if (!dividersMoved_)
        columns_->setSizes(columnWidths(width() - 2 * columns_->handleWidth()));
}

void ContentView::dragEnterEvent(QDragEnterEvent* event)
{
    if (WindowDrop::accepts(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void ContentView::dragMoveEvent(QDragMoveEvent* event)
{
    // Moves are judged by the same test as the entry, so the answer is the same over the whole
    // view.
    if (WindowDrop::accepts(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void ContentView::dropEvent(QDropEvent* event)
{
    // The proposed action is accepted only if the drop was taken up, since this is what the source
    // of the drag is told.
    if (drop_->drop(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void ContentView::refreshLeftRail()
{
    leftStack_->setCurrentIndex(store_.source() ? 1 : 0);
    addPage_->setEnabled(store_.source() != nullptr);
}

void ContentView::refreshChat()
{
    // A preference never stored counts as shown here, and as unfolded below.
    chatSection_->setVisible(Preferences::shared().flag(Preferences::showChat, true));
    // Folded, only the header shows: the section is exactly its height, and the properties
    // section takes the rest.
    const bool folded = Preferences::shared().flag(Preferences::chatCollapsed, false);
    chatFold_->setIcon(LayerSymbols::icon(folded ? QStringLiteral("plus") : QStringLiteral("minus"),
                                          palette().color(QPalette::WindowText)));
    chatFold_->setToolTip(PlainText::toolTip(folded ? QStringLiteral("Show the conversation") : QStringLiteral("Fold it away")));
    chat_->setVisible(!folded);
    if (folded) {
        // Equal minimum and maximum heights make the section rigid, so the splitter can't stretch
        // it. Unfolding has to set both again, or the section would stay at the folded height.
        chatSection_->setMinimumHeight(kFoldedChatHeight);
        chatSection_->setMaximumHeight(kFoldedChatHeight);
    } else {
        chatSection_->setMinimumHeight(200);
        chatSection_->setMaximumHeight(QWIDGETSIZE_MAX);
    }
}

bool ContentView::showsEmptyState() const
{
    return leftStack_->currentIndex() == 0;
}

bool ContentView::showsChat() const
{
    // isHidden reflects the preference applied by refreshChat even while the window isn't on
    // screen; isVisible would be false then.
    return !chatSection_->isHidden();
}

} // namespace ql
