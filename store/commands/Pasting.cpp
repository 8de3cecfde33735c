#include "store/DocumentStore.h"

#include "core/ImageKey.h"
#include "core/file/QuillaneFile.h"
#include "core/geom/Geometry.h"
#include "core/ops/Arrange.h"
#include "core/picture/BitmapImage.h"
#include "core/picture/PictureFile.h"
#include "core/render/PageGeometry.h"
#include "core/render/Renderer.h"
#include "core/svg/SVGReader.h"
#include "store/Shell.h"

#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace ql {

namespace {

// A placed picture's longer side, in points.
constexpr double kLongestPlacedSide = 800;
// SVG drawings smaller than this on their longer side are scaled up to kSmallSVGSide.
constexpr double kSmallSVG = 64;
constexpr double kSmallSVGSide = 200;
// Offset of a paste that has no better place, and the gap before the next artboard slot.
constexpr double kPasteOffset = 20;
constexpr double kBoardGap = 40;

const QString kPngType = QStringLiteral("image/png");
const QString kTiffType = QStringLiteral("image/tiff");
// Drawing programs and browsers often offer SVG under its own type only, with no text.
const QString kSvgType = QStringLiteral("image/svg+xml");
const QString kUnreadable = QStringLiteral("That image couldn't be read");

// The union of rectangles, zero-sized ones included; none for no rectangles.
struct Bounds {
    std::optional<QRectF> rect;
    void add(const QRectF& r)
    {
        const QRectF n = r.normalized();
        if (!rect) {
            rect = n;
            return;
        }
        const double left = std::min(rect->left(), n.left()), top = std::min(rect->top(), n.top());
        const double right = std::max(rect->right(), n.right()), bottom = std::max(rect->bottom(), n.bottom());
        rect = QRectF(QPointF(left, top), QPointF(right, bottom));
    }
};

// A file name without its last extension ("logo.final.png" gives "logo.final").
QString withoutExtension(const QString& fileName)
{
    return QFileInfo(fileName).completeBaseName();
}

// An SVG drawing's layers with the artboard and single-child groups around them taken away;
// each released child keeps its place (moved by its container's origin).
std::vector<Layer> inlined(const LayerList& layers)
{
    std::vector<Layer> out;
    for (const Layer& l : layers) {
        if (l.kind == LayerKind::group && (l.isArtboard || l.children.size() == 1)) {
            for (Layer child : inlined(l.children)) {
                child.frame.translate(l.frame.topLeft());
                out.push_back(std::move(child));
            }
        } else {
            out.push_back(l);
        }
    }
    return out;
}

} // namespace

bool DocumentStore::isDocumentName(const QString& fileName)
{
    const QString lower = fileName.toLower();
    return QuillaneFile::isOwnDocumentName(lower) || lower.endsWith(QStringLiteral(".sketch"))
           || lower.endsWith(QStringLiteral(".svg"));
}

