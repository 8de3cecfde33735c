// Operations that change geometry, checked against what the renderer draws: operations that
// keep the look draw the same pixels before and after, operations that place put the drawn
// bounds where they say.
#include "tests/core/ops/OpsFixtures.h"

#include "core/ops/Arrange.h"
#include "core/ops/AutoShape.h"
#include "core/ops/Shapes.h"
#include "core/render/Compose.h"
#include "core/render/Renderer.h"
#include "core/render/SVGWriter.h"
#include "core/svg/SvgPath.h"

#include <QPainterPath>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace ql;
using namespace ql::testing;

namespace {

// Blue against black or white differs by far more than 85 in some channel, so differingShare
// counts a pixel where fill, border and background have traded places.
const Color kBlue{0.1, 0.3, 0.9, 1};
const Color kInk{0, 0, 0, 1};

// Works on its own copy of the layer and replaces the whole fill list, so wrapping a layer a
// second time leaves one fill, not two.
Layer filled(Layer l, Color c = kBlue)
{
    l.fills = {Fill{Paint(c), 1, true}};
    return l;
}

// Leaves one ink-coloured border, whatever borders the layer had before. The fill is untouched, so
// a case that needs the blue fill wraps the layer in filled() as well.
Layer bordered(Layer l, double width, BorderPosition position, std::vector<double> dash = {}, LineJoin join = LineJoin::miter)
{
    Border b;
    b.color = kInk;
    b.thickness = width;
    b.position = position;
    b.dash = std::move(dash);
    b.join = join;
    l.borders = {b};
    return l;
}

Layer roundedRect(const QString& id, QRectF frame, double radius)
{
    Layer l = rectLayer(id, frame);
    l.cornerRadius = radius;
    return l;
}

// A 100×50 layer at (10, 20), flipped horizontally with a 20° horizontal skew.
Layer flippedSkewed(const QString& id, QRectF frame = {10, 20, 100, 50})
{
    Layer l = filled(rectLayer(id, frame));
    l.flippedH = true;
    l.skewX = 20;
    return l;
}

// A right triangle: its drawn bounds are not the box of its frame once skewed.
Layer flippedSkewedTriangle(const QString& id, QRectF frame = {10, 20, 100, 50})
{
    // The path is emptied before the triangle is built, so no earlier contour stays in it. The
    // points are in the layer's own coordinates, from (0, 0) to the frame's size; the frame, flip
    // and skew place them on the page.
    Layer l = flippedSkewed(id, frame);
    l.path = PathData();
    l.path.moveTo({0, 0});
    l.path.lineTo({frame.width(), frame.height()});
    l.path.lineTo({0, frame.height()});
    l.path.close();
    return l;
}

Layer autoShape(const QString& id, QRectF frame, AutoShapeKind kind, int sides)
{
    Layer l = filled(rectLayer(id, frame));
    // The kind has to be on the layer before applyAutoShape runs, because the call is passed the
    // side count but not the kind.
    l.autoShape = kind;
    // As the inspector sets it.
    applyAutoShape(l, sides, std::nullopt);
    return l;
}

// The combined shape drawn as the union of its members, which are left as they are.
Layer combined(const QString& id, std::vector<Layer> members, QRectF frame)
{
    // The frame is taken as given and not worked out from the members, whose own frames are
    // relative to it. The fill goes on the combined shape, so members need none of their own.
    Layer s(LayerKind::shapeGroup);
    s.id = id;
    s.name = id;
    s.frame = frame;
    // Starts at the second member: the first has nothing before it to be united with.
    for (size_t i = 1; i < members.size(); ++i)
        members[i].booleanOp = BooleanOp::unite;
    s.children = LayerList(members);
    return filled(s);
}

// ---- what is drawn -------------------------------------------------------------------------

std::vector<const Drawable*> itemsOf(const std::vector<Drawable>& items, const Page& page, const QString& id)
{
    // An id that is not on the page gives an empty list, and so an empty path and null bounds
    // further up. The returned pointers point into `items`, so callers keep that vector in a local
    // variable for as long as they use them.
    const Layer* l = page.layer(id);
    QStringList ids = l ? l->subtreeIDs() : QStringList();
    std::vector<const Drawable*> out;
    for (const Drawable& d : items)
        if (ids.contains(d.layer->id))
            out.push_back(&d);
    return out;
}

// The outline the layer (with everything inside it) draws, in page coordinates; no borders.
QPainterPath drawnPath(const Page& page, const QString& id)
{
    const std::vector<Drawable> items = Compose::flatten(page);
    QPainterPath out;
    for (const Drawable* d : itemsOf(items, page, id)) {
        // A drawable without an outline is stood in for by its frame's rectangle. The four corners
        // are mapped as a polygon, so a rotated or skewed box keeps its slanted shape instead of
        // growing to an upright one.
        if (const std::optional<QPainterPath> outline = d->outline()) {
            out.addPath(*outline);
        } else {
            QPainterPath box;
            box.addPolygon(d->transform.map(QPolygonF(QRectF(QPointF(0, 0), d->layer->frame.size()))));
            out.addPath(box);
        }
    }
    return out;
}

QRectF drawnBounds(const Page& page, const QString& id)
{
    // QPainterPath::boundingRect follows the curves themselves, not their control points, so a
    // rotated ellipse is measured tightly. Border widths do not count.
    return drawnPath(page, id).boundingRect();
}

int drawnAnchors(const Page& page, const QString& id)
{
    const std::vector<Drawable> items = Compose::flatten(page);
    // Each element except a close ends at one anchor, so a closed triangle (move, line, line,
    // close) counts 3.
    int n = 0;
    for (const Drawable* d : itemsOf(items, page, id))
        if (d->localPath)
            for (const PathElement& e : d->localPath->elements())
                n += e.type != PathElement::Type::close;
    return n;
}

QImage picture(const Page& page, const QRectF& area)
{
    // A failed render becomes a null image, which differingShare reports as wholly different. The
    // 32-bit ARGB format is what lets it read the rows as QRgb values.
    const auto image = Renderer({}, Color::white()).render(page, 400, area);
    return image ? image->convertToFormat(QImage::Format_ARGB32) : QImage();
}

// The share of the painted pixels (painted in either picture) that differ by more than a third
// of full intensity in some channel: anti-aliasing along edges stays below it.
double differingShare(const QImage& a, const QImage& b)
{
    // Pictures that cannot be compared score 1, above every tolerance used here. Once the sizes
    // are known to be equal, a null check on one image covers both.
    if (a.size() != b.size() || a.isNull())
        return 1;
    qint64 painted = 0, differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const QRgb* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            // White in both pictures is background. Counting it would thin out the share, and a
            // small shape in a large area could then be quite wrong and still pass.
            if (pa[x] == 0xffffffff && pb[x] == 0xffffffff)
                continue;
            ++painted;
            // 85 is a third of 255. An edge pixel covered 70% by the blue fill has a red of about
            // 95 against 26 when fully covered, a step of 69 that is let through; blue against
            // plain white differs by about 229 and counts.
            const int d = std::max({std::abs(qRed(pa[x]) - qRed(pb[x])), std::abs(qGreen(pa[x]) - qGreen(pb[x])),
                                    std::abs(qBlue(pa[x]) - qBlue(pb[x]))});
            differing += d > 85;
        }
    }
    // If neither picture has anything painted the result is 1, so an operation that draws nothing
    // cannot pass against a blank reference.
    return painted ? double(differing) / double(painted) : 1;
}

