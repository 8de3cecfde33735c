// Nested viewports (<svg>, <symbol> through <use>), <use> itself and pictures (<image>).

#include "core/svg/SvgConverter.h"

#include "core/geom/Geometry.h"
#include "core/picture/BitmapImage.h"
#include "core/picture/PictureFile.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QRegularExpression>
#include <zlib.h>

namespace ql::svgimport {

// Builds a group from the children of `e` in a new coordinate system, then clips it to the
// viewport rectangle. A size passed in wins over the element's own width and height, and a side
// named nowhere takes the full extent of the surrounding viewport. `ctx` is a copy, so the matrix
// and viewport set here reach the children but not the caller.
std::optional<Layer> Converter::convertViewport(const Element& e, const Element& sizeSource, Context ctx,
                                                const Local& local, std::optional<QSizeF> size)
{
    // A symbol is given no offset of its own: convertUse has already moved the matrix by the x and
    // y of the <use>, and adding them here would shift the content twice.
    const bool symbol = e.name == u"symbol";
    auto length = [&](const Element& from, const char* key, Axis axis) {
        return parseLength(from.attribute(QLatin1String(key)), axis, ctx.lengths);
    };
    const double x = symbol ? 0 : length(sizeSource, "x", Axis::x).value_or(0);
    const double y = symbol ? 0 : length(sizeSource, "y", Axis::y).value_or(0);
    const double fullW = ctx.lengths.viewport.width(), fullH = ctx.lengths.viewport.height();
    double w = size ? size->width() : length(e, "width", Axis::x).value_or(fullW);
    double h = size ? size->height() : length(e, "height", Axis::y).value_or(fullH);
    // A zero or negative side draws nothing. Written as a negated test, it would turn away NaN as
    // well.
    if (!(w > 0) || !(h > 0))
        return std::nullopt;
    const QRectF viewport(x, y, w, h);
    const auto viewBox = parseViewBox(e.attribute(QStringLiteral("viewBox")));
    // The viewport rectangle is measured in the space outside the view box, so the clip below
    // needs the matrix as it was before the view box is applied.
    const QTransform outer = ctx.ctm;
    if (viewBox) {
        // QTransform applies the left factor first: view box to viewport, then viewport to page.
        // With a view box of 0 0 10 10 in a 100 by 100 viewport at the origin, the point (5, 5)
        // goes to (50, 50) before the outer matrix sees it.
        ctx.ctm = viewBoxTransform(*viewBox, parseAspectRatio(e.attribute(QStringLiteral("preserveAspectRatio"))),
                                   viewport)
            * ctx.ctm;
        // Percentages inside are taken of the view box, not of the viewport: 50% of a view box 10
        // wide is 5 units, which the matrix then enlarges.
        ctx.lengths.viewport = viewBox->size();
    } else {
        // Without a view box the scale stays as it was and only the origin moves.
        ctx.ctm = QTransform::fromTranslate(x, y) * ctx.ctm;
        ctx.lengths.viewport = QSizeF(w, h);
    }
    auto group = makeGroup(convertChildren(e, ctx), nameOf(e));
    if (!group || local.overflowVisible || ctx.clipMode)
        return group;
    clipToViewport(*group, viewport, outer);
    return group;
}

// Draws the local element that href names, at the place of the <use>. The target stays in
// `active_` while it is being converted, which is how loops running through several elements are
// found. Symbols and nested <svg> targets go through convertViewport because the <use> can set
// their size; other targets go to convertElement.
std::optional<Layer> Converter::convertUse(const Element& use, Context ctx, const Local& local)
{
    const QString href = use.href().trimmed();
    const QString id = hrefTarget(href);
    if (id.isEmpty()) {
        // A missing href is skipped silently. The note is cut to 80 characters because an href can
        // hold a whole data URI.
        if (!href.isEmpty())
            note(QStringLiteral("Content from other files was not loaded (%1)").arg(href.left(80)));
        return std::nullopt;
    }
    const Element* target = tree_.byId.value(id);
    if (!target)
        return std::nullopt;
    // Catches a <use> that sits inside its own target, as in a group "a" holding a <use> of "#a".
    // The target would contain itself, whether or not it is in `active_` yet.
    for (const Element* up = &use; up; up = up->parent)
        if (up == target) {
            note(QStringLiteral("A <use> element that refers to itself was left out"));
            return std::nullopt;
        }
    // Catches longer loops: a <use> draws a, a uses b, and b uses a again. On the third step a is
    // still in `active_`.
    if (active_.contains(target)) {
        note(QStringLiteral("A <use> element that refers to itself was left out"));
        return std::nullopt;
    }
    // Chains without a loop can still be deep, and each level adds recursion, so the depth has its
    // own cap.
    if (ctx.useDepth >= limits_.maxUseDepth) {
        note(QStringLiteral("<use> elements nested more than %1 deep were left out").arg(limits_.maxUseDepth));
        return std::nullopt;
    }
    // `ctx` is a copy, so the count falls back by itself when this call returns.
    ++ctx.useDepth;
    const double x = parseLength(use.attribute(QStringLiteral("x")), Axis::x, ctx.lengths).value_or(0);
    const double y = parseLength(use.attribute(QStringLiteral("y")), Axis::y, ctx.lengths).value_or(0);
    // The shift is applied before the existing matrix, so x and y are measured in the user space
    // of the <use> and are scaled and turned with it.
    ctx.ctm = QTransform::fromTranslate(x, y) * ctx.ctm;
    ctx.contextPaint = useContextPaint(*target, ctx);

    // Must be paired with the remove below, so nothing between the two may return early. A target
    // left in the set would make the next <use> of it look like a loop.
    active_.insert(target);
    std::optional<Layer> layer;
    if (target->name == u"symbol" || target->name == u"svg") {
        Local targetLocal;
        Context inner = derive(*target, ctx, targetLocal);
        // A symbol keeps the matrix of the <use>, dropping whatever derive made of it; a nested
        // <svg> keeps the derived one.
        inner.ctm = target->name == u"symbol" ? ctx.ctm : inner.ctm;
        std::optional<QSizeF> size;
        auto w = parseLength(use.attribute(QStringLiteral("width")), Axis::x, ctx.lengths);
        auto h = parseLength(use.attribute(QStringLiteral("height")), Axis::y, ctx.lengths);
        // For a symbol the size is settled here in full: the side given on the <use>, else the
        // symbol's own, else the surrounding viewport's.
        if (target->name == u"symbol") {
            if (!w)
                w = parseLength(target->attribute(QStringLiteral("width")), Axis::x, ctx.lengths);
            if (!h)
                h = parseLength(target->attribute(QStringLiteral("height")), Axis::y, ctx.lengths);
            size = QSizeF(w.value_or(ctx.lengths.viewport.width()), h.value_or(ctx.lengths.viewport.height()));
        } else if (w || h) {
            // An <svg> target gets a size only when the <use> names at least one side; otherwise
            // convertViewport reads the element's own. A <use> with width 50 on an <svg> of 20 by
            // 30 gives 50 by 30.
            size = QSizeF(w.value_or(parseLength(target->attribute(QStringLiteral("width")), Axis::x, ctx.lengths)
                                         .value_or(ctx.lengths.viewport.width())),
                          h.value_or(parseLength(target->attribute(QStringLiteral("height")), Axis::y, ctx.lengths)
                                         .value_or(ctx.lengths.viewport.height())));
        }
        // Display is tested first, so a target that is not displayed never reaches spend().
        if (targetLocal.display && spend())
            layer = convertViewport(*target, *target, inner, targetLocal, size);
        if (layer && targetLocal.opacity < 1)
            layer->opacity *= targetLocal.opacity;
    } else {
        layer = convertElement(*target, ctx);
    }
    active_.remove(target);
    Q_UNUSED(local);
    // A name on the <use> replaces the target's, so several uses of one element can be told apart.
    if (layer && !nameOf(use).isEmpty())
        layer->name = nameOf(use);
    return layer;
}


// Splits the URI at its first comma: the header's first part becomes `mime`, and a "base64" part
// anywhere in the header picks the decoding. "data:image/png;base64,AAAA" gives "image/png" and
// three zero bytes. The caller must have checked for the five-character "data:" prefix, which is
// skipped unread. `mime` is set even when decoding then fails.
std::optional<QByteArray> Converter::decodeDataUri(const QString& href, QString& mime)
{
    const qsizetype comma = href.indexOf(u',');
    if (comma < 0)
        return std::nullopt;
    const QString header = href.mid(5, comma - 5);
    const QStringList parts = header.split(u';');
    mime = parts.value(0).trimmed().toLower();
    const bool base64 = parts.contains(QStringLiteral("base64"), Qt::CaseInsensitive);
    const QStringView payload = QStringView(href).mid(comma + 1);
    if (base64) {
        QByteArray text;
        text.reserve(payload.size());
        // Blanks are dropped because long payloads are often wrapped over lines and the strict
        // decoder would refuse them. A non-ASCII character becomes '?', which is outside the
        // base64 alphabet, so it fails the decoding instead of being narrowed to some valid
        // letter.
        for (QChar c : payload)
            if (!c.isSpace())
                text += char(c.unicode() < 128 ? c.unicode() : '?');
        const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        return decoded.decoded;
    }
    // Plain payloads are percent-encoded: "%3Csvg" becomes "<svg".
    return QByteArray::fromPercentEncoding(payload.toUtf8());
}

// Looks the element up by its address and decodes on the first request only, so elements must keep
// their addresses as long as this cache is used.
std::optional<std::pair<QString, QSize>> Converter::picture(const Element& e)
{
    const auto cached = pictures_.constFind(&e);
    if (cached != pictures_.constEnd())
        return *cached;
    std::optional<std::pair<QString, QSize>> result = decodePicture(e);
    // Failures are stored too. A second request then neither decodes again nor counts against the
    // budget again, and an SVG picture stays findable in `svgPictures_` from the first pass.
    pictures_.insert(&e, result);
    return result;
}

// Reads a picture named by a relative link. The link's form is checked first, then the resolved
// path against the permitted folder, then the chain of pictures being drawn, and only then is the
// file read. `file` is set only on success; each failure leaves a note.
std::optional<QByteArray> Converter::linkedPicture(const QString& href, QString& file)
{
    const QString shown = href.left(80);
    const QUrl url(href);
    const QString path = url.path(QUrl::FullyDecoded);
    // "C:/a.png" is caught here as well, since QUrl takes the drive letter for a scheme. The empty
    // path covers links such as "#part" that name no file.
    if (!url.scheme().isEmpty() || href.startsWith(u'/') || href.startsWith(u'\\') || !url.host().isEmpty()
        || QDir::isAbsolutePath(path) || path.isEmpty()) {
        note(QStringLiteral("Pictures linked by an absolute path or a web address were not loaded (%1)").arg(shown));
        return std::nullopt;
    }
    // An empty root means there is no folder that links may read from.
    if (pictureRoot_.isEmpty()) {
        note(QStringLiteral("Pictures linked from outside the file were not loaded (%1)").arg(shown));
        return std::nullopt;
    }
    // Symbolic links are resolved before the check, so neither `..` nor a link leads out.
    const QString resolved = QFileInfo(QDir(pictureBase_).filePath(path)).canonicalFilePath();
    // canonicalFilePath gives an empty string for a path that does not exist.
    if (resolved.isEmpty()) {
        note(QStringLiteral("A linked picture was not found (%1)").arg(shown));
        return std::nullopt;
    }
    // The closing slash makes the prefix test stop at a folder boundary. Without it a root of /art
    // would also admit /artwork/a.png.
    const QString inside = pictureRoot_.endsWith(u'/') ? pictureRoot_ : pictureRoot_ + u'/';
    if (!resolved.startsWith(inside)) {
        note(QStringLiteral("Pictures outside the drawing's folder were not loaded (%1)").arg(shown));
        return std::nullopt;
    }
    // `picturesOpen_` holds the SVG files on the way down to this one, so a.svg linking to b.svg,
    // which links back to a.svg, ends here.
    if (picturesOpen_.contains(resolved)) {
        note(QStringLiteral("A picture that shows itself was left out (%1)").arg(shown));
        return std::nullopt;
    }
    // Linked files share one byte budget with embedded pictures. It is held at zero or above, so
    // the reader never gets a negative allowance.
    const qint64 left = std::max<qint64>(0, limits_.maxImageBytes - imageBytes_);
    // The resolved path holds no links; one put in its place since is refused at the open.
    PictureFileRead read = readPictureFile(resolved, left, true);
    switch (read.fault) {
    case PictureFileRead::Fault::none:
        file = resolved;
        return std::move(read.bytes);
    case PictureFileRead::Fault::tooLarge:
        // The shift by 20 turns bytes into MB: 67108864 becomes 64.
        note(QStringLiteral("Pictures beyond %1 MB in all were left out").arg(limits_.maxImageBytes >> 20));
        return std::nullopt;
    case PictureFileRead::Fault::notRegular:
        note(QStringLiteral("Linked pictures that are not ordinary files were not loaded (%1)").arg(shown));
        return std::nullopt;
    case PictureFileRead::Fault::cannotOpen:
    case PictureFileRead::Fault::changed:
        break;
    }
    note(QStringLiteral("A linked picture couldn't be read (%1)").arg(shown));
    return std::nullopt;
}

// Has three outcomes that convertImage tells apart: a key and size for a bitmap, nothing but an
// entry in `svgPictures_` for an SVG drawing, and nothing at all for a picture left out.
std::optional<std::pair<QString, QSize>> Converter::decodePicture(const Element& e)
{
    const QString href = e.href().trimmed();
    if (href.isEmpty())
        return std::nullopt;
    QString mime;
    QString file;
    std::optional<QByteArray> bytes;
    // The decoded size is estimated from the text before any decoding, so an oversized picture is
    // refused without being unpacked: 4000 characters count as 3000 bytes.
    if (href.startsWith(QStringLiteral("data:"), Qt::CaseInsensitive)) {
        // Encoded text is at least as long as the bytes it holds.
        if (imageBytes_ + href.size() * 3 / 4 > limits_.maxImageBytes) {
            note(QStringLiteral("Embedded pictures beyond %1 MB in all were left out").arg(limits_.maxImageBytes >> 20));
            return std::nullopt;
        }
        bytes = decodeDataUri(href, mime);
        if (!bytes || bytes->isEmpty()) {
            note(QStringLiteral("A damaged embedded picture was left out"));
            return std::nullopt;
        }
    } else {
        bytes = linkedPicture(href, file);
        if (!bytes)
            return std::nullopt;
        // A link carries no media type, so the file ending stands in for one. Embedded pictures
        // have theirs from the URI header.
        if (href.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)
            || href.endsWith(QStringLiteral(".svgz"), Qt::CaseInsensitive))
            mime = QStringLiteral("image/svg+xml");
    }
    // The bytes decide before the declared type does: a PNG labelled as SVG is still taken as a
    // PNG.
    auto size = pictureSize(*bytes);
    if (!size && (mime.contains(QStringLiteral("svg")) || looksLikeSvg(*bytes))) {
        // The bytes are set aside for convertSvgPicture. `file` is empty for an embedded picture,
        // which later decides the folder its own links start from.
        svgPictures_.insert(&e, *bytes);
        svgPictureFiles_.insert(&e, file);
        return std::nullopt;
    }
    // A RIFF file has its tag in bytes 0 to 3, a length in 4 to 7 and the form type in 8 to 11,
    // hence the look at offset 8.
    if (!size && bytes->startsWith("RIFF") && bytes->mid(8, 4) == "WEBP") {
        // Documents keep PNG, JPEG and GIF pictures; a WebP picture is stored as PNG.
        if (const auto decoded = BitmapImage::load(*bytes)) {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            if (decoded->image.save(&buffer, "PNG")) {
                // From here on the PNG is the picture: key, size and budget are all taken from it.
                // If decoding or saving fails, `size` stays empty and the check below reports the
                // picture.
                bytes = png;
                size = pictureSize(png);
            }
        }
    }
    if (!size) {
        note(QStringLiteral("Pictures that are damaged or not PNG, JPEG, GIF, WebP or SVG were left out"));
        return std::nullopt;
    }
    // The product is taken in 64 bits because pictureSize allows sides up to 100000, and 100000 ×
    // 100000 does not fit an int.
    if (qint64(size->width()) * size->height() > BitmapImage::kMaxPixels) {
        note(QStringLiteral("Pictures over %1 million pixels were left out").arg(BitmapImage::kMaxPixels / 1'000'000));
        return std::nullopt;
    }
    // The key is derived from the content, so the same picture used by ten elements is stored and
    // charged once.
    const QString key = imageContentKey(*bytes);
    if (!images_.contains(key)) {
        if (imageBytes_ + bytes->size() > limits_.maxImageBytes) {
            note(QStringLiteral("Pictures beyond %1 MB in all were left out").arg(limits_.maxImageBytes >> 20));
            return std::nullopt;
        }
        imageBytes_ += bytes->size();
        images_.insert(key, *bytes);
    }
    return std::pair{key, *size};
}

