#pragma once

// The tools a document window can arm and the view intents its canvas carries out. Small on
// purpose: the canvas and the toolbar need these words without the store itself.

namespace ql {

// The current tool of a window. Raw values (DocumentStore::rawValue) are spelled like the cases.
enum class Tool { select, pen, erase, remove, extend, rect, oval, text, scissors };

// How the eraser picks pixels.
enum class PixelPick { brush, box, oval, wand };

// What a zoom request asks of the canvas.
enum class ZoomIntent { fit, actualSize, zoomIn, zoomOut, toSelection };

// Whether the tool draws a box on the canvas.
constexpr bool drawsBox(Tool tool)
{
    return tool == Tool::rect || tool == Tool::oval || tool == Tool::text;
}

} // namespace ql
