#include "store/DocumentStore.h"

#include "core/ImageKey.h"
#include "core/file/QuillaneFile.h"
#include "core/geom/Geometry.h"
#include "core/ops/Arrange.h"
#include "core/picture/BitmapImage.h"
#include "core/picture/PictureFile.h"
#include "core/render/PageGeometry.h"
#include "core/render/Pictures.h"
#include "core/render/Renderer.h"
#include "core/svg/SVGReader.h"
#include "store/Shell.h"
#include "store/Task.h"

#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace ql {

namespace {

// A placed picture's longer side, in points.
constexpr double kLongestPlacedSide = 800;
// The size in points a picture of `pixels` is placed at.
QSizeF placedSize(QSizeF pixels)
{
    return pixels * std::min(kLongestPlacedSide / std::max(pixels.width(), pixels.height()), 1.0);
}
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

// Places a picture made ready off the main thread, or says it couldn't be read.
void placeOrSayUnreadable(DocumentStore& store, const std::optional<ReadyPicture>& picture, const QString& name)
{
    if (picture && store.placePicture(*picture, name)) {
        store.setStatus(QString());
        return;
    }
    store.setStatus(kUnreadable);
    if (store.shell())
        store.shell()->beep();
}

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

namespace {

// What the clipboard offered another program's content as, taken when Paste was chosen: the
// clipboard may change before it has been read. Texts are taken as bytes and looked at later:
// a drawing of many megabytes takes a while only to be searched.
struct ForeignOffer {
    // The plain text as the clipboard holds it: a drawing of many megabytes takes a while to be
    // made UTF-8, which is done on the reading thread.
    QString text;
    QByteArray svg; // anything under the SVG type
    bool textual = false; // the clipboard offers either, empty or not
    QStringList files;
    QByteArray png;
    QByteArray tiff;

