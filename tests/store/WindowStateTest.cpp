// Window state: values notify only when they change, reactions still run on every assignment,
// and requests to the canvas arrive once each as signals.
#include "StoreFixture.h"

#include "store/window/WindowState.h"

#include <QSignalSpy>

using namespace ql;
using namespace ql::test;

TEST(WindowState, ValuesNotifyOnlyWhenTheyChange)
{
    WindowState w;
    QSignalSpy status(&w, &WindowState::statusChanged);
    QSignalSpy crop(&w, &WindowState::croppingIDChanged);
    QSignalSpy token(&w, &WindowState::editPathTokenChanged);
    QSignalSpy alarm(&w, &WindowState::alarmChanged);
    // The status is handed back as it stands, so its default text doesn't matter here. The next
    // three calls do rely on a fresh WindowState starting at nullopt, 0 and nullopt.
    w.setStatus(w.status());
    w.setCroppingID(std::nullopt);
    w.setEditPathToken(0);
    w.setAlarm(std::nullopt);
    EXPECT_EQ(status.count() + crop.count() + token.count() + alarm.count(), 0);

    w.setStatus(QStringLiteral("Saved"));
    w.setStatus(QStringLiteral("Saved"));
    w.setCroppingID(QStringLiteral("img"));
    w.setCroppingID(QStringLiteral("img"));
    w.setEditPathToken(1);
    // Two equal assignments give one signal: the first changes the value, the second finds it
    // already there.
    EXPECT_EQ(status.count(), 1);
    EXPECT_EQ(crop.count(), 1);
    EXPECT_EQ(token.count(), 1);
    // Two alarms with the same text are two alarms.
    w.setAlarm(WindowState::Alarm{QUuid::createUuid(), "Failed", "x", false});
    // Only the fresh id differs from the alarm before, so a comparison that left the id out would
    // keep the count at 1.
    w.setAlarm(WindowState::Alarm{QUuid::createUuid(), "Failed", "x", false});
    EXPECT_EQ(alarm.count(), 2);
}

TEST(WindowState, ArmingTheEraserAgainResetsThePickWithoutAToolChange)
{
    WindowState w;
    // The eraser is armed before the spies attach, so this first tool change isn't counted.
    w.setTool(Tool::erase);
    QSignalSpy tool(&w, &WindowState::toolChanged);
    QSignalSpy pick(&w, &WindowState::pixelPickChanged);
    w.setPixelPick(PixelPick::wand);
    // The tool is already the eraser, so toolChanged stays silent, yet the assignment still puts
    // the pick back to the brush.
    w.setTool(Tool::erase);
    EXPECT_EQ(tool.count(), 0);
    EXPECT_EQ(w.pixelPick(), PixelPick::brush);
    EXPECT_EQ(pick.count(), 2); // to the wand and back
}

TEST(WindowState, RequestsArriveOnceEach)
{
    WindowState w;
    QSignalSpy zoom(&w, &WindowState::zoomRequested);
    QSignalSpy align(&w, &WindowState::alignPointsRequested);
    QSignalSpy mode(&w, &WindowState::pointModeRequested);

    w.setZoomRequest(ZoomRequest{0, ZoomIntent::actualSize}); // the initial serial: no request
    w.requestZoom(ZoomIntent::zoomIn);
    w.setZoomRequest(w.zoomRequest()); // the same request again
    w.requestZoom(ZoomIntent::zoomIn);
    // Four calls give two signals: serial 0 and the repeat of serial 1 add none, while the two
    // requestZoom calls take serials 1 and 2. The assertion stops the test here on a wrong count,
    // before at(0) could read an empty spy.
    ASSERT_EQ(zoom.count(), 2);
    EXPECT_EQ(zoom.at(0).at(0).value<ZoomIntent>(), ZoomIntent::zoomIn);
    EXPECT_EQ(w.zoomRequest(), (ZoomRequest{2, ZoomIntent::zoomIn}));

    w.raiseAlignPointsRequest(AlignEdge::top);
    w.raiseAlignPointsRequest(AlignEdge::top); // an equal request is a new one
    ASSERT_EQ(align.count(), 2);
    EXPECT_EQ(align.at(1).at(0).value<AlignEdge>(), AlignEdge::top);
    // The serial goes up with each raise, which keeps two requests for the same edge apart.
    EXPECT_EQ(w.alignPointsRequest()->serial, 2);

    w.raisePointModeRequest(CurveMode::mirrored);
    ASSERT_EQ(mode.count(), 1);
    EXPECT_EQ(mode.at(0).at(0).value<CurveMode>(), CurveMode::mirrored);
}

TEST_F(StoreTest, CommandsRaiseTheirRequestsThroughTheStore)
{
    QSignalSpy align(&store, &DocumentStore::alignPointsRequested);
    QSignalSpy mode(&store, &DocumentStore::pointModeRequested);
    QSignalSpy zoom(&store, &DocumentStore::zoomRequested);
    // Points 0 and 1 are selected first, so align and setPointMode run with a point selection in
    // place.
    store.setSelectedPoints({0, 1});
    store.align(AlignEdge::left, QStringLiteral("Align Left"));
    store.setPointMode(CurveMode::straight);
    store.requestZoom(ZoomIntent::fit);
    EXPECT_EQ(align.count(), 1);
    EXPECT_EQ(mode.count(), 1);
    EXPECT_EQ(zoom.count(), 1);
}
