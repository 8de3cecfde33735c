/*
 * Answers questions about where a page's content lies: a layer lifted out onto a page of its own,
 * the list of artboards, the bounds of everything drawn, and the map from page to minimap. Content
 * bounds join what the composed items draw with the frames of visible artboards. They are kept by
 * content signature in a small table behind a mutex, so a page measured once need not be composed
 * again while its entry lasts.
 */
#include "core/render/PageGeometry.h"

#include "core/Numbers.h"
#include "core/geom/Geometry.h"
#include "core/render/Compose.h"

#include <QMutex>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace ql {

// Gives nothing when the page has no such layer or no parent transform is found for it.
std::optional<IsolatedLayer> isolate(const Page& page, const QString& id)
{
    const Layer* l = page.layer(id);
    const PageGeometry geometry(page);
    const auto parent = geometry.parentTransform(id);
    if (!l || !parent)
        return std::nullopt;
    Layer copy = *l;
    // Only the position goes through the ancestors' transform: a layer at (10, 20) in a group
    // moved by (100, 0) lands at (110, 20). Their rotation or scale is not applied to the copy;
    // `rotatedAncestor` reports it, and is set for a plain scale too.
    const QPointF origin = parent->map(QPointF(finiteOr(l->frame.x(), 0), finiteOr(l->frame.y(), 0)));
    copy.frame.moveTopLeft(origin);
    // A layer the user asks to export is shown even when it is hidden on its page.
    copy.visible = true;
    IsolatedLayer out;
    out.page = Page(l->name);
    out.page.setLayers(LayerList{copy});
    out.rotatedAncestor = parent->type() > QTransform::TxTranslate;
    const QRectF box = layerTransform(copy).mapRect(QRectF(QPointF(0, 0), copy.frame.size()));
    if (copy.isArtboard) {
        out.bounds = box;
    } else {
        // A layer that draws nothing has null drawn bounds, so its transformed frame stands in.
        out.bounds = Compose::drawnBounds(Compose::flatten(out.page));
        if (out.bounds.isNull())
            out.bounds = box;
    }
    return out;
}

namespace {
// Lists an artboard before those nested in it, and hidden ones too, unlike `artboardFrames`, which
// skips a hidden layer with all it contains.
void collectArtboards(const LayerList& list, std::vector<Layer>& out)
{
    list.forEachHolding(LayerList::Mark::artboard, [&out](int, const Layer& l) {
        if (l.isArtboard)
            out.push_back(l);
        if (l.isContainer())
            collectArtboards(l.children, out);
    });
}

void artboardFrames(const LayerList& list, const QTransform& base, QRectF& out)
{
    // Only artboards and the groups that hold them are placed: a large page's other layers are
    // not read.
    list.forEachHolding(LayerList::Mark::artboard, [&](int, const Layer& l) {
        if (!l.visible || (!l.isArtboard && l.kind != LayerKind::group))
            return;
        // The layer's own map comes first, then its ancestors', so `t` leads to page coordinates
        // and serves as the base for its children.
        const QTransform t = layerTransform(l) * base;
        if (l.isArtboard) {
            const QRectF r = t.mapRect(QRectF(QPointF(0, 0), l.frame.size()));
            out = out.isNull() ? r : out.united(r);
        }
        if (l.kind == LayerKind::group)
            artboardFrames(l.children, t, out);
    });
}
} // namespace

std::vector<Layer> artboards(const Page& page)
{
    std::vector<Layer> out;
    collectArtboards(page.layers(), out);
    return out;
}

namespace {

// The content bounds of the last pages measured, by content: the canvas measures a page as it
// composes it, and the window's status line and exports then find it here rather than
// composing the page again.
struct KnownBounds {
    Signature page;
    QRectF bounds;
};
// Guards both the table and `nextKnown`.
QMutex knownMutex;
std::array<std::optional<KnownBounds>, 4> knownBounds;
size_t nextKnown = 0;

std::optional<QRectF> knownBoundsOf(const Signature& page)
{
    QMutexLocker lock(&knownMutex);
    for (const std::optional<KnownBounds>& k : knownBounds)
        if (k && k->page == page)
            return k->bounds;
    return std::nullopt;
}

void rememberBounds(const Signature& page, const QRectF& bounds)
{
    QMutexLocker lock(&knownMutex);
    // Two threads can miss the same page and both measure it; the second finds the entry here and
    // does not spend another slot on it.
    for (std::optional<KnownBounds>& k : knownBounds)
        if (k && k->page == page)
            return;
    // Slots are reused in turn: the fifth page overwrites the first.
    knownBounds[nextKnown] = KnownBounds{page, bounds};
    nextKnown = (nextKnown + 1) % knownBounds.size();
}

} // namespace

QRectF contentBounds(const Page& page)
{
    if (const std::optional<QRectF> known = knownBoundsOf(page.contentSignature()))
        return *known;
    // The table's lock is not held while composing; the overload called here stores the result.
    return contentBounds(page, Compose::flatten(page));
}

// Never composes the page: no value means it is not in the table.
std::optional<QRectF> knownContentBounds(const Page& page)
{
    return knownBoundsOf(page.contentSignature());
}

// `composed` must be the composition of this same page, since the result is stored under the
// page's signature and handed to later callers.
QRectF contentBounds(const Page& page, const std::vector<Drawable>& composed)
{
    QRectF out = Compose::drawnBounds(composed);
    artboardFrames(page.layers(), QTransform(), out);
    rememberBounds(page.contentSignature(), out);
    return out;
}

bool Minimap::isNeeded(const QRectF& content, const QRectF& visible)
{
    if (content.isNull() || !content.isValid() || visible.isEmpty())
        return false;
    return !visible.contains(content);
}

// Fits content and visible area together, centred, at one scale. Content (0, 0, 200, 100) and
// visible (100, 0, 200, 100) join to 300 by 100; into 170 by 100 with padding 10 the scale is
// min(150/300, 80/100) = 0.5, and the page's origin lands at (10, 25).
QTransform Minimap::transform(const QRectF& content, const QRectF& visible, const QSizeF& into, double padding)
{
    QRectF all = content.isValid() ? content.united(visible) : visible;
    // Keeps the divisions below away from zero; the finite test also catches NaN, which passes the
    // first comparison.
    if (all.width() <= 0 || !std::isfinite(all.width()))
        all.setWidth(1);
    if (all.height() <= 0 || !std::isfinite(all.height()))
        all.setHeight(1);
    const double pad = clampFinite(padding, 0, 1e6, 0);
    const double w = std::max(1.0, into.width() - 2 * pad), h = std::max(1.0, into.height() - 2 * pad);
    double s = std::min(w / all.width(), h / all.height());
    // Written as a negation so that NaN also falls back to 1.
    if (!(s > 0) || !std::isfinite(s))
        s = 1;
    const double ox = (into.width() - all.width() * s) / 2, oy = (into.height() - all.height() * s) / 2;
    return QTransform(s, 0, 0, s, ox - all.left() * s, oy - all.top() * s);
}

} // namespace ql
