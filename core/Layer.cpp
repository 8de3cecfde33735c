/*
 * Gives a layer its identity, derives facts about its corners and children, and computes the
 * signature by which two layers compare equal. The signature feeds the layer's fields into a
 * Hasher and takes a container's children as one value from their LayerList, which hashes each
 * child through the same method, so the two recurse down the tree together. Collecting ids and
 * copying with new ids recurse over the children in the same way. One table of names serves both
 * directions of the blend mode conversion.
 */
#include "core/Layer.h"

#include <QRandomGenerator>

#include <array>
#include <cmath>
#include <random>

namespace ql {

Layer::Layer(LayerKind k)
    : id(newID())
    , kind(k)
{
}

QString Layer::newID()
{
    // A random (version 4) UUID in capitals, as QUuid writes it, from a generator seeded once
    // per thread: asking the system for randomness per layer costs more than building the
    // layer when a drawing brings in tens of thousands.
    thread_local QRandomGenerator64 random = [] {
        std::array<quint32, 8> seed;
        QRandomGenerator::system()->fillRange(seed.data(), seed.size());
        std::seed_seq sequence(seed.begin(), seed.end());
        return QRandomGenerator64(sequence);
    }();
    std::array<uchar, 16> bytes;
    const quint64 high = random.generate64(), low = random.generate64();
    // The top byte of `high` lands in bytes[0] and the top byte of `low` in bytes[8], so the text
    // reads the two numbers from left to right.
    for (int i = 0; i < 8; ++i) {
        bytes[size_t(i)] = uchar(high >> (56 - 8 * i));
        bytes[size_t(8 + i)] = uchar(low >> (56 - 8 * i));
    }
    bytes[6] = uchar((bytes[6] & 0x0f) | 0x40); // version 4
    bytes[8] = uchar((bytes[8] & 0x3f) | 0x80); // the RFC 4122 variant
    static constexpr char kHex[] = "0123456789ABCDEF";
    QString id(36, Qt::Uninitialized);
    QChar* out = id.data();
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            *out++ = u'-';
        *out++ = QLatin1Char(kHex[bytes[i] >> 4]);
        *out++ = QLatin1Char(kHex[bytes[i] & 0x0f]);
    }
    return id;
}

std::optional<int> Layer::pointCount() const
{
    if (kind != LayerKind::path)
        return std::nullopt;
    int n = 0;
    for (const PathElement& e : path.elements()) {
        if (e.type == PathElement::Type::close)
            continue;
        ++n;
    }
    // A closed contour that returns to its start does not count the start twice.
    const auto& els = path.elements();
    QPointF start;
    for (size_t i = 0; i < els.size(); ++i) {
        if (els[i].type == PathElement::Type::move)
            start = els[i].p[0];
        // A triangle drawn as move, line, line, line back to the start, close counts 4 points
        // above, and its close takes one off, leaving 3. A close straight after a move takes none
        // off, so a contour of a single point still counts as 1.
        if (els[i].type == PathElement::Type::close && i > 0 && els[i - 1].type != PathElement::Type::move
            && els[i - 1].end() == start)
            --n;
    }
    return n;
}

double Layer::radiusAt(int anchor) const
{
    // The list may be shorter than the outline's anchor count: anchors past its end take the
    // layer's radius, just as those with a negative entry do.
    if (anchor >= 0 && size_t(anchor) < pointRadii.size() && pointRadii[size_t(anchor)] >= 0)
        return pointRadii[size_t(anchor)];
    return cornerRadius;
}

bool Layer::hasMixedCorners() const
{
    // Kinds other than path have no point count and end up at 0, so they report no mixed corners.
    const int n = pointCount().value_or(0);
    if (n == 0)
        return false;
    const double first = radiusAt(0);
    for (int i = 1; i < n; ++i)
        if (radiusAt(i) != first)
            return true;
    return false;
}

