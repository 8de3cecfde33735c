/*
 * Edits a text layer's content or an artboard's name in a Qt field laid over the canvas. Beginning
 * either edit first ends the running one, then records the layer's id, old text and page box,
 * creates the field, places it with relayout and gives it focus. The fields report Escape, Return
 * or lost focus through a closer, which leads through close to end. There the state is cleared and
 * the field dismissed before a changed, non-empty text is sent as an action. An edit is running
 * exactly while id_ is set.
 */
#include "canvas/tools/TextEditTool.h"

#include "canvas/CanvasActions.h"
#include "canvas/Rects.h"
#include "core/geom/Geometry.h"
#include "core/text/TextLayout.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

#include <cmath>
#include <functional>

namespace ql {

namespace {

// Called by a field with itself, so a field already let go of cannot close its successor.
using Closer = std::function<void(QWidget* field, bool commit)>;

// Focus taken by a popup (the field's own context menu) or lost with the window's activation
// leaves the field open; every other loss of focus ends editing.
bool endsEditing(const QFocusEvent* e)
{
    return e->reason() != Qt::PopupFocusReason && e->reason() != Qt::ActiveWindowFocusReason;
}

// Escape keeps the typed text here, unlike in the name field, because Return is needed for line
// breaks and cannot finish the edit.
class TextLayerField : public QTextEdit {
public:
    TextLayerField(QWidget* parent, Closer closer) : QTextEdit(parent), closer_(std::move(closer)) {}

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        if (e->key() == Qt::Key_Escape) {
            closer_(this, true);
            return;
        }
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            // Handled here whatever the modifiers, so Shift+Return also starts a new paragraph
            // instead of inserting QTextEdit's line separator.
            textCursor().insertText(QStringLiteral("\n"));
            return;
        }
        QTextEdit::keyPressEvent(e);
    }
    void focusOutEvent(QFocusEvent* e) override
    {
        // The base class finishes its own handling first, since the closer hides this field and
        // schedules its deletion.
        QTextEdit::focusOutEvent(e);
        if (endsEditing(e))
            closer_(this, true);
    }

private:
    Closer closer_;
};

// A single-line field: Return and loss of focus commit, while Escape discards what was typed.
class NameField : public QLineEdit {
public:
    NameField(QWidget* parent, Closer closer) : QLineEdit(parent), closer_(std::move(closer)) {}

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        if (e->key() == Qt::Key_Escape) {
            closer_(this, false);
            return;
        }
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            closer_(this, true);
            return;
        }
        QLineEdit::keyPressEvent(e);
    }
    void focusOutEvent(QFocusEvent* e) override
    {
        QLineEdit::focusOutEvent(e);
        if (endsEditing(e))
            closer_(this, true);
    }

private:
    Closer closer_;
};

// A font whose size is `size` view points on the field's screen.
QFont sizedFont(QFont font, double size, const QWidget& field)
{
    const double dpi = field.logicalDpiY() > 0 ? field.logicalDpiY() : 72;
    // Qt turns points into pixels by dpi / 72, so the inverse is applied first: size 12 at 96 dpi
    // is set as 9 points and comes out 12 pixels high.
    font.setPointSizeF(size * 72 / dpi);
    return font;
}

// The colour the text is drawn in: its topmost enabled solid fill, else the run's colour.
QColor drawnColour(const Layer& layer)
{
    for (auto it = layer.fills.rbegin(); it != layer.fills.rend(); ++it)
        if (it->enabled)
            if (const Color* c = it->paint.color())
                return c->toQColor();
    const QColor c = layer.text->color.toQColor();
    return c.isValid() ? c : QApplication::palette().color(QPalette::Text);
}

Qt::Alignment fieldAlignment(TextAlignment a)
{
    switch (a) {
    case TextAlignment::center: return Qt::AlignHCenter;
    case TextAlignment::right: return Qt::AlignRight;
    default: return Qt::AlignLeft; // justified text is edited left-aligned
    }
}

