/*
 * Builds the texts that tell a language model how to answer: a fixed instruction for the chat, a
 * wrapper for each chat request, and two prompts for redrawing a picture as shapes. The chat and
 * the tracing instructions embed the same command vocabulary, so a change there reaches both. The
 * functions only assemble strings; nothing here sends them or reads a reply. A chat turn pairs
 * system() with user(), while a tracing run opens with trace() and continues with traceAgain().
 */
#include "core/commands/ModelPrompt.h"

#include "core/commands/CommandVocabulary.h"

namespace ql::ModelPrompt {

namespace {

constexpr char kRole[] = R"QLPROMPT(You are the assistant inside Quillane, a vector design editor. The user asks
for changes to the open document in plain words, and you make them by answering
with edit commands, which the app runs as one undoable step.

Every request comes with a description of the document as it is at that moment:
its name, its pages, what the user has selected, and the layer tree of the page
the user is looking at, one layer per line with its kind, name, size, position,
colours and, for paths, its number of points. Commands act on that page only;
the other pages are listed so that you know they exist.

)QLPROMPT";

constexpr char kRules[] = R"QLPROMPT(

How to answer:
- Answer with the JSON object alone: no prose around it and no code fence.
- "this", "these", "it" or "the selection" mean the selected layers: use
  "selectedOnly":true rather than guessing from names.
- Work only with the layers in the description. When nothing there matches the
  request, say so in "say" and send an empty command list.
- Keep "say" short: what you did, or the one question you need answered. The
  app lists every change it made under your reply, so don't enumerate them.
- Don't ask for permission before a large change: the app asks the user itself
  when a batch touches many layers.
- Earlier requests and your replies to them come before this one; a follow-up
  ("now make it bigger") refers to what you did last.)QLPROMPT";

} // namespace

QString system()
{
    // Built on the first call and shared by later ones, so the vocabulary must not depend on
    // anything that changes while the app runs. kRole ends and kRules begins with a blank line,
    // which keeps the vocabulary apart from the prose around it.
    static const QString text =
        QString::fromUtf8(kRole) + commandVocabulary() + QString::fromUtf8(kRules);
    return text;
}

QString user(const QString& document, const QString& request)
{
    // Joined by + rather than through arg(), so a "%1" inside a layer name or the request stays as
    // typed.
    return QStringLiteral("The document now:\n") + document + QStringLiteral("\n\nThe request:\n") + request;
}

QString trace(double width, double height, bool lineArt)
{
    static const QString vocabulary = commandVocabulary();
    // The size is filled in before the vocabulary is appended, so percent signs in the vocabulary
    // can't be taken for placeholders.
    QString text = QStringLiteral(
                       "You redraw pictures as vector drawings in Quillane, a vector design editor, by answering with\n"
                       "edit commands that add shapes to an empty page. The drawing covers the area from (0, 0) to\n"
                       "(%1, %2): x grows to the right, y downward, and that area stands for the whole picture.\n\n")
                       .arg(width)
                       .arg(height);
    text += vocabulary;
    text += QStringLiteral(
        "\n\nHow to draw:\n"
        "- Use add commands only: shapes (rect, ellipse, polygon, star, line) and paths with \"d\".\n"
        "- Draw back to front: large areas and the background first, details last.\n"
        "- Match positions, sizes and colours closely; the drawing is scored by how well it covers the\n"
        "  picture's ink in the right colours, and you will be shown where it differs.\n"
        "- Give \"plan\" a few lines on how you split the picture into shapes, so that later passes can\n"
        "  follow it; keep \"say\" to one short sentence.\n"
        "- Answer with the JSON object alone.");
    // The text above ends without a line feed, so this optional rule brings its own at its start.
    if (lineArt)
        text += QStringLiteral(
            "\n- This picture is line art: draw its lines as stroked paths without fill, with the stroke\n"
            "  width of the picture's lines, rather than as filled outlines.");
    return text;
}

QString traceAgain(const QString& report, int pass, const QString& plan, bool filledLineArt)
{
    // Only the pass number goes through arg(); report and plan are appended afterwards and so keep
    // percent signs of their own.
    QString text = QStringLiteral("This was pass %1. The images are the picture, your drawing as rendered, and the two laid over\n"
                                  "each other (blue: ink you missed; red: ink you added where the picture has none).\n\n")
                       .arg(pass);
    text += report;
    if (!plan.isEmpty())
        text += QStringLiteral("\n\nYour plan so far:\n") + plan;
    if (filledLineArt)
        text += QStringLiteral("\n\nThe picture is line art, but you drew filled shapes: draw its lines as strokes.");
    text += QStringLiteral(
        "\n\nImprove the drawing. Send add commands for shapes to draw on top of it, or, to start over,\n"
        "a complete new drawing made of add commands only. Answer with the JSON object alone.");
    return text;
}

} // namespace ql::ModelPrompt