    bool isEmpty() const { return !textual && files.isEmpty() && png.isEmpty() && tiff.isEmpty(); }
    // The texts offered as UTF-8: the plain text, then the SVG type's.
    QList<QByteArray> texts() const
    {
        QList<QByteArray> texts;
        if (!text.isEmpty())
            texts << text.toUtf8();
        if (!svg.isEmpty())
            texts << svg;
        return texts;
    }
};

// What the clipboard offers as text; the plain text is shared with the clipboard, not copied.
ForeignOffer offeredTexts(const QMimeData& clipboard)
{
    ForeignOffer offer;
    if (clipboard.hasText())
        offer.text = clipboard.text();
    if (clipboard.hasFormat(kSvgType))
        offer.svg = clipboard.data(kSvgType);
    offer.textual = clipboard.hasText() || clipboard.hasFormat(kSvgType);
    return offer;
}

// The first of the texts that is SVG, trimmed; empty when none is.
QByteArray svgAmong(const QList<QByteArray>& texts)
{
    for (const QByteArray& offer : texts) {
        const QByteArray text = offer.trimmed();
        if (text.startsWith('<') && text.contains("<svg") && text.contains("</svg>"))
            return text;
    }
    return {};
}

// What a paste of another program's content places, read off the main thread: the drawing, else
// the first picture file that reads, else a document file to open, else the picture data.
struct ForeignRead {
    std::optional<DocumentStore::ReadSVG> drawing;
    QByteArray picture; // its header read; decoded as it is placed
    QString pictureName;
    QString document;
};

// Whether the bytes begin as a picture that declares its size.
bool declaresPicture(const QByteArray& bytes)
{
    return !bytes.isEmpty() && !BitmapImage::declaredSize(bytes).isEmpty();
}

ForeignRead readForeign(const ForeignOffer& offer)
{
    ForeignRead read;
    if (const QByteArray svg = svgAmong(offer.texts()); !svg.isEmpty()) {
        read.drawing = DocumentStore::readSVG(svg, QStringLiteral("Pasted SVG"));
        if (read.drawing)
            return read;
    }
    // Only the first picture that can be placed is: a paste is one layer, not a folder.
    for (const QString& path : offer.files) {
        const QString fileName = QFileInfo(path).fileName();
        if (DocumentStore::isDocumentName(fileName))
            continue;
        PictureFileRead file = readPictureFile(path, kMaxPictureFileBytes);
        if (file && declaresPicture(file.bytes)) {
            read.picture = std::move(file.bytes);
            read.pictureName = withoutExtension(fileName);
            return read;
        }
    }
    for (const QString& path : offer.files)
        if (DocumentStore::isDocumentName(QFileInfo(path).fileName())) {
            read.document = path;
            return read;
        }
    read.pictureName = QStringLiteral("Pasted Image");
    if (declaresPicture(offer.png))
        read.picture = offer.png;
    else if (declaresPicture(offer.tiff))
        read.picture = offer.tiff;
    return read;
}

} // namespace

bool DocumentStore::pasteExternal()
{
    const QMimeData* clipboard = shell() ? shell()->clipboardContents() : nullptr;
    if (!clipboard)
        return false;
    ForeignOffer offer = offeredTexts(*clipboard);
    for (const QUrl& url : clipboard->urls())
        if (url.isLocalFile())
            offer.files << url.toLocalFile();
    if (clipboard->hasFormat(kPngType))
        offer.png = clipboard->data(kPngType);
    if (clipboard->hasFormat(kTiffType))
        offer.tiff = clipboard->data(kTiffType);
    if (offer.isEmpty())
        return false;
    // A drawing or a picture may take seconds to read: the window goes on meanwhile.
    setStatus(QStringLiteral("Pasting") + QChar(0x2026));
    runInBackground(this, [offer = std::move(offer)] { return readForeign(offer); },
                    [this](ForeignRead read) {
                        bool placed = false;
                        if (read.drawing) {
                            placed = placeReadSVG(std::move(*read.drawing));
                        } else if (!read.document.isEmpty()) {
                            placed = true;
                            setStatus(QString());
                            if (isVacant()) {
                                open(read.document);
                            } else if (shell()) {
                                shell()->enqueuePending(read.document);
                                shell()->flushPending();
                            }
                        } else if (!read.picture.isEmpty()) {
                            // Decoded as any picture is placed, its frame marked meanwhile.
                            placed = true;
                            readPictureForPlacing({.bytes = std::move(read.picture)}, newPlacing(),
                                                  [this, name = read.pictureName](PictureFileRead::Fault,
                                                                                  const std::optional<ReadyPicture>& picture) {
                                                      setStatus(picture && placePicture(*picture, name) ? QString()
                                                                                                      : QStringLiteral("Nothing to paste"));
                                                  });
                        }
                        if (!placed)
                            setStatus(QStringLiteral("Nothing to paste"));
                    },
                    fileReadPool());
    return true;
}

bool DocumentStore::pasteSVGText()
{
    const QMimeData* clipboard = shell() ? shell()->clipboardContents() : nullptr;
    const QByteArray svg = clipboard ? svgAmong(offeredTexts(*clipboard).texts()) : QByteArray();
    return !svg.isEmpty() && placeSVG(svg, QStringLiteral("Pasted SVG"));
}

bool DocumentStore::placeImage(const QByteArray& bytes, const QString& name, const std::optional<QPointF>& at)
{
    if (!source() || !page())
        return false;
    if (isPageLoading()) {
        canCommit();
        return false;
    }
    const std::optional<ReadyPicture> picture = ReadyPicture::make(bytes);
    return picture && placePicture(*picture, name, at);
}

bool DocumentStore::placePicture(const ReadyPicture& picture, const QString& name, const std::optional<QPointF>& at)
{
    if (!source() || !page())
        return false;
    if (isPageLoading()) {
        canCommit();
        return false;
    }
    const QSizeF size = placedSize(picture.size);

    Layer layer(LayerKind::image);
    layer.imageKey = picture.key;
    layer.name = name.isEmpty() ? QStringLiteral("Image") : name;
    layer.frame = QRectF(at.value_or(insertionPoint(size)), size);

    const std::shared_ptr<DocumentSource> before = source();
    replaceSource(before->adding(picture.bytes, picture.key));
    if (addLayer(layer, QStringLiteral("Place Image")))
        return true;
    replaceSource(before);
    return false;
}

int DocumentStore::notePlacing(const QString& name)
{
    setStatus(QStringLiteral("Placing ") + (name.isEmpty() ? QStringLiteral("Image") : name) + QChar(0x2026));
    return newPlacing();
}

void DocumentStore::endPlacing(int placing)
{
    QMap<int, QRectF> frames = windowState_.placing();
    if (frames.remove(placing))
        windowState_.setPlacing(frames);
}

std::optional<DocumentStore::ReadSVG> DocumentStore::readSVG(const QByteArray& svg, const QString& name)
{
    const ImportResult read = SVGReader::read(svg);
    if (!read)
        return std::nullopt;
    const std::optional<Page> drawing = read->source->pageCount() > 0 ? read->source->page(0) : std::nullopt;
    std::vector<Layer> layers = drawing ? inlined(drawing->layers()) : std::vector<Layer>();
    if (layers.empty())
        return std::nullopt;
    Bounds joint;
    for (const Layer& l : layers)
        joint.add(l.frame);
    const QRectF box = *joint.rect;
    if (!(box.width() > 0) || !(box.height() > 0))
        return std::nullopt;
    for (Layer& l : layers)
        l.frame.translate(-box.topLeft());
    // The layer is made here, off the window's thread: a drawing's paths may hold millions of
    // points, each copied and scaled.
    const QSizeF u = box.size();
    const int shapes = int(layers.size());
    Layer placed;
    if (layers.size() == 1) {
        placed = std::move(layers.front());
        if (placed.name.isEmpty())
            placed.name = name;
    } else {
        placed = Layer(LayerKind::group);
        placed.children = LayerList(std::move(layers));
        placed.name = name;
    }
    placed.frame = QRectF(QPointF(0, 0), u);
    const double m = std::max(u.width(), u.height());
    resizeLayer(placed, m < kSmallSVG ? u * (kSmallSVGSide / m) : u);
    return ReadSVG{std::move(placed), shapes, read->images(), read->notes};
}

bool DocumentStore::placeSVG(const QByteArray& svg, const QString& name)
{
    if (!source() || !page())
        return false;
    if (isPageLoading()) {
        canCommit();
        return false;
    }
    std::optional<ReadSVG> read = readSVG(svg, name);
    return read && placeReadSVG(std::move(*read));
}

bool DocumentStore::placeReadSVG(ReadSVG read)
{
    if (!source() || !page())
        return false;
    if (isPageLoading()) {
        canCommit();
        return false;
    }
    Layer& placed = read.placed;
    placed.frame.moveTopLeft(insertionPoint(placed.frame.size()));

    // The drawing's embedded pictures join the document; pictures it has keep its own bytes.
    const std::shared_ptr<DocumentSource> before = source();
    std::shared_ptr<DocumentSource> src = before;
    for (auto it = read.pictures.cbegin(); it != read.pictures.cend(); ++it)
        if (!src->hasImage(it.key()))
            src = src->adding(it.value(), it.key());
    if (src != before)
        replaceSource(src);
    if (!addLayer(placed, QStringLiteral("Paste SVG"))) {
        if (src != before)
            replaceSource(before);
        return false;
    }
    const int count = read.shapes;
    QString status = QStringLiteral("Pasted %1 shape%2").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
    // What the reader left out or changed is said, as it is when such a drawing is opened.
    if (!read.notes.isEmpty()) {
        const int notes = int(read.notes.size());
        status += QStringLiteral(" · %1 note%2").arg(notes).arg(notes == 1 ? QString() : QStringLiteral("s"));
        FontWarnings warnings;
        for (const QString& note : read.notes)
            warnings.append({QStringLiteral("Import"), note});
        setFontWarnings(warnings);
    }
    setStatus(status);
    return true;
}

QPointF DocumentStore::insertionPoint(QSizeF size) const
{
    // An empty page has nothing to centre on: what comes goes to its origin, which the view of a
    // new page shows at its top-left corner, instead of around it, three quarters out of view.
    if (page() && page()->layers().empty())
        return QPointF(0, 0);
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
    const QString name = withoutExtension(QFileInfo(path).fileName());
    readPictureForPlacing({.path = path}, notePlacing(name),
                          [this, name](PictureFileRead::Fault, const std::optional<ReadyPicture>& picture) {
                              placeOrSayUnreadable(*this, picture, name);
                          });
}

namespace {

// A picture made ready for placing (any thread), decoded as the canvas shows it and kept so:
// the page's tiles then draw it as soon as it lands, where the window would otherwise wait
// seconds for them to decode a large one.
std::optional<ReadyPicture> readyPicture(const DocumentStore::PictureSource& source)
{
    std::optional<ReadyPicture> ready;
    if (!source.decoded.isNull()) {
        std::optional<QByteArray> png = Renderer::png(source.decoded);
        if (!png)
            return std::nullopt;
        QString key = imageContentKey(*png);
        ready = ReadyPicture{std::move(*png), std::move(key), source.decoded.size()};
    } else if (source.asPng) {
        ready = DocumentStore::droppedPicture(source.bytes);
    } else {
        // Decoded once: the canvas's decode tells whether it reads, the header its full size.
        QString key = imageContentKey(source.bytes);
        const std::optional<QImage> shown = Pictures::decoded(key, source.bytes);
        if (!shown || shown->isNull())
            return std::nullopt;
        QSize size = BitmapImage::declaredSize(source.bytes);
        if (size.isEmpty())
            size = shown->size();
        return ReadyPicture{source.bytes, std::move(key), size};
    }
    if (ready)
        Pictures::decoded(ready->key, ready->bytes);
    return ready;
}

} // namespace

void DocumentStore::readPictureForPlacing(PictureSource source, int placing, const PlacingDone& done, const Landing& landing)
{
    // Marks the frame from the picture's header, then decodes it.
    const auto decode = [this, placing, done, landing](PictureSource source, QSize pixels) {
        std::optional<QRectF> frame;
        if (page() && !pixels.isEmpty()) {
            if (landing) {
                frame = landing(pixels);
            } else {
                const QSizeF size = placedSize(pixels);
                frame = QRectF(insertionPoint(size), size);
            }
        }
        if (frame) {
            QMap<int, QRectF> frames = windowState_.placing();
            frames.insert(placing, *frame);
            windowState_.setPlacing(frames);
        }
        runInBackground(this, [source = std::move(source)] { return readyPicture(source); },
                        [this, placing, done](const std::optional<ReadyPicture>& picture) {
                            endPlacing(placing);
                            done(PictureFileRead::Fault::none, picture);
                        },
                        fileReadPool());
    };
    if (source.path.isEmpty()) {
        // A header at hand is read here: it is small, and the frame shows at once.
        const QSize pixels = source.decoded.isNull() ? BitmapImage::declaredSize(source.bytes) : source.decoded.size();
        decode(std::move(source), pixels);
        return;
    }
    runInBackground(this, [path = source.path] {
            PictureFileRead read = readPictureFile(path, kMaxPictureFileBytes);
            const QSize size = read ? BitmapImage::declaredSize(read.bytes) : QSize();
            return std::make_pair(std::move(read), size);
        },
        [this, placing, done, decode, source](std::pair<PictureFileRead, QSize> read) mutable {
            if (!read.first) {
                endPlacing(placing);
                done(read.first.fault, std::nullopt);
                return;
            }
            source.path.clear();
            source.bytes = std::move(read.first.bytes);
            decode(std::move(source), read.second);
        },
        fileReadPool());
}

void DocumentStore::acceptDroppedImage(const QByteArray& bytes, const std::optional<QString>& name)
{
    if (isPageLoading()) {
        canCommit();
        if (shell())
            shell()->beep();
        return;
    }
    QString layerName = name ? withoutExtension(*name) : QString();
    if (layerName.isEmpty())
        layerName = QStringLiteral("Dropped image");
    readPictureForPlacing({.bytes = bytes, .asPng = true}, notePlacing(layerName),
                          [this, layerName](PictureFileRead::Fault, const std::optional<ReadyPicture>& picture) {
                              placeOrSayUnreadable(*this, picture, layerName);
                          });
}

std::optional<ReadyPicture> DocumentStore::droppedPicture(const QByteArray& bytes)
{
    // Stored as PNG when it decodes; its size is known then, so it is not decoded again.
    if (const Result<BitmapImage> picture = BitmapImage::load(bytes); picture && !picture->size().isEmpty())
        if (std::optional<QByteArray> png = Renderer::png(picture->image)) {
            QString key = imageContentKey(*png);
            return ReadyPicture{std::move(*png), std::move(key), picture->size()};
        }
    return ReadyPicture::make(bytes);
}

} // namespace ql