// The layer's line-height multiple as a percentage of the font's natural line; 0 (and anything
// not positive) is the font's natural spacing, as the layer draws it.
double lineHeightPercent(double multiple)
{
    // Qt's proportional height takes 100 as single spacing, so a multiple of 1.2 becomes 120,
    // while 0, negative and non-finite values become 100.
    return std::isfinite(multiple) && multiple > 0 ? multiple * 100 : 100;
}

} // namespace

TextEditTool::TextEditTool(PageCanvas& canvas) : CanvasTool(canvas) {}

TextEditTool::~TextEditTool()
{
    // The canvas deletes its children after its tools; the field must not call back into us.
    if (field_)
        delete field_.data();
}

QString TextEditTool::fieldText() const
{
    if (auto* text = qobject_cast<QTextEdit*>(field_.data()))
        return text->toPlainText();
    if (auto* name = qobject_cast<QLineEdit*>(field_.data()))
        return name->text();
    // Without a field the old text stands in, which end treats as no change.
    return before_;
}

void TextEditTool::beginText(const Layer& layer, const TextRun& run, CanvasActions& actions,
                             const std::optional<QString>& openEditorText)
{
    // Must come before the fields below are overwritten, because end still needs the previous id
    // and old text. It also runs when the new layer is then turned away.
    end(openEditorText.value_or(fieldText()), actions);
    if (layer.kind != LayerKind::text || !canvas().page)
        return;
    const auto t = PageGeometry(*canvas().page).transform(layer.id);
    if (!t)
        return;
    // The box is an upright rectangle in page coordinates, so a rotated layer is still edited in
    // an upright field.
    pageBox_ = rects::mappedBox(*t, QRectF(QPointF(0, 0), frameSize(layer))).value_or(QRectF());
    id_ = layer.id;
    before_ = run.text;
    isText_ = true;
    runSize_ = run.size;
    runKern_ = run.kern;

    PageCanvas& c = host();
    // The closer outlives this call, so it asks the canvas for the actions when it runs instead of
    // capturing the parameter.
    auto* field = new TextLayerField(&c, [this, &c](QWidget* self, bool commit) {
        if (self == field_)
            close(commit, c.actions());
    });
    field->setObjectName(QStringLiteral("canvas-text-editor"));
    field->setFrameShape(QFrame::NoFrame);
    field->setAttribute(Qt::WA_TranslucentBackground);
    field->viewport()->setAutoFillBackground(false);
    field->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    field->setLineWrapMode(QTextEdit::WidgetWidth);
    field->setAcceptRichText(false);
    // Qt's default margin would shift the text away from the layer's corner and narrow the width
    // it wraps in.
    field->document()->setDocumentMargin(0);
    field->setPlainText(run.text);
    const QColor colour = drawnColour(layer);
    QPalette palette = field->palette();
    palette.setColor(QPalette::Text, colour);
    field->setPalette(palette);

    // Alignment and line height belong to paragraphs, so they are merged over the whole document
    // once the text is in. Paragraphs split off while typing inherit them.
    QTextBlockFormat block;
    block.setAlignment(fieldAlignment(run.alignment));
    block.setLineHeight(lineHeightPercent(run.lineHeight), QTextBlockFormat::ProportionalHeight);
    QTextCursor all(field->document());
    all.select(QTextCursor::Document);
    all.mergeBlockFormat(block);
    // The cursor still spans the document, so the field opens with everything selected and typing
    // replaces it.
    field->setTextCursor(all);
    field->setAlignment(fieldAlignment(run.alignment));
    // Set before relayout, which returns early without a field, and needed by the closer's
    // comparison.
    field_ = field;
    relayout();
    open(field);
}

void TextEditTool::beginLabel(const PageCanvas::ArtboardLabel& label, CanvasActions& actions,
                              const std::optional<QString>& openEditorText)
{
    end(openEditorText.value_or(fieldText()), actions);
    pageBox_ = label.hit;
    id_ = label.id;
    before_ = label.name;
    isText_ = false;

    PageCanvas& c = host();
    auto* field = new NameField(&c, [this, &c](QWidget* self, bool commit) {
        if (self == field_)
            close(commit, c.actions());
    });
    field->setObjectName(QStringLiteral("canvas-name-editor"));
    field->setFrame(true);
    field->setText(label.name);
    // The name is edited at a fixed 11 view points whatever the canvas scale.
    field->setFont(sizedFont(QApplication::font(), 11, *field));
    field_ = field;
    relayout();
    field->selectAll();
    open(field);
}

