/*
 * Turns a picture into layers by having a model write drawing commands, running them on a page and
 * scoring the rendered page against the picture. A run first measures the picture and turns
 * photographs away, then sends the same request several times and takes the best-scoring reply
 * into its first pass. A pass that beats the best page replaces it, and the model is shown the
 * result and asked again, until the score is good enough, a pass fails to improve, a reply brings
 * no commands or the pass limit is reached. The best page is then polished and delivered. Each
 * stage starts the next from its callback, and they share the best page, its score and the
 * conversation.
 */
#include "imaging/AIDraw.h"

#include "core/Page.h"
#include "core/commands/CommandRun.h"
#include "core/commands/ModelPrompt.h"
#include "core/render/Compare.h"
#include "core/render/Refine.h"
#include "imaging/NoteText.h"
#include "store/DocumentStore.h"
#include "store/Task.h"

#include <QObject>
#include <QPointer>

#include <cmath>

namespace ql::AIDraw {

QString Refusal::description() const
{
    switch (kind) {
    case Kind::notWorthTracing: return QStringLiteral("This is a photograph, not a drawing. Vectorize will do better with it.");
    case Kind::nothingDrawn: return QStringLiteral("Nothing came back that improved on an empty page.");
    }
    // Reached only when kind holds none of the values above; the switch has no default.
    return {};
}

// Rounds to the nearest whole number, so 0.876 gives 88. Scores that differ slightly, such as
// 0.871 and 0.874, both read 87, which is why comparisons use the raw scores.
long percent(double score) { return std::lround(score * 100); }

// Keeps pictures only in the newest message that has some; the text of older messages stays. The
// list is taken by value, so the caller's conversation keeps its pictures. With one picture in the
// second message and three in the fourth, only the three are sent.
QList<ModelConnector::Message> trimmed(QList<ModelConnector::Message> messages)
{
    // Stays -1 when no message carries a picture, and the list then goes back as it came.
    qsizetype newest = -1;
    for (qsizetype i = messages.size() - 1; i >= 0 && newest < 0; --i)
        if (!messages[i].images.isEmpty())
            newest = i;
    if (newest < 0)
        return messages;
    for (qsizetype i = 0; i < messages.size(); ++i)
        if (i != newest)
            messages[i].images.clear();
    return messages;
}

namespace {

// Adds to both counters, so the caller sets them to zero first. A group counts only through its
// children. A layer with both borders and fills counts as stroked, and one with neither is not
// counted.
void countStrokes(const LayerList& layers, int& stroked, int& fillOnly)
{
    for (const Layer& l : layers) {
        if (l.kind == LayerKind::group) {
            countStrokes(l.children, stroked, fillOnly);
        } else if (!l.borders.empty()) {
            ++stroked;
        } else if (!l.fills.empty()) {
            ++fillOnly;
        }
    }
}

std::vector<Layer> topLevel(const Page& page)
{
    std::vector<Layer> out;
    for (const Layer& l : page.layers())
        out.push_back(l);
    return out;
}

// Adds an "s" for every number but 1: "0 shapes", "1 shape", "2 shapes". Fits only words whose
// plural is formed that way.
QString plural(qsizetype n, const char* word)
{
    return QString::number(n) + QLatin1Char(' ') + QLatin1String(word) + (n == 1 ? QString() : QStringLiteral("s"));
}

// True for an empty list too. draw() asks this because commands that only add can stand on an
// empty page, while others may refer to layers that only the best page has.
bool allAdds(const std::vector<DocumentCommand>& commands)
{
    for (const DocumentCommand& c : commands)
        if (c.op != CommandOp::add)
            return false;
    return true;
}

// The page drawn over `bounds`, scored against the picture; none when it can't be drawn.
std::optional<double> scoreOf(const Page& page, const QRectF& bounds, const QImage& source,
                              std::optional<QImage>* render = nullptr)
{
    // The render is handed out before the check, so a caller that asked for it gets an empty one
    // when drawing failed, in step with the missing score.
    std::optional<QImage> drawn = Compare::render(page, bounds, source, {});
    if (render)
        *render = drawn;
    if (!drawn)
        return std::nullopt;
    return Compare::inkAgreement(*drawn, source, 240);
}

// A pass's drawing: a reply's commands run on a copy of the best page (or on an empty page when
// that scores higher), its render and its agreement; no agreement when it can't be drawn. With
// its top-level layers, as the preview shows them.
struct Drawing {
    Page page;
    std::optional<QImage> render;
    std::optional<double> score;
    std::vector<Layer> layers;
};

// Takes the page by value, so the run's best page stays as it was if this drawing is thrown away.
// A reply of nothing but adds may be a whole new drawing, which would pile up on the old one, so
// it is tried on an empty page as well: 0.62 on the best page against 0.71 alone takes the second.
// A tie keeps the first.
Drawing draw(Page page, const std::vector<DocumentCommand>& commands, const QRectF& bounds, const QImage& source)
{
    run(page, commands, {});
    Drawing drawing{std::move(page), std::nullopt, std::nullopt, {}};
    drawing.score = scoreOf(drawing.page, bounds, source, &drawing.render);
    if (drawing.score && allAdds(commands)) {
        Drawing fresh{Page(QStringLiteral("trace")), std::nullopt, std::nullopt, {}};
        run(fresh.page, commands, {});
        fresh.score = scoreOf(fresh.page, bounds, source, &fresh.render);
        if (fresh.score && *fresh.score > *drawing.score)
            drawing = std::move(fresh);
    }
    // Taken after the choice between the two pages, so that the layers belong to the page that is
    // returned.
    drawing.layers = topLevel(drawing.page);
    return drawing;
}

// Lets go of a drawing on the thread batches are worked out on: a large one freed on the main
// thread would hold the window.
void letGo(Drawing drawing)
{
    runInBackground(DocumentStore::batchPool(), [dropped = std::move(drawing)] { (void)dropped; });
}

// What the model is shown of its best drawing: the render and the overlay as PNG, where the
// render differs from the picture, and whether line art came back filled.
struct Critique {
    std::optional<QByteArray> renderPNG;
    std::optional<QByteArray> overlayPNG;
    QString report;
    bool filledLines = false;
};

// The callbacks of requests and background work hold a shared pointer to the run, which keeps it
// alive until the last of them is gone. It therefore has to be owned by a shared_ptr before
// start() is called.
class TraceRun final : public Run, public std::enable_shared_from_this<TraceRun> {
public:
    TraceRun(const QImage& source, QSizeF size, ModelConnector connector, Progress progress, Preview preview,
             const QObject* context, std::function<void(Ending)> done)
        : source_(source), size_(size), bounds_(QPointF(0, 0), size), connector_(std::move(connector)),
          progress_(std::move(progress)), preview_(std::move(preview)), context_(context), done_(std::move(done))
    {
    }

