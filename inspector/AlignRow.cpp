/*
 * Builds a row of align and flip buttons and a ratio-lock button, and passes their clicks to the
 * document store. The widgets are made once in the constructors; after that, the refresh methods
 * bring state, icons and help texts up to date, and neither class calls refresh from a click. The
 * store is held through guarded pointers that are tested before each click uses them, so a click
 * after the store is gone does nothing.
 */
#include "inspector/AlignRow.h"

#include "inspector/PanelKit.h"
#include "store/DocumentStore.h"

#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>

namespace ql {

namespace {

struct AlignButton {
    const char* symbol;
    AlignEdge edge;
    const char* name;
};

// The order matters twice: the constructor puts its divider before the fourth entry, where the
// vertical edges start, and refresh pairs entry i with button i.
constexpr AlignButton kAlignButtons[] = {
    {"align.horizontal.left", AlignEdge::left, "Left"},
    {"align.horizontal.center", AlignEdge::center, "Center"},
    {"align.horizontal.right", AlignEdge::right, "Right"},
    {"align.vertical.top", AlignEdge::top, "Top"},
    {"align.vertical.center", AlignEdge::middle, "Middle"},
    {"align.vertical.bottom", AlignEdge::bottom, "Bottom"},
};

// With two or more points selected, "Left" becomes "Align Points Left"; with fewer, or with a null
// store, it is "Align Left".
QString alignHelp(const DocumentStore* store, const char* name)
{
    const bool points = store && store->selectedPoints().size() >= 2;
    return QStringLiteral("Align ") + (points ? QStringLiteral("Points ") : QString()) + QString::fromLatin1(name);
}

} // namespace

// The point selection is tested before the page, so two selected points are enough even when no
// page is shown. Otherwise the layer's ancestors are searched for an artboard, skipping IDs that
// the page cannot resolve.
bool AlignRow::alignsSingle(const DocumentStore& store, const QString& layerID)
{
    if (store.selectedPoints().size() >= 2)
        return true;
    if (!store.page())
        return false;
    for (const QString& id : store.page()->ancestors(layerID))
        if (const Layer* l = store.page()->layer(id); l && l->isArtboard)
            return true;
    return false;
}

AlignRow::AlignRow(DocumentStore& store, bool alignEnabled, QWidget* parent)
    : QWidget(parent)
    , store_(&store)
    , group_(new QWidget(this))
{
    setObjectName(QStringLiteral("align-row"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    auto* groupLayout = new QHBoxLayout(group_);
    groupLayout->setContentsMargins(0, 0, 0, 0);
    groupLayout->setSpacing(1);
    int i = 0;
    for (const AlignButton& b : kAlignButtons) {
        if (i == 3) {
            auto* rule = new QFrame;
            rule->setFrameShape(QFrame::VLine);
            rule->setFixedHeight(14);
            rule->setContentsMargins(3, 0, 3, 0);
            groupLayout->addWidget(rule);
        }
        // The handler outlives this loop pass, so it captures its own copies of the guarded
        // pointer, edge and name.
        QPointer<DocumentStore> s = store_;
        const AlignEdge edge = b.edge;
        const QString name = QString::fromLatin1(b.name);
        QToolButton* button = panel::iconButton(QString::fromLatin1(b.symbol), alignHelp(store_, b.name), [s, edge, name] {
            if (s)
                s->align(edge, name);
        });
        groupLayout->addWidget(button);
        buttons_.push_back(button);
        ++i;
    }
    layout->addWidget(group_);
    layout->addStretch(1);
    QPointer<DocumentStore> s = store_;
    flipH_ = panel::iconButton(QStringLiteral("arrow.left.and.right.righttriangle.left.righttriangle.right"),
                               QStringLiteral("Flip Horizontal"), [s] {
                                   if (s)
                                       s->flipSelection(true);
                               });
    flipV_ = panel::iconButton(QStringLiteral("arrow.up.and.down.righttriangle.up.righttriangle.down"),
                               QStringLiteral("Flip Vertical"), [s] {
                                   if (s)
                                       s->flipSelection(false);
                               });
    layout->addWidget(flipH_);
    layout->addWidget(flipV_);
    // The effect has to be installed before the first refresh, which casts and dereferences it
    // without a check.
    group_->setGraphicsEffect(new QGraphicsOpacityEffect(group_));
    refresh(alignEnabled);
}

void AlignRow::refresh(bool alignEnabled)
{
    enabled_ = alignEnabled;
    group_->setEnabled(alignEnabled);
    // Only the align group is dimmed and disabled. The flip buttons sit outside it and stay
    // usable.
    static_cast<QGraphicsOpacityEffect*>(group_->graphicsEffect())->setOpacity(alignEnabled ? 1 : 0.35);
    for (size_t i = 0; i < buttons_.size(); ++i) {
        const QString help = alignHelp(store_, kAlignButtons[i].name);
        buttons_[i]->setToolTip(help);
        buttons_[i]->setAccessibleName(help);
    }
}

RatioLock::RatioLock(DocumentStore& store, const Layer& layer, QWidget* parent)
    : QToolButton(parent)
    , store_(&store)
    , layerID_(layer.id)
{
    setAutoRaise(true);
    setFixedSize(24, 20);
    setIconSize(QSize(14, 14));
    setObjectName(QStringLiteral("ratio-lock"));
    // The edit flips the flag found in the layer, while `locked_` merely picks the action's name.
    // `locked_` itself changes only in refresh.
    connect(this, &QToolButton::clicked, this, [this] {
        if (!store_)
            return;
        // Named by what the button showed when it was pressed.
        store_->edit({layerID_}, locked_ ? QStringLiteral("Unlock Ratio") : QStringLiteral("Lock Ratio"), std::nullopt,
                     [](Layer& l) { l.aspectLocked = !l.aspectLocked; });
    });
    refresh(layer);
}

// Expects the layer the button was made for: `layerID_` is not updated here, so with another layer
// the button would show one layer and edit a different one.
void RatioLock::refresh(const Layer& layer)
{
    // A parentless widget that is made visible becomes a window of its own.
    if (parentWidget())
        setVisible(layer.kind != LayerKind::text);
    locked_ = layer.aspectLocked;
    const QColor ink = locked_ ? palette().color(QPalette::Highlight) : palette().color(QPalette::PlaceholderText);
    setIcon(panel::symbolIcon(locked_ ? QStringLiteral("lock.fill") : QStringLiteral("lock.open"), ink));
    // The icon shows the present state, whereas the text names what a click will do.
    setToolTip(locked_ ? QStringLiteral("Unlock aspect ratio") : QStringLiteral("Lock aspect ratio"));
    setAccessibleName(toolTip());
}

} // namespace ql
