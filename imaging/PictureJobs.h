#pragma once

#include "imaging/AIDraw.h"
#include "imaging/JobReports.h"
#include "model/ModelConnector.h"

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace ql {

class ChatSession;
class DocumentStore;

// The store's model-assisted picture jobs: Remove, Extend, Vectorize and AI Draw. One per
// window, a child of the window's store (found with `of`); each job reports into the window's
// chat as an activity and ends as undo steps of the store. Main thread only.
class PictureJobs : public QObject {
    Q_OBJECT
public:
    PictureJobs(DocumentStore& store, ChatSession& chat);
    // The jobs of a store; null when the window made none.
    static PictureJobs* of(const DocumentStore& store);

    // The price of Remove and Extend by the model, in the account service's credits.
    static constexpr double kPrice = 0.4;

    // Remove: a box taken out of a picture, locally or by the model. With a pixel box drawn it
    // acts at once; otherwise it arms the remove tool.
    void beginRemove(bool usingModel);
    // `rect` is in the picture's local coordinates.
    void removeRegion(const QString& id, const QRectF& rect, bool usingModel);

    // Extend: the picture grown to cover a box hanging off its edge, locally or by the model.
    void beginExtend(bool usingModel);
    void extendRegion(const QString& id, const QRectF& rect, bool usingModel);
    // The model redraws the new part of a grown picture; `frame` is the layer's new frame, none
    // when the layer has it already.
    void extendModel(const QString& id, const QImage& original, QPoint offset, const QImage& grown,
                     const std::optional<QRectF>& frame);

    // Vectorize: the selected picture traced by the account service onto a new artboard.
    void vectorizeSelection(const QString& style);
    // AI Draw: the selected picture redrawn by a language model onto a new artboard.
    void aiDrawSelection();

    // Where requests go: the services the settings choose (tests put stand-ins here). Called
    // when a job starts.
    std::function<ModelConnector()> connector = [] { return ModelConnector(); };

private:
    struct Running; // a model job's request and its stop flag

    // Stores the new bytes under their content key and points the layer at them, as one step;
    // false (nothing changed) when the layer is not on the shown page.
    bool swapPixels(const QString& id, const QByteArray& png, const QString& actionName, const std::optional<QRectF>& frame);
    void finishExtend(const QString& id, const Layer& layer, const QImage& baked, const QImage& grown, QPoint offset,
                      double offBy, const QByteArray& png, const QUuid& entry, bool usingModel);
    // The selected picture for Vectorize and AI Draw, its bytes as shown; refuses otherwise.
    std::optional<std::pair<Layer, QByteArray>> selectedPicture(const QString& feature);
    bool hasAccount() const;
    void place(Layer group, const QString& pictureID, const std::optional<QString>& board, const QString& actionName);

    DocumentStore& store_;
    ChatSession& chat_;
    JobReports reports_;
};

} // namespace ql
