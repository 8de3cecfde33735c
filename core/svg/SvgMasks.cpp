/*
 * Applies masks to layers that are already converted. masked converts the mask's content in the
 * space of the element, limits it to the mask region and puts the result in front of the element's
 * layers as a mask layer. Its result is empty when the element must not be drawn, and the plain
 * layer when the reference is broken or dropped. Before the first valid mask is applied,
 * breakMaskCycles scans the tree once and fills droppedMasks_, while active_ stops longer loops
 * during conversion. A mask that is itself masked is handled by calling masked again on the
 * result.
 */
#include "core/svg/SvgConverter.h"

namespace ql::svgimport {

// The last usable declaration wins, and none clears an earlier one. The result is null unless the
// id belongs to a mask element.
const Element* Converter::maskLink(const Element& e)
{
    QString id;
    for (const Declaration& d : declarationsFor(e))
        if (d.name == u"mask") {
            const QStringView v = QStringView(d.value).trimmed();
            if (v != u"inherit")
                id = v == u"none" ? QString() : localReference(v);
        }
    const Element* target = id.isEmpty() ? nullptr : tree_.byId.value(id);
    return target && target->name == u"mask" ? target : nullptr;
}

// Finds masks whose content, or the mask element itself, refers to the same mask, and pairs of
// masks that refer to each other. Longer loops are left to the active_ checks in masked.
void Converter::breakMaskCycles()
{
    maskCyclesBroken_ = true;
    auto descendants = [](const Element& top) {
        std::vector<const Element*> out;
        // An explicit stack keeps deeply nested trees from using up the call stack. Children are
        // pushed in reverse so that elements come out in document order, which decides which link
        // of a pair survives.
        std::vector<const Element*> stack{&top};
        while (!stack.empty()) {
            const Element* e = stack.back();
            stack.pop_back();
            if (e->isText())
                continue;
            out.push_back(e);
            for (auto it = e->children.rbegin(); it != e->children.rend(); ++it)
                stack.push_back(it->get());
        }
        return out;
    };
    // Which elements inside each mask (the mask included) name which mask, worked out once.
    QHash<const Element*, QMultiHash<const Element*, const Element*>> namers;
    auto namersIn = [&](const Element& mask) -> const QMultiHash<const Element*, const Element*>& {
        auto it = namers.find(&mask);
        if (it == namers.end()) {
            QMultiHash<const Element*, const Element*> found;
            for (const Element* d : descendants(mask))
                if (const Element* link = maskLink(*d))
                    found.insert(link, d);
            it = namers.insert(&mask, found);
        }
        return *it;
    };
    for (const Element* mask : descendants(*tree_.root)) {
        if (mask->name != u"mask")
            continue;
        const auto inside = namersIn(*mask); // a copy: the lookups below may grow the table
        for (auto it = inside.constBegin(); it != inside.constEnd(); ++it) {
            const Element* link = it.key();
            const Element* namer = it.value();
            // A link that is already dropped must not cause the opposite one to be dropped too.
            if (droppedMasks_.contains(namer))
                continue;
            if (link == mask) {
                droppedMasks_.insert(namer);
                continue;
            }
            // If an element a in mask A names B and an element b in B names A, visiting A first
            // drops b. When B is visited, b is skipped, so a keeps its mask.
            const auto back = namersIn(*link).values(mask);
            for (const Element* other : back)
                droppedMasks_.insert(other);
        }
    }
}

// Style is inherited through the mask's own ancestors, while transform, viewport and depths are
// those of the element that uses it.
Context Converter::maskContentContext(const Element& mask, const Context& user)
{
    std::vector<const Element*> chain;
    for (const Element* e = &mask; e; e = e->parent)
        chain.push_back(e);
    Context ctx;
    ctx.lengths = user.lengths;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        Local local;
        ctx = derive(**it, ctx, local);
    }
    ctx.ctm = user.ctm; // a mask's own transform has no effect
    // Set again after the loop, because deriving through the ancestors may have changed the
    // viewport.
    ctx.lengths.viewport = user.lengths.viewport;
    ctx.depth = user.depth;
    ctx.useDepth = user.useDepth;
    ctx.clipMode = false;
    return ctx;
}