bool Converter::looksLikeSvg(const QByteArray& bytes)
{
    if (bytes.startsWith("\x1f\x8b"))
        return true; // compressed: only SVG is read that way here
    // Only the first 4096 bytes are searched, which leaves room for an XML declaration and
    // comments before the root. ":svg" finds a root written with a namespace prefix.
    const QByteArray head = bytes.left(4096);
    return head.contains("<svg") || head.contains(":svg");
}

// The box an <image> is drawn in: x, y, width and height, with a missing (or auto) size taken
// from the picture's own, keeping its proportions when one side is given.
std::optional<QRectF> Converter::imageViewport(const Element& e, const Context& ctx, QSizeF intrinsic)
{
    const LengthContext& L = ctx.lengths;
    const double x = parseLength(e.attribute(QStringLiteral("x")), Axis::x, L).value_or(0);
    const double y = parseLength(e.attribute(QStringLiteral("y")), Axis::y, L).value_or(0);
    auto w = parseLength(e.attribute(QStringLiteral("width")), Axis::x, L);
    auto h = parseLength(e.attribute(QStringLiteral("height")), Axis::y, L);
    const double iw = intrinsic.width(), ih = intrinsic.height();
    // Must come before the divisions below.
    if (!(iw > 0) || !(ih > 0))
        return std::nullopt;
    if (!w && !h) {
        w = iw;
        h = ih;
    } else if (!w) {
        // A picture of 200 by 100 with only a height of 50 becomes 100 wide.
        w = *h * iw / ih;
    } else if (!h) {
        h = *w * ih / iw;
    }
    // A side given as 0 is not a missing side: it is kept and ends here, drawing nothing. The
    // products above can overflow, so finiteness is checked again.
    if (!(*w > 0) || !(*h > 0) || !std::isfinite(*w) || !std::isfinite(*h))
        return std::nullopt;
    return QRectF(x, y, *w, *h);
}