bool DocumentStore::paste(const std::optional<QPointF>& at, const std::optional<QString>& above)
{
    // While the shown page loads, the page held is the former one: nothing may be put on it.
    if (isPageLoading()) {
        canCommit();
        return false;
    }
    // While a picture owns a drawn pixel box, a picture on the clipboard goes over the box.
    if (pastePixelSelection())
        return true;
    const QMimeData* clipboard = shell() ? shell()->clipboardContents() : nullptr;
    std::optional<QuillaneFile::Clip> clip;
    if (source() && page() && clipboard && clipboard->hasFormat(pasteboardType()))
        if (Result<QuillaneFile::Clip> decoded = QuillaneFile::decodeClipboard(clipboard->data(pasteboardType())))
            if (!decoded->layers.empty())
                clip = std::move(*decoded);
    if (!clip)
        return pasteExternal();

    const Page& shown = *page();
    const PageGeometry geometry(shown);
    const bool artboardsOnly = std::all_of(clip->layers.begin(), clip->layers.end(),
                                           [](const Layer& l) { return l.isArtboard; });

    // An artboard lives at the top level only, so a clip of artboards is never put into the
    // selected artboard or beside a nested layer: it goes to the point or the next board slot.
    std::optional<Layer> selectedBoard;
    if (!at && !artboardsOnly && selection().size() == 1)
        if (const Layer* l = shown.layer(*selection().begin()); l && l->isArtboard)
            selectedBoard = *l;

    Bounds clipBounds;
    for (const Layer& l : clip->layers)
        clipBounds.add(l.frame);
    const QRectF b = clipBounds.rect.value_or(QRectF());

    QPointF offset(kPasteOffset, kPasteOffset);
    std::optional<QString> target;
    if (at) {
        offset = *at - b.topLeft();
    } else if (selectedBoard) {
        const QRectF a = selectedBoard->frame;
        const std::optional<QString> under = artboardContaining(shown, b.center());
        if (!under) {
            offset = a.center() - b.center();
            target = selectedBoard->id;
        } else if (*under != selectedBoard->id) {
            offset = a.topLeft() - shown.layer(*under)->frame.topLeft();
            target = selectedBoard->id;
        }
    }

    std::optional<QString> anchor;
    if (above)
        if (const Layer* l = shown.layer(*above); l && !l->isArtboard)
            anchor = *above;
    if (!at && !target) {
        if (!anchor && selection().size() == 1) {
            const QString id = *selection().begin();
            if (const Layer* l = shown.layer(id); l && !l->isArtboard) {
                anchor = id;
                if (const std::optional<QPointF> origin = geometry.absoluteOrigin(id)) {
                    const QRectF r(*origin, l->frame.size());
                    // The clip that came from this very layer keeps the usual offset.
                    if (std::abs(r.center().x() - b.center().x()) >= 0.5 || std::abs(r.center().y() - b.center().y()) >= 0.5)
                        offset = r.center() - b.center();
                }
            }
        }
        if (artboardsOnly && clipBounds.rect) {
            const QRectF slot = nextBoardSlot(shown, b.size(), kBoardGap);
            offset = slot.topLeft() - b.topLeft();
        }
    }

    // A top-level anchor takes the new layers directly after it; everything else starts in
    // front of the page and moves from there, keeping its place on the page.
    const std::optional<QString> anchorParent = anchor ? shown.parent(*anchor) : std::nullopt;
    int nextBesideAnchor = anchor && !anchorParent ? shown.indexInParent(*anchor) + 1 : -1;
    Page working = shown;
    QStringList ids;
    QStringList movable; // artboards stay at the top level
    for (const Layer& l : clip->layers) {
        Layer fresh = l.withNewIDs();
        fresh.frame.translate(offset);
        ids << fresh.id;
        int index = -1;
        if (!fresh.isArtboard) {
            movable << fresh.id;
            if (!target && nextBesideAnchor > 0)
                index = nextBesideAnchor++;
        }
        working.insertLayer(std::move(fresh), std::nullopt, index);
    }
    if (target)
        reparent(working, movable, target, working.children(target).size());
    else if (anchorParent)
        reparent(working, movable, anchorParent, working.indexInParent(*anchor) + 1);
    else if (!anchor)
        for (const QString& id : movable)
            adoptIntoArtboard(working, id);
    if (!session_.canCommitPage(working))
        return false;

    // Pictures the document lacks come with the layers; pictures it has keep its own bytes.
    std::shared_ptr<DocumentSource> src = source();
    for (auto it = clip->images.cbegin(); it != clip->images.cend(); ++it)
        if (!src->hasImage(it.key()))
            src = src->adding(it.value(), it.key());
    if (src != source())
        replaceSource(src);

    const quint64 key = pageKey(pageIndex());
    session_.finishCommit(session_.apply(working, pageIndex(), src));
    setSelection(QSet<QString>(ids.begin(), ids.end()));
    const QString name = ids.size() == 1 ? QStringLiteral("Paste") : QStringLiteral("Paste %1 Layers").arg(ids.size());
    registerAddedLayers(ids, key, name);
    return true;
}