void TextEditTool::open(QWidget* field)
{
    field->show();
    field->raise();
    field->setFocus(Qt::OtherFocusReason);
    repaint();
}

// Derives the view frame and font from the stored page box and run size, not from the previous
// layout, so repeated calls at different scales do not accumulate errors.
void TextEditTool::relayout()
{
    if (!id_ || !field_)
        return;
    const double s = canvas().scale();
    if (isText_) {
        frame_ = QRectF(canvas().viewPoint(pageBox_.topLeft()), pageBox_.size() * s);
        // A floor keeps tiny text editable: size 12 at scale 0.25 would be 3 and is shown at 4.
        fontSize_ = std::max(runSize_ * s, 4.0);
        auto* field = static_cast<QTextEdit*>(field_.data());
        const Layer* layer = canvas().page ? canvas().page->layer(*id_) : nullptr;
        QFont font = sizedFont(TextLayout::fontFor(layer ? *layer->text : TextRun{}), fontSize_, *field);
        const double kern = std::isfinite(runKern_) ? runKern_ * s : 0;
        font.setLetterSpacing(QFont::AbsoluteSpacing, kern);
        field->document()->setDefaultFont(font);
        field->setFont(font);
        // Text already in the document may carry its own character format, so the font is merged
        // over it too. The merge into the current format covers what is typed next, including in
        // an empty document.
        QTextCharFormat chars;
        chars.setFont(font);
        QTextCursor all(field->document());
        all.select(QTextCursor::Document);
        all.mergeCharFormat(chars);
        field->mergeCurrentCharFormat(chars);
    } else {
        const QPointF at = canvas().viewPoint(pageBox_.topLeft()) - QPointF(2, 2);
        // The minimums keep short names editable: a box 100 by 12 at scale 1 gives 124 by 16 and
        // is raised to 160 by 20.
        frame_ = QRectF(at, QSizeF(std::max(pageBox_.width() * s + 24, 160.0), std::max(pageBox_.height() * s + 4, 20.0)));
    }
    // The text field keeps at least the layer's height and grows with what is typed.
    QRectF shown = frame_;
    if (auto* text = qobject_cast<QTextEdit*>(field_.data())) {
        // The document's height depends on where lines wrap, so the width is set before the size
        // is read. It is kept at 1 or more for an empty box.
        text->document()->setTextWidth(std::max(frame_.width(), 1.0));
        shown.setHeight(std::max(frame_.height(), text->document()->size().height()));
    }
    field_->setGeometry(shown.toAlignedRect());
}

void TextEditTool::close(bool commit, CanvasActions& actions)
{
    // The text is read before end lets go of the field; a missing text tells end to discard the
    // edit.
    end(commit ? std::optional<QString>(fieldText()) : std::nullopt, actions);
}

void TextEditTool::end(const std::optional<QString>& text, CanvasActions& actions)
{
    if (!id_)
        return;
    const QString id = *id_;
    const bool isText = isText_;
    // Cleared before anything that can call back, so a nested end returns at once. The id and kind
    // needed below were copied first.
    id_.reset();
    isText_ = false;
    frame_ = QRectF();
    // Cleared before it goes, so the focus it gives up on hiding does not close again.
    if (QWidget* field = field_.data()) {
        field_.clear();
        // Read before hiding, which takes the focus away. If the user has already moved the focus
        // elsewhere, the canvas does not take it back.
        const bool hadFocus = field->hasFocus();
        field->hide();
        // Deletion waits for the event loop because this may be running inside the field's own key
        // or focus handler.
        field->deleteLater();
        if (hadFocus)
            host().setFocus(Qt::OtherFocusReason);
    }
    repaint();
    if (!text)
        return;
    // Outer whitespace and line breaks are dropped, so "  Title\n" is sent as "Title". A blank
    // result leaves the layer as it was, and so does one equal to the old text.
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty() || trimmed == before_)
        return;
    if (isText)
        actions.editTextContent(id, trimmed);
    else
        actions.renameLayer(id, trimmed);
}

} // namespace ql
