/*
 * Turns layers into new path geometry: boolean groups, flattened shapes, outlined text and
 * borders, simplified paths, perspective distortion, and frames fitted to text. The outline
 * operations compute their result from the layer as it stands and change the page or layer only
 * once that result is usable. Flattening and outlining both end in becomePath, which moves the
 * frame to the outline's bounds and shifts the path to start at the origin. Borders run through
 * dashing, stroking and cutting; simplifying splits contours at corners, samples the runs between
 * them and refits curves.
 */
#include "core/ops/Shapes.h"

#include "core/text/TextLayout.h"

#include "core/Numbers.h"
#include "core/geom/PathBoolean.h"
#include "core/ops/Arrange.h"
#include "core/geom/GeomConvert.h"
#include "core/geom/Geometry.h"
#include "core/geom/Outline.h"
#include "core/geom/StrokeOutline.h"
#include "core/ops/VectorPath.h"
#include "core/text/TextLayout.h"

#include <2geom/bezier-curve.h>
#include <2geom/bezier-utils.h>
#include <2geom/path.h>

#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <memory>

namespace ql {

namespace {

using Geom::Point;

QString nameFor(BooleanOp op)
{
    switch (op) {
    case BooleanOp::unite: return QStringLiteral("Union");
    case BooleanOp::subtract: return QStringLiteral("Subtract");
    case BooleanOp::intersect: return QStringLiteral("Intersect");
    case BooleanOp::difference: return QStringLiteral("Difference");
    case BooleanOp::none: break;
    }
    return QStringLiteral("Combined Shape");
}

} // namespace

// Groups the members first, then turns that group into a shape group in a second update.
// Descendants of other given layers are dropped beforehand, and kinds other than paths and shape
// groups are ignored, so the count of two applies to what is left.
std::optional<QString> combine(Page& page, const QStringList& ids, BooleanOp op, const QString& name)
{
    QStringList members;
    for (const QString& id : withoutMovedDescendants(page, ids)) {
        const Layer* l = page.layer(id);
        if (l->kind == LayerKind::path || l->kind == LayerKind::shapeGroup)
            members << id;
    }
    if (members.size() < 2)
        return std::nullopt;
    const auto gid = group(page, members, name.isEmpty() ? nameFor(op) : name);
    if (!gid)
        return std::nullopt;
    const LayerList kids = page.children(*gid);
    // The first child supplies the look of the whole shape. It is copied before the update, so the
    // callback does not depend on page data that is being changed.
    const Layer base = kids.front();
    std::vector<Layer> updated = kids.toVector();
    // The first child has no sibling before it to combine with, so its operation is cleared.
    // Passing none as the operation leaves the other children with the ones they already have.
    for (size_t i = 0; i < updated.size(); ++i) {
        if (i == 0)
            updated[i].booleanOp = BooleanOp::none;
        else if (op != BooleanOp::none)
            updated[i].booleanOp = op;
    }
    page.updateLayer(*gid, [&](Layer& g) {
        g.kind = LayerKind::shapeGroup;
        g.children = LayerList(updated);
        g.fills = base.fills;
        g.borders = base.borders;
        g.shadows = base.shadows;
        g.opacity = base.opacity;
    });
    return gid;
}

namespace {

// Turns a layer into a path layer holding an outline given in its own coordinates; the frame
// moves so the outline stays where it lies.
void becomePath(Layer& l, const PathData& outline)
{
    // The new frame has to be worked out while the layer still has its old one. An outline
    // spanning x 10 to 30 then gets shifted by -10, so the path runs from 0 to 20 inside a frame
    // that lies where the outline was.
    const QRectF box = outline.bounds();
    l.frame = reframed(l, box);
    l.kind = LayerKind::path;
    l.path = outline.transformed(QTransform::fromTranslate(-box.x(), -box.y()));
    l.closed = outline.isClosed();
    l.children = LayerList();
    l.curveModes.clear();
    l.pointRadii.clear();
    // The outline already holds the corners it drew.
    l.cornerRadius = 0;
    l.autoShape = AutoShapeKind::none;
}

} // namespace

bool flattenShape(Page& page, const QString& id)
{
    const Layer* l = page.layer(id);
    if (!l || l->kind != LayerKind::shapeGroup)
        return false;
    // Resolved before the update, because becomePath discards the children the outline is made
    // from. A group that resolves to nothing becomes an empty path layer.
    const PathData outline = resolvedPath(*l).value_or(PathData());
    return page.updateLayer(id, [&](Layer& layer) { becomePath(layer, outline); });
}

// ---- Outlines of layers --------------------------------------------------------------------------

namespace {

// The glyphs exactly as the renderer lays them out (at one unit per point, wrapped to the frame,
// on the arc when there is one), so outlining text never moves or resizes it.
std::optional<PathData> textOutline(const Layer& l, const FontService& fonts)
{
    if (!fonts.canLayOut() || l.text->text.isEmpty())
        return std::nullopt;
    const auto layout = TextLayout::of(l.text, l.frame.size());
    PathData out = PathData::fromQPainterPath(layout->glyphs);
    // Text that draws no glyph shapes counts as a failure, so the caller keeps the text layer
    // instead of replacing it with an empty path.
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

// Where along a curve (its time) the length from its start reaches `length`.
double timeAtLength(const Geom::Curve& c, double length, double total)
{
    // On a straight segment time is proportional to length, so no search is needed. A curve
    // without length yields time 0 rather than a division by zero.
    if (c.isLineSegment() || total <= 0)
        return total > 0 ? std::clamp(length / total, 0.0, 1.0) : 0.0;
    // Bisection works because the length from the start never shrinks as time grows. Halving the
    // range 24 times brings it below 1e-7, so the limit of 40 rounds is only a backstop.
    double lo = 0, hi = 1;
    for (int i = 0; i < 40 && hi - lo > 1e-7; ++i) {
        const double mid = (lo + hi) / 2;
        if (std::unique_ptr<Geom::Curve>(c.portion(0, mid))->length(0.001) < length)
            lo = mid;
        else
            hi = mid;
    }
    return (lo + hi) / 2;
}

// The dashes the renderer's pen draws along the outline, as open pieces: lengths in the
// outline's units, the pattern restarting at each contour, gaps may be empty, dashes keep a
// sliver. A pattern the pen cannot use leaves the outline solid.
PathData dashed(const PathData& outline, const std::vector<double>& dash)
{
    std::vector<double> pattern;
    double total = 0;
    for (double v : dash) {
        if (!std::isfinite(v) || v < 0)
            return outline;
        // Even positions are dashes and odd ones gaps. The total adds up the raw values, so a
        // pattern of zeros still counts as unusable despite the 0.01 minimum.
        pattern.push_back(pattern.size() % 2 ? v : std::max(v, 0.01));
        total += v;
    }
    if (pattern.empty() || total <= 0 || pattern.size() > 64)
        return outline;
    // An odd pattern is doubled so that dashes and gaps keep alternating when the index wraps: 4,
    // 2, 1 becomes 4, 2, 1, 4, 2, 1, where the second 4 is a gap.
    if (pattern.size() % 2 == 1)
        pattern.insert(pattern.end(), pattern.begin(), pattern.end());
    Geom::PathVector out;
    for (const Geom::Path& contour : toGeomPaths(outline)) {
        size_t index = 0;
        double remaining = pattern[0];
        bool on = true;
        std::optional<Geom::Path> piece = Geom::Path(contour.initialPoint());
        // The closed count includes the segment that closes the contour, so dashes run along that
        // edge too.
        const size_t count = contour.closed() ? contour.size_closed() : contour.size_open();
        for (size_t i = 0; i < count; ++i) {
            const Geom::Curve& c = contour[i];
            if (c.isDegenerate())
                continue;
            const double length = c.length(0.001);
            double at = 0, from = 0;
            // Cuts the curve wherever the current dash or gap runs out. A line of length 10 with
            // pattern 4, 2 is cut at 4 and 6: the piece from 0 to 4 is stored, a new one starts at
            // 6, and the remaining 4 units do not exceed the dash length, so the loop ends there.
            while (length - at > remaining) {
                at += remaining;
                const double t = timeAtLength(c, at, length);
                if (on) {
                    piece->append(c.portion(from, t));
                    out.push_back(*piece);
                    piece.reset();
                } else {
                    piece = Geom::Path(c.pointAt(t));
                }
                from = t;
                on = !on;
                index = (index + 1) % pattern.size();
                remaining = pattern[index];
            }
            // A dash still running at the end of the curve takes the rest of it and stays open, so
            // it can continue round the corner onto the next curve.
            if (on && from < 1)
                piece->append(c.portion(from, 1));
            // What is left of the dash or gap carries over to the next curve; resetting it here
            // would restart the pattern at every anchor.
            remaining -= length - at;
        }
        // The contour may end in the middle of a dash. That last piece is stored by itself, even
        // on a closed contour where it meets the first dash.
        if (on && piece && !piece->empty())
            out.push_back(*piece);
    }
    return fromGeomPaths(out);
}

// lib2geom keeps curves but cannot cut a stroke that overlaps itself (around concave corners,
// at dash ends); Qt's clipper can, turning curves into short lines.
PathData cut(const PathData& stroke, const PathData& shape, PathOp op)
{
    if (auto exact = exactPathBoolean(stroke, shape, op))
        return *std::move(exact);
    // Winding fill keeps areas solid where the stroke overlaps itself. This fallback treats
    // anything but intersect as a subtraction, which covers the two operations borderOutline asks
    // for.
    const QPainterPath a = stroke.toQPainterPath(Qt::WindingFill), b = shape.toQPainterPath(Qt::WindingFill);
    return PathData::fromQPainterPath(op == PathOp::intersect ? a.intersected(b) : a.subtracted(b));
}

// Inside and outside borders are stroked at double width and then cut with the shape, because a
// stroke spreads equally to both sides of its line. A 3 unit border is stroked at 6, which puts 3
// on either side, and the cut removes the unwanted half. The cut uses the undashed shape, since
// dashes are open pieces that enclose no area.
std::optional<PathData> borderOutline(const Layer& l, const Border& b)
{
    const PathData shape = areaOf(l);
    if (shape.isEmpty())
        return std::nullopt;
    const double w = clampFinite(b.thickness, 0, kMaxCoordinate, 0);
    if (w <= 0)
        return std::nullopt;
    // Borders of open outlines are always centred, as drawn.
    const bool closedShape = l.kind != LayerKind::path || l.closed || l.autoShape != AutoShapeKind::none;
    const PathData line = b.dash.empty() ? shape : dashed(shape, b.dash);
    switch (closedShape ? b.position : BorderPosition::center) {
    case BorderPosition::center:
        return strokeOutline(line, w, b.join, b.cap);
    case BorderPosition::inside:
        return cut(strokeOutline(line, 2 * w, b.join, b.cap), shape, PathOp::intersect);
    case BorderPosition::outside:
        return cut(strokeOutline(line, 2 * w, b.join, b.cap), shape, PathOp::subtract);
    }
    return std::nullopt;
}

} // namespace

bool convertToOutlines(Page& page, const QString& id, const FontService& fonts)
{
    const Layer* found = page.layer(id);
    if (!found)
        return false;
    // A copy, because inserting the fill layer below changes the page that the pointer refers
    // into. The border iterator and the update callbacks read from this copy as well.
    const Layer original = *found;
    if (original.kind == LayerKind::text) {
        const auto glyphs = textOutline(original, fonts);
        if (!glyphs)
            return false;
        return page.updateLayer(id, [&](Layer& l) {
            becomePath(l, *glyphs);
            l.closed = true;
            l.fills = {Fill{Paint(original.text->color), 1, true}};
        });
    }
    if (original.isArtboard || original.kind == LayerKind::group)
        return false;
    // The first enabled border is the one that becomes the outline; the others do not carry over
    // to the converted layer.
    const auto border = std::find_if(original.borders.begin(), original.borders.end(), [](const Border& b) { return b.enabled; });
    if (border == original.borders.end())
        return false;
    const auto outline = borderOutline(original, *border);
    if (!outline || outline->isEmpty())
        return false;
    const bool keepsFill = std::any_of(original.fills.begin(), original.fills.end(), [](const Fill& f) { return f.enabled; });
    // The area fill would vanish with the old path, so a copy with new ids and no borders keeps
    // it. It takes the original's index, which moves the original one place further along, and the
    // original id stays with the border outline. The outline was checked above, so a failed
    // conversion inserts nothing.
    if (keepsFill) {
        Layer fill = original.withNewIDs();
        fill.borders.clear();
        page.insertLayer(std::move(fill), page.parent(id), page.indexInParent(id));
    }
    return page.updateLayer(id, [&](Layer& l) {
        becomePath(l, *outline);
        // Set after becomePath, which takes the closed flag from the outline itself; the result is
        // a filled area either way.
        l.closed = true;
        l.fills = {Fill{Paint(border->color), 1, true}};
        l.borders.clear();
    });
}

// ---- Simplify --------------------------------------------------------------------------------

namespace {

// Samples along one run of curves (between corners), first point included.
void sampleRun(const std::vector<const Geom::Curve*>& run, double tolerance, std::vector<Point>& out)
{
    out.push_back(run.front()->initialPoint());
    for (const Geom::Curve* c : run) {
        int n = 1;
        if (!c->isLineSegment()) {
            const double len = Geom::distance(c->initialPoint(), c->finalPoint()) + c->boundsFast().maxExtent();
            n = std::clamp(int(len / std::max(tolerance, 1e-3)), 4, 48);
        }
        for (int i = 1; i <= n; ++i) {
            const Point p = c->pointAt(double(i) / n);
            // Points that coincide with the previous one are dropped, so the fitter gets no
            // zero-length steps.
            if (Geom::distance(p, out.back()) > 1e-9)
                out.push_back(p);
        }
    }
}

// Replaces one run of curves with as few fitted pieces as the tolerance allows and appends them to
// the path. The run must not be empty, and the path must already end where the run starts, because
// only the following points are added.
void fitRun(const std::vector<const Geom::Curve*>& run, double tolerance, Geom::Path& out)
{
    std::vector<Point> data;
    sampleRun(run, tolerance, data);
    const Point end = run.back()->finalPoint();
    if (data.size() < 3) {
        out.appendNew<Geom::LineSegment>(end);
        return;
    }
    const unsigned maxPieces = unsigned(std::min<size_t>(data.size(), 4096));
    std::vector<Point> fitted(4 * size_t(maxPieces));
    // The fitter measures its error as a squared distance, hence the squared tolerance. It writes
    // four control points per piece, which is what the buffer is sized for.
    const int n = Geom::bezier_fit_cubic_r(fitted.data(), data.data(), int(data.size()), tolerance * tolerance, maxPieces);
    // When fitting fails, the run's own curves are kept, so the contour stays connected.
    if (n <= 0) {
        for (const Geom::Curve* c : run)
            out.append(*c);
        return;
    }
    for (int i = 0; i < n; ++i) {
        const Point* b = &fitted[4 * size_t(i)];
        // The last piece ends exactly on the run's original end point, so the next run joins
        // without a gap and a closed contour meets its start.
        const Point to = i == n - 1 ? end : b[3];
        // A piece whose controls lie on its chord is a straight line.
        const Geom::LineSegment chord(b[0], to);
        const bool straight = Geom::distance(chord.pointAt(chord.nearestTime(b[1])), b[1]) <= tolerance / 4
                           && Geom::distance(chord.pointAt(chord.nearestTime(b[2])), b[2]) <= tolerance / 4;
        if (straight)
            out.appendNew<Geom::LineSegment>(to);
        else
            out.appendNew<Geom::CubicBezier>(b[1], b[2], to);
    }
}

// Two curves meet in a corner when the direction turns by more than 35 degrees. The cosine falls
// as the angle grows, so the test is for a smaller value: a right angle gives 0, below about 0.82,
// while a 20 degree turn gives about 0.94 and counts as smooth.
bool isCorner(const Geom::Curve& a, const Geom::Curve& b)
{
    const Point t1 = unitTangent(a, 1), t2 = unitTangent(b, 0);
    return Geom::dot(t1, t2) < std::cos(35.0 * M_PI / 180.0);
}

} // namespace

PathData simplifyPath(const PathData& path, double tolerance)
{
    if (!path.isFinite() || !std::isfinite(tolerance) || tolerance <= 0)
        return path;
    Geom::PathVector out;
    for (const Geom::Path& contour : toGeomPaths(path)) {
        std::vector<const Geom::Curve*> curves;
        for (const Geom::Curve& c : contour)
            if (!c.isDegenerate())
                curves.push_back(&c);
        // A single curve has no joint to remove, so the contour is passed on as it is.
        if (curves.size() < 2) {
            out.push_back(contour);
            continue;
        }
        // Start a closed contour at a corner, so every run ends on one.
        size_t start = 0;
        // The first curve is compared with the last one, so the joint where the contour closes is
        // tested too. Without any corner the start stays at the first curve, and that joint
        // remains an anchor.
        if (contour.closed())
            for (size_t i = 0; i < curves.size(); ++i)
                if (isCorner(*curves[(i + curves.size() - 1) % curves.size()], *curves[i])) {
                    start = i;
                    break;
                }
        std::vector<const Geom::Curve*> ordered;
        for (size_t i = 0; i < curves.size(); ++i)
            ordered.push_back(curves[(start + i) % curves.size()]);
        Geom::Path result(ordered.front()->initialPoint());
        std::vector<const Geom::Curve*> run;
        for (size_t i = 0; i < ordered.size(); ++i) {
            // A corner ends the run before it, so the fitter never smooths across it and the
            // corner point survives exactly.
            if (!run.empty() && isCorner(*run.back(), *ordered[i])) {
                fitRun(run, tolerance, result);
                run.clear();
            }
            run.push_back(ordered[i]);
        }
        fitRun(run, tolerance, result);
        if (contour.closed())
            result.close(true);
        out.push_back(result);
    }
    return fromGeomPaths(out);
}

double simplifyTolerance(double detail, const QRectF& bounds)
{
    // A detail of 1 makes the last factor 0, leaving the floor of 0.05. With a diagonal of 1000,
    // detail 0.5 gives 4 and detail 0.01 gives 396, so lower detail quickly allows larger
    // deviations.
    const double d = clampFinite(detail, 0.01, 1, 0.5);
    const double diagonal = std::hypot(bounds.width(), bounds.height());
    return std::max(0.05, finiteOr(diagonal, 0) * 0.004 * (1 / d - 1));
}

// Accepts the simpler path only when it has fewer anchors than before; otherwise the layer is left
// as it was and the result is false.
bool simplifyLayer(Layer& layer, double tolerance)
{
    if (layer.kind != LayerKind::path)
        return false;
    const int before = layer.pointCount().value_or(0);
    const PathData simpler = simplifyPath(layer.path, tolerance);
    if (simpler == layer.path)
        return false;
    // Anchors are counted on a copy, so both counts come from the same method and the layer is
    // untouched if the trial is rejected.
    Layer trial = layer;
    trial.path = simpler;
    const int after = trial.pointCount().value_or(0);
    if (after >= before)
        return false;
    const QRectF box = simpler.bounds();
    layer.frame = reframed(layer, box);
    layer.path = simpler.transformed(QTransform::fromTranslate(-box.x(), -box.y()));
    // The old modes and radii belonged to anchors that are gone. Modes are read back from the new
    // path, one per anchor, and the radii start empty.
    const VectorPath anchors(layer.path);
    layer.curveModes.clear();
    for (const VectorPoint& p : anchors.points)
        layer.curveModes.push_back(p.mode);
    layer.pointRadii.clear();
    return true;
}

// ---- Perspective --------------------------------------------------------------------------------

bool applyPerspective(Layer& layer, const std::array<QPointF, 4>& corners)
{
    if (layer.kind != LayerKind::path)
        return false;
    const double w = layer.frame.width(), h = layer.frame.height();
    // Written as negated comparisons so that NaN is refused too; both sizes are divisors further
    // down.
    if (!(w > 0) || !(h > 0))
        return false;
    for (const QPointF& c : corners)
        if (!std::isfinite(c.x()) || !std::isfinite(c.y()))
            return false;
    // The projective map of the unit square onto the quad (corner order TL, TR, BR, BL).
    const double x0 = corners[0].x(), y0 = corners[0].y(), x1 = corners[1].x(), y1 = corners[1].y();
    const double x2 = corners[2].x(), y2 = corners[2].y(), x3 = corners[3].x(), y3 = corners[3].y();
    const double dx1 = x1 - x2, dx2 = x3 - x2, dx3 = x0 - x1 + x2 - x3;
    const double dy1 = y1 - y2, dy2 = y3 - y2, dy3 = y0 - y1 + y2 - y3;
    double g = 0, hh = 0;
    // Both sums are zero for a parallelogram, where the map needs no perspective terms. Otherwise
    // a zero determinant means the top right, bottom right and bottom left corners lie on one
    // line, and no map exists.
    if (std::abs(dx3) > 1e-12 || std::abs(dy3) > 1e-12) {
        const double det = dx1 * dy2 - dx2 * dy1;
        if (std::abs(det) < 1e-12)
            return false;
        g = (dx3 * dy2 - dx2 * dy3) / det;
        hh = (dx1 * dy3 - dx3 * dy1) / det;
    }
    // With the top corners drawn in to (0.2,0) and (0.8,0) and the bottom ones in place, g is 0
    // and hh is -0.4. The centre then has z = 0.8 and lands at (0.5, 0.375), nearer the narrow
    // edge.
    const double a = x1 - x0 + g * x1, b = x3 - x0 + hh * x3, c = x0;
    const double d = y1 - y0 + g * y1, e = y3 - y0 + hh * y3, f = y0;
    bool sound = true;
    auto map = [&](QPointF p) {
        const double u = p.x() / w, v = p.y() / h;
        const double z = g * u + hh * v + 1;
        // A divisor at or below zero means the point lies on or beyond the horizon of the
        // projection. One such point rejects the whole distortion, and since the work is done on a
        // copy, the layer keeps its path.
        if (!(z > 1e-9)) {
            sound = false;
            return p;
        }
        return QPointF((a * u + b * v + c) / z * w, (d * u + e * v + f) / z * h);
    };
    PathData mapped = layer.path;
    for (PathElement& el : mapped.elements())
        for (QPointF& p : el.p)
            p = map(p);
    if (!sound || !mapped.isFinite())
        return false;
    const QRectF box = mapped.bounds();
    layer.frame = reframed(layer, box);
    layer.path = mapped.transformed(QTransform::fromTranslate(-box.x(), -box.y()));
    return true;
}

// ---- Curved text ----------------------------------------------------------------------------------

void fitFrameToArc(Layer& layer, const FontService& fonts)
{
    if (layer.kind != LayerKind::text)
        return;
    // Taken from the old frame, so the text grows or shrinks around its middle.
    const QPointF centre = layer.frame.center();
    const double size = clampFinite(layer.text->size, 0.1, 10000, 12);
    QSizeF box;
    if (layer.text->arc) {
        // Leaves room for one font size outside the circle: radius 40 with size 12 gives a square
        // of 104.
        const double side = 2 * (clampFinite(layer.text->arc->radius, 0, kMaxCoordinate, 0) + size);
        box = QSizeF(side, side);
    } else {
        // Only explicit line breaks count, so the box is as wide as the longest line. Empty text
        // still splits into one line and keeps a line's height.
        const QStringList lines = layer.text->text.split(QLatin1Char('\n'));
        double width = 0;
        for (const QString& l : lines)
            width = std::max(width, fonts.lineWidth(layer.text->font, size, l));
        const double lineHeight =
            fonts.lineSpacing(layer.text->font, size) * (layer.text->lineHeight > 0 ? layer.text->lineHeight : 1.0);
        // Rounded up after multiplying: three lines of 14.4 make 43.2, which becomes 44.
        box = QSizeF(std::ceil(width), std::ceil(lineHeight * double(lines.size())));
    }
    QRectF f(QPointF(0, 0), box);
    f.moveCenter(centre);
    layer.frame = f;
}

} // namespace ql