// Calls picture() before looking in `svgPictures_`, since that call is what fills it.
std::optional<Layer> Converter::convertImage(const Element& e, const Context& ctx)
{
    const auto found = picture(e);
    if (!found) {
        const auto svg = svgPictures_.constFind(&e);
        if (svg == svgPictures_.constEnd())
            return std::nullopt;
        return convertSvgPicture(*svg, e, ctx);
    }
    const auto& [key, pixels] = *found;
    const double iw = pixels.width(), ih = pixels.height();
    const auto viewport = imageViewport(e, ctx, QSizeF(iw, ih));
    if (!viewport)
        return std::nullopt;

    // Fit the picture into its box; a sliced picture keeps the box and crops the rest.
    const AspectRatio aspect = parseAspectRatio(e.attribute(QStringLiteral("preserveAspectRatio")));
    const QTransform fit = viewBoxTransform(QRectF(0, 0, iw, ih), aspect, *viewport);
    const QRectF placed = fit.mapRect(QRectF(0, 0, iw, ih));
    // Without slicing, the layer takes the fitted area, not the whole viewport: a 200 by 100
    // picture centred in a 100 by 100 box gets a box of 100 by 50 at y = 25.
    QRectF box = placed;
    std::optional<QRectF> crop;
    if (aspect.x != AspectRatio::Align::none && aspect.slice) {
        box = *viewport;
        // The viewport is mapped back into picture pixels and stored as fractions. A 200 by 100
        // picture slicing a 100 by 100 box has scale 1 and starts at x = -50, so pixels 50 to 150
        // show and the crop is x 0.25, width 0.5, full height.
        const QRectF visible = fit.inverted().mapRect(*viewport);
        crop = QRectF(visible.x() / iw, visible.y() / ih, visible.width() / iw, visible.height() / ih);
    }

    Layer layer = newLayer(LayerKind::image);
    // placeSkewedBox writes to the layer only once it is sure to succeed, so after a false the
    // layer reaches placeBox untouched.
    if (!placeSkewedBox(layer, box, ctx.ctm) && !placeBox(layer, box, ctx.ctm))
        return std::nullopt;
    layer.imageKey = key;
    layer.imageEdits.edit().crop = crop;
    layer.visible = ctx.style.visible;
    return layer;
}

