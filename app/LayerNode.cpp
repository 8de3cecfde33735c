/*
 * Fills a layer list row from a layer: its state flags, a symbol and label chosen by kind, and a
 * name that falls back to that label. Containers are descended recursively unless deep is false.
 */
#include "app/LayerNode.h"

#include "core/Layer.h"

namespace ql {

LayerNode::LayerNode(const Layer& layer, bool deep)
    : id(layer.id)
    , isVisible(layer.visible)
    , isLocked(layer.locked)
{
    switch (layer.kind) {
    case LayerKind::group:
        systemImage = layer.isArtboard ? QStringLiteral("rectangle.dashed") : QStringLiteral("folder");
        kindLabel = layer.isArtboard ? QStringLiteral("Artboard") : QStringLiteral("Group");
        break;
    case LayerKind::shapeGroup:
        systemImage = QStringLiteral("square.on.circle");
        kindLabel = QStringLiteral("Combined");
        break;
    case LayerKind::path:
        systemImage = QStringLiteral("scribble");
        kindLabel = QStringLiteral("Path");
        break;
    case LayerKind::text:
        systemImage = QStringLiteral("textformat");
        kindLabel = QString(layer.text->text).replace(QLatin1Char('\n'), QLatin1Char(' '));
        break;
    case LayerKind::image:
        systemImage = QStringLiteral("photo");
        kindLabel = QStringLiteral("Image");
        break;
    }
    // An unnamed text layer with the lines "Hello" and "World" is listed as "Hello World".
    name = layer.name.isEmpty() ? kindLabel : layer.name;
    if (layer.isContainer()) {
        // Set even when the container is empty or deep is false, so that it stays distinct from a
        // leaf, which has no list.
        children.emplace();
        if (deep) {
            children->reserve(size_t(layer.children.size()));
            for (const Layer& child : layer.children)
                children->emplace_back(child, true);
        }
    }
}

} // namespace ql
