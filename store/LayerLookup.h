#pragma once

#include "core/Layer.h"
#include "core/LayerList.h"

#include <QString>

namespace ql {

// Depth-first search of a layer tree by id, parents before their children, into groups and
// combined shapes: the first layer met with that id; null when none.
namespace LayerLookup {
const Layer* find(const QString& id, const LayerList& layers);
}

} // namespace ql
