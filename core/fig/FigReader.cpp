/*
 * Reads Figma's .fig format into a Document. FigReader::read() loads the file and readData() finds
 * the canvas, either bare or in a zip beside its pictures; readCanvas() unpacks and decodes the
 * schema and message, rebuilds the node tree from parent links and hands each page's nodes to
 * convert(). That function recurses through containers and expands component instances, reading
 * fields through a View that puts overrides before the node's own values. One Context carries
 * notes, limits, pictures and the layer count along. Nodes and views point into the decoded
 * message, which must stay alive until the conversion ends.
 */
#include "core/fig/FigReader.h"

#include "core/ImageKey.h"
#include "core/import/ImportSupport.h"
#include "core/Numbers.h"
#include "core/geom/Outline.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QSet>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>
#include <zlib.h>
#include <zstd.h>

namespace ql {

namespace {

using kiwi::Value;

const QString kNotFigma = QStringLiteral("This isn't a Figma file");

QString damaged(const QString& why)
{
    return QStringLiteral("This Figma file is damaged: %1").arg(why);
}

QString tooLarge(const MemoryBudget& budget)
{
    return QStringLiteral("This Figma file is too large to open: %1").arg(budget.reason());
}

QString qs(std::string_view s)
{
    // The cap counts bytes, not characters; a cut inside a multi-byte character leaves a
    // replacement character at the end.
    return QString::fromUtf8(s.data(), qsizetype(std::min<size_t>(s.size(), 100000)));
}

// --- Container ------------------------------------------------------------------------------

std::optional<QByteArray> inflateRaw(const QByteArray& in, qint64 cap)
{
    z_stream zs{};
    // Negative window bits ask zlib for a raw deflate stream, without the zlib header and
    // checksum; 15 is the largest window, so data packed with a smaller one also unpacks.
    if (inflateInit2(&zs, -15) != Z_OK)
        return std::nullopt;
    QByteArray out;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    zs.avail_in = uInt(in.size());
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        // Reached with the stream unfinished, the cap means failure rather than a shortened
        // result. A stream whose end arrives just as the cap is filled still succeeds, because the
        // loop condition sees the end first.
        if (out.size() >= cap) {
            inflateEnd(&zs);
            return std::nullopt;
        }
        const qsizetype old = out.size();
        // The buffer starts at 64 KiB and then doubles, clipped to the cap: with a cap of 200000
        // and each round filled, it grows by 65536, 65536 and 68928.
        const qsizetype grow = qsizetype(std::min<qint64>(std::max<qsizetype>(old, 1 << 16), cap - old));
        out.resize(old + grow);
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + old);
        zs.avail_out = uInt(grow);
        rc = inflate(&zs, Z_NO_FLUSH);
        out.resize(old + grow - qsizetype(zs.avail_out));
        if (rc == Z_BUF_ERROR && zs.avail_in == 0)
            break; // input ended without a stream end
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            inflateEnd(&zs);
            return std::nullopt;
        }
    }
    inflateEnd(&zs);
    // Input that ran out before the end mark counts as a failure, even if some bytes came out.
    if (rc != Z_STREAM_END)
        return std::nullopt;
    return out;
}

std::optional<QByteArray> unzstd(const QByteArray& in, qint64 cap)
{
    ZSTD_DStream* ds = ZSTD_createDStream();
    if (!ds)
        return std::nullopt;
    ZSTD_initDStream(ds);
    QByteArray out;
    ZSTD_inBuffer input{in.constData(), size_t(in.size()), 0};
    size_t rc = 1;
    while (true) {
        if (out.size() >= cap) {
            ZSTD_freeDStream(ds);
            return std::nullopt;
        }
        const qsizetype old = out.size();
        const qsizetype grow = qsizetype(std::min<qint64>(std::max<qsizetype>(old, 1 << 16), cap - old));
        out.resize(old + grow);
        ZSTD_outBuffer output{out.data() + old, size_t(grow), 0};
        // Returns 0 once a frame is complete and flushed, an error code, or otherwise a hint that
        // more is to come. rc therefore tells a whole frame from a truncated one after the loop.
        rc = ZSTD_decompressStream(ds, &output, &input);
        out.resize(old + qsizetype(output.pos));
        if (ZSTD_isError(rc)) {
            ZSTD_freeDStream(ds);
            return std::nullopt;
        }
        // Data after the first frame is not read.
        if (rc == 0)
            break; // a frame ended
        // Both tests are needed: with the output full, the decoder may still hold bytes to flush
        // although the input is used up.
        if (input.pos == input.size && output.pos < output.size)
            break; // truncated: no more input and the frame wants more
    }
    ZSTD_freeDStream(ds);
    if (rc != 0)
        return std::nullopt;
    return out;
}

// --- Node tree ----------------------------------------------------------------------------

uint64_t guidKey(const Value* g)
{
    // The largest value serves as "no guid", the same value that Node::parent starts with.
    if (!g)
        return UINT64_MAX;
    // The session goes into the upper half and the local number into the lower: session 1, local 5
    // gives 0x100000005, which guidText() writes as "1:5".
    return (uint64_t(g->number("sessionID", 0)) << 32) | uint64_t(uint32_t(g->number("localID", 0)));
}

std::string guidText(uint64_t key)
{
    return std::to_string(key >> 32) + ':' + std::to_string(key & 0xffffffffu);
}

// One entry of the message's node list. The pointer and the type view reach into the decoded
// message; children holds indices rather than pointers, so it stays right while the node list
// grows.
struct Node {
    const Value* v = nullptr;
    uint64_t guid = 0;
    uint64_t parent = UINT64_MAX;
    std::string position;
    std::string_view type;
    std::vector<int> children; // indices into the node list, back to front
};

// Field lookup through the overrides that symbol instances put on the nodes of their symbol:
// the first override that has the field wins, the node's own value comes last.
struct View {
    const Value* node = nullptr;
    std::vector<const Value*> overrides;

    // An override replaces a field whole: an overriding fill list hides the node's own list, and
    // the two are not merged.
    const Value* get(std::string_view name) const
    {
        for (const Value* o : overrides)
            if (const Value* v = o->get(name))
                return v;
        return node->get(name);
    }
    double number(std::string_view name, double fallback) const
    {
        const Value* v = get(name);
        return v ? v->number(fallback) : fallback;
    }
    bool boolean(std::string_view name, bool fallback) const
    {
        const Value* v = get(name);
        return v ? v->boolean(fallback) : fallback;
    }
    std::string_view text(std::string_view name) const
    {
        const Value* v = get(name);
        return v ? std::string_view(v->text()) : std::string_view();
    }
};

using OverrideMap = std::map<std::string, std::vector<const Value*>>;

// State of one import, shared by reference through the whole conversion. The pointers are borrowed
// from readCanvas() and its caller; nodes must not grow once convert() runs, since it holds a
// reference into the vector across its recursion.
struct Context {
    const FigReader::Limits* limits = nullptr;
    const FontService* fonts = nullptr;
    Zip* zip = nullptr;
    DocumentSource::Images* images = nullptr;
    MemoryBudget* memory = nullptr;
    import::Notes notes;
    std::vector<Node> nodes;
    std::unordered_map<uint64_t, int> byGuid;
    const Value* blobs = nullptr;
    // Counts over all pages, so the limit applies to the document.
    int layerCount = 0;
    // Stays set once the limit is met, and makes the loops over children and over a page's layers
    // stop early.
    bool layerCapHit = false;
    // Symbols whose content is being converted right now; expanding an instance of one of them
    // would recurse without end.
    QSet<uint64_t> expanding;
};

QByteArray blob(const Context& ctx, const Value* index)
{
    // A missing or out-of-range index gives an empty array, which commandsPath() reads as an empty
    // path and parseNetwork() as unreadable.
    if (!index || !ctx.blobs)
        return {};
    const uint64_t i = index->unsignedNumber(UINT64_MAX);
    if (i >= ctx.blobs->items.size())
        return {};
    const Value* bytes = ctx.blobs->items[size_t(i)].get("bytes");
    return bytes ? QByteArray(bytes->s.data(), qsizetype(bytes->s.size())) : QByteArray();
}

// --- Styles ---------------------------------------------------------------------------------

Color colorOf(const Value* c, double opacity = 1)
{
    if (!c)
        return Color::black();
    Color out{c->number("r", 0), c->number("g", 0), c->number("b", 0), c->number("a", 1) * opacity};
    return out.clamped();
}