    // Reports nothing itself: the flag is seen when the next background result arrives or at one
    // of the later checks, and the ending is sent from there.
    void cancel() override
    {
        cancelled_ = true;
        for (const ModelConnector::Handle& h : inFlight_)
            if (h)
                h->cancel();
    }

    void start()
    {
        // The picture is measured, packed and scored against an empty page where batches are
        // worked out: the scoring draws on every core, and the window would wait for them.
        struct Looked {
            ImageStats stats;
            std::optional<QByteArray> png;
            double emptyScore = 0;
        };
        workOut(
            [source = source_, bounds = bounds_] {
                Looked looked{ImageStats::measure(source, 144), std::nullopt, 0};
                // A photograph is refused by its verdict alone, so packing and scoring it would be
                // wasted work.
                if (looked.stats.verdict != ImageStats::Verdict::photograph) {
                    looked.png = Renderer::png(source);
                    looked.emptyScore = scoreOf(Page(QStringLiteral("trace")), bounds, source).value_or(0);
                }
                return looked;
            },
            [](TraceRun& self, Looked looked) { self.lookedAt(looked.stats, looked.png, looked.emptyScore); });
    }

private:
    // The verdict is checked before the PNG, because a photograph has no PNG either and would
    // otherwise be refused for the wrong reason.
    void lookedAt(const ImageStats& stats, const std::optional<QByteArray>& png, double emptyScore)
    {
        if (stats.verdict == ImageStats::Verdict::photograph)
            return refuse({Refusal::Kind::notWorthTracing, stats.verdict});
        if (!png)
            return refuse({Refusal::Kind::nothingDrawn});
        sourcePNG_ = *png;
        lineArt_ = stats.verdict == ImageStats::Verdict::lineArt;
        bestPage_ = Page(QStringLiteral("trace"));
        // The empty page is the first best drawing, so pass 1 has to beat it: where a blank page
        // scores 0.40, a drawing at 0.35 is thrown away.
        bestScore_ = emptyScore;

        QStringList first{stats.summary()};
        if (const std::optional<QString> hint = stats.strokeWidthHint(size_))
            first << *hint;
        first << QStringLiteral("Redraw this picture.");
        // The picture goes with the user's message. Later rounds attach it again, since trimmed()
        // drops it from this one once a newer message has pictures.
        conversation_ = {{QStringLiteral("system"), ModelPrompt::trace(size_.width(), size_.height(), lineArt_), {}},
                         {QStringLiteral("user"), first.join(QStringLiteral("\n\n")), {sourcePNG_}}};
        if (cancelled_)
            return finishCancelled();
        note(QStringLiteral("Looking at the picture…"));
        opening();
    }

