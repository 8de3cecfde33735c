#include "core/commands/LayerOps.h"

#include "core/Numbers.h"
#include "core/PathBoolean.h"

#include <QHash>
#include <QPolygonF>
#include <QSet>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

namespace ql::commandops {

namespace {

QRectF turnedBounds(const QRectF& frame, double rotation)
{
    if (rotation == 0)
        return frame;
    QTransform t;
    t.translate(frame.center().x(), frame.center().y());
    t.rotate(rotation);
    t.translate(-frame.center().x(), -frame.center().y());
    return t.mapRect(frame);
}

void moveBy(Page& page, const QString& id, QPointF delta)
{
    if (delta.isNull())
        return;
    page.updateLayer(id, [&](Layer& l) { l.frame.translate(delta); });
}

QString parentKey(const std::optional<QString>& p)
{
    return p.value_or(QString());
}

// Ids grouped by their parent, each group in page order.
std::map<QString, QStringList> byParent(const Page& page, const QStringList& ids)
{
    std::map<QString, QStringList> out;
    for (const QString& id : inPageOrder(page, ids))
        out[parentKey(page.parent(id))] << id;
    return out;
}

std::optional<QString> parentFromKey(const QString& key)
{
    return key.isEmpty() ? std::nullopt : std::optional<QString>(key);
}

} // namespace

QPointF originOf(const Page& page, const std::optional<QString>& container)
{
    if (!container)
        return {};
    QPointF origin;
    QStringList chain = page.ancestors(*container);
    chain << *container;
    for (const QString& id : chain)
        if (const Layer* l = page.layer(id))
            origin += l->frame.topLeft();
    return origin;
}

QRectF pageBounds(const Page& page, const Layer& layer)
{
    return turnedBounds(layer.frame, layer.rotation).translated(originOf(page, page.parent(layer.id)));
}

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
    const QStringList ordered = inPageOrder(page, ids);
    const QSet<QString> set(ordered.begin(), ordered.end());
    QStringList out;
    for (const QString& id : ordered) {
        bool inside = false;
        for (const QString& a : page.ancestors(id))
            if (set.contains(a)) {
                inside = true;
                break;
            }
        if (!inside)
            out << id;
    }
    return out;
}

QTransform ownTransform(const Layer& l)
{
    const QPointF c(l.frame.width() / 2, l.frame.height() / 2);
    QTransform t;
    t.translate(l.frame.x() + c.x(), l.frame.y() + c.y());
    t.rotate(l.rotation);
    t.scale(l.flippedH ? -1 : 1, l.flippedV ? -1 : 1);
    t.translate(-c.x(), -c.y());
    return t;
}

void scaleContent(Layer& l, double sx, double sy)
{
    if (!std::isfinite(sx) || !std::isfinite(sy))
        return;
    if (l.kind == LayerKind::path) {
        l.path = l.path.transformed(QTransform::fromScale(sx, sy));
    } else if (l.isContainer() && !l.isArtboard) {
        std::vector<Layer> kids = l.children.toVector();
        for (Layer& k : kids) {
            k.frame = QRectF(k.frame.x() * sx, k.frame.y() * sy, k.frame.width() * sx, k.frame.height() * sy);
            scaleContent(k, sx, sy);
        }
        l.children = LayerList(kids);
    }
}

