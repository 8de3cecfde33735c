/*
 * Turns SVG path text into a PathData of moves, lines, cubics and closes in absolute coordinates.
 * The parser loop handles one command with its operands per pass, carrying the current point, the
 * contour's start and the last control point from one to the next. Quadratics are raised to cubics
 * in place, while arcs go through appendArc(), which finds the ellipse's centre and splits the
 * turn into pieces. An error or the element cap ends the loop early, and what was appended until
 * then is returned with a flag.
 */
#include "core/svg/SvgPath.h"

#include "core/svg/SvgValues.h"

#include <algorithm>
#include <cmath>

namespace ql::svg {

namespace {

constexpr double kPi = 3.14159265358979323846;

bool finite(QPointF p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

// Signed angle from u to v in radians, between -pi and pi. It comes from the cross and dot
// products, so the vectors need not have unit length: (1, 0) to (0, 2) gives pi/2.
double angleBetween(double ux, double uy, double vx, double vy)
{
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
}

} // namespace

// Works in a frame where the ellipse is unrotated and the chord's midpoint is the origin, finds
// the centre, start angle and turn there, then maps unit circle pieces back. Only curves or a line
// are appended, so `from` must already be the path's current point.
void appendArc(PathData& path, QPointF from, double rx, double ry, double rotationDegrees, bool largeArc, bool sweep,
               QPointF to)
{
    // Equal end points fix no ellipse, so nothing is added, whatever the flags say.
    if (from == to)
        return;
    rx = std::abs(rx);
    ry = std::abs(ry);
    if (rx == 0 || ry == 0) {
        path.lineTo(to);
        return;
    }
    const double phi = std::fmod(rotationDegrees, 360.0) * kPi / 180;
    const double cosPhi = std::cos(phi), sinPhi = std::sin(phi);
    const double dx2 = (from.x() - to.x()) / 2, dy2 = (from.y() - to.y()) / 2;
    // In this frame the arc starts at (x1, y1) and ends at (-x1, -y1).
    const double x1 = cosPhi * dx2 + sinPhi * dy2;
    const double y1 = -sinPhi * dx2 + cosPhi * dy2;
    // Radii too small to reach the end point grow until they just do.
    const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    // From (0, 0) to (10, 0) with radii 1, lambda is 25, so both radii grow to 5 and the arc is a
    // half circle.
    if (lambda > 1) {
        const double k = std::sqrt(lambda);
        rx *= k;
        ry *= k;
    }
    const double rx2 = rx * rx, ry2 = ry * ry;
    const double den = rx2 * y1 * y1 + ry2 * x1 * x1;
    // Radii that only just reach can make the numerator slightly negative by rounding; without the
    // max the root would be NaN.
    double coef = den > 0 ? std::sqrt(std::max(0.0, (rx2 * ry2 - den) / den)) : 0;
    // Two ellipses pass through both points; the sign picks the centre that fits the two flags.
    if (largeArc == sweep)
        coef = -coef;
    const double cxp = coef * rx * y1 / ry;
    const double cyp = -coef * ry * x1 / rx;
    const double cx = cosPhi * cxp - sinPhi * cyp + (from.x() + to.x()) / 2;
    const double cy = sinPhi * cxp + cosPhi * cyp + (from.y() + to.y()) / 2;
    const double theta1 = angleBetween(1, 0, (x1 - cxp) / rx, (y1 - cyp) / ry);
    double delta = angleBetween((x1 - cxp) / rx, (y1 - cyp) / ry, (-x1 - cxp) / rx, (-y1 - cyp) / ry);
    // angleBetween() gives the shorter turn, but the sweep flag decides the direction: -pi/2 with
    // sweep set becomes 3pi/2.
    if (!sweep && delta > 0)
        delta -= 2 * kPi;
    else if (sweep && delta < 0)
        delta += 2 * kPi;
    // Extreme input can overflow to infinity or NaN; a straight line still takes the path to its
    // end point.
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(theta1) || !std::isfinite(delta) || !std::isfinite(rx)
        || !std::isfinite(ry)) {
        path.lineTo(to);
        return;
    }
    // Each cubic covers a quarter turn at most. The small subtraction keeps a half turn at two
    // pieces when rounding puts it a hair above.
    const int segments = std::clamp(int(std::ceil(std::abs(delta) / (kPi / 2) - 1e-9)), 1, 4);
    const double step = delta / segments;
    // Handle length for a unit circle piece, about 0.5523 for a quarter turn.
    const double t = 4.0 / 3.0 * std::tan(step / 4);
    auto map = [&](double x, double y) {
        return QPointF(cx + rx * cosPhi * x - ry * sinPhi * y, cy + rx * sinPhi * x + ry * cosPhi * y);
    };
    double a1 = theta1;
    for (int i = 0; i < segments; ++i) {
        const double a2 = a1 + step;
        const double c1x = std::cos(a1) - t * std::sin(a1), c1y = std::sin(a1) + t * std::cos(a1);
        const double c2x = std::cos(a2) + t * std::sin(a2), c2y = std::sin(a2) - t * std::cos(a2);
        // The last piece ends exactly on `to`, so rounding leaves no gap before the next element.
        const QPointF end = i + 1 == segments ? to : map(std::cos(a2), std::sin(a2));
        path.cubicTo(map(c1x, c1y), map(c2x, c2y), end);
        a1 = a2;
    }
}

ParsedPath parsePathData(QStringView data, size_t maxElements)
{
    ParsedPath result;
    PathData& path = result.path;
    NumberScanner scan(data);
    QPointF current, start, lastControl;
    QChar previous; // the previous command, upper case
    bool havePath = false;
    QChar command;

    auto fail = [&] {
        result.malformed = true;
        return result;
    };

    scan.skipSpace();
    while (!scan.atEnd()) {
        if (path.elements().size() >= maxElements) {
            result.truncated = true;
            return result;
        }
        const QChar c = scan.peek();
        // Without a new letter the previous command runs again on the next numbers: "L 1 1 2 2"
        // draws two lines.
        if (c.isLetter()) {
            command = c;
            scan.advance();
        } else if (command.isNull() || command == u'z' || command == u'Z') {
            return fail(); // numbers without a command, or after a close
        } else if (command == u'm') {
            command = u'l'; // implicit repeats of a move draw lines
        } else if (command == u'M') {
            command = u'L';
        }
        const QChar upper = command.toUpper();
        // Path data has to open with a move; anything else gives an empty, malformed result.
        if (!havePath && upper != u'M')
            return fail();
        const bool relative = command.isLower();
        // Taken once per command, so all points of a relative curve are measured from where the
        // command began.
        const QPointF base = relative ? current : QPointF();
        auto point = [&]() -> std::optional<QPointF> {
            const auto x = scan.number();
            if (!x)
                return std::nullopt;
            scan.skipSpaceAndComma();
            const auto y = scan.number();
            if (!y)
                return std::nullopt;
            scan.skipSpaceAndComma();
            const QPointF p = QPointF(*x, *y) + base;
            // Adding the base can overflow even when both numbers are finite.
            if (!finite(p))
                return std::nullopt;
            return p;
        };
        // Drawing after a close starts a new contour at the closed one's start.
        auto ensureOpen = [&] {
            // Called once a command's operands have all been read, so a failing command leaves no
            // stray move behind.
            if (!path.elements().empty() && path.elements().back().type == PathElement::Type::close)
                path.moveTo(start);
        };

        switch (upper.unicode()) {
        case 'M': {
            const auto p = point();
            if (!p)
                return fail();
            path.moveTo(*p);
            current = start = *p;
            havePath = true;
            break;
        }
        case 'L': {
            const auto p = point();
            if (!p)
                return fail();
            ensureOpen();
            path.lineTo(*p);
            current = *p;
            break;
        }
        case 'H':
        case 'V': {
            const auto v = scan.number();
            if (!v)
                return fail();
            scan.skipSpaceAndComma();
            QPointF p = current;
            if (upper == u'H')
                p.setX(relative ? current.x() + *v : *v);
            else
                p.setY(relative ? current.y() + *v : *v);
            if (!finite(p))
                return fail();
            ensureOpen();
            path.lineTo(p);
            current = p;
            break;
        }
        case 'C':
        case 'S': {
            QPointF c1;
            if (upper == u'C') {
                const auto p = point();
                if (!p)
                    return fail();
                c1 = *p;
            } else {
                // Mirrors the last control point through the current one: control (8, 3) at (10,
                // 0) gives (12, -3). After another kind of command lastControl is stale, so the
                // current point is used.
                c1 = (previous == u'C' || previous == u'S') ? 2 * current - lastControl : current;
            }
            const auto c2 = point();
            if (!c2)
                return fail();
            const auto end = point();
            if (!end)
                return fail();
            ensureOpen();
            path.cubicTo(c1, *c2, *end);
            lastControl = *c2;
            current = *end;
            break;
        }
        case 'Q':
        case 'T': {
            QPointF q;
            if (upper == u'Q') {
                const auto p = point();
                if (!p)
                    return fail();
                q = *p;
            } else {
                q = (previous == u'Q' || previous == u'T') ? 2 * current - lastControl : current;
            }
            const auto end = point();
            if (!end)
                return fail();
            ensureOpen();
            // The same curve as a cubic: each control point lies two thirds of the way from an end
            // to q. From (0, 0) over (3, 3) to (6, 0) they are (2, 2) and (4, 2).
            path.cubicTo(current + (q - current) * (2.0 / 3.0), *end + (q - *end) * (2.0 / 3.0), *end);
            // Keeps the quadratic's own control point, not the cubic's, so that a chain of T
            // commands mirrors the right one.
            lastControl = q;
            current = *end;
            break;
        }
        case 'A': {
            const auto rx = scan.number();
            scan.skipSpaceAndComma();
            // Each read depends on the one before, so the single test of `sweep` covers all five
            // values.
            const auto ry = rx ? scan.number() : std::nullopt;
            scan.skipSpaceAndComma();
            const auto rotation = ry ? scan.number() : std::nullopt;
            scan.skipSpaceAndComma();
            const auto large = rotation ? scan.flag() : std::nullopt;
            scan.skipSpaceAndComma();
            const auto sweep = large ? scan.flag() : std::nullopt;
            scan.skipSpaceAndComma();
            if (!sweep)
                return fail();
            const auto end = point();
            if (!end)
                return fail();
            ensureOpen();
            appendArc(path, current, *rx, *ry, *rotation, *large, *sweep, *end);
            current = *end;
            break;
        }
        case 'Z':
            path.close();
            // Later relative commands are measured from the contour's start, not from the last
            // point drawn.
            current = start;
            scan.skipSpaceAndComma();
            break;
        default:
            return fail();
        }
        // Set from the command actually run, so the repeats of a move count as lines here.
        previous = upper;
        scan.skipSpace();
    }
    return result;
}

} // namespace ql::svg