// A picture under a skewing transform: the frame holds the parallelogram's bounds and the warp
// its corners, so the picture is drawn skewed. False when the transform has no skew.
bool Converter::placeSkewedBox(Layer& layer, const QRectF& box, const QTransform& ctm)
{
    const double m11 = ctm.m11(), m12 = ctm.m12(), m21 = ctm.m21(), m22 = ctm.m22();
    const double sx = std::hypot(m11, m12);
    // The dot product of the transformed axes is zero when they are perpendicular, as after any
    // pure turn. Axes (1, 0) and (0.5, 1) give 0.5 and count as skewed. Dividing by sx² keeps the
    // threshold independent of scale.
    if (!(sx > 0) || std::abs((m11 * m21 + m12 * m22) / (sx * sx)) <= 1e-6 || !box.isValid())
        return false;
    // A polygon made from a rectangle repeats its first point at the end; only the four distinct
    // corners are wanted, clockwise from the top left.
    const QPolygonF corners = ctm.map(QPolygonF(box)).mid(0, 4);
    const QRectF frame = corners.boundingRect();
    if (!withinRange(frame) || !(frame.width() > 0) || !(frame.height() > 0))
        return false;
    std::array<QPointF, 4> unit;
    // Corners become fractions of the frame. A 100 by 100 box skewed by half its height has
    // corners at x 0, 100, 150 and 50 in a frame 150 wide, so their x fractions are 0, 0.667, 1
    // and 0.333.
    for (int i = 0; i < 4; ++i)
        unit[size_t(i)] = QPointF((corners[i].x() - frame.x()) / frame.width(), (corners[i].y() - frame.y()) / frame.height());
    layer.frame = frame;
    layer.imageEdits.edit().warp = unit;
    return true;
}

