/*
 * Turns a zip-packed Sketch document into the layer model. The document's JSON names the page
 * entries; symbol masters are gathered from those pages and from the foreign symbols first, and
 * only then is each page parsed and converted recursively, since an instance is filled with the
 * converted layers of its master. One Context travels through the whole conversion and carries the
 * notes, masters, pictures, counters and memory budget. Running out of that budget fails the whole
 * read, while a smaller problem usually becomes a note and the reading goes on.
 */
#include "core/sketch/SketchReader.h"

#include "core/ImageKey.h"
#include "core/import/ImportSupport.h"
#include "core/import/MemoryBudget.h"
#include "core/Numbers.h"
#include "core/geom/Outline.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <cmath>

namespace ql {

namespace {

const QString kNotSketch = QStringLiteral("This isn't a Sketch file");

// Chosen by the "SQLite format 3" signature at the start of the bytes, which is tested before the
// zip signature so that such a file gets this message and not the general one.
const QString kTooOld = QStringLiteral("This Sketch file is from a version before Sketch 43 and can't be read");

QString damaged(const QString& why)
{
    return QStringLiteral("This Sketch file is damaged: %1").arg(why);
}

// Call it once the budget has refused something, as the text ends with the budget's own reason.
QString tooLarge(const MemoryBudget& memory)
{
    return QStringLiteral("This Sketch file is too large to open: %1").arg(memory.reason());
}

// The memory parsed JSON takes, from a scan of its text that allocates nothing: every value and
// key is an element of 16 bytes in a list that may have grown to twice its size, every object
// and array a container of its own, and strings keep their text.
qint64 parsedJsonBytes(const QByteArray& json)
{
    // The count starts at 1 for the root value, which no comma, colon or bracket stands for.
    qint64 elements = 1, containers = 0;
    bool inString = false;
    for (const char* p = json.constData(), *end = p + json.size(); p < end; ++p) {
        const char c = *p;
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string. Otherwise the punctuation in the rest of the text would be counted as
            // structure.
            if (c == '\\')
                ++p;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case ',': ++elements; break;
        case ':': ++elements; break;
        case '[':
        case '{': ++containers; ++elements; break;
        default: break;
        }
    }
    // For {"a":[1,2]} that is 11 bytes, 5 elements (the root, two brackets, a colon and a comma)
    // and 2 containers: 22 + 160 + 320 = 502 bytes.
    return 2 * qint64(json.size()) + 32 * elements + 160 * containers;
}

// A missing key, a null, a string such as "3" or a boolean is not a JSON number and gives the
// fallback. Callers rely on this to look up keys in objects that may be absent.
double num(const QJsonValue& v, double fallback = 0)
{
    return v.isDouble() ? finiteOr(v.toDouble(), fallback) : fallback;
}

// "{x, y}" in unit coordinates.
QPointF unitPoint(const QJsonValue& v, bool* bad = nullptr)
{
    // The braces are optional: "{0.5, 1}" and "0.5,1" both give (0.5, 1). A value that is not a
    // string becomes an empty text here and fails the test for two parts below.
    QString s = v.toString().trimmed();
    if (s.startsWith(QLatin1Char('{')))
        s.remove(0, 1);
    if (s.endsWith(QLatin1Char('}')))
        s.chop(1);
    const QStringList parts = s.split(QLatin1Char(','));
    if (parts.size() != 2) {
        if (bad)
            *bad = true;
        return {};
    }
    bool okx = false, oky = false;
    const double x = parts[0].trimmed().toDouble(&okx), y = parts[1].trimmed().toDouble(&oky);
    if (!okx || !oky || !std::isfinite(x) || !std::isfinite(y) || std::abs(x) > 1e6 || std::abs(y) > 1e6) {
        if (bad)
            *bad = true;
        return {};
    }
    return {x, y};
}

// The fallback applies only when the value is no object at all. Inside an object a missing channel
// counts as 0 and a missing alpha as 1, so {"red": 1} is opaque red.
Color color(const QJsonValue& v, Color fallback = Color::black())
{
    if (!v.isObject())
        return fallback;
    const QJsonObject o = v.toObject();
    return Color{num(o[QLatin1String("red")]), num(o[QLatin1String("green")]), num(o[QLatin1String("blue")]),
                 num(o[QLatin1String("alpha")], 1)}
        .clamped();
}

// The overrides in force inside a symbol instance: each enclosing instance's own, keyed by the
// path of object ids from the outermost instance down. An outer instance's override wins, and
// within one instance the first of a name.
struct Overrides {
    // Not owned: it points at the set held on the stack by the convert call of the enclosing
    // instance, which stays alive while that instance's layers are read. Null for the outermost
    // instance.
    const Overrides* outer = nullptr;
    // Full path to value. The code that fills it skips names already present, which is what makes
    // the first of a name win.
    QHash<QString, QString> values;

