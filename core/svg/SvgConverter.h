#pragma once

// The SVG import converter: the element tree, resolved styles and the layers they become.
// Private to the SVG reader; the reader's parts (markers, patterns, masks …) extend it.

#include "core/svg/SVGReader.h"
#include "core/ImageKey.h"
#include "core/Numbers.h"
#include "core/svg/SvgPath.h"
#include "core/svg/SvgStyleSheet.h"
#include "core/svg/SvgTree.h"
#include "core/svg/SvgValues.h"
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace ql::svgimport {


using namespace svg;

inline constexpr double kPi = 3.14159265358979323846;

// ---------------------------------------------------------------------------------------------
// Styles

enum class PaintKind { none, color, currentColor, reference, contextFill, contextStroke };

struct PaintSpec {
    PaintKind kind = PaintKind::none;
    Color color;
    QString reference;
    // What a reference falls back to when its target is missing: none, or a colour.
    PaintKind fallbackKind = PaintKind::none;
    Color fallback;
};

inline PaintSpec colorPaint(Color c)
{
    PaintSpec p;
    p.kind = PaintKind::color;
    p.color = c;
    return p;
}

enum class Anchor { start, middle, end };

// Properties that children inherit.
struct Style {
    PaintSpec fill = colorPaint(Color::black());
    double fillOpacity = 1;
    bool fillEvenOdd = false;
    PaintSpec stroke;
    double strokeWidth = 1;
    double strokeOpacity = 1;
    LineCap cap = LineCap::butt;
    LineJoin join = LineJoin::miter;
    std::vector<double> dash;
    double dashOffset = 0;
    Color color = Color::black();
    QString fontFamily;
    double fontSize = 16;
    int fontWeight = 400;
    bool italic = false;
    Anchor anchor = Anchor::start;
    bool visible = true;
    bool clipEvenOdd = false;
    double letterSpacing = 0;
    // Markers (element ids) and the order of fill, stroke and markers: 'f', 's', 'm'.
    QString markerStart, markerMid, markerEnd;
    std::array<char, 3> paintOrder{'f', 's', 'm'};
};

// Properties of the element alone.
struct Local {
    bool display = true;
    double opacity = 1;
    QString clipPath;
    QString mask;
    bool filter = false;
    bool overflowVisible = false;
    BlendMode blend = BlendMode::normal;
    bool isolate = false;
    std::optional<Color> stopColor;
    bool stopCurrentColor = false;
    double stopOpacity = 1;
};

inline const QSet<QString>& presentationAttributes()
{
    static const QSet<QString> names{
        QStringLiteral("fill"), QStringLiteral("fill-opacity"), QStringLiteral("fill-rule"),
        QStringLiteral("stroke"), QStringLiteral("stroke-width"), QStringLiteral("stroke-opacity"),
        QStringLiteral("stroke-linecap"), QStringLiteral("stroke-linejoin"), QStringLiteral("stroke-dasharray"),
        QStringLiteral("stroke-dashoffset"), QStringLiteral("opacity"), QStringLiteral("display"),
        QStringLiteral("visibility"), QStringLiteral("color"), QStringLiteral("font-family"),
        QStringLiteral("font-size"), QStringLiteral("font-weight"), QStringLiteral("font-style"),
        QStringLiteral("text-anchor"), QStringLiteral("clip-path"), QStringLiteral("clip-rule"),
        QStringLiteral("mask"), QStringLiteral("filter"), QStringLiteral("stop-color"),
        QStringLiteral("stop-opacity"), QStringLiteral("letter-spacing"), QStringLiteral("overflow"),
        QStringLiteral("marker-start"), QStringLiteral("marker-mid"), QStringLiteral("marker-end"),
        QStringLiteral("paint-order"),
    };
    return names;
}

inline std::optional<double> parseOpacity(QStringView text)
{
    NumberScanner scan(text);
    auto value = scan.number();
    if (!value)
        return std::nullopt;
    scan.skipSpace();
    if (scan.peek() == u'%') {
        *value /= 100;
        scan.advance();
    }
    scan.skipSpace();
    if (!scan.atEnd())
        return std::nullopt;
    return std::clamp(*value, 0.0, 1.0);
}

inline std::optional<PaintSpec> parsePaint(QStringView text)
{
    const QStringView s = text.trimmed();
    PaintSpec paint;
    if (s == u"none")
        return paint;
    if (s.compare(u"currentColor", Qt::CaseInsensitive) == 0) {
        paint.kind = PaintKind::currentColor;
        return paint;
    }
    if (s == u"context-fill" || s == u"context-stroke") {
        paint.kind = s == u"context-fill" ? PaintKind::contextFill : PaintKind::contextStroke;
        return paint;
    }
    if (s.startsWith(u"url(", Qt::CaseInsensitive)) {
        paint.kind = PaintKind::reference;
        paint.reference = localReference(s);
        const qsizetype close = s.indexOf(u')');
        const QStringView rest = close < 0 ? QStringView() : s.mid(close + 1).trimmed();
        if (rest.compare(u"currentColor", Qt::CaseInsensitive) == 0) {
            paint.fallbackKind = PaintKind::currentColor;
        } else if (const auto c = parseColor(rest)) {
            paint.fallbackKind = PaintKind::color;
            paint.fallback = *c;
        } else if (!rest.isEmpty() && rest != u"none") {
            return std::nullopt; // an unreadable fallback makes the whole value invalid
        }
        return paint;
    }
    if (const auto c = parseColor(s)) {
        paint.kind = PaintKind::color;
        paint.color = *c;
        return paint;
    }
    return std::nullopt;
}

inline QString fontFamilyOf(QStringView text)
{
    for (QStringView part : text.split(u',')) {
        QStringView name = part.trimmed();
        if (name.size() >= 2 && (name[0] == u'"' || name[0] == u'\'') && name.back() == name[0])
            name = name.mid(1, name.size() - 2).trimmed();
        if (name.isEmpty())
            continue;
        if (name == u"sans-serif" || name == u"system-ui" || name == u"cursive" || name == u"fantasy")
            return QStringLiteral("Helvetica");
        if (name == u"serif")
            return QStringLiteral("Times");
        if (name == u"monospace")
            return QStringLiteral("Courier");
        return name.toString();
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// Geometry helpers

inline bool withinRange(const QRectF& r)
{
    const double values[] = {r.left(), r.top(), r.right(), r.bottom()};
    for (double v : values)
        if (!std::isfinite(v) || std::abs(v) > kMaxCoordinate)
            return false;
    return true;
}

// The union of rectangles, counting empty ones (a straight line has no height).
inline QRectF unionOf(const QRectF& a, const QRectF& b)
{
    const double x0 = std::min(a.left(), b.left()), y0 = std::min(a.top(), b.top());
    const double x1 = std::max(a.right(), b.right()), y1 = std::max(a.bottom(), b.bottom());
    return QRectF(QPointF(x0, y0), QPointF(x1, y1));
}

inline double scaleOf(const QTransform& t)
{
    const double det = t.m11() * t.m22() - t.m12() * t.m21();
    const double s = std::sqrt(std::abs(det));
    return std::isfinite(s) ? s : 1;
}

inline bool isFiniteTransform(const QTransform& t)
{
    const double m[] = {t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy()};
    for (double v : m)
        if (!std::isfinite(v))
            return false;
    return true;
}

inline double estimatedTextWidth(const QString& text, double size)
{
    double em = 0;
    for (QChar c : text) {
        if (c == u' ' || QStringLiteral("il.,'|!:;ijt").contains(c))
            em += 0.3;
        else if (QStringLiteral("mwMW@").contains(c))
            em += 0.85;
        else if (c.isUpper())
            em += 0.68;
        else
            em += 0.56;
    }
    return em * size;
}

// The pixel size of an embedded picture, read from its header without decoding it. PNG files
// must have every chunk inside the file: a damaged length sends image decoders into huge
// allocations, so such a picture is refused before any decoder sees it.
inline std::optional<QSize> pictureSize(const QByteArray& bytes)
{
    const auto* d = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    auto be32 = [&](qsizetype i) { return (quint32(d[i]) << 24) | (quint32(d[i + 1]) << 16) | (quint32(d[i + 2]) << 8) | d[i + 3]; };
    auto be16 = [&](qsizetype i) { return int((d[i] << 8) | d[i + 1]); };
    auto sized = [](qint64 w, qint64 h) -> std::optional<QSize> {
        if (w <= 0 || h <= 0 || w > 100000 || h > 100000)
            return std::nullopt;
        return QSize(int(w), int(h));
    };
    if (bytes.startsWith("\x89PNG\r\n\x1a\n")) {
        qsizetype i = 8;
        std::optional<QSize> size;
        bool ended = false;
        while (i + 12 <= n) {
            const quint32 length = be32(i);
            if (length > quint32(n - i - 12))
                return std::nullopt;
            const QByteArray type = bytes.mid(i + 4, 4);
            if (type == "IHDR" && length >= 8)
                size = sized(be32(i + 8), be32(i + 12));
            i += 12 + qsizetype(length);
            if (type == "IEND") {
                ended = true;
                break;
            }
        }
        return ended ? size : std::nullopt;
    }
    if (n > 4 && d[0] == 0xff && d[1] == 0xd8) {
        qsizetype i = 2;
        while (i + 4 <= n) {
            if (d[i] != 0xff)
                return std::nullopt;
            const int marker = d[i + 1];
            if (marker == 0xff) {
                ++i;
                continue;
            }
            const int length = be16(i + 2);
            if (length < 2 || i + 2 + length > n)
                return std::nullopt;
            const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
            if (frame && length >= 7)
                return sized(be16(i + 7), be16(i + 5));
            i += 2 + length;
        }
        return std::nullopt;
    }
    if ((bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a")) && n >= 10)
        return sized(d[6] | (d[7] << 8), d[8] | (d[9] << 8));
    return std::nullopt;
}

// The dash pattern as it runs from `offset` along the line, written as a pattern that starts at
// its beginning (borders hold no offset): the dash the offset cuts comes first with what is left
// of it, and its cut-off start closes the pattern before a gap of nothing. None when the offset
// falls in a gap and the caps are drawn: that needs a dash of no length, which caps show as dots.
inline std::optional<std::vector<double>> dashesFrom(std::vector<double> dash, double offset, LineCap cap)
{
    if (dash.size() % 2)
        dash.insert(dash.end(), dash.begin(), dash.end());
    double total = 0;
    for (double d : dash)
        total += d;
    if (dash.empty() || !(total > 0) || !std::isfinite(total) || !std::isfinite(offset))
        return std::nullopt;
    offset = std::fmod(offset, total);
    if (offset < 0)
        offset += total;
    size_t i = 0;
    double at = 0;
    while (i + 1 < dash.size() && at + dash[i] <= offset)
        at += dash[i++];
    const double into = std::clamp(offset - at, 0.0, dash[i]);
    if (into == 0 && i == 0)
        return dash;
    if (i % 2 && cap != LineCap::butt)
        return std::nullopt;
    std::vector<double> out;
    if (i % 2)
        out.push_back(0);
    out.push_back(dash[i] - into);
    out.insert(out.end(), dash.begin() + qsizetype(i) + 1, dash.end());
    out.insert(out.end(), dash.begin(), dash.begin() + qsizetype(i));
    out.push_back(into);
    if (out.size() % 2)
        out.push_back(0);
    return out;
}

// A viewport's missing sides taken from its viewBox: its size when both are missing, else its
// proportions.
inline void completeFromViewBox(std::optional<double>& width, std::optional<double>& height,
                                const std::optional<QRectF>& viewBox)
{
    if (!viewBox)
        return;
    if (!width && !height) {
        width = viewBox->width();
        height = viewBox->height();
    } else if (!width) {
        width = *height * viewBox->width() / viewBox->height();
    } else if (!height) {
        height = *width * viewBox->height() / viewBox->width();
    }
}

// A layer's name: our own writer keeps names that are no valid id in data-name.
inline QString nameOf(const Element& e)
{
    const QString name = e.attribute(QStringLiteral("data-name"));
    return name.isEmpty() ? e.attribute(QStringLiteral("id")) : name;
}

struct ContextPaint; // the paint context-fill and context-stroke stand for (SvgMarkers.cpp)

struct Context {
    QTransform ctm; // from the element's user space to the artboard (or the page)
    LengthContext lengths;
    Style style;
    int depth = 0;
    int useDepth = 0;
    bool clipMode = false; // building a clipping outline: paint does not matter
    std::shared_ptr<const ContextPaint> contextPaint; // inside markers and <use> copies
};

// ---------------------------------------------------------------------------------------------

class Converter {
public:
    Converter(const SVGReader::Limits& limits, const FontService& fonts, const Tree& tree)
        : limits_(limits)
        , fonts_(fonts)
        , tree_(tree)
    {
        collectStyleSheets(*tree.root);
    }

    SVGReader::Drawing run(const QString& fallbackName)
    {
        const Element& root = *tree_.root;
        Local local;
        Context ctx;
        ctx.lengths.viewport = QSizeF(300, 150);
        ctx = derive(root, ctx, local);
        ctx.ctm = QTransform(); // the root's transform attribute is not part of SVG 1.1

        const auto viewBox = parseViewBox(root.attribute(QStringLiteral("viewBox")));
        auto absolute = [&](const QString& key, Axis axis) -> std::optional<double> {
            const QString text = root.attribute(key).trimmed();
            if (text.isEmpty() || text.endsWith(u'%'))
                return std::nullopt;
            const auto v = parseLength(text, axis, ctx.lengths);
            if (!v || !(*v > 0) || *v > kMaxCoordinate)
                return std::nullopt;
            return v;
        };
        auto width = absolute(QStringLiteral("width"), Axis::x);
        auto height = absolute(QStringLiteral("height"), Axis::y);
        completeFromViewBox(width, height, viewBox);
        const bool sized = width && height && *width > 0 && *height > 0 && *width <= kMaxCoordinate
            && *height <= kMaxCoordinate;
        if (sized) {
            ctx.lengths.viewport = viewBox ? viewBox->size() : QSizeF(*width, *height);
            if (viewBox)
                ctx.ctm = viewBoxTransform(*viewBox,
                                           parseAspectRatio(root.attribute(QStringLiteral("preserveAspectRatio"))),
                                           QRectF(0, 0, *width, *height));
        } else if (viewBox) {
            ctx.lengths.viewport = viewBox->size();
        }

        std::vector<Layer> layers = convertChildren(root, ctx);
        if (local.opacity < 1 && !layers.empty()) {
            if (auto group = makeGroup(std::move(layers), QString())) {
                group->opacity = local.opacity;
                layers = {*group};
            } else {
                layers.clear();
            }
        }
        if (!local.clipPath.isEmpty())
            layers = clipRoot(std::move(layers), local.clipPath, Context{QTransform(), ctx.lengths, ctx.style});

        hideUnshownRoot(root, local, layers);
        Page page(QStringLiteral("Page 1"));
        if (sized) {
            Layer board(LayerKind::group);
            board.isArtboard = true;
            QString name = nameOf(root).trimmed();
            if (name.isEmpty())
                name = titleOf(root);
            if (name.isEmpty())
                name = fallbackName;
            if (name.isEmpty())
                name = QStringLiteral("SVG");
            board.name = name;
            board.frame = QRectF(0, 0, *width, *height);
            applyBackground(board, root);
            board.children = LayerList(layers); // artboard coordinates are the page's here
            page.setLayers(LayerList{board});
        } else {
            page.setLayers(LayerList(layers));
        }

        SVGReader::Drawing result;
        result.document = Document({page});
        result.images = images_;
        result.notes = tree_.notes + notes_;
        return result;
    }

private:
    // -----------------------------------------------------------------------------------------
    // Bookkeeping

    void note(const QString& text)
    {
        constexpr int kMaxNotes = 40;
        if (noted_.contains(text) || notes_.size() > kMaxNotes)
            return;
        noted_.insert(text);
        notes_ << (notes_.size() < kMaxNotes ? text : QStringLiteral("More things were not carried over"));
    }

    bool spend()
    {
        if (stopped_)
            return false;
        if (++instances_ > limits_.maxInstances || layers_ >= limits_.maxLayers) {
            stopped_ = true;
            note(QStringLiteral("The drawing is too large to import whole (more than %1 layers or %2 repeated elements); "
                                "only the first part was imported")
                     .arg(limits_.maxLayers)
                     .arg(limits_.maxInstances));
            return false;
        }
        return true;
    }

    Layer newLayer(LayerKind kind)
    {
        ++layers_;
        return Layer(kind);
    }

    void collectStyleSheets(const Element& element)
    {
        std::vector<const Element*> stack{&element};
        while (!stack.empty()) {
            const Element* e = stack.back();
            stack.pop_back();
            if (e->name == u"style") {
                const QString type = e->attribute(QStringLiteral("type")).trimmed();
                if (type.isEmpty() || type == u"text/css")
                    sheet_.add(e->textContent());
                continue;
            }
            for (auto it = e->children.rbegin(); it != e->children.rend(); ++it)
                stack.push_back(it->get());
        }
        if (sheet_.skippedRules() > 0)
            note(QStringLiteral("Some style rules use selectors this import doesn't support and were not applied"));
        if (sheet_.usedImport())
            note(QStringLiteral("Style sheets imported from other files were not loaded"));
    }

    static QString titleOf(const Element& root)
    {
        for (const auto& child : root.children)
            if (child->name == u"title")
                return child->textContent().simplified().left(200);
        return {};
    }

    // -----------------------------------------------------------------------------------------
    // Cascade

    // The element's declarations, lowest precedence first; worked out once per element, since
    // <use> may visit an element many times.
    const QList<Declaration>& declarationsFor(const Element& e)
    {
        auto it = declarations_.find(&e);
        if (it == declarations_.end())
            it = declarations_.insert(&e, cascade(e));
        return *it;
    }

    // Presentation attributes, then the sheet, then the style attribute; important
    // declarations of the sheet and then of the style attribute outrank all of those.
    QList<Declaration> cascade(const Element& e) const
    {
        QList<Declaration> all;
        const auto& names = presentationAttributes();
        for (auto it = e.attributes.constBegin(); it != e.attributes.constEnd(); ++it)
            if (names.contains(it.key()))
                all.append({it.key(), it.value(), false});
        StyleSheet::Matched sheet;
        if (!sheet_.isEmpty())
            sheet = sheet_.matching(e);
        all += sheet.normal;
        QList<Declaration> inlineImportant;
        const QString inlineStyle = e.attribute(QStringLiteral("style"));
        if (!inlineStyle.isEmpty()) {
            for (const Declaration& d : parseDeclarations(inlineStyle).mid(0, StyleSheet::kMaxDeclarationsPerRule))
                (d.important ? inlineImportant : all).append(d);
        }
        all += sheet.important;
        all += inlineImportant;
        return all;
    }

    void apply(Style& s, Local& local, const QString& name, const QString& value, const Style& parent,
               const LengthContext& lengths)
    {
        const QStringView v = QStringView(value).trimmed();
        if (v == u"inherit")
            return; // inherited values are already in place; element-only ones keep defaults
        if (name == u"fill") {
            if (auto p = parsePaint(v))
                s.fill = *p;
        } else if (name == u"stroke") {
            if (auto p = parsePaint(v))
                s.stroke = *p;
        } else if (name == u"fill-opacity") {
            if (auto o = parseOpacity(v))
                s.fillOpacity = *o;
        } else if (name == u"stroke-opacity") {
            if (auto o = parseOpacity(v))
                s.strokeOpacity = *o;
        } else if (name == u"opacity") {
            if (auto o = parseOpacity(v))
                local.opacity = *o;
        } else if (name == u"fill-rule") {
            if (v == u"evenodd" || v == u"nonzero")
                s.fillEvenOdd = v == u"evenodd";
        } else if (name == u"clip-rule") {
            if (v == u"evenodd" || v == u"nonzero")
                s.clipEvenOdd = v == u"evenodd";
        } else if (name == u"stroke-width") {
            if (auto w = parseLength(v, Axis::other, lengths))
                s.strokeWidth = std::max(*w, 0.0); // a negative width draws no stroke
        } else if (name == u"stroke-linecap") {
            if (v == u"butt")
                s.cap = LineCap::butt;
            else if (v == u"round")
                s.cap = LineCap::round;
            else if (v == u"square")
                s.cap = LineCap::square;
        } else if (name == u"stroke-linejoin") {
            if (v == u"miter" || v == u"miter-clip" || v == u"arcs")
                s.join = LineJoin::miter;
            else if (v == u"round")
                s.join = LineJoin::round;
            else if (v == u"bevel")
                s.join = LineJoin::bevel;
        } else if (name == u"stroke-dasharray") {
            s.dash = parseDashes(v, lengths);
        } else if (name == u"stroke-dashoffset") {
            if (auto o = parseLength(v, Axis::other, lengths))
                s.dashOffset = *o;
        } else if (name == u"color") {
            if (auto c = parseColor(v))
                s.color = *c;
        } else if (name == u"display") {
            local.display = v != u"none";
        } else if (name == u"visibility") {
            if (v == u"visible")
                s.visible = true;
            else if (v == u"hidden" || v == u"collapse")
                s.visible = false;
        } else if (name == u"font-family") {
            const QString family = fontFamilyOf(v);
            if (!family.isEmpty())
                s.fontFamily = family;
        } else if (name == u"font-size") {
            applyFontSize(s, v, parent, lengths);
        } else if (name == u"font-weight") {
            if (v == u"normal")
                s.fontWeight = 400;
            else if (v == u"bold")
                s.fontWeight = 700;
            else if (v == u"bolder")
                s.fontWeight = std::min(900, parent.fontWeight + 300);
            else if (v == u"lighter")
                s.fontWeight = std::max(100, parent.fontWeight - 300);
            else if (auto n = parseNumber(v); n && *n >= 1 && *n <= 1000)
                s.fontWeight = std::clamp(toIntClamped(*n / 100, 1, 9, 4) * 100, 100, 900);
        } else if (name == u"font-style") {
            if (v == u"normal")
                s.italic = false;
            else if (v == u"italic" || v == u"oblique")
                s.italic = true;
        } else if (name == u"text-anchor") {
            if (v == u"start")
                s.anchor = Anchor::start;
            else if (v == u"middle")
                s.anchor = Anchor::middle;
            else if (v == u"end")
                s.anchor = Anchor::end;
        } else if (name == u"letter-spacing") {
            if (v == u"normal")
                s.letterSpacing = 0;
            else if (auto l = parseLength(v, Axis::x, lengths))
                s.letterSpacing = *l;
        } else if (name == u"clip-path") {
            local.clipPath = v == u"none" ? QString() : referenceOrNote(v, QStringLiteral("clipping path"));
        } else if (name == u"mask") {
            local.mask = v == u"none" ? QString() : referenceOrNote(v, QStringLiteral("mask"));
        } else if (name == u"filter") {
            local.filter = v != u"none";
        } else if (name == u"overflow") {
            local.overflowVisible = v == u"visible" || v == u"auto";
        } else if (name == u"stop-color") {
            if (v.compare(u"currentColor", Qt::CaseInsensitive) == 0)
                local.stopCurrentColor = true;
            else if (auto c = parseColor(v))
                local.stopColor = *c;
        } else if (name == u"stop-opacity") {
            if (auto o = parseOpacity(v))
                local.stopOpacity = *o;
        } else if (name.startsWith(u"marker") || name == u"paint-order") {
            applyMarkerProperty(s, name, v);
        } else if (name == u"mix-blend-mode" || name == u"isolation") {
            applyBlendProperty(local, name, v);
        }
    }

    QString referenceOrNote(QStringView value, const QString& what)
    {
        const QString id = localReference(value);
        if (id.isEmpty() && value.startsWith(u"url("))
            note(QStringLiteral("A %1 from another file was not loaded").arg(what));
        return id;
    }

    static void applyFontSize(Style& s, QStringView v, const Style& parent, const LengthContext& lengths)
    {
        static const QHash<QString, double> keywords{
            {QStringLiteral("xx-small"), 9}, {QStringLiteral("x-small"), 10}, {QStringLiteral("small"), 13},
            {QStringLiteral("medium"), 16}, {QStringLiteral("large"), 18}, {QStringLiteral("x-large"), 24},
            {QStringLiteral("xx-large"), 32},
        };
        const auto keyword = keywords.constFind(v.toString());
        if (keyword != keywords.constEnd()) {
            s.fontSize = *keyword;
        } else if (v == u"larger") {
            s.fontSize = parent.fontSize * 1.2;
        } else if (v == u"smaller") {
            s.fontSize = parent.fontSize / 1.2;
        } else if (v.endsWith(u'%')) {
            if (auto n = parseNumber(v.chopped(1)); n && *n >= 0)
                s.fontSize = parent.fontSize * *n / 100;
        } else {
            LengthContext relative = lengths;
            relative.fontSize = parent.fontSize;
            if (auto size = parseLength(v, Axis::other, relative); size && *size >= 0)
                s.fontSize = *size;
        }
        s.fontSize = std::clamp(s.fontSize, 0.0, 1.0e5);
    }

    static std::vector<double> parseDashes(QStringView v, const LengthContext& lengths)
    {
        std::vector<double> dashes;
        if (v == u"none")
            return dashes;
        for (QStringView part : v.split(u',')) {
            for (QStringView token : part.split(u' ', Qt::SkipEmptyParts)) {
                const auto length = parseLength(token.trimmed(), Axis::other, lengths);
                if (!length || *length < 0)
                    return {};
                dashes.push_back(*length);
            }
        }
        double total = 0;
        for (double d : dashes)
            total += d;
        if (!(total > 0))
            return {};
        if (dashes.size() % 2 == 1) {
            const auto copy = dashes;
            dashes.insert(dashes.end(), copy.begin(), copy.end());
        }
        return dashes;
    }

    // The element's context: its style after the cascade and its user space.
    Context derive(const Element& e, const Context& parent, Local& local)
    {
        Context ctx = parent;
        ctx.depth = parent.depth + 1;
        const QList<Declaration> declarations = declarationsFor(e);
        noteUnheldProperties(e, declarations);
        // Font size first: em lengths in the other declarations depend on it.
        for (const Declaration& d : declarations)
            if (d.name == u"font-size")
                apply(ctx.style, local, d.name, d.value, parent.style, parent.lengths);
        ctx.lengths.fontSize = ctx.style.fontSize;
        for (const Declaration& d : declarations)
            if (d.name != u"font-size")
                apply(ctx.style, local, d.name, d.value, parent.style, ctx.lengths);
        const QString transform = cssTransform(e).value_or(e.attribute(QStringLiteral("transform")));
        if (!transform.isEmpty()) {
            if (auto t = parseTransform(transform)) {
                if (const QString origin = e.attribute(QStringLiteral("transform-origin")); !origin.isEmpty()) {
                    const QPointF o = transformOrigin(origin, ctx.lengths);
                    *t = QTransform::fromTranslate(-o.x(), -o.y()) * *t * QTransform::fromTranslate(o.x(), o.y());
                }
                const QTransform combined = *t * parent.ctm;
                if (isFiniteTransform(combined))
                    ctx.ctm = combined;
            }
        }
        return ctx;
    }

    // The point a transform turns about: keywords, percentages of the viewport or lengths, for
    // x then y (a lone top or bottom names y; a lone value leaves the other axis centred).
    static QPointF transformOrigin(const QString& text, const LengthContext& lengths)
    {
        const QStringList parts = text.simplified().split(u' ', Qt::SkipEmptyParts);
        if (parts.isEmpty())
            return {};
        auto value = [&](const QString& part, Axis axis) -> double {
            const double size = axis == Axis::x ? lengths.viewport.width() : lengths.viewport.height();
            if (part == u"left" || part == u"top")
                return 0;
            if (part == u"center")
                return size / 2;
            if (part == u"right" || part == u"bottom")
                return size;
            return parseLength(part, axis, lengths).value_or(0);
        };
        QString x = parts[0], y = parts.size() > 1 ? parts[1] : QStringLiteral("center");
        if (x == u"top" || x == u"bottom" || y == u"left" || y == u"right")
            std::swap(x, y);
        const QPointF o(value(x, Axis::x), value(y, Axis::y));
        return std::isfinite(o.x()) && std::isfinite(o.y()) ? o : QPointF();
    }

    static bool passesConditions(const Element& e)
    {
        if (e.has(QStringLiteral("requiredExtensions")))
            return false;
        if (e.has(QStringLiteral("systemLanguage"))) {
            bool any = false;
            for (const QString& lang : e.attribute(QStringLiteral("systemLanguage")).split(u',')) {
                const QString l = lang.trimmed().toLower();
                if (l == u"en" || l.startsWith(u"en-"))
                    any = true;
            }
            return any;
        }
        return true;
    }

    // -----------------------------------------------------------------------------------------
    // Layers

    // A group of layers built in absolute coordinates; the children end up relative to it.
    std::optional<Layer> makeGroup(std::vector<Layer> children, const QString& name)
    {
        if (children.empty())
            return std::nullopt;
        QRectF bounds = children.front().frame;
        for (const Layer& child : children)
            bounds = unionOf(bounds, child.frame);
        for (Layer& child : children)
            child.frame.translate(-bounds.topLeft());
        Layer group = newLayer(LayerKind::group);
        group.name = name;
        group.frame = bounds;
        group.children = LayerList(children);
        return group;
    }

    // Puts an absolutely placed layer in front-most-back position (index 0) of a container.
    static void insertFirst(Layer& container, Layer child)
    {
        const QRectF bounds = unionOf(container.frame, child.frame);
        const QPointF shift = container.frame.topLeft() - bounds.topLeft();
        std::vector<Layer> kids = container.children.toVector();
        for (Layer& k : kids)
            k.frame.translate(shift);
        child.frame.translate(-bounds.topLeft());
        kids.insert(kids.begin(), std::move(child));
        container.children = LayerList(kids);
        container.frame = bounds;
    }

    std::vector<Layer> convertChildren(const Element& parent, const Context& ctx)
    {
        std::vector<Layer> layers;
        for (const auto& child : parent.children) {
            if (stopped_)
                break;
            if (auto layer = convertElement(*child, ctx))
                layers.push_back(std::move(*layer));
        }
        return layers;
    }

    std::optional<Layer> convertElement(const Element& e, const Context& parent)
    {
        if (e.isText() || !spend())
            return std::nullopt;
        const QString& name = e.name;
        static const QSet<QString> silent{
            QStringLiteral("defs"), QStringLiteral("symbol"), QStringLiteral("clipPath"), QStringLiteral("mask"),
            QStringLiteral("linearGradient"), QStringLiteral("radialGradient"), QStringLiteral("marker"),
            QStringLiteral("style"), QStringLiteral("title"), QStringLiteral("desc"), QStringLiteral("metadata"),
            QStringLiteral("filter"), QStringLiteral("script"), QStringLiteral("stop"), QStringLiteral("font"),
            QStringLiteral("font-face"), QStringLiteral("cursor"), QStringLiteral("view"),
            QStringLiteral("animate"), QStringLiteral("animateTransform"), QStringLiteral("animateMotion"),
            QStringLiteral("set"), QStringLiteral("pattern"), QStringLiteral("solidColor"),
        };
        if (silent.contains(name))
            return std::nullopt;
        if (!passesConditions(e))
            return std::nullopt;
        if (parent.depth >= limits_.maxDepth) {
            note(QStringLiteral("Elements nested more than %1 levels deep were left out").arg(limits_.maxDepth));
            return std::nullopt;
        }
        Local local;
        Context ctx = derive(e, parent, local);
        if (!local.display)
            return std::nullopt;

        std::optional<Layer> layer;
        if (name == u"g" || name == u"a") {
            layer = makeGroup(convertChildren(e, ctx), nameOf(e));
        } else if (name == u"switch") {
            for (const auto& child : e.children)
                if (!child->isText() && choosableInSwitch(*child) && passesConditions(*child)) {
                    layer = convertElement(*child, ctx);
                    break;
                }
        } else if (name == u"svg") {
            layer = convertViewport(e, e, ctx, local, std::nullopt);
        } else if (name == u"use") {
            layer = convertUse(e, ctx, local);
        } else if (name == u"text") {
            if (ctx.clipMode)
                note(QStringLiteral("Text used as a clipping path was left out of the clip"));
            else
                layer = convertText(e, ctx);
        } else if (name == u"image") {
            if (!ctx.clipMode)
                layer = convertImage(e, ctx);
        } else if (name == u"foreignObject") {
            note(QStringLiteral("Embedded web content (foreignObject) was not imported"));
        } else {
            layer = convertShape(e, ctx);
            if (layer && !ctx.clipMode)
                layer = withMarkersAndPaintOrder(e, ctx, std::move(*layer));
        }
        if (!layer)
            return std::nullopt;

        if (layer->name.isEmpty() && name != u"use")
            layer->name = nameOf(e);
        if (ctx.clipMode)
            return layer;
        if (local.opacity < 1)
            layer->opacity *= local.opacity;
        if (local.filter)
            note(QStringLiteral("Filter effects (blur, shadows, colour changes) were not carried over"));
        if (!local.clipPath.isEmpty())
            layer = clipped(std::move(*layer), local.clipPath, ctx, false);
        if (layer && !local.mask.isEmpty())
            layer = masked(std::move(*layer), e, local.mask, ctx);
        if (layer)
            blendAndIsolate(*layer, local);
        return layer;
    }

    // Fills and borders of a shape from the style.
    void paint(Layer& layer, const Context& ctx, const QRectF& userBounds)
    {
        const Style& s = ctx.style;
        if (auto p = resolvePaint(s.fill, s, ctx, userBounds, layer.frame)) {
            Fill fill;
            fill.paint = *p;
            fill.opacity = s.fillOpacity;
            layer.fills.push_back(fill);
        }
        if (s.strokeWidth > 0) {
            if (auto p = resolvePaint(s.stroke, s, ctx, userBounds, layer.frame)) {
                Border border;
                if (const Color* c = p->color())
                    border.color = *c;
                else
                    return; // drawn as a filled outline by outlineGradientStroke()
                border.color.alpha *= s.strokeOpacity;
                const double scale = scaleOf(ctx.ctm);
                border.thickness = std::min(s.strokeWidth * scale, kMaxCoordinate);
                border.position = BorderPosition::center;
                border.cap = s.cap;
                border.join = s.join;
                std::vector<double> dash = s.dash;
                if (!dash.empty() && s.dashOffset != 0) {
                    if (auto shifted = dashesFrom(dash, s.dashOffset, s.cap))
                        dash = std::move(*shifted);
                    else
                        note(QStringLiteral("Dash offsets were not carried over"));
                }
                for (double d : dash)
                    border.dash.push_back(std::min(d * scale, kMaxCoordinate));
                layer.borders.push_back(border);
            }
        }
    }

    std::optional<Paint> resolvePaint(const PaintSpec& spec, const Style& s, const Context& ctx,
                                      const QRectF& userBounds, const QRectF& frame)
    {
        switch (spec.kind) {
        case PaintKind::none:
            return std::nullopt;
        case PaintKind::color:
            return Paint(spec.color);
        case PaintKind::currentColor:
            return Paint(s.color);
        case PaintKind::reference:
            break;
        case PaintKind::contextFill:
        case PaintKind::contextStroke:
            return contextPaint(spec, ctx, frame);
        }
        const Element* target = tree_.byId.value(spec.reference);
        if (target && (target->name == u"linearGradient" || target->name == u"radialGradient")) {
            // A gradient that cannot paint (no stops, an empty box) gives way to the fallback.
            if (auto gradient = gradientPaint(*target, ctx, userBounds, frame, spec))
                return gradient;
        }
        if (target && target->name == u"pattern")
            note(QStringLiteral("Pattern fills were not carried over"));
        else if (spec.reference.isEmpty())
            note(QStringLiteral("Paint from another file was not loaded"));
        if (spec.fallbackKind == PaintKind::color)
            return Paint(spec.fallback);
        if (spec.fallbackKind == PaintKind::currentColor)
            return Paint(s.color);
        return std::nullopt;
    }

    // -----------------------------------------------------------------------------------------
    // Shapes

    std::optional<PathData> shapePath(const Element& e, const Context& ctx)
    {
        const QString& name = e.name;
        const LengthContext& L = ctx.lengths;
        auto length = [&](const char* key, Axis axis, double fallback = 0) {
            return parseLength(e.attribute(QLatin1String(key)), axis, L).value_or(fallback);
        };
        const qint64 left = limits_.maxPathElements - pathElements_;
        if (left <= 0) {
            note(QStringLiteral("The drawing has more than %1 path points; the rest were left out")
                     .arg(limits_.maxPathElements));
            return std::nullopt;
        }
        PathData path;
        if (name == u"rect") {
            const double x = length("x", Axis::x), y = length("y", Axis::y);
            const double w = length("width", Axis::x), h = length("height", Axis::y);
            if (!(w > 0) || !(h > 0))
                return std::nullopt;
            auto rx = parseLength(e.attribute(QStringLiteral("rx")), Axis::x, L);
            auto ry = parseLength(e.attribute(QStringLiteral("ry")), Axis::y, L);
            if (rx && *rx < 0)
                rx.reset();
            if (ry && *ry < 0)
                ry.reset();
            if (!rx)
                rx = ry;
            if (!ry)
                ry = rx;
            const double cx = std::min(rx.value_or(0), w / 2), cy = std::min(ry.value_or(0), h / 2);
            if (cx > 0 && cy > 0) {
                // Quarter ellipses at the corners, the same cubic approximation as circles.
                constexpr double k = 0.5522847498307936;
                path.moveTo({x + cx, y});
                path.lineTo({x + w - cx, y});
                path.cubicTo({x + w - cx + k * cx, y}, {x + w, y + cy - k * cy}, {x + w, y + cy});
                path.lineTo({x + w, y + h - cy});
                path.cubicTo({x + w, y + h - cy + k * cy}, {x + w - cx + k * cx, y + h}, {x + w - cx, y + h});
                path.lineTo({x + cx, y + h});
                path.cubicTo({x + cx - k * cx, y + h}, {x, y + h - cy + k * cy}, {x, y + h - cy});
                path.lineTo({x, y + cy});
                path.cubicTo({x, y + cy - k * cy}, {x + cx - k * cx, y}, {x + cx, y});
                path.close();
            } else {
                path = PathData::rect(QRectF(x, y, w, h));
            }
        } else if (name == u"circle" || name == u"ellipse") {
            const double cx = length("cx", Axis::x), cy = length("cy", Axis::y);
            double rx = 0, ry = 0;
            if (name == u"circle") {
                rx = ry = length("r", Axis::other);
            } else {
                auto x = parseLength(e.attribute(QStringLiteral("rx")), Axis::x, L);
                auto y = parseLength(e.attribute(QStringLiteral("ry")), Axis::y, L);
                rx = x ? *x : y.value_or(0);
                ry = y ? *y : x.value_or(0);
            }
            if (!(rx > 0) || !(ry > 0))
                return std::nullopt;
            path = PathData::ellipse(QRectF(cx - rx, cy - ry, 2 * rx, 2 * ry));
        } else if (name == u"line") {
            path.moveTo({length("x1", Axis::x), length("y1", Axis::y)});
            path.lineTo({length("x2", Axis::x), length("y2", Axis::y)});
        } else if (name == u"polyline" || name == u"polygon") {
            NumberScanner scan(e.attribute(QStringLiteral("points")));
            bool first = true;
            while (true) {
                if (qint64(path.elements().size()) >= left)
                    break;
                const auto x = scan.number();
                scan.skipSpaceAndComma();
                const auto y = x ? scan.number() : std::nullopt;
                scan.skipSpaceAndComma();
                if (!y)
                    break;
                if (first)
                    path.moveTo({*x, *y});
                else
                    path.lineTo({*x, *y});
                first = false;
            }
            if (path.elements().size() < 2)
                return std::nullopt;
            if (name == u"polygon")
                path.close();
        } else if (name == u"path") {
            const QString d = e.attribute(QStringLiteral("d"));
            if (d.size() > limits_.maxPathChars) {
                note(QStringLiteral("Paths with more than %1 characters of data were left out").arg(limits_.maxPathChars));
                return std::nullopt;
            }
            ParsedPath parsed = parsePathData(d, size_t(left));
            if (parsed.truncated)
                note(QStringLiteral("The drawing has more than %1 path points; the rest were left out")
                         .arg(limits_.maxPathElements));
            path = std::move(parsed.path);
        } else {
            return std::nullopt; // not a drawing element
        }
        if (path.isEmpty())
            return std::nullopt;
        pathElements_ += qint64(path.elements().size());
        return path;
    }

    std::optional<Layer> convertShape(const Element& e, const Context& ctx)
    {
        auto user = shapePath(e, ctx);
        if (!user)
            return std::nullopt;
        if (e.name == u"path")
            *user = straightenedCubics(*user);
        const PathData absolute = user->transformed(ctx.ctm);
        const QRectF frame = absolute.bounds();
        if (!absolute.isFinite() || !withinRange(frame)) {
            note(QStringLiteral("Shapes with coordinates out of range were left out"));
            return std::nullopt;
        }
        Layer layer = newLayer(LayerKind::path);
        layer.path = absolute.transformed(QTransform::fromTranslate(-frame.x(), -frame.y()));
        layer.closed = layer.path.isClosed();
        layer.frame = frame;
        if (ctx.clipMode) {
            layer.fills.push_back(Fill{Paint(Color::black())});
            if (ctx.style.clipEvenOdd)
                return evenOddGroup(std::move(layer), nameOf(e));
            return layer;
        }
        layer.visible = ctx.style.visible;
        PatternPaints patterns = patternPaints(ctx, *user, absolute);
        paint(layer, patterns.context, user->bounds());
        const bool free = e.name == u"path" || e.name == u"polygon" || e.name == u"polyline";
        if (free && ctx.style.fillEvenOdd && !layer.fills.empty())
            return outlineGradientStroke(withPatterns(evenOddGroup(std::move(layer), nameOf(e)), std::move(patterns)), *user, ctx);
        return outlineGradientStroke(withPatterns(std::move(layer), std::move(patterns)), *user, ctx);
    }

    // Paths carry no fill rule of their own; a combined shape does, so an even-odd path is
    // wrapped in one that holds its paint.
    Layer evenOddGroup(Layer path, const QString& name)
    {
        Layer group = newLayer(LayerKind::shapeGroup);
        group.name = name;
        group.windingRule = WindingRule::evenOdd;
        group.frame = path.frame;
        group.fills = std::move(path.fills);
        group.borders = std::move(path.borders);
        group.visible = path.visible;
        path.fills.clear();
        path.borders.clear();
        path.frame.moveTopLeft({0, 0});
        group.children = LayerList{path};
        return group;
    }

    // -----------------------------------------------------------------------------------------
    // Containers: nested viewports, use, clipping

    // The element's bounding box in its own user space, from its absolutely placed layer.
    static QRectF userBoundsOf(const Layer& layer, const QTransform& ctm)
    {
        bool invertible = false;
        const QTransform inverse = ctm.inverted(&invertible);
        if (!invertible)
            return {};
        std::optional<QRectF> bounds;
        std::vector<std::pair<const Layer*, QPointF>> stack{{&layer, QPointF()}};
        while (!stack.empty()) {
            auto [l, offset] = stack.back();
            stack.pop_back();
            const QPointF origin = offset + l->frame.topLeft();
            QRectF r;
            if (l->isContainer()) {
                for (const Layer& child : l->children)
                    if (!child.isMask)
                        stack.push_back({&child, origin});
                continue;
            }
            if (l->kind == LayerKind::path)
                r = l->path.transformed(QTransform::fromTranslate(origin.x(), origin.y()) * inverse).bounds();
            else
                r = inverse.mapRect(QRectF(origin, l->frame.size()));
            bounds = bounds ? unionOf(*bounds, r) : r;
        }
        return bounds.value_or(QRectF());
    }

    std::optional<Layer> clipped(Layer layer, const QString& id, const Context& ctx, bool isMask)
    {
        if (!isMask)
            return clipWithPath(std::move(layer), id, ctx);
        const Element* source = tree_.byId.value(id);
        if (!source || source->name != (isMask ? u"mask" : u"clipPath"))
            return layer; // a broken reference leaves the element unclipped
        if (active_.contains(source))
            return layer;

        Local sourceLocal;
        Context clipCtx;
        clipCtx.clipMode = true;
        clipCtx.depth = ctx.depth;
        clipCtx.useDepth = ctx.useDepth;
        clipCtx.lengths = ctx.lengths;
        clipCtx.ctm = ctx.ctm;
        clipCtx = derive(*source, clipCtx, sourceLocal);
        clipCtx.clipMode = true;
        if (!isMask) {
            // The clip path's own transform applies inside the element's user space.
            const QString t = source->attribute(QStringLiteral("transform"));
            clipCtx.ctm = (t.isEmpty() ? QTransform() : parseTransform(t).value_or(QTransform())) * ctx.ctm;
        } else {
            clipCtx.ctm = ctx.ctm;
        }
        const QString unitsKey = isMask ? QStringLiteral("maskContentUnits") : QStringLiteral("clipPathUnits");
        if (source->attribute(unitsKey).trimmed() == u"objectBoundingBox") {
            const QRectF box = userBoundsOf(layer, ctx.ctm);
            if (!(box.width() > 0) || !(box.height() > 0))
                return std::nullopt;
            clipCtx.ctm = QTransform(box.width(), 0, 0, box.height(), box.x(), box.y()) * clipCtx.ctm;
            clipCtx.lengths.viewport = QSizeF(1, 1);
        }
        if (!sourceLocal.clipPath.isEmpty() || !sourceLocal.mask.isEmpty())
            note(QStringLiteral("Clipping paths that are clipped themselves were simplified"));

        active_.insert(source);
        std::vector<Layer> shapes = convertChildren(*source, clipCtx);
        active_.remove(source);
        // Containers inside a clip contribute their outlines.
        std::vector<Layer> flat;
        std::vector<std::pair<Layer, QPointF>> stack;
        for (auto it = shapes.rbegin(); it != shapes.rend(); ++it)
            stack.push_back({*it, QPointF()});
        while (!stack.empty()) {
            auto [l, offset] = stack.back();
            stack.pop_back();
            l.frame.translate(offset);
            if (l.kind == LayerKind::group) {
                const auto kids = l.children.toVector();
                for (auto it = kids.rbegin(); it != kids.rend(); ++it)
                    stack.push_back({*it, l.frame.topLeft()});
            } else {
                flat.push_back(std::move(l));
            }
        }
        if (flat.empty())
            return std::nullopt; // an empty clip hides the element

        Layer mask;
        if (flat.size() == 1) {
            mask = std::move(flat.front());
        } else {
            for (Layer& l : flat)
                l.booleanOp = BooleanOp::unite;
            auto group = makeGroup(std::move(flat), QString());
            mask = std::move(*group);
            mask.kind = LayerKind::shapeGroup;
            mask.fills = {Fill{Paint(Color::black())}};
        }
        mask.isMask = true;
        mask.name = id;
        if (layer.kind == LayerKind::group && !layer.isArtboard && !layer.containsClippingMask()) {
            insertFirst(layer, std::move(mask));
            return layer;
        }
        auto group = makeGroup({std::move(mask), std::move(layer)}, QString());
        return group;
    }

    // -----------------------------------------------------------------------------------------
    // Text and pictures

    // Places a box drawn in user space: the frame keeps the box's size and centre, the
    // rotation and mirroring of the transform go to the layer's own rotation and flips.
    bool placeBox(Layer& layer, const QRectF& box, const QTransform& ctm)
    {
        const double m11 = ctm.m11(), m12 = ctm.m12(), m21 = ctm.m21(), m22 = ctm.m22();
        QRectF frame;
        if (m12 == 0 && m21 == 0) {
            frame = ctm.mapRect(box);
            layer.flippedH = m11 < 0;
            layer.flippedV = m22 < 0;
        } else {
            const double sx = std::hypot(m11, m12);
            const double det = m11 * m22 - m12 * m21;
            if (!(sx > 0) || det == 0)
                return false;
            const double sy = std::abs(det) / sx;
            const double shear = (m11 * m21 + m12 * m22) / (sx * sx);
            if (std::abs(shear) > 1e-6)
                note(QStringLiteral("Skewed text and pictures were imported without their skew"));
            layer.rotation = normalisedDegrees(std::atan2(m12, m11) * 180 / kPi);
            layer.flippedV = det < 0;
            const QPointF centre = ctm.map(box.center());
            const QSizeF size(box.width() * sx, box.height() * sy);
            frame = QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size);
        }
        if (!withinRange(frame)) {
            note(QStringLiteral("Shapes with coordinates out of range were left out"));
            return false;
        }
        layer.frame = frame;
        return true;
    }

    // ---- Markers, context paint and paint order (SvgMarkers.cpp)
    static void applyMarkerProperty(Style& s, const QString& name, QStringView value);
    // The shape's layer with its markers, and fill and stroke split apart when the paint order
    // puts the stroke first: a group, or the layer itself when there is nothing to add.
    Layer withMarkersAndPaintOrder(const Element& e, const Context& ctx, Layer layer);
    std::vector<Layer> markerInstances(const Context& ctx, const PathData& userPath);
    std::vector<Layer> markerInstancesOf(const Element& marker, int kind, const Context& ctx, const PathData& userPath);
    const Context& markerContext(const Element& marker, const Context& shapeCtx);
    // What context-fill and context-stroke stand for in content drawn for the element of `ctx`.
    std::shared_ptr<const ContextPaint> contextPaintOf(const Context& ctx, const QRectF& userBounds);
    std::optional<Paint> contextPaint(const PaintSpec& spec, const Context& ctx, const QRectF& frame);
    // The context paint of a <use>: its own paint, measured against the bounds of its content.
    std::shared_ptr<const ContextPaint> useContextPaint(const Element& target, const Context& useCtx);
    Layer copyOf(const Layer& layer);

    QSet<const Element*> activeMarkers_; // markers being expanded, refused inside themselves
    QHash<const Element*, Context> markerContexts_;
    bool measuring_ = false; // converting <use> content only to measure it


    // ---- Patterns (SvgPatterns.cpp)
    // Fills hold colours and gradients only, so a pattern paint becomes layers: the painted
    // area as a mask, then copies of the pattern's tile across it.

    // A pattern's attributes gathered along its href chain (nearest first), and the pattern
    // whose children draw the tile.
    struct PatternSource {
        const Element* element = nullptr;
        QHash<QString, QString> attributes;
        const Element* childrenFrom = nullptr;
    };

    // What a shape paints with patterns: the shape's context with those paints taken out (or
    // replaced by their fallback), and the masked tiles of its fill and of its stroke.
    struct PatternPaints {
        Context context;
        std::optional<Layer> fill;
        std::optional<Layer> stroke;
    };

    PatternSource resolvePattern(const Element& pattern);
    PatternPaints patternPaints(const Context& ctx, const PathData& user, const PathData& absolute);
    // The shape between its tiled fill and its tiled stroke (paint order: fill, then stroke).
    Layer withPatterns(Layer shape, PatternPaints patterns);
    std::optional<Layer> patternLayer(PaintSpec& spec, const Context& ctx, const QRectF& userBounds,
                                      const PathData& area, double opacity);
    Context patternContentContext(const Element& holder, const Context& shape);
    std::optional<Layer> areaMask(const PathData& area, const QString& name);
    std::optional<Color> averageColor(const Layer& tile, const QRectF& bounds);

    QSet<const Element*> patternsActive_; // patterns whose tile is being converted
    int patternNesting_ = 0;


    // ---- Gradients (SvgGradients.cpp)
    struct GradientSource {
        const Element* element = nullptr;
        QHash<QString, QString> attributes;
        const Element* stopsFrom = nullptr;
    };
    GradientSource resolveGradient(const Element& gradient);
    std::vector<GradientStop> stopsOf(const Element* holder);
    std::optional<Paint> gradientPaint(const Element& element, const Context& ctx, const QRectF& userBounds,
                                       const QRectF& frame, const PaintSpec& spec);
    // A shape whose stroke is a gradient, with that stroke as a filled outline above it.
    Layer outlineGradientStroke(Layer layer, const PathData& user, const Context& ctx);


    // ---- Clip paths (SvgClipPaths.cpp)
    // The element clipped by the <clipPath> `id`: a mask layer under it, or nothing when the clip
    // lets nothing through. A reference to no clip path leaves the element as it is.
    std::optional<Layer> clipWithPath(Layer layer, const QString& id, const Context& ctx);
    // The root's own clip path around everything the drawing holds.
    std::vector<Layer> clipRoot(std::vector<Layer> layers, const QString& id, const Context& ctx);
    // What a <clipPath> lets through for an element whose user space is `ctx` and whose
    // bounding box there is `box`, in that user space (non-zero filled); none when the
    // reference is to be ignored (no clip path there, or a link back into itself).
    std::optional<PathData> clipPathArea(const QString& id, const Context& ctx, const QRectF& box);
    std::optional<PathData> clipPathAreaOf(const Element& clipPath, const Context& ctx, const QRectF& box);
    // The area one child of a <clipPath> adds, mapped by `clipCtx`; none for children that add
    // nothing (invisible ones, containers, pictures).
    std::optional<PathData> clipChildArea(const Element& child, const Context& clipCtx);
    // The style a <clipPath> inherits from its own ancestors (not from the clipped element).
    Style inheritedStyle(const Element& e);
    int clipNesting_ = 0;
    QHash<const Element*, Style> inheritedStyles_;
    QHash<QString, std::optional<PathData>> clipAreas_; // outlines that depend on the viewport alone
    bool clipUsedBox_ = false;     // the outline being worked out measured an element's box
    bool clipIgnoredLink_ = false; // … or ignored a link back into itself


    // ---- Masks (SvgMasks.cpp)
    // The element's layer under the mask `id` names: a group of an alpha or luminance mask layer
    // and the layer. None when the mask hides the element whole (no content, a region of nothing).
    std::optional<Layer> masked(Layer layer, const Element& element, const QString& id, const Context& ctx);
    // The mask element an element's `mask` property names, if any.
    const Element* maskLink(const Element& e);
    // Breaks reference cycles between masks the way common renderers do: a mask's descendant
    // that names the mask again, or names a mask whose content names it back, loses that reference.
    void breakMaskCycles();
    // The style mask content inherits: from the mask's own ancestors, not from its user.
    Context maskContentContext(const Element& mask, const Context& user);
    QSet<const Element*> droppedMasks_; // elements whose mask reference is ignored
    bool maskCyclesBroken_ = false;


    // ---- Blend modes and isolation (SvgBlend.cpp)
    // mix-blend-mode and isolation, which only style sheets and style attributes set.
    void applyBlendProperty(Local& local, const QString& name, QStringView value);
    // Gives the element's layer its blend mode; an isolated group keeps its children's blending
    // inside it.
    void blendAndIsolate(Layer& layer, const Local& local);
    // Drops blend modes inside a group that isolates them where they meet nothing below them in
    // the group; whether some still blend with what lies there.
    bool isolateBlending(Layer& group);


    // ---- Nested viewports, symbols and pictures (SvgViewports.cpp)

    // A nested <svg> or an instantiated <symbol>: its viewBox maps onto its viewport, which
    // clips unless overflow is visible. `size` overrides width and height (from a <use>).
    std::optional<Layer> convertViewport(const Element& e, const Element& sizeSource, Context ctx, const Local& local,
                                         std::optional<QSizeF> size);
    std::optional<Layer> convertUse(const Element& use, Context ctx, const Local& local);
    std::optional<QByteArray> decodeDataUri(const QString& href, QString& mime);
    // The picture of an <image>: its content key (its bytes stored under it) and pixel size.
    std::optional<std::pair<QString, QSize>> picture(const Element& e);
    std::optional<std::pair<QString, QSize>> decodePicture(const Element& e);
    std::optional<Layer> convertImage(const Element& e, const Context& ctx);
    std::optional<QRectF> imageViewport(const Element& e, const Context& ctx, QSizeF intrinsic);
    bool placeSkewedBox(Layer& layer, const QRectF& box, const QTransform& ctm);
    void clipToViewport(Layer& group, const QRectF& viewport, const QTransform& outer);
    static bool looksLikeSvg(const QByteArray& bytes);
    static QSizeF intrinsicSize(const Element& root);
    static std::optional<QByteArray> gunzipped(const QByteArray& bytes, qint64 cap);
    std::optional<Layer> convertSvgPicture(const QByteArray& data, const Element& e, const Context& ctx);

    static constexpr int kMaxPictureDepth = 4; // SVG pictures inside SVG pictures …
    int pictureDepth_ = 0;
    QHash<const Element*, QByteArray> svgPictures_; // embedded SVG pictures by <image>, still encoded

    // The transform property of a style sheet or style attribute, in SVG's transform syntax;
    // it outranks the transform attribute ("none" is an empty transform).
    std::optional<QString> cssTransform(const Element& e);
    // A root that display, a failed condition or a size of zero keeps from showing.
    void hideUnshownRoot(const Element& root, const Local& local, std::vector<Layer>& layers);
    void applyBackground(Layer& board, const Element& root);
    // <switch> chooses among elements that draw; unknown elements are passed over.
    static bool choosableInSwitch(const Element& e);


    // ---- Painting details (SvgPainting.cpp)
    // Cubics whose control points lie on their chord, drawn as the lines they are (a stroke's
    // caps follow the chord, not the vanishing tangent of a control point next to its end).
    static PathData straightenedCubics(const PathData& path);
    // Notes the properties of an element that its layers cannot hold (drawn as if absent).
    void noteUnheldProperties(const Element& e, const QList<Declaration>& declarations);

    // Text: characters with their style and explicit positions, split into runs that share a
    // style and flow on from each other; each run becomes a text layer placed on its baseline.
    struct TextChar {
        QString text; // one character (a surrogate pair stays whole)
        int style = 0;
        std::optional<double> x, y;
        double dx = 0, dy = 0;
    };
    struct TextCollect {
        std::vector<TextChar> chars;
        std::vector<Context> contexts; // by TextChar::style
        struct Range {
            const Element* element;
            size_t start, end;
            int context;
        };
        std::vector<Range> ranges; // elements in document order, outer first
        bool lastSpace = true;
        qsizetype budget = 0;
        bool rotated = false;
    };
    void collectTextChars(const Element& e, const Context& ctx, TextCollect& c, bool preserve);
    void appendTextChars(const QString& text, int context, TextCollect& c, bool preserve);
    std::optional<Layer> convertText(const Element& e, const Context& ctx);
    std::optional<Layer> textRunLayer(const QString& text, const Context& ctx, const QPointF& baseline, double advance,
                                      bool alone);
    static TextRun textRunFor(const QString& text, const Style& s, double scale);
    // Whether characters of two contexts can share one text layer.
    static bool sameTextLook(const Context& a, const Context& b);


    const SVGReader::Limits& limits_;
    const FontService& fonts_;
    const Tree& tree_;
    StyleSheet sheet_;
    QStringList notes_;
    QSet<QString> noted_;
    DocumentSource::Images images_;
    QSet<const Element*> active_; // <use> targets and clip sources being expanded
    int instances_ = 0;
    int layers_ = 0;
    qint64 pathElements_ = 0;
    qint64 imageBytes_ = 0;
    qint64 textChars_ = 0;
    QHash<const Element*, QList<Declaration>> declarations_;
    // Decoded pictures by element, so that copies made by <use> decode nothing twice.
    QHash<const Element*, std::optional<std::pair<QString, QSize>>> pictures_;
    bool stopped_ = false;
};


} // namespace ql::svgimport