// Adds a mask that clips a group to a viewport (in the user space `outer` maps to the page),
// unless everything already lies inside it. The mask draws nothing of its own.
void Converter::clipToViewport(Layer& group, const QRectF& viewport, const QTransform& outer)
{
    const PathData clip = PathData::rect(viewport).transformed(outer);
    const QRectF clipBounds = clip.bounds();
    // The shortcut holds only without rotation or skew, when the clip fills its own bounds. A
    // turned clip is smaller than its bounds, so a group inside the bounds could still stick out
    // of the clip. The tolerance absorbs rounding.
    const bool axisAligned = outer.m12() == 0 && outer.m21() == 0;
    if (axisAligned && clipBounds.adjusted(-1e-6, -1e-6, 1e-6, 1e-6).contains(group.frame))
        return;
    if (!clip.isFinite() || !withinRange(clipBounds))
        return;
    Layer mask = newLayer(LayerKind::path);
    mask.name = QStringLiteral("Viewport");
    mask.isMask = true;
    mask.frame = clipBounds;
    // The path is stored relative to its frame: a clip starting at (30, 40) is moved to start at
    // (0, 0), and the frame carries the offset.
    mask.path = clip.transformed(QTransform::fromTranslate(-clipBounds.x(), -clipBounds.y()));
    insertFirst(group, std::move(mask));
}

// The size an SVG drawing has on its own: its width and height, or its viewBox's; 100 × 100
// when it names neither.
QSizeF Converter::intrinsicSize(const Element& root)
{
    // The default context is used because a root has no surroundings: 2em is 32 at the default
    // font size of 16. Percentages have nothing to refer to and count as not given.
    const LengthContext lengths;
    auto absolute = [&](const char* key, Axis axis) -> std::optional<double> {
        const QString text = root.attribute(QLatin1String(key)).trimmed();
        if (text.isEmpty() || text.endsWith(u'%'))
            return std::nullopt;
        const auto v = parseLength(text, axis, lengths);
        if (!v || !(*v > 0) || *v > kMaxCoordinate)
            return std::nullopt;
        return v;
    };
    auto width = absolute("width", Axis::x);
    auto height = absolute("height", Axis::y);
    const auto viewBox = parseViewBox(root.attribute(QStringLiteral("viewBox")));
    // Has to run before the fallback to 100, so that the view box gets its chance to fill a
    // missing side.
    completeFromViewBox(width, height, viewBox);
    return QSizeF(width.value_or(100), height.value_or(100));
}

