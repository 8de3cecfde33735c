#include "core/render/CoverRenderer.h"

#include "core/file/QuillaneFile.h"
#include "core/render/Renderer.h"

namespace ql {

void installCoverRenderer()
{
    QuillaneFile::setCoverRenderer([](const Page& page, const DocumentSource::Images& images, int maxSide) {
        // Opaque white, as image viewers show the file on any background.
        const Renderer renderer(images, Color::white(), false);
        if (std::optional<QImage> picture = renderer.render(page, maxSide))
            return *picture;
        // An empty page (or one the renderer refuses) still gets a picture.
        return QuillaneFile::standInCover(page, maxSide);
    });
}

} // namespace ql