    std::optional<QString> find(const QString& name) const
    {
        // The outer set is asked first, and it asks its own outer set in turn, so the search
        // starts at the outermost instance and this set answers only when none around it does.
        if (outer)
            if (std::optional<QString> v = outer->find(name))
                return v;
        const auto it = values.constFind(name);
        return it == values.constEnd() ? std::nullopt : std::optional<QString>(*it);
    }
};

// Passed by reference through the whole conversion, so counts and notes run on from page to page.
// The pointers own nothing and must outlive the conversion.
struct Context {
    Zip* zip = nullptr;
    const SketchReader::Limits* limits = nullptr;
    const FontService* fonts = nullptr;
    DocumentSource::Images* images = nullptr;
    MemoryBudget* memory = nullptr;
    import::Notes notes;
    QHash<QString, QJsonObject> masters; // symbolID → symbol master
    // Counts converted layers over all pages, with a master's layers counted again for each
    // instance that expands it. The layer limit therefore also bounds what nested symbols can
    // multiply into.
    int layerCount = 0;
    // Set when a layer beyond the limit is met. It ends the loops over sibling layers and keeps
    // the note about the limit from being added more than once.
    bool layerCapHit = false;
    QSet<QString> expanding; // symbol ids being expanded (cycle guard)
    int instanceDepth = 0;   // symbol instances being expanded around the current layer
};

// At most 64 entries are kept, each between 0 and 10000, and an entry that is not a number becomes
// 0.
std::vector<double> dashes(const QJsonArray& a)
{
    std::vector<double> out;
    for (const QJsonValue& v : a) {
        if (out.size() >= 64)
            break;
        out.push_back(clampFinite(num(v), 0, 10000, 0));
    }
    return out;
}

// The result has at least one stop whatever the input. The border code depends on that when it
// takes the first stop's colour.
Gradient gradient(const QJsonObject& g)
{
    Gradient out;
    switch (int(num(g[QLatin1String("gradientType")]))) {
    case 1:
        out.kind = GradientKind::radial;
        break;
    case 2:
        out.kind = GradientKind::angular;
        break;
    default:
        out.kind = GradientKind::linear;
    }
    // No flag is passed for unreadable points, so a bad end of a gradient silently becomes (0, 0),
    // unlike the points of a path.
    out.from = unitPoint(g[QLatin1String("from")]);
    out.to = unitPoint(g[QLatin1String("to")]);
    // A missing, zero or negative length becomes 1, and a positive one is kept between 0.001 and
    // 1000.
    const double ellipse = num(g[QLatin1String("elipseLength")], 1);
    out.ellipse = ellipse > 0 ? clampFinite(ellipse, 0.001, 1000, 1) : 1;
    const QJsonArray stops = g[QLatin1String("stops")].toArray();
    for (const QJsonValue& s : stops) {
        if (out.stops.size() >= 256)
            break;
        const QJsonObject so = s.toObject();
        out.stops.push_back({color(so[QLatin1String("color")]), clampFinite(num(so[QLatin1String("position")]), 0, 1, 0)});
    }
    if (out.stops.empty())
        out.stops = {{Color::white(), 0}, {Color::black(), 1}};
    return out;
}

// Needs the layer's name to be set already, because the notes quote it. Fills, borders and shadows
// are appended in the order of the file.
void readStyle(const QJsonObject& style, Layer& layer, Context& ctx)
{
    const QJsonObject context = style[QLatin1String("contextSettings")].toObject();
    layer.opacity = clampFinite(num(context[QLatin1String("opacity")], 1), 0, 1, 1);
    // Modes 0…15 run in our order; 16 and 17 (plus darker, plus lighter) have no match.
    const double blend = num(context[QLatin1String("blendMode")]);
    // The number is cast straight to BlendMode, so this depends on the numbering of that enum:
    // reordering its first sixteen values would change how files look. Numbers outside 0 to 17
    // leave the layer's default mode, without a note.
    if (blend >= 0 && blend <= 15) {
        layer.blendMode = BlendMode(toIntClamped(blend, 0, 15, 0));
    } else if (blend == 16) {
        layer.blendMode = BlendMode::multiply;
        ctx.notes.add(QStringLiteral("The plus darker blend mode was drawn as multiply (“%1”)").arg(layer.name));
    } else if (blend == 17) {
        layer.blendMode = BlendMode::screen;
        ctx.notes.add(QStringLiteral("The plus lighter blend mode was drawn as screen (“%1”)").arg(layer.name));
    }

    for (const QJsonValue& v : style[QLatin1String("fills")].toArray()) {
        const QJsonObject f = v.toObject();
        Fill fill;
        fill.enabled = f[QLatin1String("isEnabled")].toBool(true);
        fill.opacity = clampFinite(num(f[QLatin1String("contextSettings")].toObject()[QLatin1String("opacity")], 1), 0, 1, 1);
        // A missing type counts as 0, a plain colour. Types other than 0 and 1 are dropped with a
        // note, even when the fill is switched off.
        const int type = int(num(f[QLatin1String("fillType")]));
        if (type == 0) {
            fill.paint = color(f[QLatin1String("color")]);
        } else if (type == 1) {
            fill.paint = gradient(f[QLatin1String("gradient")].toObject());
        } else {
            ctx.notes.add(QStringLiteral("Pattern and noise fills were not carried over (“%1”)").arg(layer.name));
            continue;
        }
        layer.fills.push_back(std::move(fill));
    }

    // Dashes, caps and joins are stored once per style, so every border of the layer gets the same
    // ones.
    const QJsonObject options = style[QLatin1String("borderOptions")].toObject();
    const std::vector<double> dash = dashes(options[QLatin1String("dashPattern")].toArray());
    const int cap = int(num(options[QLatin1String("lineCapStyle")]));
    const int join = int(num(options[QLatin1String("lineJoinStyle")]));
    for (const QJsonValue& v : style[QLatin1String("borders")].toArray()) {
        const QJsonObject b = v.toObject();
        Border border;
        border.enabled = b[QLatin1String("isEnabled")].toBool(true);
        border.thickness = clampFinite(num(b[QLatin1String("thickness")], 1), 0, 10000, 1);
        const int position = int(num(b[QLatin1String("position")]));
        border.position = position == 1 ? BorderPosition::inside
                          : position == 2 ? BorderPosition::outside
                                          : BorderPosition::center;
        // The model's border has a single colour, so a gradient is reduced to its first stop.
        if (int(num(b[QLatin1String("fillType")])) == 1) {
            const Gradient g = gradient(b[QLatin1String("gradient")].toObject());
            border.color = g.stops.front().color;
            ctx.notes.add(QStringLiteral("Gradient borders became solid (“%1”)").arg(layer.name));
        } else {
            border.color = color(b[QLatin1String("color")]);
        }
        // Border opacity is folded into the colour's alpha: an alpha of 0.5 with an opacity of 0.4
        // gives 0.2.
        const double alpha = clampFinite(num(b[QLatin1String("contextSettings")].toObject()[QLatin1String("opacity")], 1), 0, 1, 1);
        border.color.alpha *= alpha;
        border.dash = dash;
        border.cap = cap == 1 ? LineCap::round : cap == 2 ? LineCap::square : LineCap::butt;
        border.join = join == 1 ? LineJoin::round : join == 2 ? LineJoin::bevel : LineJoin::miter;
        layer.borders.push_back(std::move(border));
    }

    // Both kinds end up in one list, outer shadows before inner ones because of the order of the
    // two calls below. A shadow without a colour is half-transparent black.
    auto shadows = [&](const QJsonArray& list, bool inner) {
        for (const QJsonValue& v : list) {
            const QJsonObject s = v.toObject();
            Shadow shadow;
            shadow.enabled = s[QLatin1String("isEnabled")].toBool(true);
            shadow.color = color(s[QLatin1String("color")], Color{0, 0, 0, 0.5});
            shadow.x = clampFinite(num(s[QLatin1String("offsetX")]), -10000, 10000, 0);
            shadow.y = clampFinite(num(s[QLatin1String("offsetY")]), -10000, 10000, 0);
            shadow.blur = clampFinite(num(s[QLatin1String("blurRadius")]), 0, 10000, 0);
            shadow.spread = clampFinite(num(s[QLatin1String("spread")]), -10000, 10000, 0);
            shadow.inner = inner;
            layer.shadows.push_back(shadow);
        }
    };
    shadows(style[QLatin1String("shadows")].toArray(), false);
    shadows(style[QLatin1String("innerShadows")].toArray(), true);

    const QJsonObject blur = style[QLatin1String("blur")].toObject();
    // A missing flag means off here, whereas fills, borders and shadows without the flag count as
    // enabled.
    if (blur[QLatin1String("isEnabled")].toBool(false))
        ctx.notes.add(QStringLiteral("Blurs were not carried over (“%1”)").arg(layer.name));
}

// Needs the layer's frame as well as its name, since a size given in absolute terms is turned into
// a scale by dividing by the frame.
void readExportOptions(const QJsonObject& o, Layer& layer, Context& ctx)
{
    const QJsonArray formats = o[QLatin1String("exportOptions")].toObject()[QLatin1String("exportFormats")].toArray();
    for (const QJsonValue& v : formats) {
        const QJsonObject f = v.toObject();
        ExportOption option;
        QString format = f[QLatin1String("fileFormat")].toString().toLower();
        if (format == QLatin1String("jpeg"))
            format = QStringLiteral("jpg");
        if (format != QLatin1String("png") && format != QLatin1String("jpg") && format != QLatin1String("svg")) {
            ctx.notes.add(QStringLiteral("Export formats other than PNG, JPEG and SVG were left out (“%1”)").arg(layer.name));
            continue;
        }
        option.format = format;
        const int scaleType = int(num(f[QLatin1String("visibleScaleType")]));
        const double size = num(f[QLatin1String("absoluteSize")]);
        // Scale type 1 gives a target width and type 2 a target height: an absolute size of 200 on
        // a frame 100 wide becomes scale 2. If that side of the frame is zero, the file's own
        // scale is used, which avoids a division by zero.
        double scale = num(f[QLatin1String("scale")], 1);
        if (scaleType == 1 && layer.frame.width() > 0)
            scale = size / layer.frame.width();
        else if (scaleType == 2 && layer.frame.height() > 0)
            scale = size / layer.frame.height();
        option.scale = clampFinite(scale, 0.01, 100, 1);
        // Without this, a scale of zero or less would come out as the smallest one allowed, 0.01.
        // It happens, for example, when a width is asked for but the absolute size is missing.
        if (scale <= 0)
            option.scale = 1;
        const QString name = f[QLatin1String("name")].toString();
        if (!name.isEmpty()) {
            // The model has a suffix only, so a name meant as a prefix (naming scheme 1) is still
            // kept, but on the other side.
            if (int(num(f[QLatin1String("namingScheme")])) == 1)
                ctx.notes.add(QStringLiteral("Export name prefixes became suffixes (“%1”)").arg(layer.name));
            option.suffix = name.left(200);
        }
        layer.exportOptions.push_back(option);
    }
}

// Unknown numbers count as straight, and so does 1, which the caller passes when the mode is
// missing.
CurveMode curveMode(int sketch)
{
    switch (sketch) {
    case 2:
        return CurveMode::mirrored;
    case 3:
        return CurveMode::aligned;
    case 4:
        return CurveMode::free;
    default:
        return CurveMode::straight;
    }
}

// The outline of a Sketch shape from its curve points (unit coordinates of the frame).
void readPoints(const QJsonObject& o, Layer& layer, Context& ctx)
{
    // Runs after the frame is set, because the points are scaled by its size. The resulting path
    // is relative to the frame's own corner: x and y are not added.
    const QJsonArray points = o[QLatin1String("points")].toArray();
    const double w = layer.frame.width(), h = layer.frame.height();
    struct P {
        QPointF at, from, to;
        bool hasFrom = false, hasTo = false;
        double radius = 0;
        CurveMode mode = CurveMode::straight;
    };
    std::vector<P> ps;
    // One flag serves all points, so a path with many unreadable points gets a single note.
    bool bad = false;
    const int count = std::min<int>(int(points.size()), ctx.limits->maxPoints);
    if (points.size() > ctx.limits->maxPoints)
        ctx.notes.add(QStringLiteral("A path with too many points was cut short (“%1”)").arg(layer.name));
    ps.reserve(size_t(count));
    // Unit coordinates times the frame size: in a frame 200 wide and 100 high, "{0.5, 1}" becomes
    // (100, 100).
    auto scaled = [&](QPointF u) { return QPointF(import::coordinate(u.x() * w), import::coordinate(u.y() * h)); };
    for (int i = 0; i < count; ++i) {
        const QJsonObject p = points[i].toObject();
        P q;
        q.at = scaled(unitPoint(p[QLatin1String("point")], &bad));
        // A missing handle is placed on its point. The comparison below then finds no distance
        // between them, and the handle counts as unused unless the file's flag says otherwise.
        q.from = p.contains(QLatin1String("curveFrom")) ? scaled(unitPoint(p[QLatin1String("curveFrom")], &bad)) : q.at;
        q.to = p.contains(QLatin1String("curveTo")) ? scaled(unitPoint(p[QLatin1String("curveTo")], &bad)) : q.at;
        // Older documents leave the flags out; a handle away from its point is in use then.
        q.hasFrom = p[QLatin1String("hasCurveFrom")].toBool(q.from != q.at);
        q.hasTo = p[QLatin1String("hasCurveTo")].toBool(q.to != q.at);
        q.radius = clampFinite(num(p[QLatin1String("cornerRadius")]), 0, kMaxCoordinate, 0);
        q.mode = curveMode(int(num(p[QLatin1String("curveMode")], 1)));
        ps.push_back(q);
    }
    if (bad)
        ctx.notes.add(QStringLiteral("Unreadable path points were set to 0 (“%1”)").arg(layer.name));

    const bool closed = o[QLatin1String("isClosed")].toBool(true);
    layer.closed = closed;
    PathData path;
    if (!ps.empty()) {
        path.moveTo(ps[0].at);
        // A segment from a to b uses the outgoing handle of a and the incoming handle of b. When
        // only one is in use, the other control point falls on its own anchor; when neither is,
        // the segment is a plain line.
        auto segment = [&](const P& a, const P& b) {
            if (a.hasFrom || b.hasTo)
                path.cubicTo(a.hasFrom ? a.from : a.at, b.hasTo ? b.to : b.at, b.at);
            else
                path.lineTo(b.at);
        };
        for (size_t i = 1; i < ps.size(); ++i)
            segment(ps[i - 1], ps[i]);
        if (closed) {
            // Closing a path already draws a straight line back to the start, so the last segment
            // is added only when it is curved. A single point has no segment to add.
            if (ps.size() > 1 && (ps.back().hasFrom || ps.front().hasTo))
                segment(ps.back(), ps.front());
            path.close();
        }
    }
    layer.path = path;
    // One mode is stored per point, in point order. The curved closing segment adds a further
    // element to the path but no entry here, so the two lists need not be equally long.
    layer.curveModes.clear();
    layer.pointRadii.clear();
    bool same = true;
    for (const P& p : ps) {
        layer.curveModes.push_back(p.mode);
        if (p.radius != ps.front().radius)
            same = false;
    }
    const double fixed = clampFinite(num(o[QLatin1String("fixedRadius")]), 0, kMaxCoordinate, 0);
    // Equal radii are stored as one number and differing ones as a list with an entry per point.
    // Radii 8, 8, 8, 8 give a corner radius of 8 and an empty list; 8, 0, 8, 8 fill the list and
    // leave the corner radius alone. The fixed radius counts only when the shape has no points.
    if (same) {
        layer.cornerRadius = ps.empty() ? fixed : std::max(ps.front().radius, 0.0);
    } else {
        for (const P& p : ps)
            layer.pointRadii.push_back(p.radius);
    }
}

// Unknown numbers, and the 0 that a missing alignment is read as, mean left.
TextAlignment alignment(int sketch)
{
    switch (sketch) {
    case 1:
        return TextAlignment::right;
    case 2:
        return TextAlignment::center;
    case 3:
        return TextAlignment::justified;
    case 4:
        return TextAlignment::natural;
    default:
        return TextAlignment::left;
    }
}

void readText(const QJsonObject& o, Layer& layer, Context& ctx)
{
    // The whole text becomes one run. Its style is merged from two places: the layer's text style
    // first, then the attributes of the first stretch of text on top.
    const QJsonObject attributed = o[QLatin1String("attributedString")].toObject();
    QString text = attributed[QLatin1String("string")].toString();
    if (text.size() > ctx.limits->maxTextLength) {
        text.truncate(ctx.limits->maxTextLength);
        ctx.notes.add(QStringLiteral("A very long text was cut short (“%1”)").arg(layer.name));
    }
    TextRun run;
    run.text = text;
    const QJsonArray runs = attributed[QLatin1String("attributes")].toArray();
    // The text style carries the attributes of an empty text and a fallback for missing ones.
    QJsonObject attrs = o[QLatin1String("style")].toObject()[QLatin1String("textStyle")].toObject()[QLatin1String("encodedAttributes")].toObject();
    if (!runs.isEmpty()) {
        // Copied key by key, so a key the first stretch lacks keeps the text style's value. If the
        // style has a font and a colour and the stretch only a colour, the font stays. Keys are
        // replaced whole, not merged deeper.
        const QJsonObject first = runs[0].toObject()[QLatin1String("attributes")].toObject();
        for (auto it = first.begin(); it != first.end(); ++it)
            attrs[it.key()] = it.value();
        for (int i = 1; i < runs.size(); ++i) {
            // Compared with the first stretch's raw attributes, not with the merged ones. The
            // first difference is enough for the note, so the loop stops there.
            if (runs[i].toObject()[QLatin1String("attributes")].toObject() != first) {
                ctx.notes.add(QStringLiteral("Text with mixed styles took the style of its first characters (“%1”)").arg(layer.name));
                break;
            }
        }
    }
    const QJsonObject font = attrs[QLatin1String("MSAttributedStringFontAttribute")].toObject()[QLatin1String("attributes")].toObject();
    const QString fontName = font[QLatin1String("name")].toString().left(200);
    if (!fontName.isEmpty())
        run.font = fontName;
    run.size = clampFinite(num(font[QLatin1String("size")], 12), 0.1, 10000, 12);
    // Weight and slant are judged from what follows the first hyphen: "Helvetica-BoldOblique"
    // gives "BoldOblique". A name without a hyphen gives an empty text here.
    run.weight = import::weightFromName(fontName.section(QLatin1Char('-'), 1));
    run.italic = import::italicFromName(fontName.section(QLatin1Char('-'), 1));
    // Two keys may hold the colour and the first takes precedence. With neither, the run keeps its
    // default colour.
    if (attrs.contains(QLatin1String("MSAttributedStringColorAttribute")))
        run.color = color(attrs[QLatin1String("MSAttributedStringColorAttribute")]);
    else if (attrs.contains(QLatin1String("NSColor")))
        run.color = color(attrs[QLatin1String("NSColor")]);
    run.kern = clampFinite(num(attrs[QLatin1String("kerning")]), -1000, 1000, 0);
    const QJsonObject paragraph = attrs[QLatin1String("paragraphStyle")].toObject();
    run.alignment = alignment(int(num(paragraph[QLatin1String("alignment")])));
    // The minimum height is used only when the maximum is missing or no number. A result of 0
    // means no line height was set, and the run keeps its default.
    const double lineHeight = num(paragraph[QLatin1String("maximumLineHeight")], num(paragraph[QLatin1String("minimumLineHeight")]));
    if (lineHeight > 0) {
        // The model keeps a multiple of the font's own line spacing.
        const double natural = ctx.fonts->lineSpacing(run.font, run.size);
        // A line height of 24 with a natural spacing of 16 is stored as 1.5. It is worked out from
        // the run's font and size, so both must be set before this.
        run.lineHeight = clampFinite(lineHeight / natural, 0.01, 100, 0);
    }
    layer.text = run;
}

// Whether Sketch laid the text out without wrapping: auto-width text (text behaviour 0), or a
// fixed width whose frame holds a single line.
bool laidOutUnwrapped(const QJsonObject& o, const Layer& layer, const Context& ctx)
{
    // A missing value also counts as 0. The layer must already hold its final text, as the tests
    // below look at its content and font.
    if (int(num(o[QLatin1String("textBehaviour")])) == 0)
        return true;
    if (layer.text->text.contains(QLatin1Char('\n')))
        return false;
    const double natural = ctx.fonts->lineSpacing(layer.text->font, layer.text->size);
    const double line = layer.text->lineHeight > 0 ? natural * layer.text->lineHeight : natural;
    return layer.frame.height() < 1.5 * line;
}

// Layers already converted, by Sketch class.
std::optional<Layer> convert(const QJsonObject& o, Context& ctx, int depth, const Overrides* overrides,
                             const QString& overridePrefix);

// Sets what the layer kinds share. The order matters: the name comes first because the notes quote
// it, and the frame comes before the export options, which divide by its size.
void applyCommon(const QJsonObject& o, Layer& layer, Context& ctx)
{
    layer.name = o[QLatin1String("name")].toString().left(1000);
    const QJsonObject f = o[QLatin1String("frame")].toObject();
    const double x = num(f[QLatin1String("x")]), y = num(f[QLatin1String("y")]);
    const double w = num(f[QLatin1String("width")]), h = num(f[QLatin1String("height")]);
    // Negative positions are normal and pass up to the limit, but a negative size does not. The
    // note is needed because the next statement changes such values.
    if (std::abs(x) > kMaxCoordinate || std::abs(y) > kMaxCoordinate || w < 0 || h < 0 || w > kMaxCoordinate
        || h > kMaxCoordinate)
        ctx.notes.add(QStringLiteral("Impossible positions or sizes were repaired (“%1”)").arg(layer.name));
    layer.frame = QRectF(import::coordinate(x), import::coordinate(y), import::length(w), import::length(h));
    // Sketch turns counter-clockwise; the model turns clockwise.
    layer.rotation = normalisedDegrees(-num(o[QLatin1String("rotation")]));
    layer.flippedH = o[QLatin1String("isFlippedHorizontal")].toBool(false);
    layer.flippedV = o[QLatin1String("isFlippedVertical")].toBool(false);
    layer.visible = o[QLatin1String("isVisible")].toBool(true);
    layer.locked = o[QLatin1String("isLocked")].toBool(false);
    layer.isMask = o[QLatin1String("hasClippingMask")].toBool(false);
    // The mask mode is looked at only for layers that are masks; others keep the default.
    if (layer.isMask && num(o[QLatin1String("clippingMaskMode")]) == 1)
        layer.maskMode = MaskMode::alpha;
    layer.aspectLocked = f[QLatin1String("constrainProportions")].toBool(false);
    // The fallback of -1 tells a missing operation apart from 0, which is unite.
    switch (int(num(o[QLatin1String("booleanOperation")], -1))) {
    case 0:
        layer.booleanOp = BooleanOp::unite;
        break;
    case 1:
        layer.booleanOp = BooleanOp::subtract;
        break;
    case 2:
        layer.booleanOp = BooleanOp::intersect;
        break;
    case 3:
        layer.booleanOp = BooleanOp::difference;
        break;
    default:
        layer.booleanOp = BooleanOp::none;
    }
    readStyle(o[QLatin1String("style")].toObject(), layer, ctx);
    readExportOptions(o, layer, ctx);
}

// The source of the children need not be the layer's own object: for a symbol instance it is the
// master, while the layer is the instance. Order is kept, and children that convert to nothing are
// skipped.
void readChildren(const QJsonObject& o, Layer& layer, Context& ctx, int depth, const Overrides* overrides,
                  const QString& prefix)
{
    std::vector<Layer> children;
    for (const QJsonValue& v : o[QLatin1String("layers")].toArray()) {
        // Checked before each child, so reading stops soon after a limit is hit. The children
        // converted so far are still stored.
        if (ctx.layerCapHit || ctx.memory->exhausted())
            break;
        if (std::optional<Layer> c = convert(v.toObject(), ctx, depth + 1, overrides, prefix))
            children.push_back(std::move(*c));
    }
    layer.children = LayerList(children);
}

std::optional<QString> overrideValue(const Overrides* overrides, const QString& name)
{
    return overrides ? overrides->find(name) : std::nullopt;
}

// Converts one layer with all it contains. No value means the layer is left out, and callers
// simply skip it. The overrides are null outside symbol instances, and the prefix is the path that
// precedes a layer's id in override names. Depth is 0 for layers directly on a page.
std::optional<Layer> convert(const QJsonObject& o, Context& ctx, int depth, const Overrides* overrides,
                             const QString& prefix)
{
    const QString cls = o[QLatin1String("_class")].toString();
    if (depth > ctx.limits->maxDepth) {
        ctx.notes.add(QStringLiteral("Layers nested more than %1 deep were left out").arg(ctx.limits->maxDepth));
        return std::nullopt;
    }
    // Each branch below counts its layer before reading children, so nested layers see an
    // up-to-date count.
    if (ctx.layerCount >= ctx.limits->maxLayers) {
        if (!ctx.layerCapHit)
            ctx.notes.add(QStringLiteral("Only the first %1 layers were read").arg(ctx.limits->maxLayers));
        ctx.layerCapHit = true;
        return std::nullopt;
    }
    const QString objectID = o[QLatin1String("do_objectID")].toString();

    Layer layer;
    if (cls == QLatin1String("group") || cls == QLatin1String("artboard") || cls == QLatin1String("symbolMaster")
        || cls == QLatin1String("shapeGroup")) {
        // Assigning replaces the whole layer, so it has to come before applyCommon fills it in.
        layer = Layer(cls == QLatin1String("shapeGroup") ? LayerKind::shapeGroup : LayerKind::group);
        ++ctx.layerCount;
        applyCommon(o, layer, ctx);
        // The rule is looked for on the group itself, then in its style, and is 1 if neither has
        // it. Only 0 means non-zero winding; other numbers mean even-odd.
        if (cls == QLatin1String("shapeGroup"))
            layer.windingRule = int(num(o[QLatin1String("windingRule")], num(o[QLatin1String("style")].toObject()[QLatin1String("windingRule")], 1))) == 0
                                    ? WindingRule::nonZero
                                    : WindingRule::evenOdd;
        if (cls == QLatin1String("artboard") || cls == QLatin1String("symbolMaster")) {
            // An artboard inside a group is drawn as a plain group.
            layer.isArtboard = depth == 0;
            if (o[QLatin1String("hasBackgroundColor")].toBool(false))
                layer.artboardBackground = color(o[QLatin1String("backgroundColor")], Color::white());
            layer.exportsBackground = o[QLatin1String("includeBackgroundColorInExport")].toBool(true);
        }
        readChildren(o, layer, ctx, depth, overrides, prefix);
        return layer;
    }
    if (cls == QLatin1String("rectangle") || cls == QLatin1String("oval") || cls == QLatin1String("polygon")
        || cls == QLatin1String("star") || cls == QLatin1String("triangle") || cls == QLatin1String("shapePath")) {
        layer = Layer(LayerKind::path);
        ++ctx.layerCount;
        applyCommon(o, layer, ctx);
        // The outline comes from the stored points for all these classes, rectangles and ovals
        // included. Stars and polygons also keep their side count and inner ratio below.
        readPoints(o, layer, ctx);
        if (cls == QLatin1String("star") || cls == QLatin1String("polygon")) {
            layer.autoShape = cls == QLatin1String("star") ? AutoShapeKind::star : AutoShapeKind::polygon;
            layer.sides = toIntClamped(num(o[QLatin1String("numberOfPoints")], 5), kMinAutoShapeSides, kMaxAutoShapeSides, 5);
            layer.innerRatio = clampedInnerRatio(num(o[QLatin1String("radius")], 0.5));
        }
        return layer;
    }
    if (cls == QLatin1String("text")) {
        layer = Layer(LayerKind::text);
        ++ctx.layerCount;
        applyCommon(o, layer, ctx);
        readText(o, layer, ctx);
        // Applied after readText, so the replacement takes over the style already read and only
        // the characters change. The length limit is applied again because the value comes from
        // another place in the file.
        if (std::optional<QString> value = overrideValue(overrides, prefix + objectID + QStringLiteral("_stringValue")))
            layer.text.edit().text = value->left(ctx.limits->maxTextLength);
        // Must follow the override, since the fitting has to see the text that will be shown.
        if (laidOutUnwrapped(o, layer, ctx))
            import::fitTextToLines(layer, *ctx.fonts);
        // Text colour lives in the run; fills of a text layer would paint over it.
        layer.fills.clear();
        return layer;
    }
    if (cls == QLatin1String("bitmap")) {
        layer = Layer(LayerKind::image);
        ++ctx.layerCount;
        applyCommon(o, layer, ctx);
        layer.fills.clear();
        const QString ref = o[QLatin1String("image")].toObject()[QLatin1String("_ref")].toString();
        QString entry = ref;
        // The reference is tried as it stands first, and with ".png" added only if no such entry
        // exists.
        if (!entry.isEmpty() && !ctx.zip->contains(entry) && ctx.zip->contains(entry + QStringLiteral(".png")))
            entry += QStringLiteral(".png");
        const Result<QByteArray> bytes = entry.isEmpty() ? Result<QByteArray>(Failure{}) : ctx.zip->read(entry);
        // From here on a picture that can't be used still leaves its layer in place, with its
        // frame and style but no image key.
        if (!bytes) {
            ctx.notes.add(QStringLiteral("The picture of “%1” is missing from the file").arg(layer.name));
            return layer;
        }
        if (std::optional<QString> problem = import::pictureProblem(*bytes, ctx.limits->maxPictureBytes, ctx.limits->maxPicturePixels)) {
            ctx.notes.add(QStringLiteral("The picture of “%1” was left out: %2").arg(layer.name, *problem));
            return layer;
        }
        // The key is computed from the bytes, so a picture used by several layers is stored once
        // and charged to the budget once.
        const QString key = imageContentKey(*bytes);
        if (!ctx.images->contains(key)) {
            // Asking before spending means a picture that doesn't fit costs only that picture. A
            // refused spend, as in the override code further down, ends the whole read.
            if (!ctx.memory->fits(bytes->size())) {
                ctx.notes.add(QStringLiteral("The picture of “%1” was left out: %2").arg(layer.name, ctx.memory->reason()));
                return layer;
            }
            ctx.memory->spend(bytes->size());
        }
        layer.imageKey = key;
        ctx.images->insert(key, *bytes);
        return layer;
    }
    if (cls == QLatin1String("symbolInstance")) {
        layer = Layer(LayerKind::group);
        ++ctx.layerCount;
        applyCommon(o, layer, ctx);
        const QJsonArray instanceOverrides = o[QLatin1String("overrideValues")].toArray();
        // The instance becomes a group, and the layers of its master, converted afresh, become the
        // group's children.
        QString symbolID = o[QLatin1String("symbolID")].toString();
        // An outer instance may swap this nested symbol for another.
        if (std::optional<QString> swapped = overrideValue(overrides, prefix + objectID + QStringLiteral("_symbolID"))) {
            if (swapped->isEmpty())
                return std::nullopt; // the override hides the nested symbol
            symbolID = *swapped;
        }
        auto it = ctx.masters.constFind(symbolID);
        if (it == ctx.masters.constEnd()) {
            ctx.notes.add(QStringLiteral("The symbol of “%1” is missing").arg(layer.name));
            return layer;
        }
        // The set holds only the symbols around the current layer. The same symbol may thus appear
        // twice side by side, but not inside itself, which would never end.
        if (ctx.expanding.contains(symbolID)) {
            ctx.notes.add(QStringLiteral("A symbol that contains itself was left empty (“%1”)").arg(layer.name));
            return layer;
        }
        // Overrides of outer instances win over this instance's own; both are keyed by the path
        // of object ids from the instance down.
        Overrides merged;
        merged.outer = overrides;
        // The outermost instance adds nothing to the path. Say it holds instance A, whose master
        // holds text T: the outer set names T's text "A/T_stringValue", while A's own override
        // "T_stringValue" gets the prefix "A/" and so the same key. The outer one then wins in the
        // lookup.
        const QString nestedPrefix = ctx.instanceDepth == 0 ? QString() : prefix + objectID + QLatin1Char('/');
        qint64 held = 0;
        for (const QJsonValue& v : instanceOverrides) {
            const QJsonObject ov = v.toObject();
            const QString name = nestedPrefix + ov[QLatin1String("overrideName")].toString();
            if (merged.values.contains(name))
                continue;
            const QString value = ov[QLatin1String("value")].toString();
            // A flat 64 bytes per entry plus two per character: a name of 20 and a value of 10
            // characters cost 124.
            const qint64 bytes = 64 + (name.size() + value.size()) * qint64(sizeof(QChar));
            if (!ctx.memory->spend(bytes))
                return std::nullopt; // the whole read fails: the budget says why
            held += bytes;
            merged.values.insert(name, value);
        }
        // Done after the overrides are stored, because that loop can return early and would leave
        // the symbol marked as being expanded.
        ctx.expanding.insert(symbolID);
        // A reference into the table of masters. It stays valid because masters are added only
        // before conversion starts; adding one during conversion could move the entries.
        const QJsonObject& master = *it;
        const QJsonObject mf = master[QLatin1String("frame")].toObject();
        const double mw = num(mf[QLatin1String("width")]), mh = num(mf[QLatin1String("height")]);
        // Differences of up to half a unit pass as rounding. Beyond that the children still keep
        // the master's positions and sizes, and the note says so.
        if (mw > 0 && mh > 0 && (std::abs(mw - layer.frame.width()) > 0.5 || std::abs(mh - layer.frame.height()) > 0.5))
            ctx.notes.add(QStringLiteral("Resized symbol instances keep their master's layout (“%1”)").arg(layer.name));
        ++ctx.instanceDepth;
        // The depth carries on from the instance, so layers inside nested symbols count toward the
        // depth limit too.
        readChildren(master, layer, ctx, depth, &merged, nestedPrefix);
        --ctx.instanceDepth;
        ctx.expanding.remove(symbolID);
        // The overrides die with this call, so their share goes back to the budget.
        ctx.memory->release(held);
        return layer;
    }
    if (cls == QLatin1String("slice") || cls == QLatin1String("hotspot") || cls == QLatin1String("MSImmutableHotspotLayer"))
        return std::nullopt; // export regions and prototype areas draw nothing
    ctx.notes.add(QStringLiteral("Layers of kind “%1” were left out").arg(cls.left(60)));
    return std::nullopt;
}

// Finds masters at any level by following the "layers" arrays, including masters inside other
// masters. Arrays and objects each use up a step, so 200 steps reach about 100 levels of layers.
void collectMasters(const QJsonValue& v, Context& ctx, int depth)
{
    if (depth > 200)
        return;
    if (v.isArray()) {
        for (const QJsonValue& c : v.toArray())
            collectMasters(c, ctx, depth + 1);
        return;
    }
    if (!v.isObject())
        return;
    const QJsonObject o = v.toObject();
    if (o[QLatin1String("_class")].toString() == QLatin1String("symbolMaster")) {
        const QString id = o[QLatin1String("symbolID")].toString();
        // The first master with an id wins. Pages are searched before the foreign symbols, so a
        // master on a page is preferred to a library copy with the same id.
        if (!id.isEmpty() && !ctx.masters.contains(id))
            ctx.masters.insert(id, o);
    }
    const QJsonValue layers = o[QLatin1String("layers")];
    if (layers.isArray())
        collectMasters(layers, ctx, depth + 1);
}

// JSON text parsed when the budget can hold it; `held` is what it was counted as, to give back
// once it is let go of (without `held`, right away).
Result<QJsonObject> parseJson(const QByteArray& bytes, const QString& name, MemoryBudget& memory, qint64* held = nullptr)
{
    // The cost is charged before parsing, so text too large for the budget is refused without
    // building anything from it.
    const qint64 cost = parsedJsonBytes(bytes);
    if (!memory.spend(cost))
        return Failure{memory.reason()};
    if (held)
        *held = cost;
    else
        memory.release(cost);
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return Failure{QStringLiteral("%1 could not be read").arg(name)};
    return doc.object();
}

// The flag is set only when the entry can't be unpacked, not when its JSON is bad or too large,
// which lets the caller word the two failures differently.
Result<QJsonObject> readJson(Zip& zip, const QString& name, MemoryBudget& memory, qint64* held = nullptr,
                             bool* unpackFailed = nullptr)
{
    const Result<QByteArray> bytes = zip.read(name);
    if (!bytes) {
        if (unpackFailed)
            *unpackFailed = true;
        return Failure{bytes.error()};
    }
    return parseJson(*bytes, name, memory, held);
}

// "Sketch" with the version that saved the file, when meta.json names one.
QString originOf(Zip& zip, MemoryBudget& memory)
{
    // Missing or unreadable metadata is no error; the origin is then just "Sketch".
    const Result<QJsonObject> meta = zip.contains(QStringLiteral("meta.json")) ? readJson(zip, QStringLiteral("meta.json"), memory)
                                                                                : Result<QJsonObject>(Failure{});
    const QString version = meta ? (*meta)[QLatin1String("appVersion")].toString().simplified().left(20) : QString();
    return version.isEmpty() ? QStringLiteral("Sketch") : QStringLiteral("Sketch ") + version;
}

} // namespace

