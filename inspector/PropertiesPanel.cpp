/*
 * Keeps a scrolling panel in step with the document store. Store signals lead to `refresh`, which
 * picks one of three states from the selection, rebuilds the content when it was made for another
 * layer or set, and otherwise updates the widgets in place so that fields survive. One layer goes
 * through `updateOneLayer`, which makes, drops and refreshes sections slot by slot. Several layers
 * go to one `MultiSection`, whose values come from a worker thread when the selection is large.
 * Calls that arrive during a refresh are folded into another pass of its loop.
 */
#include "inspector/PropertiesPanel.h"

#include "inspector/MultiSection.h"
#include "inspector/PanelKit.h"
#include "inspector/PanelSection.h"
#include "core/Parallel.h"

#include <QFutureWatcher>
#include <QLabel>
#include <QScrollBar>
#include <QStringList>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace ql {

namespace {

// One thread: a newer selection's summary waits for the older one, which is dropped when done.
QThreadPool& summaryPool()
{
    // Made on first use and not deleted here, so no static destructor has to wait for a summary
    // that is still running when the program ends.
    static QThreadPool* const pool = newPool(1, "com.quillane.summary");
    return *pool;
}

std::optional<QString> pageNameOf(const DocumentStore& store)
{
    if (!store.page())
        return std::nullopt;
    return store.page()->name;
}

} // namespace

