#include "store/DocumentStore.h"

#include "core/ops/AddLayer.h"
#include "core/ops/Arrange.h"

#include <cmath>

namespace ql {

namespace {

// An outline the store can place: at least two anchors and finite bounds.
bool placeable(const VectorPath& path)
{
    if (path.count() < 2)
        return false;
    const PathData outline = path.toPathData();
    const QRectF box = outline.bounds();
    return outline.isFinite() && std::isfinite(box.width()) && std::isfinite(box.height());
}

} // namespace

QString DocumentStore::toolTitle(Tool tool)
{
    switch (tool) {
    case Tool::select: return QStringLiteral("Select");
    case Tool::pen: return QStringLiteral("Vector");
    case Tool::erase: return QStringLiteral("Erase");
    case Tool::remove: return QStringLiteral("Remove");
    case Tool::extend: return QStringLiteral("Extend");
    case Tool::rect: return QStringLiteral("Rectangle");
    case Tool::oval: return QStringLiteral("Oval");
    case Tool::text: return QStringLiteral("Text");
    case Tool::scissors: return QStringLiteral("Scissors");
    }
    return QString();
}

std::optional<QString> DocumentStore::placeShape(Tool tool, const QRectF& box)
{
    const QRectF r = box.normalized();
    AddRequest request;
    request.kind = tool == Tool::oval ? QStringLiteral("ellipse") : tool == Tool::text ? QStringLiteral("text") : QStringLiteral("rect");
    request.x = r.left();
    request.y = r.top();
    // A click without a real drag places a shape of the default size.
    if (r.width() >= 2 && r.height() >= 2) {
        request.width = r.width();
        request.height = r.height();
    }
    std::optional<QString> id;
    if (!mutatePage(QStringLiteral("Insert ") + toolTitle(tool), [&](Page& p) { id = ql::addLayer(p, request); }))
        id.reset();
    if (id)
        setSelection({*id});
    if (tool == Tool::text)
        setPendingTextEdit(id);
    setTool(Tool::select);
    return id;
}

bool DocumentStore::commitDrawnPath(const VectorPath& path)
{
    if (!placeable(path))
        return false;
    Layer layer(LayerKind::path);
    // From a zero frame at the origin the outline lands at its page position; the pen's curve
    // modes and corner radii stay with their anchors.
    layer.frame = QRectF();
    if (!placePath(layer, path))
        return false;
    layer.name = path.closed ? QStringLiteral("Path") : QStringLiteral("Line");
    if (path.closed) {
        layer.fills.push_back(Fill{Paint(Color::black()), 1});
    } else {
        Border border;
        border.color = Color::black();
        border.thickness = 1;
        layer.borders.push_back(border);
    }
    return addLayer(layer, QStringLiteral("Draw Path"));
}

bool DocumentStore::commitEditedPath(const VectorPath& path, const QString& layerID, const QString& actionName)
{
    if (!placeable(path))
        return false;
    return edit({layerID}, actionName, std::nullopt, [&path](Layer& l) { placePath(l, path); });
}

bool DocumentStore::splitEditedPath(const VectorPath& kept, const VectorPath& cutOff, const QString& layerID)
{
    if (!page() || !placeable(kept) || !placeable(cutOff))
        return false;
    const Layer* edited = page()->layer(layerID);
    if (!edited)
        return false;
    // Both parts are in the edited layer's coordinates as they are now: place the cut-off
    // part into a copy of the unchanged layer.
    Layer piece = *edited;
    piece.id = Layer::newID();
    placePath(piece, cutOff);
    return mutatePage(QStringLiteral("Cut Path"), [&](Page& p) {
        p.updateLayer(layerID, [&kept](Layer& l) { placePath(l, kept); });
        const std::optional<QString> parent = p.parent(layerID);
        int index = p.indexInParent(layerID);
        if (index < 0)
            index = int(p.children(parent).size());
        // Children run back to front: the piece lies directly beneath the edited layer.
        p.insertLayer(piece, parent, index);
    });
}

bool DocumentStore::canEditPath() const
{
    if (!page() || selection().size() != 1)
        return false;
    const Layer* layer = page()->layer(*selection().begin());
    return layer && layer->kind == LayerKind::path;
}

void DocumentStore::armScissors()
{
    if (!canEditPath())
        return;
    setTool(Tool::scissors);
    setEditPathToken(editPathToken() + 1);
}

void DocumentStore::setPointMode(CurveMode mode)
{
    raisePointModeRequest(mode);
}

} // namespace ql
