// Nested viewports (<svg>, <symbol> through <use>), <use> itself and pictures (<image>).

#include "core/svg/SvgConverter.h"

namespace ql::svgimport {

std::optional<Layer> Converter::convertViewport(const Element& e, const Element& sizeSource, Context ctx,
                                                const Local& local, std::optional<QSizeF> size)
{
    const bool symbol = e.name == u"symbol";
    auto length = [&](const Element& from, const char* key, Axis axis) {
        return parseLength(from.attribute(QLatin1String(key)), axis, ctx.lengths);
    };
    const double x = symbol ? 0 : length(sizeSource, "x", Axis::x).value_or(0);
    const double y = symbol ? 0 : length(sizeSource, "y", Axis::y).value_or(0);
    const double fullW = ctx.lengths.viewport.width(), fullH = ctx.lengths.viewport.height();
    double w = size ? size->width() : length(e, "width", Axis::x).value_or(fullW);
    double h = size ? size->height() : length(e, "height", Axis::y).value_or(fullH);
    if (!(w > 0) || !(h > 0))
        return std::nullopt;
    const QRectF viewport(x, y, w, h);
    const auto viewBox = parseViewBox(e.attribute(QStringLiteral("viewBox")));
    const QTransform outer = ctx.ctm;
    if (viewBox) {
        ctx.ctm = viewBoxTransform(*viewBox, parseAspectRatio(e.attribute(QStringLiteral("preserveAspectRatio"))),
                                   viewport)
            * ctx.ctm;
        ctx.lengths.viewport = viewBox->size();
    } else {
        ctx.ctm = QTransform::fromTranslate(x, y) * ctx.ctm;
        ctx.lengths.viewport = QSizeF(w, h);
    }
    auto group = makeGroup(convertChildren(e, ctx), nameOf(e));
    if (!group || local.overflowVisible || ctx.clipMode)
        return group;
    // Clip to the viewport, unless everything already lies inside it.
    const PathData clip = PathData::rect(viewport).transformed(outer);
    const QRectF clipBounds = clip.bounds();
    const bool axisAligned = outer.m12() == 0 && outer.m21() == 0;
    if (axisAligned && clipBounds.adjusted(-1e-6, -1e-6, 1e-6, 1e-6).contains(group->frame))
        return group;
    if (!clip.isFinite() || !withinRange(clipBounds))
        return group;
    Layer mask = newLayer(LayerKind::path);
    mask.name = QStringLiteral("Viewport");
    mask.isMask = true;
    mask.frame = clipBounds;
    mask.path = clip.transformed(QTransform::fromTranslate(-clipBounds.x(), -clipBounds.y()));
    // No paint: the viewport only clips, it draws nothing of its own.
    insertFirst(*group, std::move(mask));
    return group;
}

std::optional<Layer> Converter::convertUse(const Element& use, Context ctx, const Local& local)
{
    const QString href = use.href().trimmed();
    const QString id = hrefTarget(href);
    if (id.isEmpty()) {
        if (!href.isEmpty())
            note(QStringLiteral("Content from other files was not loaded (%1)").arg(href.left(80)));
        return std::nullopt;
    }
    const Element* target = tree_.byId.value(id);
    if (!target)
        return std::nullopt;
    for (const Element* up = &use; up; up = up->parent)
        if (up == target) {
            note(QStringLiteral("A <use> element that refers to itself was left out"));
            return std::nullopt;
        }
    if (active_.contains(target)) {
        note(QStringLiteral("A <use> element that refers to itself was left out"));
        return std::nullopt;
    }
    if (ctx.useDepth >= limits_.maxUseDepth) {
        note(QStringLiteral("<use> elements nested more than %1 deep were left out").arg(limits_.maxUseDepth));
        return std::nullopt;
    }
    ++ctx.useDepth;
    const double x = parseLength(use.attribute(QStringLiteral("x")), Axis::x, ctx.lengths).value_or(0);
    const double y = parseLength(use.attribute(QStringLiteral("y")), Axis::y, ctx.lengths).value_or(0);
    ctx.ctm = QTransform::fromTranslate(x, y) * ctx.ctm;

    active_.insert(target);
    std::optional<Layer> layer;
    if (target->name == u"symbol" || target->name == u"svg") {
        Local targetLocal;
        Context inner = derive(*target, ctx, targetLocal);
        inner.ctm = target->name == u"symbol" ? ctx.ctm : inner.ctm;
        std::optional<QSizeF> size;
        auto w = parseLength(use.attribute(QStringLiteral("width")), Axis::x, ctx.lengths);
        auto h = parseLength(use.attribute(QStringLiteral("height")), Axis::y, ctx.lengths);
        if (target->name == u"symbol") {
            if (!w)
                w = parseLength(target->attribute(QStringLiteral("width")), Axis::x, ctx.lengths);
            if (!h)
                h = parseLength(target->attribute(QStringLiteral("height")), Axis::y, ctx.lengths);
            size = QSizeF(w.value_or(ctx.lengths.viewport.width()), h.value_or(ctx.lengths.viewport.height()));
        } else if (w || h) {
            size = QSizeF(w.value_or(parseLength(target->attribute(QStringLiteral("width")), Axis::x, ctx.lengths)
                                         .value_or(ctx.lengths.viewport.width())),
                          h.value_or(parseLength(target->attribute(QStringLiteral("height")), Axis::y, ctx.lengths)
                                         .value_or(ctx.lengths.viewport.height())));
        }
        if (targetLocal.display && spend())
            layer = convertViewport(*target, *target, inner, targetLocal, size);
        if (layer && targetLocal.opacity < 1)
            layer->opacity *= targetLocal.opacity;
    } else {
        layer = convertElement(*target, ctx);
    }
    active_.remove(target);
    Q_UNUSED(local);
    if (layer && !nameOf(use).isEmpty())
        layer->name = nameOf(use);
    return layer;
}


std::optional<QByteArray> Converter::decodeDataUri(const QString& href, QString& mime)
{
    const qsizetype comma = href.indexOf(u',');
    if (comma < 0)
        return std::nullopt;
    const QString header = href.mid(5, comma - 5);
    const QStringList parts = header.split(u';');
    mime = parts.value(0).trimmed().toLower();
    const bool base64 = parts.contains(QStringLiteral("base64"), Qt::CaseInsensitive);
    const QStringView payload = QStringView(href).mid(comma + 1);
    if (base64) {
        QByteArray text;
        text.reserve(payload.size());
        for (QChar c : payload)
            if (!c.isSpace())
                text += char(c.unicode() < 128 ? c.unicode() : '?');
        const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        return decoded.decoded;
    }
    return QByteArray::fromPercentEncoding(payload.toUtf8());
}

std::optional<std::pair<QString, QSize>> Converter::picture(const Element& e)
{
    const auto cached = pictures_.constFind(&e);
    if (cached != pictures_.constEnd())
        return *cached;
    std::optional<std::pair<QString, QSize>> result = decodePicture(e);
    pictures_.insert(&e, result);
    return result;
}

std::optional<std::pair<QString, QSize>> Converter::decodePicture(const Element& e)
{
    const QString href = e.href().trimmed();
    if (href.isEmpty())
        return std::nullopt;
    if (!href.startsWith(QStringLiteral("data:"), Qt::CaseInsensitive)) {
        note(QStringLiteral("Pictures linked from outside the file were not loaded (%1)").arg(href.left(80)));
        return std::nullopt;
    }
    // Encoded text is at least as long as the bytes it holds.
    if (imageBytes_ + href.size() * 3 / 4 > limits_.maxImageBytes) {
        note(QStringLiteral("Embedded pictures beyond %1 MB in all were left out").arg(limits_.maxImageBytes >> 20));
        return std::nullopt;
    }
    QString mime;
    const auto bytes = decodeDataUri(href, mime);
    if (!bytes || bytes->isEmpty()) {
        note(QStringLiteral("A damaged embedded picture was left out"));
        return std::nullopt;
    }
    if (mime.contains(QStringLiteral("svg"))) {
        note(QStringLiteral("Embedded SVG pictures were not imported"));
        return std::nullopt;
    }
    const auto size = pictureSize(*bytes);
    if (!size) {
        note(QStringLiteral("Embedded pictures that are damaged or not PNG, JPEG or GIF were left out"));
        return std::nullopt;
    }
    const QString key = imageContentKey(*bytes);
    if (!images_.contains(key)) {
        imageBytes_ += bytes->size();
        images_.insert(key, *bytes);
    }
    return std::pair{key, *size};
}

std::optional<Layer> Converter::convertImage(const Element& e, const Context& ctx)
{
    const auto found = picture(e);
    if (!found)
        return std::nullopt;
    const auto& [key, pixels] = *found;

    const LengthContext& L = ctx.lengths;
    const double x = parseLength(e.attribute(QStringLiteral("x")), Axis::x, L).value_or(0);
    const double y = parseLength(e.attribute(QStringLiteral("y")), Axis::y, L).value_or(0);
    auto w = parseLength(e.attribute(QStringLiteral("width")), Axis::x, L);
    auto h = parseLength(e.attribute(QStringLiteral("height")), Axis::y, L);
    const double iw = pixels.width(), ih = pixels.height();
    if (!w && !h) {
        w = iw;
        h = ih;
    } else if (!w) {
        w = *h * iw / ih;
    } else if (!h) {
        h = *w * ih / iw;
    }
    if (!(*w > 0) || !(*h > 0))
        return std::nullopt;

    // Fit the picture into its box; a sliced picture keeps the box and crops the rest.
    const AspectRatio aspect = parseAspectRatio(e.attribute(QStringLiteral("preserveAspectRatio")));
    const QRectF viewport(x, y, *w, *h);
    const QTransform fit = viewBoxTransform(QRectF(0, 0, iw, ih), aspect, viewport);
    const QRectF placed = fit.mapRect(QRectF(0, 0, iw, ih));
    QRectF box = placed;
    std::optional<QRectF> crop;
    if (aspect.x != AspectRatio::Align::none && aspect.slice) {
        box = viewport;
        const QRectF visible = fit.inverted().mapRect(viewport);
        crop = QRectF(visible.x() / iw, visible.y() / ih, visible.width() / iw, visible.height() / ih);
    }

    Layer layer = newLayer(LayerKind::image);
    if (!placeBox(layer, box, ctx.ctm))
        return std::nullopt;
    layer.imageKey = key;
    layer.crop = crop;
    layer.visible = ctx.style.visible;
    return layer;
}

} // namespace ql::svgimport