std::optional<QString> group(Page& page, const QStringList& ids, const QString& name, LayerKind kind)
{
    const QStringList targets = outermost(page, ids);
    if (targets.isEmpty())
        return std::nullopt;
    const QString front = targets.last();
    const std::optional<QString> parent = page.parent(front);
    const QPointF parentOrigin = originOf(page, parent);
    const QSet<QString> targetSet(targets.begin(), targets.end());

    // The new group's slot: where the front-most target sits once the targets are gone.
    int slot = 0;
    for (const Layer& sibling : page.children(parent)) {
        if (sibling.id == front)
            break;
        if (!targetSet.contains(sibling.id))
            ++slot;
    }

    std::vector<Layer> members;
    QRectF bounds;
    for (const QString& id : targets) {
        const QPointF offset = originOf(page, page.parent(id)) - parentOrigin;
        std::optional<Layer> removed = page.removeLayer(id);
        if (!removed)
            continue;
        removed->frame.translate(offset);
        bounds = bounds.isNull() ? removed->frame : bounds.united(removed->frame);
        members.push_back(std::move(*removed));
    }
    Layer g(kind);
    g.name = name;
    g.frame = bounds;
    for (Layer& m : members)
        m.frame.translate(-bounds.topLeft());
    g.children = LayerList(members);
    const QString id = g.id;
    page.insertLayer(std::move(g), parent, slot);
    return id;
}

QStringList ungroup(Page& page, const QString& id)
{
    const Layer* found = page.layer(id);
    if (!found || !found->isContainer())
        return {};
    const Layer g = *found;
    const std::optional<QString> parent = page.parent(id);
    const int index = page.indexInParent(id);
    const QTransform t = ownTransform(g);
    const bool mirrored = g.flippedH != g.flippedV;
    QStringList released;
    std::vector<Layer> kids;
    for (Layer k : g.children) {
        const QPointF centre = t.map(k.frame.center());
        k.frame.moveCenter(centre);
        k.rotation = normalisedDegrees((mirrored ? -k.rotation : k.rotation) + g.rotation);
        if (g.flippedH)
            k.flippedH = !k.flippedH;
        if (g.flippedV)
            k.flippedV = !k.flippedV;
        k.opacity *= g.opacity;
        k.visible = k.visible && g.visible;
        if (g.kind == LayerKind::shapeGroup)
            k.booleanOp = BooleanOp::none;
        released << k.id;
        kids.push_back(std::move(k));
    }
    page.removeLayer(id);
    int at = index;
    for (Layer& k : kids)
        page.insertLayer(std::move(k), parent, at++);
    return released;
}

int align(Page& page, const QStringList& ids, AlignEdge edge)
{
    const QStringList targets = outermost(page, ids);
    if (targets.isEmpty())
        return 0;
    QRectF reference;
    if (targets.size() == 1) {
        const auto parent = page.parent(targets.front());
        const Layer* p = parent ? page.layer(*parent) : nullptr;
        if (!p || !p->isArtboard)
            return 0;
        reference = QRectF(originOf(page, parent), p->frame.size());
    } else {
        for (const QString& id : targets)
            reference = reference.isNull() ? pageBounds(page, *page.layer(id)) : reference.united(pageBounds(page, *page.layer(id)));
    }
    int moved = 0;
    for (const QString& id : targets) {
        const QRectF b = pageBounds(page, *page.layer(id));
        QPointF d;
        switch (edge) {
        case AlignEdge::left: d.setX(reference.left() - b.left()); break;
        case AlignEdge::center: d.setX(reference.center().x() - b.center().x()); break;
        case AlignEdge::right: d.setX(reference.right() - b.right()); break;
        case AlignEdge::top: d.setY(reference.top() - b.top()); break;
        case AlignEdge::middle: d.setY(reference.center().y() - b.center().y()); break;
        case AlignEdge::bottom: d.setY(reference.bottom() - b.bottom()); break;
        }
        if (!d.isNull()) {
            moveBy(page, id, d);
            ++moved;
        }
    }
    return moved;
}