bool DocumentStore::pasteAtSelection()
{
    if (page() && !selection().isEmpty()) {
        const PageGeometry geometry(*page());
        Bounds selected;
        for (const QString& id : selection())
            if (const Layer* l = page()->layer(id))
                if (const std::optional<QPointF> origin = geometry.absoluteOrigin(id))
                    selected.add(QRectF(*origin, l->frame.size()));
        if (selected.rect)
            return paste(selected.rect->topLeft(), frontmostSelected(*page()));
    }
    return paste();
}

bool DocumentStore::duplicateSelection()
{
    // Whatever the paste registers is named after the command.
    UndoManager::Group scope = undoManager().beginGroup(QStringLiteral("Duplicate"));
    copySelection();
    return paste();
}

bool DocumentStore::pasteExternal()
{
    const QMimeData* clipboard = shell() ? shell()->clipboardContents() : nullptr;
    if (!clipboard)
        return false;
    if (pasteSVGText())
        return true;

    QStringList files;
    for (const QUrl& url : clipboard->urls())
        if (url.isLocalFile())
            files << url.toLocalFile();
    if (!files.isEmpty()) {
        // Only the first picture that can be placed is: a paste is one layer, not a folder.
        for (const QString& path : files) {
            const QString fileName = QFileInfo(path).fileName();
            if (isDocumentName(fileName))
                continue;
            const PictureFileRead read = readPictureFile(path, kMaxPictureFileBytes);
            if (read && placeImage(read.bytes, withoutExtension(fileName)))
                return true;
        }
        for (const QString& path : files) {
            if (!isDocumentName(QFileInfo(path).fileName()))
                continue;
            if (isVacant()) {
                open(path);
            } else if (shell()) {
                shell()->enqueuePending(path);
                shell()->flushPending();
            }
            return true;
        }
    }

    if (clipboard->hasFormat(kPngType) && placeImage(clipboard->data(kPngType), QStringLiteral("Pasted Image")))
        return true;
    if (clipboard->hasFormat(kTiffType))
        return placeImage(clipboard->data(kTiffType), QStringLiteral("Pasted Image"));
    return false;
}

bool DocumentStore::pasteSVGText()
{
    const QMimeData* clipboard = shell() ? shell()->clipboardContents() : nullptr;
    if (!clipboard)
        return false;
    QStringList offered;
    if (clipboard->hasText())
        offered << clipboard->text();
    if (clipboard->hasFormat(kSvgType))
        offered << QString::fromUtf8(clipboard->data(kSvgType));
    for (const QString& offer : offered) {
        const QString text = offer.trimmed();
        if (text.startsWith(u'<') && text.contains(QStringLiteral("<svg")) && text.contains(QStringLiteral("</svg>")))
            return placeSVG(text.toUtf8(), QStringLiteral("Pasted SVG"));
    }
    return false;
}

bool DocumentStore::placeImage(const QByteArray& bytes, const QString& name, const std::optional<QPointF>& at)
{
    if (!source() || !page())
        return false;
    if (isPageLoading()) {
        canCommit();
        return false;
    }
    const Result<BitmapImage> picture = BitmapImage::load(bytes);
    if (!picture || picture->size().isEmpty())
        return false;

    const QSizeF pixels = picture->size();
    const double k = std::min(kLongestPlacedSide / std::max(pixels.width(), pixels.height()), 1.0);
    const QSizeF size = pixels * k;
    const QString key = imageContentKey(bytes);

    Layer layer(LayerKind::image);
    layer.imageKey = key;
    layer.name = name.isEmpty() ? QStringLiteral("Image") : name;
    layer.frame = QRectF(at.value_or(insertionPoint(size)), size);

    const std::shared_ptr<DocumentSource> before = source();
    replaceSource(before->adding(bytes, key));
    if (addLayer(layer, QStringLiteral("Place Image")))
        return true;
    replaceSource(before);
    return false;
}

