#pragma once

#include "canvas/PageCanvas.h"
#include "canvas/tools/CanvasTool.h"

#include <QRectF>
#include <QString>

#include <optional>

namespace ql {

struct Layer;
struct TextRun;

// Editing a text layer's content or an artboard's name in place. One editor is open at a
// time; closing it with a commit sends the trimmed text to the document as one step ("Edit
// Text" or a rename), unless it is empty or unchanged. While a text layer is edited, the
// canvas leaves it out of the drawing so only the editor shows its text. The field the user
// types into is the window's; this object holds what it edits and what closing it means.
class TextEditTool : public CanvasTool {
public:
    using CanvasTool::CanvasTool;

    // The field takes the pointer while open; the canvas sends no presses here.
    bool press(const Pointer&, CanvasActions&) override { return false; }
    bool isActive() const override { return false; }

    // Opens the content editor on a text layer of the shown page (an open editor is closed
    // with a commit of its text first, so pass it along).
    void beginText(const Layer& layer, const TextRun& run, CanvasActions& actions,
                   const std::optional<QString>& openEditorText = std::nullopt);
    // Opens the name editor over an artboard's title.
    void beginLabel(const PageCanvas::ArtboardLabel& label, CanvasActions& actions,
                    const std::optional<QString>& openEditorText = std::nullopt);
    // Closes the open editor; with `text`, commits it.
    void end(const std::optional<QString>& text, CanvasActions& actions);

    const std::optional<QString>& editingID() const { return id_; }
    bool editsText() const { return id_ && isText_; }
    const QString& textBeforeEdit() const { return before_; }
    // Where the editor lies in the view: over the text layer's box, or around the title.
    const QRectF& editorFrame() const { return frame_; }

private:
    std::optional<QString> id_;
    QString before_;
    bool isText_ = false;
    QRectF frame_;
};

} // namespace ql
