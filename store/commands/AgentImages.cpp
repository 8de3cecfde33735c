/*
 * Places a picture on the shown page, at a requested or computed spot, and answers with a sentence
 * that tells the outcome. Placing and landingFromAPI both take their frame from spotFor, so a
 * predicted landing follows the same rules as a real one. spotFor settles the artboard, then the
 * size, then the origin, because centring needs the size. The picture's bytes join the source
 * before the layer that names them by key is inserted, and the reply is built from the layer as
 * the page finally holds it.
 */
#include "store/DocumentStore.h"

#include "core/picture/BitmapImage.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace ql {

namespace {

constexpr double kLongestPlacedSide = 800;

// NaN and infinity become "not given", so spotFor computes a default instead of letting them
// spread into the frame.
std::optional<double> finiteOnly(std::optional<double> v)
{
    return v && std::isfinite(*v) ? v : std::nullopt;
}

// A side as a whole number toward zero, written without ever converting the double to an
// integer type (a size may be far beyond any integer's range).
QString wholeNumber(double v)
{
    if (!std::isfinite(v))
        return QStringLiteral("0");
    const double t = std::trunc(v);
    // Truncating -0.4 gives negative zero, which would print as "-0"; the comparison treats it as
    // zero and swaps in a plain 0.
    return QString::number(t == 0 ? 0.0 : t, 'f', 0);
}

QString quoted(const QString& text)
{
    return QChar(0x201C) + text + QChar(0x201D);
}

// Where an agent's picture of `pixels` goes: the top-level artboard it goes into (none: the
// page) and its frame there, or the reply that refuses it.
struct Spot {
    // A copy rather than a pointer, so it can still be read after the page has been changed.
    std::optional<Layer> board;
    QRectF frame;
    QString refusal;
};

Spot spotFor(const Page& page, QSize pixels, const std::optional<QString>& artboardNamed, std::optional<double> x,
             std::optional<double> y, std::optional<double> width, std::optional<double> height,
             const std::function<QPointF(QSizeF)>& centred)
{
    x = finiteOnly(x);
    y = finiteOnly(y);
    width = finiteOnly(width);
    height = finiteOnly(height);

    Spot spot;
    std::optional<Layer>& board = spot.board;
    // An empty name counts as no artboard asked for.
    if (artboardNamed && !artboardNamed->isEmpty()) {
        QList<const Layer*> boards;
        for (const Layer& l : page.layers())
            if (l.isArtboard)
                boards << &l;
        // An exact match is tried over all boards before case is ignored: with boards "home" and
        // "Home", asking for "Home" gets the second. Among equal names the first in page order
        // wins.
        for (const Layer* l : boards)
            if (l->name == *artboardNamed) {
                board = *l;
                break;
            }
        if (!board) {
            const QString wanted = artboardNamed->toLower();
            for (const Layer* l : boards)
                if (l->name.toLower() == wanted) {
                    board = *l;
                    break;
                }
        }
        if (!board) {
            QStringList names;
            for (const Layer* l : boards)
                names << l->name;
            spot.refusal = QStringLiteral("No artboard named ") + quoted(*artboardNamed) + QStringLiteral(". Artboards here: ")
                           + (names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", ")));
            return spot;
        }
    }

    const double iw = pixels.width(), ih = pixels.height();
    double w = 0, h = 0;
    // With both sides given the picture's proportions are not kept; with one, the other side
    // follows from them.
    if (width && height) {
        w = *width;
        h = *height;
    } else if (height) {
        // A 400 x 200 picture with height 100 gets width 400 * 100 / 200 = 200. The lower limit of
        // 1 avoids dividing by zero for an empty picture.
        w = iw * *height / std::max(ih, 1.0);
        h = *height;
    } else if (width) {
        w = *width;
        h = ih * *width / std::max(iw, 1.0);
    } else {
        // The longer side has to fit the board's shorter one, and the cap of 1 prevents enlarging.
        // A 1600 x 1200 picture on a 400 x 800 board gets s = 0.25 and becomes 400 x 300; outside
        // a board s = 0.5 makes it 800 x 600.
        const double room = board ? std::min(board->frame.width(), board->frame.height()) : kLongestPlacedSide;
        const double s = std::min(room / std::max(iw, ih), 1.0);
        w = iw * s;
        h = ih * s;
    }

    QPointF origin;
    if (board) {
        // Positions on a board count from its own corner, and x and y default separately. The 400
        // x 300 picture on the 400 x 800 board lands at (0, 250).
        origin = QPointF(x.value_or((board->frame.width() - w) * 0.5), y.value_or((board->frame.height() - h) * 0.5));
    } else {
        const QPointF middle = centred(QSizeF(w, h));
        origin = QPointF(x.value_or(middle.x()), y.value_or(middle.y()));
    }
    spot.frame = QRectF(origin, QSizeF(w, h));
    return spot;
}

} // namespace

