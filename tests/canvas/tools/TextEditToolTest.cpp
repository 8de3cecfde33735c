// In-place editing of a text layer's content and of an artboard's name: what closing sends.
#include "ToolFixture.h"

#include "canvas/tools/TextEditTool.h"

using namespace ql;
using namespace ql::test;

// Opens the in-place editor on a text layer or an artboard's name, closes it with typed text or
// none, and checks which action is logged. One canvas and one editor serve the whole table, so
// each case must leave the editor closed for the next. The fake actions only log in these checks:
// the layer's text stays "Hello", and every case compares against it.
TEST_F(ToolTest, TextEditorCommitsTrimmedChangedText)
{
    Layer t(LayerKind::text);
    t.id = "t";
    t.frame = QRectF(10, 20, 100, 30);
    t.text.edit().text = QStringLiteral("Hello");
    show(pageOf({t, artboard("AB", QRectF(200, 200, 100, 100), {})}));
    canvas.setScale(2);
    TextEditTool& editor = canvas.textTool();
    const Layer& text = *canvas.page->layer("t");

    struct Case {
        const char* name;
        bool label;
        std::optional<QString> typed; // none: closed without a commit
        QStringList expected;
    } cases[] = {
        {"the text layer's content, trimmed", false, QStringLiteral("  Bye\nnow \n"), {"editText(t,Bye\nnow)"}},
        {"unchanged text commits nothing", false, QStringLiteral("Hello "), {}},
        {"an emptied layer keeps its text", false, QStringLiteral("  \n"), {}},
        {"closing without a commit", false, std::nullopt, {}},
        {"an artboard's name", true, QStringLiteral("Cover "), {"rename(AB,Cover)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        actions.log.clear();
        if (c.label) {
            editor.beginLabel(canvas.artboards.front(), actions);
            EXPECT_FALSE(editor.editsText());
            EXPECT_GE(editor.editorFrame().width(), 160);
        } else {
            editor.beginText(text, text.text, actions);
            EXPECT_TRUE(editor.editsText());
            EXPECT_EQ(editor.editorFrame(), QRectF(20, 40, 200, 60)); // the layer's box at scale 2
            EXPECT_TRUE(canvas.currentBackdropKey().endsWith("|t"));
        }
        // Outer white space goes but inner line breaks stay, as in "Bye\nnow"; "Hello " trims to
        // the text already there, so nothing is sent.
        editor.end(c.typed, actions);
        EXPECT_FALSE(editor.editingID());
        EXPECT_EQ(actions.log, c.expected);
    }
    // Opening another editor closes the open one with its text.
    actions.log.clear();
    editor.beginText(text, text.text, actions);
    // "Hi" is the text of the editor still open on t, not a name for the artboard, so it is logged
    // as an edit of t before AB takes over.
    editor.beginLabel(canvas.artboards.front(), actions, QStringLiteral("Hi"));
    EXPECT_EQ(actions.log, QStringList{"editText(t,Hi)"});
    EXPECT_EQ(editor.editingID(), std::optional<QString>("AB"));
}
