#pragma once

#include "canvas/tools/CanvasTool.h"
#include "core/Signature.h"
#include "core/ops/Arrange.h"
#include "core/ops/Snapping.h"

#include <QFuture>
#include <QHash>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QTransform>

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ql {

struct Layer;

// Selecting with the select tool and moving what is selected: a click selects the layer it
// hits (or the layer the entered group lets it select), Shift extends, Command-Shift cycles
// through the layers stacked under the pointer; a press on nothing draws a marquee; a press on
// a layer starts a move that snaps to the other layers' edges and centres unless Command is
// held. The document hears the move once, at the release.
class MoveTool : public CanvasTool {
public:
    using CanvasTool::CanvasTool;

    bool press(const Pointer& e, CanvasActions& actions) override;
    void drag(const Pointer& e, CanvasActions& actions) override;
    void release(const Pointer& e, CanvasActions& actions) override;
    bool isActive() const override { return dragging_ || marqueeing_; }
    // The marquee and the snapping guides.
    void paint(QPainter& painter, const OverlayStyle& style) const override;

    // Starts moving the selection from a page point: the document is told which layer the
    // press took, and the canvas shows `selection` as selected from now on.
    void startMove(QPointF at, const QString& target, const QSet<QString>& selection, CanvasActions& actions);

    // A move is running and has left its press point.
    // From the first step away from where the drag began until it ends, a drag back through
    // its start included: the live picture is kept for the whole gesture.
    bool isMoving() const { return dragging_ && moved_; }
    bool isMarqueeing() const { return marqueeing_; }
    // The move so far, after snapping.
    QPointF offset() const { return offset_; }
    // The translation of a running move, or none.
    std::optional<QTransform> liveTransform() const;
    const std::optional<QRectF>& marquee() const { return marquee_; }
    const std::vector<Snapping::Guide>& guides() const { return guides_; }
    // Whether a move carries the layer along: it is selected or lies inside a selected layer.
    bool carries(const QString& id) const;
    // Finds the snap targets of the shown page on another thread, so that a move need not walk
    // every layer when it begins. Called when the page's composition is made anew.
    void prepareSnapTargets();
    // The targets of the shown page (see allSnapTargets) once they are found; none while they
    // are still being found. A marquee takes its layers from them.
    std::shared_ptr<const std::vector<SnapTarget>> foundTargets();

private:
    // Returns whether a move started.
    bool clickSelect(const Layer& hit, bool drill, const Pointer& e, CanvasActions& actions);
    void deepSelect(const Layer& hit, const Pointer& e, CanvasActions& actions);

    QPointF anchor_;
    bool dragging_ = false;
    bool moved_ = false;
    QPointF offset_;
    // The targets of this move, found at its first step that snaps.
    void takeSnapTargets();
    bool hasSnapTargets() const;
    // Every target of the page, nothing excluded: a move passes over the entries of what it
    // carries instead of copying the rest.
    struct SnapTargets : FoundSnapTargets {
        std::vector<QRectF> bounds; // of each entry, for snapping
    };
    struct SnapJob {
        Signature page;
        QFuture<std::shared_ptr<const SnapTargets>> future;
    };
    std::optional<SnapJob> snapJob_;
    bool snapPending_ = false;
    QSet<QString> snapExcluding_;
    std::shared_ptr<const SnapTargets> snapTargets_;
    std::vector<std::pair<std::size_t, std::size_t>> snapSkipped_; // what this move carries
    std::vector<Snapping::Guide> guides_;
    bool marqueeing_ = false;
    std::optional<QRectF> marquee_;
};

} // namespace ql
