#pragma once

#include "core/Layer.h"

#include <optional>
#include <set>
#include <vector>

namespace ql {

// One anchor of an editable path: its point, the handles towards the next anchor (out) and
// the previous one (in), whether each handle is in use, its curve mode and its own corner
// radius (negative: none).
struct VectorPoint {
    QPointF anchor;
    QPointF out;
    QPointF in;
    bool hasOut = false;
    bool hasIn = false;
    CurveMode mode = CurveMode::straight;
    double radius = -1;
    bool final = false; // ends its contour when more contours follow

    VectorPoint() = default;
    explicit VectorPoint(QPointF p) : anchor(p), out(p), in(p) {}

    // Moves one handle; the other follows the curve mode (mirrored: opposite and as long;
    // aligned: opposite, keeping its length; free: stays). A straight anchor becomes free.
    void setHandle(bool outHandle, QPointF to);
    // Changes the anchor's mode. Straight drops both handles; a curve mode on an anchor
    // without handles gives it handles along the line from the previous to the next anchor.
    void convert(CurveMode to, std::optional<QPointF> previous, std::optional<QPointF> next);

    friend bool operator==(const VectorPoint&, const VectorPoint&) = default;
};

// An editable path: anchors in order and a closed flag (for every contour). Several contours
// are kept apart by the `final` flag of their last anchors. Segment i runs from anchor i to the
// next anchor of its contour.
class VectorPath {
public:
    std::vector<VectorPoint> points;
    bool closed = false;

    VectorPath() = default;
    VectorPath(std::vector<VectorPoint> pts, bool isClosed) : points(std::move(pts)), closed(isClosed) {}
    // From an outline; curve modes are guessed from the handles.
    explicit VectorPath(const PathData& path);
    // From an outline with per-anchor modes and radii (used when their counts match).
    VectorPath(const PathData& path, const std::vector<CurveMode>& modes, const std::vector<double>& radii);

    PathData toPathData() const;

    int count() const { return int(points.size()); }
    // Anchor indices before and after i in its contour (wrapping when closed); none at open ends.
    std::optional<int> previous(int i) const;
    std::optional<int> next(int i) const;
    // The two anchors of segment i, or none.
    std::optional<std::pair<int, int>> segment(int i) const;

    struct SegmentHit {
        int segment = 0;
        double distance = 0;
        double t = 0;
    };
    // The nearest segment within a distance of the point.
    std::optional<SegmentHit> closestSegment(QPointF p, double within) const;
    // The point at t on the segment between two anchors.
    static QPointF evaluate(const VectorPoint& from, const VectorPoint& to, double t);

    // Splits segment i at t (0 < t < 1) with a new anchor; the curve's shape is kept. Returns
    // the new anchor's index, or none when refused.
    std::optional<int> insertPoint(int segment, double t);
    bool removePoint(int i);
    // Whether segment i can be cut out without leaving less than a two-anchor piece.
    bool canCut(int segment) const;
    // Cuts segment i out. A closed contour opens there; an open one falls in two, and the part
    // after the cut is returned (this path keeps the rest). None when nothing was split off.
    std::optional<VectorPath> cut(int segment);
    // Bends segment i so that its middle passes through the point.
    bool bend(int segment, QPointF through);
    // Lines the anchors up on an edge of their common bounds; true when any moved.
    bool align(const std::set<int>& indices, AlignEdge edge);

private:
    std::pair<int, int> contourOf(int i) const; // first and last anchor index
};

// Writes an edited path into a layer: the outline moves so its bounds start at (0, 0), the
// frame is re-placed so the outline stays where it lies, and the anchors' modes and radii are
// kept (radii only when one of them is 0 or more). False for a path with non-finite bounds.
bool placePath(Layer& layer, const VectorPath& path);

} // namespace ql
