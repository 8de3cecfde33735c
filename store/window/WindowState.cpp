/*
 * Stores window values and tells listeners about them in two ways. Plain setters go through
 * assignChanged and emit only when it reports a change. Requests carry a serial that goes up with
 * each one raised, so asking for the same thing twice is still announced twice.
 */
#include "store/window/WindowState.h"

#include "store/Published.h"

namespace ql {

WindowState::WindowState(QObject* parent)
    : QObject(parent)
{
}

void WindowState::setTool(Tool tool)
{
    if (assignChanged(tool_, tool))
        emit toolChanged();
    // Runs after toolChanged, so a directly connected slot still reads the former model choice and
    // pick; each then announces its own change.
    if (tool != Tool::remove && tool != Tool::extend)
        setPendingUsesModel(false);
    if (tool == Tool::erase)
        setPixelPick(PixelPick::brush);
}

#define QL_WINDOW_SETTER(Type, member, Setter, Signal) \
    void WindowState::Setter(Type value)               \
    {                                                  \
        if (assignChanged(member, value))                     \
            emit Signal();                             \
    }

QL_WINDOW_SETTER(PixelPick, pixelPick_, setPixelPick, pixelPickChanged)
QL_WINDOW_SETTER(int, wandTolerance_, setWandTolerance, wandToleranceChanged)
QL_WINDOW_SETTER(bool, pendingUsesModel_, setPendingUsesModel, pendingUsesModelChanged)
QL_WINDOW_SETTER(const QString&, status_, setStatus, statusChanged)
QL_WINDOW_SETTER(const std::optional<Alarm>&, alarm_, setAlarm, alarmChanged)
QL_WINDOW_SETTER(bool, isLoading_, setIsLoading, isLoadingChanged)
QL_WINDOW_SETTER(const std::optional<QString>&, pendingTextEdit_, setPendingTextEdit, pendingTextEditChanged)
QL_WINDOW_SETTER(const std::optional<EditingPoint>&, editingPoint_, setEditingPoint, editingPointChanged)
QL_WINDOW_SETTER(const QSet<int>&, selectedPoints_, setSelectedPoints, selectedPointsChanged)
QL_WINDOW_SETTER(int, editPathToken_, setEditPathToken, editPathTokenChanged)
QL_WINDOW_SETTER(const std::optional<QString>&, croppingID_, setCroppingID, croppingIDChanged)
QL_WINDOW_SETTER(const std::optional<QString>&, pixelSelectID_, setPixelSelectID, pixelSelectIDChanged)

#undef QL_WINDOW_SETTER

void WindowState::setPlacing(const QMap<int, QRectF>& placing)
{
    // Written out since the preprocessor would split QMap<int, QRectF> at its comma into two
    // QL_WINDOW_SETTER arguments.
    if (assignChanged(placing_, placing))
        emit placingChanged();
}

void WindowState::setZoomRequest(const ZoomRequest& request)
{
    // Compared before the assignment, which makes the serials equal. A request with an equal
    // serial still replaces the stored one, only silently.
    const bool isNew = request.serial != zoomRequest_.serial;
    zoomRequest_ = request;
    if (isNew)
        emit zoomRequested(request.intent);
}

void WindowState::requestZoom(ZoomIntent intent)
{
    setZoomRequest({zoomRequest_.serial + 1, intent});
}

void WindowState::raiseAlignPointsRequest(AlignEdge edge)
{
    // No earlier request counts as 0, so the first gets serial 1 and the next 2, even for the same
    // edge.
    alignPointsRequest_ = AlignPointsRequest{(alignPointsRequest_ ? alignPointsRequest_->serial : 0) + 1, edge};
    emit alignPointsRequested(edge);
}

void WindowState::raisePointModeRequest(CurveMode mode)
{
    pointModeRequest_ = PointModeRequest{(pointModeRequest_ ? pointModeRequest_->serial : 0) + 1, mode};
    emit pointModeRequested(mode);
}

} // namespace ql
