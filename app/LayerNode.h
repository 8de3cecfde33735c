#pragma once

#include "store/LayerLookup.h"

#include <QString>

#include <optional>
#include <vector>

namespace ql {

struct Layer;
class LayerList;

// One row of the layer list: what the list shows of a layer.
struct LayerNode {
    QString id;
    // The layer's name, or the kind label when the name is empty.
    QString name;
    // "Artboard", "Group", "Combined", "Path", "Image", or a text layer's text on one line.
    QString kindLabel;
    // The symbol's name ("rectangle.dashed", "folder", "square.on.circle", "scribble",
    // "textformat", "photo").
    QString systemImage;
    bool isVisible = true;
    bool isLocked = false;
    // For containers the children's nodes in the layer's own order (possibly empty); none for
    // paths, text and images.
    std::optional<std::vector<LayerNode>> children;

    LayerNode() = default;
    // The node of a layer; with `deep` false a container's children stay an empty list.
    explicit LayerNode(const Layer& layer, bool deep = true);
};

} // namespace ql
