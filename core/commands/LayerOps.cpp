#include "core/commands/LayerOps.h"

#include "core/geom/Geometry.h"

#include <QSet>
#include <algorithm>
#include <map>

namespace ql::commandops {

namespace {

QString parentKey(const std::optional<QString>& p)
{
    return p.value_or(QString());
}

std::optional<QString> parentFromKey(const QString& key)
{
    return key.isEmpty() ? std::nullopt : std::optional<QString>(key);
}

// Ids grouped by their parent, each group in page order.
std::map<QString, QStringList> byParent(const Page& page, const QStringList& ids)
{
    std::map<QString, QStringList> out;
    for (const QString& id : inPageOrder(page, ids))
        out[parentKey(page.parent(id))] << id;
    return out;
}

// Where a layer lies in its parent: its frame turned by its rotation and skew.
QRectF placedBounds(const Layer& l)
{
    return layerTransform(l).mapRect(QRectF(QPointF(), l.frame.size()));
}

} // namespace

QStringList inPageOrder(const Page& page, const QStringList& ids)
{
    // Each layer's position path (index in parent at every level) orders it without walking
    // the whole page: parents sort before their children, siblings back to front.
    std::vector<std::pair<std::vector<int>, QString>> keyed;
    QSet<QString> seen;
    for (const QString& id : ids) {
        if (seen.contains(id) || !page.contains(id))
            continue;
        seen.insert(id);
        std::vector<int> key;
        for (const QString& a : page.ancestors(id))
            key.push_back(page.indexInParent(a));
        key.push_back(page.indexInParent(id));
        keyed.emplace_back(std::move(key), id);
    }
    std::sort(keyed.begin(), keyed.end());
    QStringList out;
    out.reserve(qsizetype(keyed.size()));
    for (auto& [key, id] : keyed)
        out << id;
    return out;
}

QStringList outermost(const Page& page, const QStringList& ids)
{
    return withoutMovedDescendants(page, inPageOrder(page, ids));
}

int sortLayers(Page& page, const QStringList& ids, SortKey key)
{
    int changed = 0;
    for (const auto& [pkey, members] : byParent(page, ids)) {
        const auto parent = parentFromKey(pkey);
        std::vector<Layer> kids = page.children(parent).toVector();
        const QSet<QString> set(members.begin(), members.end());
        std::vector<size_t> places;
        std::vector<Layer> sorted;
        for (size_t i = 0; i < kids.size(); ++i)
            if (set.contains(kids[i].id)) {
                places.push_back(i);
                sorted.push_back(kids[i]);
            }
        if (key == SortKey::name) {
            std::stable_sort(sorted.begin(), sorted.end(), [](const Layer& a, const Layer& b) {
                const int c = a.name.compare(b.name, Qt::CaseInsensitive);
                return c != 0 ? c < 0 : a.name < b.name;
            });
        } else {
            // Reading order: rows from the top, a layer joining the row whose first layer's
            // middle it starts above; each row left to right.
            std::vector<std::pair<QRectF, Layer>> items;
            for (const Layer& l : sorted)
                items.emplace_back(placedBounds(l), l);
            std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first.top() < b.first.top(); });
            sorted.clear();
            size_t i = 0;
            while (i < items.size()) {
                const double rowMiddle = items[i].first.center().y();
                size_t j = i + 1;
                while (j < items.size() && items[j].first.top() <= rowMiddle)
                    ++j;
                std::stable_sort(items.begin() + long(i), items.begin() + long(j),
                                 [](const auto& a, const auto& b) { return a.first.left() < b.first.left(); });
                for (size_t k = i; k < j; ++k)
                    sorted.push_back(items[k].second);
                i = j;
            }
        }
        // The layer list shows the front-most layer first, so the first in order goes to the
        // front-most slot.
        bool same = true;
        for (size_t i = 0; i < places.size(); ++i) {
            Layer& slot = kids[places[places.size() - 1 - i]];
            same = same && slot.id == sorted[i].id;
            slot = sorted[i];
        }
        if (!same) {
            page.setChildren(parent, LayerList(kids));
            ++changed;
        }
    }
    return changed;
}

} // namespace ql::commandops