// Curves of the exported outlines that are drawn twice in one contour (the same controls and
// end point: a stray repeated piece, a small loop).
int repeatedCurves(const QString& svg)
{
    int repeats = 0;
    // The space before the d keeps the pattern from matching attributes whose names merely end in
    // d, such as id.
    static const QRegularExpression d(QStringLiteral(" d=\"([^\"]*)\""));
    for (auto it = d.globalMatch(svg); it.hasNext();) {
        const svg::ParsedPath parsed = svg::parsePathData(it.next().captured(1), 100000);
        // Holds pointers into `parsed`, so both live for one path attribute and no longer.
        std::vector<const PathElement*> seen;
        for (const PathElement& e : parsed.path.elements()) {
            // A move begins a new contour. The same curve in two contours is not a repeat.
            if (e.type == PathElement::Type::move) {
                seen.clear();
                continue;
            }
            if (e.type != PathElement::Type::cubic)
                continue;
            // Compares both controls and the end point, not the start, and each curve with all
            // earlier ones of its contour: three copies of a curve add 1 + 2 = 3. A curve retraced
            // in the opposite direction is not matched.
            for (const PathElement* s : seen)
                repeats += QLineF(s->p[0], e.p[0]).length() < 1e-3 && QLineF(s->p[1], e.p[1]).length() < 1e-3
                           && QLineF(s->p[2], e.p[2]).length() < 1e-3;
            seen.push_back(&e);
        }
    }
    return repeats;
}