QString DocumentStore::placeImageFromAPI(const QByteArray& data, const QString& name,
                                         const std::optional<QString>& artboardNamed, std::optional<double> x,
                                         std::optional<double> y, std::optional<double> width,
                                         std::optional<double> height)
{
    if (!source())
        return QStringLiteral("No document open.");
    return placePictureFromAPI(ReadyPicture::make(data), name, artboardNamed, x, y, width, height);
}

QString DocumentStore::placePictureFromAPI(const std::optional<ReadyPicture>& picture, const QString& name,
                                           const std::optional<QString>& artboardNamed, std::optional<double> x,
                                           std::optional<double> y, std::optional<double> width,
                                           std::optional<double> height)
{
    if (!source())
        return QStringLiteral("No document open.");
    if (!picture)
        return QStringLiteral("That file isn't a readable image.");
    if (!page())
        return QStringLiteral("No page.");
    // The shown page is still the one before a page switch: placing now would put the picture
    // there, in the place of the page being loaded.
    if (isPageLoading())
        return QStringLiteral("The page is still loading; nothing was placed. Try again in a moment.");
    const Spot spot = spotFor(*page(), picture->size, artboardNamed, x, y, width, height,
                              [this](QSizeF size) { return insertionPoint(size); });
    if (!spot.refusal.isEmpty())
        return spot.refusal;
    const std::optional<Layer>& board = spot.board;

    const QString key = picture->key;
    replaceSource(source()->adding(picture->bytes, key));

    Layer layer(LayerKind::image);
    layer.imageKey = key;
    layer.name = name.isEmpty() ? QStringLiteral("Image") : name;
    layer.frame = spot.frame;
    // The id and name are copied now because the layer is moved away inside the transaction.
    const QString id = layer.id;
    const QString layerName = layer.name;
    const std::optional<QString> parent = board ? std::optional<QString>(board->id) : std::nullopt;
    mutatePage(QStringLiteral("Place Image"), [&](Page& page) {
        // The child count is the index just past the last child, so the picture goes in front of
        // its siblings.
        const int front = int(page.children(parent).size());
        page.insertLayer(std::move(layer), parent, front);
    });
    // Looked up again by id, since the change may not have gone through and the page may have
    // adjusted the frame.
    const Layer* placed = page() ? page()->layer(id) : nullptr;
    if (!placed)
        return QStringLiteral("The picture could not be placed.");
    setSelection({id});

    // The size as placed, after the page's repair of impossible geometry.
    QString reply = QStringLiteral("Placed ") + quoted(layerName) + QStringLiteral(" (")
                    + wholeNumber(placed->frame.width()) + QChar(0x00D7) + wholeNumber(placed->frame.height()) + u')';
    // A board is found only through a given name, so artboardNamed holds a value here.
    if (board)
        reply += QStringLiteral(" in ") + quoted(*artboardNamed);
    return reply + u'.';
}

std::optional<QRectF> DocumentStore::landingFromAPI(QSize pixels, const std::optional<QString>& artboardNamed,
                                                    std::optional<double> x, std::optional<double> y,
                                                    std::optional<double> width, std::optional<double> height) const
{
    if (!page() || isPageLoading())
        return std::nullopt;
    const Spot spot = spotFor(*page(), pixels, artboardNamed, x, y, width, height,
                              [this](QSizeF size) { return insertionPoint(size); });
    if (!spot.refusal.isEmpty())
        return std::nullopt;
    // A frame on a board is relative to that board, so it is shifted into page coordinates: (0,
    // 250) on a board at (1000, 0) becomes (1000, 250).
    return spot.board ? spot.frame.translated(spot.board->frame.topLeft()) : spot.frame;
}

} // namespace ql
