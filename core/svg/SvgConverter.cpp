// The SVG import converter: bookkeeping, and the walk from elements to layers.

#include "core/svg/SvgConverter.h"

#include <QFileInfo>

namespace ql::svgimport {

// Turns a parsed SVG tree into a document with one page. The constructor gathers the style sheets,
// then run() settles the drawing's size and coordinate system and starts the walk. convertChildren
// and convertElement call each other down the tree, and an element yields one layer or nothing.
// Layers are built in absolute coordinates until makeGroup or insertFirst makes them relative to
// their container. The walk shares its counters and notes: once spend() sets stopped_, no further
// elements are converted, but the layers already built are kept.
bool withinRange(const QRectF& r)
{
    const double values[] = {r.left(), r.top(), r.right(), r.bottom()};
    // The edges are tested rather than the size, so a modest left plus a huge width still fails at
    // the right edge. NaN needs the isfinite test, since it would slip through the comparison.
    for (double v : values)
        if (!std::isfinite(v) || std::abs(v) > kMaxCoordinate)
            return false;
    return true;
}

QRectF unionOf(const QRectF& a, const QRectF& b)
{
    // QRectF::united drops a rectangle with neither width nor height; working on the edges keeps
    // it. Both rectangles must have non-negative sizes, or left and right would trade places.
    const double x0 = std::min(a.left(), b.left()), y0 = std::min(a.top(), b.top());
    const double x1 = std::max(a.right(), b.right()), y1 = std::max(a.bottom(), b.bottom());
    return QRectF(QPointF(x0, y0), QPointF(x1, y1));
}

double scaleOf(const QTransform& t)
{
    // The root of the area factor is the geometric mean of the two scales: scaling by 2 and 8
    // gives 4. Rotation and mirroring don't change it. A collapsed transform gives 0, so callers
    // can't count on a positive result; only a non-finite one becomes 1.
    const double det = t.m11() * t.m22() - t.m12() * t.m21();
    const double s = std::sqrt(std::abs(det));
    return std::isfinite(s) ? s : 1;
}

bool isFiniteTransform(const QTransform& t)
{
    const double m[] = {t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy()};
    for (double v : m)
        if (!std::isfinite(v))
            return false;
    return true;
}

void completeFromViewBox(std::optional<double>& width, std::optional<double>& height,
                         const std::optional<QRectF>& viewBox)
{
    if (!viewBox)
        return;
    if (!width && !height) {
        width = viewBox->width();
        height = viewBox->height();
    } else if (!width) {
        // With a viewBox of 200 by 100 and a height of 50, the width becomes 100. The result isn't
        // checked against the coordinate limit here, so run() tests both sides again afterwards.
        width = *height * viewBox->width() / viewBox->height();
    } else if (!height) {
        height = *width * viewBox->height() / viewBox->width();
    }
}

QString nameOf(const Element& e)
{
    const QString name = e.attribute(QStringLiteral("data-name"));
    return name.isEmpty() ? e.attribute(QStringLiteral("id")) : name;
}

Converter::Converter(const SVGReader::Limits& limits, const FontService& fonts, const Tree& tree, const QString& folder)
    : ConverterState(limits, fonts, tree)
{
    if (!folder.isEmpty()) {
        // canonicalFilePath() is empty for a folder that doesn't exist, which leaves linked
        // pictures switched off just as an empty `folder` does.
        pictureRoot_ = QFileInfo(folder).canonicalFilePath();
        pictureBase_ = pictureRoot_;
    }
    collectStyleSheets(*tree.root);
}

SVGReader::Drawing Converter::run(const QString& fallbackName)
{
    const Element& root = *tree_.root;
    Local local;
    Context ctx;
    // Lengths on the root itself have no outer viewport to refer to, so they resolve against 300
    // by 150, the default size CSS gives such content.
    ctx.lengths.viewport = QSizeF(300, 150);
    ctx = derive(root, ctx, local);
    ctx.ctm = QTransform(); // the root's transform attribute is not part of SVG 1.1

    const auto viewBox = parseViewBox(root.attribute(QStringLiteral("viewBox")));
    // A side counts only as a positive length within the limit. Missing, percentage, zero,
    // negative and oversized values all come back as none, so the viewBox can supply them.
    auto absolute = [&](const QString& key, Axis axis) -> std::optional<double> {
        const QString text = root.attribute(key).trimmed();
        if (text.isEmpty() || text.endsWith(u'%'))
            return std::nullopt;
        const auto v = parseLength(text, axis, ctx.lengths);
        if (!v || !(*v > 0) || *v > kMaxCoordinate)
            return std::nullopt;
        return v;
    };
    auto width = absolute(QStringLiteral("width"), Axis::x);
    auto height = absolute(QStringLiteral("height"), Axis::y);
    completeFromViewBox(width, height, viewBox);
    const bool sized = width && height && *width > 0 && *height > 0 && *width <= kMaxCoordinate
        && *height <= kMaxCoordinate;
    if (sized) {
        // Children measure percentages in viewBox units, while the ctm carries those units to the
        // artboard. With a viewBox of 100 by 50 shown at 200 by 100, a width of 50% is 50 units
        // and covers 100 on the artboard.
        ctx.lengths.viewport = viewBox ? viewBox->size() : QSizeF(*width, *height);
        if (viewBox)
            ctx.ctm = viewBoxTransform(*viewBox,
                                       parseAspectRatio(root.attribute(QStringLiteral("preserveAspectRatio"))),
                                       QRectF(0, 0, *width, *height));
    } else if (viewBox) {
        ctx.lengths.viewport = viewBox->size();
    }

    std::vector<Layer> layers = convertChildren(root, ctx);
    // Opacity goes on one group around everything: set on the layers one by one, it would let
    // overlapping shapes show through each other.
    if (local.opacity < 1 && !layers.empty()) {
        if (auto group = makeGroup(std::move(layers), QString())) {
            group->opacity = local.opacity;
            layers = {*group};
        } else {
            layers.clear();
        }
    }
    if (!local.clipPath.isEmpty())
        layers = clipRoot(std::move(layers), local.clipPath, Context{QTransform(), ctx.lengths, ctx.style, 0, 0, false, nullptr});

    // Unlike convertElement, run() hasn't tested local.display before converting the children, so
    // a hidden root is dealt with here, before the layers move into the page.
    hideUnshownRoot(root, local, layers);
    Page page(QStringLiteral("Page 1"));
    // A sized drawing becomes an artboard at the page's origin; without a usable size the layers
    // lie directly on the page.
    if (sized) {
        Layer board(LayerKind::group);
        board.isArtboard = true;
        QString name = nameOf(root).trimmed();
        if (name.isEmpty())
            name = titleOf(root);
        if (name.isEmpty())
            name = fallbackName;
        if (name.isEmpty())
            name = QStringLiteral("SVG");
        board.name = name;
        board.frame = QRectF(0, 0, *width, *height);
        applyBackground(board, root);
        board.children = LayerList(std::move(layers)); // artboard coordinates are the page's here
        page.setLayers(LayerList{board});
    } else {
        page.setLayers(LayerList(std::move(layers)));
    }

    SVGReader::Drawing result;
    result.document = Document({page});
    result.images = images_;
    result.notes = tree_.notes + notes_;
    return result;
}

void Converter::note(const QString& text)
{
    constexpr int kMaxNotes = 40;
    // Texts 1 to 40 are kept as they are, the next new one is replaced by the closing line, and
    // with 41 entries everything later is dropped. Repeats never use up a place.
    if (noted_.contains(text) || notes_.size() > kMaxNotes)
        return;
    noted_.insert(text);
    notes_ << (notes_.size() < kMaxNotes ? text : QStringLiteral("More things were not carried over"));
}

bool Converter::spend()
{
    if (stopped_)
        return false;
    // With maxInstances at 1000, the 1000th element passes and the next one stops the import.
    // Layers are compared only when an element starts, so a single element can take the count past
    // maxLayers.
    if (++instances_ > limits_.maxInstances || layers_ >= limits_.maxLayers) {
        stopped_ = true;
        note(QStringLiteral("The drawing is too large to import whole (more than %1 layers or %2 repeated elements); "
                            "only the first part was imported")
                 .arg(limits_.maxLayers)
                 .arg(limits_.maxInstances));
        return false;
    }
    return true;
}

Layer Converter::newLayer(LayerKind kind)
{
    // Layers count towards maxLayers only when created here; the artboard in run(), built
    // directly, does not.
    ++layers_;
    return Layer(kind);
}

void Converter::collectStyleSheets(const Element& element)
{
    // An explicit stack instead of recursion keeps deeply nested files from exhausting the call
    // stack.
    std::vector<const Element*> stack{&element};
    while (!stack.empty()) {
        const Element* e = stack.back();
        stack.pop_back();
        if (e->name == u"style") {
            const QString type = e->attribute(QStringLiteral("type")).trimmed();
            if (type.isEmpty() || type == u"text/css")
                sheet_.add(e->textContent());
            continue;
        }
        // Pushed in reverse, the first child is popped first, so sheets are added in document
        // order. The cascade depends on that: between equal rules, the later one wins.
        for (auto it = e->children.rbegin(); it != e->children.rend(); ++it)
            stack.push_back(it->get());
    }
    if (sheet_.skippedRules() > 0)
        note(QStringLiteral("Some style rules use selectors this import doesn't support and were not applied"));
    if (sheet_.usedImport())
        note(QStringLiteral("Style sheets imported from other files were not loaded"));
}

QString Converter::titleOf(const Element& root)
{
    // Only direct children count, as a deeper title names some other element. The first title ends
    // the search even when it is empty.
    for (const auto& child : root.children)
        if (child->name == u"title")
            return child->textContent().simplified().left(200);
    return {};
}

std::optional<Layer> Converter::makeGroup(std::vector<Layer> children, const QString& name)
{
    if (children.empty())
        return std::nullopt;
    // Starting from a child's frame instead of an empty rectangle keeps the origin out of the
    // bounds.
    QRectF bounds = children.front().frame;
    for (const Layer& child : children)
        bounds = unionOf(bounds, child.frame);
    // Children at (10, 20) and (30, 50) end up at (0, 0) and (20, 30) in a group placed at (10,
    // 20). The bounds must be complete before any child moves.
    for (Layer& child : children)
        child.frame.translate(-bounds.topLeft());
    Layer group = newLayer(LayerKind::group);
    group.name = name;
    group.frame = bounds;
    group.children = LayerList(std::move(children));
    return group;
}

void Converter::insertFirst(Layer& container, Layer child)
{
    const QRectF bounds = unionOf(container.frame, child.frame);
    // When the new child reaches further left or up, the container's origin moves and its children
    // shift back by as much to stay in place. A container at (10, 10) receiving a child at (4, 10)
    // moves to x = 4, and its children move 6 to the right.
    const QPointF shift = container.frame.topLeft() - bounds.topLeft();
    std::vector<Layer> kids = container.children.toVector();
    for (Layer& k : kids)
        k.frame.translate(shift);
    child.frame.translate(-bounds.topLeft());
    kids.insert(kids.begin(), std::move(child));
    container.children = LayerList(std::move(kids));
    container.frame = bounds;
}

std::vector<Layer> Converter::convertChildren(const Element& parent, const Context& ctx)
{
    std::vector<Layer> layers;
    for (const auto& child : parent.children) {
        if (stopped_)
            break;
        if (auto layer = convertElement(*child, ctx))
            layers.push_back(std::move(*layer));
    }
    return layers;
}

std::optional<Layer> Converter::convertElement(const Element& e, const Context& parent)
{
    // Elements are charged before their kind is known, so those that draw nothing use up the
    // budget too; text nodes don't.
    if (e.isText() || !spend())
        return std::nullopt;
    const QString& name = e.name;
    // These draw nothing where they stand; definitions among them take effect through the elements
    // that refer to them.
    static const QSet<QString> silent{
        QStringLiteral("defs"), QStringLiteral("symbol"), QStringLiteral("clipPath"), QStringLiteral("mask"),
        QStringLiteral("linearGradient"), QStringLiteral("radialGradient"), QStringLiteral("marker"),
        QStringLiteral("style"), QStringLiteral("title"), QStringLiteral("desc"), QStringLiteral("metadata"),
        QStringLiteral("filter"), QStringLiteral("script"), QStringLiteral("stop"), QStringLiteral("font"),
        QStringLiteral("font-face"), QStringLiteral("cursor"), QStringLiteral("view"),
        QStringLiteral("animate"), QStringLiteral("animateTransform"), QStringLiteral("animateMotion"),
        QStringLiteral("set"), QStringLiteral("pattern"), QStringLiteral("solidColor"),
    };
    if (silent.contains(name))
        return std::nullopt;
    if (!passesConditions(e))
        return std::nullopt;
    // Tested before the recursion below, so the nesting of calls stays bounded however deep the
    // file goes.
    if (parent.depth >= limits_.maxDepth) {
        note(QStringLiteral("Elements nested more than %1 levels deep were left out").arg(limits_.maxDepth));
        return std::nullopt;
    }
    Local local;
    Context ctx = derive(e, parent, local);
    if (!local.display)
        return std::nullopt;

    std::optional<Layer> layer;
    if (name == u"g" || name == u"a") {
        layer = makeGroup(convertChildren(e, ctx), nameOf(e));
    } else if (name == u"switch") {
        // The first child that qualifies is the choice, even if it converts to nothing; later
        // alternatives aren't tried.
        for (const auto& child : e.children)
            if (!child->isText() && choosableInSwitch(*child) && passesConditions(*child)) {
                layer = convertElement(*child, ctx);
                break;
            }
    } else if (name == u"svg") {
        layer = convertViewport(e, e, ctx, local, std::nullopt);
    } else if (name == u"use") {
        layer = convertUse(e, ctx, local);
    } else if (name == u"text") {
        if (ctx.clipMode)
            note(QStringLiteral("Text used as a clipping path was left out of the clip"));
        else
            layer = convertText(e, ctx);
    } else if (name == u"image") {
        if (!ctx.clipMode)
            layer = convertImage(e, ctx);
    } else if (name == u"foreignObject") {
        note(QStringLiteral("Embedded web content (foreignObject) was not imported"));
    } else {
        layer = convertShape(e, ctx);
        if (layer && !ctx.clipMode)
            layer = withMarkersAndPaintOrder(e, ctx, std::move(*layer));
    }
    if (!layer)
        return std::nullopt;

    if (layer->name.isEmpty() && name != u"use")
        layer->name = nameOf(e);
    // A clipping outline needs its shape alone, so opacity, masks and blending are passed over.
    if (ctx.clipMode)
        return layer;
    // Multiplied, not assigned, because the conversion may have set an opacity already: 0.5 on a
    // layer at 0.5 gives 0.25.
    if (local.opacity < 1)
        layer->opacity *= local.opacity;
    if (local.filter)
        note(QStringLiteral("Filter effects (blur, shadows, colour changes) were not carried over"));
    // The order matters: clip, then mask, then blend. Clipping and masking may wrap the layer in a
    // new one, and the blend mode must sit on the outermost. Either may also leave nothing, hence
    // the repeated tests of `layer`.
    if (!local.clipPath.isEmpty())
        layer = clipped(std::move(*layer), local.clipPath, ctx, false);
    if (layer && !local.mask.isEmpty())
        layer = masked(std::move(*layer), e, local.mask, ctx);
    if (layer)
        blendAndIsolate(*layer, local);
    return layer;
}

} // namespace ql::svgimport
