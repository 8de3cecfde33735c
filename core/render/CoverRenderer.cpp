#include "core/render/CoverRenderer.h"

#include "core/render/Renderer.h"

namespace ql {

QImage renderCover(const Page& page, const DocumentSource::Images& images, int maxSide)
{
    const Renderer renderer(images, Color::white(), false);
    Result<QImage> cover = renderer.render(page, maxSide);
    return cover ? std::move(*cover) : QImage();
}

} // namespace ql