std::optional<Layer> Converter::masked(Layer layer, const Element& element, const QString& id, const Context& ctx)
{
    const Element* source = tree_.byId.value(id);
    if (!source || source->name != u"mask")
        return layer; // a broken reference leaves the element unmasked
    // Must come before the test below, which reads the set that this call fills.
    if (!maskCyclesBroken_)
        breakMaskCycles();
    if (droppedMasks_.contains(&element) || active_.contains(source))
        return layer;

    const QRectF box = userBoundsOf(layer, ctx.ctm);
    // The two attributes have opposite defaults: the region is measured by the box unless told
    // otherwise, the content in user space unless told otherwise. That is why one test uses != and
    // the other ==.
    const bool boxUnits = source->attribute(QStringLiteral("maskUnits")).trimmed() != u"userSpaceOnUse";
    const bool boxContent = source->attribute(QStringLiteral("maskContentUnits")).trimmed() == u"objectBoundingBox";
    const bool flat = !(box.width() > 0) || !(box.height() > 0);
    if ((boxUnits || boxContent) && flat)
        return std::nullopt; // a box of no size measures nothing: the element is not drawn

    // The mask region, in the element's user space: nothing outside it is let through.
    QRectF region;
    {
        LengthContext lengths = ctx.lengths;
        // With a viewport of 1 by 1, percentages turn into fractions of the box, so 10% and 0.1
        // mean the same.
        if (boxUnits)
            lengths.viewport = QSizeF(1, 1);
        const QSizeF span = lengths.viewport;
        auto value = [&](const char* key, Axis axis, double fallback) {
            return parseLength(source->attribute(QLatin1String(key)), axis, lengths).value_or(fallback);
        };
        // The defaults reach a tenth beyond each side. A box at 100,50 of size 200 by 100 gives a
        // region at 80,40 of size 240 by 120.
        const double x = value("x", Axis::x, -0.1 * span.width());
        const double y = value("y", Axis::y, -0.1 * span.height());
        const double w = value("width", Axis::x, 1.2 * span.width());
        const double h = value("height", Axis::y, 1.2 * span.height());
        region = boxUnits ? QRectF(box.x() + x * box.width(), box.y() + y * box.height(), w * box.width(), h * box.height())
                          : QRectF(x, y, w, h);
    }
    if (!(region.width() > 0) || !(region.height() > 0))
        return std::nullopt;
    const PathData regionPath = PathData::rect(region).transformed(ctx.ctm);
    const QRectF regionBounds = regionPath.bounds();
    if (!regionPath.isFinite() || !withinRange(regionBounds))
        return std::nullopt;

    Context content = maskContentContext(*source, ctx);
    if (boxContent) {
        // Maps the unit square onto the box: with a box at 100,50 of size 200 by 100, content
        // point 0.5,0.5 lands at its centre, 200,100.
        content.ctm = QTransform(box.width(), 0, 0, box.height(), box.x(), box.y()) * ctx.ctm;
        content.lengths.viewport = QSizeF(1, 1);
    }
    // While the source is in active_, content that refers to the same mask is left unmasked
    // instead of recursing without end.
    active_.insert(source);
    std::vector<Layer> shapes = convertChildren(*source, content);
    active_.remove(source);
    // A hidden mask layer would mask nothing, where hidden mask content lets nothing through.
    std::erase_if(shapes, [](const Layer& s) { return !s.visible; });
    if (shapes.empty())
        return std::nullopt; // an empty mask lets nothing through

    // The region clips the mask's content, unless the content lies inside it anyway.
    QRectF reach;
    for (const Layer& s : shapes) {
        // Frames do not account for borders here, so the widest border anywhere in the subtree
        // widens the whole shape.
        double outset = 0;
        std::vector<const Layer*> stack{&s};
        while (!stack.empty()) {
            const Layer* l = stack.back();
            stack.pop_back();
            for (const Border& b : l->borders)
                outset = std::max(outset, b.thickness * 2); // a mitred corner reaches this far
            for (const Layer& c : l->children)
                stack.push_back(&c);
        }
        const QRectF r = s.frame.adjusted(-outset, -outset, outset, outset);
        reach = reach.isNull() ? r : unionOf(reach, r);
    }
    const bool axisAligned = ctx.ctm.m12() == 0 && ctx.ctm.m21() == 0;
    // Bounds equal the region only without rotation or skew; otherwise the clip is always added.
    const bool inside = axisAligned && regionBounds.adjusted(-1e-6, -1e-6, 1e-6, 1e-6).contains(reach);
    if (!inside) {
        Layer clip = newLayer(LayerKind::path);
        clip.name = QStringLiteral("Mask region");
        clip.isMask = true;
        clip.frame = regionBounds;
        clip.path = regionPath.transformed(QTransform::fromTranslate(-regionBounds.x(), -regionBounds.y()));
        // Goes in front of the content, so that it masks what follows.
        shapes.insert(shapes.begin(), std::move(clip));
    }

    Layer mask;
    // A single shape serves as the mask itself and needs no group around it.
    if (shapes.size() == 1) {
        mask = std::move(shapes.front());
    } else {
        auto group = makeGroup(std::move(shapes), QString());
        if (!group)
            return std::nullopt;
        mask = std::move(*group);
    }
    QString type = source->attribute(QStringLiteral("mask-type")).trimmed();
    // A declaration overrides the attribute of the same name, and any value but alpha means
    // luminance.
    for (const Declaration& d : declarationsFor(*source))
        if (d.name == u"mask-type")
            type = d.value.trimmed();
    mask.isMask = true;
    mask.maskMode = type == u"alpha" ? MaskMode::alpha : MaskMode::luminance;
    if (mask.name.isEmpty())
        mask.name = id;

    std::optional<Layer> result;
    // An ordinary group can take the mask as its first child. An artboard, or a group that already
    // holds a clipping mask, is wrapped instead, as is a layer that is no group.
    if (layer.kind == LayerKind::group && !layer.isArtboard && !layer.containsClippingMask()) {
        insertFirst(layer, std::move(mask));
        result = std::move(layer);
    } else {
        result = makeGroup({std::move(mask), std::move(layer)}, QString());
    }
    // A mask with a mask of its own: both apply to the element, measured by its box.
    if (result && !droppedMasks_.contains(source))
        if (const Element* outer = maskLink(*source); outer && !active_.contains(outer)) {
            // Keeps a chain of masks from coming back to this one.
            active_.insert(source);
            // The mask element now takes the place of the masked element, but the context stays
            // that of the original one.
            result = masked(std::move(*result), *source, outer->attribute(QStringLiteral("id")), ctx);
            active_.remove(source);
        }
    return result;
}

} // namespace ql::svgimport
