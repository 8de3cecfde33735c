/*
 * Carries out a batch of document commands on a page, one after another, and words a report line
 * for each. A Runner holds the state the commands share: the page, which it changes in place, the
 * working set that commands without a selector act on, and running totals of what the batch has
 * made. Commands that find nothing to do just say so and the batch goes on; going over a limit
 * ends it, and the outer function then puts the page back as it was.
 */
#include "core/commands/CommandRun.h"

#include "core/Numbers.h"
#include "core/commands/LayerOps.h"
#include "core/commands/LayerQuery.h"
#include "core/ops/AddLayer.h"
#include "core/ops/Arrange.h"
#include "core/ops/Shapes.h"

#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace ql {

namespace {

using namespace commandops;

QString layers(qsizetype n)
{
    return QStringLiteral("%1 layer%2").arg(n).arg(n == 1 ? "" : "s");
}

QString quoted(const QString& s)
{
    return QChar(0x201C) + s + QChar(0x201D);
}

// A number for the report, to at most two decimals and without trailing zeros: 12.346 gives
// "12.35" and 3.0 gives "3". A tiny negative such as -0.001 rounds to minus zero, which the
// comparison turns into a plain "0".
QString num(double v)
{
    const double r = std::round(v * 100) / 100;
    return QString::number(r == 0 ? 0.0 : r, 'g', 12);
}

// How many of the layers an operation that reports only whether it did anything has changed.
int changedAmong(const Page& before, const Page& after, const QStringList& ids)
{
    // A layer that is missing from either page is not counted, and neither is a change to a layer
    // outside the ids.
    int changed = 0;
    for (const QString& id : ids) {
        const Layer* a = before.layer(id);
        const Layer* b = after.layer(id);
        if (a && b && !(*a == *b))
            ++changed;
    }
    return changed;
}

// Perspective on a bitmap is its warp, which straighten takes back off; a path's outline is
// rewritten. False for other kinds or corners that make no quadrilateral.
bool distort(Layer& l, const std::array<QPointF, 4>& corners)
{
    if (l.kind == LayerKind::image) {
        QTransform unitToQuad;
        // The transform itself is thrown away; what counts is whether one exists for these
        // corners. The test comes before the edit, so a refused bitmap keeps the warp it had.
        if (!QTransform::squareToQuad(QPolygonF{corners[0], corners[1], corners[2], corners[3]}, unitToQuad))
            return false;
        l.imageEdits.edit().warp = corners;
        return true;
    }
    return applyPerspective(l, corners);
}

// Indexed by int(a.kind) in add, so the words have to stay in the order of the AddKind values.
const char* const kAddKinds[] = {"artboard", "rect", "ellipse", "text", "line", "star", "polygon", "path"};

// What a copy of the layer makes: path elements and characters of text, its children's included.
struct Weight {
    qint64 points = 0;
    qint64 characters = 0;
};

// Walks the whole subtree, because copying a container copies everything in it. The text is read
// for text layers only; other kinds count no characters. A group holding a path of 6 elements and
// a text of 10 characters adds 6 points and 10 characters to whatever the group's own path has.
Weight weightOf(const Layer& l)
{
    Weight w{qint64(l.path.elements().size()), l.kind == LayerKind::text ? qint64(l.text->text.size()) : 0};
    if (l.isContainer())
        for (const Layer& child : l.children) {
            const Weight c = weightOf(child);
            w.points += c.points;
            w.characters += c.characters;
        }
    return w;
}

class Runner {
public:
    // The working set starts as the user's selection. A QSet has no order of its own, so the ids
    // are put in page order first; commands that depend on order, such as the numbering in rename,
    // then give the same result each time.
    Runner(Page& page, const QSet<QString>& selection)
        : page_(page)
        , selection_(selection)
        , current_(inPageOrder(page, QStringList(selection.begin(), selection.end())))
    {
    }

