/*
 * Parses the small value languages of SVG attributes and CSS declarations: numbers, lengths,
 * colors, transforms, view boxes, aspect ratios, declaration lists and references. NumberScanner
 * moves a cursor over a string view, and the numeric parsers are built on it. Parsers that return
 * an optional give nullopt for text they can't read, so a bad value differs from a zero; the
 * aspect ratio and reference parsers fall back to defaults or an empty string. Declarations are
 * stripped of comments, split at top-level semicolons and then cut at the first colon.
 */
#include "core/svg/SvgValues.h"

#include <QColor>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace ql::svg {

namespace {

bool isSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// QChar::isDigit also accepts digits of other scripts, which number() would cut down to a single
// byte, so only 0 to 9 count here.
bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

QStringView trimmed(QStringView s)
{
    return s.trimmed();
}

constexpr double kPi = 3.14159265358979323846;

} // namespace

void NumberScanner::skipSpace()
{
    while (!atEnd() && isSpace(s_[i_]))
        ++i_;
}

// Takes at most one comma, so in "1,,2" the next number() meets the second comma and fails.
void NumberScanner::skipSpaceAndComma()
{
    skipSpace();
    if (!atEnd() && s_[i_] == u',') {
        ++i_;
        skipSpace();
    }
}

// Reads ahead with `j` and moves `i_` past the number only on success; a failed call has skipped
// whitespace and nothing else. A number ends where its grammar does, so "1.5.5" reads as 1.5 and
// then .5, and "10-5" as 10 and then -5.
std::optional<double> NumberScanner::number()
{
    skipSpace();
    qsizetype j = i_;
    const qsizetype n = s_.size();
    std::array<char, 64> buffer{};
    int used = 0;
    // Goes on counting once the buffer is full, without writing, so that `used` shows the overflow
    // afterwards.
    auto put = [&](QChar c) {
        if (used < int(buffer.size()))
            buffer[size_t(used)] = char(c.unicode());
        ++used;
    };
    if (j < n && (s_[j] == u'+' || s_[j] == u'-')) {
        // from_chars takes no leading plus sign, so only a minus is copied.
        if (s_[j] == u'-')
            put(u'-');
        ++j;
    }
    bool digits = false;
    while (j < n && isDigit(s_[j])) {
        put(s_[j++]);
        digits = true;
    }
    if (j < n && s_[j] == u'.') {
        qsizetype k = j + 1;
        bool fraction = false;
        while (k < n && isDigit(s_[k])) {
            ++k;
            fraction = true;
        }
        // Accepts "5." and ".5", but not a dot with no digit on either side.
        if (fraction || digits) {
            put(u'.');
            for (qsizetype m = j + 1; m < k; ++m)
                put(s_[m]);
            j = k;
            digits = digits || fraction;
        }
    }
    if (!digits)
        return std::nullopt;
    if (j < n && (s_[j] == u'e' || s_[j] == u'E')) {
        // The exponent is taken only if a digit follows. In "1e3" it is part of the number; in
        // "1em" the "e" stays unread, and parseLength finds the unit "em".
        qsizetype k = j + 1;
        if (k < n && (s_[k] == u'+' || s_[k] == u'-'))
            ++k;
        if (k < n && isDigit(s_[k])) {
            put(u'e');
            for (qsizetype m = j + 1; m < k; ++m)
                put(s_[m]);
            while (k < n && isDigit(s_[k]))
                put(s_[k++]);
            j = k;
        }
    }
    // Absurdly long digit strings are not numbers a drawing needs.
    if (used >= int(buffer.size()))
        return std::nullopt;
    double value = 0;
    // from_chars ignores the locale, so the decimal point is a dot everywhere. A value out of
    // range, such as 1e999, comes back as an error.
    const auto result = std::from_chars(buffer.data(), buffer.data() + used, value);
    if (result.ec != std::errc() || !std::isfinite(value))
        return std::nullopt;
    i_ = j;
    return value;
}

