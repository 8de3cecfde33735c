#include "canvas/tools/TextEditTool.h"

#include "canvas/CanvasActions.h"
#include "canvas/Rects.h"
#include "core/geom/Geometry.h"

namespace ql {

void TextEditTool::beginText(const Layer& layer, const TextRun& run, CanvasActions& actions,
                             const std::optional<QString>& openEditorText)
{
    end(openEditorText.value_or(before_), actions);
    if (layer.kind != LayerKind::text || !canvas().page)
        return;
    const auto t = PageGeometry(*canvas().page).transform(layer.id);
    if (!t)
        return;
    const QRectF box = rects::mappedBox(*t, QRectF(QPointF(0, 0), frameSize(layer))).value_or(QRectF());
    const double s = canvas().scale();
    frame_ = QRectF(canvas().viewPoint(box.topLeft()), box.size() * s);
    id_ = layer.id;
    before_ = run.text;
    isText_ = true;
    repaint();
}

void TextEditTool::beginLabel(const PageCanvas::ArtboardLabel& label, CanvasActions& actions,
                              const std::optional<QString>& openEditorText)
{
    end(openEditorText.value_or(before_), actions);
    const double s = canvas().scale();
    const QPointF at = canvas().viewPoint(label.hit.topLeft()) - QPointF(2, 2);
    frame_ = QRectF(at, QSizeF(std::max(label.hit.width() * s + 24, 160.0), std::max(label.hit.height() * s + 4, 20.0)));
    id_ = label.id;
    before_ = label.name;
    isText_ = false;
    repaint();
}

void TextEditTool::end(const std::optional<QString>& text, CanvasActions& actions)
{
    if (!id_)
        return;
    const QString id = *id_;
    const bool isText = isText_;
    id_.reset();
    isText_ = false;
    frame_ = QRectF();
    repaint();
    if (!text)
        return;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty() || trimmed == before_)
        return;
    if (isText)
        actions.editTextContent(id, trimmed);
    else
        actions.renameLayer(id, trimmed);
}

} // namespace ql