ImportResult SketchReader::read(const QString& path, const ImportContext& context)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("The file could not be read")};
    // Sixteen bytes are enough for both tests, as the SQLite signature they are compared with is
    // 15 characters long.
    const QByteArray head = file.read(16);
    file.close();
    if (head.startsWith("SQLite format 3"))
        return Failure{kTooOld};
    if (!Zip::looksLikeZip(head))
        return Failure{kNotSketch};
    auto zip = Zip::open(path, context.limits.sketch.zip);
    if (!zip)
        return Failure{damaged(zip.error())};
    return readZip(**zip, context);
}

// The same tests in the same order as for a file on disk, so both ways in give the same messages.
ImportResult SketchReader::readData(const QByteArray& bytes, const ImportContext& context)
{
    if (bytes.startsWith("SQLite format 3"))
        return Failure{kTooOld};
    if (!Zip::looksLikeZip(bytes))
        return Failure{kNotSketch};
    auto zip = Zip::fromBytes(bytes, context.limits.sketch.zip);
    if (!zip)
        return Failure{damaged(zip.error())};
    return readZip(**zip, context);
}

ImportResult SketchReader::readZip(Zip& zip, const ImportContext& context)
{
    // Other kinds of file are zips too, so it takes this entry for the archive to count as a
    // Sketch document.
    if (!zip.contains(QStringLiteral("document.json")))
        return Failure{kNotSketch};
    MemoryBudget memory(context.limits.sketch.maxMemory);
    bool unpackFailed = false;
    qint64 documentHeld = 0;
    // What is counted for the document is not given back, because its page list and foreign
    // symbols are used further down.
    const Result<QJsonObject> document = readJson(zip, QStringLiteral("document.json"), memory, &documentHeld, &unpackFailed);
    // Tested before the general failure below, since a refused budget also makes the result fail
    // and would otherwise be reported as damage.
    if (memory.exhausted())
        return Failure{tooLarge(memory)};
    if (!document)
        return Failure{unpackFailed ? QStringLiteral("This Sketch file can't be opened: %1").arg(document.error())
                                    : damaged(document.error())};

    // Owned here and moved into the result at the end, so no layer may be converted after that.
    DocumentSource::Images images;
    Context ctx;
    ctx.zip = &zip;
    ctx.limits = &context.limits.sketch;
    ctx.fonts = context.fonts;
    ctx.images = &images;
    ctx.memory = &memory;

    std::vector<QString> entries;
    for (const QJsonValue& v : (*document)[QLatin1String("pages")].toArray()) {
        const QString ref = v.toObject()[QLatin1String("_ref")].toString();
        // References usually need the extension added: "pages/x" becomes "pages/x.json".
        if (!ref.isEmpty())
            entries.push_back(ref.endsWith(QLatin1String(".json")) ? ref : ref + QStringLiteral(".json"));
    }
    // Instances may use masters from any page or from libraries, so the pages that hold masters
    // are parsed for them first. Pages are then parsed one at a time as they are converted: only
    // the masters stay, and the memory of the pages that hold them stays counted. Failures are
    // noted on the second reading.
    for (const QString& entry : entries) {
        const Result<QByteArray> bytes = zip.read(entry);
        // A cheap search of the raw text spares parsing pages that can't hold a master. A hit
        // proves nothing, since the word may also stand in a name, so the table is compared before
        // and after.
        if (!bytes || !bytes->contains("symbolMaster"))
            continue;
        qint64 held = 0;
        const Result<QJsonObject> page = parseJson(*bytes, entry, memory, &held);
        if (memory.exhausted())
            return Failure{tooLarge(memory)};
        if (!page)
            continue;
        const qsizetype before = ctx.masters.size();
        collectMasters((*page)[QLatin1String("layers")], ctx, 0);
        // A page that added no master leaves nothing behind, so its cost is given back. Otherwise
        // the stored masters keep parts of it alive and it stays charged.
        if (ctx.masters.size() == before)
            memory.release(held);
    }
    for (const QJsonValue& v : (*document)[QLatin1String("foreignSymbols")].toArray())
        collectMasters(v.toObject()[QLatin1String("symbolMaster")], ctx, 0);
    // Counts the pages listed, including those without a reference, to tell an empty document from
    // one whose pages all failed.
    const int pageCount = int((*document)[QLatin1String("pages")].toArray().size());

    Document out;
    for (const QString& entry : entries) {
        qint64 held = 0;
        const Result<QJsonObject> json = readJson(zip, entry, memory, &held);
        if (!json) {
            // A spent budget ends the read, whereas a page that is missing or malformed costs only
            // that page.
            if (memory.exhausted())
                return Failure{tooLarge(memory)};
            ctx.notes.add(QStringLiteral("A page could not be read: %1").arg(json.error()));
            continue;
        }
        Page page((*json)[QLatin1String("name")].toString().left(1000));
        // Numbered by the pages read so far: if the second page fails, an unnamed third one
        // becomes "Page 2".
        if (page.name.isEmpty())
            page.name = QStringLiteral("Page %1").arg(out.pages.size() + 1);
        std::vector<Layer> layers;
        for (const QJsonValue& v : (*json)[QLatin1String("layers")].toArray()) {
            // Once the layer limit is hit, later pages are still created, but without layers.
            if (ctx.layerCapHit || memory.exhausted())
                break;
            if (std::optional<Layer> l = convert(v.toObject(), ctx, 0, nullptr, {}))
                layers.push_back(std::move(*l));
        }
        // Needed after the loop because convert gives no value both for a layer left out and for a
        // spent budget; only the budget can tell which it was.
        if (memory.exhausted())
            return Failure{tooLarge(memory)};
        memory.release(held);
        page.setLayers(LayerList(layers));
        out.pages.push_back(std::move(page));
    }
    if (out.pages.empty()) {
        // Pages were listed but none survived, which is damage. A document that lists none opens
        // with one blank page instead.
        if (pageCount > 0)
            return Failure{damaged(QStringLiteral("none of its pages could be read"))};
        out.pages.push_back(Page(QStringLiteral("Page 1")));
    }
    const QString origin = originOf(zip, memory);
    return Imported::inMemory(DocumentFormat::sketch, out, std::move(images), ctx.notes.list(), origin, *context.fonts);
}

} // namespace ql
