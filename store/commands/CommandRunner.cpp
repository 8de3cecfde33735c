/*
 * Describes the document as text and runs batches of commands on its page. A batch can run
 * directly, be tried on a copy, or be worked out in the background from a snapshot and committed
 * later. For the last, beginWorkingOut takes the snapshot, the commands are filled in, workOut
 * computes the new page, and apply uses it only if isCurrent finds the page, selection and content
 * unchanged. Both run and apply end in commitRun, which does the checks, names the step and words
 * the reply.
 */
#include "store/DocumentStore.h"

#include "core/commands/CommandRun.h"
#include "core/commands/DocumentCommand.h"
#include "core/commands/LayerQuery.h"
#include "core/commands/PageDescription.h"
#include "core/Parallel.h"
#include "store/Task.h"

#include <algorithm>

namespace ql {

namespace {

constexpr int kDescribedLayers = 200;
constexpr int kListedSelection = 8;

QString layerNoun(qsizetype n)
{
    return QStringLiteral("%1 layer%2").arg(n).arg(n == 1 ? "" : "s");
}

QString curlyQuoted(const QString& text)
{
    return QChar(0x201C) + text + QChar(0x201D);
}

} // namespace

QString DocumentStore::describeDocument() const
{
    if (!page())
        return QStringLiteral("No document open.");
    QStringList pageNames;
    if (source())
        for (const DocumentSource::PageRef& ref : source()->pageRefs())
            pageNames << ref.name;

    QStringList entries;
    // Stops after kListedSelection entries and passes over ids that are not on the page.
    for (const QString& id : selection()) {
        if (entries.size() == kListedSelection)
            break;
        if (const Layer* l = page()->layer(id))
            entries << kindWord(*l) + u' ' + curlyQuoted(l->name);
    }
    QString selectionLine = QStringLiteral("selection: ") + layerNoun(selection().size());
    if (!entries.isEmpty()) {
        QString list = entries.join(QStringLiteral(", "));
        // The rest is counted against the whole selection: 11 selected with 8 listed gives ", and
        // 3 more".
        if (entries.size() < selection().size())
            list += QStringLiteral(", and %1 more").arg(selection().size() - entries.size());
        selectionLine += QStringLiteral(" (") + list + u')';
    }
    return QStringLiteral("document: ") + displayName() + u'\n' + QStringLiteral("pages: ")
           + pageNames.join(QStringLiteral(", ")) + u'\n' + selectionLine + u'\n' + u'\n'
           + describe(*page(), kDescribedLayers);
}

std::pair<QSet<QString>, std::optional<Page>> DocumentStore::dryRun(const std::vector<DocumentCommand>& commands) const
{
    if (!page())
        return {{}, std::nullopt};
    // The commands change only this copy; it is returned so that callers can look up layers the
    // batch would add.
    Page copy = *page();
    CommandRun result = ql::run(copy, commands, selection());
    return {std::move(result.affected), std::move(copy)};
}

int DocumentStore::countAffected(const std::vector<DocumentCommand>& commands) const
{
    return int(dryRun(commands).first.size());
}

QString DocumentStore::describeAffected(const std::vector<DocumentCommand>& commands) const
{
    if (!page())
        return {};
    const auto [affected, after] = dryRun(commands);
    return describeAffected(affected, after);
}

QString DocumentStore::describeAffected(const WorkedOutRun& worked) const
{
    if (!page())
        return {};
    return describeAffected(worked.result.affected, worked.after);
}

// Needs a shown page; both callers check for one first.
QString DocumentStore::describeAffected(const QSet<QString>& affected, const std::optional<Page>& after) const
{
    QStringList boards;
    bool offBoards = false;
    for (const QString& id : affected) {
        // A layer the batch would add lies only on the page as the batch leaves it.
        const Page& where = page()->contains(id) || !after ? *page() : *after;
        std::optional<QString> board;
        // The first artboard met among the containers names the layer's place; a layer with none
        // counts as off the boards.
        for (const QString& container : where.ancestors(id)) {
            const Layer* l = where.layer(container);
            if (l && l->isArtboard) {
                board = l->name.isEmpty() ? QStringLiteral("an unnamed board") : l->name;
                break;
            }
        }
        if (!board)
            offBoards = true;
        else if (!boards.contains(*board))
            boards << *board;
    }
    QString text = QStringLiteral("This affects ") + layerNoun(affected.size());
    // A full question reads "This affects 5 layers across 2 artboards (Cart, Home) and off the
    // boards. Go ahead?" With no board involved, places are not mentioned at all.
    if (!boards.isEmpty()) {
        if (boards.size() == 1) {
            text += QStringLiteral(" on ") + boards.front();
        } else {
            // The names were gathered in the set's arbitrary order; sorting gives the same batch
            // the same question each time.
            std::sort(boards.begin(), boards.end()); // plain character-code order
            text += QStringLiteral(" across %1 artboards (").arg(boards.size()) + boards.join(QStringLiteral(", ")) + u')';
        }
        if (offBoards)
            text += QStringLiteral(" and off the boards");
    }
    return text + QStringLiteral(". Go ahead?");
}

QString DocumentStore::run(const std::vector<DocumentCommand>& commands)
{
    const QSet<QString> selected = selection();
    return commitRun(commands, [&](Page& page) { return ql::run(page, commands, selected); });
}

std::optional<DocumentStore::WorkedOutRun> DocumentStore::beginWorkingOut() const
{
    if (!page())
        return std::nullopt;
    // The commands are still empty here; the caller or workOutLater's prepare step has to fill
    // them in before workOut.
    WorkedOutRun worked;
    worked.base = *page();
    worked.basePageIndex = pageIndex();
    worked.baseSelection = selection();
    return worked;
}

void DocumentStore::workOut(WorkedOutRun& worked)
{
    // Works on a copy, because isCurrent later compares the untouched base with the shown page.
    // Only the argument is used, no store, so this can run on a pool thread.
    worked.after = worked.base;
    worked.result = ql::run(worked.after, worked.commands, worked.baseSelection);
    // Signing is cached in the tree: done here, the commit's comparison costs nothing.
    (void)worked.after.contentSignature();
}

QThreadPool& DocumentStore::batchPool()
{
    // Created on the first call and shared by all stores.
    static QThreadPool* const pool = newPool(1);
    return *pool;
}

bool DocumentStore::isCurrent(const WorkedOutRun& worked) const
{
    // The signatures are compared last, only when the page index and the selection already match.
    return page() && pageIndex() == worked.basePageIndex && selection() == worked.baseSelection
           && page()->contentSignature() == worked.base.contentSignature();
}

void DocumentStore::workOutLater(WorkedOutRun start, QObject* receiver,
                                 std::function<void(std::optional<WorkedOutRun>)> done,
                                 std::function<bool(WorkedOutRun&)> prepare)
{
    runInBackground(
        receiver,
        [worked = std::move(start), prepare = std::move(prepare)]() mutable -> std::optional<WorkedOutRun> {
            // A prepare step that returns false ends the work, and done then receives nullopt.
            if (prepare && !prepare(worked))
                return std::nullopt;
            workOut(worked);
            return std::optional<WorkedOutRun>(std::move(worked));
        },
        [self = QPointer<DocumentStore>(this), receiver, done = std::move(done)](std::optional<WorkedOutRun> worked) mutable {
            // The store may be gone by now, hence the QPointer. done gets the outcome if there is
            // no result, no store left to compare with, or a result that is still current.
            if (!worked || !self || self->isCurrent(*worked)) {
                done(std::move(worked));
                return;
            }
            std::optional<WorkedOutRun> again = self->beginWorkingOut();
            if (!again) {
                // Nothing shown to work it out on: apply tells so at once.
                done(std::move(worked));
                return;
            }
            // The document changed meanwhile, so the same commands are worked out on a fresh
            // snapshot, as often as needed. They carry over as prepare left them, which is why
            // prepare is not passed on.
            again->commands = std::move(worked->commands);
            self->workOutLater(std::move(*again), receiver, std::move(done));
        },
        batchPool());
}

QString DocumentStore::apply(WorkedOutRun worked)
{
    // A stale result would overwrite newer changes, so the commands run again on the page as it is
    // now.
    if (!isCurrent(worked))
        return run(worked.commands);
    return commitRun(worked.commands, [&](Page& page) {
        // Moving the page and result out empties worked, so this lambda is good for one call only.
        page = std::move(worked.after);
        return std::move(worked.result);
    });
}

QString DocumentStore::commitRun(const std::vector<DocumentCommand>& commands, const std::function<CommandRun(Page&)>& work)
{
    if (commands.empty() || !page() || !source())
        return QStringLiteral("Nothing to do.");
    // Checked before the transaction, so that a loading page is not reported as "Nothing matched."
    if (!canCommit())
        return QStringLiteral("The page is still loading; nothing was changed. Try again in a moment.");
    // One command gives the step its own summary; three give "3 Changes".
    const QString name = commands.size() == 1 ? commands.front().summary()
                                              : QStringLiteral("%1 Changes").arg(commands.size());
    CommandRun result;
    std::optional<QString> refusal;
    mutatePage(name, [&](Page& page) {
        result = work(page);
        // Read from the finished page inside the transaction, because the reply needs the reason
        // as text.
        refusal = DocumentSession::pageRefusal(page);
    });
    // Returns before the selection is set, since the result may name layers that exist only on the
    // refused page.
    if (refusal)
        return *refusal + QStringLiteral(". Nothing was changed.");
    // A batch that sets no selection leaves the current one.
    if (result.selection)
        setSelection(*result.selection);
    return result.report.isEmpty() ? QStringLiteral("Nothing matched.") : result.report;
}

} // namespace ql
