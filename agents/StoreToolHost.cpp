/*
 * Carries out the agent's tools on whichever document is in front, looked up afresh for each call.
 * Queries read the current page directly, while commands and placed pictures run inside an undo
 * group and report whether they changed anything. Commands can run at once, or be queued and
 * worked out one batch at a time, each batch starting the next when it ends. Because a document
 * can close while such work is pending, the delayed paths watch for that and answer that nothing
 * is open.
 */
#include "agents/StoreToolHost.h"

#include "core/commands/CommandVocabulary.h"
#include "core/commands/DocumentCommand.h"
#include "core/commands/LayerQuery.h"
#include "core/render/SVGWriter.h"
#include "store/DocumentStore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <deque>
#include <utility>

namespace ql {

namespace {
const QString kNothingOpen = QStringLiteral("No document is open in Quillane.");

// Each tool call is one undo group of its own, whatever else the same pass of the event loop
// handles (other calls, the user's edits).
UndoManager::Group ownUndoStep(DocumentStore& store)
{
    // Callers keep the returned Group in a local across the whole edit.
    return store.undoManager().beginGroup();
}

} // namespace

// The queue behind runCommandsLater, served first in, first out. running is set from the moment a
// batch is handed to the store until its callback arrives, and holds the others back meanwhile.
struct StoreToolHost::Batches {
    struct Waiting {
        QByteArray json;
        OutcomeReply done;
    };
    std::deque<Waiting> waiting;
    bool running = false;
    // Batches worked out call back through it on the main thread, never once the host is gone.
    QObject receiver;
};

StoreToolHost::StoreToolHost(FrontStore frontStore)
    : frontStore_(std::move(frontStore))
    , batches_(std::make_unique<Batches>())
{
}

StoreToolHost::~StoreToolHost() = default;

DocumentStore* StoreToolHost::front() const
{
    // Calling an empty std::function would throw, so a host built without a lookup counts as
    // having no document.
    return frontStore_ ? frontStore_() : nullptr;
}

bool StoreToolHost::hasFrontDocument() const
{
    return front() != nullptr;
}

QString StoreToolHost::describeDocument()
{
    DocumentStore* store = front();
    return store ? store->describeDocument() : kNothingOpen;
}

// None means there is no document or page to search; an empty list means the search ran and
// matched nothing.
std::optional<QList<AgentToolHost::FoundLayer>> StoreToolHost::findLayers(const QByteArray& queryJson)
{
    DocumentStore* store = front();
    if (!store || !store->page())
        return std::nullopt;
    // A selector that is no object, or that does not decode, is the empty query.
    LayerQuery query;
    const QJsonDocument json = QJsonDocument::fromJson(queryJson);
    if (json.isObject())
        if (std::optional<LayerQuery> decoded = LayerQuery::fromJson(json.object()).query)
            query = *decoded;
    const Page& page = *store->page();
    QList<FoundLayer> found;
    // Ids that the page cannot resolve to a layer are skipped.
    for (const QString& id : find(page, query, store->selection()))
        if (const Layer* l = page.layer(id))
            found.append({kindWord(*l), l->name});
    return found;
}

// Returns none only when no command decoded, which differs from an Outcome saying that no document
// is open.
std::optional<AgentToolHost::Outcome> StoreToolHost::runCommands(const QByteArray& commandsJson)
{
    DocumentStore* store = front();
    if (!store)
        return Outcome{kNothingOpen, true};
    // Commands that do not decode are left out; the rest run as one step.
    const DocumentCommand::DecodeReport decoded = DocumentCommand::decodeReport(commandsJson);
    if (decoded.commands.empty())
        return std::nullopt;
    // Noted before the run, since the flag in the Outcome is true only if both are the same
    // afterwards. Commands that merely select leave the revision at, say, 12 but change the
    // selection, so they still count as having done something.
    const int revision = store->revision();
    const QSet<QString> selection = store->selection();
    const UndoManager::Group step = ownUndoStep(*store);
    QString report = store->run(decoded.commands);
    return Outcome{std::move(report), store->revision() == revision && store->selection() == selection};
}

// done may be called before this returns, when no batch is running and the store has nothing to
// begin working out on.
void StoreToolHost::runCommandsLater(const QByteArray& commandsJson, OutcomeReply done)
{
    batches_->waiting.push_back({commandsJson, std::move(done)});
    if (!batches_->running)
        startNextBatch();
}

// Starts at most one batch; the loop goes round again only past those answered at once. With A, B
// and C queued, A starts and the loop stops, then A's callback calls this again to start B.
void StoreToolHost::startNextBatch()
{
    while (!batches_->running && !batches_->waiting.empty()) {
        Batches::Waiting next = std::move(batches_->waiting.front());
        // Removed before it is answered, so a done that queues another batch meets a queue without
        // this one.
        batches_->waiting.pop_front();
        DocumentStore* store = front();
        std::optional<DocumentStore::WorkedOutRun> start = store ? store->beginWorkingOut() : std::nullopt;
        if (!start) {
            // Nothing to work out on: answered at once, as runCommands answers it.
            next.done(runCommands(next.json));
            continue;
        }
        batches_->running = true;
        store->workOutLater(
            std::move(*start), &batches_->receiver,
            [this, store = QPointer<DocumentStore>(store), done = std::move(next.done)](
                std::optional<DocumentStore::WorkedOutRun> worked) {
                // Has to be cleared before startNextBatch below, whose loop does nothing while it
                // is set.
                batches_->running = false;
                if (!worked) {
                    done(std::nullopt);
                } else if (!store) {
                    done(Outcome{kNothingOpen, true});
                } else {
                    // Taken now, not when the batch was queued, so edits the user made meanwhile
                    // are not credited to it. If they moved the revision from 12 to 14, only a
                    // change from 14 counts.
                    const int revision = store->revision();
                    const QSet<QString> selection = store->selection();
                    QString report;
                    {
                        // The inner block ends the group before done runs, so nothing done sets
                        // off lands in this undo step.
                        const UndoManager::Group step = ownUndoStep(*store);
                        report = store->apply(std::move(*worked));
                    }
                    done(Outcome{std::move(report), store->revision() == revision && store->selection() == selection});
                }
                startNextBatch();
            },
            [json = std::move(next.json)](DocumentStore::WorkedOutRun& worked) {
                // Works from the captured JSON alone, touching neither the host nor the document.
                // Returning false tells the store that no command decoded.
                DocumentCommand::DecodeReport decoded = DocumentCommand::decodeReport(json);
                worked.commands = std::move(decoded.commands);
                return !worked.commands.empty();
            });
    }
}

QString StoreToolHost::schema()
{
    return commandVocabulary();
}

QList<AgentToolHost::PageSummary> StoreToolHost::listPages()
{
    QList<PageSummary> pages;
    DocumentStore* store = front();
    if (!store || !store->source())
        return pages;
    for (const DocumentSource::PageRef& ref : store->source()->pageRefs())
        pages.append({ref.name, ref.layerCount});
    return pages;
}

void StoreToolHost::selectPage(int index)
{
    if (DocumentStore* store = front())
        store->setPageIndex(index);
}

std::optional<QString> StoreToolHost::exportSVG()
{
    DocumentStore* store = front();
    if (!store || !store->page())
        return std::nullopt;
    // A page without a source is written with an empty set of images.
    SVGWriter writer(store->source() ? store->source()->images() : SVGWriter::Images{}, SVGWriter::kAssetModes[0]);
    return writer.svg(*store->page());
}

void StoreToolHost::placeImage(ImagePlacement placement, std::function<void(Outcome)> done)
{
    DocumentStore* store = front();
    if (!store) {
        done({kNothingOpen, true});
        return;
    }
    // Answered once: when the picture is placed or refused, or when its document closes first.
    struct Call {
        std::function<void(Outcome)> done;
        QMetaObject::Connection closed;
    };
    // Shared by the picture callback and the closed connection, because either may come first and
    // must see whether the other has answered.
    auto call = std::make_shared<Call>(Call{std::move(done), {}});
    const auto answer = [call](Outcome outcome) {
        if (!call->done)
            return;
        QObject::disconnect(call->closed);
        // Empties done before calling it, so a further answer, even one made from inside the call,
        // stops at the check above.
        std::exchange(call->done, {})(std::move(outcome));
    };
    call->closed = QObject::connect(store, &QObject::destroyed, [answer] { answer({kNothingOpen, true}); });
    // Taken out before the lambdas below copy placement, so their copies don't keep the picture's
    // data in memory.
    QByteArray bytes = std::exchange(placement.bytes, {});
    store->readPictureForPlacing(
        {.bytes = std::move(bytes)}, store->newPlacing(),
        [store, answer, placement](PictureFileRead::Fault, const std::optional<ReadyPicture>& picture) {
            // The fault is not examined: the picture, possibly none, goes to the store, and its
            // reply is passed on either way. Only the revision decides the flag here, so a changed
            // selection alone does not count.
            const int revision = store->revision();
            const UndoManager::Group step = ownUndoStep(*store);
            QString reply = store->placePictureFromAPI(picture, placement.name, placement.artboard, placement.x,
                                                       placement.y, placement.width, placement.height);
            answer({std::move(reply), store->revision() == revision});
        },
        [store, placement](QSize pixels) {
            // Uses the same placement fields as the placing above, so the landing worked out from
            // the pixel size rests on the same request.
            return store->landingFromAPI(pixels, placement.artboard, placement.x, placement.y, placement.width,
                                         placement.height);
        });
}

} // namespace ql