    // Replies are shared, never copied: a large one's copy would hold the main thread.
    using Turn = std::shared_ptr<const ModelTurn>;
    // Holds the reply and its score but not the page it drew; the chosen reply is run again by
    // pass().
    struct Candidate {
        Turn turn;
        double score;
    };

    void note(const QString& text)
    {
        if (progress_)
            progress_(text);
    }

    // Runs `work` where batches of commands are worked out (one thread, in the order given) and
    // hands its result to `then` on the main thread: a large drawing never holds the window.
    // A run stopped meanwhile ends there; nothing comes back once the window is gone.
    template <typename Work, typename Then>
    void workOut(Work work, Then then)
    {
        if (!context_)
            return;
        // The receiver is stored as const, and the call needs it without. The closure holds the
        // run itself, so the run outlives the work.
        runInBackground(const_cast<QObject*>(context_.data()), std::move(work),
                        [self = shared_from_this(), then = std::move(then)](auto result) mutable {
                            // Checked before `then`, so a stopped run starts no further stage from
                            // here. Several opening scores may arrive after a stop and each
                            // reaches this line; end() lets only the first one report.
                            if (self->cancelled_)
                                return self->finishCancelled();
                            then(*self, std::move(result));
                        },
                        DocumentStore::batchPool());
    }

    // Sends the same conversation kOpeningRequests times at once, keeping each handle so that
    // cancel() can reach it.
    void opening()
    {
        auto self = shared_from_this();
        for (int i = 0; i < kOpeningRequests; ++i) {
            inFlight_.push_back(connector_.respond(trimmed(conversation_), ModelConnector::Purpose::trace, context_,
                                                   [self](ModelConnector::Outcome<ModelConnector::Response> outcome) {
                                                       self->openingReply(std::move(outcome));
                                                   }));
        }
    }

    // Counts every answer, failed ones and those without commands included, as openingSettled()
    // waits for the full number. Only the first failure is remembered, and it is reported only if
    // no reply could be scored.
    void openingReply(ModelConnector::Outcome<ModelConnector::Response> outcome)
    {
        ++openingAnswers_;
        if (!outcome.ok()) {
            if (!openingFailure_)
                openingFailure_ = outcome.error;
        } else {
            if (!modelName_ && outcome.value->model)
                modelName_ = outcome.value->model;
            const Turn turn = std::make_shared<const ModelTurn>(std::move(outcome.value->turn));
            if (!turn->commands.empty()) {
                // Scored in the order the replies came, so of equal scores the first one wins.
                ++scoring_;
                // bestPage_ is still the empty page during the opening, so each reply is scored on
                // its own. One that can't be rendered scores 0 but remains a candidate.
                workOut(
                    [page = bestPage_, turn, bounds = bounds_, source = source_]() mutable {
                        run(page, turn->commands, {});
                        return scoreOf(page, bounds, source).value_or(0);
                    },
                    [turn](TraceRun& self, double score) {
                        // Lowered before openingSettled() is called; otherwise the last score
                        // would find itself still pending and the run would never go on.
                        --self.scoring_;
                        self.candidates_.push_back({turn, score});
                        self.openingSettled();
                    });
            }
        }
        // Needed here as well as after each score: when the last answer is a failure or has no
        // commands, no score may follow to move the run on.
        openingSettled();
    }

