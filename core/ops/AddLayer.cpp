/*
 * Builds one layer from a request and puts it on the page. The kind word first picks the layer
 * type, style and default size; then size and origin are settled in page coordinates, and the
 * outline is made to that size. Last, the layer goes into its named artboard, or to the top level
 * and from there into the artboard under its centre. Requests that cannot be met are turned down
 * before the page is changed.
 */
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
    // Out-of-range values move to the nearest limit instead of being dropped: a font size of 5000
    // becomes 1000.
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
    std::optional<QString> exact, partial;
    page.layers().forEachHolding(LayerList::Mark::artboard, [&](int, const Layer& l) {
        // The first partial match is remembered while the search goes on for an exact one. With
        // boards "Home dark" and "Home", asking for "home" gives the second.
        if (exact || !l.isArtboard || l.kind != LayerKind::group)
            return;
        if (l.name.compare(wanted, Qt::CaseInsensitive) == 0)
            exact = l.id;
        else if (!partial && l.name.contains(wanted, Qt::CaseInsensitive))
            partial = l.id;
    });
    return exact ? exact : partial;
}

std::optional<QString> addLayer(Page& page, const AddRequest& request)
{
    const QString kind = request.kind.trimmed().toLower();
    const auto x = sane(request.x, -kMaxCoordinate, kMaxCoordinate);
    const auto y = sane(request.y, -kMaxCoordinate, kMaxCoordinate);
    auto width = sane(request.width, 0, kMaxCoordinate);
    auto height = sane(request.height, 0, kMaxCoordinate);
    const double strokeWidth = sane(request.strokeWidth, 0, 1000).value_or(1);
    const Color grey{0.85, 0.85, 0.85, 1};

    Layer l;
    QString defaultName;
    double defaultW = AddRequest::kDefaultSize, defaultH = AddRequest::kDefaultSize;
    if (kind == QLatin1String("rect") || kind == QLatin1String("rectangle")) {
        l = Layer(LayerKind::path);
        defaultName = QStringLiteral("Rectangle");
        l.fills = {solid(request.fill.value_or(grey))};
    } else if (kind == QLatin1String("ellipse") || kind == QLatin1String("oval")) {
        l = Layer(LayerKind::path);
        defaultName = QStringLiteral("Oval");
        l.fills = {solid(request.fill.value_or(grey))};
    } else if (kind == QLatin1String("line")) {
        l = Layer(LayerKind::path);
        defaultName = QStringLiteral("Line");
        l.closed = false;
        // With no size given, a line is horizontal and 100 long, since its outline runs from
        // corner to corner of the frame.
        defaultH = 0;
        l.borders = {stroked(request.stroke.value_or(Color::black()), strokeWidth)};
    } else if (kind == QLatin1String("star") || kind == QLatin1String("polygon")) {
        l = Layer(LayerKind::path);
        const bool star = kind == QLatin1String("star");
        defaultName = star ? QStringLiteral("Star") : QStringLiteral("Polygon");
        l.autoShape = star ? AutoShapeKind::star : AutoShapeKind::polygon;
        l.sides = star ? 5 : 6;
        l.fills = {solid(request.fill.value_or(grey))};
    } else if (kind == QLatin1String("text")) {
        l = Layer(LayerKind::text);
        defaultName = QStringLiteral("Text");
        l.text.edit().text = request.text.value_or(QStringLiteral("Text"));
        if (request.font && !request.font->trimmed().isEmpty())
            l.text.edit().font = request.font->trimmed();
        l.text.edit().size = sane(request.fontSize, 1, 1000).value_or(24);
        if (request.fill)
            l.text.edit().color = request.fill->clamped();
        defaultW = 200;
        // The default height leaves room for one line: size 24 gives ceil(33.6) = 34.
        defaultH = std::ceil(l.text->size * 1.4);
    } else if (kind == QLatin1String("artboard")) {
        l = Layer(LayerKind::group);
        defaultName = QStringLiteral("Artboard");
        l.isArtboard = true;
        // An artboard takes the requested fill as its background, not as an entry in its fills.
        l.artboardBackground = request.fill ? request.fill->clamped() : Color::white();
        defaultW = defaultH = AddRequest::kDefaultArtboardSize;
    } else if (kind == QLatin1String("path")) {
        if (!request.path || request.path->isEmpty() || !request.path->isFinite())
            return std::nullopt;
        l = Layer(LayerKind::path);
        defaultName = QStringLiteral("Path");
        l.closed = request.path->isClosed();
        // A closed path with neither fill nor stroke is filled black so that it shows. One with
        // just a stroke stays unfilled, and an open path is filled on request alone.
        if (request.fill || (!request.stroke && l.closed))
            l.fills = {solid(request.fill.value_or(Color::black()))};
    } else {
        return std::nullopt;
    }
    l.name = request.name && !request.name->trimmed().isEmpty() ? request.name->trimmed() : defaultName;
    // A line already has its border from above; artboards and text ignore the stroke.
    if (request.stroke && kind != QLatin1String("line") && kind != QLatin1String("artboard") && kind != QLatin1String("text"))
        l.borders = {stroked(*request.stroke, strokeWidth)};

    // Size and place.
    QRectF pathBox;
    if (kind == QLatin1String("path"))
        pathBox = request.path->bounds();
    // Width and height fall back separately, to the path's own bounds or the kind's default, so
    // giving one leaves the other as it was.
    const double w = width.value_or(kind == QLatin1String("path") ? pathBox.width() : defaultW);
    const double h = height.value_or(kind == QLatin1String("path") ? pathBox.height() : defaultH);
    // A parent name that matches no artboard counts as no parent at all.
    const auto parent = request.parent ? artboardNamed(page, *request.parent) : std::nullopt;
    QPointF origin;
    if (x && y) {
        origin = QPointF(*x, *y);
    } else if (kind == QLatin1String("path") && !width && !height) {
        // A path given neither size nor full position stays where its outline was drawn. Once a
        // size is given, it is centred like the other kinds.
        origin = pathBox.topLeft();
    } else if (kind == QLatin1String("artboard")) {
        // The slot lies 40 to the right of the existing boards, level with the top of their joint
        // bounds.
        origin = nextBoardSlot(page, QSizeF(w, h), 40).topLeft();
    } else {
        // Named artboards are top-level layers, so their frames are already in page coordinates.
        // On a page without content the layer is centred on (0, 0): a 100 × 100 one starts at
        // (-50, -50).
        QRectF around = parent ? page.layer(*parent)->frame : layoutBounds(page);
        if (around.isNull())
            around = QRectF(0, 0, 0, 0);
        origin = around.center() - QPointF(w / 2, h / 2);
    }
    // A lone coordinate replaces its half of the automatic place. A 100 × 100 rectangle for a 500
    // × 500 board at (0, 0) would start at (200, 200); with x = 10 it starts at (10, 200).
    if (x && !y)
        origin.setX(*x);
    if (y && !x)
        origin.setY(*y);
    l.frame = QRectF(origin, QSizeF(w, h));

    // Outlines are in the layer's own coordinates, from (0, 0) to (w, h), so they have to wait
    // until the size is final.
    if (kind == QLatin1String("rect") || kind == QLatin1String("rectangle")) {
        l.path = PathData::rect(QRectF(0, 0, w, h));
    } else if (kind == QLatin1String("ellipse") || kind == QLatin1String("oval")) {
        l.path = PathData::ellipse(QRectF(0, 0, w, h));
    } else if (kind == QLatin1String("line")) {
        l.path.moveTo(QPointF(0, 0));
        l.path.lineTo(QPointF(w, h));
    } else if (l.autoShape != AutoShapeKind::none) {
        applyAutoShape(l, request.sides.value_or(l.sides), request.innerRatio.value_or(l.innerRatio));
    } else if (kind == QLatin1String("path")) {
        QTransform t = QTransform::fromTranslate(-pathBox.x(), -pathBox.y());
        // The shift to (0, 0) comes first, so that scaling leaves the top left corner there.
        // Bounds 50 × 10 with a requested width of 100 scale by 2 across and 1 down. A box with no
        // width or height is not scaled, which avoids dividing by zero.
        if ((width || height) && pathBox.width() > 0 && pathBox.height() > 0)
            t *= QTransform::fromScale(w / pathBox.width(), h / pathBox.height());
        l.path = request.path->transformed(t);
    }
    // Path layers get one curve mode per point, unless an earlier step has already filled them in.
    if (l.kind == LayerKind::path && l.curveModes.empty())
        for (const VectorPoint& p : VectorPath(l.path).points)
            l.curveModes.push_back(p.mode);

    // Copied now because `l` is moved from on both ways below.
    const QString id = l.id;
    // A board at (600, 0) turns the page position (650, 20) into (50, 20). A new artboard ignores
    // the parent and goes to the top level.
    if (parent && kind != QLatin1String("artboard")) {
        // The request's position is on the page; inside the board the frame is relative to it.
        l.frame.translate(-page.layer(*parent)->frame.topLeft());
        page.insertLayer(std::move(l), parent, -1);
    } else {
        // The board is found before the layer goes in: finding the layer after would index the
        // page anew at every layer a batch adds.
        const std::optional<QString> board = kind == QLatin1String("artboard") || l.isArtboard
            ? std::nullopt
            : artboardContaining(page, layerBounds(l).center());
        page.insertLayer(std::move(l), std::nullopt, -1);
        // No translation is needed on this way: reparent converts the frame into the board's
        // coordinates itself, rotation included, and places the layer last among the board's
        // children.
        if (board)
            reparent(page, {id}, board, -1);
    }
    return id;
}

} // namespace ql
