#include "store/session/PageChange.h"

#include "core/Page.h"

#include <QHash>

#include <utility>

namespace ql {

namespace {

void addSubtree(const Layer& layer, QSet<QString>& into)
{
    into.insert(layer.id);
    if (layer.isContainer())
        for (const Layer& child : layer.children)
            addSubtree(child, into);
}

void diffLists(const LayerList& before, const LayerList& after, PageChange& out);

void diffLayer(const Layer& before, const Layer& after, PageChange& out)
{
    out.changed.insert(after.id);
    if (before.isContainer() && after.isContainer()) {
        diffLists(before.children, after.children, out);
        return;
    }
    if (before.isContainer())
        for (const Layer& child : before.children)
            addSubtree(child, out.removed);
    if (after.isContainer())
        for (const Layer& child : after.children)
            addSubtree(child, out.added);
}

bool sameLayer(const LayerList& before, int i, const LayerList& after, int j)
{
    return before.sharesElementAt(i, after, j) || before.signatureAt(i) == after.signatureAt(j);
}

void diffLists(const LayerList& before, const LayerList& after, PageChange& out)
{
    if (before.sharesStorageWith(after) || before == after)
        return;
    const int n = before.size();
    const int m = after.size();
    bool aligned = n == m;
    for (int i = 0; aligned && i < n; ++i)
        aligned = before[i].id == after[i].id;
    if (aligned) {
        for (int i = 0; i < n; ++i)
            if (!sameLayer(before, i, after, i))
                diffLayer(before[i], after[i], out);
        return;
    }
    QHash<QString, int> inAfter;
    inAfter.reserve(m);
    for (int j = 0; j < m; ++j)
        inAfter.insert(after[j].id, j);
    QHash<QString, std::pair<int, int>> inBefore; // rank, index
    inBefore.reserve(n);
    // Ranks among the layers both lists hold: a layer whose rank differs changed its place.
    int rank = 0;
    for (int i = 0; i < n; ++i) {
        const auto it = inAfter.constFind(before[i].id);
        if (it == inAfter.constEnd())
            addSubtree(before[i], out.removed);
        else
            inBefore.insert(before[i].id, {rank++, i});
    }
    rank = 0;
    for (int j = 0; j < m; ++j) {
        const Layer& layer = after[j];
        const auto it = inBefore.constFind(layer.id);
        if (it == inBefore.constEnd()) {
            addSubtree(layer, out.added);
            continue;
        }
        const auto [wasRank, i] = *it;
        if (wasRank != rank++)
            out.changed.insert(layer.id);
        if (!sameLayer(before, i, after, j))
            diffLayer(before[i], layer, out);
    }
}

} // namespace

PageChange PageChange::between(const Page& before, const Page& after, int page)
{
    PageChange out;
    out.page = page;
    if (before.name != after.name)
        out.wholePage = true;
    diffLists(before.layers(), after.layers(), out);
    // A layer that left one container for another is both removed and added: it changed.
    const QSet<QString> moved = out.added & out.removed;
    for (const QString& id : moved) {
        out.added.remove(id);
        out.removed.remove(id);
        out.changed.insert(id);
    }
    return out;
}

} // namespace ql
