#include "core/render/SVGWriter.h"

#include "core/Numbers.h"
#include "core/geom/Geometry.h"
#include "core/geom/Outline.h"
#include "core/render/Blending.h"
#include "core/render/Compose.h"
#include "core/render/GradientPlacement.h"
#include "core/render/PageGeometry.h"
#include "core/render/Pictures.h"
#include "core/render/Renderer.h"
#include "core/text/TextLayout.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QSet>
#include <QtMath>
#include <algorithm>
#include <cmath>

namespace ql {

namespace {

QString colorText(const Color& c)
{
    return c.clamped().hex();
}

double alphaOf(const Color& c, double extra = 1)
{
    return c.clamped().alpha * clampFinite(extra, 0, 1, 1);
}

QString pathText(const PathData& path)
{
    QString d;
    auto pt = [](QPointF p) { return SVGWriter::number(p.x()) + QLatin1Char(' ') + SVGWriter::number(p.y()); };
    for (const PathElement& e : path.elements()) {
        if (!d.isEmpty())
            d += QLatin1Char(' ');
        switch (e.type) {
        case PathElement::Type::move: d += QLatin1String("M") + pt(e.p[0]); break;
        case PathElement::Type::line: d += QLatin1String("L") + pt(e.p[0]); break;
        case PathElement::Type::cubic:
            d += QLatin1String("C") + pt(e.p[0]) + QLatin1Char(' ') + pt(e.p[1]) + QLatin1Char(' ') + pt(e.p[2]);
            break;
        case PathElement::Type::close: d += QLatin1String("Z"); break;
        }
    }
    return d;
}

QString transformText(const QTransform& t)
{
    if (t.isIdentity())
        return {};
    if (t.type() == QTransform::TxTranslate)
        return QStringLiteral("translate(%1 %2)").arg(SVGWriter::number(t.dx()), SVGWriter::number(t.dy()));
    auto n = [](double v) {
        // The linear part needs more precision than coordinates.
        if (!std::isfinite(v))
            return QStringLiteral("0");
        QString s = QString::number(v, 'f', 6);
        while (s.contains(QLatin1Char('.')) && (s.endsWith(QLatin1Char('0')) || s.endsWith(QLatin1Char('.'))))
            s.chop(1);
        return s == QLatin1String("-0") ? QStringLiteral("0") : s;
    };
    return QStringLiteral("matrix(%1 %2 %3 %4 %5 %6)")
        .arg(n(t.m11()), n(t.m12()), n(t.m21()), n(t.m22()), SVGWriter::number(t.dx()), SVGWriter::number(t.dy()));
}

QString mimeOf(const QByteArray& bytes)
{
    if (bytes.startsWith("\x89PNG"))
        return QStringLiteral("image/png");
    if (bytes.startsWith("\xff\xd8\xff"))
        return QStringLiteral("image/jpeg");
    if (bytes.startsWith("GIF8"))
        return QStringLiteral("image/gif");
    return {};
}

} // namespace

struct SVGWriter::State {
    SVGWriter& writer;
    QString defs;
    QSet<QString> ids;
    // Per base id, the suffix to try next: every "base-k" below it is taken, and ids are never
    // given back, so each id is looked at once however many layers share a name.
    QHash<QString, int> nextSuffix;
    int serial = 0;
    QHash<QString, QString> assetNames; // content key -> asset file name

