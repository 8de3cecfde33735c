/*
 * Runs four picture jobs, Remove, Extend, Vectorize and AI Draw, from the user's command to the
 * edit on the page. Remove and Extend can work locally and then offer the model as a paid second
 * step, while Vectorize and AI Draw go to a model from the start. Answers arrive later through
 * callbacks, which find the layer again by id, write through swapPixels or place, and end the chat
 * activity opened for the job. Each model job shares a small state object between its Stop action
 * and its callbacks, and its stopped flag tells a stop from a failure.
 */
#include "imaging/PictureJobs.h"

#include "chat/ChatSession.h"
#include "core/ImageKey.h"
#include "core/ops/Arrange.h"
#include "core/picture/BitmapImage.h"
#include "core/picture/Extend.h"
#include "core/picture/Heal.h"
#include "core/render/Renderer.h"
#include "core/svg/SVGReader.h"
#include "imaging/NoteText.h"
#include "model/Credentials.h"
#include "store/DocumentStore.h"
#include "store/Task.h"
#include "store/commands/PixelsPicture.h"

#include <QPointer>
#include <QTimer>

#include <cmath>

namespace ql {

// State of one model request, shared by the Stop action and the result callback. stop() sets the
// flag before it cancels, so a failure delivered during cancel() already reads as a stop. The
// handle is stored after the connector call returns, hence the test for an empty one.
struct PictureJobs::Running {
    bool stopped = false;
    ModelConnector::Handle request;

