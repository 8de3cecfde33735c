/*
 * Parses SVG path data into an outline in one pass from left to right. parseSvgPathData() takes a
 * command letter or reuses the last one, reads its arguments through Reader, appends to the
 * outline and moves the current point, which the next relative command builds on. Reader holds the
 * cursor; when an argument fails to read, parsing stops and the error names the position reached.
 * Arcs go through appendArc(), which emits cubic curves.
 */
#include "core/commands/PathDataParser.h"

#include <cmath>
#include <numbers>

namespace ql {

namespace {

// A cursor over the text that moves forward only. It keeps a reference, so the string must outlive
// it.
class Reader {
public:
    explicit Reader(const QString& s)
        : s_(s)
    {
    }

    void skipSeparators()
    {
        while (i_ < s_.size() && (s_[i_].isSpace() || s_[i_] == QLatin1Char(',')))
            ++i_;
    }
    bool atEnd()
    {
        skipSeparators();
        return i_ >= s_.size();
    }
    // Looks at one character only, so a lone "-" passes here and fails later in number().
    bool atNumber()
    {
        skipSeparators();
        if (i_ >= s_.size())
            return false;
        const QChar c = s_[i_];
        return c.isDigit() || c == QLatin1Char('-') || c == QLatin1Char('+') || c == QLatin1Char('.');
    }
    // Needs a character to be left: the caller has checked atEnd() first, and skipping separators
    // again does not move the cursor.
    QChar command()
    {
        skipSeparators();
        return s_[i_++];
    }
    std::optional<double> number()
    {
        skipSeparators();
        // Takes the longest prefix that forms a number, so separators are optional: "10-5" reads
        // as 10 and -5, "1.5.5" as 1.5 and .5.
        const qsizetype start = i_;
        if (i_ < s_.size() && (s_[i_] == QLatin1Char('-') || s_[i_] == QLatin1Char('+')))
            ++i_;
        bool digits = false;
        while (i_ < s_.size() && s_[i_].isDigit()) {
            ++i_;
            digits = true;
        }
        if (i_ < s_.size() && s_[i_] == QLatin1Char('.')) {
            ++i_;
            while (i_ < s_.size() && s_[i_].isDigit()) {
                ++i_;
                digits = true;
            }
        }
        if (!digits)
            return std::nullopt;
        if (i_ < s_.size() && (s_[i_] == QLatin1Char('e') || s_[i_] == QLatin1Char('E'))) {
            // The exponent is taken only when a digit follows; otherwise the cursor stays at the
            // "e" and the number ends before it.
            qsizetype j = i_ + 1;
            if (j < s_.size() && (s_[j] == QLatin1Char('-') || s_[j] == QLatin1Char('+')))
                ++j;
            if (j < s_.size() && s_[j].isDigit()) {
                while (j < s_.size() && s_[j].isDigit())
                    ++j;
                i_ = j;
            }
        }
        bool ok = false;
        const double v = s_.mid(start, i_ - start).toDouble(&ok);
        if (!ok || !std::isfinite(v))
            return std::nullopt;
        return v;
    }
    // Arc flags may be written without separators ("a10 10 0 0110 10").
    std::optional<bool> flag()
    {
        skipSeparators();
        if (i_ < s_.size() && (s_[i_] == QLatin1Char('0') || s_[i_] == QLatin1Char('1')))
            return s_[i_++] == QLatin1Char('1');
        return std::nullopt;
    }
    qsizetype position() const { return i_; }

private:
    const QString& s_;
    qsizetype i_ = 0;
};

// The SVG arc from `from` to `to` as cubic curves (endpoint to centre parameterisation).
void appendArc(PathData& out, QPointF from, double rx, double ry, double rotationDeg, bool large, bool sweep, QPointF to)
{
    if (from == to)
        return;
    rx = std::abs(rx);
    ry = std::abs(ry);
    if (rx == 0 || ry == 0) {
        out.lineTo(to);
        return;
    }
    const double phi = rotationDeg * std::numbers::pi / 180.0;
    const double cp = std::cos(phi), sp = std::sin(phi);
    const double dx2 = (from.x() - to.x()) / 2, dy2 = (from.y() - to.y()) / 2;
    const double x1p = cp * dx2 + sp * dy2, y1p = -sp * dx2 + cp * dy2;
    const double lambda = (x1p * x1p) / (rx * rx) + (y1p * y1p) / (ry * ry);
    // Radii too short to span the two points are grown by the same factor until they just do. From
    // (0, 0) to (10, 0) with radii 2, x1p is -5, lambda 25 / 4 = 6.25, and both radii become 5.
    if (lambda > 1) {
        rx *= std::sqrt(lambda);
        ry *= std::sqrt(lambda);
    }
    const double num = rx * rx * ry * ry - rx * rx * y1p * y1p - ry * ry * x1p * x1p;
    const double den = rx * rx * y1p * y1p + ry * ry * x1p * x1p;
    // After such growth num is about zero and rounding can push it below; the max keeps the square
    // root from giving NaN.
    double coef = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0;
    // Two centres fit the radii and points; the sign picks the one that suits the two flags.
    if (large == sweep)
        coef = -coef;
    const double cxp = coef * rx * y1p / ry, cyp = -coef * ry * x1p / rx;
    const double cx = cp * cxp - sp * cyp + (from.x() + to.x()) / 2;
    const double cy = sp * cxp + cp * cyp + (from.y() + to.y()) / 2;
    auto angle = [](double ux, double uy, double vx, double vy) {
        return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    };
    const double theta1 = angle(1, 0, (x1p - cxp) / rx, (y1p - cyp) / ry);
    // atan2 gives the shorter way round, between -π and π; a full turn is then added or taken so
    // that the sign follows sweep.
    double delta = angle((x1p - cxp) / rx, (y1p - cyp) / ry, (-x1p - cxp) / rx, (-y1p - cyp) / ry);
    if (!sweep && delta > 0)
        delta -= 2 * std::numbers::pi;
    else if (sweep && delta < 0)
        delta += 2 * std::numbers::pi;
    // Pieces of at most a quarter turn keep the cubics close to the ellipse. The 1e-9 stops
    // rounding noise from adding a piece: a half turn gives 2, not 3.
    const int segments = std::max(1, int(std::ceil(std::abs(delta) / (std::numbers::pi / 2) - 1e-9)));
    const double step = delta / segments;
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    auto point = [&](double t) {
        return QPointF(cx + rx * std::cos(t) * cp - ry * std::sin(t) * sp, cy + rx * std::cos(t) * sp + ry * std::sin(t) * cp);
    };
    auto derivative = [&](double t) {
        return QPointF(-rx * std::sin(t) * cp - ry * std::cos(t) * sp, -rx * std::sin(t) * sp + ry * std::cos(t) * cp);
    };
    double t = theta1;
    for (int s = 0; s < segments; ++s) {
        const double t2 = t + step;
        // The last piece ends on the given point itself, so rounding leaves no gap before the next
        // segment.
        const QPointF p1 = point(t), p2 = s + 1 == segments ? to : point(t2);
        out.cubicTo(p1 + k * derivative(t), p2 - k * derivative(t2), p2);
        t = t2;
    }
}

} // namespace

Result<PathData> parseSvgPathData(const QString& d)
{
    Reader r(d);
    PathData out;
    QPointF current, start, lastControl;
    QChar previous;
    auto fail = [&](const QString& why) {
        return Failure{QStringLiteral("path data: %1 at character %2").arg(why).arg(r.position())};
    };
    if (r.atEnd())
        return fail(QStringLiteral("empty"));
    QChar cmd;
    while (!r.atEnd()) {
        if (r.atNumber()) {
            if (cmd.isNull() || cmd == QLatin1Char('Z') || cmd == QLatin1Char('z'))
                return fail(QStringLiteral("number without a command"));
            // Repeated coordinates after a move are lines.
            if (cmd == QLatin1Char('M'))
                cmd = QLatin1Char('L');
            else if (cmd == QLatin1Char('m'))
                cmd = QLatin1Char('l');
        } else {
            cmd = r.command();
        }
        const bool rel = cmd.isLower();
        // In a relative command with several points, each counts from the current point as it was
        // before the command.
        const QPointF base = rel ? current : QPointF();
        auto num = [&](double& v) {
            const auto n = r.number();
            if (n)
                v = *n;
            return n.has_value();
        };
        auto pt = [&](QPointF& p) {
            double x = 0, y = 0;
            if (!num(x) || !num(y))
                return false;
            p = base + QPointF(x, y);
            return true;
        };
        const QChar upper = cmd.toUpper();
        // Drawing on after a close starts a new contour at the closed one's start.
        if (upper != QLatin1Char('M') && upper != QLatin1Char('Z') && !out.isEmpty()
            && out.elements().back().type == PathElement::Type::close)
            out.moveTo(current);
        if (upper == QLatin1Char('M')) {
            QPointF p;
            if (!pt(p))
                return fail(QStringLiteral("expected a point"));
            out.moveTo(p);
            current = start = p;
        } else if (upper == QLatin1Char('L')) {
            QPointF p;
            if (!pt(p))
                return fail(QStringLiteral("expected a point"));
            out.lineTo(p);
            current = p;
        } else if (upper == QLatin1Char('H') || upper == QLatin1Char('V')) {
            double v = 0;
            if (!num(v))
                return fail(QStringLiteral("expected a number"));
            QPointF p = current;
            if (upper == QLatin1Char('H'))
                p.setX(rel ? current.x() + v : v);
            else
                p.setY(rel ? current.y() + v : v);
            out.lineTo(p);
            current = p;
        } else if (upper == QLatin1Char('C')) {
            QPointF c1, c2, p;
            if (!pt(c1) || !pt(c2) || !pt(p))
                return fail(QStringLiteral("expected three points"));
            out.cubicTo(c1, c2, p);
            lastControl = c2;
            current = p;
        } else if (upper == QLatin1Char('S')) {
            QPointF c2, p;
            if (!pt(c2) || !pt(p))
                return fail(QStringLiteral("expected two points"));
            // The first control point mirrors the last one about the current point, provided a
            // cubic came just before: current (10, 0) and last control (8, 4) give (12, -4). After
            // other commands it is the current point.
            const QChar pu = previous.toUpper();
            const QPointF c1 = (pu == QLatin1Char('C') || pu == QLatin1Char('S')) ? 2 * current - lastControl : current;
            out.cubicTo(c1, c2, p);
            lastControl = c2;
            current = p;
        } else if (upper == QLatin1Char('Q')) {
            QPointF c, p;
            if (!pt(c) || !pt(p))
                return fail(QStringLiteral("expected two points"));
            out.quadTo(c, p);
            lastControl = c;
            current = p;
        } else if (upper == QLatin1Char('T')) {
            QPointF p;
            if (!pt(p))
                return fail(QStringLiteral("expected a point"));
            // As for S, but the reflected control must come from a quadratic.
            const QChar pu = previous.toUpper();
            const QPointF c = (pu == QLatin1Char('Q') || pu == QLatin1Char('T')) ? 2 * current - lastControl : current;
            out.quadTo(c, p);
            lastControl = c;
            current = p;
        } else if (upper == QLatin1Char('A')) {
            double rx = 0, ry = 0, rot = 0;
            if (!num(rx) || !num(ry) || !num(rot))
                return fail(QStringLiteral("expected arc radii and rotation"));
            const auto large = r.flag();
            const auto sweep = r.flag();
            QPointF p;
            if (!large || !sweep || !pt(p))
                return fail(QStringLiteral("expected arc flags and a point"));
            // appendArc() adds to a contour without starting one, so data that begins with an arc
            // gets its start point here.
            if (out.isEmpty())
                out.moveTo(current);
            appendArc(out, current, rx, ry, rot, *large, *sweep, p);
            current = p;
        } else if (upper == QLatin1Char('Z')) {
            out.close();
            // A relative command after a close counts from the contour's start.
            current = start;
        } else {
            return fail(QStringLiteral("unknown command \"%1\"").arg(cmd));
        }
        previous = cmd;
    }
    // Relative steps can add up to an infinite coordinate even though each number was finite,
    // hence the check on the finished outline.
    if (out.isEmpty() || !out.isFinite())
        return fail(QStringLiteral("no drawable outline"));
    return out;
}

} // namespace ql
