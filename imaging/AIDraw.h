#pragma once

#include "core/Layer.h"
#include "core/picture/ImageStats.h"
#include "model/ModelConnector.h"

#include <QImage>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QObject;

// The tracing engine behind AI Draw: asks a language model for drawing commands, runs them on
// scratch pages, scores each drawing against the picture, shows the model a critique of its best
// drawing and asks again (at most six passes), then polishes the best drawing's placement.
namespace ql::AIDraw {

// The engine's own reasons not to give a drawing.
struct Refusal {
    enum class Kind { notWorthTracing, nothingDrawn };
    Kind kind;
    ImageStats::Verdict verdict = ImageStats::Verdict::photograph;
    QString description() const;
};

struct Outcome {
    struct Tidied {
        std::vector<Layer> layers;
        double from = 0;
        double to = 0;
        int tries = 0;
    };
    std::vector<Layer> layers; // the best drawing, unpolished, in the space from (0, 0) to size
    double score = 0;
    int passes = 0;
    QString say;
    std::vector<double> scores;
    std::optional<Tidied> tidied; // only when the polish improved on the best pass
};

// How a run ended: an outcome, or why not (a refusal or a model failure, as a ModelConnector
// error whose description is the user's text), or cancelled.
struct Ending {
    std::optional<Outcome> outcome;
    ModelConnector::Error error;
    std::optional<Refusal> refusal;
    bool cancelled = false;
};

using Progress = std::function<void(const QString&)>;
using Preview = std::function<void(std::vector<Layer>)>;

// A run under way; cancel() cuts its requests short and ends it as cancelled at its next
// check (before every request and before the polish; a polish under way is not interrupted).
class Run {
public:
    virtual ~Run() = default;
    virtual void cancel() = 0;
};

inline constexpr int kPassLimit = 6;
inline constexpr int kOpeningRequests = 5;
inline constexpr double kGoodEnough = 0.55;

// Starts one run. Callbacks and `done` come on the thread of `context` (the main thread) and
// not at all once it is gone.
std::shared_ptr<Run> trace(const QImage& source, QSizeF size, const ModelConnector& connector, Progress progress,
                           Preview preview, const QObject* context, std::function<void(Ending)> done);

// The conversation with images kept only on the newest message that has any.
QList<ModelConnector::Message> trimmed(QList<ModelConnector::Message> messages);
// Whether a drawing holds fewer stroked shapes than fill-only ones (groups entered).
bool filled(const std::vector<Layer>& layers);
// A score as a whole percent, halves away from zero.
long percent(double score);

} // namespace ql::AIDraw