QTransform matrixOf(const Value* m)
{
    // A missing matrix means identity. Qt maps x' = m11·x + m21·y + dx and takes its arguments as
    // m11, m12, m21, m22, dx, dy, so the file's m10 goes second and its m01 third.
    if (!m)
        return {};
    // x' = m00·x + m01·y + m02, y' = m10·x + m11·y + m12
    return QTransform(finiteOr(m->number("m00", 1), 1), finiteOr(m->number("m10", 0), 0), finiteOr(m->number("m01", 0), 0),
                      finiteOr(m->number("m11", 1), 1), finiteOr(m->number("m02", 0), 0), finiteOr(m->number("m12", 0), 0));
}

QPointF clampedUnit(QPointF p)
{
    return {clampFinite(p.x(), -1000, 1000, 0), clampFinite(p.y(), -1000, 1000, 0)};
}

std::optional<Gradient> gradientOf(const Value& paint, std::string_view type)
{
    Gradient g;
    if (type == "GRADIENT_LINEAR")
        g.kind = GradientKind::linear;
    else if (type == "GRADIENT_RADIAL" || type == "GRADIENT_DIAMOND")
        g.kind = GradientKind::radial;
    else if (type == "GRADIENT_ANGULAR")
        g.kind = GradientKind::angular;
    else
        return std::nullopt;
    // The paint's transform takes the layer's unit square to the gradient's own space, where a
    // linear gradient runs from (0, ½) to (1, ½) and a radial one is centred on (½, ½).
    bool invertible = false;
    // The handles are wanted in the layer's unit square, so the transform is inverted; one that
    // has no inverse, such as a scale of zero, falls back to the identity.
    const QTransform inverse = matrixOf(paint.get("transform")).inverted(&invertible);
    const QTransform t = invertible ? inverse : QTransform();
    if (g.kind == GradientKind::linear) {
        g.from = clampedUnit(t.map(QPointF(0, 0.5)));
        g.to = clampedUnit(t.map(QPointF(1, 0.5)));
    } else {
        g.from = clampedUnit(t.map(QPointF(0.5, 0.5)));
        g.to = clampedUnit(t.map(QPointF(1, 0.5)));
        // The ratio of the two half-axes: handles 0.5 long across and 0.25 long down give an
        // ellipse of 0.5. A major axis of no length would divide by zero and gives 1.
        const double major = QLineF(g.from, g.to).length();
        const double minor = QLineF(g.from, clampedUnit(t.map(QPointF(0.5, 1)))).length();
        g.ellipse = major > 1e-9 ? clampFinite(minor / major, 0.001, 1000, 1) : 1;
    }
    if (const Value* stops = paint.get("stops"))
        for (const Value& s : stops->items) {
            if (g.stops.size() >= 256)
                break;
            g.stops.push_back({colorOf(s.get("color")), clampFinite(s.number("position", 0), 0, 1, 0)});
        }
    // At least one stop is guaranteed here; readStrokesAndEffects() and readText() take
    // stops.front() without looking.
    if (g.stops.empty())
        g.stops = {{Color::white(), 0}, {Color::black(), 1}};
    return g;
}

struct ImageFill {
    QString key;
    QString scaleMode;
    QSize pixels;
};

std::optional<ImageFill> imageOf(const Value& paint, const QString& layerName, Context& ctx)
{
    const Value* image = paint.get("image");
    const Value* hash = image ? image->get("hash") : nullptr;
    if (!hash || hash->s.empty()) {
        ctx.notes.add(QStringLiteral("The picture of “%1” is missing from the file").arg(layerName));
        return std::nullopt;
    }
    // The hash is raw bytes and its hex form names the zip entry: bytes AB 01 look for
    // "images/ab01".
    const QString name = QStringLiteral("images/") + QString::fromLatin1(QByteArray(hash->s.data(), qsizetype(hash->s.size())).toHex());
    // A canvas opened without its zip has no pictures at hand, so a visible picture fill then ends
    // in the note below.
    const Result<QByteArray> bytes = ctx.zip && ctx.zip->contains(name) ? ctx.zip->read(name) : Result<QByteArray>(Failure{});
    if (!bytes) {
        ctx.notes.add(QStringLiteral("The picture of “%1” is missing from the file").arg(layerName));
        return std::nullopt;
    }
    if (std::optional<QString> problem = import::pictureProblem(*bytes, ctx.limits->maxPictureBytes, ctx.limits->maxPicturePixels)) {
        ctx.notes.add(QStringLiteral("The picture of “%1” was left out: %2").arg(layerName, *problem));
        return std::nullopt;
    }
    const QString key = imageContentKey(*bytes);
    // Budget is spent once per distinct picture, as equal bytes share a key; fits() is asked first
    // so that spend() isn't called for a picture that would go over.
    if (!ctx.images->contains(key) && !(ctx.memory->fits(bytes->size()) && ctx.memory->spend(bytes->size()))) {
        ctx.notes.add(QStringLiteral("The picture of “%1” was left out: %2").arg(layerName, ctx.memory->reason()));
        return std::nullopt;
    }
    ImageFill fill;
    fill.key = key;
    fill.scaleMode = qs(paint.text("imageScaleMode"));
    QBuffer buffer;
    buffer.setData(*bytes);
    buffer.open(QIODevice::ReadOnly);
    // Reads the size without decoding the whole picture. An unreadable size is noted but the bytes
    // are kept; imageLayerOf() then lets the picture take the whole box.
    fill.pixels = QImageReader(&buffer).size();
    if (!fill.pixels.isValid())
        ctx.notes.add(QStringLiteral("The picture of “%1” could not be read and is kept as it was").arg(layerName));
    ctx.images->insert(fill.key, *bytes);
    return fill;
}

struct Paints {
    std::vector<Fill> fills;
    std::optional<ImageFill> image; // the topmost visible picture fill
};

// Sorts a paint list into ordinary fills and one picture. Solid and gradient paints keep the
// file's order, hidden ones included with enabled off; pictures leave the list, and a later one
// replaces an earlier.
Paints paintsOf(const View& view, std::string_view field, const QString& layerName, Context& ctx)
{
    Paints out;
    const Value* list = view.get(field);
    if (!list)
        return out;
    for (const Value& p : list->items) {
        const std::string_view type = p.text("type");
        Fill fill;
        fill.enabled = p.boolean("visible", true);
        fill.opacity = clampFinite(p.number("opacity", 1), 0, 1, 1);
        if (type == "SOLID") {
            fill.paint = colorOf(p.get("color"));
        } else if (std::optional<Gradient> g = gradientOf(p, type)) {
            if (type == "GRADIENT_DIAMOND")
                ctx.notes.add(QStringLiteral("Diamond gradients became radial (“%1”)").arg(layerName));
            fill.paint = *g;
        } else if (type == "IMAGE") {
            // Hidden pictures are not loaded, so they cost no memory and raise no notes.
            if (fill.enabled)
                if (std::optional<ImageFill> image = imageOf(p, layerName, ctx))
                    out.image = image;
            continue;
        } else {
            ctx.notes.add(QStringLiteral("Fills of kind %1 were left out (“%2”)").arg(qs(type).toLower(), layerName));
            continue;
        }
        out.fills.push_back(std::move(fill));
    }
    return out;
}

void readStrokesAndEffects(const View& view, Layer& layer, Context& ctx)
{
    const Paints strokes = paintsOf(view, "strokePaints", layer.name, ctx);
    const double weight = clampFinite(view.number("strokeWeight", 1), 0, 10000, 1);
    const std::string_view align = view.text("strokeAlign");
    const std::string_view cap = view.text("strokeCap");
    const std::string_view join = view.text("strokeJoin");
    std::vector<double> dash;
    if (const Value* d = view.get("dashPattern"))
        for (const Value& v : d->items)
            if (dash.size() < 64)
                dash.push_back(clampFinite(v.number(0), 0, 10000, 0));
    // A stroke paint becomes a border of its own; weight, ends, joins and dashes are read once per
    // node and shared by its borders.
    for (const Fill& f : strokes.fills) {
        Border b;
        b.enabled = f.enabled;
        if (const Color* c = f.paint.color()) {
            b.color = *c;
        } else {
            b.color = f.paint.gradient()->stops.front().color;
            ctx.notes.add(QStringLiteral("Gradient borders became solid (“%1”)").arg(layer.name));
        }
        // The paint's opacity is folded into the colour: alpha 0.5 at opacity 0.4 gives 0.2.
        b.color.alpha *= f.opacity;
        b.thickness = weight;
        b.position = align == "INSIDE" ? BorderPosition::inside : align == "OUTSIDE" ? BorderPosition::outside : BorderPosition::center;
        b.cap = cap == "ROUND" ? LineCap::round : cap == "SQUARE" ? LineCap::square : LineCap::butt;
        if (!cap.empty() && cap != "NONE" && cap != "ROUND" && cap != "SQUARE")
            ctx.notes.add(QStringLiteral("Arrowheads and other line ends were left out (“%1”)").arg(layer.name));
        b.join = join == "ROUND" ? LineJoin::round : join == "BEVEL" ? LineJoin::bevel : LineJoin::miter;
        b.dash = dash;
        layer.borders.push_back(std::move(b));
    }
    if (strokes.image)
        ctx.notes.add(QStringLiteral("Picture borders were left out (“%1”)").arg(layer.name));

    if (const Value* effects = view.get("effects"))
        for (const Value& e : effects->items) {
            const std::string_view type = e.text("type");
            if (type != "DROP_SHADOW" && type != "INNER_SHADOW") {
                ctx.notes.add(QStringLiteral("Blurs and other effects were left out (“%1”)").arg(layer.name));
                continue;
            }
            Shadow s;
            s.inner = type == "INNER_SHADOW";
            s.enabled = e.boolean("visible", true);
            s.color = colorOf(e.get("color"));
            const Value* offset = e.get("offset");
            s.x = clampFinite(offset ? offset->number("x", 0) : 0, -10000, 10000, 0);
            s.y = clampFinite(offset ? offset->number("y", 0) : 0, -10000, 10000, 0);
            s.blur = clampFinite(e.number("radius", 0), 0, 10000, 0);
            s.spread = clampFinite(e.number("spread", 0), -10000, 10000, 0);
            layer.shadows.push_back(s);
        }
}