PropertiesPanel::PropertiesPanel(DocumentStore& store, QWidget* parent)
    : QScrollArea(parent)
    , store_(&store)
{
    setObjectName(QStringLiteral("properties-panel"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    installSections(*this);

    const auto changed = [this] { refresh(); };
    connect(&store, &DocumentStore::selectionChanged, this, changed);
    connect(&store, &DocumentStore::pageChanged, this, changed);
    // `showsCurrent` compares only the page and the selection. Signals about points, cropping or
    // the wand concern neither, so they refresh without that test.
    connect(&store, &DocumentStore::revisionChanged, this, [this] {
        if (!showsCurrent())
            refresh();
    });
    connect(&store, &DocumentStore::selectedPointsChanged, this, changed);
    connect(&store, &DocumentStore::editingPointChanged, this, changed);
    connect(&store, &DocumentStore::croppingIDChanged, this, changed);
    connect(&store, &DocumentStore::pixelPickChanged, this, changed);
    connect(&store, &DocumentStore::wandToleranceChanged, this, changed);
    connect(&store, &DocumentStore::sourceChanged, this, changed);
    refresh();
}

PropertiesPanel::~PropertiesPanel()
{
    // Fields that go with the panel may still report what was typed; the panel no longer
    // listens by then.
    closing_ = true;
    // The base class destructors delete the child widgets after this class's members are gone,
    // while the store's connections would still be in place. A commit made at that point must not
    // reach `refresh`.
    if (store_)
        disconnect(store_, nullptr, this, nullptr);
}

void PropertiesPanel::setSection(Slot slot, Section section)
{
    sections_[size_t(slot)] = std::move(section);
    // An empty identity matches none of the states, so the refresh builds the content again and
    // the new maker is used even when the same layer stays selected.
    identity_.clear();
    refresh();
}

bool PropertiesPanel::shows(Slot slot, const DocumentStore& store, const Layer& layer)
{
    // An artboard shows neither fills nor borders. Another layer shows both when its kind is one
    // of the three listed or when it already has a fill or a border: an image with one border gets
    // both sections, an image with neither gets none.
    const bool styled = !layer.isArtboard
        && (layer.kind == LayerKind::shapeGroup || layer.kind == LayerKind::path || layer.kind == LayerKind::text
            || !layer.fills.empty() || !layer.borders.empty());
    switch (slot) {
    case Slot::header:
    case Slot::geometry:
    case Slot::exportSection: return true;
    case Slot::corners: return layer.kind == LayerKind::path;
    case Slot::autoShape: return layer.autoShape != AutoShapeKind::none;
    case Slot::fills:
    case Slot::borders: return styled;
    case Slot::image: return layer.kind == LayerKind::image;
    case Slot::shadows: return !layer.isArtboard;
    case Slot::text: return layer.kind == LayerKind::text;
    // Decided by the store alone, whatever the layer is, so this entry can come or go while the
    // layer stays the same.
    case Slot::pointType: return store.editingPoint().has_value();
    case Slot::combined: return layer.kind == LayerKind::shapeGroup;
    }
    return false;
}

std::optional<Layer> PropertiesPanel::shownLayer() const
{
    if (state_ != State::oneLayer || !store_)
        return std::nullopt;
    // The layer is looked up in the store at each call, so this does not depend on the sections
    // having been refreshed. An id that is not on the page gives none.
    const DocumentStore& store = *store_;
    const std::optional<QString> id = store.selectedLayerID();
    if (!id || !store.page())
        return std::nullopt;
    if (const Layer* l = LayerLookup::find(*id, *store.page()))
        return *l;
    return std::nullopt;
}

PanelSection* PropertiesPanel::section(Slot slot) const
{
    return state_ == State::oneLayer ? entries_[size_t(slot)].section.data() : nullptr;
}

// The pointers lead into `page`, which must outlive their use. Both callers in this class
// therefore keep their own copy of the page while the layers are read.
std::vector<const Layer*> PropertiesPanel::selectedLayers(const Page& page, const QSet<QString>& ids)
{
    // Looked up together (on several threads when there are many).
    std::vector<const Layer*> layers = page.layersOf(ids);
    layers.erase(std::remove(layers.begin(), layers.end(), nullptr), layers.end());
    return layers;
}

void PropertiesPanel::showContent(QWidget* content)
{
    // The old content may hold the field whose commit led here: it goes at the next turn.
    if (QWidget* old = takeWidget()) {
        // `takeWidget` has passed ownership to this method. Had the old widget been left in place,
        // `setWidget` would have deleted it on the spot.
        old->hide();
        old->deleteLater();
    }
    content_ = content;
    setWidget(content);
}

QWidget* PropertiesPanel::makeEmptyState()
{
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("properties-empty"));
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(6);
    // This stretch and the equal one at the end centre the mark and the texts vertically.
    layout->addStretch(1);
    auto* mark = new QLabel;
    mark->setAlignment(Qt::AlignCenter);
    QColor ink = palette().color(QPalette::WindowText);
    ink.setAlphaF(0.3);
    mark->setPixmap(panel::symbolIcon(QStringLiteral("sidebar.right"), ink, 26).pixmap(26, 26));
    layout->addWidget(mark);
    auto* summary = new QLabel(QStringLiteral("No selection"));
    summary->setObjectName(QStringLiteral("selection-summary"));
    summary->setAlignment(Qt::AlignCenter);
    summary->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(summary);
    emptyCaption_ = new QLabel;
    emptyCaption_->setObjectName(QStringLiteral("selection-page"));
    // The caption contains the page's name, which the label's default automatic format could take
    // for markup.
    emptyCaption_->setTextFormat(Qt::PlainText);
    emptyCaption_->setAlignment(Qt::AlignCenter);
    QFont f = emptyCaption_->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    emptyCaption_->setFont(f);
    emptyCaption_->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(emptyCaption_);
    layout->addStretch(1);
    return box;
}

void PropertiesPanel::refresh()
{
    if (closing_ || !store_)
        return;
    // A field's commit inside a refresh (focus leaving a field that is being removed) comes
    // back here: the refresh runs once more when the current one is done.
    if (refreshing_) {
        again_ = true;
        return;
    }
    refreshing_ = true;
    // A nested call sets `again_` and returns, and the loop then makes one more pass, however many
    // such calls came. `continue` further down jumps to the `while` test, not past it.
    do {
        again_ = false;
        // Makes any running summary out of date: one started in turn 7 finds turn 8 when it
        // finishes and drops its result. That is why the pending flag can be cleared straight
        // away.
        ++turn_;
        summaryPending_ = false;
        DocumentStore& store = *store_;
        const std::optional<QString> id = store.selectedLayerID();
        // A copy: a commit while the content is replaced changes the page under a pointer.
        std::optional<Layer> layer;
        if (id && store.page())
            if (const Layer* found = LayerLookup::find(*id, *store.page()))
                layer = *found;
        QString identity;
        QSet<QString> ids;
        State state;
        if (layer) {
            state = State::oneLayer;
            identity = QStringLiteral("layer:") + layer->id;
        } else if (store.selection().size() >= 2) {
            state = State::severalLayers;
            identity = QStringLiteral("multi");
            // Compared as a set: a Select All on a large page makes no text of every id.
            ids = store.selection();
        } else {
            // Also the outcome when a single id is selected but the page does not hold that layer.
            state = State::empty;
            identity = QStringLiteral("empty");
        }
        // The identity tells one layer from another, the ids tell one set of several from another,
        // and `content_` is null before the first build. When only a layer's values have changed,
        // all three tests fail and the existing fields stay, with whatever is being typed in them.
        if (identity != identity_ || ids != identityIds_ || !content_) {
            identity_ = identity;
            identityIds_ = ids;
            state_ = state;
            // The pointers into the old content are cleared first. Those that the new state does
            // not set must stay null, because the update step below tests `multi_` and
            // `emptyCaption_` before using them.
            entries_ = {};
            multi_ = nullptr;
            stack_ = nullptr;
            emptyCaption_ = nullptr;
            if (state == State::oneLayer) {
                auto* content = new QWidget;
                content->setObjectName(QStringLiteral("properties-layer"));
                stack_ = new QVBoxLayout(content);
                stack_->setContentsMargins(14, 14, 14, 14);
                stack_->setSpacing(18);
                // Every slot gets its hidden box now, in slot order. A section made later goes
                // into its own box and so lands in the right place without working out an
                // insertion index, and hiding the box hides the divider with it.
                for (int i = 0; i < kSlotCount; ++i) {
                    auto* box = new QWidget;
                    auto* boxLayout = new QVBoxLayout(box);
                    boxLayout->setContentsMargins(0, 0, 0, 0);
                    boxLayout->setSpacing(18);
                    if (Slot(i) != Slot::header)
                        boxLayout->addWidget(panel::divider());
                    box->hide();
                    stack_->addWidget(box);
                    entries_[size_t(i)].box = box;
                }
                stack_->addStretch(1);
                showContent(content);
            } else if (state == State::severalLayers) {
                auto* content = new QWidget;
                auto* layout = new QVBoxLayout(content);
                layout->setContentsMargins(14, 14, 14, 14);
                multi_ = new MultiSection(store);
                layout->addWidget(multi_);
                layout->addStretch(1);
                showContent(content);
            } else {
                showContent(makeEmptyState());
            }
            // A field of the old content committed as it went: start again from the store.
            if (again_)
                continue;
        }
        if (state_ == State::oneLayer && layer) {
            updateOneLayer(*layer);
        } else if (state_ == State::severalLayers && multi_ && store.selection().size() >= kSummarisedAside) {
            summarizeAside(store);
        } else if (state_ == State::severalLayers && multi_) {
            // Read in a copy of the page (which shares its layers): a field that commits while
            // the section is brought up to date may replace the store's.
            const Page shown = store.page() ? *store.page() : Page(QString());
            multi_->refresh(selectedLayers(shown, store.selection()), pageNameOf(store));
        } else if (state_ == State::empty && emptyCaption_) {
            const std::optional<QString> name = pageNameOf(store);
            emptyCaption_->setText(name ? QStringLiteral("on ") + *name : QString());
        }
    } while (again_);
    refreshing_ = false;
    if (store_) {
        // Recorded once the last pass is done. A later `revisionChanged` is compared with these
        // copies and skipped when nothing in them differs.
        shownPage_ = store_->page();
        shownSelection_ = store_->selection();
        shown_ = true;
    }
}

void PropertiesPanel::summarizeAside(const DocumentStore& store)
{
    const QSet<QString> ids = store.selection();
    const std::optional<QString> pageName = pageNameOf(store);
    // The count at once; the values of the section made for an earlier selection stay until
    // this one's are ready.
    multi_->showCount(ids.size(), pageName);
    summaryPending_ = true;
    // The panel is the watcher's parent, so a watcher still waiting when the panel is deleted goes
    // with it and does not call back.
    auto* watcher = new QFutureWatcher<MultiSection::Summary>(this);
    // Connected before `setFuture`, so that a summary which finishes very quickly is not missed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, turn = turn_, pageName] {
        // Scheduled ahead of the test, so a dropped result frees its watcher too.
        watcher->deleteLater();
        if (turn != turn_ || !multi_ || closing_)
            return;
        summaryPending_ = false;
        multi_->showSummary(watcher->result(), pageName);
        emit summaryShown();
    });
    // A copy of the page shares its layers: the store may move on meanwhile.
    watcher->setFuture(QtConcurrent::run(&summaryPool(), [page = store.page() ? *store.page() : Page(QString()), ids] {
        return MultiSection::summarize(selectedLayers(page, ids));
    }));
}

