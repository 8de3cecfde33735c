#include "core/render/CoverRenderer.h"

#include "core/render/Renderer.h"

namespace ql {

QImage renderCover(const Page& page, const DocumentSource::Images& images, int maxSide)
{
    const Renderer renderer(images, Color::white(), false);
    return renderer.render(page, maxSide).value_or(QImage());
}

} // namespace ql
