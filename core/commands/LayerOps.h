#pragma once

#include "core/Page.h"
#include "core/commands/DocumentCommand.h"

#include <QStringList>

// Tree helpers of the command interpreter that the editing operations (core/ops) do not offer
// in this form; everything else the commands do goes through those operations.
namespace ql::commandops {

// The ids in page order (depth first, back to front), unknown ids left out.
QStringList inPageOrder(const Page& page, const QStringList& ids);
// The ids in page order without those inside another listed layer.
QStringList outermost(const Page& page, const QStringList& ids);

// Reorders the layers within their parents so that the layer list (front-most first) reads
// in canvas reading order or by name; the number of parents changed.
int sortLayers(Page& page, const QStringList& ids, SortKey key);

} // namespace ql::commandops