// Unpacks in pieces of 16 KB and gives either the whole content or nothing. `cap` limits the
// unpacked size, since a small input can expand enormously.
std::optional<QByteArray> Converter::gunzipped(const QByteArray& bytes, qint64 cap)
{
    z_stream stream{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return std::nullopt;
    QByteArray out;
    // zlib declares its input pointer without const; inflate only reads from it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    int status = Z_OK;
    char chunk[16384];
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            break;
        out.append(chunk, qsizetype(sizeof chunk - stream.avail_out));
        // Checked after each piece, so the buffer passes the cap by one piece at most. Any status
        // other than Z_STREAM_END makes the final test fail.
        if (out.size() > cap) {
            status = Z_MEM_ERROR;
            break;
        }
        if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0)
            break; // the input ends before the stream does
    }
    // The loop leaves by break, never by return, so the zlib state is released on every path.
    inflateEnd(&stream);
    // Truncated data stops short of the stream's end and yields nothing, not a partial drawing.
    if (status != Z_STREAM_END)
        return std::nullopt;
    return out;
}

// An embedded SVG picture becomes editable layers: its drawing is read by a converter of its
// own (styles and ids stay within the picture), fitted into the image's box like a picture
// of its own size, and clipped to what the picture shows.
std::optional<Layer> Converter::convertSvgPicture(const QByteArray& data, const Element& e, const Context& ctx)
{
    if (pictureDepth_ >= kMaxPictureDepth) {
        note(QStringLiteral("SVG pictures nested more than %1 deep were left out").arg(kMaxPictureDepth));
        return std::nullopt;
    }
    // Every copy is read anew, so every copy counts against the pictures' budget.
    const qint64 left = limits_.maxImageBytes - imageBytes_;
    QByteArray bytes = data;
    if (bytes.startsWith("\x1f\x8b")) {
        // The smaller of the remaining budget and the file limit applies while unpacking, before
        // the content is held in full.
        auto unpacked = gunzipped(bytes, std::min(left, limits_.maxFileBytes));
        if (!unpacked) {
            note(QStringLiteral("A damaged or too large embedded SVG picture was left out"));
            return std::nullopt;
        }
        bytes = std::move(*unpacked);
    }
    if (bytes.size() > left) {
        note(QStringLiteral("Embedded pictures beyond %1 MB in all were left out").arg(limits_.maxImageBytes >> 20));
        return std::nullopt;
    }
    imageBytes_ += bytes.size();

    TreeLimits treeLimits;
    // Nesting carries on counting inside the picture: with a limit of 100 and the image at depth
    // 30, the picture gets 70.
    treeLimits.maxDepth = std::max(1, limits_.maxDepth - ctx.depth);
    treeLimits.maxElements = limits_.maxElements;
    const Tree tree = parseTree(bytes, treeLimits);
    if (!tree.error.isEmpty() || !tree.root) {
        note(QStringLiteral("A damaged embedded SVG picture was left out"));
        return std::nullopt;
    }
    const Element& root = *tree.root;
    const QSizeF size = intrinsicSize(root);
    const auto viewport = imageViewport(e, ctx, size);
    if (!viewport)
        return std::nullopt;
    const QRectF own(QPointF(0, 0), size);
    const QTransform fit =
        viewBoxTransform(own, parseAspectRatio(e.attribute(QStringLiteral("preserveAspectRatio"))), *viewport);
    // When the picture is fitted whole, this is its own area; when it is sliced, the viewport cuts
    // it down.
    const QRectF shown = fit.mapRect(own).intersected(*viewport);

    // The picture spends what is left of this drawing's caps.
    SVGReader::Limits limits = limits_;
    // The counters may already stand at or past their caps, so what is left is held at zero.
    limits.maxLayers = std::max(0, limits_.maxLayers - layers_);
    limits.maxInstances = std::max(0, limits_.maxInstances - instances_);
    limits.maxPathElements = std::max<qint64>(0, limits_.maxPathElements - pathElements_);
    limits.maxTotalTextChars = std::max<qint64>(0, limits_.maxTotalTextChars - textChars_);
    limits.maxImageBytes = std::max<qint64>(0, limits_.maxImageBytes - imageBytes_);
    limits.maxDepth = treeLimits.maxDepth;
    Converter inner(limits, fonts_, tree);
    inner.pictureDepth_ = pictureDepth_ + 1;
    // Its own links start from its own folder, and never lead back to a picture being drawn.
    const QString file = svgPictureFiles_.value(&e);
    inner.pictureRoot_ = pictureRoot_;
    // Links in a linked picture are relative to that file's folder. An embedded picture has no
    // folder and uses the one of the drawing around it. The permitted root stays the same for
    // both.
    inner.pictureBase_ = file.isEmpty() ? pictureBase_ : QFileInfo(file).absolutePath();
    inner.picturesOpen_ = picturesOpen_;
    if (!file.isEmpty())
        inner.picturesOpen_.append(file);

    Local local;
    // Starts from a fresh context, so fill, font and other styles around the <image> do not flow
    // into the picture.
    Context start;
    start.depth = 0;
    start.lengths.viewport = size;
    start = inner.derive(root, start, local);
    QTransform content;
    if (const auto viewBox = parseViewBox(root.attribute(QStringLiteral("viewBox")))) {
        content = viewBoxTransform(*viewBox, parseAspectRatio(root.attribute(QStringLiteral("preserveAspectRatio"))), own);
        start.lengths.viewport = viewBox->size();
    }
    // Left to right: the picture's view box to its own size, that size to the image's box, the box
    // to the page. With a view box 10 wide, a size of 100 and a box of 50, x = 10 goes to 100 and
    // then to 50. This replaces the matrix derive left in `start`.
    start.ctm = content * fit * ctx.ctm;
    std::vector<Layer> layers;
    if (isFiniteTransform(start.ctm) && local.display)
        layers = inner.convertChildren(root, start);

    // What the picture spent is added back before any return below, so later pictures see the
    // reduced remainder even when this one yields no layers.
    layers_ += inner.layers_;
    instances_ += inner.instances_;
    pathElements_ += inner.pathElements_;
    textChars_ += inner.textChars_;
    imageBytes_ += inner.imageBytes_;
    // The inner layers refer to bitmaps by key, so these must be present in the outer store. Keys
    // come from the content, so a key already there receives the same bytes.
    for (auto it = inner.images_.constBegin(); it != inner.images_.constEnd(); ++it)
        images_.insert(it.key(), it.value());
    for (const QString& text : tree.notes + inner.notes_)
        note(text);
    if (inner.stopped_)
        stopped_ = true;

    auto group = makeGroup(std::move(layers), nameOf(e));
    if (!group)
        return std::nullopt;
    if (local.opacity < 1)
        group->opacity *= local.opacity;
    // `shown` is in the user space of the <image>, so the clip takes the outer matrix and not the
    // one in `start`.
    clipToViewport(*group, shown, ctx.ctm);
    group->visible = ctx.style.visible;
    return group;
}