std::optional<bool> NumberScanner::flag()
{
    skipSpace();
    if (atEnd())
        return std::nullopt;
    // Reads a single character, because path data may run arc flags together: "01" is the flags 0
    // and 1, where number() would read one value.
    if (s_[i_] == u'0' || s_[i_] == u'1') {
        const bool value = s_[i_] == u'1';
        ++i_;
        return value;
    }
    return std::nullopt;
}

std::optional<double> parseNumber(QStringView text)
{
    NumberScanner scan(text);
    const auto value = scan.number();
    scan.skipSpace();
    // Whitespace may surround the number, but anything else after it, as in "12px", refuses the
    // text.
    if (!value || !scan.atEnd())
        return std::nullopt;
    return value;
}

// Empty text gives an empty list and not nullopt, so callers have to check the count. A single
// trailing comma is accepted.
std::optional<std::vector<double>> parseNumberList(QStringView text)
{
    NumberScanner scan(text);
    std::vector<double> values;
    scan.skipSpace();
    while (!scan.atEnd()) {
        const auto value = scan.number();
        if (!value)
            return std::nullopt;
        values.push_back(*value);
        scan.skipSpaceAndComma();
    }
    return values;
}

// Whatever follows the number is the unit, with space allowed between them. At a font size of 16,
// "2em" gives 32.
std::optional<double> parseLength(QStringView text, Axis axis, const LengthContext& context)
{
    NumberScanner scan(text);
    const auto value = scan.number();
    if (!value)
        return std::nullopt;
    const QStringView unit = trimmed(text.mid(scan.position()));
    // Absolute units count 96 to the inch: a point is 1/72 inch, so 96 / 72 = 4/3 and "72pt" gives
    // 96.
    double factor = 1;
    if (unit.isEmpty() || unit.compare(u"px", Qt::CaseInsensitive) == 0)
        factor = 1;
    else if (unit.compare(u"pt", Qt::CaseInsensitive) == 0)
        factor = 4.0 / 3.0;
    else if (unit.compare(u"pc", Qt::CaseInsensitive) == 0)
        factor = 16;
    else if (unit.compare(u"mm", Qt::CaseInsensitive) == 0)
        factor = 96 / 25.4;
    else if (unit.compare(u"cm", Qt::CaseInsensitive) == 0)
        factor = 96 / 2.54;
    else if (unit.compare(u"in", Qt::CaseInsensitive) == 0)
        factor = 96;
    else if (unit.compare(u"em", Qt::CaseInsensitive) == 0)
        factor = context.fontSize;
    else if (unit.compare(u"ex", Qt::CaseInsensitive) == 0)
        factor = context.fontSize / 2;
    else if (unit == u"%") {
        const double w = context.viewport.width(), h = context.viewport.height();
        // Lengths along neither axis use the normalized diagonal: for a 300 by 400 viewport that
        // is sqrt((90000 + 160000) / 2), about 353.6, so 10% is about 35.4.
        const double base = axis == Axis::x ? w : axis == Axis::y ? h : std::sqrt((w * w + h * h) / 2);
        factor = base / 100;
    } else {
        return std::nullopt;
    }
    // Two finite factors can still overflow when multiplied.
    const double result = *value * factor;
    if (!std::isfinite(result))
        return std::nullopt;
    return result;
}

