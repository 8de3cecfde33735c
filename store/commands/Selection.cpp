/*
 * Works out the next set of selected layer ids and hands it whole to setSelection;
 * frontmostSelected reads the set back against a page.
 */
#include "store/DocumentStore.h"

#include "core/ops/Arrange.h"
#include "core/geom/Geometry.h"

#include <functional>

namespace ql {

void DocumentStore::select(const std::optional<QString>& id, bool extend)
{
    if (!id) {
        if (!extend)
            setSelection({});
        return;
    }
    if (extend) {
        QSet<QString> next = selection();
        // QSet::remove reports whether the id was there, so extending toggles: {a, b} extended
        // with b leaves {a}.
        if (!next.remove(*id))
            next.insert(*id);
        setSelection(next);
        return;
    }
    if (selection().size() == 1 && selection().contains(*id))
        return;
    setSelection({*id});
}

void DocumentStore::selectAll(const QRectF& rect, const Page& page, bool extend)
{
    const QStringList hits = ql::marqueeHits(page, rect);
    QSet<QString> next(hits.begin(), hits.end());
    if (extend)
        next.unite(selection());
    setSelection(next);
}

void DocumentStore::selectAll()
{
    if (!page())
        return;
    setSelection(ql::selectAllIDs(*page()));
}

std::optional<QString> DocumentStore::frontmostSelected(const Page& page) const
{
    std::optional<QString> found;
    if (selection().isEmpty())
        return found;
    std::function<void(const LayerList&)> walk = [&](const LayerList& layers) {
        for (const Layer& l : layers) {
            // Later matches overwrite earlier ones and a group's children are visited after the
            // group itself, so a selected child wins over its selected group.
            if (!l.isArtboard && selection().contains(l.id))
                found = l.id;
            if (l.kind == LayerKind::group)
                walk(l.children);
        }
    };
    walk(page.layers());
    return found;
}

} // namespace ql