    // Runs the commands in turn, each seeing the page as the ones before it left it. The command
    // count is checked before anything is touched. A refusal shows up only after apply has
    // returned, when earlier commands have already changed the page; the result built so far is
    // dropped for a fresh one, and restoring the page is left to the caller.
    CommandRun run(const std::vector<DocumentCommand>& commands)
    {
        CommandRun out;
        if (qsizetype(commands.size()) > BatchLimits::commands)
            return refused(QStringLiteral("the batch has %1 commands").arg(commands.size()), BatchLimits::commands);
        QStringList lines;
        for (const DocumentCommand& c : commands) {
            CommandRun::Step step;
            step.summary = c.summary();
            step.line = apply(c, step, out.affected);
            if (refusal_)
                return refused(refusal_->first, refusal_->second);
            lines << step.summary + QStringLiteral(": ") + step.line;
            out.steps.push_back(step);
        }
        out.report = lines.join(QLatin1Char('\n'));
        // The selection afterwards: the working set, when it changed and still exists.
        QSet<QString> after;
        // Deleted layers drop out here. With A and B selected and a batch that deletes A, the new
        // selection is B alone; when the set ends up equal to the one the batch began with,
        // out.selection is left unset.
        for (const QString& id : current_)
            if (page_.contains(id))
                after.insert(id);
        if (after != selection_)
            out.selection = after;
        return out;
    }

private:
    static CommandRun refused(const QString& what, qint64 limit)
    {
        CommandRun out;
        out.refused = true;
        out.report = QStringLiteral("Nothing was changed: %1 (at most %2 in one batch).").arg(what).arg(limit);
        return out;
    }

    // Counts what a command is about to make against the batch's limits; false, with the
    // refusal kept, when the batch would go over one of them.
    bool spend(qint64 newLayers, qint64 characters, qint64 points)
    {
        // The totals run over the whole batch, so several small commands can go over a limit
        // together. Reaching a limit exactly is allowed. Call this before making anything; on
        // false the caller returns an empty line, which is not shown because run looks at refusal_
        // first.
        madeLayers_ += newLayers;
        madeCharacters_ += characters;
        madePoints_ += points;
        if (madeLayers_ > BatchLimits::newLayers)
            refusal_ = {QStringLiteral("the batch would make %1 new layers").arg(madeLayers_), BatchLimits::newLayers};
        else if (madeCharacters_ > BatchLimits::textCharacters)
            refusal_ = {QStringLiteral("the batch would write %1 characters of text").arg(madeCharacters_),
                        BatchLimits::textCharacters};
        else if (madePoints_ > BatchLimits::pathPoints)
            refusal_ = {QStringLiteral("the batch would make paths of %1 points").arg(madePoints_), BatchLimits::pathPoints};
        return !refusal_;
    }

    // With a selector, the page is searched afresh; without one, the working set is used in its
    // own order, minus layers that have gone since, and then cut to the limit: A, B, C with a
    // limit of 2 gives A, B. Neither way changes the working set, so a command with its own
    // selector does not redirect the ones after it.
    QStringList targets(const DocumentCommand& c)
    {
        QStringList ids;
        if (c.query.hasSelector()) {
            ids = find(page_, c.query, selection_);
        } else {
            for (const QString& id : current_)
                if (page_.contains(id))
                    ids << id;
            if (c.query.limit && ids.size() > *c.query.limit)
                ids = ids.mid(0, *c.query.limit);
        }
        return ids;
    }

    // Runs the body on each layer; the number it reported changed.
    int each(const QStringList& ids, const std::function<bool(Layer&)>& body)
    {
        int changed = 0;
        page_.updateLayers(ids, [&](Layer& l) {
            if (body(l))
                ++changed;
        });
        return changed;
    }

    // Applies to the layer, or for a plain group to every layer inside it.
    static bool deep(Layer& l, const std::function<bool(Layer&)>& body)
    {
        // Artboards, combined shapes and other kinds take the change themselves; only a plain
        // group passes it on. An empty group therefore reports no change, and a group with ten
        // changed layers counts as one.
        if (l.kind != LayerKind::group || l.isArtboard)
            return body(l);
        bool any = false;
        std::vector<Layer> kids = l.children.toVector();
        // The recursive call stands before the "or": the other way round, the first changed child
        // would stop the rest from being visited. The children are worked on as a copy and stored
        // back only if one of them changed.
        for (Layer& k : kids)
            any = deep(k, body) || any;
        if (any)
            l.children = LayerList(kids);
        return any;
    }

