/*
 * Walks the layers recursively and returns pointers into the list searched, valid only while it
 * stays unchanged. Repeated ids take the walk, so the first match wins.
 */
#include "store/LayerLookup.h"

namespace ql {

const Layer* LayerLookup::find(const QString& id, const LayerList& layers)
{
    for (const Layer& layer : layers) {
        if (layer.id == id)
            return &layer;
        if (layer.isContainer())
            if (const Layer* inside = find(id, layer.children))
                return inside;
    }
    return nullptr;
}

const Layer* LayerLookup::find(const QString& id, const Page& page)
{
    return page.idRepeats(id) ? find(id, page.layers()) : page.layer(id);
}

} // namespace ql