// The same fill over the given area: the reference look of a boolean, by Qt's own path
// operations on what the members draw.
Page paintedArea(const QPainterPath& area)
{
    // The path is shifted so that its box starts at (0, 0), since a layer's path is relative to
    // its frame; the frame at `box` puts it back in place. simplified() first merges overlapping
    // parts, so the fill does not depend on how contours wind or overlap.
    const QRectF box = area.boundingRect();
    Layer l = filled(rectLayer(QStringLiteral("ref"), box));
    l.path = PathData::fromQPainterPath(area.simplified().translated(-box.topLeft()));
    return pageOf({l});
}

Page twoCircles()
{
    // The circles have radius 50 and centres 50 apart, so they cross at x = 75, y ≈ 6.7 and 93.3,
    // and each of the four operations leaves a different area. The ids are the ones booleanOf and
    // combining look up.
    return pageOf({filled(ellipseLayer("E1", {0, 0, 100, 100})), filled(ellipseLayer("E2", {50, 0, 100, 100}))});
}

} // namespace

// Each case builds a page, runs the operation on a copy and compares the two pictures over one
// shared area. Where the look is meant to change, as with booleans, `reference` builds the
// expected page from the untouched one.
TEST(DrawnGeometry, OperationsThatKeepTheLookDrawTheSamePixels)
{
    struct Case {
        const char* name;
        std::function<Page()> page;
        std::function<bool(Page&)> op;
        QString target;              // the layer whose drawing is compared
        double tolerance = 0.01;     // share of painted pixels that may differ
        std::function<Page(const Page&)> reference = {}; // the expected look; none: as before
        int minAnchors = 0;          // the drawn outline keeps at least as many anchors
        bool uniqueSegments = false; // the exported outline repeats no segment
    };
    // Reads E1 and E2 from the page before the operation, while they are still separate layers.
    // The difference is the union less the overlap; union itself falls to the default branch.
    auto booleanOf = [](BooleanOp op) {
        return [op](const Page& before) {
            const QPainterPath a = drawnPath(before, "E1"), b = drawnPath(before, "E2");
            switch (op) {
            case BooleanOp::subtract: return paintedArea(a.subtracted(b));
            case BooleanOp::intersect: return paintedArea(a.intersected(b));
            case BooleanOp::difference: return paintedArea(a.united(b).subtracted(a.intersected(b)));
            default: return paintedArea(a.united(b));
            }
        };
    };
    auto combining = [](BooleanOp op) {
        return [op](Page& p) { return combine(p, {"E1", "E2"}, op).has_value(); };
    };
    // Combines the layers, then flattens the result. The new layer's id is not known when the
    // table is written, so it gets a fixed name that the cases use as target. If combining fails,
    // flattening is skipped and the case fails on the false result.
    auto flattenPath = [](const QStringList& ids) {
        return [ids](Page& p) {
            const auto id = combine(p, ids, BooleanOp::unite, QStringLiteral("Flattened"));
            return id && flattenShape(p, *id);
        };
    };
    const Case cases[] = {
        {"flatten a rounded rectangle with a group member",
         [] {
             return pageOf({combined("S",
                                     {roundedRect("R", {0, 0, 100, 100}, 40),
                                      groupLayer("G", {100, 0, 100, 100}, {rectLayer("G1", {0, 0, 100, 100})})},
                                     {0, 0, 200, 100})});
         },
         [](Page& p) { return flattenShape(p, "S"); }, "S"},
        {"flatten a flipped, skewed member",
         [] { return pageOf({combined("S", {flippedSkewed("A"), ellipseLayer("B", {90, 0, 60, 60})}, {0, 0, 200, 100})}); },
         [](Page& p) { return flattenShape(p, "S"); }, "S"},
        {"flatten path of a rotated rounded rectangle and an 80-point star",
         [] {
             // The rectangle and the star overlap, so flattening has to cut their outlines against
             // each other and not just collect them.
             Layer r = filled(roundedRect("R", {0, 0, 120, 80}, 20));
             r.rotation = 30;
             return pageOf({r, autoShape("T", {60, 40, 120, 120}, AutoShapeKind::star, 80)});
         },
         flattenPath({"R", "T"}), "Flattened", 0.01},
        {"flatten path of a 100-sided polygon",
         [] { return pageOf({autoShape("P", {0, 0, 200, 200}, AutoShapeKind::polygon, 100), filled(rectLayer("R", {250, 0, 20, 20}))}); },
         flattenPath({"P", "R"}), "Flattened", 0.01, {}, 104},
        {"outline a 4-unit border of a rounded rectangle",
         [] { return pageOf({bordered(filled(roundedRect("R", {0, 0, 100, 100}, 40)), 4, BorderPosition::center)}); },
         [](Page& p) { return convertToOutlines(p, "R"); }, "R"},
        {"outline a dashed inside border with radii",
         [] { return pageOf({bordered(roundedRect("R", {0, 0, 160, 100}, 30), 6, BorderPosition::inside, {14, 8})}); },
         [](Page& p) { return convertToOutlines(p, "R"); }, "R", 0.02},
        {"outline an outside border of a flipped, skewed star",
         [] {
             Layer s = autoShape("T", {10, 20, 120, 100}, AutoShapeKind::star, 7);
             s.flippedH = true;
             s.skewX = 20;
             return pageOf({bordered(s, 5, BorderPosition::outside, {}, LineJoin::round)});
         },
         [](Page& p) { return convertToOutlines(p, "T"); }, "T"},
        {"outline text",
         [] {
             Layer t(LayerKind::text);
             t.id = QStringLiteral("X");
             t.frame = QRectF(10, 20, 220, 120);
             t.rotation = 10;
             t.text.edit().text = QStringLiteral("Outlines keep their look");
             t.text.edit().size = 28;
             t.text.edit().color = kBlue;
             return pageOf({t});
         },
         [](Page& p) { return convertToOutlines(p, "X"); }, "X", 0.03},
        {"union of two circles", twoCircles, combining(BooleanOp::unite), "E1", 0.01, booleanOf(BooleanOp::unite), 0, true},
        {"subtract", twoCircles, combining(BooleanOp::subtract), "E1", 0.01, booleanOf(BooleanOp::subtract), 0, true},
        {"intersect", twoCircles, combining(BooleanOp::intersect), "E1", 0.01, booleanOf(BooleanOp::intersect), 0, true},
        {"difference", twoCircles, combining(BooleanOp::difference), "E1", 0.01, booleanOf(BooleanOp::difference), 0, true},
        {"flatten the union of two circles", twoCircles, flattenPath({"E1", "E2"}), "Flattened", 0.01,
         booleanOf(BooleanOp::unite), 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Page before = c.page();
        const Page expected = c.reference ? c.reference(before) : before;
        // The area is fixed before the operation, so both pictures share one scale and origin and
        // their pixels line up. The target "Flattened" does not exist yet at this point; its
        // bounds are null, and united() then yields the bounds of the whole page. The 10-unit
        // margin shows anything that strays outside.
        const QRectF area = drawnBounds(before, c.target).united(Compose::drawnBounds(Compose::flatten(before))).adjusted(-10, -10, 10, 10);
        Page after = before;
        // A refused operation ends the whole test here, with the remaining cases not run, whereas
        // a picture that differs is recorded and the loop goes on.
        ASSERT_TRUE(c.op(after));
        const double share = differingShare(picture(expected, area), picture(after, area));
        EXPECT_LE(share, c.tolerance);
        // For the 100-sided polygon the floor is 104: its 100 corners plus 4 for the rectangle,
        // which starts at x = 250, clear of the polygon's right edge at 200. A flatten that
        // thinned out the corners could still pass the pixel check.
        if (c.minAnchors > 0) {
            // Searches the top level only, by name or id, since a flattened layer is known by its
            // name alone.
            const auto id = std::find_if(after.layers().begin(), after.layers().end(), [&](const Layer& l) { return l.name == c.target || l.id == c.target; });
            ASSERT_NE(id, after.layers().end());
            EXPECT_GE(drawnAnchors(after, id->id), c.minAnchors);
        }
        if (c.uniqueSegments) {
            EXPECT_EQ(repeatedCurves(SVGWriter({}).svg(after)), 0);
        }
    }
}

// Each operation measures the page first, works out where things should land, then makes the
// change and returns those expectations. The loop below measures the changed page against them.
TEST(DrawnGeometry, OperationsThatPlacePutTheDrawnBoundsWhereTheySay)
{
    struct Expect {
        QString id;
        QRectF bounds;     // drawn, page coordinates
        bool frame = false; // compare the layer's frame instead (a top-level container)
    };
    struct Case {
        const char* name;
        std::function<Page()> page;
        // Performs the operation; what it should give, from what was drawn before.
        std::function<std::vector<Expect>(Page&)> op;
    };
    // Turned by 30°, this ellipse is √1300 ≈ 36.1 wide and √700 ≈ 26.5 high on each side of its
    // centre. Rotating the corners of its frame would give about 44.6 for the half width, so code
    // that goes by the box fails these cases.
    auto rotatedEllipse = [] {
        Layer e = filled(ellipseLayer("E", {150, 30, 80, 40}));
        e.rotation = 30;
        return e;
    };
    const Case cases[] = {
        {"align left with a flipped, skewed triangle",
         [] { return pageOf({flippedSkewedTriangle("A"), filled(rectLayer("B", {-60, 100, 40, 40}))}); },
         [](Page& p) {
             // B is leftmost at -60 and stays. A starts at about 0.9, not at its frame's 10, and
             // so has to move by about -60.9.
             const QRectF a = drawnBounds(p, "A"), b = drawnBounds(p, "B");
             for (const Drawable& d : Compose::flatten(p))
                 if (d.layer->id == "A") {
                     // The flip carries the corner from x = 10 to 110, and the skew about the
                     // middle adds 25 · tan 20° ≈ 9.1, half the height being 25.
                     EXPECT_NEAR(d.transform.map(QPointF(0, 0)).x(), 119.1, 0.05); // the top-left corner as drawn
                 }
             align(p, {"A", "B"}, AlignEdge::left);
             return std::vector<Expect>{{"A", a.translated(b.left() - a.left(), 0)}, {"B", b}};
         }},
        {"move inside a flipped, skewed group",
         [] {
             Layer outer = groupLayer("O", {0, 0, 300, 200}, {flippedSkewed("A"), filled(rectLayer("B", {200, 100, 40, 40}))});
             outer.flippedH = true;
             outer.skewX = 15;
             return pageOf({outer});
         },
         [](Page& p) {
             // The offset is in page coordinates while A's frame is in those of its skewed parent.
             // Adding 30 to the frame's y alone would also push A about 30 · tan 15° ≈ 8 units
             // sideways.
             const QRectF a = drawnBounds(p, "A");
             moveLayers(p, {{"A", p.layer("A")->frame.topLeft()}}, QPointF(0, 30));
             return std::vector<Expect>{{"A", a.translated(0, 30)}};
         }},
        {"align bottom with a rotated ellipse",
         [rotatedEllipse] { return pageOf({flippedSkewed("A"), rotatedEllipse()}); },
         [](Page& p) {
             // The ellipse reaches lower, to about 76.5 against 70 for A, so A moves down and the
             // ellipse stays.
             const QRectF a = drawnBounds(p, "A"), e = drawnBounds(p, "E");
             const double bottom = std::max(a.bottom(), e.bottom());
             align(p, {"A", "E"}, AlignEdge::bottom);
             return std::vector<Expect>{{"A", a.translated(0, bottom - a.bottom())}, {"E", e.translated(0, bottom - e.bottom())}};
         }},
        {"align top with a group turned a quarter, after moving it",
         [] {
             Layer g = groupLayer("G", {20, 20, 120, 60}, {flippedSkewedTriangle("A", {0, 0, 100, 50}), filled(ellipseLayer("C", {60, 30, 50, 20}))});
             g.rotation = 90;
             return pageOf({g, filled(rectLayer("B", {300, 150, 40, 40}))});
         },
         [](Page& p) {
             // The group's place after the move is predicted, not measured again, so an error in
             // either the move or the alignment shows in the final bounds.
             const QRectF g = drawnBounds(p, "G").translated(10, 5), b = drawnBounds(p, "B");
             moveLayers(p, {{"G", p.layer("G")->frame.topLeft()}}, QPointF(10, 5));
             const double top = std::min(g.top(), b.top());
             align(p, {"G", "B"}, AlignEdge::top);
             return std::vector<Expect>{{"G", g.translated(0, top - g.top())}, {"B", b.translated(0, top - b.top())}};
         }},
        {"distribute horizontally",
         [rotatedEllipse] { return pageOf({flippedSkewed("A"), rotatedEllipse(), filled(rectLayer("D", {400, 0, 50, 50}))}); },
         [](Page& p) {
             // The outer two stay and the middle one is placed with equal gaps: (400 - 119.1 -
             // 72.1) / 2 ≈ 104.4, which puts the ellipse's left edge at about 223.5.
             const QRectF a = drawnBounds(p, "A"), e = drawnBounds(p, "E"), d = drawnBounds(p, "D");
             const double gap = (d.left() - a.right() - e.width()) / 2;
             distribute(p, {"A", "E", "D"}, Axis::horizontal);
             return std::vector<Expect>{{"A", a}, {"E", e.translated(a.right() + gap - e.left(), 0)}, {"D", d}};
         }},
        {"group",
         [] { return pageOf({flippedSkewed("A"), filled(rectLayer("B", {200, 100, 40, 40}))}); },
         [](Page& p) {
             // Grouping must not shift the members. The new group's frame has to be the union of
             // their drawn bounds, not of their frames, and is in page coordinates because the
             // group is at the top level.
             const QRectF a = drawnBounds(p, "A"), b = drawnBounds(p, "B");
             const auto g = group(p, {"A", "B"}, QStringLiteral("Group"));
             EXPECT_TRUE(g);
             return std::vector<Expect>{{"A", a}, {"B", b}, {g.value_or(QString()), a.united(b), true}};
         }},
        {"group inside a flipped, skewed group",
         [] {
             Layer outer = groupLayer("O", {0, 0, 300, 200}, {flippedSkewed("A"), filled(rectLayer("B", {200, 100, 40, 40}))});
             outer.flippedH = true;
             outer.skewX = 15;
             return pageOf({outer});
         },
         [](Page& p) {
             const QRectF a = drawnBounds(p, "A"), b = drawnBounds(p, "B");
             // Only the members are checked here: the new group's frame is in the coordinates of
             // the flipped, skewed parent and cannot be compared with page bounds.
             EXPECT_TRUE(group(p, {"A", "B"}, QStringLiteral("Group")));
             return std::vector<Expect>{{"A", a}, {"B", b}};
         }},
        {"rotate a flipped, skewed layer",
         [] { return pageOf({flippedSkewed("A")}); },
         [](Page& p) {
             // The outline is kept, not just its bounds, because the box of a turned shape is in
             // general not the turned box.
             const QPainterPath drawn = drawnPath(p, "A");
             const QPointF c = drawn.boundingRect().center();
             // QTransform applies the last call first: the centre goes to the origin, the turn
             // happens there, and the centre goes back.
             QTransform r;
             r.translate(c.x(), c.y());
             r.rotate(90);
             r.translate(-c.x(), -c.y());
             const Layer& a = *p.layer("A");
             // The angle and frame from before the turn are passed along with the pivot, which is
             // the centre of the drawn outline in page coordinates.
             rotateLayers(p, {"A"}, c, 90, {{"A", a.rotation}}, {{"A", a.frame}});
             return std::vector<Expect>{{"A", r.map(drawn).boundingRect()}};
         }},
        {"scale a flipped, skewed layer",
         [] { return pageOf({flippedSkewed("A")}); },
         [](Page& p) {
             // The pivot is the drawn top-left corner, not the frame's, so that corner stays put
             // while the bounds double from about 118.2 × 50 to 236.4 × 100.
             const QRectF a = drawnBounds(p, "A");
             scaleLayers(p, {"A"}, a.topLeft(), {2, 2}, {{"A", p.layer("A")->frame}});
             return std::vector<Expect>{{"A", QRectF(a.topLeft(), a.size() * 2)}};
         }},
        {"adopt into an artboard",
         [] { return pageOf({artboardLayer("AB", {0, 0, 400, 300}), flippedSkewed("A", {100, 100, 100, 50})}); },
         [](Page& p) {
             // Unchanged bounds alone would also hold if nothing had happened, so the new parent
             // is checked too.
             const QRectF a = drawnBounds(p, "A");
             EXPECT_TRUE(adoptIntoArtboard(p, "A"));
             EXPECT_EQ(p.parent("A"), std::optional<QString>("AB"));
             return std::vector<Expect>{{"A", a}};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Page page = c.page();
        // The operation runs once, before the first pass of the loop, so every measurement below
        // is of the changed page.
        for (const Expect& e : c.op(page)) {
            SCOPED_TRACE(e.id.toStdString());
            const QRectF actual = e.frame ? page.layer(e.id)->frame : drawnBounds(page, e.id);
            EXPECT_TRUE(near(actual, e.bounds, 0.01)) << "drawn " << actual.x() << "," << actual.y() << " " << actual.width() << "×"
                                                      << actual.height() << ", expected " << e.bounds.x() << "," << e.bounds.y() << " "
                                                      << e.bounds.width() << "×" << e.bounds.height();
        }
    }
}
