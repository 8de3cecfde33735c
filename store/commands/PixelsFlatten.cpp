#include "store/commands/PixelsPicture.h"

#include "core/ImageKey.h"
#include "core/geom/Geometry.h"
#include "core/render/Compose.h"
#include "core/render/Pictures.h"
#include "core/render/Renderer.h"

#include <cmath>
#include <functional>
#include <numbers>

namespace ql {

namespace {

// A plain group standing for a container above a flattened layer: it carries the container's
// placement (frame origin, rotation, skew, flips) and nothing it draws itself, so the layer
// lands where it lies on the page.
Layer placementOf(const Layer& container, Layer child)
{
    Layer g(LayerKind::group);
    g.frame = container.frame;
    g.rotation = container.rotation;
    g.skewX = container.skewX;
    g.skewY = container.skewY;
    g.flippedH = container.flippedH;
    g.flippedV = container.flippedV;
    g.children = LayerList{std::move(child)};
    return g;
}

// Pixels per point that keep the sharpest picture among the layers at its own resolution;
// at least 1.
double resolutionFor(const std::vector<Layer>& layers, const DocumentSource& source)
{
    double scale = 1;
    std::function<void(const Layer&)> visit = [&](const Layer& l) {
        if (l.kind == LayerKind::image) {
            const QSizeF f = frameSize(l);
            if (const auto img = Pictures::decoded(l.imageKey, source.image(l.imageKey)); img && f.width() > 0 && f.height() > 0) {
                const QRectF c = l.imageEdits->crop.value_or(QRectF(0, 0, 1, 1));
                const double s = std::max(img->width() * c.width() / f.width(), img->height() * c.height() / f.height());
                if (std::isfinite(s))
                    scale = std::max(scale, s);
            }
        }
        for (const Layer& child : l.children)
            visit(child);
    };
    for (const Layer& l : layers)
        visit(l);
    return scale;
}

// A frame in the coordinates of the parent whose page transform is `toPage` that shows the
// page rectangle `bounds` upright, and the rotation the layer needs for it.
std::pair<QRectF, double> placedUpright(const QRectF& bounds, const QTransform& toPage)
{
    if (toPage.type() <= QTransform::TxTranslate)
        return {bounds.translated(-toPage.dx(), -toPage.dy()), 0.0};
    const QPointF centre = toPage.inverted().map(bounds.center());
    const double turned = std::atan2(toPage.m12(), toPage.m11()) * 180 / std::numbers::pi;
    return {QRectF(centre - QPointF(bounds.width() / 2, bounds.height() / 2), bounds.size()), -turned};
}

} // namespace

void DocumentStore::flattenToImage()
{
    if (!page() || selection().isEmpty()) {
        setStatus(QStringLiteral("Select what should become one picture"));
        return;
    }
    const Page& shown = *page();
    // A selected layer inside another selected one is drawn with it, not a second time.
    QStringList ordered;
    for (const Layer& l : layersInOrder(shown))
        if (selection().contains(l.id))
            ordered << l.id;
    const QStringList kept = withoutMovedDescendants(shown, ordered);
    if (kept.isEmpty()) {
        setStatus(QStringLiteral("Nothing there to flatten"));
        return;
    }
    if (!source())
        return;

    // Every kept layer on a scratch page inside stand-ins for its containers, so layers from
    // different artboards and groups keep their places on the page.
    std::vector<Layer> keptLayers;
    std::vector<Layer> scratchLayers;
    for (const QString& id : kept) {
        Layer placed = *shown.layer(id);
        keptLayers.push_back(placed);
        const QStringList above = shown.ancestors(id);
        for (auto it = above.crbegin(); it != above.crend(); ++it)
            placed = placementOf(*shown.layer(*it), std::move(placed));
        scratchLayers.push_back(std::move(placed));
    }
    Page scratch(QStringLiteral("flatten"));
    scratch.setLayers(LayerList(std::move(scratchLayers)));
    const QRectF bounds = Compose::drawnBounds(Compose::flatten(scratch));
    if (bounds.isEmpty() || !std::isfinite(bounds.width()) || !std::isfinite(bounds.height())) {
        setStatus(QStringLiteral("Nothing there to flatten"));
        return;
    }

    // Held to the largest picture Flatten makes, per side and in all.
    double scale = resolutionFor(keptLayers, *source());
    const double longest = std::max(bounds.width(), bounds.height());
    bool reduced = false;
    if (scale * longest > kMaxFlattenSide) {
        scale = kMaxFlattenSide / longest;
        reduced = true;
    }
    if (scale * scale * bounds.width() * bounds.height() > double(kMaxFlattenPixels)) {
        scale = std::sqrt(double(kMaxFlattenPixels) / (bounds.width() * bounds.height()));
        reduced = true;
    }
    const Renderer renderer(source()->images(), std::nullopt, false);
    const Result<QImage> bitmap = renderer.render(scratch, std::max(1.0, std::floor(scale * longest)), bounds);
    const std::optional<QByteArray> png = bitmap ? Renderer::png(*bitmap) : std::nullopt;
    if (!png) {
        setStatus(QStringLiteral("Couldn't draw that selection"));
        return;
    }

    const QString top = kept.last();
    const std::optional<QString> parent = shown.parent(top);
    const int topIndex = shown.indexInParent(top);
    // Selected siblings below the topmost go away, so it moves down by their number.
    int below = 0;
    for (const QString& id : selection())
        if (id != top && shown.parent(id) == parent && shown.contains(id) && shown.indexInParent(id) < topIndex)
            ++below;
    const QTransform parentToPage = PageGeometry(shown).parentTransform(top).value_or(QTransform());

    const QString key = imageContentKey(*png);
    replaceSource(source()->adding(*png, key));
    Layer picture(LayerKind::image);
    picture.imageKey = key;
    picture.name = kept.size() == 1 ? keptLayers.front().name : QStringLiteral("Flattened");
    const auto [frame, rotation] = placedUpright(bounds, parentToPage);
    picture.frame = frame;
    picture.rotation = rotation;
    const QString id = picture.id;
    const QSet<QString> flattened = selection();
    mutatePage(QStringLiteral("Flatten to Image"), [&](Page& p) {
        p.removeLayer(top);
        for (const QString& other : flattened)
            if (other != top)
                p.removeLayer(other);
        p.insertLayer(std::move(picture), parent, std::max(topIndex - below, 0));
    });
    if (!page() || !page()->contains(id))
        return;
    setSelection({id});
    QString text = flattened.size() == 1
                       ? QStringLiteral("Flattened it into one picture")
                       : QStringLiteral("Flattened ") + QString::number(flattened.size()) + QStringLiteral(" layers into one picture");
    if (reduced)
        text += QStringLiteral(" (drawn at ") + QString::number(bitmap->width()) + QChar(0x00D7)
                + QString::number(bitmap->height()) + QStringLiteral(" pixels, the largest picture Flatten makes)");
    setStatus(text);
}

} // namespace ql