void readExportSettings(const View& view, Layer& layer)
{
    const Value* list = view.get("exportSettings");
    if (!list)
        return;
    for (const Value& e : list->items) {
        ExportOption o;
        const std::string_view type = e.text("imageType");
        if (type == "PNG")
            o.format = QStringLiteral("png");
        else if (type == "JPEG")
            o.format = QStringLiteral("jpg");
        else if (type == "SVG")
            o.format = QStringLiteral("svg");
        else
            continue;
        o.suffix = qs(e.text("suffix")).left(200);
        double scale = 1;
        if (const Value* c = e.get("constraint")) {
            const std::string_view kind = c->text("type");
            const double value = c->number("value", 1);
            // A fixed width or height becomes a scale from the frame: a width of 400 on a frame
            // 200 wide gives 2. The frame must therefore have its size before this is called, and
            // a side of zero length is not divided by.
            if (kind == "CONTENT_WIDTH" && layer.frame.width() > 0)
                scale = value / layer.frame.width();
            else if (kind == "CONTENT_HEIGHT" && layer.frame.height() > 0)
                scale = value / layer.frame.height();
            else
                scale = value;
        }
        o.scale = clampFinite(scale, 0.01, 100, 1);
        layer.exportOptions.push_back(o);
    }
}

// --- Outlines -------------------------------------------------------------------------------