namespace {

double clamp01(double v)
{
    return std::clamp(v, 0.0, 1.0);
}

// One component of rgb()/hsl(): a number, a percentage, or (for hue) an angle.
struct Component {
    // Holds the number as written: "50%" is 50 with `percent` set, and the code using it does the
    // division.
    double value = 0;
    bool percent = false;
};

// Reads up to four components, with space, one comma or one slash between them, so "10 20 30 /
// 50%" gives four and only the last is a percentage. Which separators suit which color form is
// left to parseColor.
std::optional<std::vector<Component>> functionComponents(QStringView body)
{
    std::vector<Component> parts;
    NumberScanner scan(body);
    scan.skipSpace();
    while (!scan.atEnd()) {
        const auto value = scan.number();
        if (!value)
            return std::nullopt;
        Component c{*value, false};
        scan.skipSpace();
        if (scan.peek() == u'%') {
            c.percent = true;
            scan.advance();
        } else if (scan.peek() == u'd') { // hue in "deg"
            for (int k = 0; k < 3 && !scan.atEnd(); ++k)
                scan.advance();
        }
        parts.push_back(c);
        if (parts.size() > 4)
            return std::nullopt;
        scan.skipSpace();
        if (scan.peek() == u',' || scan.peek() == u'/')
            scan.advance();
        scan.skipSpace();
    }
    return parts;
}

// Gives one channel of an HSL color. `t` is the hue in turns, shifted by a third for red and blue,
// so it can lie just outside 0 to 1 and is wrapped once. The channel climbs from `p` to `q` in the
// first sixth of a turn, stays at `q` until the half, falls back by two thirds and then rests at
// `p`.
double hueToRgb(double p, double q, double t)
{
    if (t < 0)
        t += 1;
    if (t > 1)
        t -= 1;
    if (t < 1.0 / 6)
        return p + (q - p) * 6 * t;
    if (t < 0.5)
        return q;
    if (t < 2.0 / 3)
        return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
}

double alphaOf(const Component& c)
{
    return clamp01(c.percent ? c.value / 100 : c.value);
}

} // namespace

