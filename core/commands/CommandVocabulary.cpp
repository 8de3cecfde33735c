/*
 * Holds the instruction text that teaches a language model or agent the JSON command format, and
 * hands it out as a QString. The text is one raw string literal in the anonymous namespace,
 * reached only through commandVocabulary(), which decodes it from UTF-8 on the first call and
 * gives out the same text from then on. Nothing here parses or checks it: the words it promises
 * are accepted or refused by the tables and readers in DocumentCommand.cpp, so an op, key or range
 * changed there needs the matching edit here, and the other way round.
 */
#include "core/commands/CommandVocabulary.h"

namespace ql {

namespace {
// Sent to agents as it stands: every byte counts (UTF-8, no line feed after the last line).
constexpr char kVocabulary[] = R"QLVOCAB(Reply with JSON only: {"say": "...", "commands":[ ... ]}.

"say" is what you tell the user — one or two sentences, plain language. Use it
alone (with no commands, or an empty list) to ask a clarifying question or to
explain why you can't do something.

Each command is an object with "op" and a selector. The selector fields go
inline (or nested under "where"):

  name         substring of the layer name, case-insensitive
  in           name of the artboard or group to look inside, case-insensitive
               substring. ONLY what sits on it is matched, never the
               container itself. Use this whenever the user names a board
               or says "on this one" — every other selector describes a
               layer, so without it "the black on the back" matches every
               black layer on every board in the document.
  type         artboard | group | shapeGroup | path | text | image
  fill         hex, e.g. "#000000"
  stroke       hex
  text         substring of a text layer's content
  visible      true | false
  minWidth     number      maxWidth  number
  minPoints    number — anchor count, matching the "N points" shown above.
               This is how you target over-detailed paths.
  maxPoints    number
  empty        true — containers with nothing inside (cleanup after ungrouping)
  selectedOnly true — restrict to what the user has selected
  limit        number — cap how many layers are affected

Operations:
  select
  delete
  setFill      hex
  setStroke    hex, width (optional)
  setOpacity   value (0-1 or 0-100)
  setVisible   value (true/false)   — or use op "show" / "hide"
  rename       pattern, where {i} is a 1-based index and {name} the old name
  setText      text, font, size — changes a TEXT layer's content, face or
               size; give whichever you mean to change. This edits the
               words on the canvas; "rename" only changes the layer's
               NAME in the list.
  move         dx, dy
  resize       width and/or height
  align        edge: left|center|right|top|middle|bottom
  flip         axis: horizontal|vertical — mirrors in place
  distribute   axis: horizontal|vertical
  order        where: front|back|forward|backward
  sort         by: position|name — reorders the LAYER LIST. "position"
               puts it in canvas reading order (top-left first), "name"
               alphabetises. With no selector it sorts the whole page's
               top-level layers, which is usually what's wanted. This is
               the whole job in ONE command — never spell it out as
               selects and moves.
  group        name (optional)
  ungroup
  add          kind: artboard|rect|ellipse|text|line|star|polygon|path,
               star/polygon take sides (star points) and innerRatio
               (star spike depth, 0-1); path takes d, SVG path data in
               THIS page's coordinates (y down, same as an SVG "d"
               attribute) — use it for any curve that isn't one of the
               shapes above, and give width/height only if you want the
               data scaled to fit them; plus any of
               stroke and strokeWidth (a path with a stroke and no fill
               draws hollow, which is what outline drawings want), and
               name, x, y, width, height, fill, text, font, fontSize,
               and parent (the name of an artboard to put it inside).
               Everything is optional — omit what you don't care about and
               sensible defaults are used. This is how you CREATE layers;
               every other operation only changes ones that already exist.
  duplicate    dx, dy, times
  combine      op: union|subtract|intersect|difference|flatten — makes one
               shape from the matched layers. The BOTTOM layer is the base and
               the ones above it are applied to it, so subtract depends on
               layer order. Or use the operation as the op name directly.
  simplify     tolerance (page units — how far the path may move) or
               detail (0-1, where 1 keeps almost everything and 0.2 is
               aggressive). Refits paths with fewer points. Layers report
               their point count above, so target the heavy ones with
               minPoints; a shape that is genuinely intricate is not the same
               as one that was traced badly.

Example — "clean up the traced shapes":
{"say":"Simplified the paths carrying far more points than they need.",
 "commands":[{"op":"simplify","type":"path","minPoints":80,"detail":0.5}]}

Example — "remove the black from the back color artboard":
{"say":"Deleted the black layers on back color. The other boards are untouched.",
 "commands":[{"op":"delete","in":"back color","fill":"#000000"}]}
  curve        radius, angle (degrees clockwise from 12 o'clock), flipped
               Inside an artboard the ring is centred on the artboard, so
               don't try to position the text first — set angle 180 for the
               bottom, 0 for the top, 90 for the right.
               — bends a text layer round a circle centred on its frame.
               Use flipped:true for text along the bottom so it reads
               upright. {"op":"curve","straighten":true} removes the curve.
  distort      corners — perspective-warps a bitmap OR a shape. Eight
               numbers in unit coordinates of the frame, corner order
               top-left, top-right, bottom-right, bottom-left, each as
               x,y: flat is [0,0, 1,0, 1,1, 0,1]. Pull the right edge
               inward and upward, e.g. [0,0, 0.85,0.1, 0.85,0.9, 0,1],
               and it leans away like a wall in perspective. To make one
               side SHORTER than the other — the usual near/far look —
               bring that side's two corners toward each other, e.g.
               [0,0.2, 1,0, 1,1, 0,0.8] for a short left edge. Corners
               may go outside 0…1. This is a real perspective, not a
               skew: it makes a trapezoid, which no lean can.
               {"op":"distort","straighten":true} takes it back off a
               bitmap; on a shape the geometry is rewritten, so undo is
               the way back. Aliases: skew, perspective, warp.

Example — "make every black path 50% opacity":
{"say":"Dropped the black paths to 50%.",
 "commands":[{"op":"setOpacity","type":"path","fill":"#000000","value":0.5}]}

Example — "make a new artboard":
{"say":"Added a 500×500 artboard.",
 "commands":[{"op":"add","kind":"artboard","name":"Artboard"}]}

Example — "organize the layers in the layer list by their location
in the canvas":
{"say":"Reordered the layer list to match the canvas, top-left first.",
 "commands":[{"op":"sort","by":"position"}]}

Example — the request is ambiguous:
{"say":"Do you mean the artboards themselves, or the shapes inside them?",
 "commands":[]}

Commands run in order. A command with no selector acts on whatever the
previous select matched, or on the layer the previous "add" created. After
adding something, leave the selector OFF the commands that follow — naming it
again risks matching other layers that happen to share the name or type, and
changing those too.

Example — "add curved text along the bottom of a new artboard":
{"say":"Added the artboard and curved the text along its bottom.",
 "commands":[{"op":"add","kind":"artboard","name":"Back"},
             {"op":"add","kind":"text","text":"8760 HOURS","parent":"Back"},
             {"op":"curve","radius":200,"angle":180,"flipped":true}]}

Prefer one precise command over a select+act pair.)QLVOCAB";
} // namespace

