#include "core/svg/SvgConverter.h"

#include "core/geom/Geometry.h"

namespace ql::svgimport {

void Converter::applyBlendProperty(Local& local, const QString& name, QStringView value)
{
    if (name == u"isolation") {
        if (value == u"isolate" || value == u"auto")
            local.isolate = value == u"isolate";
        return;
    }
    if (const auto mode = blendModeFromCssName(value)) {
        local.blend = *mode;
    } else if (value == u"plus-lighter") {
        local.blend = BlendMode::screen;
        note(QStringLiteral("The plus-lighter blend mode was drawn as screen"));
    } else if (value == u"plus-darker") {
        local.blend = BlendMode::multiply;
        note(QStringLiteral("The plus-darker blend mode was drawn as multiply"));
    }
    // Any other value is invalid and leaves the declaration out.
}

void Converter::blendAndIsolate(Layer& layer, const Local& local)
{
    layer.blendMode = local.blend;
    // A blended group or one with opacity is drawn as one picture, which isolates it already.
    const bool isolatedAlready = layer.blendMode != BlendMode::normal || layer.opacity < 1;
    if (local.isolate && layer.isContainer() && !isolatedAlready && isolateBlending(layer))
        note(QStringLiteral("Isolated groups were not carried over: blending inside them also reaches what lies below"));
}

namespace {

// Whether a group lets its children blend with what lies below it.
bool passesThrough(const Layer& l)
{
    return l.kind == LayerKind::group && l.blendMode == BlendMode::normal && !(l.opacity < 1)
        && std::none_of(l.shadows.begin(), l.shadows.end(), [](const Shadow& s) { return s.enabled && !s.inner; });
}

// Walks the layers that blend within an isolated group, in drawing order, with `below` the
// areas (group coordinates) painted before them in that group.
bool settle(LayerList& layers, const QTransform& toGroup, std::vector<QRectF>& below)
{
    bool escapes = false;
    std::vector<Layer> kids = layers.toVector();
    bool changed = false;
    for (Layer& l : kids) {
        if (!l.visible || l.isMask)
            continue;
        const QTransform t = layerTransform(l) * toGroup;
        if (passesThrough(l)) {
            if (settle(l.children, t, below)) {
                escapes = true;
            }
            changed = true;
            continue;
        }
        const QRectF area = t.mapRect(QRectF(QPointF(0, 0), l.frame.size()));
        if (l.blendMode != BlendMode::normal) {
            const bool meets = std::any_of(below.begin(), below.end(), [&](const QRectF& r) { return r.intersects(area); });
            if (meets) {
                escapes = true;
            } else {
                // Over the isolated group's empty backdrop every mode draws the layer as it is.
                l.blendMode = BlendMode::normal;
                changed = true;
            }
        }
        below.push_back(area);
    }
    if (changed)
        layers = LayerList(kids);
    return escapes;
}

} // namespace

bool Converter::isolateBlending(Layer& group)
{
    std::vector<QRectF> below;
    return settle(group.children, QTransform(), below);
}

} // namespace ql::svgimport