std::optional<Color> parseColor(QStringView text)
{
    const QStringView s = trimmed(text);
    if (s.isEmpty())
        return std::nullopt;
    // The text goes down one of three routes: hex digits after "#", a function with parentheses,
    // or a bare color name.
    if (s.startsWith(u'#')) {
        QString hex = s.mid(1).toString();
        for (QChar c : hex)
            if (!c.isDigit() && !(c.toLower() >= u'a' && c.toLower() <= u'f'))
                return std::nullopt;
        if (hex.size() == 3 || hex.size() == 4) {
            QString wide;
            // The short form doubles each digit, so "f80" becomes "ff8800".
            for (QChar c : hex)
                wide += QString(2, c);
            hex = wide;
        }
        if (hex.size() != 6 && hex.size() != 8)
            return std::nullopt;
        bool ok = false;
        const uint rgb = hex.left(6).toUInt(&ok, 16);
        if (!ok)
            return std::nullopt;
        Color c{((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, 1};
        // The last two of eight digits are the opacity: "80" is 128 / 255, about 0.5.
        if (hex.size() == 8)
            c.alpha = hex.mid(6, 2).toUInt(nullptr, 16) / 255.0;
        return c;
    }
    const qsizetype open = s.indexOf(u'(');
    if (open > 0) {
        if (!s.endsWith(u')'))
            return std::nullopt;
        const QString name = s.left(open).trimmed().toString().toLower();
        // The length leaves out both parentheses: for "rgb(1,2,3)", `open` is 3 and the size 10,
        // so five characters from index 4 remain.
        const auto parts = functionComponents(s.mid(open + 1, s.size() - open - 2));
        if (!parts || parts->size() < 3)
            return std::nullopt;
        const auto& p = *parts;
        const double alpha = p.size() > 3 ? alphaOf(p[3]) : 1;
        if (name == u"rgb" || name == u"rgba") {
            // The comma form keeps its older rules: channels all numbers or all percentages,
            // and a plain number for the alpha.
            const bool commas = s.mid(open).contains(u',');
            // Refuses "rgb(10%, 20, 30)", while the space form "rgb(10% 20 30)" may mix the two
            // kinds.
            if (commas && (p[1].percent != p[0].percent || p[2].percent != p[0].percent || (p.size() > 3 && p[3].percent)))
                return std::nullopt;
            auto channel = [](const Component& c) { return clamp01(c.percent ? c.value / 100 : c.value / 255); };
            return Color{channel(p[0]), channel(p[1]), channel(p[2]), alpha};
        }
        if (name == u"hsl" || name == u"hsla") {
            // fmod keeps the sign, so a hue of -120 gives -1/3, and adding 1 turns it into 2/3,
            // the same as 240 degrees.
            double h = std::fmod(p[0].value, 360.0) / 360.0;
            if (h < 0)
                h += 1;
            // These two are divided by 100 with or without a percent sign.
            const double sat = clamp01(p[1].value / 100), light = clamp01(p[2].value / 100);
            if (sat == 0)
                return Color{light, light, light, alpha};
            // `q` is the highest channel value and `pp` the lowest. For hsl(120, 100%, 50%) they
            // are 1 and 0, and the three hue positions give 0, 1, 0: pure green.
            const double q = light < 0.5 ? light * (1 + sat) : light + sat - light * sat;
            const double pp = 2 * light - q;
            return Color{hueToRgb(pp, q, h + 1.0 / 3), hueToRgb(pp, q, h), hueToRgb(pp, q, h - 1.0 / 3), alpha};
        }
        return std::nullopt;
    }
    // Only a bare word of ASCII letters gets as far as QColor's name lookup. Words that are not
    // color names, such as "none", give nullopt and are left to the caller.
    for (QChar c : s)
        if (!c.isLetter() || c.unicode() > 127)
            return std::nullopt;
    const QString name = s.toString().toLower();
    if (name == u"transparent")
        return Color::clear();
    if (!QColor::isValidColorName(name))
        return std::nullopt;
    return Color::fromQColor(QColor::fromString(name));
}

// Reads a list of functions and multiplies them into one matrix. Empty text gives the identity. An
// unknown function or a wrong number of arguments refuses the whole list, so a transform is never
// applied in part.
std::optional<QTransform> parseTransform(QStringView text)
{
    QTransform total;
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto skip = [&] {
        while (i < n && (isSpace(text[i]) || text[i] == u','))
            ++i;
    };
    skip();
    while (i < n) {
        const qsizetype nameStart = i;
        while (i < n && text[i].isLetter())
            ++i;
        const QStringView name = text.mid(nameStart, i - nameStart);
        while (i < n && isSpace(text[i]))
            ++i;
        if (i >= n || text[i] != u'(')
            return std::nullopt;
        const qsizetype close = text.indexOf(u')', i);
        if (close < 0)
            return std::nullopt;
        const auto args = parseNumberList(text.mid(i + 1, close - i - 1));
        if (!args)
            return std::nullopt;
        const auto& a = *args;
        const size_t count = a.size();
        QTransform step;
        if (name == u"matrix" && count == 6) {
            // QTransform takes the six values in the order SVG writes them, ending with the
            // translation.
            step = QTransform(a[0], a[1], a[2], a[3], a[4], a[5]);
        } else if (name == u"translate" && (count == 1 || count == 2)) {
            step = QTransform::fromTranslate(a[0], count == 2 ? a[1] : 0);
        } else if (name == u"scale" && (count == 1 || count == 2)) {
            // A single factor scales both axes, whereas translate takes a missing second value as
            // 0.
            step = QTransform::fromScale(a[0], count == 2 ? a[1] : a[0]);
        } else if (name == u"rotate" && (count == 1 || count == 3)) {
            const double r = std::fmod(a[0], 360.0) * kPi / 180;
            const double c = std::cos(r), s = std::sin(r);
            // Qt multiplies a row vector by the matrix, which puts the minus sign in the second
            // row. Turning by 90 degrees takes (1, 0) to (0, 1), clockwise on a y axis that points
            // down.
            const QTransform rotation(c, s, -s, c, 0, 0);
            // With row vectors the leftmost factor acts first: move the center to the origin,
            // turn, then move it back.
            if (count == 3)
                step = QTransform::fromTranslate(-a[1], -a[2]) * rotation * QTransform::fromTranslate(a[1], a[2]);
            else
                step = rotation;
        } else if ((name == u"skewX" || name == u"skewY") && count == 1) {
            const double t = std::tan(std::fmod(a[0], 360.0) * kPi / 180);
            // Near 90 degrees the rounded angle gives a huge but finite tangent, so testing for
            // infinity alone wouldn't catch it.
            if (!std::isfinite(t) || std::abs(t) > 1e6)
                return std::nullopt;
            step = name == u"skewX" ? QTransform(1, 0, t, 1, 0, 0) : QTransform(1, t, 0, 1, 0, 0);
        } else {
            return std::nullopt;
        }
        // "A B" maps a point through B first; with Qt's row vectors that is B * A.
        total = step * total;
        i = close + 1;
        skip();
    }
    // Each step has finite arguments, but a long chain of large scales can overflow in the
    // product.
    const double m[] = {total.m11(), total.m12(), total.m21(), total.m22(), total.dx(), total.dy()};
    for (double v : m)
        if (!std::isfinite(v))
            return std::nullopt;
    return total;
}

std::optional<QRectF> parseViewBox(QStringView text)
{
    const auto values = parseNumberList(text);
    if (!values || values->size() != 4)
        return std::nullopt;
    const auto& v = *values;
    // viewBoxTransform divides by the width and height, so a zero or negative size is refused
    // here.
    if (!(v[2] > 0) || !(v[3] > 0))
        return std::nullopt;
    return QRectF(v[0], v[1], v[2], v[3]);
}

// Never fails: words it doesn't know leave the defaults of AspectRatio as they are.
AspectRatio parseAspectRatio(QStringView text)
{
    AspectRatio result;
    const auto words = text.trimmed().split(u' ', Qt::SkipEmptyParts);
    int i = 0;
    if (i < words.size() && words[i] == u"defer")
        ++i;
    if (i < words.size()) {
        const QStringView align = words[i++];
        if (align == u"none") {
            // Both axes are set together, and viewBoxTransform relies on that by testing only `x`.
            result.x = result.y = AspectRatio::Align::none;
        } else if (align.size() == 8 && align.startsWith(u'x')) {
            auto part = [](QStringView p) {
                if (p.compare(u"min", Qt::CaseInsensitive) == 0)
                    return AspectRatio::Align::min;
                if (p.compare(u"max", Qt::CaseInsensitive) == 0)
                    return AspectRatio::Align::max;
                return AspectRatio::Align::mid;
            };
            // In "xMidYMax", the three letters from index 1 are "Mid" and the three from index 5
            // are "Max". Letters other than min or max count as mid.
            result.x = part(align.mid(1, 3));
            result.y = part(align.mid(5, 3));
        }
    }
    if (i < words.size() && words[i] == u"slice")
        result.slice = true;
    return result;
}

// Maps view box coordinates into the viewport. Without a usable view box there is no scale to work
// out, so it only shifts to the viewport's corner.
QTransform viewBoxTransform(const QRectF& vb, const AspectRatio& aspect, const QRectF& viewport)
{
    if (!(vb.width() > 0) || !(vb.height() > 0))
        return QTransform::fromTranslate(viewport.x(), viewport.y());
    double sx = viewport.width() / vb.width();
    double sy = viewport.height() / vb.height();
    if (aspect.x == AspectRatio::Align::none)
        return QTransform(sx, 0, 0, sy, viewport.x() - vb.x() * sx, viewport.y() - vb.y() * sy);
    // The smaller scale shows the whole box and may leave a margin; the larger one, for slice,
    // covers the viewport and may run past its edges.
    const double s = aspect.slice ? std::max(sx, sy) : std::min(sx, sy);
    sx = sy = s;
    double tx = viewport.x() - vb.x() * s;
    double ty = viewport.y() - vb.y() * s;
    // The room left over, negative when the box overflows. A 100 by 50 box in a 200 by 200
    // viewport has scales 2 and 4. Fitted at 2 it leaves 100 in height, so mid moves it down 50;
    // sliced at 4 it has -200 in width, so mid moves it left 100.
    const double extraX = viewport.width() - vb.width() * s;
    const double extraY = viewport.height() - vb.height() * s;
    if (aspect.x == AspectRatio::Align::mid)
        tx += extraX / 2;
    else if (aspect.x == AspectRatio::Align::max)
        tx += extraX;
    if (aspect.y == AspectRatio::Align::mid)
        ty += extraY / 2;
    else if (aspect.y == AspectRatio::Align::max)
        ty += extraY;
    return QTransform(s, 0, 0, s, tx, ty);
}

QString withoutCssComments(QStringView text)
{
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] == u'/' && i + 1 < text.size() && text[i + 1] == u'*') {
            const qsizetype end = text.indexOf(u"*/", i + 2);
            // A comment that never closes swallows the rest of the text.
            if (end < 0)
                break;
            i = end + 2;
            // The space keeps the words on either side of a comment from joining into one.
            out += u' ';
            continue;
        }
        // Only the markers go; the text between them stays, because style sheets may be wrapped in
        // XML comment signs.
        if (text.mid(i).startsWith(u"<!--")) {
            i += 4;
            continue;
        }
        if (text.mid(i).startsWith(u"-->")) {
            i += 3;
            continue;
        }
        out += text[i++];
    }
    return out;
}

