#pragma once

#include "canvas/PageCanvas.h"
#include "canvas/tools/CanvasTool.h"

#include <QPointer>
#include <QRectF>
#include <QString>

#include <optional>

class QWidget;

namespace ql {

struct Layer;
struct TextRun;

// Editing a text layer's content or an artboard's name in place. One editor is open at a
// time: a borderless multi-line field over the text layer, in its font, size, colour,
// alignment, line height and letter spacing at the current zoom, or a small field over the
// artboard's title. Closing it with a commit sends the trimmed text to the document as one
// step ("Edit Text" or a rename), unless it is empty or unchanged. While a text layer is
// edited, the canvas leaves it out of the drawing so only the editor shows its text.
//
// Keys in the field: Return starts a new line in the text editor and commits the name; Escape
// closes the text editor with a commit and the name editor without one. Focus leaving the
// field, or a press on the canvas, closes it with a commit.
class TextEditTool : public CanvasTool {
public:
    explicit TextEditTool(PageCanvas& canvas);
    ~TextEditTool() override;

    // The field takes the pointer while open; the canvas sends no presses here.
    bool press(const Pointer&, CanvasActions&) override { return false; }
    bool isActive() const override { return false; }

    // Opens the content editor on a text layer of the shown page. An open editor is closed
    // first, committing `openEditorText` when given, else what its field holds.
    void beginText(const Layer& layer, const TextRun& run, CanvasActions& actions,
                   const std::optional<QString>& openEditorText = std::nullopt);
    // Opens the name editor over an artboard's title.
    void beginLabel(const PageCanvas::ArtboardLabel& label, CanvasActions& actions,
                    const std::optional<QString>& openEditorText = std::nullopt);
    // Closes the open editor; with `text`, commits it.
    void end(const std::optional<QString>& text, CanvasActions& actions);
    // Closes the open editor, committing what its field holds when asked.
    void close(bool commit, CanvasActions& actions);
    // The viewport moved or zoomed: the open field follows its layer or title.
    void relayout();

    const std::optional<QString>& editingID() const { return id_; }
    bool editsText() const { return id_ && isText_; }
    const QString& textBeforeEdit() const { return before_; }
    // Where the editor lies in the view: over the text layer's box, or around the title.
    const QRectF& editorFrame() const { return frame_; }
    // The open field (a QTextEdit for a text layer, a QLineEdit for a name), or none.
    QWidget* editor() const { return field_; }
    // The text layer's font size in the field, in view points: its size at the zoom, at least 4.
    double fontSize() const { return fontSize_; }

private:
    void open(QWidget* field);
    QString fieldText() const;

    std::optional<QString> id_;
    QString before_;
    bool isText_ = false;
    QRectF frame_;
    QRectF pageBox_; // the text layer's box, or the title's click rectangle, in page points
    double runSize_ = 0;
    double runKern_ = 0;
    double fontSize_ = 0;
    QPointer<QWidget> field_;
};

} // namespace ql
