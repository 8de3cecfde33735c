#include "canvas/tools/MoveTool.h"

#include "canvas/CanvasActions.h"
#include "canvas/OverlayPens.h"
#include "canvas/PageCanvas.h"
#include "canvas/Rects.h"
#include "core/Parallel.h"
#include "core/geom/Geometry.h"
#include "core/ops/Arrange.h"

#include <QPainter>
#include <QThreadPool>
#include <algorithm>
#include <utility>
#include <QtConcurrent/QtConcurrentRun>

namespace ql {

namespace {

// One thread of its own for finding snap targets, away from the pools that draw.
// Pages with fewer layers find their snap targets in about a millisecond.
constexpr int kWaitForSnapTargetsBelow = 5000;

QThreadPool& snapPool()
{
    static QThreadPool* const pool = newPool(1);
    return *pool;
}

} // namespace

bool MoveTool::press(const Pointer& e, CanvasActions& actions)
{
    anchor_ = e.page;
    offset_ = QPointF();
    guides_.clear();
    marquee_.reset();
    // Inside a small selection a press moves it, whatever lies under the pointer there: its
    // empty corners are most of what there is to grab.
    if (!e.shift() && canvas().insideSmallSelection(e.page)) {
        startMove(e.page, *canvas().selected().begin(), canvas().selected(), actions);
        return true;
    }
    std::optional<Layer> hit = canvas().layerHit(e.page);
    // An artboard is taken only by its title; its empty area is empty canvas.
    if (hit && hit->isArtboard && !canvas().isOverArtboardTitle(e.page))
        hit.reset();
    if (!hit) {
        if (!e.shift())
            actions.select(std::nullopt, false);
        host().setEnteredGroup(std::nullopt);
        marqueeing_ = true;
        repaintChanged();
        return true;
    }
    const auto& entered = canvas().enteredGroup();
    if (entered && canvas().page && !isInside(*canvas().page, hit->id, *entered)) {
        host().setEnteredGroup(std::nullopt);
        repaint();
    }
    if (e.command() && e.shift())
        deepSelect(*hit, e, actions);
    else
        clickSelect(*hit, false, e, actions);
    return true;
}

bool MoveTool::clickSelect(const Layer& hit, bool drill, const Pointer& e, CanvasActions& actions)
{
    const Layer target = canvas().selectionTarget(hit, drill);
    const bool wasSelected = canvas().selected().contains(target.id);
    const QSet<QString> selection = wasSelected ? canvas().selected() : QSet<QString>{target.id};
    if (!wasSelected || e.shift())
        actions.select(target.id, e.shift() && !drill);
    if (e.shift() && !drill)
        return false;
    startMove(e.page, target.id, selection, actions);
    return true;
}

void MoveTool::deepSelect(const Layer& hit, const Pointer& e, CanvasActions& actions)
{
    QStringList stack;
    for (const Layer& l : canvas().stackUnder(e.page)) {
        const QString id = canvas().selectionTarget(l, true).id;
        if (!stack.contains(id))
            stack.push_back(id);
    }
    if (stack.isEmpty()) {
        clickSelect(hit, true, e, actions);
        return;
    }
    QString pick = stack.front();
    if (canvas().selected().size() == 1) {
        const qsizetype k = stack.indexOf(*canvas().selected().begin());
        if (k >= 0)
            pick = stack[(k + 1) % stack.size()];
    }
    actions.select(pick, false);
    startMove(e.page, pick, {pick}, actions);
}

void MoveTool::startMove(QPointF at, const QString& target, const QSet<QString>& selection, CanvasActions& actions)
{
    anchor_ = at;
    offset_ = QPointF();
    guides_.clear();
    dragging_ = true;
    moved_ = false;
    actions.beginDrag(target);
    host().setSelected(selection);
    snapTargets_.reset();
    snapSkipped_.clear();
    snapExcluding_ = selection;
    snapPending_ = true;
}

void MoveTool::prepareSnapTargets()
{
    if (!canvas().page || (snapJob_ && snapJob_->page == canvas().page->contentSignature()))
        return;
    // The targets of the page before are let go of on the snap thread, after the new ones are
    // found: freeing a large page's takes milliseconds the frame after an edit should not wait for.
    std::optional<SnapJob> before = std::exchange(snapJob_, std::nullopt);
    // The page is shared, unchanging data: the copy costs nothing and stays valid there.
    // The targets found last (the snap thread takes its jobs in turn, so they are there by the
    // time this job runs) give those of the layers the edit left as they were.
    std::optional<QFuture<std::shared_ptr<const SnapTargets>>> last;
    if (before)
        last = before->future;
    const Page page = *canvas().page;
    snapJob_ = SnapJob{page.contentSignature(), QtConcurrent::run(&snapPool(), [page, last = std::move(last)] {
                           std::shared_ptr<const SnapTargets> was;
                           if (last && last->isFinished())
                               was = last->result();
                           auto t = std::make_shared<SnapTargets>();
                           static_cast<FoundSnapTargets&>(*t) = findSnapTargets(page.layers(), was.get());
                           t->bounds.reserve(t->all.size());
                           for (const SnapTarget& target : t->all)
                               t->bounds.push_back(target.bounds);
                           return std::shared_ptr<const SnapTargets>(std::move(t));
                       })};
    if (before)
        snapPool().start([old = std::make_shared<SnapJob>(std::move(*before))] {});
}

std::shared_ptr<const std::vector<SnapTarget>> MoveTool::foundTargets()
{
    if (!canvas().page)
        return nullptr;
    prepareSnapTargets();
    if (!snapJob_->future.isFinished())
        return nullptr;
    std::shared_ptr<const SnapTargets> found = snapJob_->future.result();
    return std::shared_ptr<const std::vector<SnapTarget>>(found, &found->all);
}

void MoveTool::takeSnapTargets()
{
    if (!snapPending_)
        return;
    snapTargets_.reset();
    snapSkipped_.clear();
    if (!canvas().page) {
        snapPending_ = false;
        return;
    }
    prepareSnapTargets();
    // Found on the snap thread after each edit. A small page's are waited for (a moment); on a
    // large page a drag begun right after an edit goes on unsnapped until they are there.
    if (!snapJob_->future.isFinished() && canvas().page->layerCount() >= kWaitForSnapTargetsBelow)
        return;
    snapPending_ = false;
    snapTargets_ = snapJob_->future.result();
    const SnapTargets& found = *snapTargets_;
    for (const QString& id : std::as_const(snapExcluding_)) {
        const auto it = found.at.constFind(id);
        if (it != found.at.constEnd())
            snapSkipped_.emplace_back(size_t(*it), size_t(*it) + size_t(found.all[size_t(*it)].span));
    }
    // In order and joined where they meet or overlap (a layer inside a carried artboard).
    std::sort(snapSkipped_.begin(), snapSkipped_.end());
    size_t kept = 0;
    for (const auto& range : snapSkipped_) {
        if (kept > 0 && range.first <= snapSkipped_[kept - 1].second)
            snapSkipped_[kept - 1].second = std::max(snapSkipped_[kept - 1].second, range.second);
        else
            snapSkipped_[kept++] = range;
    }
    snapSkipped_.resize(kept);
}

bool MoveTool::hasSnapTargets() const
{
    if (!snapTargets_)
        return false;
    size_t skipped = 0;
    for (const auto& [first, second] : snapSkipped_)
        skipped += second - first;
    return skipped < snapTargets_->bounds.size();
}

void MoveTool::drag(const Pointer& e, CanvasActions&)
{
    if (marqueeing_) {
        marquee_ = rects::spanned(anchor_, e.page);
        repaintChanged();
        return;
    }
    if (!dragging_)
        return;
    QPointF offset = e.page - anchor_;
    if (!e.command())
        takeSnapTargets();
    if (e.command() || !hasSnapTargets()) {
        guides_.clear();
    } else if (const auto bounds = canvas().selectionBounds()) {
        const Snapping::Result snap = Snapping::snap(bounds->translated(offset), snapTargets_->bounds, tolerance(), snapSkipped_);
        offset += snap.correction;
        guides_ = snap.guides;
    }
    offset_ = offset;
    moved_ = moved_ || !offset.isNull();
    repaintChanged();
}

void MoveTool::release(const Pointer& e, CanvasActions& actions)
{
    if (marqueeing_) {
        marqueeing_ = false;
        const std::optional<QRectF> rect = marquee_;
        marquee_.reset();
        if (rect && rect->width() > 2 && rect->height() > 2)
            actions.marquee(*rect, e.shift());
        // Where the marquee was; the selection it took asks for its own area as it is set.
        repaintChanged();
        return;
    }
    if (!dragging_)
        return;
    dragging_ = false;
    moved_ = false;
    const QPointF offset = offset_;
    offset_ = QPointF();
    guides_.clear();
    // The edit makes a new page with targets of its own.
    snapTargets_.reset();
    snapSkipped_.clear();
    actions.endDrag(offset);
    repaint();
}

std::optional<QTransform> MoveTool::liveTransform() const
{
    if (!isMoving())
        return std::nullopt;
    return QTransform::fromTranslate(offset_.x(), offset_.y());
}

bool MoveTool::carries(const QString& id) const
{
    const QSet<QString>& selected = canvas().selected();
    if (selected.contains(id))
        return true;
    if (!canvas().page)
        return false;
    const QStringList ancestors = canvas().page->ancestors(id);
    return std::any_of(ancestors.begin(), ancestors.end(), [&](const QString& a) { return selected.contains(a); });
}

void MoveTool::paint(QPainter& painter, const OverlayStyle& style) const
{
    using namespace overlay;
    if (marquee_ && rects::isFinite(*marquee_)) {
        painter.fillRect(*marquee_, withAlpha(style.accent, 0.12));
        painter.setPen(dashedPen(style.accent, 1 / style.u, style.u));
        painter.drawRect(*marquee_);
    }
    if (!guides_.empty()) {
        painter.setPen(solidPen(style.accent, 1 / style.u));
        for (const Snapping::Guide& g : guides_) {
            if (g.vertical)
                painter.drawLine(QPointF(g.position, g.from), QPointF(g.position, g.to));
            else
                painter.drawLine(QPointF(g.from, g.position), QPointF(g.to, g.position));
        }
    }
}

} // namespace ql
