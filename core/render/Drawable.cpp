#include "core/render/Drawable.h"

namespace ql {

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
        for (int i = 0, n = path.elementCount(); i < n; ++i) {
            const QPainterPath::Element e = path.elementAt(i);
            const QPointF p = transform.map(QPointF(e.x, e.y));
            path.setElementPositionAt(i, p.x(), p.y());
        }
    }
    return path;
}

} // namespace ql
