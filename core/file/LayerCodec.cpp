/*
 * Turns pages and lists of layers into tagged binary records and back. Writing goes through
 * putLayer, which leaves out most fields that equal the defaults in blankLayer; reading goes
 * through Decoder, which starts each layer from those same defaults and overwrites what it finds.
 * The page encoders differ in how they cut up the output: whole, in pieces, in parallel runs, or
 * with records reused from an earlier encoding. In all of them the page name comes first and each
 * top-level layer is a record of its own. A decode stops at its first error and is bounded in
 * items, layers, depth and memory.
 */
#include "core/file/LayerCodec.h"

#include "core/Numbers.h"
#include "core/Parallel.h"
#include "core/file/Wire.h"
#include "core/import/ImportLimits.h"

#include <QHash>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

namespace ql::layercodec {

using wire::Reader;
using wire::WireType;
using wire::Writer;

namespace {

// Field numbers. Never renumber or reuse one: files written today must read the same forever.
namespace F {
// The numbers run on from 1 in the order listed (id 1, name 2, kind 3, child 4), so a new field
// belongs at the end: put in earlier, it would shift every number after it. The order here need
// not be the order of writing; putLayer writes ignoresMask right after isMask.
enum Layer : uint32_t {
    id = 1, name, kind, child, windingRule, path, closed, text, imageKey, frame, rotation, skewX, skewY,
    flippedH, flippedV, visible, locked, opacity, booleanOp, isMask, aspectLocked, isArtboard,
    artboardBackground, exportsBackground, fill, border, shadow, cornerRadius, cornerStyle, pointRadii,
    curveModes, autoShape, sides, innerRatio, adjustments, crop, erasure, warp, exportOption, ignoresMask,
    maskMode, blendMode,
};
// A page holds its name in field 1 and its layers in field 2, while a bare list has its layers in
// field 1. Decoder::layerList is therefore told which number to look for.
enum Page : uint32_t { pageName = 1, pageLayer = 2 };
enum List : uint32_t { listLayer = 1 };
enum Fill : uint32_t { fillColor = 1, fillGradient, fillOpacity, fillEnabled };
enum Gradient : uint32_t { gradKind = 1, gradFrom, gradTo, gradEllipse, gradStop, gradFocus, gradFocusRadius };
enum Stop : uint32_t { stopColor = 1, stopPosition };
enum Border : uint32_t { borderColor = 1, borderThickness, borderPosition, borderDash, borderCap, borderJoin, borderEnabled };
enum Shadow : uint32_t { shadowColor = 1, shadowX, shadowY, shadowBlur, shadowSpread, shadowInner, shadowEnabled };
enum Text : uint32_t { textString = 1, textFont, textSize, textKern, textLineHeight, textAlignment, textArc, textColor, textWeight, textItalic };
enum Arc : uint32_t { arcRadius = 1, arcAngle, arcFlip };
enum Erase : uint32_t { eraseShape = 1, erasePoints, eraseRadius, eraseSoftness };
enum Adjust : uint32_t { adjBrightness = 1, adjContrast, adjSaturation };
enum Export : uint32_t { exportFormat = 1, exportScale, exportSuffix };
} // namespace F

// The format's own defaults: a field equal to its default is not written, and a reader starts
// from these values. They are spelled out here, not taken from the model's initialisers, so that
// a change of a model default never changes what an old file means.
TextRun blankText()
{
    TextRun t;
    t.text.clear();
    t.font = QStringLiteral("Helvetica");
    t.size = 16;
    t.kern = 0;
    t.lineHeight = 0;
    t.alignment = TextAlignment::left;
    t.arc.reset();
    t.color = Color{0, 0, 0, 1};
    t.weight = 400;
    t.italic = false;
    return t;
}

// The one set of defaults for both directions: putLayer compares against it to decide what to
// leave out, and Decoder::layer copies it before reading. It is built on the first call and shared
// by reference afterwards. C++ guards the initialisation of a local static, which matters because
// encoding runs on several threads call this at once.
const Layer& blankLayer()
{
    static const Layer blank = [] {
        Layer l;
        l.id.clear();
        l.name.clear();
        l.kind = LayerKind::path;
        l.children = LayerList();
        l.windingRule = WindingRule::nonZero;
        l.path = PathData();
        l.closed = true;
        l.text = blankText();
        l.imageKey.clear();
        l.frame = QRectF(0, 0, 0, 0);
        l.rotation = 0;
        l.skewX = 0;
        l.skewY = 0;
        l.flippedH = false;
        l.flippedV = false;
        l.visible = true;
        l.locked = false;
        l.opacity = 1;
        l.booleanOp = BooleanOp::none;
        l.isMask = false;
        l.ignoresMask = false;
        l.maskMode = MaskMode::outline;
        l.blendMode = BlendMode::normal;
        l.aspectLocked = false;
        l.isArtboard = false;
        l.artboardBackground.reset();
        l.exportsBackground = true;
        l.fills.clear();
        l.borders.clear();
        l.shadows.clear();
        l.cornerRadius = 0;
        l.cornerStyle = CornerStyle::rounded;
        l.pointRadii.clear();
        l.curveModes.clear();
        l.autoShape = AutoShapeKind::none;
        l.sides = 5;
        l.innerRatio = 0.5;
        l.imageEdits.edit().adjustments = ImageAdjustments{0, 1, 1};
        l.imageEdits.edit().crop.reset();
        l.imageEdits.edit().erasures.clear();
        l.imageEdits.edit().warp.reset();
        l.exportOptions.clear();
        return l;
    }();
    return blank;
}

// Items (layers, path elements, points, …) one decode may produce: bounds the memory a small
// hostile input can make the reader allocate.
constexpr int64_t kMaxItems = 32'000'000;
// Counted over the whole decode, nested layers included. Each layer also counts as one item
// towards kMaxItems.
constexpr int kMaxLayers = 2'000'000;
// What a window holds for each layer of the page it shows, beyond the layer itself.
constexpr int64_t kShownLayerBytes = 1024;
// A page of `kLayersToShare` layers or more is encoded on several threads, in at most so many
// runs of its top level (taken in turn, so that uneven runs still spread over the threads).
constexpr int kEncodeRuns = 64;

// The pool is made on the first call and shared by all later encodings, with at least one thread.
QThreadPool& encodingPool()
{
    static QThreadPool* const pool = newPool(std::max(1, QThread::idealThreadCount()));
    return *pool;
}

// ---------------------------------------------------------------------------------------------
// Writing

double clean(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

// Four doubles of 8 bytes, so the length 32 is known beforehand and written directly.
// Decoder::color accepts no other size. A non-finite channel becomes 0, but a non-finite alpha
// becomes 1, which is opaque.
void putColor(Writer& w, uint32_t field, const Color& c)
{
    w.tag(field, WireType::bytes);
    w.varuint(32);
    w.f64(clean(c.red, 0));
    w.f64(clean(c.green, 0));
    w.f64(clean(c.blue, 0));
    w.f64(clean(c.alpha, 1));
}

// Packs x and y of each point as two doubles, 16 bytes a point: the four corners of a warp take
// 64. No count is stored, since the reader derives it from the length. With no points the field is
// still written, with length 0.
void putPoints(Writer& w, uint32_t field, const QPointF* points, size_t n, double fallback = 0)
{
    w.tag(field, WireType::bytes);
    w.varuint(uint64_t(n) * 16);
    for (size_t i = 0; i < n; ++i) {
        w.f64(clean(points[i].x(), fallback));
        w.f64(clean(points[i].y(), fallback));
    }
}

// A dash of three numbers takes 24 bytes; the reader gets the count back by dividing the length by
// 8.
void putDoubles(Writer& w, uint32_t field, const std::vector<double>& v, double fallback)
{
    w.tag(field, WireType::bytes);
    w.varuint(uint64_t(v.size()) * 8);
    for (double d : v)
        w.f64(clean(d, fallback));
}

// The fallback applies to width and height only: a frame passes 0 and a crop 1. Decoder::rect is
// called with the same values.
void putRect(Writer& w, uint32_t field, const QRectF& r, double sizeFallback)
{
    w.tag(field, WireType::bytes);
    w.varuint(32);
    w.f64(clean(r.x(), 0));
    w.f64(clean(r.y(), 0));
    w.f64(clean(r.width(), sizeFallback));
    w.f64(clean(r.height(), sizeFallback));
}

// A double field, left out when it equals the default.
void putNumber(Writer& w, uint32_t field, double v, double def)
{
    // Replaced before the comparison, so a non-finite number counts as the default and is left out
    // too. The default passed in must be the one blankLayer holds, or a field left out would read
    // back as another value.
    v = clean(v, def);
    if (v != def)
        w.fieldDouble(field, v);
}

void putPath(Writer& w, uint32_t field, const PathData& path)
{
    // The layout is the element count, then one type byte for each element, then the coordinates
    // of all elements in one run. Having the types up front lets Decoder::path work out how many
    // coordinate bytes must follow before it builds any element.
    const auto& els = path.elements();
    const qsizetype start = w.begin(field);
    w.varuint(els.size());
    for (const PathElement& e : els) {
        const char type = char(e.type);
        w.raw(&type, 1);
    }
    for (const PathElement& e : els) {
        // A cubic element has three points, a close element none and the others one. Decoder::path
        // counts the same way, and the two must agree.
        const int n = e.type == PathElement::Type::cubic ? 3 : e.type == PathElement::Type::close ? 0 : 1;
        for (int i = 0; i < n; ++i) {
            w.f64(clean(e.p[i].x(), 0));
            w.f64(clean(e.p[i].y(), 0));
        }
    }
    w.end(start);
}

// Unlike a layer's fields, those of a gradient are written even when they equal the defaults.
// Stops are repeated records, so their order in the file is their order in the gradient.
void putGradient(Writer& w, uint32_t field, const Gradient& g)
{
    const qsizetype start = w.begin(field);
    w.fieldVarint(F::gradKind, uint64_t(g.kind));
    putPoints(w, F::gradFrom, &g.from, 1);
    putPoints(w, F::gradTo, &g.to, 1);
    w.fieldDouble(F::gradEllipse, clean(g.ellipse, 1));
    for (const GradientStop& s : g.stops) {
        const qsizetype st = w.begin(F::gradStop);
        putColor(w, F::stopColor, s.color);
        w.fieldDouble(F::stopPosition, clean(s.position, 0));
        w.end(st);
    }
    // The presence of the focus point is what tells the reader there is a focus; without one, the
    // radius is not written either.
    if (g.focus) {
        putPoints(w, F::gradFocus, &*g.focus, 1);
        w.fieldDouble(F::gradFocusRadius, clean(g.focusRadius, 0));
    }
    w.end(start);
}

// Called only when some part of the text differs from blankText, and then writes all of it except
// a missing arc. The fallbacks for non-finite numbers are the values Decoder::text uses as well.
void putText(Writer& w, uint32_t field, const TextRun& t)
{
    const qsizetype start = w.begin(field);
    w.fieldString(F::textString, t.text);
    w.fieldString(F::textFont, t.font);
    w.fieldDouble(F::textSize, clean(t.size, 16));
    w.fieldDouble(F::textKern, clean(t.kern, 0));
    w.fieldDouble(F::textLineHeight, clean(t.lineHeight, 0));
    w.fieldVarint(F::textAlignment, uint64_t(t.alignment));
    if (t.arc) {
        const qsizetype a = w.begin(F::textArc);
        w.fieldDouble(F::arcRadius, clean(t.arc->radius, 100));
        w.fieldDouble(F::arcAngle, clean(t.arc->angle, 0));
        w.fieldBool(F::arcFlip, t.arc->flip);
        w.end(a);
    }
    putColor(w, F::textColor, t.color);
    w.fieldSigned(F::textWeight, t.weight);
    w.fieldBool(F::textItalic, t.italic);
    w.end(start);
}

// Writes one layer as a nested record, its children inside it by recursion. Callers pass depth 1
// for a top-level layer. On failure the records begun are left open in the writer, so its bytes
// must be thrown away, as all callers here do.
Result<void> putLayer(Writer& w, uint32_t field, const Layer& l, int depth)
{
    // Decoder::layer applies the same limit, so a page nested too deep is refused when it is
    // encoded and not when it is opened again.
    if (depth > kMaxDepth)
        return Failure{QStringLiteral("Layers are nested more than %1 levels deep.").arg(kMaxDepth)};
    const Layer& b = blankLayer();
    const qsizetype start = w.begin(field);
    if (l.id != b.id)
        w.fieldString(F::id, l.id);
    if (l.name != b.name)
        w.fieldString(F::name, l.name);
    if (l.kind != b.kind)
        w.fieldVarint(F::kind, uint64_t(l.kind));
    // Each child is a separate record under the same field number. The reader appends them as they
    // come, so the order of writing is the order of the children.
    for (const Layer& c : l.children)
        if (Result<void> put = putLayer(w, F::child, c, depth + 1); !put)
            return put;
    if (l.windingRule != b.windingRule)
        w.fieldVarint(F::windingRule, uint64_t(l.windingRule));
    if (!l.path.isEmpty())
        putPath(w, F::path, l.path);
    if (l.closed != b.closed)
        w.fieldBool(F::closed, l.closed);
    if (!(l.text == b.text))
        putText(w, F::text, l.text);
    if (l.imageKey != b.imageKey)
        w.fieldString(F::imageKey, l.imageKey);
    // Written even when it equals the default, unlike most other fields of a layer.
    putRect(w, F::frame, l.frame, 0);
    putNumber(w, F::rotation, l.rotation, 0);
    putNumber(w, F::skewX, l.skewX, 0);
    putNumber(w, F::skewY, l.skewY, 0);
    if (l.flippedH != b.flippedH)
        w.fieldBool(F::flippedH, l.flippedH);
    if (l.flippedV != b.flippedV)
        w.fieldBool(F::flippedV, l.flippedV);
    if (l.visible != b.visible)
        w.fieldBool(F::visible, l.visible);
    if (l.locked != b.locked)
        w.fieldBool(F::locked, l.locked);
    putNumber(w, F::opacity, l.opacity, 1);
    if (l.booleanOp != b.booleanOp)
        w.fieldVarint(F::booleanOp, uint64_t(l.booleanOp));
    if (l.isMask != b.isMask)
        w.fieldBool(F::isMask, l.isMask);
    if (l.ignoresMask != b.ignoresMask)
        w.fieldBool(F::ignoresMask, l.ignoresMask);
    if (l.maskMode != b.maskMode)
        w.fieldVarint(F::maskMode, uint64_t(l.maskMode));
    if (l.blendMode != b.blendMode)
        w.fieldVarint(F::blendMode, uint64_t(l.blendMode));
    if (l.aspectLocked != b.aspectLocked)
        w.fieldBool(F::aspectLocked, l.aspectLocked);
    if (l.isArtboard != b.isArtboard)
        w.fieldBool(F::isArtboard, l.isArtboard);
    // The optional needs no flag of its own: the field is there exactly when the layer has a
    // background colour.
    if (l.artboardBackground)
        putColor(w, F::artboardBackground, *l.artboardBackground);
    if (l.exportsBackground != b.exportsBackground)
        w.fieldBool(F::exportsBackground, l.exportsBackground);
    // Fills, borders, shadows, erasures and export options are lists: one record for each entry,
    // in order. An empty list writes nothing and reads back empty, as blankLayer has it.
    for (const Fill& f : l.fills) {
        const qsizetype s = w.begin(F::fill);
        // A paint that is not a colour is taken to be a gradient and dereferenced without a test,
        // so a further kind of paint would need a branch here and a field number of its own.
        if (const Color* c = f.paint.color())
            putColor(w, F::fillColor, *c);
        else
            putGradient(w, F::fillGradient, *f.paint.gradient());
        w.fieldDouble(F::fillOpacity, clean(f.opacity, 1));
        w.fieldBool(F::fillEnabled, f.enabled);
        w.end(s);
    }
    for (const Border& d : l.borders) {
        const qsizetype s = w.begin(F::border);
        putColor(w, F::borderColor, d.color);
        w.fieldDouble(F::borderThickness, clean(d.thickness, 1));
        w.fieldVarint(F::borderPosition, uint64_t(d.position));
        if (!d.dash.empty())
            putDoubles(w, F::borderDash, d.dash, 0);
        w.fieldVarint(F::borderCap, uint64_t(d.cap));
        w.fieldVarint(F::borderJoin, uint64_t(d.join));
        w.fieldBool(F::borderEnabled, d.enabled);
        w.end(s);
    }
    for (const Shadow& d : l.shadows) {
        const qsizetype s = w.begin(F::shadow);
        putColor(w, F::shadowColor, d.color);
        w.fieldDouble(F::shadowX, clean(d.x, 0));
        // The fallbacks 4 and 8 for offset and blur are the values Decoder::shadow starts from, so
        // a non-finite number ends up the same as a missing field.
        w.fieldDouble(F::shadowY, clean(d.y, 4));
        w.fieldDouble(F::shadowBlur, clean(d.blur, 8));
        w.fieldDouble(F::shadowSpread, clean(d.spread, 0));
        w.fieldBool(F::shadowInner, d.inner);
        w.fieldBool(F::shadowEnabled, d.enabled);
        w.end(s);
    }
    putNumber(w, F::cornerRadius, l.cornerRadius, 0);
    if (l.cornerStyle != b.cornerStyle)
        w.fieldVarint(F::cornerStyle, uint64_t(l.cornerStyle));
    // A non-finite radius is stored as -1 and not as 0; the reader uses the same replacement.
    if (!l.pointRadii.empty())
        putDoubles(w, F::pointRadii, l.pointRadii, -1);
    if (!l.curveModes.empty()) {
        // One byte for each mode, so the length of the field is also their number.
        QByteArray modes(qsizetype(l.curveModes.size()), '\0');
        for (size_t i = 0; i < l.curveModes.size(); ++i)
            modes[qsizetype(i)] = char(l.curveModes[i]);
        w.fieldBytes(F::curveModes, modes);
    }
    if (l.autoShape != b.autoShape)
        w.fieldVarint(F::autoShape, uint64_t(l.autoShape));
    if (l.sides != b.sides)
        w.fieldSigned(F::sides, l.sides);
    putNumber(w, F::innerRatio, l.innerRatio, 0.5);
    // The three adjustments are written together as soon as one of them differs from the defaults.
    if (!(l.imageEdits->adjustments == b.imageEdits->adjustments)) {
        const qsizetype s = w.begin(F::adjustments);
        w.fieldDouble(F::adjBrightness, clean(l.imageEdits->adjustments.brightness, 0));
        w.fieldDouble(F::adjContrast, clean(l.imageEdits->adjustments.contrast, 1));
        w.fieldDouble(F::adjSaturation, clean(l.imageEdits->adjustments.saturation, 1));
        w.end(s);
    }
    if (l.imageEdits->crop)
        putRect(w, F::crop, *l.imageEdits->crop, 1);
    for (const EraseStroke& e : l.imageEdits->erasures) {
        const qsizetype s = w.begin(F::erasure);
        w.fieldVarint(F::eraseShape, uint64_t(e.shape));
        putPoints(w, F::erasePoints, e.points.data(), e.points.size());
        w.fieldDouble(F::eraseRadius, clean(e.radius, 24));
        w.fieldDouble(F::eraseSoftness, clean(e.softness, 0.5));
        w.end(s);
    }
    // Exactly four points; Decoder::layer refuses a warp with any other number.
    if (l.imageEdits->warp)
        putPoints(w, F::warp, l.imageEdits->warp->data(), 4);
    for (const ExportOption& o : l.exportOptions) {
        const qsizetype s = w.begin(F::exportOption);
        w.fieldString(F::exportFormat, o.format);
        w.fieldDouble(F::exportScale, clean(o.scale, 1));
        w.fieldString(F::exportSuffix, o.suffix);
        w.end(s);
    }
    w.end(start);
    return {};
}

// ---------------------------------------------------------------------------------------------
// Reading

struct Decoder {
    // One Decoder serves one decode. Its methods return false on failure and leave the reason in
    // `error`, so each caller only has to pass the false upwards. The values filled in so far are
    // then incomplete and are dropped by the decode functions.
    explicit Decoder(MemoryBudget& b) : budget(b) {}

    // Held by reference, so the memory is charged to the caller's budget, which must outlive the
    // Decoder.
    MemoryBudget& budget;
    QString error;
    // Both counters run over the whole tree and are not reset for each layer, so many small lists
    // add up just like one large list.
    int64_t items = 0;
    int layers = 0;

    // Keeps the first reason given. That is the one closest to the cause, as callers further up
    // may call this again with a more general one. It returns false so that a check can end in
    // `return fail(...)`.
    bool fail(const QString& why)
    {
        if (error.isEmpty())
            error = why;
        return false;
    }
    bool damaged() { return fail(QStringLiteral("a layer record is malformed")); }
    // Adds before comparing: exactly kMaxItems pass and one more fails. Callers spend before they
    // allocate.
    bool spend(int64_t n)
    {
        items += n;
        return items <= kMaxItems || fail(QStringLiteral("it holds more items than this version can open"));
    }
    // Memory the decoded value will hold, counted before it is allocated.
    bool hold(int64_t bytes) { return budget.spend(bytes) || fail(budget.reason()); }

    static double num(const Reader::Field& f, double fallback) { return std::isfinite(f.d) ? f.d : fallback; }

    // A known field with the wrong wire type is damage, whereas a field with an unknown number is
    // skipped by the switches below.
    bool expect(const Reader::Field& f, WireType t) { return f.type == t || damaged(); }

    // `last` must be the highest value of the enum. The comparison is made on the unsigned number
    // before the cast, so a huge value cannot wrap into range. When an enum grows at its end, the
    // `last` passed by the caller has to move along, or files with the new value are refused.
    template <typename E>
    bool enumValue(const Reader::Field& f, E last, E& out)
    {
        if (!expect(f, WireType::varint))
            return false;
        if (f.u > uint64_t(last))
            return fail(QStringLiteral("it uses a setting this version doesn't know"));
        out = E(f.u);
        return true;
    }
    bool boolean(const Reader::Field& f, bool& out)
    {
        if (!expect(f, WireType::varint))
            return false;
        out = f.u != 0;
        return true;
    }
    // The fallback replaces a stored number that is not finite. When the field is absent this is
    // not called at all, and the value set by the caller beforehand stays.
    bool number(const Reader::Field& f, double fallback, double& out)
    {
        if (!expect(f, WireType::f64))
            return false;
        out = num(f, fallback);
        return true;
    }
    bool integer(const Reader::Field& f, int& out)
    {
        if (!expect(f, WireType::varint))
            return false;
        // Undoes the zigzag coding, in which the lowest bit carries the sign: 800 gives 400, and
        // 801 gives 400 ^ -1 = -401. The result is checked against the range of int before it is
        // narrowed.
        const int64_t v = int64_t(f.u >> 1) ^ -int64_t(f.u & 1);
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
            return damaged();
        out = int(v);
        return true;
    }
    bool string(const Reader::Field& f, QString& out)
    {
        // Charged before the text is built, at one two-byte QChar for each stored byte: 10 bytes
        // count as 20.
        if (!expect(f, WireType::bytes) || !hold(f.size * int64_t(sizeof(QChar))))
            return false;
        out = f.toString();
        return true;
    }
    // A packed run of n doubles (n == 0: any multiple of 8 bytes).
    bool doubles(const Reader::Field& f, qsizetype n, std::vector<double>& out, double fallback)
    {
        // With n = 0, a field of 24 bytes gives three values and one of 20 bytes is refused; with
        // n = 4 only 32 bytes would pass. When expect has already failed, calling damaged again
        // leaves the first reason in place.
        if (!expect(f, WireType::bytes) || f.size % 8 != 0 || (n > 0 && f.size != n * 8))
            return damaged();
        if (!spend(f.size / 8) || !hold(f.size))
            return false;
        Reader r = f.sub();
        out.clear();
        out.reserve(size_t(f.size / 8));
        while (!r.atEnd()) {
            const double d = r.f64();
            out.push_back(std::isfinite(d) ? d : fallback);
        }
        return true;
    }
    bool color(const Reader::Field& f, Color& out)
    {
        if (!expect(f, WireType::bytes) || f.size != 32)
            return damaged();
        Reader r = f.sub();
        // A braced list is evaluated from left to right, so the four reads come in the order
        // putColor wrote them. As function arguments their order would be unspecified.
        const double c[4] = {r.f64(), r.f64(), r.f64(), r.f64()};
        out = Color{std::isfinite(c[0]) ? c[0] : 0, std::isfinite(c[1]) ? c[1] : 0, std::isfinite(c[2]) ? c[2] : 0,
                    std::isfinite(c[3]) ? c[3] : 1};
        return true;
    }
    bool points(const Reader::Field& f, std::vector<QPointF>& out, double fallback = 0)
    {
        std::vector<double> v;
        // Checked here because doubles only asks for a multiple of 8: 24 bytes would pass there
        // and leave an x without its y. A wrong wire type is left for doubles to refuse.
        if (f.type == WireType::bytes && f.size % 16 != 0)
            return damaged();
        // The budget is charged twice, once in doubles for the list of numbers and once here for
        // the points made from it, as both exist at the same time. Four points, 64 bytes, cost
        // 128, and count as eight items.
        if (!doubles(f, 0, v, fallback) || !hold(f.size))
            return false;
        out.clear();
        out.reserve(v.size() / 2);
        for (size_t i = 0; i + 1 < v.size(); i += 2)
            out.emplace_back(v[i], v[i + 1]);
        return true;
    }
    // Goes through points, so the field must hold exactly 16 bytes; an empty one passes there but
    // fails the size test here.
    bool point(const Reader::Field& f, QPointF& out)
    {
        std::vector<QPointF> p;
        if (!points(f, p))
            return false;
        if (p.size() != 1)
            return damaged();
        out = p[0];
        return true;
    }
    bool rect(const Reader::Field& f, QRectF& out, double sizeFallback)
    {
        // Requires four doubles, like a colour. A wrong type and a wrong size both end as damaged,
        // and nothing is charged to the budget because the result has a fixed size.
        if (f.type == WireType::bytes && f.size == 32) {
            Reader r = f.sub();
            double x = r.f64(), y = r.f64(), w = r.f64(), h = r.f64();
            out = QRectF(std::isfinite(x) ? x : 0, std::isfinite(y) ? y : 0, std::isfinite(w) ? w : sizeFallback,
                         std::isfinite(h) ? h : sizeFallback);
            return true;
        }
        return damaged();
    }
    // Reads every field of a record through `onField`, which returns false on failure.
    template <typename Fn>
    bool record(Reader r, Fn&& onField)
    {
        // Fields may come in any order. One that comes twice simply calls `onField` again, so a
        // single value is overwritten by the later one, while entries of a list are appended.
        Reader::Field f;
        while (r.next(f))
            if (!onField(f))
                return false;
        // The loop ends both at the end of the record and at bytes that cannot be read, so
        // failed() is needed to tell the two apart.
        return !r.failed() || damaged();
    }

    bool path(const Reader::Field& f, PathData& out)
    {
        if (!expect(f, WireType::bytes))
            return false;
        Reader r = f.sub();
        const uint64_t count = r.varuint();
        // Each element needs at least its type byte, so a count above the bytes left cannot be
        // true. Checking it first keeps a few bytes from claiming a huge path, and keeps the
        // products and sums below small.
        if (r.failed() || count > uint64_t(r.remaining()))
            return damaged();
        if (!spend(int64_t(count)) || !hold(int64_t(count * sizeof(PathElement))))
            return false;
        const char* types = r.take(count);
        uint64_t needed = 0;
        for (uint64_t i = 0; i < count; ++i) {
            const uint8_t t = uint8_t(types[i]);
            if (t > 3)
                return damaged();
            // Type 2 is a cubic with three points of 16 bytes, type 3 a close with none, and the
            // others have one point. The types 0, 1, 2, 3 together need 16 + 16 + 48 + 0 = 80
            // bytes.
            needed += t == 2 ? 48 : t == 3 ? 0 : 16;
        }
        // Must match exactly, with neither missing nor surplus bytes. The loop below relies on
        // this when it reads coordinates without checking for the end.
        if (needed != uint64_t(r.remaining()))
            return damaged();
        PathData p;
        auto& els = p.elements();
        els.resize(size_t(count));
        for (uint64_t i = 0; i < count; ++i) {
            PathElement& e = els[size_t(i)];
            e.type = PathElement::Type(uint8_t(types[i]));
            const int n = e.type == PathElement::Type::cubic ? 3 : e.type == PathElement::Type::close ? 0 : 1;
            for (int k = 0; k < n; ++k) {
                const double x = r.f64(), y = r.f64();
                e.p[k] = QPointF(std::isfinite(x) ? x : 0, std::isfinite(y) ? y : 0);
            }
        }
        // Assigned only once everything has been read, so a failed path leaves the layer's own as
        // it was.
        out = std::move(p);
        return true;
    }

    bool gradient(const Reader::Field& in, Gradient& g)
    {
        if (!expect(in, WireType::bytes))
            return false;
        // The starting values are set one by one, as in blankText, so that a field missing from
        // the record means the same whatever the model's initialisers say.
        g = Gradient{};
        g.kind = GradientKind::linear;
        g.from = QPointF(0.5, 0);
        g.to = QPointF(0.5, 1);
        g.ellipse = 1;
        return record(in.sub(), [&](const Reader::Field& f) {
            switch (f.number) {
            case F::gradKind: return enumValue(f, GradientKind::angular, g.kind);
            case F::gradFrom: return point(f, g.from);
            case F::gradTo: return point(f, g.to);
            case F::gradEllipse: return number(f, 1, g.ellipse);
            case F::gradFocus: {
                // Read into a local first, so the optional is set only when the point was sound.
                QPointF focus;
                if (!point(f, focus))
                    return false;
                g.focus = focus;
                return true;
            }
            case F::gradFocusRadius: return number(f, 0, g.focusRadius);
            case F::gradStop: {
                // Charged for each stop before it is added. The pattern of type, one item and
                // memory recurs for the entries of the other lists.
                if (!expect(f, WireType::bytes) || !spend(1) || !hold(sizeof(GradientStop)))
                    return false;
                GradientStop s;
                s.color = Color{0, 0, 0, 1};
                s.position = 0;
                const bool ok = record(f.sub(), [&](const Reader::Field& sf) {
                    switch (sf.number) {
                    case F::stopColor: return color(sf, s.color);
                    case F::stopPosition: return number(sf, 0, s.position);
                    default: return true;
                    }
                });
                // Appended even if its record failed; the false returned next makes the whole
                // decode be dropped.
                g.stops.push_back(s);
                return ok;
            }
            default: return true;
            }
        });
    }

    bool text(const Reader::Field& in, TextRun& t)
    {
        if (!expect(in, WireType::bytes))
            return false;
        // Begins anew from the defaults, so a second text record would replace the first instead
        // of mixing with it.
        t = blankText();
        return record(in.sub(), [&](const Reader::Field& f) {
            switch (f.number) {
            case F::textString: return string(f, t.text);
            case F::textFont: return string(f, t.font);
            case F::textSize: return number(f, 16, t.size);
            case F::textKern: return number(f, 0, t.kern);
            case F::textLineHeight: return number(f, 0, t.lineHeight);
            case F::textAlignment:
                if (!expect(f, WireType::varint))
                    return false;
                // The same test as in enumValue, with `natural` as the highest value.
                if (f.u > uint64_t(TextAlignment::natural))
                    return fail(QStringLiteral("it uses a setting this version doesn't know"));
                t.alignment = TextAlignment(f.u);
                return true;
            case F::textArc: {
                if (!expect(f, WireType::bytes))
                    return false;
                TextArc a;
                a.radius = 100;
                a.angle = 0;
                a.flip = false;
                const bool ok = record(f.sub(), [&](const Reader::Field& af) {
                    switch (af.number) {
                    case F::arcRadius: return number(af, 100, a.radius);
                    case F::arcAngle: return number(af, 0, a.angle);
                    case F::arcFlip: return boolean(af, a.flip);
                    default: return true;
                    }
                });
                // An arc record, even an empty one, gives the text an arc, with radius 100 and
                // angle 0 where nothing else is stored.
                t.arc = a;
                return ok;
            }
            case F::textColor: return color(f, t.color);
            case F::textWeight: return integer(f, t.weight);
            case F::textItalic: return boolean(f, t.italic);
            default: return true;
            }
        });
    }

    // Reads one layer and, through the child field, everything below it. The limits come first,
    // before the layer's contents are touched, so recursion and memory are bounded before they
    // grow. On failure `l` may be half filled.
    bool layer(const Reader::Field& in, int depth, Layer& l)
    {
        if (!expect(in, WireType::bytes))
            return false;
        if (depth > kMaxDepth)
            return fail(QStringLiteral("its layers are nested more than %1 levels deep").arg(kMaxDepth));
        if (++layers > kMaxLayers)
            return fail(QStringLiteral("it holds more layers than this version can open"));
        // The layer in its parent's list, and again in the list's tree built from it, and what a
        // window keeps for each layer it shows (its row in the layer list, its item on the
        // canvas): a page that would take the process past the budget once shown is refused here,
        // before it is built.
        if (!spend(1) || !hold(2 * sizeof(Layer) + kShownLayerBytes))
            return false;
        // Every field absent from the record keeps its value from here, which is why the copy has
        // to come before the reading.
        l = blankLayer();
        // Children are collected here and moved into the layer at the end. Each recursive call has
        // its own `kids`, so the reference to kids.back() handed down stays valid while that child
        // is read: this vector only grows when the next child begins.
        std::vector<Layer> kids;
        const bool ok = record(in.sub(), [&](const Reader::Field& f) {
            switch (f.number) {
            case F::id: return string(f, l.id);
            case F::name: return string(f, l.name);
            case F::kind: return enumValue(f, LayerKind::image, l.kind);
            case F::child:
                kids.emplace_back();
                return layer(f, depth + 1, kids.back());
            case F::windingRule: return enumValue(f, WindingRule::evenOdd, l.windingRule);
            case F::path: return path(f, l.path);
            case F::closed: return boolean(f, l.closed);
            case F::text: return text(f, l.text.edit());
            case F::imageKey: return string(f, l.imageKey);
            case F::frame: return rect(f, l.frame, 0);
            case F::rotation: return number(f, 0, l.rotation);
            case F::skewX: return number(f, 0, l.skewX);
            case F::skewY: return number(f, 0, l.skewY);
            case F::flippedH: return boolean(f, l.flippedH);
            case F::flippedV: return boolean(f, l.flippedV);
            case F::visible: return boolean(f, l.visible);
            case F::locked: return boolean(f, l.locked);
            case F::opacity: return number(f, 1, l.opacity);
            case F::booleanOp: return enumValue(f, BooleanOp::difference, l.booleanOp);
            case F::isMask: return boolean(f, l.isMask);
            case F::ignoresMask: return boolean(f, l.ignoresMask);
            case F::maskMode: return enumValue(f, MaskMode::luminance, l.maskMode);
            case F::blendMode: return enumValue(f, BlendMode::luminosity, l.blendMode);
            case F::aspectLocked: return boolean(f, l.aspectLocked);
            case F::isArtboard: return boolean(f, l.isArtboard);
            case F::artboardBackground: {
                Color c;
                if (!color(f, c))
                    return false;
                l.artboardBackground = c;
                return true;
            }
            case F::exportsBackground: return boolean(f, l.exportsBackground);
            case F::fill: return fill(f, l);
            case F::border: return border(f, l);
            case F::shadow: return shadow(f, l);
            case F::cornerRadius: return number(f, 0, l.cornerRadius);
            case F::cornerStyle: return enumValue(f, CornerStyle::smooth, l.cornerStyle);
            case F::pointRadii: return doubles(f, 0, l.pointRadii, -1);
            case F::curveModes: {
                // Each byte is one mode: it counts as one item and is charged at the size of a
                // CurveMode in memory.
                if (!expect(f, WireType::bytes) || !spend(f.size) || !hold(f.size * int64_t(sizeof(CurveMode))))
                    return false;
                l.curveModes.clear();
                l.curveModes.reserve(size_t(f.size));
                for (qsizetype i = 0; i < f.size; ++i) {
                    const uint8_t m = uint8_t(f.data[i]);
                    if (m > uint8_t(CurveMode::free))
                        return fail(QStringLiteral("it uses a setting this version doesn't know"));
                    l.curveModes.push_back(CurveMode(m));
                }
                return true;
            }
            case F::autoShape: return enumValue(f, AutoShapeKind::polygon, l.autoShape);
            case F::sides: return integer(f, l.sides);
            case F::innerRatio: return number(f, 0.5, l.innerRatio);
            case F::adjustments: {
                if (!expect(f, WireType::bytes))
                    return false;
                ImageAdjustments a{0, 1, 1};
                const bool ok = record(f.sub(), [&](const Reader::Field& af) {
                    switch (af.number) {
                    case F::adjBrightness: return number(af, 0, a.brightness);
                    case F::adjContrast: return number(af, 1, a.contrast);
                    case F::adjSaturation: return number(af, 1, a.saturation);
                    default: return true;
                    }
                });
                l.imageEdits.edit().adjustments = a;
                return ok;
            }
            case F::crop: {
                QRectF r;
                // An unreadable width or height becomes 1 here, where the frame uses 0; putLayer
                // makes the same distinction.
                if (!rect(f, r, 1))
                    return false;
                l.imageEdits.edit().crop = r;
                return true;
            }
            case F::erasure: return erasure(f, l);
            case F::warp: {
                std::vector<QPointF> p;
                if (!points(f, p))
                    return false;
                // points accepts any number of them, so the four that the array needs are checked
                // before they are indexed.
                if (p.size() != 4)
                    return damaged();
                l.imageEdits.edit().warp = std::array<QPointF, 4>{p[0], p[1], p[2], p[3]};
                return true;
            }
            case F::exportOption: {
                if (!expect(f, WireType::bytes) || !spend(1) || !hold(sizeof(ExportOption)))
                    return false;
                ExportOption o;
                // An option that lacks some of its fields is read as a png at scale 1 without a
                // suffix.
                o.format = QStringLiteral("png");
                o.scale = 1;
                o.suffix.clear();
                const bool ok = record(f.sub(), [&](const Reader::Field& of) {
                    switch (of.number) {
                    case F::exportFormat: return string(of, o.format);
                    case F::exportScale: return number(of, 1, o.scale);
                    case F::exportSuffix: return string(of, o.suffix);
                    default: return true;
                    }
                });
                l.exportOptions.push_back(o);
                return ok;
            }
            default: return true; // a field of a newer version
            }
        });
        if (!ok)
            return false;
        // A layer without children keeps the empty list copied from blankLayer.
        if (!kids.empty())
            l.children = LayerList(std::move(kids));
        return true;
    }

    bool fill(const Reader::Field& in, Layer& l)
    {
        if (!expect(in, WireType::bytes) || !spend(1) || !hold(sizeof(Fill)))
            return false;
        Fill fl;
        // This grey remains when the record holds neither a colour nor a gradient. If it holds
        // both, the later one replaces the earlier.
        fl.paint = Color{0.5, 0.5, 0.5, 1};
        fl.opacity = 1;
        fl.enabled = true;
        const bool ok = record(in.sub(), [&](const Reader::Field& f) {
            switch (f.number) {
            case F::fillColor: {
                Color c;
                if (!color(f, c))
                    return false;
                fl.paint = c;
                return true;
            }
            case F::fillGradient: {
                Gradient g;
                if (!gradient(f, g))
                    return false;
                fl.paint = std::move(g);
                return true;
            }
            case F::fillOpacity: return number(f, 1, fl.opacity);
            case F::fillEnabled: return boolean(f, fl.enabled);
            default: return true;
            }
        });
        // Added to the layer whether or not the record was sound, as in border, shadow and
        // erasure. The result of `record` decides if the decode goes on.
        l.fills.push_back(std::move(fl));
        return ok;
    }

    bool border(const Reader::Field& in, Layer& l)
    {
        if (!expect(in, WireType::bytes) || !spend(1) || !hold(sizeof(Border)))
            return false;
        Border d;
        // These values equal the fallbacks putLayer writes for non-finite numbers. The dash has no
        // default to set here, since an empty one is not written.
        d.color = Color{0, 0, 0, 1};
        d.thickness = 1;
        d.position = BorderPosition::center;
        d.cap = LineCap::butt;
        d.join = LineJoin::miter;
        d.enabled = true;
        const bool ok = record(in.sub(), [&](const Reader::Field& f) {
            switch (f.number) {
            case F::borderColor: return color(f, d.color);
            case F::borderThickness: return number(f, 1, d.thickness);
            case F::borderPosition: return enumValue(f, BorderPosition::outside, d.position);
            case F::borderDash: return doubles(f, 0, d.dash, 0);
            case F::borderCap: return enumValue(f, LineCap::square, d.cap);
            case F::borderJoin: return enumValue(f, LineJoin::bevel, d.join);
            case F::borderEnabled: return boolean(f, d.enabled);
            default: return true;
            }
        });
        l.borders.push_back(std::move(d));
        return ok;
    }

    bool shadow(const Reader::Field& in, Layer& l)
    {
        if (!expect(in, WireType::bytes) || !spend(1) || !hold(sizeof(Shadow)))
            return false;
        Shadow s;
        // The defaults of the format for a shadow: black at a quarter opacity, 4 down, blurred by
        // 8. An empty record therefore gives a complete shadow.
        s.color = Color{0, 0, 0, 0.25};
        s.x = 0;
        s.y = 4;
        s.blur = 8;
        s.spread = 0;
        s.inner = false;
        s.enabled = true;
        const bool ok = record(in.sub(), [&](const Reader::Field& f) {
            switch (f.number) {
            case F::shadowColor: return color(f, s.color);
            case F::shadowX: return number(f, 0, s.x);
            case F::shadowY: return number(f, 4, s.y);
            case F::shadowBlur: return number(f, 8, s.blur);
            case F::shadowSpread: return number(f, 0, s.spread);
            case F::shadowInner: return boolean(f, s.inner);
            case F::shadowEnabled: return boolean(f, s.enabled);
            default: return true;
            }
        });
        l.shadows.push_back(s);
        return ok;
    }

    bool erasure(const Reader::Field& in, Layer& l)
    {
        if (!expect(in, WireType::bytes) || !spend(1) || !hold(sizeof(EraseStroke)))
            return false;
        EraseStroke e;
        // Radius 24 and softness 0.5 are the same fallbacks as in putLayer; the points stay empty
        // unless the record has some.
        e.shape = EraseStroke::Shape::brush;
        e.radius = 24;
        e.softness = 0.5;
        const bool ok = record(in.sub(), [&](const Reader::Field& f) {
            switch (f.number) {
            case F::eraseShape: return enumValue(f, EraseStroke::Shape::polygon, e.shape);
            case F::erasePoints: return points(f, e.points);
            case F::eraseRadius: return number(f, 24, e.radius);
            case F::eraseSoftness: return number(f, 0.5, e.softness);
            default: return true;
            }
        });
        l.imageEdits.edit().erasures.push_back(std::move(e));
        return ok;
    }

    // The entry to reading, for pages and bare lists alike. Layers start at depth 1, as in
    // putLayer, so both sides reach the depth limit at the same level. `name` is null for a bare
    // list; other fields are skipped.
    bool layerList(Reader r, uint32_t layerField, std::vector<Layer>& out, QString* name)
    {
        return record(r, [&](const Reader::Field& f) {
            if (f.number == layerField) {
                out.emplace_back();
                return layer(f, 1, out.back());
            }
            if (name && f.number == F::pageName)
                return string(f, *name);
            return true;
        });
    }
};

// Adds the image keys of a layer and all below it to the set, in which a repeated key is held
// once. The depth test bounds the recursion at the level down to which layers can be encoded.
void collectKeys(const Layer& l, QSet<QString>& keys, int depth)
{
    if (!l.imageKey.isEmpty())
        keys.insert(l.imageKey);
    if (depth < kMaxDepth)
        for (const Layer& c : l.children)
            collectKeys(c, keys, depth + 1);
}

} // namespace

// The parts joined in order are the encoded page. A small page gives a single part with name and
// layers together; a large one gives the name in parts[0] and one part for each run of top-level
// layers.
Result<std::vector<QByteArray>> encodePageInParts(const Page& page)
{
    Writer w;
    w.fieldString(F::pageName, page.name);
    std::vector<QByteArray> parts;
    if (page.layerCount() < kLayersToShare) {
        for (const Layer& l : page.layers())
            if (Result<void> put = putLayer(w, F::pageLayer, l, 1); !put)
                return Failure{put.error()};
        parts.push_back(w.take());
        return parts;
    }
    // Each top-level layer is a record of its own, so runs of them are encoded on all cores,
    // the name first: the same bytes as one pass.
    std::vector<const Layer*> layers;
    layers.reserve(size_t(page.layers().size()));
    for (const Layer& l : page.layers())
        layers.push_back(&l);
    const int count = int(layers.size());
    const int runs = std::min(count, kEncodeRuns);
    // Sized before the runs start. Run k writes only errors[k] and parts[k + 1], so the threads
    // share no element and need no lock.
    parts.resize(size_t(runs) + 1);
    parts[0] = w.take();
    std::vector<QString> errors(static_cast<size_t>(runs));
    parallelFor(encodingPool(), runs, [&](int k) {
        Writer run;
        // Divides the layers evenly without gaps, as each run ends where the next begins: with 100
        // layers and 64 runs, run 0 takes layer 0, run 1 takes layers 1 and 2, and run 63 ends at
        // 100. The product is made in 64 bits so that it cannot overflow int.
        const int from = int(qint64(count) * k / runs), to = int(qint64(count) * (k + 1) / runs);
        for (int i = from; i < to; ++i)
            if (Result<void> put = putLayer(run, F::pageLayer, *layers[size_t(i)], 1); !put) {
                errors[size_t(k)] = put.error();
                return;
            }
        parts[size_t(k) + 1] = run.take();
    });
    // Looked through in the order of the runs, so the error reported is the first one in page
    // order, whichever thread finished first.
    for (const QString& error : errors)
        if (!error.isEmpty())
            return Failure{error};
    return parts;
}

// Encodes a page but reuses the records in `kept` for top-level layers that are still the same
// ones. kept.records runs parallel to kept.layers. Success stores the new state there, a stop
// stores what was finished, and a failed layer clears it. `stop` may be null; when it is set, the
// call can end in a failure reading "stopped".
Result<std::vector<QByteArray>> encodePageKeeping(const Page& page, KeptRecords& kept, const std::atomic<bool>* stop)
{
    const LayerList& layers = page.layers();
    const int count = layers.size();
    // A small page encodes quickly whole: nothing is kept of it.
    if (page.layerCount() < kLayersToShare) {
        kept = {};
        return encodePageInParts(page);
    }
    // The records kept for the very layers this top level holds.
    std::vector<QByteArray> records(static_cast<size_t>(count));
    std::vector<char> found(static_cast<size_t>(count), 0);
    // Records that do not match their layers in number cannot be assigned to them, so then nothing
    // is reused and every layer is encoded.
    if (int(kept.records.size()) == kept.layers.size() && !kept.layers.empty()) {
        if (kept.layers.size() == count) {
            std::fill(found.begin(), found.end(), 1);
            // With equal counts, each layer is first taken as unchanged, and those reported as not
            // shared between the two lists are then struck out by index.
            layers.forEachUnshared(kept.layers, [&](int index, LayerList::Entry, LayerList::Entry) { found[size_t(index)] = 0; });
            for (size_t i = 0; i < size_t(count); ++i) {
                found[i] = found[i] && !kept.records[i].isEmpty(); // an empty one was not encoded
                if (found[i])
                    records[i] = kept.records[i];
            }
        } else {
            // Layers added or removed: the others are found by where they are stored (the kept
            // list holds them, so no other layer can be stored there meanwhile).
            QHash<const Layer*, int> where;
            where.reserve(kept.layers.size());
            int index = 0;
            for (const Layer& l : kept.layers)
                where.insert(&l, index++);
            index = 0;
            for (const Layer& l : layers) {
                // An empty record marks a layer that a stopped encoding did not get to, so it
                // counts as missing even though the layer itself is known.
                if (const auto it = where.constFind(&l); it != where.constEnd() && !kept.records[size_t(*it)].isEmpty()) {
                    records[size_t(index)] = kept.records[size_t(*it)];
                    found[size_t(index)] = 1;
                }
                ++index;
            }
        }
    }
    // The others encoded, in runs on all cores when there are many: each run into one buffer,
    // then cut into its layers' records.
    std::vector<int> missing;
    std::vector<const Layer*> missingLayers;
    qint64 missingDeep = 0; // the layers they hold, themselves included
    {
        int index = 0;
        for (const Layer& l : layers) {
            if (!found[size_t(index)]) {
                missing.push_back(index);
                missingLayers.push_back(&l);
                // Counts nested layers too, so the choice below follows the real amount of work: a
                // single changed artboard holding 500 layers counts as 501.
                missingDeep += 1 + l.children.deepCount();
            }
            ++index;
        }
    }
    const int todo = int(missing.size());
    // Little work is done in one run on the calling thread, which also covers the case that
    // nothing is missing. Otherwise there are at most as many runs as missing top-level layers,
    // since one record is not split.
    const int runs = missingDeep < kLayersToShare ? 1 : std::clamp(todo, 1, kEncodeRuns);
    std::vector<QString> errors(static_cast<size_t>(runs));
    std::atomic<bool> stopped{false};
    auto encodeRun = [&](int k) {
        // Asked only as a run begins: a run under way is finished, and those not yet started leave
        // their records empty.
        if (stop && stop->load()) {
            stopped = true;
            return;
        }
        const int from = int(qint64(todo) * k / runs), to = int(qint64(todo) * (k + 1) / runs);
        Writer run;
        std::vector<qsizetype> ends;
        ends.reserve(size_t(to - from));
        for (int i = from; i < to; ++i) {
            if (Result<void> put = putLayer(run, F::pageLayer, *missingLayers[size_t(i)], 1); !put) {
                errors[size_t(k)] = put.error();
                return;
            }
            // The end of each record in the shared buffer. Records of 40, 25 and 60 bytes give the
            // ends 40, 65 and 125, so the second one is cut out from 40 to 65.
            ends.push_back(run.bytes().size());
        }
        // A lone record takes over the buffer instead of being copied. Squeezing releases the room
        // the writer had in reserve, which would otherwise be held as long as the record is kept.
        if (to - from == 1) {
            records[size_t(missing[size_t(from)])] = run.take();
            records[size_t(missing[size_t(from)])].squeeze();
            return;
        }
        const QByteArray& bytes = run.bytes();
        qsizetype start = 0;
        for (int i = from; i < to; ++i) {
            const qsizetype end = ends[size_t(i - from)];
            // This constructor copies the bytes, so a record does not depend on the run's buffer.
            // The indices in `missing` are all different, so no two runs write to the same record.
            records[size_t(missing[size_t(i)])] = QByteArray(bytes.constData() + start, end - start);
            start = end;
        }
    };
    if (runs == 1)
        encodeRun(0);
    else
        parallelFor(encodingPool(), runs, encodeRun);
    for (const QString& error : errors)
        if (!error.isEmpty()) {
            // Nothing is kept after a failure, so the next call encodes every layer again.
            kept = {};
            return Failure{error};
        }
    if (stopped) {
        // The runs done are kept: each record is that of the very layer it is kept with.
        kept.layers = layers;
        kept.records = std::move(records);
        return Failure{QStringLiteral("stopped")};
    }

    std::vector<QByteArray> parts;
    parts.reserve(size_t(count) + 1);
    // The name is written anew each time, as a page can be renamed without any of its layers
    // changing.
    Writer name;
    name.fieldString(F::pageName, page.name);
    parts.push_back(name.take());
    // QByteArray shares its data between copies, so the parts and the kept records hold the same
    // bytes only once.
    for (const QByteArray& record : records)
        parts.push_back(record);
    // Holding the list also keeps its layers alive, which the lookup by address in the next call
    // relies on.
    kept.layers = layers;
    kept.records = std::move(records);
    return parts;
}

// The whole page in one buffer. A single part is passed on as it is; several are joined into a
// buffer whose size is added up first, so that it is allocated once.
Result<QByteArray> encodePage(const Page& page)
{
    Result<std::vector<QByteArray>> parts = encodePageInParts(page);
    if (!parts)
        return Failure{parts.error()};
    if (parts->size() == 1)
        return std::move(parts->front());
    qsizetype size = 0;
    for (const QByteArray& part : *parts)
        size += part.size();
    QByteArray out;
    out.reserve(size);
    for (QByteArray& part : *parts) {
        out.append(part);
        part = QByteArray(); // joined: not held while the rest are
    }
    return out;
}

// Hands over the name and then each top-level layer as soon as it is encoded, so the whole page is
// not held at once. The pieces share one buffer that is refilled for the next layer, so `take`
// must use or copy the bytes before it returns. After a failure the earlier pieces have already
// been handed over, and the receiver has to discard them.
Result<void> encodePageInPieces(const Page& page, const std::function<void(const QByteArray& piece)>& take)
{
    Writer w;
    w.fieldString(F::pageName, page.name);
    take(w.bytes());
    for (const Layer& l : page.layers()) {
        w.bytes().resize(0); // keeps its room for the next record
        if (Result<void> put = putLayer(w, F::pageLayer, l, 1); !put)
            return Failure{put.error()};
        take(w.bytes());
    }
    return {};
}

// Layers without a page around them: no name, and the field number of a list. The result is meant
// for decodeLayers, as decodePage looks for layers under another number.
Result<QByteArray> encodeLayers(const std::vector<Layer>& layers)
{
    Writer w;
    for (const Layer& l : layers)
        if (Result<void> put = putLayer(w, F::listLayer, l, 1); !put)
            return Failure{put.error()};
    return w.take();
}

// The budget belongs to the caller, so several decodes can draw on the same one. The page returned
// is the one that comes out of repairingGeometry and not the layers exactly as stored.
Result<Page> decodePage(const QByteArray& bytes, MemoryBudget& budget)
{
    Decoder d(budget);
    std::vector<Layer> layers;
    QString name;
    if (!d.layerList(Reader(bytes), F::pageLayer, layers, &name))
        return Failure{d.error};
    Page page(name);
    page.setLayers(LayerList(std::move(layers)));
    return page.repairingGeometry().first;
}

Result<Page> decodePage(const QByteArray& bytes)
{
    // A budget of its own for each call, so one decode leaves nothing charged for the next.
    MemoryBudget budget(OwnLimits().maxPageMemory);
    return decodePage(bytes, budget);
}

Result<std::vector<Layer>> decodeLayers(const QByteArray& bytes)
{
    MemoryBudget budget(OwnLimits().maxPageMemory);
    Decoder d(budget);
    std::vector<Layer> layers;
    if (!d.layerList(Reader(bytes), F::listLayer, layers, nullptr))
        return Failure{d.error};
    // Repaired through a page, which knows the geometry rules.
    Page holder;
    holder.setLayers(LayerList(std::move(layers)));
    return holder.repairingGeometry().first.layers().toVector();
}

// Each key once, from the given layers and all layers nested in them. A QSet has no defined order,
// so the list is sorted to give the same result for the same layers.
QStringList imageKeys(const std::vector<Layer>& layers)
{
    QSet<QString> keys;
    for (const Layer& l : layers)
        collectKeys(l, keys, 1);
    QStringList sorted(keys.begin(), keys.end());
    sorted.sort();
    return sorted;
}

} // namespace ql::layercodec
