#pragma once

#include "core/Color.h"

#include <QHash>
#include <QRectF>
#include <QString>
#include <QStringView>
#include <QTransform>
#include <optional>
#include <vector>

// Readers for the small value languages inside SVG attributes: numbers, lengths, colours,
// transforms, view boxes, inline style declarations and simple style sheets. Every reader
// rejects non-finite numbers, so nothing that comes out of here is NaN or infinite.
namespace ql::svg {

// Walks a number list ("1,2 3e2-4.5.5") the way SVG grammar splits it.
class NumberScanner {
public:
    explicit NumberScanner(QStringView text) : s_(text) {}

    void skipSpace();
    void skipSpaceAndComma();
    bool atEnd() const { return i_ >= s_.size(); }
    QChar peek() const { return atEnd() ? QChar() : s_[i_]; }
    void advance() { ++i_; }
    qsizetype position() const { return i_; }
    // The next number, or none (position unchanged) when there is none or it is not finite.
    std::optional<double> number();
    // An arc flag: a single 0 or 1, which needs no separator from what follows.
    std::optional<bool> flag();

private:
    QStringView s_;
    qsizetype i_ = 0;
};

// A whole text that is one number (blanks allowed around it).
std::optional<double> parseNumber(QStringView text);
// Numbers separated by blanks or commas; none when anything else is in the text.
std::optional<std::vector<double>> parseNumberList(QStringView text);

enum class Axis { x, y, other };

// What relative lengths are measured against.
struct LengthContext {
    QSizeF viewport{100, 100};
    double fontSize = 16;
};

// A length with an optional unit (px, pt, pc, mm, cm, in, em, ex, %) in user units.
std::optional<double> parseLength(QStringView text, Axis axis, const LengthContext& context);

// A colour: #rgb, #rgba, #rrggbb, #rrggbbaa, rgb()/rgba() with numbers or percentages,
// hsl()/hsla(), a colour keyword or "transparent". "currentColor" is the caller's.
std::optional<Color> parseColor(QStringView text);

// A transform list; none when the text is malformed (the element then keeps no transform).
std::optional<QTransform> parseTransform(QStringView text);

// Four numbers with a positive width and height; none otherwise.
std::optional<QRectF> parseViewBox(QStringView text);

// preserveAspectRatio: how a view box is fitted into a viewport.
struct AspectRatio {
    enum class Align { none, min, mid, max };
    Align x = Align::mid;
    Align y = Align::mid;
    bool slice = false;
};
AspectRatio parseAspectRatio(QStringView text);
// Maps the view box onto the viewport rectangle.
QTransform viewBoxTransform(const QRectF& viewBox, const AspectRatio& aspect, const QRectF& viewport);

struct Declaration {
    QString name; // lower case
    QString value;
    bool important = false;
};

// A list of "property: value" declarations (the style attribute, a rule's body). Comments are
// dropped and "!important" becomes a flag.
QList<Declaration> parseDeclarations(QStringView text);
// The text without CSS comments (and the HTML comment markers style sheets may carry).
QString withoutCssComments(QStringView text);
// Splits at a separator that is not inside quotes or parentheses.
QList<QStringView> splitTopLevel(QStringView text, QChar separator);

// The reference inside "url(#id)" or "url('#id')"; empty when the text is no local reference.
QString localReference(QStringView text);
// The id in an href "#id"; empty for anything else (files, web addresses, data).
QString hrefTarget(QStringView href);

} // namespace ql::svg