    void stop()
    {
        stopped = true;
        if (request)
            request->cancel();
    }
};

namespace {

const QString kChanges = QStringLiteral("changes");

// Carries its own separator, so callers append it without a test; an unknown balance gives an
// empty string and the sentence just ends earlier.
QString left(const std::optional<double>& remaining)
{
    return remaining ? QStringLiteral(" · ") + ModelConnector::credits(*remaining) + QStringLiteral(" left") : QString();
}

// Both sides must exceed one unit, so a click or a hairline drag of 1 by 50 doesn't count as a
// box.
bool isBox(const QRectF& r) { return r.width() > 1 && r.height() > 1; }

// A QRectF is null when its width and height are both 0, so a frame without any size adds nothing
// to the union, while a flat line of 100 by 0 counts. An empty list gives a null rectangle.
QRectF unionOfFrames(const std::vector<Layer>& layers)
{
    QRectF bounds;
    for (const Layer& l : layers)
        bounds = bounds.isNull() ? l.frame : bounds.united(l.frame);
    return bounds;
}

QString nameOrUnnamed(const QString& name) { return name.isEmpty() ? QStringLiteral("(unnamed)") : name; }

// Every plain group released into its parent with the core's ungroup, which keeps each child's
// place on the page through the group's whole transform (moves, scales, flips, rotation).
std::vector<Layer> flattened(const Page& read)
{
    Page page = read;
    // The reader puts a sized drawing on an artboard of its own: the tracing is what is on it.
    if (page.layers().size() == 1 && page.layers()[0].isArtboard) {
        // Copied, because setLayers replaces the list this board lives in.
        const Layer board = page.layers()[0];
        page.setLayers(board.children);
    }
    // Ungrouping changes the list being walked, so the scan starts over after each release. That
    // also catches nested groups: with A holding B holding a path, the first round brings out B
    // and the second the path. Artboards and shape groups are left whole.
    for (bool again = true; again;) {
        again = false;
        for (const Layer& l : page.layers())
            if (l.kind == LayerKind::group && !l.isArtboard) {
                // A copy, since l refers into the page that ungroup is about to change.
                const QString id = l.id;
                ungroup(page, id);
                again = true;
                break;
            }
    }
    std::vector<Layer> out;
    for (const Layer& l : page.layers())
        out.push_back(l);
    return out;
}

} // namespace

PictureJobs::PictureJobs(DocumentStore& store, ChatSession& chat)
    : QObject(&store), store_(store), chat_(chat), reports_(store, chat)
{
    // of() searches the store's direct children for this name, so the two strings must stay equal
    // and the store must stay the parent.
    setObjectName(QStringLiteral("pictureJobs"));
}

PictureJobs* PictureJobs::of(const DocumentStore& store)
{
    return store.findChild<PictureJobs*>(QStringLiteral("pictureJobs"), Qt::FindDirectChildrenOnly);
}

// An empty stored token counts as no account.
bool PictureJobs::hasAccount() const
{
    const std::optional<QString> token = Credentials::get(Credentials::Slot::quillaneToken);
    return token && !token->isEmpty();
}

// Points the layer at new picture bytes, and at a new frame if one is given. It returns false
// before changing anything when the page doesn't hold the layer, which the callbacks use to notice
// that the picture went away while they waited.
bool PictureJobs::swapPixels(const QString& id, const QByteArray& png, const QString& actionName, const std::optional<QRectF>& frame)
{
    if (!store_.source() || !store_.page() || !store_.page()->layer(id))
        return false;
    const QString key = imageContentKey(png);
    // The bytes go into the source before the layer is edited, so the layer doesn't name a key the
    // source lacks.
    store_.replaceSource(store_.source()->adding(png, key));
    return store_.edit({id}, actionName, std::nullopt, [&](Layer& l) {
        l.kind = LayerKind::image;
        l.imageKey = key;
        if (frame)
            l.frame = *frame;
        // The new pixels were made from the visible picture, with adjustments, crop and erasures
        // already in them. Leaving these edits on the layer would apply them a second time.
        l.imageEdits.edit().adjustments = ImageAdjustments{};
        l.imageEdits.edit().crop.reset();
        l.imageEdits.edit().erasures.clear();
    });
}

// ==== Remove

void PictureJobs::beginRemove(bool usingModel)
{
    const std::optional<QRectF>& box = store_.windowState().pixelSelectRect;
    if (store_.pixelSelectID() && box && isBox(*box))
        return removeRegion(*store_.pixelSelectID(), *box, usingModel);
    // Without a usable box the job can't start yet, so the choice of local or model is parked in
    // the store while the user draws one.
    store_.setTool(DocumentStore::Tool::remove);
    store_.setPendingUsesModel(usingModel);
    store_.setStatus(usingModel ? QStringLiteral("Box the thing that should go — the model will fill it in")
                                : QStringLiteral("Box the thing that should go"));
}

// rect is measured from the layer's corner in frame units, not in page coordinates. The local fill
// ends by offering the model, and taking that offer calls this method again with the same box and
// usingModel set.
void PictureJobs::removeRegion(const QString& id, const QRectF& rect, bool usingModel)
{
    if (!isBox(rect))
        return;
    const std::optional<pixels::PictureLayer> found = pixels::pictureLayer(store_, id);
    if (!found)
        return;
    const std::optional<QImage> picture = pixels::visiblePicture(*found);
    const std::optional<QByteArray> png = picture ? Renderer::png(*picture) : std::nullopt;
    if (!png) {
        const QString text = QStringLiteral("Remove can't read that picture.");
        chat_.problem(text);
        store_.setStatus(text);
        return;
    }
    if (!hasAccount())
        return reports_.needsAccount(QStringLiteral("Remove"));
    const QRectF f = found->layer.frame;
    // Fractions of the picture, cut to its edges, because the frame and the image can differ in
    // size. On a 400 by 300 frame a box at (300, 150) of 200 by 75 becomes (0.75, 0.5) of 0.5 by
    // 0.25, and the cut brings the width down to 0.25.
    const QRectF unit = QRectF(rect.x() / f.width(), rect.y() / f.height(), rect.width() / f.width(), rect.height() / f.height())
                            .intersected(QRectF(0, 0, 1, 1));
    // A box wholly beside the picture has nothing left after the cut and ends here. The negated
    // comparisons turn away a NaN as well as a tiny size.
    if (!(unit.width() > 0.001) || !(unit.height() > 0.001))
        return;
    const QString label = QStringLiteral("Use the model (") + ModelConnector::credits(kPrice) + QStringLiteral(")");

    if (usingModel) {
        auto running = std::make_shared<Running>();
        const QUuid activity = chat_.beginActivity(QStringLiteral("Remove"), [running] { running->stop(); });
        const QString name = found->layer.name.isEmpty() ? QStringLiteral("the picture") : found->layer.name;
        chat_.note(activity, QStringLiteral("Taking a piece out of ") + name + QStringLiteral(" — a minute or two"));
        chat_.note(activity, noteText("The box covers %.0f%% of it", unit.width() * unit.height() * 100));
        store_.setStatus(QStringLiteral("Removing… this takes a minute or two"));
        running->request = connector().remove(*png, unit, QStringLiteral("remove"), this,
                                              [this, id, activity, running](ModelConnector::Outcome<ModelConnector::Repainted> outcome) {
            if (!outcome.ok()) {
                // A cancelled request comes back as a failed outcome like any other, so the flag
                // decides between "Stopped." and an error.
                if (running->stopped) {
                    chat_.endActivity(activity, QStringLiteral("Stopped."), {}, kChanges, false);
                    store_.setStatus(QStringLiteral("Remove stopped"));
                } else {
                    reports_.failRun(activity, outcome.error, QStringLiteral("Remove"));
                }
                return;
            }
            chat_.note(activity, QStringLiteral("Filled in. Putting it back on the canvas…"));
            if (!store_.source() || !BitmapImage::load(outcome.value->png)) {
                const QString text = QStringLiteral("Remove failed: unreadable image");
                chat_.endActivity(activity, text, {}, kChanges, true);
                store_.setStatus(text);
                return;
            }
            // The user may have gone to another page or deleted the picture while waiting:
            // a result that lands nowhere is a failure, not a success.
            if (!swapPixels(id, outcome.value->png, QStringLiteral("Remove"), std::nullopt)) {
                const QString text = QStringLiteral("Remove failed: the picture is no longer on this page");
                chat_.endActivity(activity, text, {}, kChanges, true);
                store_.setStatus(text);
                return;
            }
            const QString rest = left(outcome.value->remaining);
            chat_.endActivity(activity, QStringLiteral("Removed it") + rest, {}, kChanges, false);
            store_.setStatus(QStringLiteral("Removed") + rest);
            // The box is cleared on success; after a stop or a failure it stays, ready for another
            // try.
            store_.windowState().pixelSelectRect.reset();
        });
        return;
    }

    const QUuid activity = chat_.beginActivity(QStringLiteral("Remove"));
    // The local fill counts in image pixels, so the fractions are scaled by the image and not by
    // the frame: a width of 0.25 on an image 1600 pixels wide is 400.
    const QRectF pixelsBox(unit.x() * picture->width(), unit.y() * picture->height(), unit.width() * picture->width(),
                           unit.height() * picture->height());
    const std::optional<Heal::Attempt> attempt = Heal::fill(*picture, pixelsBox);
    const std::optional<QByteArray> filled = attempt ? Renderer::png(attempt->picture) : std::nullopt;
    // Ended without the failure flag, and the paid offer below still follows, as the model may
    // manage what the local fill could not.
    if (!filled) {
        chat_.endActivity(activity, QStringLiteral("The box leaves nothing to fill from."), {}, kChanges, false);
        store_.setStatus(QStringLiteral("Box a smaller part of it"));
    } else {
        swapPixels(id, *filled, QStringLiteral("Remove"), std::nullopt);
        // The two measures are judged apart: movement under 6 is called one color, and an error
        // under 10 gets the plain ending. Values of 4 and 12 therefore report one color but still
        // ask the user to look.
        chat_.note(activity, attempt->colorMovement < 6
                                 ? QStringLiteral("Everything around the box is one color")
                                 : noteText("The color around the box moves by %.0f of 255", attempt->colorMovement));
        chat_.note(activity, noteText("Continuing it inward is off by %.0f of 255 where I could check", attempt->offBy));
        chat_.endActivity(activity,
                          attempt->offBy < 10
                              ? QStringLiteral("Filled it in from what was around it. Nothing was sent anywhere.")
                              : QStringLiteral("Filled it in from what was around it, but it's busy here — look before you keep it."),
                          {}, kChanges, false);
        store_.setStatus(QStringLiteral("Removed"));
        store_.windowState().pixelSelectRect.reset();
    }
    // The offer stays in the chat and may be clicked much later, so the object is held by a
    // guarded pointer and the box by value. The second run reads the layer afresh.
    QPointer<PictureJobs> self(this);
    chat_.offerPaidRemove(activity, label, QString(), [self, id, rect] {
        if (self)
            self->removeRegion(id, rect, true);
    });
}

// ==== Extend

void PictureJobs::beginExtend(bool usingModel)
{
    const std::optional<QRectF>& box = store_.windowState().pixelSelectRect;
    if (store_.pixelSelectID() && box && isBox(*box))
        return extendRegion(*store_.pixelSelectID(), *box, usingModel);
    store_.setTool(DocumentStore::Tool::extend);
    store_.setPendingUsesModel(usingModel);
    store_.setStatus(usingModel ? QStringLiteral("Drag a box past the edge — the model will draw the new part")
                                : QStringLiteral("Drag a box past the edge of the picture"));
}

// Grows the picture locally even when the model is wanted, because that result fixes the new size
// and is the base the model's part is merged into. Growing runs in the background and finishExtend
// takes over from its callback.
void PictureJobs::extendRegion(const QString& id, const QRectF& rect, bool usingModel)
{
    const std::optional<pixels::PictureLayer> found = pixels::pictureLayer(store_, id);
    if (!found || !(found->layer.frame.width() > 0) || !(found->layer.frame.height() > 0))
        return;
    const std::optional<QImage> picture = pixels::visiblePicture(*found);
    if (!picture) {
        const QString text = QStringLiteral("Extend can't read that picture.");
        chat_.problem(text);
        store_.setStatus(text);
        return;
    }
    const QRectF f = found->layer.frame;
    const double w = picture->width(), h = picture->height();
    // Converts frame units to image pixels. An image 1000 pixels wide shown 500 wide turns a box
    // from 450 to 550 into 900 to 1100, which hangs 100 pixels over the right edge.
    const QRectF box(rect.x() * w / f.width(), rect.y() * h / f.height(), rect.width() * w / f.width(), rect.height() * h / f.height());
    const QRectF all = QRectF(0, 0, w, h).united(box);
    // The limit is on picture and box together, along each axis: an image 1000 pixels wide may
    // reach 2000 but not more.
    if (all.width() > 2 * w || all.height() > 2 * h) {
        store_.setStatus(QStringLiteral("That box is far bigger than the picture"));
        const QUuid activity = chat_.beginActivity(QStringLiteral("Extend"));
        chat_.endActivity(activity, QStringLiteral("That box would more than double the picture. Drag one that hangs just off an edge."),
                          {}, kChanges, false);
        return;
    }
    const QUuid activity = chat_.beginActivity(QStringLiteral("Extend"));
    store_.setStatus(QStringLiteral("Extending…"));
    // Copies, because the work goes on after this method has returned. The background lambda uses
    // nothing but its own values; the store and the chat are left to the callback.
    const Layer layer = found->layer;
    const QImage baked = *picture;
    runInBackground(
        this, [baked, box] { return Extend::grow(baked, box); },
        [this, id, layer, baked, activity, usingModel](std::optional<Extend::Result> grown) {
            if (!grown) {
                chat_.endActivity(activity, QStringLiteral("That box is already inside the picture — drag one that hangs off an edge."),
                                  {}, kChanges, false);
                store_.setStatus(QStringLiteral("Drag a box past the edge of the picture"));
                return;
            }
            const std::optional<QByteArray> png = Renderer::png(grown->grown);
            if (!png) {
                chat_.endActivity(activity, QStringLiteral("Extend failed: could not write the picture"), {}, kChanges, true);
                return;
            }
            finishExtend(id, layer, baked, grown->grown, grown->offset, grown->offBy, *png, activity, usingModel);
        });
}

void PictureJobs::finishExtend(const QString& id, const Layer& layer, const QImage& baked, const QImage& grown, QPoint offset,
                               double offBy, const QByteArray& png, const QUuid& entry, bool usingModel)
{
    const QRectF f = layer.frame;
    const double w = baked.width(), h = baked.height();
    // Keeps the old pixels where they were on the page: the scale stays and the corner moves back
    // by the offset. An image 1000 pixels wide shown from x 100 to 600, grown by 200 pixels on the
    // left, gets x = 100 - 200 × 500 / 1000 = 0 and a width of 1200 × 500 / 1000 = 600, so its
    // right edge is still at 600.
    const QRectF grownFrame(f.x() - offset.x() * f.width() / w, f.y() - offset.y() * f.height() / h,
                            grown.width() * f.width() / w, grown.height() * f.height() / h);
    // Nothing is written to the page yet on this path. The new frame travels along and is set
    // together with the model's pixels, so a failed or stopped request leaves the picture at its
    // old size.
    if (usingModel) {
        chat_.endActivity(entry, QStringLiteral("Made room for the new part."), {}, kChanges, false);
        extendModel(id, baked, offset, grown, grownFrame);
        return;
    }
    if (!swapPixels(id, png, QStringLiteral("Extend Image"), grownFrame)) {
        const QString text = QStringLiteral("Extend failed: the picture is no longer on this page");
        chat_.endActivity(entry, text, {}, kChanges, true);
        store_.setStatus(text);
        return;
    }
    chat_.note(entry, noteText("Carried the edge outward by %.0f×%.0f pixels", double(grown.width() - baked.width()),
                               double(grown.height() - baked.height())));
    // layer is the copy taken before the swap, so it still knows about the erasures that
    // swapPixels has just cleared on the page.
    if (!layer.imageEdits->erasures.empty())
        chat_.note(entry, QStringLiteral("Your erasing is part of the picture now — Restore Erased won't bring it back"));
    chat_.note(entry, noteText("Continuing a strip of the real picture the same size is off by %.0f of 255", offBy));
    const bool clean = offBy < 10;
    chat_.endActivity(entry,
                      clean ? QStringLiteral("Grew it from what was already at the edge. Nothing was sent anywhere.")
                            : QStringLiteral("Grew it, but the picture was going somewhere — look before you keep it."),
                      {}, kChanges, false);
    store_.setStatus(clean ? QStringLiteral("Extended") : QStringLiteral("Extended — check it"));
    store_.windowState().pixelSelectRect.reset();
    const QString note = (clean ? QStringLiteral("Not quite right? The model can redraw the new part for ")
                                : QStringLiteral("The picture was going somewhere I can't follow. The model can redraw the new part for "))
                         + ModelConnector::credits(kPrice) + QStringLiteral(".");
    QPointer<PictureJobs> self(this);
    // The local result has already set the larger frame, so none is passed here. The images are
    // captured, which lets the model start from the picture as it was before growing.
    chat_.offerPaidRemove(entry, QStringLiteral("Use the model"), note, [self, id, baked, offset, grown] {
        if (self)
            self->extendModel(id, baked, offset, grown, std::nullopt);
    });
}

// Has the model draw the new part and merges its answer into grown. offset is where the original's
// corner sits inside grown, in pixels; frame is set with the new pixels, or left alone when there
// is none.
void PictureJobs::extendModel(const QString& id, const QImage& original, QPoint offset, const QImage& grown,
                              const std::optional<QRectF>& frame)
{
    // Each way out says why: after "Made room for the new part." the user waits for a result.
    auto problem = [this](const QString& text) {
        chat_.problem(text);
        store_.setStatus(text);
    };
    if (!store_.page() || !store_.page()->layer(id))
        return problem(QStringLiteral("Extend stopped: the picture is no longer on this page."));
    const std::optional<QImage> canvas = Extend::canvasForModel(original, grown.size(), offset);
    const std::optional<QByteArray> png = canvas ? Renderer::png(*canvas) : std::nullopt;
    if (!png)
        return problem(QStringLiteral("Extend couldn't prepare the picture for the model."));
    if (!hasAccount())
        return reports_.needsAccount(QStringLiteral("Extend"));
    const double gw = grown.width(), gh = grown.height();
    const QRectF o(offset, original.size());
    // One strip goes out, as fractions of the grown canvas: the first side with new space in the
    // order bottom, top, right, left, spanning the canvas the other way. An 800 by 600 original at
    // the top of an 800 by 750 canvas gives a strip from 0.8 down with a height of 0.2.
    QRectF strip;
    if (o.bottom() < gh)
        strip = QRectF(0, o.bottom() / gh, 1, (gh - o.bottom()) / gh);
    else if (o.top() > 0)
        strip = QRectF(0, 0, 1, o.top() / gh);
    else if (o.right() < gw)
        strip = QRectF(o.right() / gw, 0, (gw - o.right()) / gw, 1);
    else
        strip = QRectF(0, 0, o.left() / gw, 1);
    // A canvas that didn't grow falls through to the last branch with a width of 0 and ends here,
    // before any request is made.
    if (!(strip.width() > 0.001) || !(strip.height() > 0.001))
        return problem(QStringLiteral("Extend found no new part for the model to draw."));

    auto running = std::make_shared<Running>();
    const QUuid activity = chat_.beginActivity(QStringLiteral("Extend"), [running] { running->stop(); });
    chat_.note(activity, QStringLiteral("Asking the model to finish the new part — a minute or two"));
    store_.setStatus(QStringLiteral("Extending… this takes a minute or two"));
    running->request = connector().remove(*png, strip, QStringLiteral("extend"), this,
                                          [this, id, grown, strip, frame, activity, running](ModelConnector::Outcome<ModelConnector::Repainted> outcome) {
        if (!outcome.ok()) {
            if (running->stopped) {
                chat_.endActivity(activity, QStringLiteral("Stopped."), {}, kChanges, false);
                store_.setStatus(QStringLiteral("Extend stopped"));
            } else {
                reports_.failRun(activity, outcome.error, QStringLiteral("Extend"));
            }
            return;
        }
        const Result<BitmapImage> model = BitmapImage::load(outcome.value->png);
        // The merge wants pixels, so the fractions are scaled back by the grown size: 0.8 of 750
        // is row 600 again.
        const QRectF region(strip.x() * grown.width(), strip.y() * grown.height(), strip.width() * grown.width(),
                            strip.height() * grown.height());
        const std::optional<QImage> merged = model ? Extend::merge(model->image, grown, region) : std::nullopt;
        const std::optional<QByteArray> mergedPNG = merged ? Renderer::png(*merged) : std::nullopt;
        if (!mergedPNG) {
            chat_.endActivity(activity, QStringLiteral("Extend failed: unreadable image"), {}, kChanges, true);
            return;
        }
        if (!swapPixels(id, *mergedPNG, QStringLiteral("Extend Image"), frame)) {
            const QString text = QStringLiteral("Extend failed: the picture is no longer on this page");
            chat_.endActivity(activity, text, {}, kChanges, true);
            store_.setStatus(text);
            return;
        }
        const QString rest = left(outcome.value->remaining);
        chat_.endActivity(activity, QStringLiteral("Finished the new part") + rest, {}, kChanges, false);
        store_.setStatus(QStringLiteral("Extended") + rest);
    });
}

// ==== Vectorize and AI Draw

std::optional<std::pair<Layer, QByteArray>> PictureJobs::selectedPicture(const QString& feature)
{
    const std::optional<QString> id = store_.selectedLayerID();
    const std::optional<pixels::PictureLayer> found = id ? pixels::pictureLayer(store_, *id) : std::nullopt;
    if (!found) {
        reports_.refuse(feature, QStringLiteral("a picture"));
        return std::nullopt;
    }
    // The picture as the user sees it: adjusted, cropped and with its erasures out.
    const Layer& l = found->layer;
    // A picture without edits goes out with its stored bytes and isn't encoded again. The same
    // bytes are the fallback when the edited picture can't be rendered or written as PNG.
    QByteArray bytes = found->bytes;
    if (!l.imageEdits->adjustments.isNeutral() || l.imageEdits->crop || !l.imageEdits->erasures.empty())
        if (const std::optional<QImage> shown = pixels::visiblePicture(*found))
            if (const std::optional<QByteArray> png = Renderer::png(*shown))
                bytes = *png;
    return std::make_pair(l, bytes);
}

// Adds the group as the board's last child, or right after the picture in the picture's own parent
// when there is no board or it has been deleted meanwhile. Both the test and the insertion happen
// inside one page edit.
void PictureJobs::place(Layer group, const QString& pictureID, const std::optional<QString>& board, const QString& actionName)
{
    store_.mutatePage(actionName, [&](Page& p) {
        if (board && p.layer(*board)) {
            p.insertLayer(std::move(group), *board, p.children(*board).size());
            return;
        }
        const QStringList ancestors = p.ancestors(pictureID);
        // The last ancestor is the one directly around the picture; a picture without ancestors
        // lies on the page itself.
        const std::optional<QString> parent = ancestors.isEmpty() ? std::nullopt : std::optional<QString>(ancestors.last());
        const LayerList siblings = p.children(parent);
        // Stands when the picture is no longer among the siblings, and min() lowers it to 0 for an
        // empty list. A picture at index 2 puts the group at index 3.
        int index = 1;
        for (int i = 0; i < siblings.size(); ++i)
            if (siblings[i].id == pictureID)
                index = i + 1;
        p.insertLayer(std::move(group), parent, std::min(index, siblings.size()));
    });
}

// The model answers with SVG text. The callback reads it into layers, releases their groups, moves
// them to a common corner, wraps them in one group and scales that to the picture's frame before
// placing it.
void PictureJobs::vectorizeSelection(const QString& style)
{
    const auto picked = selectedPicture(QStringLiteral("Vectorize"));
    if (!picked)
        return;
    if (!hasAccount())
        return reports_.needsAccount(QStringLiteral("Vectorize"));
    // The callback takes the name and frame from this copy, so it doesn't depend on the layer
    // still being there.
    const Layer picture = picked->first;
    auto running = std::make_shared<Running>();
    const QUuid activity = chat_.beginActivity(QStringLiteral("Vectorize"), [running] { running->stop(); });
    chat_.note(activity, QStringLiteral("Tracing ") + (picture.name.isEmpty() ? QStringLiteral("the picture") : picture.name)
                             + QStringLiteral(" — a minute or two"));
    chat_.note(activity, QStringLiteral("Style: ") + style);
    store_.setStatus(QStringLiteral("Vectorizing… this takes a minute or two"));
    running->request = connector().vectorize(picked->second, style, this,
                                             [this, picture, activity, running](ModelConnector::Outcome<ModelConnector::Vectorized> outcome) {
        // Shared by a failed request and an SVG that can't be read, so a stop is recognised in
        // both cases.
        auto failed = [&](const ModelConnector::Error& error) {
            if (running->stopped) {
                chat_.endActivity(activity, QStringLiteral("Stopped."), {}, kChanges, false);
                store_.setStatus(QStringLiteral("Vectorize stopped"));
            } else {
                reports_.failRun(activity, error, QStringLiteral("Vectorize"));
            }
        };
        if (!outcome.ok())
            return failed(outcome.error);
        chat_.note(activity, QStringLiteral("Traced. Tidying the paths it came back with…"));
        const ImportResult read = SVGReader::read(outcome.value->svg.toUtf8());
        if (!read)
            return failed({std::nullopt, read.error()});
        const Document document = read->document();
        std::vector<Layer> layers = document.pages.empty() ? std::vector<Layer>{} : flattened(document.pages.front());
        if (layers.empty()) {
            const QString text = QStringLiteral("Vectorize produced no shapes");
            chat_.endActivity(activity, text, {}, kChanges, true);
            store_.setStatus(text);
            return;
        }
        const QRectF bounds = unionOfFrames(layers);
        QStringList names;
        for (Layer& l : layers) {
            // Makes the frames relative to the group: with bounds starting at (30, 20), a path at
            // (40, 25) moves to (10, 5).
            l.frame.translate(-bounds.topLeft());
            names << nameOrUnnamed(l.name);
        }
        Layer group(LayerKind::group);
        group.children = LayerList(layers);
        group.name = picture.name.isEmpty() ? QStringLiteral("Vectorized") : picture.name + QStringLiteral(" vector");
        group.frame = QRectF(0, 0, bounds.width(), bounds.height());
        // A tracing that is flat on one axis (a single straight line) scales by the other axis.
        const QSizeF target = picture.frame.size();
        // Each axis gets its own factor, so the tracing fills the picture's frame. Bounds of 50 by
        // 0 for a frame of 200 by 100 give fx = 4 and fy = 0; fy then takes over the 4 and the
        // line stays flat. With no extent at all both become 1.
        double fx = bounds.width() > 0 ? target.width() / bounds.width() : 0;
        double fy = bounds.height() > 0 ? target.height() / bounds.height() : 0;
        if (fx == 0)
            fx = fy == 0 ? 1 : fy;
        if (fy == 0)
            fy = fx;
        resizeLayer(group, QSizeF(bounds.width() * fx, bounds.height() * fy));

        // Made after the tracing has proved to hold shapes, so a failed or empty answer leaves no
        // bare artboard behind.
        const std::optional<JobReports::Board> board = reports_.boardBeside(picture.id, QStringLiteral("vector"));
        // Without a board the group goes into the picture's own parent, where the picture's frame
        // corner is already in the right coordinates.
        group.frame.moveTopLeft(board ? board->origin : picture.frame.topLeft());
        const QString groupID = group.id;
        place(std::move(group), picture.id, board ? std::optional<QString>(board->board) : std::nullopt, QStringLiteral("Vectorize"));
        store_.setSelection({groupID});
        const QString rest = left(outcome.value->remaining);
        const QString count = layers.size() == 1 ? QStringLiteral("1 path") : QString::number(layers.size()) + QStringLiteral(" paths");
        chat_.endActivity(activity, QStringLiteral("Traced ") + count + rest, names,
                          layers.size() == 1 ? QStringLiteral("path") : QStringLiteral("paths"), false);
        store_.setStatus(QStringLiteral("Vectorized") + rest);
    });
}

namespace {

// One AI Draw run's state on the store's side.
struct DrawRun {
    QString pictureID;
    QString pictureName;
    QSizeF pictureSize;
    // Empty when no board could be made; place() then puts the drawing beside the picture.
    std::optional<QString> board;
    // Where the drawing's (0, 0) belongs in its parent: the picture's spot on the board, or its
    // frame corner without one.
    QPointF shift;
    QUuid activity;
    // The engine's run keeps itself alive while it works; this one is only for Stop.
    std::weak_ptr<AIDraw::Run> task;
    bool stopped = false;
    // Set by the first preview. Later previews and the final result edit this group instead of
    // adding another.
    std::optional<QString> previewGroup;
    // Raised by each new preview and by the ending. A reveal step still carrying a lower number
    // does nothing, so an old drawing can't overwrite a newer one.
    int generation = 0;

