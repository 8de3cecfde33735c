#pragma once

#include "canvas/PageCanvas.h"
#include "store/DocumentStore.h"


#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

namespace ql {

// Hosts a PageCanvas in a document window: pushes the store's published state into it in a
// fixed order, carries out one-shot requests once per serial or token, and installs the
// canvas's callbacks bound to store operations. Updates run after the current event (a change
// made inside a canvas handler never re-enters the canvas) and are coalesced: many store
// changes in one pass give one update.
class CanvasRepresentable : public QObject {
    Q_OBJECT
public:
    explicit CanvasRepresentable(DocumentStore* store, QObject* parent = nullptr);
    ~CanvasRepresentable() override;

    // The hosted canvas. It has no parent until a window takes it; until then this object
    // owns it.
    PageCanvas* canvas() const { return canvas_; }

    // Asks for an update after the current event; repeated asks before it runs give one.
    void scheduleUpdate();
    bool isUpdateScheduled() const { return scheduled_; }
    // Pushes the store's state into the canvas now.
    void update();

    // Carries out one zoom intent on a canvas.
    static void apply(ZoomIntent intent, PageCanvas& canvas);

    // What the coordinator remembers between updates.
    int lastPageToken = -1;

private:
    void wire(PageCanvas& canvas);
    void refreshImages();

    QPointer<DocumentStore> store_;
    QPointer<PageCanvas> canvas_;
    // Requests raised since the last update.
    std::optional<ZoomIntent> zoomRequest_;
    std::optional<AlignEdge> alignPointsRequest_;
    std::optional<CurveMode> pointModeRequest_;
    bool scheduled_ = false;
    bool updating_ = false;
    // The document's pictures, read again only when the source or its content changes.
    PageCanvas::Images images_;
    bool imagesStale_ = true;
};

} // namespace ql
