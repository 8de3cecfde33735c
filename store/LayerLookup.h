#pragma once

#include "core/Layer.h"
#include "core/LayerList.h"
#include "core/Page.h"

#include <QString>

namespace ql {

// Depth-first search of a layer tree by id, parents before their children, into groups and
// combined shapes: the first layer met with that id; null when none.
namespace LayerLookup {
const Layer* find(const QString& id, const LayerList& layers);
// The same on a page's tree, through the page's index unless several layers have that id.
const Layer* find(const QString& id, const Page& page);
}

} // namespace ql
