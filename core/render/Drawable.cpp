/*
 * Changes single composed items without disturbing their neighbours, and maps an item's outline
 * into page coordinates on request. Both setters copy the shared part into a fresh holding, edit
 * the copy while nothing else points to it, then move the item's hold over to it. Items without a
 * shared part read static empty values instead, so the accessors can return references.
 */
#include "core/render/Drawable.h"

#include "core/Numbers.h"

namespace ql {

namespace {

// A holding of one part, with the same holds, clip, scope and borders as `part`, to be changed
// before it is shared.
std::pair<std::unique_ptr<DrawableHolding>, DrawableShared*> copyOf(const DrawableShared* part)
{
    // The new holding takes over the old one's owner and replaced layer, because the item's raw
    // layer and path pointers may still point into what those keep alive.
    auto holding = std::make_unique<DrawableHolding>();
    DrawableShared* out = holding->add();
    if (part) {
        holding->owner = part->holding->owner;
        holding->replaced = part->holding->replaced;
        out->clip = part->clip;
        out->scope = part->scope;
        out->borders = part->borders;
    }
    return {std::move(holding), out};
}

} // namespace

double Drawable::opacity() const
{
    return clampFinite(layer->opacity, 0, 1, 1);
}

void Drawable::setClip(std::optional<QPainterPath> clip)
{
    auto [holding, part] = copyOf(shared.get());
    part->clip = std::move(clip);
    shared = SharedHold(std::move(holding), part);
}

// Only the layer and its hold change: `localPath`, `transform` and `bounds` stay as composed,
// while an item with `layerBorders` set strokes the replacement's borders from now on.
void Drawable::setLayer(std::shared_ptr<const Layer> replacement)
{
    auto [holding, part] = copyOf(shared.get());
    // The raw pointer is read before the move below empties `replacement`.
    layer = LayerPointer(replacement.get());
    holding->replaced = std::move(replacement);
    shared = SharedHold(std::move(holding), part);
}

const std::optional<QPainterPath>& Drawable::noClip()
{
    static const std::optional<QPainterPath> none;
    return none;
}

const std::shared_ptr<const GroupScope>& Drawable::noScope()
{
    static const std::shared_ptr<const GroupScope> none;
    return none;
}

const std::vector<Border>& Drawable::noBorders()
{
    static const std::vector<Border> none;
    return none;
}

std::optional<QPainterPath> Drawable::outline() const
{
    if (!localPath)
        return std::nullopt;
    const Layer& l = *layer;
    QPainterPath path = localPath->toQPainterPath(
        l.kind == LayerKind::shapeGroup && l.windingRule == WindingRule::evenOdd ? Qt::OddEvenFill : Qt::WindingFill);
    const QTransform transform = this->transform;
    const QTransform::TransformationType type = transform.type();
    if (type >= QTransform::TxProject)
        return transform.map(path);
    // Mapped in place, element by element, as a transform maps a path, without a second copy.
    if (type != QTransform::TxNone) {
        // Moving the points keeps each element's type, so curves stay curves. This holds for
        // affine maps only, hence the separate return for projections above.
        for (int i = 0, n = path.elementCount(); i < n; ++i) {
            const QPainterPath::Element e = path.elementAt(i);
            const QPointF p = transform.map(QPointF(e.x, e.y));
            path.setElementPositionAt(i, p.x(), p.y());
        }
    }
    return path;
}

} // namespace ql
