/*
 * Turns layer commands, mostly on the selection, into named document changes. Names and flags
 * outside the mask commands go through edit; changes to the tree go through mutatePage, whose
 * lambda hands the page to a ql function. Commands that make a layer carry its id out of the
 * lambda and select it once the change is over. The lock, visibility and mask toggles read the
 * shown page first and then give all the layers one common value.
 */
#include "store/DocumentStore.h"

#include "core/Numbers.h"
#include "core/commands/CommandRun.h"
#include "core/ops/AddLayer.h"
#include "core/ops/Arrange.h"
#include "core/ops/Shapes.h"

namespace ql {

namespace {

// A QSet has no defined order, so neither does this list; code that takes the "first" id gets an
// arbitrary one.
QStringList listOf(const QSet<QString>& ids)
{
    return QStringList(ids.begin(), ids.end());
}

} // namespace

// ---- Flags and names (layer edits) --------------------------------------------------------

bool DocumentStore::rename(const QString& id, const QString& name)
{
    // A name of nothing but spaces is refused, and spaces around a name are dropped.
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return false;
    return edit({id}, QStringLiteral("Rename Layer"), std::nullopt, [&](Layer& l) { l.name = trimmed; });
}

bool DocumentStore::toggleLock()
{
    if (selection().isEmpty() || !page())
        return false;
    // One unlocked layer is enough to lock them all: a mixed selection becomes locked, and the
    // next call unlocks it. Ids that are not on the page have no say.
    bool anyUnlocked = false;
    for (const QString& id : selection())
        if (const Layer* l = page()->layer(id); l && !l->locked)
            anyUnlocked = true;
    return edit(listOf(selection()), anyUnlocked ? QStringLiteral("Lock") : QStringLiteral("Unlock"), std::nullopt,
                [anyUnlocked](Layer& l) { l.locked = anyUnlocked; });
}

bool DocumentStore::toggleLockOrHide(bool hide)
{
    if (selection().isEmpty() || !page() || !hide)
        return false;
    // One visible layer is enough to hide them all; they are shown only when none is visible.
    bool anyVisible = false;
    for (const QString& id : selection())
        if (const Layer* l = page()->layer(id); l && l->visible)
            anyVisible = true;
    return edit(listOf(selection()), anyVisible ? QStringLiteral("Hide Layers") : QStringLiteral("Show Layers"),
                std::nullopt, [anyVisible](Layer& l) { l.visible = !anyVisible; });
}

bool DocumentStore::flipSelection(bool horizontal)
{
    if (selection().isEmpty())
        return false;
    // Unlike the other toggles this inverts each layer's own flag, so a mixed selection stays
    // mixed and a second flip restores it.
    return edit(listOf(selection()), horizontal ? QStringLiteral("Flip Horizontal") : QStringLiteral("Flip Vertical"),
                std::nullopt, [horizontal](Layer& l) { (horizontal ? l.flippedH : l.flippedV) ^= true; });
}

// ---- Tree commands (page transactions) ----------------------------------------------------

bool DocumentStore::groupSelection()
{
    if (selection().isEmpty())
        return false;
    // Stays empty if no group was made or the lambda did not run, and then the selection is left
    // as it was.
    std::optional<QString> made;
    const bool committed = mutatePage(QStringLiteral("Group"), [&](Page& p) {
        made = ql::group(p, listOf(selection()), QStringLiteral("Group"));
    });
    if (made)
        setSelection({*made});
    return committed;
}

bool DocumentStore::ungroupSelection()
{
    // Gathers the layers freed from all the selected groups, so that they end up selected
    // together.
    QStringList released;
    const bool committed = mutatePage(QStringLiteral("Ungroup"), [&](Page& p) {
        for (const QString& id : listOf(selection()))
            released << ql::ungroup(p, id);
    });
    if (!released.isEmpty())
        setSelection(QSet<QString>(released.begin(), released.end()));
    return committed;
}

bool DocumentStore::toggleMask()
{
    if (!page())
        return false;
    const QStringList ids = listOf(selection());
    std::optional<bool> makeMask;
    for (const QString& id : ids)
        if (const Layer* l = page()->layer(id)) {
            makeMask = !l->isMask; // the first found layer decides for all
            break;
        }
    // None of the ids is on the page, so there is nothing to decide from and no step is made.
    if (!makeMask)
        return false;
    const bool value = *makeMask;
    return mutatePage(value ? QStringLiteral("Use as Mask") : QStringLiteral("Remove Mask"), [&](Page& p) {
        for (const QString& id : ids)
            p.updateLayer(id, [value](Layer& l) { l.isMask = value; });
        // Only turning masks on reorders the layers. It happens in the same transaction as the
        // flag; removing the mask leaves the order as it is.
        if (value)
            ql::sendToBack(p, ids);
    });
}

bool DocumentStore::toggleIgnoreMask()
{
    if (!page())
        return false;
    const QStringList ids = listOf(selection());
    std::optional<bool> ignore;
    for (const QString& id : ids)
        if (const Layer* l = page()->layer(id)) {
            ignore = !l->ignoresMask; // the first found layer decides for all
            break;
        }
    if (!ignore)
        return false;
    const bool value = *ignore;
    return mutatePage(value ? QStringLiteral("Ignore Mask") : QStringLiteral("Honour Mask"), [&](Page& p) {
        for (const QString& id : ids)
            p.updateLayer(id, [value](Layer& l) { l.ignoresMask = value; });
    });
}

bool DocumentStore::align(AlignEdge edge, const QString& name)
{
    // With two or more points selected the command is meant for them, not for layers. It is passed
    // on as a request, and false says that no layer was changed here.
    if (selectedPoints().size() >= 2) {
        raiseAlignPointsRequest(edge);
        return false;
    }
    return mutatePage(QStringLiteral("Align ") + name, [&](Page& p) { ql::align(p, listOf(selection()), edge); });
}

bool DocumentStore::distribute(Axis axis, const QString& actionName)
{
    return mutatePage(actionName, [&](Page& p) { ql::distribute(p, listOf(selection()), axis); });
}

// The four ordering commands differ only in the step's name and the ql function. An empty
// selection is not stopped here but reaches that function as an empty list.
bool DocumentStore::bringToFront()
{
    return mutatePage(QStringLiteral("Bring to Front"), [&](Page& p) { ql::bringToFront(p, listOf(selection())); });
}

bool DocumentStore::bringForward()
{
    return mutatePage(QStringLiteral("Bring Forward"), [&](Page& p) { ql::bringForward(p, listOf(selection())); });
}

bool DocumentStore::sendBackward()
{
    return mutatePage(QStringLiteral("Send Backward"), [&](Page& p) { ql::sendBackward(p, listOf(selection())); });
}

bool DocumentStore::sendToBack()
{
    return mutatePage(QStringLiteral("Send to Back"), [&](Page& p) { ql::sendToBack(p, listOf(selection())); });
}

bool DocumentStore::combineSelection(BooleanOp op)
{
    // Combining needs at least two operands.
    if (selection().size() < 2)
        return false;
    QString name;
    // An op missing from this list would leave the undo step without a name.
    switch (op) {
    case BooleanOp::unite: name = QStringLiteral("Union"); break;
    case BooleanOp::subtract: name = QStringLiteral("Subtract"); break;
    case BooleanOp::intersect: name = QStringLiteral("Intersect"); break;
    case BooleanOp::difference: name = QStringLiteral("Difference"); break;
    case BooleanOp::none: name = QStringLiteral("Combined"); break;
    }
    std::optional<QString> made;
    const bool committed = mutatePage(name, [&](Page& p) { made = ql::combine(p, listOf(selection()), op); });
    if (made)
        setSelection({*made});
    return committed;
}

bool DocumentStore::convertToOutlines()
{
    if (selection().isEmpty()) {
        setStatus(QStringLiteral("Select a shape or some text first"));
        return false;
    }
    // Counts the layers actually converted, not those selected: five selected with two convertible
    // reports "Outlined 2 shapes".
    int count = 0;
    const bool committed = mutatePage(QStringLiteral("Convert to Outlines"), [&](Page& p) {
        for (const QString& id : listOf(selection()))
            if (ql::convertToOutlines(p, id))
                ++count;
    });
    // The count is 0 after a refusal, so going on would replace the loading message with "Nothing
    // to outline".
    if (!committed && isPageLoading())
        return false; // the refusal's status stays
    setStatus(count > 0 ? QStringLiteral("Outlined %1 %2").arg(count).arg(count == 1 ? QStringLiteral("shape") : QStringLiteral("shapes"))
                        : QStringLiteral("Nothing to outline — that needs a border or some text"));
    return committed;
}

bool DocumentStore::flattenSelection()
{
    return mutatePage(QStringLiteral("Flatten"), [&](Page& p) {
        for (const QString& id : listOf(selection()))
            ql::flattenShape(p, id);
    });
}

QString DocumentStore::simplifySelection(double detail, bool* committed)
{
    // Cleared first, so the caller's flag is defined on the early return too.
    if (committed)
        *committed = false;
    if (selection().isEmpty())
        return QStringLiteral("Nothing selected.");
    // Simplifying runs as a one-command batch through ql::run, which also supplies the text for
    // the reply.
    DocumentCommand command;
    command.op = CommandOp::simplify;
    command.query = LayerQuery();
    command.detail = clampFinite(detail, 0, 1, 0.5);
    QString report;
    // The report is filled inside the lambda and stays empty if the lambda is not run.
    const bool done = mutatePage(QStringLiteral("Simplify"), [&](Page& p) { report = ql::run(p, {command}, selection()).report; });
    if (committed)
        *committed = done;
    return report;
}

bool DocumentStore::insert(const QString& kind, const QString& actionName)
{
    AddRequest request;
    request.kind = kind;
    std::optional<QString> made;
    const bool committed = mutatePage(actionName, [&](Page& p) { made = ql::addLayer(p, request); });
    if (made)
        setSelection({*made});
    return committed;
}

bool DocumentStore::insertArtboardFromSelection()
{
    // Taken once, so the emptiness check and the transaction work on the same ids.
    const QStringList ids = listOf(selection());
    if (ids.isEmpty()) {
        setStatus(QStringLiteral("Select something to build the artboard around"));
        return false;
    }
    std::optional<QString> made;
    const bool committed =
        mutatePage(QStringLiteral("Artboard from Selection"), [&](Page& p) { made = ql::artboardAround(p, ids); });
    // A new artboard is selected. Without one, the status gives the reason, unless the page is
    // loading, when the status is left alone.
    if (made)
        setSelection({*made});
    else if (!isPageLoading())
        setStatus(QStringLiteral("Artboard from Selection needs top-level layers"));
    return committed;
}

bool DocumentStore::moveLayers(const QStringList& ids, const std::optional<QString>& into, int at)
{
    // Works on the ids it is given, whatever is selected, and leaves the selection alone.
    return mutatePage(QStringLiteral("Move Layer"), [&](Page& p) { ql::reparent(p, ids, into, at); });
}

} // namespace ql