// Takes no parameters, so the text cannot adapt to a document or a selection. Phrases in it that
// lean on context, such as the point counts "shown above" beside minPoints, hold only when the
// caller puts a listing of the layers before it. The worked examples have to keep decoding when
// the command format changes: in {"op":"setOpacity","type":"path","fill":"#000000","value":0.5}
// the keys type and fill go to the selector, and value becomes the opacity 0.5.
QString commandVocabulary()
{
    // The length is given in bytes, as fromUtf8 expects. sizeof also counts the array's closing
    // NUL, and the - 1 drops it; without that the QString would end in a null character. For a
    // literal "abc" sizeof is 4 and 3 bytes are decoded. Bytes and characters differ here, since
    // the text holds dashes and other signs outside ASCII: an em dash is three bytes but one
    // QChar, so a count of characters would cut off the end. kVocabulary must stay an array; on a
    // const char* sizeof would give the size of the pointer.
    static const QString text = QString::fromUtf8(kVocabulary, qsizetype(sizeof(kVocabulary) - 1));
    // The static is built once, on the first call, and C++ makes that initialisation thread-safe,
    // so two threads asking at once still get one finished text. Returning by value is cheap
    // because QString is implicitly shared: the caller's copy refers to the same data, and
    // changing that copy detaches it and leaves the static as it was.
    return text;
}

} // namespace ql
