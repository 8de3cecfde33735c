/*
 * Turns the ways a picture job can fail into text for the chat, the window's alert and the status
 * line, and looks after the artboard a job draws on. boardBeside and cleanUpAbandoned are a pair:
 * the first inserts an empty artboard and returns its id, the second takes that id back and
 * removes the board if it is still blank. Nothing is remembered here between calls, so the caller
 * has to keep the id.
 */
#include "imaging/JobReports.h"

#include "chat/ChatSession.h"
#include "core/geom/Geometry.h"
#include "core/ops/Arrange.h"
#include "store/DocumentStore.h"

namespace ql {

namespace {

using Kind = ModelConnector::Failure::Kind;

// The count is tested before any layer is looked up, since several layers have no single kind to
// name. One selected id that the page doesn't hold, or a store without a page, reads the same as
// an empty selection.
QString selectionDescription(const DocumentStore& store)
{
    const QSet<QString>& selection = store.selection();
    if (selection.size() >= 2)
        return QStringLiteral("You have ") + QString::number(selection.size()) + QStringLiteral(" layers selected.");
    const Layer* layer = selection.size() == 1 && store.page() ? store.page()->layer(*selection.begin()) : nullptr;
    if (!layer)
        return QStringLiteral("Nothing is selected.");
    // There is no default case: a new LayerKind without a line here would leave the phrase empty
    // and a gap in the sentence.
    QString phrase;
    switch (layer->kind) {
    case LayerKind::group: phrase = layer->isArtboard ? QStringLiteral("an artboard") : QStringLiteral("a group"); break;
    case LayerKind::shapeGroup: phrase = QStringLiteral("a group of shapes"); break;
    case LayerKind::path: phrase = QStringLiteral("a shape"); break;
    case LayerKind::text: phrase = QStringLiteral("some text"); break;
    case LayerKind::image: phrase = QStringLiteral("a picture"); break;
    }
    return QStringLiteral("You have ") + phrase + QStringLiteral(" selected.");
}

// Nothing drawn: no children, or only groups without children of their own (an empty preview).
bool isBlank(const Layer& board)
{
    // A path, text or picture counts as drawn at once. A group counts as soon as it has any child,
    // even another empty group.
    for (const Layer& child : board.children)
        if (child.kind != LayerKind::group || !child.children.empty())
            return false;
    return true;
}

} // namespace

bool JobReports::settingsCanFix(const ModelConnector::Error& error)
{
    return error.is(Kind::outOfCredits) || error.is(Kind::noKey) || error.is(Kind::notSignedIn);
}

void JobReports::report(const ModelConnector::Error& error, const QString& doing)
{
    DocumentStore::Alarm alarm;
    alarm.title = doing + QStringLiteral(" couldn't finish");
    alarm.detail = error.description();
    alarm.settings = settingsCanFix(error);
    store_.setAlarm(alarm);
    store_.setStatus(alarm.detail);
}

void JobReports::refuse(const QString& feature, const QString& needs)
{
    const QString text = feature + QStringLiteral(" works on ") + needs + QStringLiteral(". ") + selectionDescription(store_);
    chat_.problem(text);
    store_.setStatus(text);
}

void JobReports::needsAccount(const QString& feature)
{
    const QString text = feature + QStringLiteral(" needs your Quillane account. Connect it in Settings.");
    chat_.offerSettings(chat_.problem(text));
    store_.setStatus(text);
}

void JobReports::failRun(const QUuid& activity, const ModelConnector::Error& error, const QString& doing)
{
    const QString description = error.description();
    chat_.endActivity(activity, description, {}, QStringLiteral("changes"), true);
    if (error.is(Kind::outOfCredits))
        chat_.offerCredits(activity);
    store_.setStatus(doing + QStringLiteral(" failed: ") + description);
}

std::optional<JobReports::Board> JobReports::boardBeside(const QString& pictureID, const QString& naming)
{
    if (!store_.page())
        return std::nullopt;
    const Page& page = *store_.page();
    const Layer* picture = page.layer(pictureID);
    if (!picture)
        return std::nullopt;
    const PageGeometry geometry(page);
    const std::optional<QString> artboardID = artboardHolding(page, pictureID);
    const Layer* artboard = artboardID ? page.layer(*artboardID) : nullptr;
    QSizeF size;
    QRectF reference;
    QString base;
    if (artboard) {
        size = artboard->frame.size();
        reference = artboard->frame;
        base = artboard->name;
    } else {
        size = picture->frame.size();
        // The slot is searched in page coordinates, so a picture inside a group needs its absolute
        // origin, not its frame's corner.
        reference = QRectF(geometry.absoluteOrigin(pictureID).value_or(picture->frame.topLeft()), size);
        base = picture->name;
    }
    QString name = naming;
    // With naming "drawn", a base called "Cat" gives "Cat drawn" and a base without a name gives
    // "Drawn".
    if (!base.isEmpty())
        name = base + u' ' + naming;
    else if (!name.isEmpty())
        name[0] = name[0].toUpper();

    Layer board(LayerKind::group);
    board.isArtboard = true;
    board.aspectLocked = false;
    board.name = name;
    board.frame = freeSlot(page, size, reference, 40, 8);
    board.artboardBackground = artboard && artboard->artboardBackground ? *artboard->artboardBackground : Color{1, 1, 1, 1};
    // Stays (0, 0) when the board copies the picture's own size. With an artboard it is the
    // picture's offset on it: a picture at (130, 90) on an artboard at (100, 50) gives (30, 40),
    // the same spot on the new board.
    QPointF origin;
    if (artboard) {
        const auto inner = geometry.absoluteOrigin(pictureID), outer = geometry.absoluteOrigin(*artboardID);
        if (inner && outer)
            origin = *inner - *outer;
    }
    // Copied now because the lambda below moves the board away.
    const QString id = board.id;
    if (!store_.mutatePage(QStringLiteral("Artboard"), [&](Page& p) { p.insertLayer(std::move(board), std::nullopt, 0); }))
        return std::nullopt;
    return Board{id, origin};
}

void JobReports::cleanUpAbandoned(const std::optional<QString>& board, const std::optional<QString>&)
{
    if (!board)
        return;
    store_.endCoalescing();
    store_.mutatePage(QStringLiteral("AI Draw"), [&](Page& p) {
        // Looked up again inside the edit: the user may have deleted the board or put something on
        // it since it was made.
        const Layer* layer = p.layer(*board);
        if (layer && layer->kind == LayerKind::group && isBlank(*layer))
            p.removeLayer(*board);
    });
}

} // namespace ql