bool PropertiesPanel::showsCurrent() const
{
    if (!shown_ || !store_)
        return false;
    const std::optional<Page>& page = store_->page();
    // Having no page then and none now counts as unchanged; the selection still decides.
    if (page.has_value() != shownPage_.has_value())
        return false;
    // Compares the layers by shared storage, not by value, so no layer has to be read. Equal
    // layers in separate storage count as a change, which costs a refresh but shows nothing wrong.
    if (page && (page->name != shownPage_->name || !page->layers().sharesStorageWith(shownPage_->layers())))
        return false;
    return store_->selection() == shownSelection_;
}

void PropertiesPanel::updateOneLayer(const Layer& layer)
{
    DocumentStore& store = *store_;
    for (int i = 0; i < kSlotCount; ++i) {
        Entry& entry = entries_[size_t(i)];
        const Section& kind = sections_[size_t(i)];
        const bool shown = kind.make && (kind.shown ? kind.shown(store, layer) : shows(Slot(i), store, layer));
        if (shown && !entry.section) {
            PanelSection* made = kind.make(store, layer);
            // A maker may decline by returning null. The box stays hidden and the entry stays
            // empty, so the maker is asked again at the next refresh while the slot's condition
            // holds.
            if (!made) {
                entry.box->hide();
                continue;
            }
            entry.section = made;
            entry.box->layout()->addWidget(made);
            entry.box->show();
        } else if (!shown && entry.section) {
            // The entry is emptied before the section is hidden and detached, since hiding it can
            // take the focus from a field and make it commit. Deletion waits for the event loop
            // because that field's code may still be running.
            PanelSection* gone = entry.section;
            entry.section = nullptr;
            entry.box->hide();
            gone->hide();
            gone->setParent(nullptr);
            gone->deleteLater();
            continue;
        }
        // Kept and newly made sections both come here, so a new one is refreshed right after it is
        // built.
        if (entry.section)
            entry.section->refresh(layer);
    }
}

} // namespace ql
