/*
 * Changes how layers look: fills, borders, shadows, corners, text, shapes and crops. Setters for a
 * single layer go through editWhen, which finds the layer on the current page, tests it with a
 * predicate and only then calls edit with the body that changes it. The bodies index, erase and
 * dereference without checks of their own, so each predicate has to cover what its body touches.
 * The two selection colour setters call edit directly on several ids, and their bodies skip layers
 * that don't fit.
 */
#include "store/DocumentStore.h"
#include "store/commands/PixelsPicture.h"

#include "core/ops/AutoShape.h"

#include <algorithm>
#include <cmath>

namespace ql {

namespace {

template <typename T>
bool inRange(const std::vector<T>& list, int index)
{
    // The sign is tested before the cast, so size_t only receives a non-negative index. On an
    // empty list each index fails.
    return index >= 0 && size_t(index) < list.size();
}

// Sizes typed or sent by a command: negative, non-numeric and infinite values become 0.
double nonNegative(double value)
{
    return std::isfinite(value) && value >= 0 ? value : 0;
}

} // namespace

// ---- Border dashes --------------------------------------------------------------------------

std::optional<DocumentStore::BorderDash> DocumentStore::BorderDash::fromRaw(const QString& raw)
{
    // Compared through rawValue, so reading and writing share one set of spellings. The match is
    // exact: "Dashed" finds nothing.
    for (BorderDash d : allCases())
        if (d.rawValue() == raw)
            return d;
    return std::nullopt;
}

QString DocumentStore::BorderDash::rawValue() const
{
    switch (style) {
    case solid: return QStringLiteral("solid");
    case dashed: return QStringLiteral("dashed");
    case dotted: return QStringLiteral("dotted");
    }
    return QStringLiteral("solid");
}

// Lengths are multiples of the thickness: at 4, dashed gives {12, 8} and dotted {4, 7}. Below 0.5,
// or for NaN, 0.5 is used, so dashed at 0.2 gives {1.5, 1}. The first length is 3 times the unit
// for dashed and 1 times for dotted; applyBorderThickness tells the styles apart by that ratio, so
// changing these factors means changing its threshold too.
std::vector<double> DocumentStore::BorderDash::pattern(double thickness) const
{
    // Hair-thin borders would give dashes too short to see.
    const double u = thickness >= 0.5 ? thickness : 0.5;
    switch (style) {
    case solid: return {};
    case dashed: return {3 * u, 2 * u};
    case dotted: return {u, 1.75 * u};
    }
    return {};
}

const std::vector<DocumentStore::BorderDash>& DocumentStore::BorderDash::allCases()
{
    // Built once, on the first call, so the returned reference stays valid. A style left out of
    // this list could not be found by fromRaw.
    static const std::vector<BorderDash> cases{solid, dashed, dotted};
    return cases;
}

// ---- Setters --------------------------------------------------------------------------------

bool DocumentStore::editWhen(const QString& id, const std::function<bool(const Layer&)>& applies,
                             const QString& actionName, const std::optional<EditKey>& coalescingKey,
                             const std::function<void(Layer&)>& body)
{
    // Checked before the edit: an edit that changes nothing would still register a step and
    // mark the document dirty.
    if (!page())
        return false;
    const Layer* layer = page()->layer(id);
    // An id that is not on the page ends here, so applies can take its layer by reference without
    // a null test.
    if (!layer || !applies(*layer))
        return false;
    return edit({id}, actionName, coalescingKey, body);
}

bool DocumentStore::setFillColor(const QString& id, int fill, const Color& color)
{
    return editWhen(
        id, [fill](const Layer& l) { return inRange(l.fills, fill); }, QStringLiteral("Change Fill"),
        EditKey::fill(id, fill), [fill, color](Layer& l) { l.fills[size_t(fill)].paint = Paint(color); });
}

bool DocumentStore::setGradientStopColor(const QString& id, int fill, int stop, const Color& color)
{
    // The fill index is checked before the fill is read, and the gradient pointer before its
    // stops. Once this passes, the body can follow the same path to the stop directly.
    const auto applies = [fill, stop](const Layer& l) {
        if (!inRange(l.fills, fill))
            return false;
        const Gradient* g = l.fills[size_t(fill)].paint.gradient();
        return g && inRange(g->stops, stop);
    };
    return editWhen(id, applies, QStringLiteral("Change Gradient"),
                    EditKey::gradientStop(id, fill, stop),
                    [fill, stop, color](Layer& l) { l.fills[size_t(fill)].paint.gradient()->stops[size_t(stop)].color = color; });
}

bool DocumentStore::setBorderColor(const QString& id, int border, const Color& color)
{
    return editWhen(
        id, [border](const Layer& l) { return inRange(l.borders, border); }, QStringLiteral("Change Border"),
        EditKey::border(id, border), [border, color](Layer& l) { l.borders[size_t(border)].color = color; });
}

void DocumentStore::applyBorderThickness(Border& b, double thickness)
{
    // A dashed or dotted border keeps its style and scales its dashes with the width.
    if (!b.dash.empty()) {
        // A border stores only its dash lengths, not the style's name, so the style is worked out
        // from the first length and the old width. The limit of 1.5 widths lies between dotted (1)
        // and dashed (3); under 0.5 the pattern was built from 0.5, hence the fixed 0.75. Width 2
        // with {6, 4}: 6 is over 3, so it is dashed, and widening to 4 gives {12, 8}.
        const double first = b.dash.front();
        const double old = b.thickness;
        const bool dotted = old >= 0.5 ? first <= 1.5 * old : first <= 0.75;
        b.dash = BorderDash(dotted ? BorderDash::dotted : BorderDash::dashed).pattern(nonNegative(thickness));
    }
    // Written last, because the style test above needs the old width. At width 0 a dashed border
    // still keeps {1.5, 1}, so its style is recognised when it is widened again.
    b.thickness = nonNegative(thickness);
}

bool DocumentStore::setBorderThickness(const QString& id, int border, double thickness)
{
    return editWhen(
        id, [border](const Layer& l) { return inRange(l.borders, border); }, QStringLiteral("Change Border Width"),
        std::nullopt, [border, thickness](Layer& l) { applyBorderThickness(l.borders[size_t(border)], thickness); });
}

bool DocumentStore::setBorderDash(const QString& id, int border, BorderDash dash)
{
    return editWhen(
        id, [border](const Layer& l) { return inRange(l.borders, border); }, QStringLiteral("Change Border Style"),
        std::nullopt, [border, dash](Layer& l) {
            Border& b = l.borders[size_t(border)];
            // Solid stores an empty list, which applyBorderThickness then leaves empty whatever
            // the new width.
            b.dash = dash.pattern(b.thickness);
        });
}

bool DocumentStore::setBorderPosition(const QString& id, int border, BorderPosition position)
{
    return editWhen(
        id, [border](const Layer& l) { return inRange(l.borders, border); }, QStringLiteral("Change Border Position"),
        std::nullopt, [border, position](Layer& l) { l.borders[size_t(border)].position = position; });
}

bool DocumentStore::setCornerStyle(const QString& id, CornerStyle style)
{
    return editWhen(
        id, [](const Layer&) { return true; }, QStringLiteral("Change Corner Style"), std::nullopt,
        [style](Layer& l) { l.cornerStyle = style; });
}

bool DocumentStore::setCornerRadius(double radius, const QString& id, const QSet<int>& points)
{
    const double r = nonNegative(radius);
    // No points means the whole layer: the per-point radii are dropped, or they would remain
    // beside the new common radius.
    if (points.isEmpty())
        return editWhen(
            id, [](const Layer&) { return true; }, QStringLiteral("Corner Radius"), std::nullopt, [r](Layer& l) {
                l.cornerRadius = r;
                l.pointRadii.clear();
            });
    return editWhen(
        id, [](const Layer& l) { return l.kind == LayerKind::path; }, QStringLiteral("Corner Radius"), std::nullopt,
        [r, points](Layer& l) {
            const int n = VectorPath(l.path).count();
            // Fits the list to the path's point count. Existing entries keep their values and new
            // ones get -1, which nonNegative can never return. With 4 points, radii {5}, point 2
            // and radius 8, the result is {5, -1, 8, -1}.
            l.pointRadii.resize(size_t(n), -1);
            for (int i : points)
                if (i >= 0 && i < n)
                    l.pointRadii[size_t(i)] = r;
        });
}

bool DocumentStore::setArtboardBackground(const QString& id, const Color& color)
{
    return editWhen(
        id, [](const Layer&) { return true; }, QStringLiteral("Change Artboard Color"),
        EditKey::artboardBackground(id), [color](Layer& l) { l.artboardBackground = color; });
}

bool DocumentStore::addFill(const QString& id)
{
    // Appended at the end, so the indexes of the fills already there stay the same.
    return editWhen(
        id, [](const Layer&) { return true; }, QStringLiteral("Add Fill"), std::nullopt,
        [](Layer& l) { l.fills.push_back(Fill{Paint(Color{0.5, 0.5, 0.5, 1}), 1}); });
}

bool DocumentStore::removeFill(const QString& id, int fill)
{
    // Later fills move down by one: with fill 0 of three removed, the old 1 and 2 become 0 and 1,
    // so an index kept from before the call may name another fill.
    return editWhen(
        id, [fill](const Layer& l) { return inRange(l.fills, fill); }, QStringLiteral("Remove Fill"), std::nullopt,
        [fill](Layer& l) { l.fills.erase(l.fills.begin() + fill); });
}

bool DocumentStore::addBorder(const QString& id)
{
    return editWhen(
        id, [](const Layer&) { return true; }, QStringLiteral("Add Border"), std::nullopt, [](Layer& l) {
            Border b;
            b.color = Color::black();
            b.thickness = 1;
            l.borders.push_back(b);
        });
}

bool DocumentStore::removeBorder(const QString& id, int border)
{
    return editWhen(
        id, [border](const Layer& l) { return inRange(l.borders, border); }, QStringLiteral("Remove Border"),
        std::nullopt, [border](Layer& l) { l.borders.erase(l.borders.begin() + border); });
}

bool DocumentStore::addShadow(const QString& id)
{
    return editWhen(
        id, [](const Layer&) { return true; }, QStringLiteral("Add Shadow"), std::nullopt,
        [](Layer& l) { l.shadows.push_back(Shadow{Color{0, 0, 0, 0.25}, 0, 4, 8, 0}); });
}

bool DocumentStore::removeShadow(const QString& id, int shadow)
{
    return editWhen(
        id, [shadow](const Layer& l) { return inRange(l.shadows, shadow); }, QStringLiteral("Remove Shadow"),
        std::nullopt, [shadow](Layer& l) { l.shadows.erase(l.shadows.begin() + shadow); });
}

bool DocumentStore::editShadow(const QString& id, int shadow, const QString& actionName,
                               const std::optional<EditKey>& coalescingKey, const std::function<void(Shadow&)>& body)
{
    // The body is captured by reference, which relies on edit running it before this call returns.
    return editWhen(
        id, [shadow](const Layer& l) { return inRange(l.shadows, shadow); }, actionName, coalescingKey,
        [shadow, &body](Layer& l) { body(l.shadows[size_t(shadow)]); });
}

bool DocumentStore::editText(const QString& id, const QString& actionName, const std::optional<EditKey>& coalescingKey,
                             const std::function<void(TextRun&)>& body)
{
    // The kind test comes first, so text.edit() is not called on layers of other kinds.
    return editWhen(
        id, [](const Layer& l) { return l.kind == LayerKind::text; }, actionName, coalescingKey,
        [&body](Layer& l) { body(l.text.edit()); });
}

bool DocumentStore::setBooleanOp(const QString& id, BooleanOp op)
{
    return editWhen(
        id, [](const Layer&) { return true; }, QStringLiteral("Change Boolean"), std::nullopt,
        [op](Layer& l) { l.booleanOp = op; });
}

bool DocumentStore::setAutoShape(const QString& id, std::optional<int> sides, std::optional<double> innerRatio)
{
    // The regenerated outline resets the per-anchor radii and curve modes when its anchor
    // count differs, so they never describe anchors that are gone.
    return editWhen(
        id, [](const Layer& l) { return l.autoShape != AutoShapeKind::none; }, QStringLiteral("Change Shape"),
        std::nullopt, [sides, innerRatio](Layer& l) { applyAutoShape(l, sides, innerRatio); });
}

// ---- Several layers; corners, crops and erasures as the panel shows them ---------------------

bool DocumentStore::setSelectionFillColor(const Color& color)
{
    const QStringList ids(selection().begin(), selection().end());
    return edit(ids, QStringLiteral("Change Fill"), EditKey::multiFill(ids), [color](Layer& l) {
        // Only the first fill is recoloured. A gradient there is left alone rather than replaced
        // by a flat colour.
        if (!l.fills.empty() && !l.fills.front().paint.isGradient())
            l.fills.front().paint = Paint(color);
    });
}

bool DocumentStore::setSelectionBorderColor(const Color& color)
{
    const QStringList ids(selection().begin(), selection().end());
    return edit(ids, QStringLiteral("Change Border"), EditKey::multiBorder(ids), [color](Layer& l) {
        if (!l.borders.empty())
            l.borders.front().color = color;
    });
}

std::optional<double> DocumentStore::cornerRadiusShown(const Layer& layer, const QSet<int>& points)
{
    if (points.isEmpty()) {
        if (layer.hasMixedCorners())
            return std::nullopt;
        return layer.cornerRadius;
    }
    // Empty until the first point sets it; after that one differing radius ends the search. Radii
    // 4, 4, 6 give nullopt, and 4, 4 give 4.
    std::optional<double> shared;
    for (int i : points) {
        const double r = layer.radiusAt(i);
        if (shared && *shared != r)
            return std::nullopt;
        shared = r;
    }
    return shared;
}

bool DocumentStore::removeCrop(const QString& id)
{
    // Both sides must be above zero because the body divides the frame's size by them.
    const auto hasCrop = [](const Layer& l) { return l.imageEdits->crop && l.imageEdits->crop->width() > 0 && l.imageEdits->crop->height() > 0; };
    return editWhen(id, hasCrop, QStringLiteral("Remove Crop"), std::nullopt, [](Layer& l) {
        const QRectF crop = *l.imageEdits->crop;
        // Undoes the crop's scaling, then finds where the whole picture's corner lay. A 100 by 50
        // frame at (10, 20) with crop x 0.25, y 0, width 0.5, height 1 gives size 200 by 50,
        // origin (-40, 20) and shift (50, 0). All three have to be worked out before the frame is
        // replaced.
        const QSizeF size(l.frame.width() / crop.width(), l.frame.height() / crop.height());
        const QPointF origin(l.frame.left() - crop.left() * size.width(), l.frame.top() - crop.top() * size.height());
        // Erasures are kept in the layer's own coordinates: they move with the picture.
        const QPointF shift = l.frame.topLeft() - origin;
        // The whole picture around the part shown now, at the same place on the page even when
        // the picture is turned, skewed or flipped about its frame's centre.
        l.frame = pixels::frameShowing(l, QRectF(-shift, size));
        // The opposite of the move in applyCrop: the coordinates start at the whole picture's
        // corner again, so in that example each stroke moves 50 to the right.
        for (EraseStroke& stroke : l.imageEdits.edit().erasures)
            stroke = stroke.moved(shift.x(), shift.y());
        l.imageEdits.edit().crop.reset();
    });
}

bool DocumentStore::clearErasing(const QString& actionName)
{
    // A copy of the ids, so the loop does not depend on the store's own set while the page is
    // being changed.
    const QSet<QString> ids = selection();
    return mutatePage(actionName, [&ids](Page& page) {
        for (const QString& id : ids)
            if (const Layer* l = page.layer(id); l && !l->imageEdits->erasures.empty())
                page.updateLayer(id, [](Layer& layer) { layer.imageEdits.edit().erasures.clear(); });
    });
}

void DocumentStore::setWandToleranceFrom(double value)
{
    // Clamped while still a double: a huge number never overflows the conversion.
    const double clamped = std::isnan(value) ? 1 : std::clamp(value, 1.0, 160.0);
    // NaN has already become 1, since clamp would pass it through and its conversion to int is
    // undefined. The fraction is dropped: 12.9 gives 12, 0.4 gives 1 and 500 gives 160.
    setWandTolerance(int(std::trunc(clamped)));
}

} // namespace ql
