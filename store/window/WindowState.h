#pragma once

#include "core/Axis.h"
#include "core/ops/VectorPath.h"
#include "store/Tools.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace ql {

// The latest zoom request of a window. Writers raise the serial; a request whose serial equals
// the current one is the same request and is not carried out again.
struct ZoomRequest {
    int serial = 0;
    ZoomIntent intent = ZoomIntent::fit;
    friend bool operator==(const ZoomRequest&, const ZoomRequest&) = default;
};

// What a document window shows and asks of its canvas, apart from the document itself: the
// tool, the status line and alert, the requests to the canvas, the point, crop and pixel
// editing state and the start geometry of a running gesture. Lives on the main thread; every
// published value notifies only when it changes.
class WindowState : public QObject {
    Q_OBJECT
public:
    struct Alarm {
        QUuid id = QUuid::createUuid();
        QString title;
        QString detail;
        bool settings = false; // the alert offers to open the settings window
        friend bool operator==(const Alarm&, const Alarm&) = default;
    };

    struct EditingPoint {
        int index = 0;
        CurveMode mode = CurveMode::straight;
        friend bool operator==(const EditingPoint&, const EditingPoint&) = default;
    };

    // The latest request to align the edited path points or to give them a curve mode; the
    // serial counts the requests raised, none counting as 0.
    struct AlignPointsRequest {
        int serial = 0;
        AlignEdge edge = AlignEdge::left;
    };
    struct PointModeRequest {
        int serial = 0;
        CurveMode mode = CurveMode::straight;
    };

    // Where the layers of a canvas gesture started: the begin of a move, resize or rotation
    // remembers them, the end applies the whole gesture to them.
    struct DragStart {
        QHash<QString, QPointF> origins;
        int page = 0;
    };
    struct RotateStart {
        QHash<QString, double> angles;
        QHash<QString, QRectF> frames;
    };

    static constexpr const char* kInitialStatus = "Open an .ql.png or a .sketch file";

    explicit WindowState(QObject* parent = nullptr);

    Tool tool() const { return tool_; }
    // Also on an equal tool: leaving for any tool but remove or extend drops the model choice,
    // and arming the eraser puts its pick back to the brush.
    void setTool(Tool tool);
    PixelPick pixelPick() const { return pixelPick_; }
    void setPixelPick(PixelPick pick);
    int wandTolerance() const { return wandTolerance_; }
    void setWandTolerance(int tolerance);
    bool pendingUsesModel() const { return pendingUsesModel_; }
    void setPendingUsesModel(bool uses);

    const QString& status() const { return status_; }
    void setStatus(const QString& status);
    const std::optional<Alarm>& alarm() const { return alarm_; }
    void setAlarm(const std::optional<Alarm>& alarm);
    // True while a file is opened or saved, or all pages are exported.
    bool isLoading() const { return isLoading_; }
    void setIsLoading(bool loading);

    // Requests to the canvas. Each raised request is announced once by its signal.
    const ZoomRequest& zoomRequest() const { return zoomRequest_; }
    void setZoomRequest(const ZoomRequest& request);
    void requestZoom(ZoomIntent intent);
    const std::optional<AlignPointsRequest>& alignPointsRequest() const { return alignPointsRequest_; }
    void raiseAlignPointsRequest(AlignEdge edge);
    const std::optional<PointModeRequest>& pointModeRequest() const { return pointModeRequest_; }
    void raisePointModeRequest(CurveMode mode);
    // A text layer just placed, for the canvas to open for typing once its page holds it; the
    // canvas clears it when it takes it.
    const std::optional<QString>& pendingTextEdit() const { return pendingTextEdit_; }
    void setPendingTextEdit(const std::optional<QString>& id);

    // Point editing on the canvas.
    const std::optional<EditingPoint>& editingPoint() const { return editingPoint_; }
    void setEditingPoint(const std::optional<EditingPoint>& point);
    const QSet<int>& selectedPoints() const { return selectedPoints_; }
    void setSelectedPoints(const QSet<int>& points);
    int editPathToken() const { return editPathToken_; }
    void setEditPathToken(int token);

    // Crop and pixel selection of an image layer.
    const std::optional<QString>& croppingID() const { return croppingID_; }
    void setCroppingID(const std::optional<QString>& id);
    const std::optional<QString>& pixelSelectID() const { return pixelSelectID_; }
    void setPixelSelectID(const std::optional<QString>& id);
    std::optional<QRectF> pixelSelectRect; // the current pixel box
    // The colour region the wand picked on the owner, its outline; empty when none. A box and
    // a region are never picked at once.
    std::vector<QPointF> pixelSelectOutline;

    // Where the pictures still being read for placing will land on the shown page, in page
    // points, each under the number it was given; the canvas marks them.
    const QMap<int, QRectF>& placing() const { return placing_; }
    void setPlacing(const QMap<int, QRectF>& placing);

    // Gesture starts (working state, not published).
    std::optional<DragStart> dragStart;
    QHash<QString, QRectF> resizeStart;
    RotateStart rotateStart;

signals:
    void toolChanged();
    void pixelPickChanged();
    void wandToleranceChanged();
    void pendingUsesModelChanged();
    void statusChanged();
    void alarmChanged();
    void isLoadingChanged();
    void pendingTextEditChanged();
    void editingPointChanged();
    void selectedPointsChanged();
    void editPathTokenChanged();
    void croppingIDChanged();
    void pixelSelectIDChanged();
    void placingChanged();
    // The requests, once per raised request.
    void zoomRequested(ZoomIntent intent);
    void alignPointsRequested(AlignEdge edge);
    void pointModeRequested(CurveMode mode);

private:
    Tool tool_ = Tool::select;
    PixelPick pixelPick_ = PixelPick::brush;
    int wandTolerance_ = 32;
    bool pendingUsesModel_ = false;
    QString status_ = QString::fromUtf8(kInitialStatus);
    std::optional<Alarm> alarm_;
    bool isLoading_ = false;
    ZoomRequest zoomRequest_;
    std::optional<AlignPointsRequest> alignPointsRequest_;
    std::optional<PointModeRequest> pointModeRequest_;
    std::optional<QString> pendingTextEdit_;
    std::optional<EditingPoint> editingPoint_;
    QSet<int> selectedPoints_;
    int editPathToken_ = 0;
    std::optional<QString> croppingID_;
    std::optional<QString> pixelSelectID_;
    QMap<int, QRectF> placing_;
};

} // namespace ql
