#pragma once

#include "core/Layer.h"
#include "core/Page.h"

#include <QImage>
#include <QRectF>
#include <QString>

#include <functional>
#include <vector>

namespace ql {

// Polishing the placement of a finished drawing: small moves and scalings of the whole drawing
// that raise its agreement with the picture.
struct Refine {
    struct Outcome {
        std::vector<Layer> layers; // the page's top-level layers, polished
        double from = 0;           // agreement before
        double to = 0;             // agreement after (never below `from`)
        int tries = 0;             // renders made, the first one included
    };

    // Tries at most `budget` placements (each one render and score) of the page's layers
    // within `bounds` against the picture, keeping each that scores strictly higher.
    static Outcome polish(const Page& page, const QRectF& bounds, const QImage& matching, int budget,
                          const std::function<void(const QString&)>& progress);
};

} // namespace ql
