#pragma once

#include "core/Page.h"
#include "core/Result.h"
#include "core/render/Drawable.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QSet>
#include <atomic>
#include <optional>
#include <span>
#include <vector>

class QPainter;
class QBrush;

namespace ql {

// Draws composed pages: onto the canvas, and into pictures for export and the clipboard.
class Renderer {
public:
    using Images = QHash<QString, QByteArray>;

    // The largest picture rendered: per side and in total pixels.
    static constexpr int kMaxSide = 16384;
    static constexpr qint64 kMaxPixels = 64LL * 1024 * 1024;

    // `background` fills the picture first (none: transparent). With `honorsExportFlags`, layers'
    // export settings apply (an artboard that keeps its background out of exports draws none).
    Renderer(Images images, std::optional<Color> background = std::nullopt, bool honorsExportFlags = false);

    // Once `*stop` is set, `draw` ends at the next item and leaves the picture part drawn: for
    // drawings whose result may stop being wanted while they are made.
    void stopWhen(const std::atomic<bool>* stop) { stop_ = stop; }

    // The page (or the part of it inside `bounds`; none: all of its content) as a picture whose
    // longer side is `maxDimension` pixels; fails when there is nothing to draw or the picture
    // would be too large.
    Result<QImage> render(const Page& page, double maxDimension, std::optional<QRectF> bounds = std::nullopt,
                          const QSet<QString>& adjusting = {}, const QTransform& live = {}) const;

    // Draws composed items with the painter, whose transform maps page coordinates to its
    // device. Items outside `visible` (page coordinates) are skipped.
    void draw(const std::vector<Drawable>& drawables, QPainter& painter, const QRectF& visible) const;
    // The same for items kept elsewhere, in drawing order.
    void draw(const std::vector<const Drawable*>& drawables, QPainter& painter, const QRectF& visible) const;

    // Draws composed items into the picture in bands of rows, on all cores: `base` maps page
    // coordinates to the picture's pixels, and items outside `visible` (page coordinates; none:
    // all of them) are skipped. Draws the same pixels as `draw` with one painter. With a valid
    // `fill`, each band fills its rows with it first (a new picture is then never filled
    // whole on one thread).
    void drawInBands(const std::vector<Drawable>& drawables, QImage& image, const QTransform& base,
                     const QRectF& visible = QRectF(), const QColor& fill = QColor()) const;
    // The same for items composed in parts (runs of a page's top level composed apart): drawn
    // part after part, as they would be joined into one list, which is never made. With
    // `drawnBands` (a flag for each band of `bandRows` rows from the top), only the flagged
    // bands are filled and drawn, and the other rows are left as they are: the pixels of a
    // flagged band are those the whole drawing gives there, so a picture kept from an earlier
    // drawing is brought up to date by drawing again the bands that its changes reach.
    void drawInBands(std::span<const std::vector<Drawable>> parts, QImage& image, const QTransform& base,
                     const QRectF& visible = QRectF(), const QColor& fill = QColor(),
                     const std::vector<bool>& drawnBands = {}) const;
    // The rows of a `height`-row picture that one band of `drawInBands` draws (the last band
    // may have fewer).
    static int bandRows(int height);

    static std::optional<QByteArray> png(const QImage& image);
    // JPEG at a quality from 0 to 1; transparent parts come out white.
    static std::optional<QByteArray> jpeg(const QImage& image, double quality);

    // A rectangle of page coordinates inside which the item, drawn at full opacity, leaves every
    // pixel the colour of one of its opaque fills whatever lay below: none when no such rectangle
    // is known (a clip, a group or blend mode, translucent or gradient fills, a turned outline).
    // What lies below an item there need not be drawn.
    static std::optional<QRectF> opaqueArea(const Drawable& d);

    // Whether a point hits an outline (page coordinates): inside its filled area, or within
    // `slop` of the line, widened by the borders it strokes.
    static bool pathHit(const QPainterPath& path, QPointF point, const std::vector<Border>& borders, double slop);

    // The brush a fill paints with, in the layer's own coordinates for a frame of that size.
    static QBrush brushFor(const Fill& fill, const QSizeF& frame);

private:
    struct Target;
    // `draw` for the items of the parts (in order, part after part) that are at `only` (in
    // order; none: all of them).
    void drawSome(std::span<const std::vector<Drawable>> parts, const std::vector<const Drawable*>* only, QPainter& painter,
                  const QRectF& visible) const;
    // Draws the item at `alpha` (its opacity, or 1 where that is applied to its picture). With
    // `clipSet`, the painter is clipped by the item's clip already.
    void drawItem(const Drawable& d, const Target& target, double alpha, bool clipSet = false) const;
    // With `uprightClip`, the painter is clipped by nothing but (maybe) an upright rectangle.
    void drawShape(const Drawable& d, QPainter& p, const QTransform& base, const QRect& device, bool uprightClip) const;
    void drawImage(const Drawable& d, QPainter& p, const QTransform& base, const QRect& device) const;
    // Keeps of a scope's picture (whose device `base` maps page coordinates into) what the mask
    // lets through.
    void applyMask(QImage& picture, const QTransform& base, const MaskPicture& mask) const;

    Images images_;
    std::optional<Color> background_;
    bool honorsExportFlags_ = false;
    const std::atomic<bool>* stop_ = nullptr;
};

} // namespace ql
