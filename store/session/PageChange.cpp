#include "store/session/PageChange.h"

#include "core/Page.h"

#include <QHash>

#include <algorithm>
#include <utility>
#include <vector>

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

// Marks the members of one longest subsequence whose former indices increase.
std::vector<bool> longestIncreasingRun(const std::vector<std::pair<int, int>>& kept)
{
    const size_t n = kept.size();
    std::vector<size_t> tails;            // per length, the position of the smallest tail
    std::vector<size_t> previous(n, n);  // the member before each in its run
    for (size_t k = 0; k < n; ++k) {
        const auto slot = std::lower_bound(tails.begin(), tails.end(), kept[k].first,
                                           [&](size_t t, int value) { return kept[t].first < value; });
        if (slot != tails.begin())
            previous[k] = *(slot - 1);
        if (slot == tails.end())
            tails.push_back(k);
        else
            *slot = k;
    }
    std::vector<bool> out(n, false);
    for (size_t k = tails.empty() ? n : tails.back(); k < n; k = previous[k])
        out[k] = true;
    return out;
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
    if (n == m) {
        // Only the places where the lists hold different stored layers can differ.
        bool aligned = true;
        std::vector<std::pair<const Layer*, const Layer*>> edited;
        before.forEachUnshared(after, [&](int, LayerList::Entry was, LayerList::Entry is) {
            if (!aligned)
                return;
            if (was.layer().id != is.layer().id)
                aligned = false;
            else if (was.signature() != is.signature())
                edited.emplace_back(&was.layer(), &is.layer());
        });
        if (aligned) {
            out.changed.reserve(out.changed.size() + qsizetype(edited.size()));
            for (const auto& [was, is] : edited)
                diffLayer(*was, *is, out);
            return;
        }
    }
    // The very same layers at both ends stayed in place and unchanged: only the rest (after
    // a restack, the part from the first moved layer on) needs matching by id.
    int head = 0;
    while (head < n && head < m && before.sharesElementAt(head, after, head))
        ++head;
    int tail = 0;
    while (tail < n - head && tail < m - head && before.sharesElementAt(n - 1 - tail, after, m - 1 - tail))
        ++tail;
    QHash<QString, int> inAfter;
    inAfter.reserve(m - head - tail);
    for (int j = head; j < m - tail; ++j)
        inAfter.insert(after[j].id, j);
    QHash<QString, int> inBefore;
    inBefore.reserve(n - head - tail);
    for (int i = head; i < n - tail; ++i) {
        if (inAfter.contains(before[i].id))
            inBefore.insert(before[i].id, i);
        else
            addSubtree(before[i], out.removed);
    }
    // The layers both lists hold, in their new order, with their former index. Those outside
    // the longest run kept in order are the ones that changed place.
    std::vector<std::pair<int, int>> kept; // former index, new index
    for (int j = head; j < m - tail; ++j) {
        const auto it = inBefore.constFind(after[j].id);
        if (it == inBefore.constEnd())
            addSubtree(after[j], out.added);
        else
            kept.push_back({*it, j});
    }
    const std::vector<bool> inOrder = longestIncreasingRun(kept);
    for (size_t k = 0; k < kept.size(); ++k) {
        const auto [i, j] = kept[k];
        if (!inOrder[k])
            out.changed.insert(after[j].id);
        if (!sameLayer(before, i, after, j))
            diffLayer(before[i], after[j], out);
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
