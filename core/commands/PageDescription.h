#pragma once

#include "core/Page.h"

#include <QString>

namespace ql {

// A plain-text picture of a page's layer tree for a language model or an agent: one line per
// layer (kind, name, size, position, colours, and "N points" for paths, counted as the
// minPoints and maxPoints selectors count), children indented under their container, at most
// `maxLayers` layer lines. No line feed after the last line.
QString describe(const Page& page, int maxLayers);

} // namespace ql