    // Once all five replies have come and been scored: the best one makes pass 1.
    void openingSettled()
    {
        // Both counts matter: with every answer in and two still being scored, this returns, and
        // the call after the last score goes on.
        if (openingAnswers_ < kOpeningRequests || scoring_ > 0)
            return;
        inFlight_.clear();
        // With no candidate, a request that failed explains more than an empty answer, so its
        // error is preferred: four replies without commands and one failure end with that failure.
        if (candidates_.empty()) {
            if (openingFailure_)
                return fail(*openingFailure_);
            return refuse({Refusal::Kind::nothingDrawn});
        }
        size_t chosen = 0;
        for (size_t i = 1; i < candidates_.size(); ++i)
            if (candidates_[i].score > candidates_[chosen].score)
                chosen = i;
        if (modelName_)
            note(QStringLiteral("Drawing with ") + *modelName_);
        // The scores are sorted in a list of their own, because `chosen` is an index into
        // candidates_ and must keep its meaning.
        std::vector<double> scores;
        for (const Candidate& c : candidates_)
            scores.push_back(c.score);
        std::stable_sort(scores.begin(), scores.end(), std::greater<>());
        QStringList shown;
        for (double s : scores)
            shown << QString::number(percent(s)) + QLatin1Char('%');
        // Reads, for example, "Drew it 3 times — 71%, 64%, 58% — keeping the best". Replies that
        // failed or had no commands are not counted.
        note(QStringLiteral("Drew it ") + plural(qsizetype(scores.size()), "time") + QStringLiteral(" — ")
             + shown.join(QStringLiteral(", ")) + QStringLiteral(" — keeping the best"));
        // Takes its own share of the reply before the candidates are cleared, which would
        // otherwise leave nothing to pass on.
        const Turn turn = candidates_[chosen].turn;
        candidates_.clear();
        pass(turn);
    }

    // A reply without a remark or a plan leaves the earlier one standing. One without commands
    // changes nothing, so the run finishes with the best page it has.
    void pass(const Turn& turn)
    {
        if (!turn->say.isEmpty())
            say_ = turn->say;
        if (!turn->plan.isEmpty())
            plan_ = turn->plan;
        if (turn->commands.empty())
            return finish();
        workOut([page = bestPage_, turn, bounds = bounds_,
                 source = source_] { return draw(page, turn->commands, bounds, source); },
                [turn](TraceRun& self, Drawing drawing) {
                    // scored() moves or copies out what it needs through the reference, so the
                    // remainder can be let go of straight after.
                    self.scored(turn, drawing);
                    letGo(std::move(drawing));
                });
    }

