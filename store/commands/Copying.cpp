#include "store/DocumentStore.h"

#include "core/file/LayerCodec.h"
#include "core/file/QuillaneFile.h"
#include "core/geom/Geometry.h"
#include "core/render/PageGeometry.h"
#include "core/render/Renderer.h"
#include "core/render/SVGWriter.h"
#include "store/Shell.h"

#include <QBuffer>
#include <QImageWriter>
#include <QMimeData>

namespace ql {

namespace {

// The longer side of the picture flavours, in pixels.
constexpr double kClipPictureSide = 2048;

int g_flavoursMade = 0;

const QString kPng = QStringLiteral("image/png");
const QString kTiff = QStringLiteral("image/tiff");
const QString kSvg = QStringLiteral("image/svg+xml");
const QString kText = QStringLiteral("text/plain");

// Copied layers on the clipboard. The own flavour is encoded at copy time; the picture and the
// SVG text are made the first time a program asks for them (each at most once per copy), so
// copying a large selection costs no rendering until someone pastes it as a picture.
class CopiedLayers : public QMimeData {
public:
    CopiedLayers(Page clip, DocumentSource::Images images, std::optional<QByteArray> own)
        : clip_(std::move(clip))
        , images_(std::move(images))
        , own_(std::move(own))
    {
    }

    QStringList formats() const override { return {DocumentStore::pasteboardType(), kPng, kTiff, kSvg, kText}; }
    bool hasFormat(const QString& mimeType) const override { return formats().contains(mimeType); }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override
    {
        if (mimeType == DocumentStore::pasteboardType())
            return own_ ? QVariant(*own_) : QVariant();
        if (mimeType == kPng || mimeType == kTiff) {
            const std::optional<QByteArray>& bytes = mimeType == kPng ? pngBytes() : tiffBytes();
            return bytes ? QVariant(*bytes) : QVariant();
        }
        if (mimeType == kSvg || mimeType == kText) {
            const QString& text = svgText();
            if (mimeType == kText && type.id() == QMetaType::QString)
                return text;
            return text.toUtf8();
        }
        return {};
    }

private:
    const std::optional<QImage>& picture() const
    {
        if (!picture_) {
            ++g_flavoursMade;
            const Renderer renderer(images_, std::nullopt, false);
            Result<QImage> drawn = renderer.render(clip_, kClipPictureSide, std::nullopt, {}, QTransform());
            picture_ = drawn ? std::optional<QImage>(std::move(*drawn)) : std::nullopt;
        }
        return *picture_;
    }

    const std::optional<QByteArray>& pngBytes() const
    {
        if (!png_)
            png_ = picture() ? Renderer::png(*picture()) : std::nullopt;
        return *png_;
    }

    const std::optional<QByteArray>& tiffBytes() const
    {
        if (!tiff_) {
            std::optional<QByteArray> out;
            if (picture()) {
                QByteArray bytes;
                QBuffer buffer(&bytes);
                buffer.open(QIODevice::WriteOnly);
                QImageWriter writer(&buffer, "tiff");
                if (writer.write(*picture()) && !bytes.isEmpty())
                    out = std::move(bytes);
            }
            tiff_ = std::move(out);
        }
        return *tiff_;
    }

    const QString& svgText() const
    {
        if (!svg_) {
            ++g_flavoursMade;
            SVGWriter writer(images_, SVGWriter::kAssetModes[0]);
            svg_ = writer.svg(clip_);
        }
        return *svg_;
    }

    Page clip_;
    DocumentSource::Images images_;
    std::optional<QByteArray> own_;
    // Made on first request; the outer optional says whether it was tried.
    mutable std::optional<std::optional<QImage>> picture_;
    mutable std::optional<std::optional<QByteArray>> png_;
    mutable std::optional<std::optional<QByteArray>> tiff_;
    mutable std::optional<QString> svg_;
};

} // namespace

int DocumentStore::clipboardFlavoursMade()
{
    return g_flavoursMade;
}

void DocumentStore::copySelection()
{
    // While a picture owns the pixel box, Copy is about its pixels.
    if (copyPixelSelection())
        return;
    Shell* clipboard = shell();
    if (!page() || selection().isEmpty() || !clipboard)
        return;
    const Page& page = *this->page();
    const QSet<QString>& chosen = selection();
    const PageGeometry geometry(page);
    // In document order, each selected layer placed on the page. Selected ids that are not on
    // the page have no place in that order and no layer to copy.
    std::vector<Layer> copied;
    copied.reserve(size_t(chosen.size()));
    QStringList ancestors; // of the layer visited, from the top level down
    page.forEachLayer([&](const Layer& layer, int depth) {
        ancestors.resize(depth);
        if (chosen.contains(layer.id)) {
            Layer& copy = copied.emplace_back(layer);
            copy.frame.moveTopLeft(geometry.absoluteOrigin(layer, ancestors));
        }
        if (layer.isContainer())
            ancestors << layer.id;
    });
    if (copied.empty())
        return;

    DocumentSource::Images images;
    if (source())
        for (const QString& key : layercodec::imageKeys(copied))
            if (QByteArray bytes = source()->image(key); !bytes.isEmpty())
                images.insert(key, bytes);

    // A clip the codec refuses still offers the picture and the text; the own flavour is then
    // declared without data.
    Result<QByteArray> encoded = QuillaneFile::encodeClipboard(copied, images);
    std::optional<QByteArray> own = encoded ? std::optional<QByteArray>(*encoded) : std::nullopt;
    Page clip(QStringLiteral("clip"));
    clip.setLayers(LayerList(std::move(copied)));
    clipboard->putOnClipboard(std::make_unique<CopiedLayers>(std::move(clip), std::move(images), std::move(own)));
}

} // namespace ql