    QString groupName() const { return pictureName.isEmpty() ? QStringLiteral("Drawing") : pictureName + QStringLiteral(" drawn"); }
};

// The reveal steps and the final drawing edit the group under this one key, so that they can
// coalesce into a single undo step.
EditKey aiDrawKey(const QString& id) { return EditKey{EditKey::Kind::aiDraw, {id}}; }

// A drawing laid out as a group's children: its layers moved to start at the group's corner,
// the group's frame in the drawing's space (null when the drawing has no extent), their names.
struct LaidOut {
    LayerList children;
    QRectF frame;
    QStringList names;
};

// Works on its own arguments and nothing else, which lets it run off the main thread. The corner
// taken off the layers stays in frame, and the caller needs it to put the group back in the right
// place.
LaidOut layOut(std::vector<Layer> layers)
{
    LaidOut out;
    out.frame = unionOfFrames(layers);
    for (Layer& l : layers) {
        l.frame.translate(-out.frame.topLeft());
        out.names << nameOrUnnamed(l.name);
    }
    out.children = LayerList(std::move(layers));
    return out;
}

} // namespace

// Prepares the board, the run state and the chat activity, then leaves the rest to three
// callbacks: progress adds notes, preview shows each drawing as it comes, and the ending replaces
// the preview with the result or reports why there is none.
void PictureJobs::aiDrawSelection()
{
    const auto picked = selectedPicture(QStringLiteral("AI Draw"));
    if (!picked)
        return;
    // Decoded before the board is made, so an unreadable picture leaves the page as it was.
    const Result<BitmapImage> decoded = BitmapImage::load(picked->second);
    if (!decoded) {
        const QString text = QStringLiteral("AI Draw can't read that picture.");
        chat_.problem(text);
        store_.setStatus(text);
        return;
    }
    const ModelConnector model = connector();
    const Layer& picture = picked->first;
    auto run = std::make_shared<DrawRun>();
    run->pictureID = picture.id;
    run->pictureName = picture.name;
    run->pictureSize = picture.frame.size();
    // Unlike Vectorize, the board comes first, because previews need a place to land. A run
    // stopped before anything was drawn has to remove it again.
    const std::optional<JobReports::Board> board = reports_.boardBeside(picture.id, QStringLiteral("drawn"));
    if (board)
        run->board = board->board;
    run->shift = board ? board->origin : picture.frame.topLeft();

    QPointer<PictureJobs> self(this);
    run->activity = chat_.beginActivity(QStringLiteral("AI Draw"), [run] {
        run->stopped = true;
        if (const std::shared_ptr<AIDraw::Run> task = run->task.lock())
            task->cancel();
    });
    store_.setStatus(QStringLiteral("AI Draw…"));

    // Shows the first `count` layers in the preview group, one more every `step`, until a newer
    // drawing (a higher generation) takes over. The drawing is shared between the steps, never
    // copied whole.
    using Drawing = std::shared_ptr<const std::vector<Layer>>;
    // The function schedules itself, so it holds itself weakly; a strong capture would be a cycle
    // that is never freed. The preview and ending callbacks hold the strong references, and a
    // timer that finds them gone does nothing.
    auto reveal = std::make_shared<std::function<void(Drawing, int, int, int)>>();
    *reveal = [self, run, weak = std::weak_ptr(reveal)](Drawing layers, int generation, int count, int stepMs) {
        // Other events run between two steps, so each step checks again that the object lives and
        // that its drawing is still the newest. The last test ends an empty drawing before it is
        // sliced.
        if (!self || run->generation != generation || !run->previewGroup || count > int(layers->size()))
            return;
        self->store_.edit({*run->previewGroup}, QStringLiteral("AI Draw"), aiDrawKey(*run->previewGroup), [&](Layer& g) {
            g.children = LayerList(std::vector<Layer>(layers->begin(), layers->begin() + count));
        });
        if (count < int(layers->size()))
            QTimer::singleShot(stepMs, self, [weak, layers = std::move(layers), generation, count, stepMs] {
                if (auto next = weak.lock())
                    (*next)(layers, generation, count + 1, stepMs);
            });
    };

    auto preview = [self, run, reveal](std::vector<Layer> drawing) {
        if (!self || drawing.empty())
            return;
        const auto layers = std::make_shared<const std::vector<Layer>>(std::move(drawing));
        const int generation = ++run->generation;
        if (run->previewGroup) {
            (*reveal)(layers, generation, 1, 60);
            return;
        }
        Layer group(LayerKind::group);
        // A single layer goes in with the group. A longer drawing starts from an empty group that
        // reveal fills step by step.
        if (layers->size() == 1)
            group.children = LayerList(*layers);
        group.name = run->groupName();
        // Preview layers keep the engine's coordinates, from (0, 0) to the picture's size, so the
        // group covers the whole picture. The final edit tightens it to the shapes.
        group.frame = QRectF(run->shift, run->pictureSize);
        run->previewGroup = group.id;
        self->place(std::move(group), run->pictureID, run->board, QStringLiteral("AI Draw"));
        if (layers->size() > 1)
            (*reveal)(layers, generation, 1, 90);
    };
    auto progress = [this, run](const QString& text) { chat_.note(run->activity, text); };

    run->task = AIDraw::trace(decoded->image, picture.frame.size(), model, progress, preview, this,
                              [this, run, reveal](AIDraw::Ending ending) {
        // Any reveal still running stops here: it must not put a preview back over the result.
        ++run->generation;
        if (!ending.outcome) {
            // Either sign is enough: an ending that arrives as a failure after Stop was pressed is
            // still shown as stopped.
            if (ending.cancelled || run->stopped) {
                reports_.cleanUpAbandoned(run->board, run->previewGroup);
                chat_.endActivity(run->activity, QStringLiteral("Stopped."), {}, kChanges, false);
                store_.setStatus(QStringLiteral("AI Draw stopped"));
            } else {
                // Both calls write the status line, so their order shows: report() comes last and
                // its plain description is what stays.
                reports_.failRun(run->activity, ending.error, QStringLiteral("AI Draw"));
                reports_.report(ending.error, QStringLiteral("AI Draw"));
            }
            return;
        }
        // Laid out off the main thread: a large drawing has many layers to move and list.
        runInBackground(
            this,
            [outcome = std::move(*ending.outcome)]() mutable {
                std::optional<LaidOut> tidied;
                if (outcome.tidied && !outcome.tidied->layers.empty())
                    tidied = layOut(std::move(outcome.tidied->layers));
                LaidOut drawn = layOut(std::move(outcome.layers));
                // The layers have been moved out by now; outcome goes along for its scores, pass
                // count and closing words.
                return std::tuple(std::move(outcome), std::move(drawn), std::move(tidied));
            },
            [this, run](std::tuple<AIDraw::Outcome, LaidOut, std::optional<LaidOut>> laidOut) {
                const auto& [outcome, drawn, tidied] = laidOut;
                // Stop may have been pressed during the layout, when the engine had already
                // delivered its drawing and had nothing left to cancel.
                if (run->stopped) {
                    reports_.cleanUpAbandoned(run->board, run->previewGroup);
                    chat_.endActivity(run->activity, QStringLiteral("Stopped."), {}, kChanges, false);
                    store_.setStatus(QStringLiteral("AI Draw stopped"));
                    return;
                }
                // Null means no extent on either axis, so a drawing that is one straight line
                // still passes.
                if (drawn.frame.isNull()) {
                    const QString text = QStringLiteral("AI Draw produced no shapes");
                    chat_.endActivity(run->activity, text, {}, kChanges, true);
                    store_.setStatus(text);
                    return;
                }
                const qsizetype count = drawn.names.size();
                // From the drawing's space to the parent's: shapes starting at (20, 10) with a
                // shift of (30, 40) put the group at (50, 50), while its children start at (0, 0).
                const QRectF frame = drawn.frame.translated(run->shift);
                QString groupID;
                if (run->previewGroup) {
                    groupID = *run->previewGroup;
                    store_.edit({groupID}, QStringLiteral("AI Draw"), aiDrawKey(groupID), [&](Layer& g) {
                        g.children = drawn.children;
                        g.frame = frame;
                    });
                } else {
                    Layer group(LayerKind::group);
                    group.children = drawn.children;
                    group.name = run->groupName();
                    group.frame = frame;
                    groupID = group.id;
                    place(std::move(group), run->pictureID, run->board, QStringLiteral("AI Draw"));
                }
                // Closes the drawing's undo step before the polish is applied, so undoing "Tidy
                // Up" brings back the drawing as it was scored.
                store_.endCoalescing();
                store_.setSelection({groupID});
                if (tidied) {
                    store_.edit({groupID}, QStringLiteral("Tidy Up"), std::nullopt, [&](Layer& g) {
                        g.children = tidied->children;
                        g.frame = tidied->frame.translated(run->shift);
                    });
                    store_.endCoalescing();
                }
                // The match given is that of the unpolished drawing. Twelve shapes with scores of
                // 0.31, 0.42 and 0.47 read "Drew 12 shapes, 47% match after 3 passes (31 → 42 →
                // 47)".
                QString summary = QStringLiteral("Drew ")
                                  + (count == 1 ? QStringLiteral("1 shape") : QString::number(count) + QStringLiteral(" shapes"))
                                  + QStringLiteral(", ") + QString::number(AIDraw::percent(outcome.score))
                                  + QStringLiteral("% match after ") + QString::number(outcome.passes) + QStringLiteral(" passes");
                // A single score would just repeat the match, so the list appears from two on.
                if (outcome.scores.size() >= 2) {
                    QStringList each;
                    for (double s : outcome.scores)
                        each << QString::number(AIDraw::percent(s));
                    summary += QStringLiteral(" (") + each.join(QStringLiteral(" → ")) + QStringLiteral(")");
                }
                const QString text = outcome.say.isEmpty() ? summary : summary + QStringLiteral("\n\n") + outcome.say;
                chat_.endActivity(run->activity, text, drawn.names,
                                  count == 1 ? QStringLiteral("shape drawn") : QStringLiteral("shapes drawn"), false);
                store_.setStatus(summary);
            });
    });
}

} // namespace ql