// Rewrites a CSS transform into attribute syntax. Nothing means no transform was declared, while
// an empty string means "none" was, so a caller can tell the two apart. When several are declared,
// the last in the list is used.
std::optional<QString> Converter::cssTransform(const QList<Declaration>& declarations)
{
    std::optional<QString> found;
    for (const Declaration& d : declarations)
        if (d.name == u"transform")
            found = d.value.trimmed();
    if (!found)
        return std::nullopt;
    if (*found == u"none")
        return QString();
    // CSS writes units where SVG's syntax has plain numbers: px for lengths, angles in deg,
    // rad, grad or turn; a comma-free list of functions reads the same in both.
    static const QRegularExpression unit(QStringLiteral("(-?[0-9.]+(?:[eE][-+]?[0-9]+)?)(px|deg|rad|grad|turn)\\b"));
    QString out;
    qsizetype last = 0;
    auto it = unit.globalMatch(*found);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Text between the matches is copied unchanged, so "translate(10px, 5px)" comes out as
        // "translate(10, 5)".
        out += QStringView(*found).mid(last, m.capturedStart() - last);
        double v = m.captured(1).toDouble();
        const QString u = m.captured(2);
        // Angles end up in degrees: 0.25turn and 100grad both become 90. Numbers in px and deg
        // only lose their unit.
        if (u == u"rad")
            v *= 180 / kPi;
        else if (u == u"grad")
            v *= 0.9;
        else if (u == u"turn")
            v *= 360;
        out += QString::number(v, 'g', 12);
        last = m.capturedEnd();
    }
    // The tail after the last match holds at least the closing parenthesis of a well-formed list;
    // without a match it is the whole text.
    out += QStringView(*found).mid(last);
    return out;
}

// Keeps the layers of a drawing that would not show, but switches them off, so the import is not
// empty without explanation.
void Converter::hideUnshownRoot(const Element& root, const Local& local, std::vector<Layer>& layers)
{
    auto zero = [&](const char* key, Axis axis) {
        const auto v = parseLength(root.attribute(QLatin1String(key)), axis, LengthContext());
        // A missing or unreadable length is not zero; only a value that is present and not
        // positive counts.
        return v && !(*v > 0);
    };
    if (local.display && passesConditions(root) && !zero("width", Axis::x) && !zero("height", Axis::y))
        return;
    for (Layer& layer : layers)
        layer.visible = false;
    if (!layers.empty())
        note(QStringLiteral("The drawing does not show (hidden, sized zero or meant for other settings); "
                            "its layers were imported hidden"));
}

void Converter::applyBackground(Layer& board, const Element& root)
{
    std::optional<Color> color;
    for (const Declaration& d : declarationsFor(root))
        if (d.name == u"background-color")
            color = parseColor(QStringView(d.value).trimmed());
    // A fully transparent background adds no fill, so the board does not gain an invisible one.
    if (color && color->alpha > 0)
        board.fills.push_back(Fill{Paint(*color)});
}

// Lists the elements a <switch> may pick. Others, such as <title> or <defs>, are not candidates,
// so they cannot take the place of a drawable child. Names are compared with case.
bool Converter::choosableInSwitch(const Element& e)
{
    static const QSet<QString> drawing{
        QStringLiteral("g"),       QStringLiteral("a"),        QStringLiteral("svg"),
        QStringLiteral("use"),     QStringLiteral("switch"),   QStringLiteral("image"),
        QStringLiteral("text"),    QStringLiteral("foreignObject"), QStringLiteral("rect"),
        QStringLiteral("circle"),  QStringLiteral("ellipse"),  QStringLiteral("line"),
        QStringLiteral("polyline"), QStringLiteral("polygon"), QStringLiteral("path"),
    };
    return drawing.contains(e.name);
}

