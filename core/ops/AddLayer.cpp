#include "core/ops/AddLayer.h"

#include "core/Numbers.h"
#include "core/ops/Arrange.h"
#include "core/ops/AutoShape.h"
#include "core/geom/Geometry.h"
#include "core/ops/VectorPath.h"

#include <cmath>

namespace ql {

namespace {

std::optional<double> sane(std::optional<double> v, double lo, double hi)
{
    if (!v || !std::isfinite(*v))
        return std::nullopt;
    return std::clamp(*v, lo, hi);
}

Fill solid(Color c)
{
    return Fill{Paint(c.clamped()), 1, true};
}

Border stroked(Color c, double width)
{
    Border b;
    b.color = c.clamped();
    b.thickness = width;
    return b;
}

} // namespace

std::optional<QString> artboardNamed(const Page& page, const QString& name)
{
    const QString wanted = name.trimmed();
    if (wanted.isEmpty())
        return std::nullopt;
    std::optional<QString> partial;
    for (const Layer& l : page.layers()) {
        if (!l.isArtboard || l.kind != LayerKind::group)
            continue;
        if (l.name.compare(wanted, Qt::CaseInsensitive) == 0)
            return l.id;
        if (!partial && l.name.contains(wanted, Qt::CaseInsensitive))
            partial = l.id;
    }
    return partial;
}

std::optional<QString> addLayer(Page& page, const AddSpec& spec)
{
    const QString kind = spec.kind.trimmed().toLower();
    const auto x = sane(spec.x, -kMaxCoordinate, kMaxCoordinate);
    const auto y = sane(spec.y, -kMaxCoordinate, kMaxCoordinate);
    auto width = sane(spec.width, 0, kMaxCoordinate);
    auto height = sane(spec.height, 0, kMaxCoordinate);
    const double strokeWidth = sane(spec.strokeWidth, 0, 1000).value_or(1);
    const Color grey{0.85, 0.85, 0.85, 1};

    Layer l;
    QString defaultName;
    double defaultW = AddSpec::kDefaultSize, defaultH = AddSpec::kDefaultSize;
    if (kind == QLatin1String("rect") || kind == QLatin1String("rectangle")) {
        l = Layer(LayerKind::path);
        defaultName = QStringLiteral("Rectangle");
        l.fills = {solid(spec.fill.value_or(grey))};
    } else if (kind == QLatin1String("ellipse") || kind == QLatin1String("oval")) {
        l = Layer(LayerKind::path);
        defaultName = QStringLiteral("Oval");
        l.fills = {solid(spec.fill.value_or(grey))};
    } else if (kind == QLatin1String("line")) {
        l = Layer(LayerKind::path);
        defaultName = QStringLiteral("Line");
        l.closed = false;
        defaultH = 0;
        l.borders = {stroked(spec.stroke.value_or(Color::black()), strokeWidth)};
    } else if (kind == QLatin1String("star") || kind == QLatin1String("polygon")) {
        l = Layer(LayerKind::path);
        const bool star = kind == QLatin1String("star");
        defaultName = star ? QStringLiteral("Star") : QStringLiteral("Polygon");
        l.autoShape = star ? AutoShapeKind::star : AutoShapeKind::polygon;
        l.sides = star ? 5 : 6;
        l.fills = {solid(spec.fill.value_or(grey))};
    } else if (kind == QLatin1String("text")) {
        l = Layer(LayerKind::text);
        defaultName = QStringLiteral("Text");
        l.text.text = spec.text.value_or(QStringLiteral("Text"));
        if (spec.font && !spec.font->trimmed().isEmpty())
            l.text.font = spec.font->trimmed();
        l.text.size = sane(spec.fontSize, 1, 1000).value_or(24);
        if (spec.fill)
            l.text.color = spec.fill->clamped();
        defaultW = 200;
        defaultH = std::ceil(l.text.size * 1.4);
    } else if (kind == QLatin1String("artboard")) {
        l = Layer(LayerKind::group);
        defaultName = QStringLiteral("Artboard");
        l.isArtboard = true;
        l.artboardBackground = spec.fill ? spec.fill->clamped() : Color::white();
        defaultW = defaultH = AddSpec::kDefaultArtboardSize;
    } else if (kind == QLatin1String("path")) {
        if (!spec.path || spec.path->isEmpty() || !spec.path->isFinite())
            return std::nullopt;
        l = Layer(LayerKind::path);
        defaultName = QStringLiteral("Path");
        l.closed = spec.path->isClosed();
        if (spec.fill || (!spec.stroke && l.closed))
            l.fills = {solid(spec.fill.value_or(Color::black()))};
    } else {
        return std::nullopt;
    }
    l.name = spec.name && !spec.name->trimmed().isEmpty() ? spec.name->trimmed() : defaultName;
    if (spec.stroke && kind != QLatin1String("line") && kind != QLatin1String("artboard") && kind != QLatin1String("text"))
        l.borders = {stroked(*spec.stroke, strokeWidth)};

    // Size and place.
    QRectF pathBox;
    if (kind == QLatin1String("path"))
        pathBox = spec.path->bounds();
    const double w = width.value_or(kind == QLatin1String("path") ? pathBox.width() : defaultW);
    const double h = height.value_or(kind == QLatin1String("path") ? pathBox.height() : defaultH);
    const auto parent = spec.parent ? artboardNamed(page, *spec.parent) : std::nullopt;
    QPointF origin;
    if (x && y) {
        origin = QPointF(*x, *y);
    } else if (kind == QLatin1String("path") && !width && !height) {
        origin = pathBox.topLeft();
    } else if (kind == QLatin1String("artboard")) {
        origin = nextBoardSlot(page, QSizeF(w, h), 40).topLeft();
    } else {
        QRectF around = parent ? page.layer(*parent)->frame : layoutBounds(page);
        if (around.isNull())
            around = QRectF(0, 0, 0, 0);
        origin = around.center() - QPointF(w / 2, h / 2);
    }
    if (x && !y)
        origin.setX(*x);
    if (y && !x)
        origin.setY(*y);
    l.frame = QRectF(origin, QSizeF(w, h));

    if (kind == QLatin1String("rect") || kind == QLatin1String("rectangle")) {
        l.path = PathData::rect(QRectF(0, 0, w, h));
    } else if (kind == QLatin1String("ellipse") || kind == QLatin1String("oval")) {
        l.path = PathData::ellipse(QRectF(0, 0, w, h));
    } else if (kind == QLatin1String("line")) {
        l.path.moveTo(QPointF(0, 0));
        l.path.lineTo(QPointF(w, h));
    } else if (l.autoShape != AutoShapeKind::none) {
        applyAutoShape(l, spec.sides.value_or(l.sides), spec.innerRatio.value_or(l.innerRatio));
    } else if (kind == QLatin1String("path")) {
        QTransform t = QTransform::fromTranslate(-pathBox.x(), -pathBox.y());
        if ((width || height) && pathBox.width() > 0 && pathBox.height() > 0)
            t *= QTransform::fromScale(w / pathBox.width(), h / pathBox.height());
        l.path = spec.path->transformed(t);
    }
    if (l.kind == LayerKind::path && l.curveModes.empty())
        for (const VectorPoint& p : VectorPath(l.path).points)
            l.curveModes.push_back(p.mode);

    const QString id = l.id;
    if (parent && kind != QLatin1String("artboard")) {
        // The spec's position is on the page; inside the board the frame is relative to it.
        l.frame.translate(-page.layer(*parent)->frame.topLeft());
        page.insertLayer(std::move(l), parent, -1);
    } else {
        page.insertLayer(std::move(l), std::nullopt, -1);
        if (kind != QLatin1String("artboard"))
            adoptIntoArtboard(page, id);
    }
    return id;
}

} // namespace ql