int distribute(Page& page, const QStringList& ids, Axis axis)
{
    const QStringList targets = outermost(page, ids);
    if (targets.size() < 3)
        return 0;
    const bool h = axis == Axis::horizontal;
    struct Item {
        QString id;
        QRectF b;
    };
    std::vector<Item> items;
    for (const QString& id : targets)
        items.push_back({id, pageBounds(page, *page.layer(id))});
    std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
        return h ? a.b.left() < b.b.left() : a.b.top() < b.b.top();
    });
    const double start = h ? items.front().b.left() : items.front().b.top();
    const double end = h ? items.back().b.right() : items.back().b.bottom();
    double sizes = 0;
    for (const Item& it : items)
        sizes += h ? it.b.width() : it.b.height();
    const double gap = (end - start - sizes) / double(items.size() - 1);
    double pos = start;
    int moved = 0;
    for (const Item& it : items) {
        const double d = pos - (h ? it.b.left() : it.b.top());
        if (std::abs(d) > 1e-9) {
            moveBy(page, it.id, h ? QPointF(d, 0) : QPointF(0, d));
            ++moved;
        }
        pos += (h ? it.b.width() : it.b.height()) + gap;
    }
    return moved;
}

int reorder(Page& page, const QStringList& ids, StackOrder order)
{
    int changed = 0;
    for (const auto& [key, members] : byParent(page, ids)) {
        const auto parent = parentFromKey(key);
        std::vector<Layer> kids = page.children(parent).toVector();
        const QSet<QString> set(members.begin(), members.end());
        auto isTarget = [&](const Layer& l) { return set.contains(l.id); };
        std::vector<Layer> before = kids;
        switch (order) {
        case StackOrder::front:
            std::stable_partition(kids.begin(), kids.end(), [&](const Layer& l) { return !isTarget(l); });
            break;
        case StackOrder::back:
            std::stable_partition(kids.begin(), kids.end(), isTarget);
            break;
        case StackOrder::forward:
            for (int i = int(kids.size()) - 2; i >= 0; --i)
                if (isTarget(kids[size_t(i)]) && !isTarget(kids[size_t(i) + 1]))
                    std::swap(kids[size_t(i)], kids[size_t(i) + 1]);
            break;
        case StackOrder::backward:
            for (size_t i = 1; i < kids.size(); ++i)
                if (isTarget(kids[i]) && !isTarget(kids[i - 1]))
                    std::swap(kids[i], kids[i - 1]);
            break;
        }
        bool same = true;
        for (size_t i = 0; i < kids.size(); ++i)
            same = same && kids[i].id == before[i].id;
        if (!same) {
            page.setChildren(parent, LayerList(kids));
            ++changed;
        }
    }
    return changed;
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
                items.emplace_back(turnedBounds(l.frame, l.rotation), l);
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

PathData outlineOf(const Layer& l)
{
    if (l.kind == LayerKind::path)
        return l.path;
    if (l.kind == LayerKind::shapeGroup) {
        std::vector<std::pair<PathData, BooleanOp>> operands;
        for (const Layer& k : l.children)
            operands.emplace_back(outlineOf(k).transformed(ownTransform(k)), operands.empty() ? BooleanOp::none : k.booleanOp);
        if (operands.empty())
            return {};
        return combinePaths(operands);
    }
    return PathData::rect(QRectF(QPointF(), l.frame.size()));
}

std::optional<QString> combine(Page& page, const QStringList& ids, CombineOp op, QString* why)
{
    auto fail = [&](const QString& reason) -> std::optional<QString> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    QStringList shapes;
    for (const QString& id : outermost(page, ids))
        if (const Layer* l = page.layer(id); l && (l->kind == LayerKind::path || l->kind == LayerKind::shapeGroup))
            shapes << id;
    QString shapeID;
    if (shapes.size() == 1 && op == CombineOp::flatten && page.layer(shapes.front())->kind == LayerKind::shapeGroup) {
        shapeID = shapes.front();
    } else {
        if (shapes.size() < 2)
            return fail(QStringLiteral("needs two or more paths or shapes"));
        static const BooleanOp ops[] = {BooleanOp::unite, BooleanOp::subtract, BooleanOp::intersect, BooleanOp::difference,
                                        BooleanOp::unite};
        static const char* names[] = {"Union", "Subtract", "Intersect", "Difference", "Flattened"};
        const Layer base = *page.layer(shapes.front());
        const auto id = group(page, shapes, QLatin1String(names[int(op)]), LayerKind::shapeGroup);
        if (!id)
            return fail(QStringLiteral("nothing to combine"));
        page.updateLayer(*id, [&](Layer& g) {
            std::vector<Layer> kids = g.children.toVector();
            for (size_t i = 0; i < kids.size(); ++i)
                kids[i].booleanOp = i == 0 ? BooleanOp::none : ops[int(op)];
            g.children = LayerList(kids);
            // The combined shape paints with its base layer's style.
            g.fills = base.fills;
            g.borders = base.borders;
            g.shadows = base.shadows;
        });
        shapeID = *id;
    }
    if (op != CombineOp::flatten)
        return shapeID;

    // Flatten: bake the combined outline into one path in the shape's place.
    page.updateLayer(shapeID, [&](Layer& l) {
        const PathData outline = outlineOf(l).transformed(ownTransform(l));
        const QRectF b = outline.bounds();
        Layer flat = l;
        flat.kind = LayerKind::path;
        flat.children = LayerList();
        flat.path = outline.transformed(QTransform::fromTranslate(-b.x(), -b.y()));
        flat.closed = true;
        flat.frame = b;
        flat.rotation = 0;
        flat.flippedH = flat.flippedV = false;
        flat.pointRadii.clear();
        flat.curveModes.clear();
        l = flat;
    });
    return shapeID;
}

namespace {

void rdp(const std::vector<QPointF>& pts, size_t first, size_t last, double tol, std::vector<bool>& keep)
{
    if (last <= first + 1)
        return;
    const QPointF a = pts[first], b = pts[last];
    const QPointF ab = b - a;
    const double len = std::hypot(ab.x(), ab.y());
    double worst = -1;
    size_t worstAt = first;
    for (size_t i = first + 1; i < last; ++i) {
        const QPointF ap = pts[i] - a;
        const double d = len > 0 ? std::abs(ab.x() * ap.y() - ab.y() * ap.x()) / len : std::hypot(ap.x(), ap.y());
        if (d > worst) {
            worst = d;
            worstAt = i;
        }
    }
    if (worst > tol) {
        keep[worstAt] = true;
        rdp(pts, first, worstAt, tol, keep);
        rdp(pts, worstAt, last, tol, keep);
    }
}

} // namespace

PathData simplifyPath(const PathData& path, double tolerance)
{
    if (!(tolerance > 0) || !path.isFinite())
        return path;
    PathData out;
    int anchorsIn = 0, anchorsOut = 0;
    const auto& els = path.elements();
    size_t i = 0;
    while (i < els.size()) {
        if (els[i].type != PathElement::Type::move) {
            ++i;
            continue;
        }
        // One contour: its anchors and a flattened polyline through them.
        std::vector<QPointF> pts{els[i].p[0]};
        std::vector<bool> isAnchor{true};
        QPointF current = els[i].p[0];
        bool closed = false;
        ++anchorsIn;
        size_t j = i + 1;
        for (; j < els.size() && els[j].type != PathElement::Type::move; ++j) {
            const PathElement& e = els[j];
            if (e.type == PathElement::Type::close) {
                closed = true;
                continue;
            }
            ++anchorsIn;
            if (e.type == PathElement::Type::cubic) {
                constexpr int steps = 16;
                for (int s = 1; s <= steps; ++s) {
                    const double t = double(s) / steps, mt = 1 - t;
                    pts.push_back(mt * mt * mt * current + 3 * mt * mt * t * e.p[0] + 3 * mt * t * t * e.p[1] + t * t * t * e.p[2]);
                    isAnchor.push_back(s == steps);
                }
            } else {
                pts.push_back(e.p[0]);
                isAnchor.push_back(true);
            }
            current = e.end();
        }
        if (closed && pts.size() > 1 && pts.back() != pts.front()) {
            pts.push_back(pts.front());
            isAnchor.push_back(true);
        }
        std::vector<bool> keep(pts.size(), false);
        keep.front() = keep.back() = true;
        if (closed && pts.size() > 3) {
            // A closed ring needs a second fixed point: the one farthest from the start.
            size_t far = 1;
            double best = -1;
            for (size_t k = 1; k + 1 < pts.size(); ++k) {
                const double d = std::hypot(pts[k].x() - pts[0].x(), pts[k].y() - pts[0].y());
                if (d > best) {
                    best = d;
                    far = k;
                }
            }
            keep[far] = true;
            rdp(pts, 0, far, tolerance, keep);
            rdp(pts, far, pts.size() - 1, tolerance, keep);
        } else {
            rdp(pts, 0, pts.size() - 1, tolerance, keep);
        }
        // Refit: the kept points joined by straight lines. A curve fit through them would keep
        // smooth shapes smooth with fewer anchors still.
        out.moveTo(pts.front());
        ++anchorsOut;
        const size_t end = closed ? pts.size() - 1 : pts.size();
        for (size_t k = 1; k < end; ++k)
            if (keep[k]) {
                out.lineTo(pts[k]);
                ++anchorsOut;
            }
        if (closed)
            out.close();
        i = j;
    }
    return anchorsOut < anchorsIn ? out : path;
}

double toleranceForDetail(const QRectF& bounds, double detail)
{
    const double d = clampFinite(detail, 0, 1, 0.5);
    const double diagonal = std::hypot(bounds.width(), bounds.height());
    return std::max(0.01, diagonal * 0.04 * (1 - d) * (1 - d));
}

PathData starOutline(const QSizeF& size, int points, double innerRatio)
{
    const int n = std::clamp(points, 3, 100);
    const double ratio = clampFinite(innerRatio, 0, 1, 0.5);
    const QPointF c(size.width() / 2, size.height() / 2);
    PathData d;
    for (int k = 0; k < 2 * n; ++k) {
        const double a = -std::numbers::pi / 2 + k * std::numbers::pi / n;
        const double r = k % 2 == 0 ? 1 : ratio;
        const QPointF p(c.x() + r * c.x() * std::cos(a), c.y() + r * c.y() * std::sin(a));
        if (k == 0)
            d.moveTo(p);
        else
            d.lineTo(p);
    }
    d.close();
    return d;
}

PathData polygonOutline(const QSizeF& size, int sides)
{
    const int n = std::clamp(sides, 3, 100);
    const QPointF c(size.width() / 2, size.height() / 2);
    PathData d;
    for (int k = 0; k < n; ++k) {
        const double a = -std::numbers::pi / 2 + k * 2 * std::numbers::pi / n;
        const QPointF p(c.x() + c.x() * std::cos(a), c.y() + c.y() * std::sin(a));
        if (k == 0)
            d.moveTo(p);
        else
            d.lineTo(p);
    }
    d.close();
    return d;
}

bool distortLayer(Layer& l, const std::array<QPointF, 4>& corners)
{
    QPolygonF quad;
    for (const QPointF& p : corners)
        quad << p;
    QTransform unitToQuad;
    if (!QTransform::squareToQuad(quad, unitToQuad))
        return false;
    if (l.kind == LayerKind::image) {
        l.warp = corners;
        return true;
    }
    if (l.kind != LayerKind::path)
        return false;
    const double w = l.frame.width(), h = l.frame.height();
    if (!(w > 0) || !(h > 0))
        return false;
    // Own coordinates to unit square, through the perspective, and back to own coordinates.
    const QTransform t = QTransform::fromScale(1 / w, 1 / h) * unitToQuad * QTransform::fromScale(w, h);
    const PathData warped = l.path.transformed(t);
    if (!warped.isFinite())
        return false;
    const QRectF b = warped.bounds();
    l.path = warped.transformed(QTransform::fromTranslate(-b.x(), -b.y()));
    l.frame = QRectF(l.frame.topLeft() + b.topLeft(), b.size());
    return true;
}

} // namespace ql::commandops