// Finds the format and pixel size from the file's structure without decoding pixels, so a result
// does not prove that the picture data is intact. Nothing is returned for other formats, which
// decodePicture uses to go on to SVG and WebP.
std::optional<QSize> pictureSize(const QByteArray& bytes)
{
    const auto* d = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    auto be32 = [&](qsizetype i) { return (quint32(d[i]) << 24) | (quint32(d[i + 1]) << 16) | (quint32(d[i + 2]) << 8) | d[i + 3]; };
    auto be16 = [&](qsizetype i) { return int((d[i] << 8) | d[i + 1]); };
    // Takes 64-bit values because a PNG side is read as an unsigned 32-bit number; the limit makes
    // the narrowing to int exact.
    auto sized = [](qint64 w, qint64 h) -> std::optional<QSize> {
        if (w <= 0 || h <= 0 || w > 100000 || h > 100000)
            return std::nullopt;
        return QSize(int(w), int(h));
    };
    if (bytes.startsWith("\x89PNG\r\n\x1a\n")) {
        qsizetype i = 8;
        std::optional<QSize> size;
        bool ended = false;
        // A PNG chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum: 12 bytes
        // besides the data.
        while (i + 12 <= n) {
            const quint32 length = be32(i);
            // A chunk that claims more bytes than remain means a cut-off file. The check also
            // keeps the reads and the step below within the data.
            if (length > quint32(n - i - 12))
                return std::nullopt;
            const QByteArray type = bytes.mid(i + 4, 4);
            if (type == "IHDR" && length >= 8)
                size = sized(be32(i + 8), be32(i + 12));
            i += 12 + qsizetype(length);
            if (type == "IEND") {
                ended = true;
                break;
            }
        }
        // The size counts only once IEND has been reached, so a PNG cut off between chunks is
        // refused too.
        return ended ? size : std::nullopt;
    }
    if (n > 4 && d[0] == 0xff && d[1] == 0xd8) {
        qsizetype i = 2;
        while (i + 4 <= n) {
            if (d[i] != 0xff)
                return std::nullopt;
            const int marker = d[i + 1];
            // JPEG allows extra 0xff bytes before a marker; they are stepped over one at a time.
            if (marker == 0xff) {
                ++i;
                continue;
            }
            // The stored length includes its own two bytes, so less than 2 is invalid, and a
            // length of 16 moves on by 18 with the marker.
            const int length = be16(i + 2);
            if (length < 2 || i + 2 + length > n)
                return std::nullopt;
            // Frame headers lie in 0xc0 to 0xcf, except for three codes in that range that mean
            // other segments, such as Huffman tables at 0xc4.
            const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
            // A frame header stores the height before the width. A length of at least 7 guarantees
            // that both lie inside the data.
            if (frame && length >= 7)
                return sized(be16(i + 7), be16(i + 5));
            i += 2 + length;
        }
        return std::nullopt;
    }
    // GIF stores its sizes low byte first: bytes 0x40 0x01 make 320.
    if ((bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a")) && n >= 10)
        return sized(d[6] | (d[7] << 8), d[8] | (d[9] << 8));
    return std::nullopt;
}

// Splits the matrix into what a layer can hold: frame, rotation, skew and flips. The layer may be
// partly changed when this returns false, so the caller has to discard it, as convertImage does.
bool Converter::placeBox(Layer& layer, const QRectF& box, const QTransform& ctm)
{
    const double m11 = ctm.m11(), m12 = ctm.m12(), m21 = ctm.m21(), m22 = ctm.m22();
    QRectF frame;
    if (m12 == 0 && m21 == 0) {
        frame = ctm.mapRect(box);
        // mapRect gives a rectangle of positive size, so a mirroring scale would be lost without
        // these flags.
        layer.flippedH = m11 < 0;
        layer.flippedV = m22 < 0;
    } else {
        const double sx = std::hypot(m11, m12);
        const double det = m11 * m22 - m12 * m21;
        // A zero determinant flattens the box to a line or a point, and the divisions below need
        // both values to be nonzero.
        if (!(sx > 0) || det == 0)
            return false;
        const double sy = std::abs(det) / sx;
        // The transform is a scale, a horizontal skew, a flip and a turn, in that order.
        const double skew = std::atan((m11 * m21 + m12 * m22) / std::abs(det)) * 180 / kPi;
        // Tiny angles are rounding and become 0. Beyond the largest skew a layer takes, the
        // picture is placed without skew and a note says so.
        if (std::abs(skew) <= kMaxSkew)
            layer.skewX = std::abs(skew) > 1e-6 ? skew : 0;
        else
            note(QStringLiteral("Skewed text and pictures were imported without their skew"));
        // The turn is the direction of the transformed x axis. For a matrix with m12 = 2, m21 = -2
        // and zeros on the diagonal, sx and sy are 2 and the rotation is 90.
        layer.rotation = normalisedDegrees(std::atan2(m12, m11) * 180 / kPi);
        layer.flippedV = det < 0;
        // The frame is stored unturned, so only its centre can be mapped directly; the scaled size
        // is then laid around it. With the matrix above, a 100 by 50 box gets a 200 by 100 frame.
        const QPointF centre = ctm.map(box.center());
        const QSizeF size(box.width() * sx, box.height() * sy);
        frame = QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size);
    }
    if (!withinRange(frame)) {
        note(QStringLiteral("Shapes with coordinates out of range were left out"));
        return false;
    }
    layer.frame = frame;
    return true;
}

} // namespace ql::svgimport