    // Takes what it keeps of the drawing; the rest is let go of.
    void scored(const Turn& turn, Drawing& drawing)
    {
        // A drawing that can't be rendered can't be compared, so the run finishes with the best
        // page so far.
        if (!drawing.score)
            return finish();
        const double score = *drawing.score;
        const Page& drawn = drawing.page;
        // Thrown-away passes are recorded too, so the last entry may be lower than the best score.
        scores_.push_back(score);
        // An equal score does not count as better, so a pass that changes nothing visible ends the
        // run.
        const bool kept = score > bestScore_;
        QString text = QStringLiteral("Pass ") + QString::number(k_) + QStringLiteral(": ")
                       + plural(drawn.layers().size(), "shape") + QStringLiteral(", ") + QString::number(percent(score))
                       + QLatin1Char('%');
        text += kept ? QStringLiteral(" — kept")
                     : QStringLiteral(" — worse than ") + QString::number(percent(bestScore_)) + QStringLiteral("%, thrown away");
        note(text);
        if (kept) {
            // The page is copied, but the layers are moved to the preview below; nothing reads
            // drawing.layers after that.
            bestPage_ = drawn;
            bestScore_ = score;
            if (preview_)
                preview_(std::move(drawing.layers));
        }
        if (bestScore_ >= kGoodEnough) {
            note(QStringLiteral("Good enough at ") + QString::number(percent(bestScore_))
                 + QStringLiteral("% — tidying up rather than redrawing"));
            return finish();
        }
        if (!kept) {
            note(QStringLiteral("Stopped early — the last ") + QString::number(1) + QStringLiteral(" passes didn't improve on ")
                 + QString::number(percent(bestScore_)) + QLatin1Char('%'));
            return finish();
        }
        if (k_ == kPassLimit)
            return finish();
        // The render is present here: scoreOf() gives a score only when there is one, and a
        // drawing without a score has already returned. Beyond this point the pass was kept, so
        // bestPage_ is the page this render shows.
        workOut(
            [render = std::move(*drawing.render), page = bestPage_, bounds = bounds_, source = source_,
             lineArt = lineArt_] {
                Critique critique;
                critique.renderPNG = Renderer::png(render);
                if (const std::optional<QImage> overlay = Compare::overlay(render, source, 512))
                    critique.overlayPNG = Renderer::png(*overlay);
                critique.report = Compare::report(render, source, bounds, 12);
                // Asked only of line art, where mostly filled shapes mean the lines were drawn as
                // areas.
                critique.filledLines = lineArt && filled(topLevel(page));
                return critique;
            },
            [turn](TraceRun& self, Critique critique) { self.feedback(turn, critique); });
    }

    void feedback(const Turn& turn, const Critique& critique)
    {
        if (!critique.renderPNG)
            return finish();
        // In this order: the picture, the render, then the overlay if there is one. The picture is
        // included again because trimmed() sends only the newest message's images.
        QList<QByteArray> images{sourcePNG_, *critique.renderPNG};
        if (critique.overlayPNG)
            images << *critique.overlayPNG;
        conversation_.append({QStringLiteral("assistant"), turn->say.isEmpty() ? QStringLiteral("(drew it)") : turn->say, {}});
        // k_ is still the number of the pass just drawn; it goes up only after this message is
        // written.
        conversation_.append({QStringLiteral("user"), ModelPrompt::traceAgain(critique.report, k_, plan_, critique.filledLines), images});
        ++k_;
        if (cancelled_)
            return finishCancelled();
        note(QStringLiteral("Pass ") + QString::number(k_) + QStringLiteral(" of ") + QString::number(kPassLimit)
             + QStringLiteral("…"));
        auto self = shared_from_this();
        // Replaces the list, as one request at a time is under way after the opening; the callback
        // empties it again when the answer comes.
        inFlight_ = {connector_.respond(trimmed(conversation_), ModelConnector::Purpose::trace, context_,
                                        [self](ModelConnector::Outcome<ModelConnector::Response> outcome) {
                                            self->inFlight_.clear();
                                            if (!outcome.ok())
                                                return self->fail(outcome.error);
                                            self->pass(std::make_shared<const ModelTurn>(std::move(outcome.value->turn)));
                                        })};
    }

    void finish()
    {
        // No pass beat the empty page, so there is nothing to polish or deliver.
        if (bestPage_.layers().empty())
            return refuse({Refusal::Kind::nothingDrawn});
        if (cancelled_)
            return finishCancelled();
        if (!context_)
            return; // the window went: nobody is waiting for the drawing
        note(QStringLiteral("Tidying up the placement…"));
        auto self = shared_from_this();
        // Handed over whole: nothing here needs it any more, and a large drawing is let go of on
        // the thread that polishes it rather than on the main thread.
        Page page = std::move(bestPage_);
        const QRectF bounds = bounds_;
        // A deep copy: QImage shares its pixels between ordinary copies, and this gives the
        // background work its own.
        const QImage source = source_.copy();
        runInBackground(
            const_cast<QObject*>(context_.data()),
            [page = std::move(page), bounds, source] {
                // The page is const inside this closure, so polishing can't alter it, and the
                // layers beside it are those from before the polish, whichever of the two is
                // evaluated first.
                return std::pair(Refine::polish(page, bounds, source, 30, [](const QString&) {}), topLevel(page));
            },
            [self](std::pair<Refine::Outcome, std::vector<Layer>> polished) {
                self->polished(std::move(polished.first), std::move(polished.second));
            });
    }