    QString uniqueID(const QString& wanted)
    {
        QString base;
        for (QChar c : wanted) {
            if (c.isLetterOrNumber() && c.unicode() < 128)
                base += c;
            else if (c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.'))
                base += c;
            else
                base += QLatin1Char('-');
        }
        if (base.isEmpty())
            base = QStringLiteral("layer");
        if (!base[0].isLetter() && base[0] != QLatin1Char('_'))
            base.prepend(QStringLiteral("l-"));
        if (!ids.contains(base)) {
            ids.insert(base);
            return base;
        }
        int& n = nextSuffix[base];
        n = std::max(n, 2);
        QString id = base + QLatin1Char('-') + QString::number(n);
        while (ids.contains(id))
            id = base + QLatin1Char('-') + QString::number(++n);
        ++n;
        ids.insert(id);
        return id;
    }
    QString defID(const char* prefix) { return uniqueID(QString::fromLatin1(prefix) + QString::number(++serial)); }

    QString nameAttributes(const Layer& l)
    {
        const QString id = uniqueID(l.name);
        QString out = QStringLiteral(" id=\"%1\"").arg(escaped(id));
        if (id != l.name)
            out += QStringLiteral(" data-name=\"%1\"").arg(escaped(l.name));
        return out;
    }

    QString commonAttributes(const Layer& l, const QTransform& t)
    {
        QString out = nameAttributes(l);
        const QString tr = transformText(t);
        if (!tr.isEmpty())
            out += QStringLiteral(" transform=\"%1\"").arg(tr);
        const double opacity = clampFinite(l.opacity, 0, 1, 1);
        if (opacity < 1)
            out += QStringLiteral(" opacity=\"%1\"").arg(number(opacity));
        if (!l.visible)
            out += QStringLiteral(" display=\"none\"");
        // Readers take blending from style only, never from a presentation attribute.
        if (l.blendMode != BlendMode::normal)
            out += QStringLiteral(" style=\"mix-blend-mode:%1\"").arg(blendModeCssName(l.blendMode));
        return out;
    }

    QString stops(const Gradient& g)
    {
        QString out;
        for (const GradientStop& s : g.stops) {
            out += QStringLiteral("<stop offset=\"%1\" stop-color=\"%2\"").arg(number(clampFinite(s.position, 0, 1, 0)), colorText(s.color));
            if (alphaOf(s.color) < 1)
                out += QStringLiteral(" stop-opacity=\"%1\"").arg(number(alphaOf(s.color)));
            out += QStringLiteral("/>");
        }
        return out;
    }

    // The paint attribute value for a fill ("#RRGGBB" or "url(#…)"), adding what it needs to defs.
    QString paint(const Fill& f, const QSizeF& frame, const QString& outlineD)
    {
        if (const Color* c = f.paint.color())
            return colorText(*c);
        const Gradient& g = *f.paint.gradient();
        const GradientPlacement place = placeGradient(g, frame);
        const QPointF from = place.from, to = place.to;
        const QString id = defID("gradient-");
        switch (g.kind) {
        case GradientKind::linear:
            defs += QStringLiteral("<linearGradient id=\"%1\" gradientUnits=\"userSpaceOnUse\" x1=\"%2\" y1=\"%3\" x2=\"%4\" y2=\"%5\">")
                        .arg(id, number(from.x()), number(from.y()), number(to.x()), number(to.y()))
                    + stops(g) + QStringLiteral("</linearGradient>");
            break;
        case GradientKind::radial: {
            const double r = place.length;
            QString extra;
            if (place.ratio != 1)
                extra = QStringLiteral(" gradientTransform=\"%1\"").arg(transformText(place.squeeze));
            if (place.focus) {
                extra += QStringLiteral(" fx=\"%1\" fy=\"%2\"").arg(number(place.focus->x()), number(place.focus->y()));
                if (const double fr = place.focusScale * r; fr > 0)
                    extra += QStringLiteral(" fr=\"%1\"").arg(number(fr));
            }
            defs += QStringLiteral("<radialGradient id=\"%1\" gradientUnits=\"userSpaceOnUse\" cx=\"%2\" cy=\"%3\" r=\"%4\"%5>")
                        .arg(id, number(from.x()), number(from.y()), number(r), extra)
                    + stops(g) + QStringLiteral("</radialGradient>");
            break;
        }
        case GradientKind::angular: {
            // SVG has no sweep gradient: a picture of it fills the layer's box.
            const QRectF box(QPointF(0, 0), frame);
            const double longest = std::max(frame.width(), frame.height());
            const double scale = longest > 0 ? std::min(2.0, 1024 / longest) : 1;
            const QSize px(std::max(1, toIntClamped(frame.width() * scale, 1, 2048, 1)), std::max(1, toIntClamped(frame.height() * scale, 1, 2048, 1)));
            QImage img(px, QImage::Format_ARGB32_Premultiplied);
            img.fill(Qt::transparent);
            {
                QPainter p(&img);
                p.scale(px.width() / std::max(frame.width(), 1e-9), px.height() / std::max(frame.height(), 1e-9));
                Fill solid = f;
                solid.opacity = 1;
                p.fillRect(box, Renderer::brushFor(solid, frame));
            }
            defs += QStringLiteral("<pattern id=\"%1\" patternUnits=\"userSpaceOnUse\" x=\"0\" y=\"0\" width=\"%2\" height=\"%3\">")
                        .arg(id, number(frame.width()), number(frame.height()))
                    + QStringLiteral("<image width=\"%1\" height=\"%2\" preserveAspectRatio=\"none\" xlink:href=\"%3\"/></pattern>")
                          .arg(number(frame.width()), number(frame.height()), pictureHref(QString(), Renderer::png(img).value_or(QByteArray()), true));
            break;
        }
        }
        Q_UNUSED(outlineD);
        return QStringLiteral("url(#%1)").arg(id);
    }

    QString strokeAttributes(const Border& b, double width)
    {
        QString out = QStringLiteral(" fill=\"none\" stroke=\"%1\" stroke-width=\"%2\"").arg(colorText(b.color), number(width));
        if (alphaOf(b.color) < 1)
            out += QStringLiteral(" stroke-opacity=\"%1\"").arg(number(alphaOf(b.color)));
        if (b.cap == LineCap::round)
            out += QStringLiteral(" stroke-linecap=\"round\"");
        else if (b.cap == LineCap::square)
            out += QStringLiteral(" stroke-linecap=\"square\"");
        if (b.join == LineJoin::round)
            out += QStringLiteral(" stroke-linejoin=\"round\"");
        else if (b.join == LineJoin::bevel)
            out += QStringLiteral(" stroke-linejoin=\"bevel\"");
        if (!b.dash.empty()) {
            QStringList parts;
            bool usable = true;
            for (double v : b.dash) {
                if (!std::isfinite(v) || v < 0)
                    usable = false;
                parts << number(v);
            }
            if (usable && parts.size() <= 64)
                out += QStringLiteral(" stroke-dasharray=\"%1\"").arg(parts.join(QLatin1Char(' ')));
        }
        return out;
    }

    // A filter with the layer's shadows; empty when it has none.
    QString shadowFilter(const std::vector<Shadow>& shadows, const QRectF& area)
    {
        std::vector<Shadow> on;
        double reach = 0;
        for (const Shadow& s : shadows) {
            if (!s.enabled)
                continue;
            on.push_back(s);
            reach = std::max(reach, std::abs(finiteOr(s.x, 0)) + std::abs(finiteOr(s.y, 0)) + 3 * std::abs(finiteOr(s.blur, 0))
                                        + std::abs(finiteOr(s.spread, 0)));
        }
        if (on.empty())
            return {};
        reach = std::min(reach, kMaxCoordinate);
        const QRectF region = area.adjusted(-reach, -reach, reach, reach);
        const QString id = defID("shadow-");
        QString f = QStringLiteral("<filter id=\"%1\" filterUnits=\"userSpaceOnUse\" x=\"%2\" y=\"%3\" width=\"%4\" height=\"%5\" "
                                   "color-interpolation-filters=\"sRGB\">")
                        .arg(id, number(region.x()), number(region.y()), number(region.width()), number(region.height()));
        QStringList outer, inner;
        int n = 0;
        for (const Shadow& s : on) {
            const QString r = QStringLiteral("s%1").arg(++n);
            const double spread = clampFinite(s.spread, -1e5, 1e5, 0);
            const double sigma = clampFinite(s.blur, 0, 1e5, 0) / 2;
            const QString flood = QStringLiteral("<feFlood flood-color=\"%1\" flood-opacity=\"%2\"/>").arg(colorText(s.color), number(alphaOf(s.color)));
            if (!s.inner) {
                QString src = QStringLiteral("SourceAlpha");
                if (spread != 0) {
                    f += QStringLiteral("<feMorphology in=\"SourceAlpha\" operator=\"%1\" radius=\"%2\" result=\"%3m\"/>")
                             .arg(spread > 0 ? QStringLiteral("dilate") : QStringLiteral("erode"), number(std::abs(spread)), r);
                    src = r + QLatin1Char('m');
                }
                f += QStringLiteral("<feGaussianBlur in=\"%1\" stdDeviation=\"%2\"/>").arg(src, number(sigma));
                f += QStringLiteral("<feOffset dx=\"%1\" dy=\"%2\" result=\"%3b\"/>").arg(number(finiteOr(s.x, 0)), number(finiteOr(s.y, 0)), r);
                f += flood + QStringLiteral("<feComposite in2=\"%1b\" operator=\"in\" result=\"%1\"/>").arg(r);
                outer << r;
            } else {
                QString src = QStringLiteral("SourceAlpha");
                if (spread != 0) {
                    f += QStringLiteral("<feMorphology in=\"SourceAlpha\" operator=\"%1\" radius=\"%2\" result=\"%3m\"/>")
                             .arg(spread > 0 ? QStringLiteral("erode") : QStringLiteral("dilate"), number(std::abs(spread)), r);
                    src = r + QLatin1Char('m');
                }
                f += QStringLiteral("<feOffset in=\"%1\" dx=\"%2\" dy=\"%3\"/>").arg(src, number(finiteOr(s.x, 0)), number(finiteOr(s.y, 0)));
                f += QStringLiteral("<feGaussianBlur stdDeviation=\"%1\" result=\"%2b\"/>").arg(number(sigma), r);
                f += QStringLiteral("<feComposite in=\"SourceAlpha\" in2=\"%1b\" operator=\"arithmetic\" k2=\"1\" k3=\"-1\" result=\"%1i\"/>").arg(r);
                f += flood + QStringLiteral("<feComposite in2=\"%1i\" operator=\"in\" result=\"%1\"/>").arg(r);
                inner << r;
            }
        }
        f += QStringLiteral("<feMerge>");
        for (const QString& r : outer)
            f += QStringLiteral("<feMergeNode in=\"%1\"/>").arg(r);
        f += QStringLiteral("<feMergeNode in=\"SourceGraphic\"/>");
        for (const QString& r : inner)
            f += QStringLiteral("<feMergeNode in=\"%1\"/>").arg(r);
        f += QStringLiteral("</feMerge></filter>");
        defs += f;
        return id;
    }

    QString pictureHref(const QString& key, const QByteArray& bytes, bool processed)
    {
        QString mime = mimeOf(bytes);
        QByteArray data = bytes;
        if (mime.isEmpty()) {
            // Formats browsers may not show are written as PNG.
            const auto img = Pictures::decoded(key, bytes);
            data = img ? Renderer::png(*img).value_or(QByteArray()) : QByteArray();
            mime = QStringLiteral("image/png");
        }
        if (writer.mode_ == AssetMode::embedded || data.isEmpty())
            return QStringLiteral("data:%1;base64,%2").arg(mime, QString::fromLatin1(data.toBase64()));
        const QString cacheKey = processed || key.isEmpty() ? QString() : key;
        if (!cacheKey.isEmpty() && assetNames.contains(cacheKey))
            return assetNames.value(cacheKey);
        // File names are made here, never taken from the document.
        const QString name = QStringLiteral("assets/image-%1.%2")
                                 .arg(writer.assets_.size() + 1)
                                 .arg(mime == QLatin1String("image/jpeg") ? QStringLiteral("jpg") : mime.mid(6));
        writer.assets_.emplace_back(name, data);
        if (!cacheKey.isEmpty())
            assetNames.insert(cacheKey, name);
        return name;
    }

    void layers(const LayerList& list, QString& out)
    {
        // The masks the current run of layers lies under, outermost first, as attributes of
        // the groups that wrap the run.
        QStringList wraps;
        QString masked;
        auto flush = [&] {
            if (!masked.isEmpty()) {
                for (qsizetype i = wraps.size() - 1; i >= 0; --i)
                    masked = QStringLiteral("<g %1>").arg(wraps[i]) + masked + QStringLiteral("</g>");
                out += masked;
            }
            masked.clear();
        };
        for (const Layer& l : list) {
            // Alpha and luminance masks are not drawn where they lie: they become <mask> content.
            const bool soft = l.isMask && l.visible && l.maskMode != MaskMode::outline;
            if (!wraps.isEmpty() && l.ignoresMask) {
                // Close the masked run so the layer keeps its place in the stacking order unmasked.
                flush();
                if (!soft)
                    layer(l, out);
            } else if (!soft) {
                layer(l, wraps.isEmpty() ? out : masked);
            }
            if (!l.isMask || !l.visible)
                continue;
            flush();
            if (soft) {
                wraps.append(QStringLiteral("mask=\"url(#%1)\"").arg(softMask(l)));
                continue;
            }
            // The mask's outline, in the coordinates of its parent, clips the siblings above it.
            const PathData area = areaOf(l);
            const QString id = defID("mask-");
            const QString tr = transformText(layerTransform(l));
            defs += QStringLiteral("<clipPath id=\"%1\"><path%2 d=\"%3\"/></clipPath>")
                        .arg(id, tr.isEmpty() ? QString() : QStringLiteral(" transform=\"%1\"").arg(tr), pathText(area));
            wraps.append(QStringLiteral("clip-path=\"url(#%1)\"").arg(id));
        }
        flush();
    }

    // An alpha or luminance mask layer as a <mask> in the defs (content in the coordinates of
    // the layer's parent, region what the layer draws); its id.
    QString softMask(const Layer& l)
    {
        QString content;
        Layer shown = l;
        shown.isMask = false;
        layer(shown, content);
        const QRectF region = Compose::drawnBounds(Compose::flatten(LayerList{shown}));
        const QString id = defID("mask-");
        defs += QStringLiteral("<mask id=\"%1\" maskUnits=\"userSpaceOnUse\" x=\"%2\" y=\"%3\" width=\"%4\" height=\"%5\"%6>")
                    .arg(id, number(region.x()), number(region.y()), number(region.width()), number(region.height()),
                         l.maskMode == MaskMode::alpha ? QStringLiteral(" mask-type=\"alpha\"") : QString())
                + content + QStringLiteral("</mask>");
        return id;
    }

    void layer(const Layer& l, QString& out)
    {
        const QTransform t = layerTransform(l);
        switch (l.kind) {
        case LayerKind::group: group(l, t, out); break;
        case LayerKind::shapeGroup:
        case LayerKind::path: shape(l, t, out); break;
        case LayerKind::text: text(l, t, out); break;
        case LayerKind::image: image(l, t, out); break;
        }
    }

    void group(const Layer& l, const QTransform& t, QString& out)
    {
        QString attrs = commonAttributes(l, t);
        const QSizeF size = frameSize(l);
        std::vector<Shadow> shadows;
        for (const Shadow& s : l.shadows)
            if (!s.inner)
                shadows.push_back(s);
        if (l.isArtboard) {
            const QString clip = defID("artboard-");
            defs += QStringLiteral("<clipPath id=\"%1\"><rect width=\"%2\" height=\"%3\"/></clipPath>").arg(clip, number(size.width()), number(size.height()));
            attrs += QStringLiteral(" clip-path=\"url(#%1)\"").arg(clip);
        }
        QString filter;
        if (std::any_of(shadows.begin(), shadows.end(), [](const Shadow& s) { return s.enabled; })) {
            // The group's content in its own coordinates.
            const QRectF content = Compose::visibleBounds(l, t.inverted());
            filter = shadowFilter(shadows, content.isNull() ? QRectF(QPointF(0, 0), size) : content);
        }
        if (!filter.isEmpty())
            attrs += QStringLiteral(" filter=\"url(#%1)\"").arg(filter);
        out += QStringLiteral("<g") + attrs + QLatin1Char('>');
        if (l.isArtboard && l.exportsBackground) {
            const PathData box = PathData::rect(QRectF(QPointF(0, 0), size));
            if (l.artboardBackground)
                out += QStringLiteral("<rect width=\"%1\" height=\"%2\" fill=\"%3\"%4/>")
                           .arg(number(size.width()), number(size.height()), colorText(*l.artboardBackground),
                                alphaOf(*l.artboardBackground) < 1 ? QStringLiteral(" fill-opacity=\"%1\"").arg(number(alphaOf(*l.artboardBackground))) : QString());
            for (const Fill& f : l.fills)
                if (f.enabled)
                    out += QStringLiteral("<rect width=\"%1\" height=\"%2\"%3/>").arg(number(size.width()), number(size.height()), fillAttributes(f, size, pathText(box)));
        }
        layers(l.children, out);
        out += QStringLiteral("</g>");
    }

    QString fillAttributes(const Fill& f, const QSizeF& frame, const QString& d)
    {
        QString out = QStringLiteral(" fill=\"%1\"").arg(paint(f, frame, d));
        const double a = f.paint.color() ? alphaOf(*f.paint.color(), f.opacity) : clampFinite(f.opacity, 0, 1, 1);
        if (a < 1)
            out += QStringLiteral(" fill-opacity=\"%1\"").arg(number(a));
        return out;
    }

    // Fills, shadows and borders of an outline (`d`, own coordinates); `element` is the element
    // that draws the outline ("path") and `geometry` its geometry attributes.
    void styled(const Layer& l, const QTransform& t, const QString& geometry, const QRectF& area, bool closedShape,
                const QString& fillRule, const std::vector<Fill>& fills, QString& out)
    {
        std::vector<Border> borders;
        for (const Border& b : l.borders)
            if (b.enabled && b.thickness > 0 && std::isfinite(b.thickness))
                borders.push_back(b);
        const QString filter = shadowFilter(l.shadows, area);
        const bool single = fills.size() <= 1 && borders.size() <= 1 && filter.isEmpty()
                            && (borders.empty() || !closedShape || borders[0].position == BorderPosition::center);
        if (single) {
            QString attrs = commonAttributes(l, t) + geometry + fillRule;
            if (fills.empty())
                attrs += borders.empty() ? QStringLiteral(" fill=\"none\"") : QString();
            else
                attrs += fillAttributes(fills[0], frameSize(l), QString());
            if (!borders.empty()) {
                QString stroke = strokeAttributes(borders[0], borders[0].thickness);
                if (!fills.empty())
                    stroke.remove(QStringLiteral(" fill=\"none\""));
                attrs += stroke;
            }
            out += QStringLiteral("<path") + attrs + QStringLiteral("/>");
            return;
        }
        QString attrs = commonAttributes(l, t);
        if (!filter.isEmpty())
            attrs += QStringLiteral(" filter=\"url(#%1)\"").arg(filter);
        out += QStringLiteral("<g") + attrs + QLatin1Char('>');
        for (const Fill& f : fills)
            out += QStringLiteral("<path") + geometry + fillRule + fillAttributes(f, frameSize(l), QString()) + QStringLiteral("/>");
        if (fills.empty() && !filter.isEmpty())
            out += QStringLiteral("<path") + geometry + fillRule + QStringLiteral(" fill=\"#000000\" fill-opacity=\"0\"/>");
        for (const Border& b : borders) {
            const BorderPosition pos = closedShape ? b.position : BorderPosition::center;
            if (pos == BorderPosition::center) {
                out += QStringLiteral("<path") + geometry + strokeAttributes(b, b.thickness) + QStringLiteral("/>");
            } else if (pos == BorderPosition::inside) {
                const QString clip = defID("inside-");
                defs += QStringLiteral("<clipPath id=\"%1\"><path%2%3/></clipPath>").arg(clip, geometry, fillRule.isEmpty() ? QString() : QStringLiteral(" clip-rule=\"evenodd\""));
                out += QStringLiteral("<path") + geometry + strokeAttributes(b, b.thickness * 2) + QStringLiteral(" clip-path=\"url(#%1)\"/>").arg(clip);
            } else {
                const double w = b.thickness;
                const QRectF r = area.adjusted(-4 * w - 1, -4 * w - 1, 4 * w + 1, 4 * w + 1);
                const QString mask = defID("outside-");
                defs += QStringLiteral("<mask id=\"%1\" maskUnits=\"userSpaceOnUse\" x=\"%2\" y=\"%3\" width=\"%4\" height=\"%5\">"
                                       "<rect x=\"%2\" y=\"%3\" width=\"%4\" height=\"%5\" fill=\"#FFFFFF\"/><path%6%7 fill=\"#000000\"/></mask>")
                            .arg(mask, number(r.x()), number(r.y()), number(r.width()), number(r.height()), geometry, fillRule);
                out += QStringLiteral("<path") + geometry + strokeAttributes(b, w * 2) + QStringLiteral(" mask=\"url(#%1)\"/>").arg(mask);
            }
        }
        out += QStringLiteral("</g>");
    }

    void shape(const Layer& l, const QTransform& t, QString& out)
    {
        const std::optional<PathData> path = resolvedPath(l);
        if (!path)
            return;
        std::vector<Fill> fills;
        for (const Fill& f : l.fills)
            if (f.enabled)
                fills.push_back(f);
        const bool closedShape = l.kind != LayerKind::path || l.closed || l.autoShape != AutoShapeKind::none;
        const QString fillRule = l.kind == LayerKind::shapeGroup && l.windingRule == WindingRule::evenOdd
                                     ? QStringLiteral(" fill-rule=\"evenodd\"") : QString();
        styled(l, t, QStringLiteral(" d=\"%1\"").arg(pathText(*path)), path->bounds(), closedShape, fillRule, fills, out);
    }

    void text(const Layer& l, const QTransform& t, QString& out)
    {
        const TextRun& run = l.text;
        const auto layout = TextLayout::of(run, frameSize(l));
        const QFont font = layout->font;
        QString attrs = commonAttributes(l, t);
        attrs += QStringLiteral(" font-family=\"%1\" font-size=\"%2\"").arg(escaped(font.families().value(0)), number(font.pointSizeF()));
        if (font.weight() != QFont::Normal)
            attrs += QStringLiteral(" font-weight=\"%1\"").arg(int(font.weight()));
        if (font.italic())
            attrs += QStringLiteral(" font-style=\"italic\"");
        const double kern = clampFinite(run.kern, -4096, 4096, 0);
        if (kern != 0)
            attrs += QStringLiteral(" letter-spacing=\"%1\"").arg(number(kern));
        bool hasFill = false;
        for (const Fill& f : l.fills)
            if (f.enabled && !hasFill) {
                attrs += fillAttributes(f, frameSize(l), QString());
                hasFill = true;
            }
        if (!hasFill) {
            attrs += QStringLiteral(" fill=\"%1\"").arg(colorText(run.color));
            if (alphaOf(run.color) < 1)
                attrs += QStringLiteral(" fill-opacity=\"%1\"").arg(number(alphaOf(run.color)));
        }
        // The letters' outline: the first border stroked along it (SVG strokes text centred).
        for (const Border& b : l.borders)
            if (b.enabled && b.thickness > 0 && std::isfinite(b.thickness) && b.position == BorderPosition::center) {
                QString stroke = strokeAttributes(b, b.thickness);
                stroke.remove(QStringLiteral(" fill=\"none\""));
                attrs += stroke;
                break;
            }
        const QString filter = shadowFilter(l.shadows, layout->bounds.isNull() ? QRectF(QPointF(0, 0), frameSize(l)) : layout->bounds);
        if (!filter.isEmpty())
            attrs += QStringLiteral(" filter=\"url(#%1)\"").arg(filter);
        if (run.arc && !layout->arcGlyphs.empty()) {
            out += QStringLiteral("<g") + attrs + QLatin1Char('>');
            for (const TextLayout::ArcGlyph& g : layout->arcGlyphs)
                out += QStringLiteral("<text text-anchor=\"middle\" transform=\"translate(%1 %2) rotate(%3)\">%4</text>")
                           .arg(number(g.at.x()), number(g.at.y()), number(g.rotation), escaped(g.text));
            out += QStringLiteral("</g>");
            return;
        }
        out += QStringLiteral("<text") + attrs + QStringLiteral(" xml:space=\"preserve\">");
        for (const TextLayout::Line& line : layout->lines)
            out += QStringLiteral("<tspan x=\"%1\" y=\"%2\">%3</tspan>").arg(number(line.baseline.x()), number(line.baseline.y()), escaped(line.text));
        out += QStringLiteral("</text>");
    }

    void image(const Layer& l, const QTransform& t, QString& out)
    {
        const QSizeF size = frameSize(l);
        const QByteArray bytes = writer.images_.value(l.imageKey);
        const bool plain = !l.imageEdits->crop && l.imageEdits->adjustments.isNeutral() && l.imageEdits->erasures.empty();
        QString href;
        QRectF place(QPointF(0, 0), size);
        if (l.imageEdits->warp) {
            // SVG has no perspective: the distorted picture is written as drawn.
            Page scratch;
            Layer copy = l;
            copy.frame.moveTopLeft(QPointF(0, 0));
            copy.rotation = 0;
            copy.skewX = copy.skewY = 0;
            copy.flippedH = copy.flippedV = false;
            copy.opacity = 1;
            copy.blendMode = BlendMode::normal;
            copy.shadows.clear();
            copy.borders.clear();
            copy.visible = true;
            scratch.setLayers(LayerList{copy});
            const QRectF drawn = Compose::drawnBounds(Compose::flatten(scratch));
            const Renderer renderer(writer.images_);
            const Result<QImage> img = drawn.isEmpty() ? Result<QImage>(Failure{})
                                                       : renderer.render(scratch, std::min(4096.0, std::max(drawn.width(), drawn.height()) * 2), drawn);
            if (img) {
                href = pictureHref(QString(), Renderer::png(*img).value_or(QByteArray()), true);
                place = drawn;
            }
        } else if (!bytes.isEmpty()) {
            if (plain && !mimeOf(bytes).isEmpty()) {
                href = pictureHref(l.imageKey, bytes, false);
            } else if (const auto shown = Pictures::shown(l.imageKey, bytes, l)) {
                href = pictureHref(QString(), Renderer::png(*shown).value_or(QByteArray()), true);
            }
        }
        QString attrs = commonAttributes(l, t);
        const QString filter = shadowFilter(l.shadows, place);
        if (!filter.isEmpty())
            attrs += QStringLiteral(" filter=\"url(#%1)\"").arg(filter);
        std::vector<Border> borders;
        for (const Border& b : l.borders)
            if (b.enabled && b.thickness > 0)
                borders.push_back(b);
        const QString geometry = QStringLiteral(" x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\"")
                                     .arg(number(place.x()), number(place.y()), number(place.width()), number(place.height()));
        QString picture = href.isEmpty()
                              ? QStringLiteral("<rect%1 fill=\"#808080\" fill-opacity=\"0.235\"/>").arg(geometry)
                              : QStringLiteral("<image%1 preserveAspectRatio=\"none\" xlink:href=\"%2\"/>").arg(geometry, href);
        if (borders.empty()) {
            picture.insert(picture.indexOf(QLatin1Char(' ')), attrs);
            out += picture;
            return;
        }
        out += QStringLiteral("<g") + attrs + QLatin1Char('>') + picture;
        const QString d = QStringLiteral(" d=\"%1\"").arg(pathText(PathData::rect(QRectF(QPointF(0, 0), size))));
        Layer bordersOnly;
        bordersOnly.borders = borders;
        bordersOnly.name = l.name;
        QString inner;
        styled(bordersOnly, QTransform(), d, QRectF(QPointF(0, 0), size), true, QString(), {}, inner);
        out += inner + QStringLiteral("</g>");
    }
};

SVGWriter::SVGWriter(Images images, AssetMode mode)
    : images_(std::move(images))
    , mode_(mode)
{
}

QString SVGWriter::number(double value)
{
    if (!std::isfinite(value))
        return QStringLiteral("0");
    const double rounded = std::round(value * 1000) / 1000;
    QString s = QString::number(rounded, 'f', 3);
    while (s.endsWith(QLatin1Char('0')))
        s.chop(1);
    if (s.endsWith(QLatin1Char('.')))
        s.chop(1);
    if (s == QLatin1String("-0"))
        s = QStringLiteral("0");
    return s;
}

QString SVGWriter::escaped(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const char16_t u = c.unicode();
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += c;
            out += text[++i];
            continue;
        }
        // Characters XML 1.0 cannot hold at all are left out.
        if ((u < 0x20 && u != 0x9 && u != 0xA && u != 0xD) || c.isSurrogate() || u == 0xFFFE || u == 0xFFFF)
            continue;
        switch (u) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&apos;"); break;
        case '\n': out += QLatin1String("&#10;"); break;
        case '\r': out += QLatin1String("&#13;"); break;
        case '\t': out += QLatin1String("&#9;"); break;
        default: out += c; break;
        }
    }
    return out;
}

QString SVGWriter::svg(const Page& page, std::optional<QRectF> bounds)
{
    assets_.clear();
    State state{*this, {}, {}, {}, 0, {}};
    QRectF area = bounds ? bounds->normalized() : contentBounds(page);
    if (!std::isfinite(area.x()) || !std::isfinite(area.y()) || !std::isfinite(area.width()) || !std::isfinite(area.height()))
        area = QRectF();
    QString body;
    state.layers(page.layers(), body);
    QString out = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    out += QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                          "width=\"%1\" height=\"%2\" viewBox=\"%3 %4 %1 %2\">\n")
               .arg(number(area.width()), number(area.height()), number(area.x()), number(area.y()));
    out += QStringLiteral("<title>%1</title>\n").arg(escaped(page.name));
    if (!state.defs.isEmpty())
        out += QStringLiteral("<defs>") + state.defs + QStringLiteral("</defs>\n");
    out += body;
    if (!body.isEmpty())
        out += QLatin1Char('\n');
    out += QStringLiteral("</svg>\n");
    return out;
}

} // namespace ql