    QString nothing() const { return QStringLiteral("no matching layers"); }

    QString apply(const DocumentCommand& c, CommandRun::Step& step, QSet<QString>& affected)
    {
        if (c.op == CommandOp::add) {
            const QString line = add(c, step);
            // Relies on add having made the new layer the sole member of the working set; after a
            // failed add the set may be empty, so front() must not be reached then.
            if (step.changed)
                affected.insert(current_.front());
            return line;
        }
        // A selection the user had before the batch does not count as picked here: sort without a
        // selector still takes the top level then. Once a select, add, group, ungroup or combine
        // has set fromBatch_, sort works on the working set instead.
        if (c.op == CommandOp::sort && !c.query.hasSelector() && !fromBatch_) {
            // With nothing picked in this batch, sort means the page's top level.
            QStringList top;
            for (const Layer& l : page_.layers())
                top << l.id;
            affected.unite(QSet<QString>(top.begin(), top.end()));
            step.matched = int(top.size());
            step.changed = sortLayers(page_, top, c.sortBy);
            return step.changed ? QStringLiteral("sorted the page's %1").arg(layers(top.size()))
                                : QStringLiteral("already in order");
        }
        const QStringList ids = targets(c);
        step.matched = int(ids.size());
        // Has to come before the test for empty ids: a select that finds nothing still empties the
        // working set, so the commands after it report no matching layers instead of falling back
        // on the earlier selection.
        if (c.op == CommandOp::select) {
            current_ = ids;
            fromBatch_ = true;
            step.changed = 0;
            return QStringLiteral("selected %1").arg(layers(ids.size()));
        }
        if (ids.isEmpty())
            return nothing();
        // Noted before the change is made, so it holds the ids of layers about to be deleted, and
        // also targets that the command ends up leaving alone.
        affected.unite(QSet<QString>(ids.begin(), ids.end()));
        switch (c.op) {
        case CommandOp::select:
        case CommandOp::add:
            break;
        case CommandOp::delete_: {
            // In one pass: removed one by one, each removal would index the page again.
            const int removed = int(removeLayerRecords(page_, outermost(page_, ids)).size());
            step.changed = removed;
            return QStringLiteral("deleted %1").arg(layers(removed));
        }
        // The colour goes where each kind shows it: an artboard's background, a text's own colour,
        // or the fill list. That list is replaced as a whole by one enabled fill at full opacity,
        // so gradients and further fills are lost, and the new fill gets a new tag.
        case CommandOp::setFill:
            step.changed = each(ids, [&](Layer& l) {
                return deep(l, [&](Layer& x) {
                    if (x.isArtboard)
                        x.artboardBackground = *c.color;
                    else if (x.kind == LayerKind::text)
                        x.text.edit().color = *c.color;
                    else
                        x.fills = {Fill{Paint(*c.color), 1, true}};
                    return true;
                });
            });
            return QStringLiteral("%1 on %2").arg(c.color->hex(), layers(step.changed));
        case CommandOp::setStroke:
            step.changed = each(ids, [&](Layer& l) {
                return deep(l, [&](Layer& x) {
                    if (x.borders.empty())
                        x.borders.push_back(Border{});
                    if (c.color)
                        x.borders.front().color = *c.color;
                    if (c.width)
                        x.borders.front().thickness = *c.width;
                    x.borders.front().enabled = true;
                    return true;
                });
            });
            // Without a colour the text would begin with the space before "width", which is why
            // the line is trimmed.
            return QStringLiteral("%1%2 on %3")
                .arg(c.color ? c.color->hex() : QString(), c.width ? QStringLiteral(" width %1").arg(num(*c.width)) : QString(),
                     layers(step.changed))
                .trimmed();
        // Set on the target itself and not passed down as a fill is: a group takes the opacity and
        // its children keep their own. The value is a fraction, so 0.5 is reported as 50%.
        case CommandOp::setOpacity:
            step.changed = each(ids, [&](Layer& l) {
                l.opacity = c.opacity;
                return true;
            });
            return QStringLiteral("%1% on %2").arg(num(c.opacity * 100), layers(step.changed));
        case CommandOp::setVisible:
            step.changed = each(ids, [&](Layer& l) {
                l.visible = c.visible;
                return true;
            });
            return QStringLiteral("%1 %2").arg(c.visible ? "showed" : "hid", layers(step.changed));
        case CommandOp::rename: {
            // Numbered in the order the layers were picked, not in tree order.
            int i = 0;
            step.changed = 0;
            // Layers are updated one by one to keep the numbering in the order of ids. The number
            // goes in before the old name, so a "{i}" that happens to be part of an old name stays
            // as it is. Pattern "Icon {i} {name}" on layers a and b gives "Icon 1 a" and "Icon 2
            // b". A result that is blank after trimming leaves the name unchanged.
            for (const QString& id : ids)
                page_.updateLayer(id, [&](Layer& l) {
                    QString name = c.pattern;
                    name.replace(QStringLiteral("{i}"), QString::number(++i));
                    name.replace(QStringLiteral("{name}"), l.name);
                    name = name.trimmed();
                    if (name.isEmpty())
                        return;
                    l.name = name;
                    ++step.changed;
                });
            return QStringLiteral("renamed %1").arg(layers(step.changed));
        }
        case CommandOp::setText: {
            // The text is written once per text layer, so that is what is charged: 20 characters
            // on 5 targets, 3 of them text, cost 60. Changing only the font or size costs nothing.
            if (c.text) {
                qint64 textLayers = 0;
                for (const QString& id : ids)
                    if (const Layer* l = page_.layer(id); l && l->kind == LayerKind::text)
                        ++textLayers;
                if (!spend(0, textLayers * c.text->size(), 0))
                    return {};
            }
            step.changed = each(ids, [&](Layer& l) {
                if (l.kind != LayerKind::text)
                    return false;
                if (c.text)
                    l.text.edit().text = *c.text;
                if (c.font)
                    l.text.edit().font = *c.font;
                if (c.size)
                    l.text.edit().size = *c.size;
                return true;
            });
            const int skipped = int(ids.size()) - step.changed;
            QString line = QStringLiteral("changed %1 text %2").arg(step.changed).arg(step.changed == 1 ? "layer" : "layers");
            if (skipped)
                line += QStringLiteral(" (%1 not text, left alone)").arg(layers(skipped));
            return line;
        }
        // Frames are relative to the container, so moving both a group and a layer inside it would
        // shift the inner one twice. That is why only the outermost targets are moved.
        case CommandOp::move:
            step.changed = each(outermost(page_, ids), [&](Layer& l) {
                l.frame.translate(c.dx, c.dy);
                return true;
            });
            return QStringLiteral("moved %1 by %2, %3").arg(layers(step.changed), num(c.dx), num(c.dy));
        case CommandOp::resize:
            step.changed = each(ids, [&](Layer& l) {
                // A dimension that was not given keeps its present value; it is not scaled in
                // proportion to the other.
                const QSizeF size(c.width.value_or(l.frame.width()), c.height.value_or(l.frame.height()));
                // An artboard is a page region: its content keeps its size.
                if (l.isArtboard)
                    l.frame.setSize(size);
                else
                    resizeLayer(l, size);
                return true;
            });
            return QStringLiteral("resized %1").arg(layers(step.changed));
        case CommandOp::align: {
            // The page is copied so that the result can be counted by comparison: layers that
            // already stood in the right place are not reported as moved.
            const Page before = page_;
            align(page_, ids, c.edge);
            step.changed = changedAmong(before, page_, ids);
            if (ids.size() == 1 && step.changed == 0)
                return QStringLiteral("a single layer aligns to the artboard or group it is in; this one is in none or already aligned");
            return QStringLiteral("moved %1").arg(layers(step.changed));
        }
        case CommandOp::flip:
            step.changed = each(ids, [&](Layer& l) {
                (c.axis == Axis::horizontal ? l.flippedH : l.flippedV) ^= true;
                return true;
            });
            return QStringLiteral("flipped %1").arg(layers(step.changed));
        case CommandOp::distribute:
            // Two layers have none between them to space out, so at least three are needed.
            // Targets nested in other targets do not count towards the three.
            if (outermost(page_, ids).size() < 3)
                return QStringLiteral("needs three or more layers, got %1").arg(ids.size());
            {
                const Page before = page_;
                distribute(page_, ids, c.axis);
                step.changed = changedAmong(before, page_, ids);
            }
            return QStringLiteral("moved %1").arg(layers(step.changed));
        case CommandOp::order: {
            // Indexed by int(c.order), so the functions have to stay in the order of that enum.
            // They report only whether anything moved, so on success all the targets are counted
            // as changed.
            bool (*const restack[])(Page&, const QStringList&) = {bringToFront, sendToBack, bringForward, sendBackward};
            step.changed = restack[int(c.order)](page_, ids) ? int(ids.size()) : 0;
            return step.changed ? QStringLiteral("restacked %1").arg(layers(ids.size())) : QStringLiteral("already there");
        }
        case CommandOp::sort:
            step.changed = sortLayers(page_, ids, c.sortBy) ? int(ids.size()) : 0;
            return step.changed ? QStringLiteral("sorted %1").arg(layers(ids.size())) : QStringLiteral("already in order");
        case CommandOp::group: {
            const auto id = group(page_, ids, c.name.value_or(QStringLiteral("Group")));
            if (!id)
                return QStringLiteral("nothing to group: artboards stay on the page as they are");
            step.changed = int(outermost(page_, page_.layer(*id)->subtreeIDs()).size());
            // The new group becomes the working set, so a command without a selector that follows
            // acts on the group and not on the layers that went into it.
            current_ = {*id};
            fromBatch_ = true;
            return QStringLiteral("grouped %1 as %2").arg(layers(page_.layer(*id)->children.size()), quoted(page_.layer(*id)->name));
        }
        case CommandOp::ungroup: {
            QStringList released;
            int groups = 0;
            for (const QString& id : outermost(page_, ids)) {
                const QStringList r = ungroup(page_, id);
                // A group that was empty releases nothing, but it is gone from the page
                // afterwards; the second test counts it all the same.
                if (!r.isEmpty() || (page_.layer(id) == nullptr))
                    ++groups;
                released += r;
            }
            step.changed = groups;
            if (!groups)
                return QStringLiteral("no groups among %1").arg(layers(ids.size()));
            // The released layers take the group's place in the working set, as its id no longer
            // leads to a layer. When there was no group at all, the function has already returned
            // and the working set stays as it was.
            current_ = released;
            fromBatch_ = true;
            return QStringLiteral("released %1 from %2 group%3").arg(layers(released.size())).arg(groups).arg(groups == 1 ? "" : "s");
        }
        case CommandOp::duplicate: {
            int copies = 0;
            const QStringList originals = outermost(page_, ids);
            qint64 plannedLayers = 0, plannedCharacters = 0, plannedPoints = 0;
            // The cost of all copies is added up before the first is made. An original with a
            // subtree count of 4, duplicated 3 times, is charged 12 layers, and its characters and
            // points are multiplied by 3 in the same way.
            for (const QString& id : originals) {
                const Weight w = weightOf(*page_.layer(id));
                plannedLayers += qint64(page_.layer(id)->subtreeCount()) * c.times;
                plannedCharacters += w.characters * c.times;
                plannedPoints += w.points * c.times;
            }
            if (!spend(plannedLayers, plannedCharacters, plannedPoints))
                return {};
            // Every original is found before any copy goes in (a lookup after an insertion indexes
            // the page anew), and copied from the last in drawing order back, so no insertion
            // moves one still to be copied.
            struct Original {
                Page::Path path;
                Layer layer;
                std::optional<QString> parent;
            };
            std::vector<Original> found;
            for (const QString& id : originals)
                if (const Page::Path* path = page_.pathTo(id))
                    found.push_back({*path, *page_.layer(id), page_.parent(id)});
            std::sort(found.begin(), found.end(), [](const Original& a, const Original& b) { return a.path > b.path; });
            for (const Original& original : found) {
                // Copies go in directly after the original, one slot further each time, and each
                // is shifted a step more: with dx 10 and three copies the shifts are 10, 20 and
                // 30. Each copy gets new ids, since ids identify layers on the page. The working
                // set is not changed, so it does not move on to the copies.
                int at = original.path.back() + 1;
                for (int k = 1; k <= c.times; ++k) {
                    Layer copy = original.layer.withNewIDs();
                    copy.frame.translate(c.dx * k, c.dy * k);
                    ++copies;
                    page_.insertLayer(std::move(copy), original.parent, at++);
                }
            }
            step.changed = copies;
            return QStringLiteral("made %1").arg(copies == 1 ? QStringLiteral("1 copy") : QStringLiteral("%1 copies").arg(copies));
        }
        case CommandOp::combine: {
            const auto id = combineShapes(c.combine, ids);
            if (!id)
                return QStringLiteral("needs two or more paths or shapes");
            step.changed = int(ids.size());
            current_ = {*id};
            fromBatch_ = true;
            return QStringLiteral("made %1 from %2").arg(quoted(page_.layer(*id)->name), layers(ids.size()));
        }
        case CommandOp::simplify:
            return simplify(c, ids, step);
        case CommandOp::curve: {
            step.changed = 0;
            for (const QString& id : ids) {
                // Only the direct parent counts: a text in a group on an artboard is treated as
                // not being on the board. The size is taken out beforehand for use inside the
                // update.
                const auto parent = page_.parent(id);
                const Layer* board = parent ? page_.layer(*parent) : nullptr;
                const bool onBoard = board && board->isArtboard;
                const QSizeF boardSize = onBoard ? board->frame.size() : QSizeF();
                page_.updateLayer(id, [&](Layer& l) {
                    if (l.kind != LayerKind::text)
                        return;
                    if (c.straighten) {
                        l.text.edit().arc.reset();
                    } else {
                        // The radius is settled in steps: an existing arc keeps its own, a new one
                        // on an artboard gets 40% of the board's shorter side, and a new one
                        // elsewhere gets the default. A radius in the command overrides all of
                        // these. On a 1000 by 500 board a new arc gets radius 200 and its frame is
                        // centred at 500,250. Angle and flip keep their present values unless
                        // given.
                        TextArc arc = l.text->arc.value_or(TextArc{});
                        if (!l.text->arc && onBoard)
                            arc.radius = std::max(1.0, std::min(boardSize.width(), boardSize.height()) * 0.4);
                        if (c.radius)
                            arc.radius = *c.radius;
                        if (c.angle)
                            arc.angle = normalisedDegrees(*c.angle);
                        if (c.flipped)
                            arc.flip = *c.flipped;
                        l.text.edit().arc = arc;
                        // On an artboard the ring is centred on the board.
                        if (onBoard)
                            l.frame.moveCenter(QPointF(boardSize.width() / 2, boardSize.height() / 2));
                    }
                    ++step.changed;
                });
            }
            const int skipped = int(ids.size()) - step.changed;
            QString line = QStringLiteral("%1 %2 text %3").arg(c.straighten ? "straightened" : "curved").arg(step.changed).arg(step.changed == 1 ? "layer" : "layers");
            if (skipped)
                line += QStringLiteral(" (%1 not text, left alone)").arg(layers(skipped));
            return line;
        }
        case CommandOp::distort: {
            int refused = 0;
            // Straightening applies only to a bitmap that has a warp; the kind is tested first, so
            // imageEdits is not read for other layers. Whatever cannot take the command is counted
            // as refused, so the report accounts for each target the update reaches.
            step.changed = each(ids, [&](Layer& l) {
                if (c.straighten) {
                    if (l.kind != LayerKind::image || !l.imageEdits->warp) {
                        ++refused;
                        return false;
                    }
                    l.imageEdits.edit().warp.reset();
                    return true;
                }
                if (!distort(l, c.corners)) {
                    ++refused;
                    return false;
                }
                return true;
            });
            QString line = QStringLiteral("%1 %2").arg(c.straighten ? "straightened" : "distorted", layers(step.changed));
            if (refused)
                line += c.straighten ? QStringLiteral(" (%1 without a bitmap warp; undo takes a shape's back)").arg(layers(refused))
                                     : QStringLiteral(" (%1 could not take it: only bitmaps and paths, with a real quadrilateral)").arg(layers(refused));
            return line;
        }
        }
        // Reached only through the select and add cases of the switch, both of which have returned
        // before it.
        return nothing();
    }

