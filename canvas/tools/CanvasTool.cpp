/*
 * Forwards to PageCanvas out of line, because the header only forward-declares that class.
 */
#include "canvas/tools/CanvasTool.h"

#include "canvas/PageCanvas.h"

namespace ql {

double CanvasTool::tolerance() const
{
    return canvas_.handleTolerance();
}

void CanvasTool::repaint() const
{
    canvas_.update();
}

void CanvasTool::repaintChanged() const
{
    canvas_.updateChanged();
}

} // namespace ql
