#pragma once

#include "core/Page.h"
#include "core/render/Drawable.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>
#include <optional>
#include <vector>

namespace ql {

// A layer taken out of its page for export: a page holding just that layer (placed where it
// lies on the original page), the rectangle to export, and whether a container above it was
// rotated, skewed or flipped (which the copy does not carry, so the picture may be offset).
struct IsolatedLayer {
    Page page;
    QRectF bounds;
    bool rotatedAncestor = false;
};

// The layer alone on a page named after it, or none when the page lacks it.
std::optional<IsolatedLayer> isolate(const Page& page, const QString& id);

// Every artboard of the page, depth first in drawing order.
std::vector<Layer> artboards(const Page& page);

// The bounds of everything drawn on the page, and of every artboard; null for an empty page.
QRectF contentBounds(const Page& page);
// The same, from the page's drawables already composed (`Compose::flatten(page)`), so the page
// is not composed again.
QRectF contentBounds(const Page& page, const std::vector<Drawable>& composed);
// The bounds when they are known without composing the page (it was composed lately).
std::optional<QRectF> knownContentBounds(const Page& page);

// The small overview of the page in a corner of the canvas.
struct Minimap {
    // Whether the overview is worth showing: some content lies outside the visible area.
    static bool isNeeded(const QRectF& content, const QRectF& visible);
    // The map from page coordinates into a box of that size: content and visible area together
    // fitted inside the padding, centred. Always invertible.
    static QTransform transform(const QRectF& content, const QRectF& visible, const QSizeF& into, double padding);
};

} // namespace ql