    QString simplify(const DocumentCommand& c, const QStringList& ids, CommandRun::Step& step)
    {
        // Every path among the targets and inside targeted containers.
        QStringList paths;
        // A path can be reached twice, as a target and through a targeted group. Without this set
        // it would be listed twice in paths.
        QSet<QString> seen;
        for (const QString& id : ids)
            if (const Layer* l = page_.layer(id))
                for (const QString& sub : l->subtreeIDs())
                    if (const Layer* s = page_.layer(sub); s && s->kind == LayerKind::path && !seen.contains(sub)) {
                        seen.insert(sub);
                        paths << sub;
                    }
        int before = 0, after = 0;
        step.changed = each(paths, [&](Layer& l) {
            // The count is taken before simplifyLayer rewrites the path. Only paths that changed
            // enter the totals: one going from 40 to 10 points beside one left at 5 reads "1 path
            // from 40 to 10 points".
            const int n = l.pointCount().value_or(0);
            // A tolerance in the command is used as it stands. Otherwise it is worked out for each
            // path from the detail, 0.5 if not given, and the bounds of that path.
            const double tol = c.tolerance ? *c.tolerance : simplifyTolerance(c.detail.value_or(0.5), l.path.bounds());
            if (!simplifyLayer(l, tol))
                return false;
            before += n;
            after += l.pointCount().value_or(0);
            return true;
        });
        if (paths.isEmpty())
            return QStringLiteral("no paths among %1").arg(layers(ids.size()));
        if (!step.changed)
            return QStringLiteral("%1 already as simple as this allows").arg(paths.size() == 1 ? QStringLiteral("1 path") : QStringLiteral("%1 paths").arg(paths.size()));
        return QStringLiteral("%1 from %2 to %3 points")
            .arg(step.changed == 1 ? QStringLiteral("1 path") : QStringLiteral("%1 paths").arg(step.changed))
            .arg(before)
            .arg(after);
    }