float floatAt(const QByteArray& b, qsizetype at)
{
    // Reads four bytes without checking; callers test the remaining length first. The bits are
    // copied through memcpy because a pointer cast would break aliasing and alignment rules.
    const quint32 bits = qFromLittleEndian<quint32>(b.constData() + at);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

QPointF pointAt(const QByteArray& b, qsizetype at, double sx = 1, double sy = 1)
{
    // Takes eight bytes, x then y. Scaling is done before import::coordinate() sees the value.
    return {import::coordinate(double(floatAt(b, at)) * sx), import::coordinate(double(floatAt(b, at + 4)) * sy)};
}

// A path from a commands blob: 0 close, 1 move, 2 line, 3 quadratic, 4 cubic, then float32s.
std::optional<PathData> commandsPath(const QByteArray& b, int maxItems)
{
    PathData path;
    qsizetype at = 0;
    int items = 0;
    bool open = false;
    while (at < b.size()) {
        if (++items > maxItems)
            return std::nullopt;
        const char c = b[at++];
        // Number of floats that follow the opcode: a line is 1 + 2 × 4 = 9 bytes in all. An
        // unknown opcode or a short tail rejects the whole path instead of keeping its first part.
        const int floats = c == 0 ? 0 : c == 1 || c == 2 ? 2 : c == 3 ? 4 : c == 4 ? 6 : -1;
        if (floats < 0 || b.size() - at < floats * 4)
            return std::nullopt;
        switch (c) {
        case 0:
            if (open)
                path.close();
            open = false;
            break;
        case 1:
            path.moveTo(pointAt(b, at));
            open = true;
            break;
        case 2:
            // Drawing without a move starts at the origin, also right after a close; open tells
            // whether a contour is under way.
            if (!open)
                path.moveTo({0, 0});
            path.lineTo(pointAt(b, at));
            open = true;
            break;
        case 3:
            if (!open)
                path.moveTo({0, 0});
            path.quadTo(pointAt(b, at), pointAt(b, at + 8));
            open = true;
            break;
        case 4:
            if (!open)
                path.moveTo({0, 0});
            path.cubicTo(pointAt(b, at), pointAt(b, at + 8), pointAt(b, at + 16));
            open = true;
            break;
        }
        at += floats * 4;
    }
    return path;
}

// A vector drawing as a graph: segments join vertices by index, and regions list loops of segments
// to be filled. A segment can belong to several loops or to none.
struct Network {
    struct Vertex {
        QPointF at;
        uint32_t style = 0;
    };
    struct Segment {
        uint32_t start = 0, end = 0;
        QPointF t0, t1; // tangents, relative to their vertex
    };
    struct Region {
        uint32_t style = 0;
        bool evenOdd = false;
        std::vector<std::vector<uint32_t>> loops; // segment indices
    };
    std::vector<Vertex> vertices;
    std::vector<Segment> segments;
    std::vector<Region> regions;
};

// The vector network blob: counts of vertices, segments and regions, then each as
// little-endian uint32 and float32 fields.
std::optional<Network> parseNetwork(const QByteArray& b, double sx, double sy, int maxItems)
{
    qsizetype at = 0;
    auto u32 = [&](uint32_t& out) {
        if (b.size() - at < 4)
            return false;
        out = qFromLittleEndian<quint32>(b.constData() + at);
        at += 4;
        return true;
    };
    uint32_t nv = 0, ns = 0, nr = 0;
    if (!u32(nv) || !u32(ns) || !u32(nr))
        return std::nullopt;
    // Checked before the vectors are sized, so a small blob with huge counts can't ask for huge
    // memory. A vertex takes 12 bytes and a segment 28, so 4 of each need at least 160; 64-bit
    // sums keep the counts from wrapping.
    if (qint64(nv) + ns + nr > maxItems || qint64(nv) * 12 + qint64(ns) * 28 > b.size())
        return std::nullopt;
    Network n;
    n.vertices.resize(nv);
    for (auto& v : n.vertices) {
        if (!u32(v.style) || b.size() - at < 8)
            return std::nullopt;
        v.at = pointAt(b, at, sx, sy);
        at += 8;
    }
    n.segments.resize(ns);
    for (auto& s : n.segments) {
        uint32_t style = 0;
        if (!u32(style) || !u32(s.start) || b.size() - at < 8)
            return std::nullopt;
        s.t0 = pointAt(b, at, sx, sy);
        at += 8;
        if (!u32(s.end) || b.size() - at < 8)
            return std::nullopt;
        s.t1 = pointAt(b, at, sx, sy);
        at += 8;
        // With the ends checked here and the loop entries below, outlineOf() can index without
        // tests of its own.
        if (s.start >= nv || s.end >= nv)
            return std::nullopt;
    }
    qint64 items = qint64(nv) + ns;
    for (uint32_t r = 0; r < nr; ++r) {
        Network::Region region;
        uint32_t word = 0, loops = 0;
        // A loop needs at least its 4-byte count, so more loops than a quarter of the bytes left
        // can't be real.
        if (!u32(word) || !u32(loops) || loops > uint32_t(b.size() - at) / 4)
            return std::nullopt;
        // The lowest bit holds the winding rule and the rest the style: 5 is style 2 with non-zero
        // winding, 4 is style 2 with even-odd.
        region.style = word >> 1;
        region.evenOdd = !(word & 1);
        for (uint32_t l = 0; l < loops; ++l) {
            uint32_t count = 0;
            if (!u32(count) || count > uint32_t(b.size() - at) / 4)
                return std::nullopt;
            // Loop entries count too, because loops may repeat the same segments and grow the
            // outline beyond the segment count.
            items += count;
            if (items > maxItems)
                return std::nullopt;
            std::vector<uint32_t> loop(count);
            for (uint32_t& s : loop)
                if (!u32(s) || s >= ns)
                    return std::nullopt;
            region.loops.push_back(std::move(loop));
        }
        n.regions.push_back(std::move(region));
    }
    return n;
}

// vectorLayers() relies on anchorVertices running in step with the path's anchors to give each its
// radius and curve mode, so the two must be extended together. closed turns false as soon as one
// chain is open.
struct Outline {
    PathData path;
    std::vector<uint32_t> anchorVertices; // the network vertex of every anchor, in order
    bool closed = true;
};

// Joins segments into contours: first the loops of the given regions (closed), then, when
// `rest` is set, every segment no region uses, chained end to end.
Outline outlineOf(const Network& n, const std::vector<const Network::Region*>& regions, bool rest)
{
    Outline out;
    std::vector<char> used(n.segments.size(), 0);
    // Turns a run of segments, each paired with whether it is walked from end to start, into one
    // contour, or several where neighbours don't meet.
    auto emitChain = [&](const std::vector<std::pair<uint32_t, bool>>& chain, bool closed) {
        if (chain.empty())
            return;
        auto startOf = [&](const std::pair<uint32_t, bool>& s) { return s.second ? n.segments[s.first].end : n.segments[s.first].start; };
        auto endOf = [&](const std::pair<uint32_t, bool>& s) { return s.second ? n.segments[s.first].start : n.segments[s.first].end; };
        const uint32_t first = startOf(chain.front());
        out.path.moveTo(n.vertices[first].at);
        out.anchorVertices.push_back(first);
        for (size_t i = 0; i < chain.size(); ++i) {
            const Network::Segment& s = n.segments[chain[i].first];
            const bool rev = chain[i].second;
            const uint32_t a = startOf(chain[i]), b = endOf(chain[i]);
            if (i > 0 && a != endOf(chain[i - 1])) { // a gap: start a new contour there
                out.path.moveTo(n.vertices[a].at);
                out.anchorVertices.push_back(a);
            }
            // Walking backwards swaps the tangents along with the ends. They are offsets from
            // their vertex, hence the sums below.
            const QPointF ta = rev ? s.t1 : s.t0, tb = rev ? s.t0 : s.t1;
            const QPointF pa = n.vertices[a].at, pb = n.vertices[b].at;
            if (ta.isNull() && tb.isNull())
                out.path.lineTo(pb);
            else
                out.path.cubicTo(pa + ta, pb + tb, pb);
            // A triangle's third segment ends on the first vertex, which is already an anchor, so
            // three anchors are recorded rather than four.
            const bool returns = closed && i + 1 == chain.size() && b == first;
            if (!returns)
                out.anchorVertices.push_back(b);
        }
        if (closed)
            out.path.close();
        else
            out.closed = false;
    };
    for (const Network::Region* r : regions)
        for (const std::vector<uint32_t>& loop : r->loops) {
            std::vector<std::pair<uint32_t, bool>> chain;
            uint32_t end = 0;
            for (size_t i = 0; i < loop.size(); ++i) {
                const Network::Segment& s = n.segments[loop[i]];
                bool reversed = false;
                if (i == 0) {
                    // Orient the first segment towards the second.
                    if (loop.size() > 1) {
                        const Network::Segment& next = n.segments[loop[1]];
                        // Loops don't store directions. With a first segment A–B and a second A–C,
                        // the start is the shared end, so the first is walked B to A; if its end
                        // touches the second too, it keeps its own direction.
                        reversed = s.start == next.start || s.start == next.end;
                        if (s.end == next.start || s.end == next.end)
                            reversed = false;
                    }
                } else {
                    // Reversed only if its end alone meets the previous one; when neither end
                    // does, it stays forward and emitChain() sees a gap.
                    reversed = s.start != end && s.end == end;
                }
                chain.emplace_back(loop[i], reversed);
                end = reversed ? s.start : s.end;
                used[loop[i]] = 1;
            }
            emitChain(chain, true);
        }
    if (!rest)
        return out;
    // Chain the remaining segments, starting from loose ends so open paths come out whole.
    std::vector<std::vector<uint32_t>> at(n.vertices.size());
    // Lists for each vertex the unused segments touching it; one that loops back to its own vertex
    // is listed once.
    for (uint32_t i = 0; i < n.segments.size(); ++i)
        if (!used[i]) {
            at[n.segments[i].start].push_back(i);
            if (n.segments[i].end != n.segments[i].start)
                at[n.segments[i].end].push_back(i);
        }
    std::vector<size_t> cursor(n.vertices.size(), 0);
    // The cursor passes used segments for good, so a list is walked once however often its vertex
    // is visited.
    auto nextFrom = [&](uint32_t v) -> std::optional<uint32_t> {
        auto& list = at[v];
        while (cursor[v] < list.size() && used[list[cursor[v]]])
            ++cursor[v];
        if (cursor[v] < list.size())
            return list[cursor[v]];
        return std::nullopt;
    };
    // Follows unused segments from a vertex until it is back there or stuck. Segments are marked
    // before moving on, so the walk ends even where paths cross.
    auto run = [&](uint32_t startSeg, uint32_t startVertex) {
        std::vector<std::pair<uint32_t, bool>> chain;
        uint32_t v = startVertex;
        std::optional<uint32_t> seg = startSeg;
        while (seg) {
            used[*seg] = 1;
            const Network::Segment& s = n.segments[*seg];
            const bool reversed = s.start != v;
            chain.emplace_back(*seg, reversed);
            v = reversed ? s.start : s.end;
            if (v == startVertex)
                break;
            seg = nextFrom(v);
        }
        emitChain(chain, v == startVertex && chain.size() > 1);
    };
    // Vertices with one loose segment are ends. Starting A–B–C at B would split it into two
    // contours; starting at A keeps one. nextFrom() is asked again because an earlier run from the
    // other end may have used the segment.
    for (uint32_t v = 0; v < at.size(); ++v)
        if (at[v].size() == 1)
            if (std::optional<uint32_t> s = nextFrom(v))
                run(*s, v);
    // What is left is a ring, or branches off a chain already taken, and starts at the first
    // vertex of its lowest unused segment.
    for (uint32_t i = 0; i < n.segments.size(); ++i)
        if (!used[i])
            run(i, n.segments[i].start);
    return out;
}

// Regular polygon and star outlines as the editor draws them: points on a circle from 12
// o'clock, stretched to fill the box.
// --- Conversion -----------------------------------------------------------------------------

struct Scope {
    // Keyed by the guid path of a node inside the symbol copy, such as "3:7/1:2". An instance
    // works on its own copy of the scope, so what it adds doesn't reach its siblings.
    OverrideMap overrides;
    std::string prefix; // guid path of the current symbol copy, "" outside one
    int instanceDepth = 0;
};

View viewOf(const Node& node, const Scope& scope)
{
    View v{node.v, {}};
    if (scope.instanceDepth > 0) {
        // A symbol's node is converted anew for each instance; the key picks the overrides meant
        // for it in the copy at hand.
        const auto it = scope.overrides.find(scope.prefix + guidText(node.guid));
        if (it != scope.overrides.end())
            v.overrides = it->second;
    }
    return v;
}

void applyPlacement(const View& view, Layer& layer, Context& ctx, bool bakeIntoPath)
{
    const Value* size = view.get("size");
    const double w = size ? size->number("x", 0) : 0, h = size ? size->number("y", 0) : 0;
    if (!std::isfinite(w) || !std::isfinite(h) || w < 0 || h < 0 || w > kMaxCoordinate || h > kMaxCoordinate)
        ctx.notes.add(QStringLiteral("Impossible positions or sizes were repaired (“%1”)").arg(layer.name));
    const QTransform m = matrixOf(view.get("transform"));
    const import::Placement p = import::placementFrom(m, w, h);
    if (p.skewed && bakeIntoPath) {
        // The outline takes the whole linear part; the frame becomes its bounds.
        const QTransform linear(m.m11(), m.m12(), m.m21(), m.m22(), 0, 0);
        PathData path = layer.path.transformed(linear);
        // The path is shifted so its bounds begin at (0, 0), and the frame takes up the shift:
        // bounds starting at -5 under a translation of 20 put the frame at 15. Rotation and flip
        // stay untouched because the points already contain them.
        const QRectF b = path.bounds();
        layer.path = path.transformed(QTransform::fromTranslate(-b.x(), -b.y()));
        layer.frame = QRectF(import::coordinate(m.dx() + b.x()), import::coordinate(m.dy() + b.y()), import::length(b.width()),
                             import::length(b.height()));
        return;
    }
    if (p.skewed)
        ctx.notes.add(QStringLiteral("Skews and stretches were left out (“%1”)").arg(layer.name));
    layer.frame = p.frame;
    layer.rotation = p.rotation;
    layer.flippedH = p.flippedH;
}

// Figma's names are the CSS names in capitals with underscores; a group's PASS_THROUGH is our
// normal group, and the linear modes have no match of ours.
BlendMode blendModeOf(std::string_view name, const QString& layerName, Context& ctx)
{
    if (name.empty() || name == "NORMAL" || name == "PASS_THROUGH")
        return BlendMode::normal;
    if (name == "LINEAR_BURN") {
        ctx.notes.add(QStringLiteral("The linear burn blend mode was drawn as multiply (“%1”)").arg(layerName));
        return BlendMode::multiply;
    }
    if (name == "LINEAR_DODGE") {
        ctx.notes.add(QStringLiteral("The linear dodge blend mode was drawn as screen (“%1”)").arg(layerName));
        return BlendMode::screen;
    }
    // What remains is a change of spelling: "COLOR_DODGE" is looked up as "color-dodge".
    const QString css = QString::fromLatin1(name.data(), qsizetype(name.size())).toLower().replace(u'_', u'-');
    if (const auto mode = blendModeFromCssName(css))
        return *mode;
    ctx.notes.add(QStringLiteral("An unknown blend mode was left out (“%1”)").arg(layerName));
    return BlendMode::normal;
}

void applyCommon(const View& view, Layer& layer, Context& ctx)
{
    // The layer's name must be set before this, as notes quote it. Defaults apply to fields that
    // neither the node nor an override holds.
    layer.visible = view.boolean("visible", true);
    layer.locked = view.boolean("locked", false);
    layer.opacity = clampFinite(view.number("opacity", 1), 0, 1, 1);
    layer.isMask = view.boolean("mask", false);
    // Masks keep what their picture covers unless they say otherwise.
    if (layer.isMask) {
        const std::string_view maskType = view.text("maskType");
        layer.maskMode = maskType == "VECTOR" ? MaskMode::outline : maskType == "LUMINANCE" ? MaskMode::luminance : MaskMode::alpha;
    }
    layer.aspectLocked = view.boolean("proportionsConstrained", false);
    layer.blendMode = blendModeOf(view.text("blendMode"), layer.name, ctx);
    // The file's amount of smoothing isn't kept; anything above zero switches the smooth style on.
    if (view.number("cornerSmoothing", 0) > 0)
        layer.cornerStyle = CornerStyle::smooth;
}

void readText(const View& view, Layer& layer, const Paints& paints, Context& ctx)
{
    TextRun run;
    const Value* data = view.get("textData");
    QString text = data ? qs(data->text("characters")) : QString();
    if (text.size() > ctx.limits->maxTextLength) {
        text.truncate(ctx.limits->maxTextLength);
        ctx.notes.add(QStringLiteral("A very long text was cut short (“%1”)").arg(layer.name));
    }
    run.text = text;
    if (data) {
        const Value* styles = data->get("styleOverrideTable");
        if (styles && !styles->items.empty())
            ctx.notes.add(QStringLiteral("Text with mixed styles took the style of the whole layer (“%1”)").arg(layer.name));
    }
    const Value* font = view.get("fontName");
    const QString family = font ? qs(font->text("family")).left(200) : QString();
    const QString style = font ? qs(font->text("style")) : QString();
    if (!family.isEmpty())
        run.font = family;
    run.weight = import::weightFromName(style);
    run.italic = import::italicFromName(style);
    // Font and size come before spacing and line height, which are worked out from them.
    run.size = clampFinite(view.number("fontSize", 12), 0.1, 10000, 12);
    const std::string_view align = view.text("textAlignHorizontal");
    run.alignment = align == "CENTER"      ? TextAlignment::center
                    : align == "RIGHT"     ? TextAlignment::right
                    : align == "JUSTIFIED" ? TextAlignment::justified
                                           : TextAlignment::left;
    if (const Value* spacing = view.get("letterSpacing")) {
        const double value = spacing->number("value", 0);
        // Percentages refer to the font size: 5 percent at size 20 gives a kern of 1.
        run.kern = clampFinite(spacing->text("units") == "PERCENT" ? value / 100 * run.size : value, -1000, 1000, 0);
    }
    if (const Value* lh = view.get("lineHeight")) {
        const double value = lh->number("value", 0);
        const std::string_view units = lh->text("units");
        // Line height is kept as a multiple: 150 percent gives 1.5, and pixels are divided by the
        // font's own line spacing. Exactly 100 percent gives 0 rather than 1.
        double multiple = 0;
        if (units == "PERCENT")
            multiple = value == 100 ? 0 : value / 100;
        else if (units == "PIXELS")
            multiple = value / ctx.fonts->lineSpacing(run.font, run.size);
        else
            multiple = value;
        run.lineHeight = clampFinite(multiple, 0, 100, 0);
    }
    // The run takes one colour, so the first enabled fill decides and the loop ends there; with
    // none enabled the run keeps its default colour.
    for (const Fill& f : paints.fills) {
        if (!f.enabled)
            continue;
        if (const Color* c = f.paint.color()) {
            run.color = *c;
        } else {
            run.color = f.paint.gradient()->stops.front().color;
            ctx.notes.add(QStringLiteral("Gradient text became solid (“%1”)").arg(layer.name));
        }
        run.color.alpha *= f.opacity;
        break;
    }
    layer.text = run;
}

double cornerRadiusOf(const View& view)
{
    return clampFinite(view.number("cornerRadius", 0), 0, kMaxCoordinate, 0);
}

void readRectangleCorners(const View& view, Layer& layer)
{
    layer.cornerRadius = cornerRadiusOf(view);
    // Corners run clockwise from the top left, and one missing from the file takes the common
    // radius. Four equal radii collapse back into cornerRadius, leaving pointRadii empty, so a
    // filled list means real differences.
    if (view.boolean("rectangleCornerRadiiIndependent", false)) {
        const char* names[] = {"rectangleTopLeftCornerRadius", "rectangleTopRightCornerRadius",
                               "rectangleBottomRightCornerRadius", "rectangleBottomLeftCornerRadius"};
        layer.pointRadii.clear();
        for (const char* n : names)
            layer.pointRadii.push_back(clampFinite(view.number(n, layer.cornerRadius), 0, kMaxCoordinate, 0));
        if (std::all_of(layer.pointRadii.begin(), layer.pointRadii.end(), [&](double r) { return r == layer.pointRadii[0]; })) {
            layer.cornerRadius = layer.pointRadii[0];
            layer.pointRadii.clear();
        }
    }
}

// Declared ahead because convert() and convertChildren() call each other.
std::optional<Layer> convert(int index, Context& ctx, const Scope& scope, int depth, bool topLevel);

void convertChildren(const std::vector<int>& children, Context& ctx, const Scope& scope, int depth, std::vector<Layer>& out)
{
    for (int c : children) {
        if (ctx.layerCapHit)
            return;
        if (std::optional<Layer> l = convert(c, ctx, scope, depth + 1, false))
            out.push_back(std::move(*l));
    }
}

bool countLayer(Context& ctx)
{
    // Called before a layer is added; false means it must not be. The note appears once however
    // many layers are turned away.
    if (ctx.layerCount >= ctx.limits->maxLayers) {
        if (!ctx.layerCapHit)
            ctx.notes.add(QStringLiteral("Only the first %1 layers were read").arg(ctx.limits->maxLayers));
        ctx.layerCapHit = true;
        return false;
    }
    ++ctx.layerCount;
    return true;
}

// The outline of a vector node, as one path or as one path per differently filled region.
std::vector<Layer> vectorLayers(const View& view, const Layer& base, const Paints& paints, Context& ctx)
{
    const double w = base.frame.width(), h = base.frame.height();
    const Value* data = view.get("vectorData");
    std::optional<Network> network;
    std::map<uint32_t, const Value*> styles;
    if (data) {
        const Value* normal = data->get("normalizedSize");
        const double nw = normal ? normal->number("x", 0) : 0, nh = normal ? normal->number("y", 0) : 0;
        // The blob's points are in the space of normalizedSize, so they are stretched to the
        // node's present size: 100 there and 200 now gives a factor of 2. A missing or zero size
        // leaves the factor at 1.
        const double sx = nw > 1e-9 && std::isfinite(nw) ? w / nw : 1, sy = nh > 1e-9 && std::isfinite(nh) ? h / nh : 1;
        network = parseNetwork(blob(ctx, data->get("vectorNetworkBlob")), sx, sy, ctx.limits->maxPathItems);
        if (const Value* table = data->get("styleOverrideTable"))
            for (const Value& s : table->items)
                styles[uint32_t(s.number("styleID", 0))] = &s;
    }
    auto finish = [&](Layer& layer, const Outline& o) {
        layer.path = o.path;
        layer.closed = o.closed;
        layer.pointRadii.clear();
        layer.curveModes.clear();
        bool mixed = false;
        for (uint32_t v : o.anchorVertices) {
            // -1 marks an anchor without a radius of its own. The list survives only if some
            // anchor's radius differs from the layer's; otherwise cornerRadius says it all.
            double r = -1;
            const auto it = styles.find(network->vertices[v].style);
            if (it != styles.end() && it->second->get("cornerRadius"))
                r = clampFinite(it->second->number("cornerRadius", 0), 0, kMaxCoordinate, 0);
            if (r >= 0 && r != layer.cornerRadius)
                mixed = true;
            layer.pointRadii.push_back(r);
            const std::string_view mirror = it != styles.end() ? it->second->text("handleMirroring") : view.text("handleMirroring");
            layer.curveModes.push_back(mirror == "ANGLE_AND_LENGTH" ? CurveMode::mirrored
                                       : mirror == "ANGLE"          ? CurveMode::aligned
                                                                    : CurveMode::free);
        }
        if (!mixed)
            layer.pointRadii.clear();
    };

    if (!network) {
        // No editable network: the filled outline the file stores will do.
        Layer layer = base;
        // The entries add their elements to the same path; an unreadable one is skipped.
        if (const Value* geometry = view.get("fillGeometry"))
            for (const Value& g : geometry->items)
                if (std::optional<PathData> p = commandsPath(blob(ctx, g.get("commandsBlob")), ctx.limits->maxPathItems)) {
                    for (const PathElement& e : p->elements())
                        layer.path.elements().push_back(e);
                    if (g.text("windingRule") == "ODD")
                        layer.windingRule = WindingRule::evenOdd;
                }
        if (data)
            ctx.notes.add(QStringLiteral("An unreadable vector outline was replaced by its filled shape (“%1”)").arg(layer.name));
        return {layer};
    }

    std::vector<const Network::Region*> all;
    std::set<uint32_t> regionStyles;
    for (const Network::Region& r : network->regions) {
        all.push_back(&r);
        // A region's style counts only if it brings fills; styles that change other things leave
        // the node as one layer.
        if (r.style != 0 && styles.count(r.style) && styles[r.style]->get("fillPaints"))
            regionStyles.insert(r.style);
    }
    if (regionStyles.empty()) {
        Layer layer = base;
        // Regions and loose segments go into one path, so the layer is filled and stroked
        // together. One even-odd region sets the rule for the whole path.
        finish(layer, outlineOf(*network, all, true));
        if (std::any_of(network->regions.begin(), network->regions.end(), [](const Network::Region& r) { return r.evenOdd; }))
            layer.windingRule = WindingRule::evenOdd;
        return {layer};
    }
    // Regions filled differently: one filled path per region, then the strokes on top.
    std::vector<Layer> out;
    for (const Network::Region& r : network->regions) {
        // convert() has counted the node itself; the extra layers made from it count one by one.
        if (!countLayer(ctx))
            break;
        Layer part(LayerKind::path);
        part.name = base.name;
        // Parts sit at the origin of the node's box; convert() places the group or layer they end
        // up in afterwards.
        part.frame = QRectF(0, 0, w, h);
        part.cornerRadius = base.cornerRadius;
        part.cornerStyle = base.cornerStyle;
        finish(part, outlineOf(*network, {&r}, false));
        part.windingRule = r.evenOdd ? WindingRule::evenOdd : WindingRule::nonZero;
        const auto it = styles.find(r.style);
        // A table entry is read through a View without overrides, so its paints take the same
        // route as a node's. A region without fills of its own falls back to the node's.
        if (it != styles.end() && it->second->get("fillPaints"))
            part.fills = paintsOf(View{it->second, {}}, "fillPaints", base.name, ctx).fills;
        else
            part.fills = paints.fills;
        out.push_back(std::move(part));
    }
    // Strokes get a path of their own with the regions and the loose segments, since a region's
    // path holds its own loops only.
    if (!base.borders.empty() && countLayer(ctx)) {
        Layer stroke(LayerKind::path);
        stroke.name = base.name;
        stroke.frame = QRectF(0, 0, w, h);
        stroke.cornerRadius = base.cornerRadius;
        finish(stroke, outlineOf(*network, all, true));
        stroke.borders = base.borders;
        out.push_back(std::move(stroke));
    }
    return out;
}

// A rectangle filling a container's box, for a frame's own fills and strokes.
Layer backgroundOf(const View& view, const Layer& container, const Paints& paints)
{
    Layer bg(LayerKind::path);
    bg.name = QStringLiteral("Background");
    bg.frame = QRectF(0, 0, container.frame.width(), container.frame.height());
    bg.path = PathData::rect(bg.frame);
    readRectangleCorners(view, bg);
    bg.cornerStyle = container.cornerStyle;
    bg.fills = paints.fills;
    // Copied from the container, whose borders convert() clears after the children are built; that
    // order must stay.
    bg.borders = container.borders;
    bg.locked = true;
    return bg;
}

Layer imageLayerOf(const ImageFill& image, const QString& name, const QRectF& box)
{
    Layer layer(LayerKind::image);
    layer.name = name;
    layer.frame = box;
    layer.imageKey = image.key;
    const double w = box.width(), h = box.height();
    const double iw = image.pixels.width(), ih = image.pixels.height();
    if (image.pixels.isValid() && iw > 0 && ih > 0 && w > 0 && h > 0) {
        if (image.scaleMode == QLatin1String("FIT")) {
            // Letterboxed: the frame shrinks to the picture's proportions, centred.
            const double s = std::min(w / iw, h / ih);
            // A 100×100 picture in a 200×100 box keeps scale 1 and moves 50 to the right, leaving
            // a 100×100 frame.
            layer.frame = QRectF(box.x() + (w - iw * s) / 2, box.y() + (h - ih * s) / 2, iw * s, ih * s);
        } else if (image.scaleMode != QLatin1String("STRETCH")) {
            // Filled: the picture covers the box and the overflow is cropped, centred.
            const double s = std::max(w / iw, h / ih);
            // The crop is given in fractions of the picture: 100×100 in a 200×100 box scales by 2,
            // shows its full width and half its height, so the crop is (0, 0.25, 1, 0.5).
            // Differences under 0.0001 count as no crop.
            const double cw = w / (iw * s), ch = h / (ih * s);
            if (cw < 0.9999 || ch < 0.9999)
                layer.imageEdits.edit().crop = QRectF((1 - cw) / 2, (1 - ch) / 2, cw, ch);
        }
    }
    return layer;
}

// Turns one node into a layer with its subtree, or nothing if it is too deep, over the limit or of
// a kind that isn't drawn. depth grows by one per level, through instances as well; topLevel is
// true for a page's direct children, which may become artboards.
std::optional<Layer> convert(int index, Context& ctx, const Scope& scope, int depth, bool topLevel)
{
    const Node& node = ctx.nodes[size_t(index)];
    const View view = viewOf(node, scope);
    const QString name = qs(view.text("name")).left(1000);
    if (depth > ctx.limits->maxDepth) {
        ctx.notes.add(QStringLiteral("Layers nested more than %1 deep were left out").arg(ctx.limits->maxDepth));
        return std::nullopt;
    }
    // Counted before the kind is looked at, so slices and unknown kinds use up the limit too.
    if (!countLayer(ctx))
        return std::nullopt;
    const std::string_view type = node.type;

    const bool container = type == "FRAME" || type == "GROUP" || type == "SYMBOL" || type == "INSTANCE" || type == "SECTION"
                           || type == "BOOLEAN_OPERATION";
    const bool shape = type == "VECTOR" || type == "STAR" || type == "REGULAR_POLYGON" || type == "LINE" || type == "ELLIPSE"
                       || type == "RECTANGLE" || type == "ROUNDED_RECTANGLE";
    if (type == "SLICE")
        return std::nullopt; // an export region; it draws nothing
    if (!container && !shape && type != "TEXT") {
        ctx.notes.add(QStringLiteral("Layers of kind %1 were left out").arg(qs(type).toLower()));
        return std::nullopt;
    }

    Layer layer(type == "BOOLEAN_OPERATION" ? LayerKind::shapeGroup
                : container                 ? LayerKind::group
                : type == "TEXT"            ? LayerKind::text
                                            : LayerKind::path);
    layer.name = name;
    applyCommon(view, layer, ctx);
    const Paints paints = paintsOf(view, "fillPaints", name, ctx);
    readStrokesAndEffects(view, layer, ctx);

    if (type == "TEXT") {
        applyPlacement(view, layer, ctx, false);
        readText(view, layer, paints, ctx);
        // Auto-width text never wraps, whatever font draws it here.
        if (view.text("textAutoResize") == "WIDTH_AND_HEIGHT")
            import::fitTextToLines(layer, *ctx.fonts);
        readExportSettings(view, layer);
        return layer;
    }

    if (container) {
        applyPlacement(view, layer, ctx, false);
        readExportSettings(view, layer);
        std::vector<Layer> children;
        Scope inner = scope;
        std::vector<int> kids = node.children;
        std::optional<uint64_t> expandingSymbol;
        if (type == "INSTANCE") {
            const Value* symbolData = view.get("symbolData");
            const uint64_t symbol = guidKey(symbolData ? symbolData->get("symbolID") : nullptr);
            const auto it = ctx.byGuid.find(symbol);
            if (it == ctx.byGuid.end()) {
                ctx.notes.add(QStringLiteral("The component of “%1” is missing").arg(name));
                kids.clear();
            } else if (ctx.expanding.contains(symbol)) {
                ctx.notes.add(QStringLiteral("A component that contains itself was left empty (“%1”)").arg(name));
                kids.clear();
            } else {
                // An instance has its symbol's children converted in place of its own; the symbol
                // may lie on a canvas that doesn't become a page, since byGuid covers the whole
                // file.
                kids = ctx.nodes[size_t(it->second)].children;
                // Inside the outermost instance, paths start at the symbol's own nodes, so the
                // prefix is empty. An instance 3:7 nested in it adds "3:7/", and node 1:2 below
                // that is looked up as "3:7/1:2".
                inner.prefix = scope.instanceDepth == 0 ? std::string() : scope.prefix + guidText(node.guid) + '/';
                ++inner.instanceDepth;
                // This instance's overrides come after the outer ones, which win; the sizes and
                // placements the file derived for the copy come last.
                auto addOverrides = [&](const Value* list) {
                    if (!list)
                        return;
                    for (const Value& o : list->items) {
                        const Value* path = o.get("guidPath");
                        const Value* guids = path ? path->get("guids") : nullptr;
                        if (!guids || guids->items.empty())
                            continue;
                        std::string key = inner.prefix;
                        for (size_t g = 0; g < guids->items.size(); ++g) {
                            if (g)
                                key += '/';
                            key += guidText(guidKey(&guids->items[g]));
                        }
                        // Appended, not replaced: the map copied from the outer scope may already
                        // hold entries for this key, and View takes the first that has the field.
                        inner.overrides[key].push_back(&o);
                    }
                };
                addOverrides(symbolData->get("symbolOverrides"));
                addOverrides(view.get("derivedSymbolData"));
                // Marked for as long as the children are converted and unmarked below; another
                // instance beside this one may then expand the same symbol.
                ctx.expanding.insert(symbol);
                expandingSymbol = symbol;
            }
        }
        // Groups, boolean shapes and frames that fit their content stay plain even at the top of a
        // page.
        const bool artboard = topLevel && type != "GROUP" && type != "BOOLEAN_OPERATION" && !view.boolean("resizeToFit", false);
        if (type == "BOOLEAN_OPERATION") {
            layer.fills = paints.fills;
            const std::string_view op = view.text("booleanOperation");
            const BooleanOp each = op == "INTERSECT" ? BooleanOp::intersect
                                   : op == "SUBTRACT" ? BooleanOp::subtract
                                   : op == "XOR"      ? BooleanOp::difference
                                                      : BooleanOp::unite;
            convertChildren(kids, ctx, inner, depth, children);
            // An operation joins a child to those before it, so the first has none.
            for (size_t i = 0; i < children.size(); ++i)
                children[i].booleanOp = i == 0 ? BooleanOp::none : each;
        } else {
            if (artboard) {
                layer.isArtboard = true;
                layer.exportsBackground = !view.boolean("exportBackgroundDisabled", false);
                // A single visible solid fill is the artboard's background; anything richer is
                // drawn by a background layer.
                std::vector<Fill> visible;
                for (const Fill& f : paints.fills)
                    if (f.enabled)
                        visible.push_back(f);
                // Borders rule this out, since the background layer is what carries them; the
                // fill's opacity goes into the colour's alpha.
                if (visible.size() == 1 && visible[0].paint.color() && layer.borders.empty()) {
                    Color c = *visible[0].paint.color();
                    c.alpha *= visible[0].opacity;
                    layer.artboardBackground = c;
                } else if (!visible.empty() || !layer.borders.empty()) {
                    children.push_back(backgroundOf(view, layer, paints));
                }
            } else if (std::any_of(paints.fills.begin(), paints.fills.end(), [](const Fill& f) { return f.enabled; })
                       || std::any_of(layer.borders.begin(), layer.borders.end(), [](const Border& b) { return b.enabled; })) {
                children.push_back(backgroundOf(view, layer, paints));
            }
            // Children run back to front: background, then picture, then content, so the order of
            // these steps decides what covers what.
            if (paints.image)
                children.push_back(imageLayerOf(*paints.image, name, QRectF(0, 0, layer.frame.width(), layer.frame.height())));
            convertChildren(kids, ctx, inner, depth, children);
            // Frames clip their content; the model's groups do not.
            if (!artboard && type != "GROUP" && !view.boolean("frameMaskDisabled", false) && !view.boolean("resizeToFit", false)) {
                const QRectF box(0, 0, layer.frame.width(), layer.frame.height());
                // Half a unit of slack ignores rounding at the edges; the first child that sticks
                // out is enough for the note.
                for (const Layer& c : children)
                    if (!box.adjusted(-0.5, -0.5, 0.5, 0.5).contains(c.frame)) {
                        ctx.notes.add(QStringLiteral("Frames inside frames no longer clip their content (“%1”)").arg(name));
                        break;
                    }
            }
        }
        layer.borders.clear();
        if (expandingSymbol)
            ctx.expanding.remove(*expandingSymbol);
        layer.children = LayerList(children);
        return layer;
    }

    // Shapes: the outline in the node's own box, placed afterwards.
    const Value* size = view.get("size");
    const double w = import::length(size ? size->number("x", 0) : 0), h = import::length(size ? size->number("y", 0) : 0);
    layer.frame = QRectF(0, 0, w, h);
    layer.fills = paints.fills;
    readExportSettings(view, layer);
    if ((type == "RECTANGLE" || type == "ROUNDED_RECTANGLE") && paints.image) {
        // A rectangle with a picture becomes an image layer. Placement goes first, because FIT
        // shrinks the frame inside the placed box; the layer's id and state are then carried over
        // field by field.
        applyPlacement(view, layer, ctx, false);
        Layer image = imageLayerOf(*paints.image, name, layer.frame);
        image.id = layer.id;
        image.rotation = layer.rotation;
        image.flippedH = layer.flippedH;
        image.visible = layer.visible;
        image.locked = layer.locked;
        image.opacity = layer.opacity;
        image.shadows = layer.shadows;
        if (cornerRadiusOf(view) > 0 || !layer.borders.empty() || !layer.fills.empty())
            ctx.notes.add(QStringLiteral("Corners, borders and other fills of pictures were left out (“%1”)").arg(name));
        return image;
    }
    if (paints.image)
        ctx.notes.add(QStringLiteral("Picture fills of shapes other than rectangles were left out (“%1”)").arg(name));

    if (type == "RECTANGLE" || type == "ROUNDED_RECTANGLE") {
        layer.path = PathData::rect(layer.frame);
        readRectangleCorners(view, layer);
    } else if (type == "ELLIPSE") {
        const Value* arc = view.get("arcData");
        // A whole ellipse runs from 0 to 2π without a hole. Anything else takes the outline stored
        // in the file, and the plain ellipse stays if that can't be read.
        const bool partial = arc
                             && (std::abs(arc->number("startingAngle", 0)) > 1e-6
                                 || std::abs(arc->number("endingAngle", 2 * M_PI) - 2 * M_PI) > 1e-6
                                 || arc->number("innerRadius", 0) > 1e-6);
        layer.path = PathData::ellipse(layer.frame);
        if (partial) {
            PathData arcs;
            if (const Value* geometry = view.get("fillGeometry"))
                for (const Value& g : geometry->items)
                    if (std::optional<PathData> p = commandsPath(blob(ctx, g.get("commandsBlob")), ctx.limits->maxPathItems))
                        for (const PathElement& e : p->elements())
                            arcs.elements().push_back(e);
            if (!arcs.isEmpty())
                layer.path = arcs;
        }
    } else if (type == "LINE") {
        // A line lies along its width at y = 0; a slanted one gets its angle from the placement.
        layer.path.moveTo({0, 0});
        layer.path.lineTo({w, 0});
        layer.closed = false;
    } else if (type == "STAR" || type == "REGULAR_POLYGON") {
        const bool star = type == "STAR";
        layer.autoShape = star ? AutoShapeKind::star : AutoShapeKind::polygon;
        // Clamped to the range of automatic shapes, with 5 for a star and 3 for a polygon where
        // the file gives no count.
        layer.sides = toIntClamped(view.number("count", star ? 5 : 3), kMinAutoShapeSides, kMaxAutoShapeSides, star ? 5 : 3);
        layer.innerRatio = clampedInnerRatio(finiteOr(view.number("starInnerScale", 0.382), 0.382));
        layer.path = autoShapeOutline(layer.autoShape, QSizeF(w, h), layer.sides, layer.innerRatio);
        layer.cornerRadius = cornerRadiusOf(view);
    } else {
        layer.cornerRadius = cornerRadiusOf(view);
        // One part replaces the layer and is placed like other shapes; otherwise a group takes
        // over the node's state and placement, and the borders and fills stay with its parts.
        std::vector<Layer> parts = vectorLayers(view, layer, paints, ctx);
        if (parts.size() == 1) {
            layer = std::move(parts[0]);
        } else {
            // Differently filled regions become a group of their own paths.
            Layer group(LayerKind::group);
            group.name = name;
            group.visible = layer.visible;
            group.locked = layer.locked;
            group.opacity = layer.opacity;
            group.shadows = layer.shadows;
            group.exportOptions = layer.exportOptions;
            group.frame = layer.frame;
            group.children = LayerList(parts);
            // Passes false because a group has no path to take up a skew.
            applyPlacement(view, group, ctx, false);
            return group;
        }
    }
    // Runs last: baking a skew rewrites the finished path.
    applyPlacement(view, layer, ctx, true);
    return layer;
}

} // namespace