bool Layer::containsClippingMask() const
{
    if (!isContainer())
        return false;
    for (const Layer& c : children)
        if (c.isMask)
            return true;
    return false;
}

QStringList Layer::subtreeIDs() const
{
    QStringList ids{id};
    if (isContainer())
        for (const Layer& c : children)
            ids += c.subtreeIDs();
    return ids;
}

Layer Layer::withNewIDs() const
{
    Layer copy = *this;
    copy.id = newID();
    if (isContainer()) {
        std::vector<Layer> kids;
        kids.reserve(size_t(children.size()));
        for (const Layer& c : children)
            kids.push_back(c.withNewIDs());
        copy.children = LayerList(kids);
    }
    return copy;
}

int Layer::subtreeCount() const
{
    return 1 + (isContainer() ? children.deepCount() : 0);
}

void Layer::hash(Hasher& h) const
{
    // The id counts as content: a copy made by withNewIDs compares unequal to the layer it came
    // from.
    h.add(id);
    h.add(name);
    h.add(kind);
    // Of the kind payloads only the layer's own is hashed, so an outline left in a text layer does
    // not make it differ from another.
    switch (kind) {
    case LayerKind::group:
        h.add(children.signature());
        break;
    case LayerKind::shapeGroup:
        h.add(children.signature());
        h.add(windingRule);
        break;
    case LayerKind::path:
        h.add(path);
        h.add(closed);
        break;
    case LayerKind::text:
        h.add(text);
        break;
    case LayerKind::image:
        h.add(imageKey);
        break;
    }
    h.add(frame);
    h.add(rotation);
    h.add(skewX);
    h.add(skewY);
    h.add(flippedH);
    h.add(flippedV);
    h.add(visible);
    h.add(locked);
    h.add(opacity);
    h.add(booleanOp);
    h.add(isMask);
    h.add(ignoresMask);
    h.add(maskMode);
    h.add(blendMode);
    h.add(aspectLocked);
    h.add(isArtboard);
    h.add(artboardBackground);
    h.add(exportsBackground);
    h.add(fills);
    h.add(borders);
    h.add(shadows);
    h.add(cornerRadius);
    h.add(cornerStyle);
    h.add(pointRadii);
    // The length goes in before the modes, so that the end of this list cannot be mistaken for the
    // field that follows.
    h.add(int(curveModes.size()));
    for (CurveMode m : curveModes)
        h.add(m);
    h.add(autoShape);
    h.add(sides);
    h.add(innerRatio);
    h.add(adjustments);
    h.add(crop);
    h.add(erasures);
    h.add(warp.has_value());
    if (warp)
        for (const QPointF& p : *warp)
            h.add(p);
    h.add(exportOptions);
}

Signature Layer::signature() const
{
    Hasher h;
    hash(h);
    return h.finish();
}

namespace {

constexpr const char* kBlendModeCssNames[] = {
    "normal", "darken", "multiply", "color-burn", "lighten", "screen", "color-dodge", "overlay",
    "soft-light", "hard-light", "difference", "exclusion", "hue", "saturation", "color", "luminosity",
};
// Fails the build when a mode is added at the end of the enum without a name here, since the names
// are looked up by enum value.
static_assert(std::size(kBlendModeCssNames) == size_t(BlendMode::luminosity) + 1);

} // namespace

QString blendModeCssName(BlendMode mode)
{
    const auto i = size_t(mode);
    return i < std::size(kBlendModeCssNames) ? QString::fromLatin1(kBlendModeCssNames[i]) : QStringLiteral("normal");
}

std::optional<BlendMode> blendModeFromCssName(QStringView name)
{
    for (size_t i = 0; i < std::size(kBlendModeCssNames); ++i)
        if (name.compare(QLatin1String(kBlendModeCssNames[i]), Qt::CaseInsensitive) == 0)
            return BlendMode(i);
    return std::nullopt;
}

} // namespace ql