// Splits only outside quotes and brackets, so the semicolon in url(data:image/png;base64,...)
// doesn't end a declaration. The parts are views into `text`, which has to outlive them. Empty
// parts are kept, so there is at least one.
QList<QStringView> splitTopLevel(QStringView text, QChar separator)
{
    QList<QStringView> parts;
    int depth = 0;
    QChar quote;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Inside quotes only the matching quote counts; brackets and separators there are plain
        // text.
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u'(' || c == u'[') {
            ++depth;
        } else if (c == u')' || c == u']') {
            // A stray closing bracket must not take the depth below zero, or no later separator
            // would split.
            depth = std::max(0, depth - 1);
        } else if (c == separator && depth == 0) {
            parts << text.mid(start, i - start);
            start = i + 1;
        }
    }
    parts << text.mid(start);
    return parts;
}

// Keeps declarations in the order written, repeats included, and skips malformed ones without
// giving up the rest.
QList<Declaration> parseDeclarations(QStringView text)
{
    // Held in a variable because the parts below are views into it; names and values are copied
    // out before it goes away.
    const QString clean = withoutCssComments(text);
    QList<Declaration> result;
    for (QStringView part : splitTopLevel(clean, u';')) {
        // The first colon divides name from value, so later ones, as in a data URL, stay in the
        // value.
        const qsizetype colon = part.indexOf(u':');
        if (colon <= 0)
            continue;
        Declaration d;
        d.name = part.left(colon).trimmed().toString().toLower();
        QStringView value = part.mid(colon + 1).trimmed();
        const qsizetype bang = value.lastIndexOf(u'!');
        // "red !important" becomes "red" with the flag set. Any other text after the last "!"
        // leaves the value whole.
        if (bang >= 0 && value.mid(bang + 1).trimmed().compare(u"important", Qt::CaseInsensitive) == 0) {
            value = value.left(bang).trimmed();
            d.important = true;
        }
        // Also drops "fill: !important", whose value is empty once the flag is taken off.
        if (d.name.isEmpty() || value.isEmpty())
            continue;
        d.value = value.toString();
        result.append(d);
    }
    return result;
}

// Takes the id out of "url(#a)" or "url('#a')". Text after the closing parenthesis, such as a
// fallback color, is ignored.
QString localReference(QStringView text)
{
    QStringView s = text.trimmed();
    if (!s.startsWith(u"url(", Qt::CaseInsensitive))
        return {};
    const qsizetype close = s.indexOf(u')');
    if (close < 0)
        return {};
    QStringView inner = s.mid(4, close - 4).trimmed();
    // The size check keeps a lone quote from being taken as both the opening and the closing one.
    if (inner.size() >= 2 && (inner[0] == u'"' || inner[0] == u'\'') && inner.back() == inner[0])
        inner = inner.mid(1, inner.size() - 2).trimmed();
    return hrefTarget(inner);
}

// Only references within the document count: "#a" gives "a", while a bare "#" or "other.svg#a"
// gives an empty string.
QString hrefTarget(QStringView href)
{
    const QStringView s = href.trimmed();
    if (s.size() < 2 || s[0] != u'#')
        return {};
    return s.mid(1).toString();
}

} // namespace ql::svg