ImportResult FigReader::read(const QString& path, const ImportContext& context)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("The file could not be read")};
    if (file.size() > context.limits.fig.maxFileSize)
        return Failure{QStringLiteral("This Figma file is too large to open")};
    return readData(file.readAll(), context);
}

ImportResult FigReader::readData(const QByteArray& bytes, const ImportContext& context)
{
    // A bare canvas is accepted too; the null zip means its pictures can't be found.
    if (bytes.startsWith("fig-"))
        return readCanvas(bytes, nullptr, context);
    if (!Zip::looksLikeZip(bytes))
        return Failure{kNotFigma};
    auto zip = Zip::fromBytes(bytes, context.limits.fig.zip);
    if (!zip)
        return Failure{damaged(zip.error())};
    if (!(*zip)->contains(QStringLiteral("canvas.fig")))
        return Failure{kNotFigma};
    const Result<QByteArray> canvas = (*zip)->read(QStringLiteral("canvas.fig"));
    if (!canvas)
        return Failure{QStringLiteral("This Figma file can't be opened: %1").arg(canvas.error())};
    // The zip is lent as a plain pointer and lives until this returns.
    return readCanvas(*canvas, zip->get(), context);
}

ImportResult FigReader::readCanvas(const QByteArray& canvas, Zip* zip, const ImportContext& context)
{
    const Limits& limits = context.limits.fig;
    if (!canvas.startsWith("fig-kiwi"))
        return Failure{canvas.startsWith("fig-") ? QStringLiteral("This Figma file holds a board or slides, which can't be opened")
                                                 : kNotFigma};
    // Header: the magic, a version, then chunks each preceded by its little-endian length.
    MemoryBudget memory(limits.maxMemory);
    std::vector<QByteArray> chunks;
    // Eight bytes of magic and four of version come before the first chunk.
    qsizetype at = 12;
    // The first chunk is the schema and the second the message; anything behind them is not read.
    while (at + 4 <= canvas.size() && chunks.size() < 2) {
        const quint32 length = qFromLittleEndian<quint32>(canvas.constData() + at);
        at += 4;
        // Compared in 64 bits and before the cut, so a length past the end is reported as a
        // truncated file and not quietly shortened by mid().
        if (length > quint64(canvas.size() - at))
            return Failure{damaged(QStringLiteral("it ends too early"))};
        const QByteArray raw = canvas.mid(at, qsizetype(length));
        at += qsizetype(length);
        // These four bytes open a Zstandard frame; chunks without them are taken as raw deflate.
        const bool zstd = raw.startsWith("\x28\xB5\x2F\xFD");
        std::optional<QByteArray> data = zstd ? unzstd(raw, limits.maxChunkSize) : inflateRaw(raw, limits.maxChunkSize);
        if (!data)
            return Failure{damaged(QStringLiteral("its content could not be unpacked"))};
        if (!memory.spend(data->size()))
            return Failure{tooLarge(memory)};
        chunks.push_back(std::move(*data));
    }
    if (chunks.size() < 2)
        return Failure{damaged(QStringLiteral("it ends too early"))};

    const Result<kiwi::Schema> schema = kiwi::Schema::parse(chunks[0], memory);
    if (!schema)
        return Failure{memory.exhausted() ? tooLarge(memory) : damaged(schema.error())};
    // The schema's bytes are done with, so their share returns to the budget before the message is
    // decoded.
    memory.release(chunks[0].size());
    chunks[0] = QByteArray();
    // Owns the values that nodes, views and blobs point to, so it must outlive the use of ctx
    // below.
    const Result<Value> message = kiwi::decode(*schema, "Message", chunks[1], limits.kiwi, memory);
    if (!message)
        return Failure{memory.exhausted() ? tooLarge(memory) : damaged(message.error())};

    Context ctx;
    ctx.limits = &limits;
    ctx.memory = &memory;
    ctx.fonts = context.fonts;
    ctx.zip = zip;
    DocumentSource::Images images;
    ctx.images = &images;
    ctx.blobs = message->get("blobs");
    const Value* changes = message->get("nodeChanges");
    if (!changes || changes->items.empty())
        return Failure{damaged(QStringLiteral("it holds no pages"))};
    if (int(changes->items.size()) > limits.maxNodes)
        return Failure{QStringLiteral("This Figma file has too many layers to open (%1)").arg(changes->items.size())};

    for (const Value& c : changes->items) {
        if (c.text("phase") == "REMOVED")
            continue;
        Node n;
        n.v = &c;
        n.guid = guidKey(c.get("guid"));
        n.type = c.text("type");
        if (const Value* p = c.get("parentIndex")) {
            n.parent = guidKey(p->get("guid"));
            n.position = std::string(p->text("position"));
        }
        if (ctx.byGuid.count(n.guid))
            continue; // a later change of a node already seen
        // The map stores the index the node is about to get, so the two additions must stay
        // together and in this order.
        ctx.byGuid.emplace(n.guid, int(ctx.nodes.size()));
        ctx.nodes.push_back(std::move(n));
    }
    // Linked in a second pass because a child may be listed before its parent. A node named as its
    // own parent is left out, or it would recurse into itself.
    for (size_t i = 0; i < ctx.nodes.size(); ++i) {
        const auto it = ctx.byGuid.find(ctx.nodes[i].parent);
        if (it != ctx.byGuid.end() && it->second != int(i))
            ctx.nodes[size_t(it->second)].children.push_back(int(i));
    }
    // Siblings are ordered by comparing position strings byte by byte; equal ones fall back to the
    // guid, so the order doesn't vary between runs.
    for (Node& n : ctx.nodes)
        std::sort(n.children.begin(), n.children.end(), [&](int a, int b) {
            const Node &x = ctx.nodes[size_t(a)], &y = ctx.nodes[size_t(b)];
            return x.position != y.position ? x.position < y.position : x.guid < y.guid;
        });

    // Pages: the canvases under the document (or, without one, every canvas), minus the
    // internal canvas that holds components from libraries.
    std::vector<int> canvases;
    // The first document node ends the search; its children are sorted already, which gives the
    // pages their order.
    for (size_t i = 0; i < ctx.nodes.size(); ++i)
        if (ctx.nodes[i].type == "DOCUMENT") {
            for (int c : ctx.nodes[i].children)
                if (ctx.nodes[size_t(c)].type == "CANVAS")
                    canvases.push_back(c);
            break;
        }
    if (canvases.empty())
        for (size_t i = 0; i < ctx.nodes.size(); ++i)
            if (ctx.nodes[i].type == "CANVAS")
                canvases.push_back(int(i));

    Document out;
    for (int c : canvases) {
        const Node& canvasNode = ctx.nodes[size_t(c)];
        // Left out as a page, but its nodes stay in the list, so instances still find their
        // components there.
        if (canvasNode.v->boolean("internalOnly", false))
            continue;
        Page page(qs(canvasNode.v->text("name")).left(1000));
        // Numbered by the pages kept so far, so skipped canvases leave no gap.
        if (page.name.isEmpty())
            page.name = QStringLiteral("Page %1").arg(out.pages.size() + 1);
        std::vector<Layer> layers;
        for (int child : canvasNode.children) {
            // Once the layer limit is hit, later pages are still added, without layers.
            if (ctx.layerCapHit)
                break;
            if (std::optional<Layer> l = convert(child, ctx, Scope(), 0, true))
                layers.push_back(std::move(*l));
        }
        page.setLayers(LayerList(layers));
        out.pages.push_back(std::move(page));
    }
    if (out.pages.empty())
        return Failure{damaged(QStringLiteral("it holds no pages"))};
    return Imported::inMemory(DocumentFormat::figma, out, std::move(images), ctx.notes.list(),
                              QStringLiteral("Figma"), *context.fonts);
}

} // namespace ql