    // `layers`: the best drawing's top-level layers.
    void polished(Refine::Outcome polished, std::vector<Layer> layers)
    {
        // The layers delivered are the unpolished ones; a polished set goes beside them only if it
        // beats the best score, and then sets the final score as well. Passes scoring 0.61, 0.74
        // and 0.70, for instance, give passes 3, all three scores and a score of 0.74 before
        // tidying.
        Outcome outcome;
        outcome.layers = std::move(layers);
        outcome.score = bestScore_;
        outcome.passes = k_;
        outcome.say = say_;
        outcome.scores = scores_;
        if (polished.to > bestScore_) {
            note(noteText("Tidied up: %.0f%% → %.0f%% in %d tries", polished.from * 100, polished.to * 100, polished.tries));
            outcome.tidied = Outcome::Tidied{std::move(polished.layers), polished.from, polished.to, polished.tries};
            outcome.score = polished.to;
        }
        end({std::move(outcome), {}, std::nullopt, false});
    }

    // The parts of an ending are, in order, the outcome, the error, the refusal and whether the
    // run was stopped. A refusal also fills the error with its sentence, so a caller can show that
    // alone.
    void refuse(const Refusal& refusal) { end({std::nullopt, {std::nullopt, refusal.description()}, refusal, false}); }
    void fail(const ModelConnector::Error& error) { end({std::nullopt, error, std::nullopt, false}); }
    void finishCancelled() { end({std::nullopt, {std::nullopt, QStringLiteral("Stopped.")}, std::nullopt, true}); }

    // Lets only the first ending through. The flag is set before the callback runs, so a call that
    // comes back here from inside it does nothing.
    void end(Ending ending)
    {
        if (ended_)
            return;
        ended_ = true;
        if (done_)
            done_(std::move(ending));
    }

    QImage source_;
    QSizeF size_;
    QRectF bounds_;
    ModelConnector connector_;
    Progress progress_;
    Preview preview_;
    // Becomes null when the object is destroyed, which is how the run notices that the window has
    // gone.
    QPointer<const QObject> context_;
    std::function<void(Ending)> done_;

    bool cancelled_ = false;
    bool ended_ = false;
    QByteArray sourcePNG_;
    bool lineArt_ = false;
    QList<ModelConnector::Message> conversation_;
    // Changed only by a pass that improves on it, together with bestScore_. Moved away in
    // finish(), so nothing may read it after that.
    Page bestPage_;
    double bestScore_ = 0;
    // The last ones that weren't empty: the remark goes into the outcome, the plan back to the
    // model with the next request.
    QString say_, plan_;
    std::vector<double> scores_;
    // The current pass, counted from 1.
    int k_ = 1;
    std::vector<ModelConnector::Handle> inFlight_;
    int openingAnswers_ = 0;
    int scoring_ = 0; // opening replies still being scored
    std::optional<ModelConnector::Error> openingFailure_;
    std::optional<QString> modelName_;
    std::vector<Candidate> candidates_;
};

} // namespace

// True only when layers with fills alone outnumber those with borders: 5 against 2 is filled,
// while 3 against 3 or an empty drawing is not.
bool filled(const std::vector<Layer>& layers)
{
    int stroked = 0, fillOnly = 0;
    countStrokes(LayerList(layers), stroked, fillOnly);
    return stroked < fillOnly;
}

// The returned handle is for stopping the run. Dropping it stops nothing, as pending callbacks
// hold the run too.
std::shared_ptr<Run> trace(const QImage& source, QSizeF size, const ModelConnector& connector, Progress progress,
                           Preview preview, const QObject* context, std::function<void(Ending)> done)
{
    auto run = std::make_shared<TraceRun>(source, size, connector, std::move(progress), std::move(preview), context,
                                          std::move(done));
    run->start();
    return run;
}

} // namespace ql::AIDraw