    // One shape of the paths and combined shapes among the layers: a live combined shape, or
    // for flatten one path (a single combined shape flattens by itself). Its id.
    std::optional<QString> combineShapes(CombineOp op, const QStringList& ids)
    {
        QStringList shapes;
        for (const QString& id : outermost(page_, ids))
            if (const Layer* l = page_.layer(id); l && (l->kind == LayerKind::path || l->kind == LayerKind::shapeGroup))
                shapes << id;
        std::optional<QString> id;
        if (op == CombineOp::flatten && shapes.size() == 1 && page_.layer(shapes.front())->kind == LayerKind::shapeGroup) {
            id = shapes.front();
        } else {
            // Indexed by int(op), so the entries follow the order of CombineOp. Flatten is the
            // fifth: it unites the shapes first and is then turned into one path below.
            static const BooleanOp ops[] = {BooleanOp::unite, BooleanOp::subtract, BooleanOp::intersect,
                                            BooleanOp::difference, BooleanOp::unite};
            id = combine(page_, shapes, ops[int(op)], op == CombineOp::flatten ? QStringLiteral("Flattened") : QString());
        }
        if (id && op == CombineOp::flatten)
            flattenShape(page_, *id);
        return id;
    }

    QString add(const DocumentCommand& c, CommandRun::Step& step)
    {
        const DocumentCommand::Add& a = c.add;
        // Checked before anything is charged or made. The working set is emptied so that commands
        // meant for the new layer do not land on the layers picked earlier.
        if (a.parent && !artboardNamed(page_, *a.parent)) {
            current_.clear();
            fromBatch_ = true;
            return QStringLiteral("no artboard named %1; nothing added").arg(quoted(*a.parent));
        }
        if (!spend(1, a.text ? a.text->size() : 0, a.path ? qint64(a.path->elements().size()) : 0))
            return {};
        AddRequest request;
        request.kind = QLatin1String(kAddKinds[int(a.kind)]);
        request.name = a.name;
        request.x = a.x;
        request.y = a.y;
        request.width = a.width;
        request.height = a.height;
        request.fill = a.fill;
        request.stroke = a.stroke;
        request.strokeWidth = a.strokeWidth;
        request.text = a.text;
        request.font = a.font;
        request.fontSize = a.fontSize;
        request.sides = a.sides;
        request.innerRatio = a.innerRatio;
        request.parent = a.parent;
        if (a.kind == AddKind::path && a.path) {
            // The data stays where it lies; a width or height scales it about its top-left
            // corner, keeping its proportions when only one of them is given.
            const QRectF b = a.path->bounds();
            double sx = 1, sy = 1;
            // With both sizes each axis scales by itself. An extent of zero, such as the height of
            // a level line, cannot be scaled to a size and keeps the factor 1, which also avoids
            // dividing by zero.
            if (a.width && a.height) {
                sx = b.width() > 0 ? *a.width / b.width() : 1;
                sy = b.height() > 0 ? *a.height / b.height() : 1;
            } else if (a.width && b.width() > 0) {
                sx = sy = *a.width / b.width();
            } else if (a.height && b.height() > 0) {
                sx = sy = *a.height / b.height();
            }
            // The corner is moved to the origin, scaled and moved back, so it stays put. For
            // bounds of 100 by 50 at 10,20 and a width of 200, both factors are 2: the far corner
            // goes from 110,70 to 210,120.
            QTransform t = QTransform::fromTranslate(-b.x(), -b.y());
            t *= QTransform::fromScale(sx, sy);
            t *= QTransform::fromTranslate(b.x(), b.y());
            request.path = a.path->transformed(t);
            // The size is now part of the path itself, so the request no longer carries it
            // separately.
            request.width.reset();
            request.height.reset();
        }
        const std::optional<QString> id = addLayer(page_, request);
        const Layer* l = id ? page_.layer(*id) : nullptr;
        if (!l) {
            current_.clear();
            fromBatch_ = true;
            return QStringLiteral("could not add a %1").arg(QLatin1String(kAddKinds[int(a.kind)]));
        }
        current_ = {*id};
        fromBatch_ = true;
        step.matched = 0;
        step.changed = 1;
        QString line = QStringLiteral("added %1 %2 %3%4%5 at %6,%7")
                           .arg(kindWord(*l), quoted(l->name), num(l->frame.width()), QString(QChar(0x00D7)),
                                num(l->frame.height()), num(l->frame.x()), num(l->frame.y()));
        if (const auto parent = page_.parent(*id))
            line += QStringLiteral(" in %1").arg(quoted(page_.layer(*parent)->name));
        return line;
    }

    Page& page_;
    // The selection as it was before the batch; it is not updated, so find gets it for each query
    // and run can tell at the end whether the selection changed.
    const QSet<QString> selection_;
    qint64 madeLayers_ = 0, madeCharacters_ = 0, madePoints_ = 0;
    std::optional<std::pair<QString, qint64>> refusal_;
    QStringList current_;   // what a command without a selector acts on
    bool fromBatch_ = false; // whether current_ comes from a select or add of this batch
};

} // namespace

CommandRun run(Page& page, const std::vector<DocumentCommand>& commands, const QSet<QString>& selection)
{
    // The page is copied first because Runner changes it in place. Only a refusal brings the copy
    // back: if the third command goes over a limit, the changes of the first two are undone as
    // well, and the report's "Nothing was changed" holds.
    const Page before = page;
    CommandRun result = Runner(page, selection).run(commands);
    if (result.refused)
        page = before;
    return result;
}

} // namespace ql