bool DocumentStore::placeSVG(const QByteArray& svg, const QString& name)
{
    if (!source() || !page())
        return false;
    if (isPageLoading()) {
        canCommit();
        return false;
    }
    const ImportResult read = SVGReader::read(svg);
    if (!read)
        return false;
    const std::optional<Page> drawing = read->source->pageCount() > 0 ? read->source->page(0) : std::nullopt;
    std::vector<Layer> layers = drawing ? inlined(drawing->layers()) : std::vector<Layer>();
    if (layers.empty())
        return false;
    Bounds joint;
    for (const Layer& l : layers)
        joint.add(l.frame);
    const QRectF u = *joint.rect;
    if (!(u.width() > 0) || !(u.height() > 0))
        return false;
    for (Layer& l : layers)
        l.frame.translate(-u.topLeft());

    Layer placed;
    if (layers.size() == 1) {
        placed = layers.front();
        if (placed.name.isEmpty())
            placed.name = name;
    } else {
        placed = Layer(LayerKind::group);
        placed.children = LayerList(layers);
        placed.name = name;
    }
    placed.frame = QRectF(QPointF(0, 0), u.size());
    const double m = std::max(u.width(), u.height());
    resizeLayer(placed, m < kSmallSVG ? u.size() * (kSmallSVGSide / m) : u.size());
    placed.frame.moveTopLeft(insertionPoint(placed.frame.size()));

    // The drawing's embedded pictures join the document; pictures it has keep its own bytes.
    const std::shared_ptr<DocumentSource> before = source();
    std::shared_ptr<DocumentSource> src = before;
    const DocumentSource::Images pictures = read->images();
    for (auto it = pictures.cbegin(); it != pictures.cend(); ++it)
        if (!src->hasImage(it.key()))
            src = src->adding(it.value(), it.key());
    if (src != before)
        replaceSource(src);
    if (!addLayer(placed, QStringLiteral("Paste SVG"))) {
        if (src != before)
            replaceSource(before);
        return false;
    }
    const int count = int(layers.size());
    setStatus(QStringLiteral("Pasted %1 shape%2").arg(count).arg(count == 1 ? QString() : QStringLiteral("s")));
    return true;
}

QPointF DocumentStore::insertionPoint(QSizeF size) const
{
    const QRectF r = page() ? contentBounds(*page()) : QRectF(0, 0, 1000, 1000);
    return QPointF(r.center().x() - size.width() * 0.5, r.center().y() - size.height() * 0.5);
}

void DocumentStore::insertImage()
{
    if (!shell())
        return;
    const QString path = shell()->chooseImageToPlace(QStringLiteral("Choose an image to place"));
    if (path.isEmpty())
        return;
    if (isPageLoading()) {
        canCommit();
        return;
    }
    const PictureFileRead read = readPictureFile(path, kMaxPictureFileBytes);
    if (!read || !placeImage(read.bytes, withoutExtension(QFileInfo(path).fileName()))) {
        setStatus(kUnreadable);
        shell()->beep();
    }
}

void DocumentStore::acceptDroppedImage(const QByteArray& bytes, const std::optional<QString>& name)
{
    if (isPageLoading()) {
        canCommit();
        if (shell())
            shell()->beep();
        return;
    }
    QByteArray stored = bytes;
    if (const Result<BitmapImage> picture = BitmapImage::load(bytes))
        if (std::optional<QByteArray> png = Renderer::png(picture->image))
            stored = std::move(*png);
    QString layerName = name ? withoutExtension(*name) : QString();
    if (layerName.isEmpty())
        layerName = QStringLiteral("Dropped image");
    if (!placeImage(stored, layerName)) {
        setStatus(kUnreadable);
        if (shell())
            shell()->beep();
    }
}

} // namespace ql
