#pragma once

#include "core/Page.h"

#include <optional>

namespace ql {

// What to add to a page: a kind word and whichever settings the caller cares about; the rest
// gets defaults. Kind words: "artboard", "rect", "ellipse", "text", "line", "star", "polygon",
// "path". Positions and sizes are in page coordinates.
struct AddRequest {
    QString kind = QStringLiteral("rect");
    std::optional<QString> name;
    std::optional<double> x;
    std::optional<double> y;
    std::optional<double> width;
    std::optional<double> height;
    std::optional<Color> fill;
    std::optional<Color> stroke;
    std::optional<double> strokeWidth;
    std::optional<QString> text;
    std::optional<QString> font;
    std::optional<double> fontSize;
    std::optional<int> sides;         // star points or polygon corners
    std::optional<double> innerRatio; // star spike depth
    std::optional<PathData> path;     // "path": the outline in page coordinates
    std::optional<QString> parent;    // the name of an artboard to put it in

    static constexpr double kDefaultSize = 100;
    static constexpr double kDefaultArtboardSize = 500;
};

// Adds the layer an AddRequest describes and returns its id; none for an unknown kind or a path kind
// without an outline. Without a position the layer is centred on the page's content (an
// artboard goes to the next free board slot). A named parent artboard takes the layer;
// otherwise a layer that lies on an artboard moves into it. Non-finite numbers count as unset.
std::optional<QString> addLayer(Page& page, const AddRequest& request);

// The top-level artboard an add's parent name means: the first whose name matches it ignoring
// case, else the first whose name contains it; none for an empty name or no match.
std::optional<QString> artboardNamed(const Page& page, const QString& name);

} // namespace ql
