/*
 * Turns painting calls into the device pixels they could touch, without drawing. QPainter first
 * reports pen, brush and transform through updateState, and the draw calls that follow build
 * rectangles in the painter's coordinates. These pass through reach, which widens them for the
 * pen, maps them to the device and adds a margin, and then go into one shared region. That region
 * only grows during the recorder's life, so area() is read once the painting is done.
 */
#include "canvas/AreaRecorder.h"

#include "canvas/Regions.h"

#include <QFontMetricsF>
#include <QPaintEngine>
#include <QPainterPath>
#include <QTextItem>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ql {

class AreaRecorder::Engine : public QPaintEngine {
public:
    // Claiming every feature keeps QPainter from emulating some of them, so shapes arrive in their
    // own coordinates and the transform comes separately through updateState.
    explicit Engine(QSize size)
        : QPaintEngine(QPaintEngine::AllFeatures)
        , pieces(QRect(QPoint(0, 0), size), 256, 32)
    {
    }

    // Must return true, or QPainter refuses to start. It clears nothing, so several painters in
    // turn add to the same pieces.
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }

    // Only what is flagged as changed is read; the rest keeps its last value. Clips are not
    // followed, so a clipped shape counts at its full extent.
    void updateState(const QPaintEngineState& state) override
    {
        if (state.state() & QPaintEngine::DirtyPen)
            stroke_ = Stroke(state.pen());
        if (state.state() & QPaintEngine::DirtyBrush)
            brush_ = state.brush();
        if (state.state() & QPaintEngine::DirtyTransform)
            transform_ = state.transform();
    }

    // The control points' box encloses the curve and is cheap to get, though it can be larger than
    // the curve itself.
    void drawPath(const QPainterPath& path) override { add(path.controlPointRect(), true); }
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode) override
    {
        QRectF r;
        for (int i = 0; i < count; ++i)
            r = i == 0 ? QRectF(points[i], QSizeF(0, 0)) : r.united(QRectF(points[i], QSizeF(0, 0)));
        add(r, true);
    }
    void drawPolygon(const QPoint* points, int count, PolygonDrawMode mode) override
    {
        std::vector<QPointF> p(points, points + count);
        drawPolygon(p.data(), count, mode);
    }
    // Each line and each unfilled outline's edges on their own: long guides and large
    // selection outlines touch only a thin band.
    void drawLines(const QLineF* lines, int count) override
    {
        for (int i = 0; i < count; ++i)
            add(QRectF(lines[i].p1(), lines[i].p2()).normalized(), true);
    }
    void drawLines(const QLine* lines, int count) override
    {
        for (int i = 0; i < count; ++i)
            add(QRectF(QPointF(lines[i].p1()), QPointF(lines[i].p2())).normalized(), true);
    }
    void drawRects(const QRectF* rects, int count) override
    {
        // A fill touches the inside too, and a turned edge no longer maps to a thin upright band,
        // so both cases take the whole rectangle.
        const bool whole = brush_.style() != Qt::NoBrush || transform_.isRotating();
        for (int i = 0; i < count; ++i) {
            const QRectF r = rects[i].normalized();
            if (whole) {
                add(r, true);
                continue;
            }
            // Once only the cells met are kept, an outline spanning at most two cells one way
            // meets the cells its whole rectangle meets: each of those lies in the row or the
            // column of one of its edges.
            if (pieces.gridded()) {
                const QRect touched = reach(r, true);
                if (pieces.withinFrame(touched) && pieces.spansAtMostTwoCells(touched)) {
                    pieces.add(touched);
                    continue;
                }
            }
            // Four thin bands leave the hollow middle out of the repaint.
            add(QRectF(r.topLeft(), r.topRight()), true);
            add(QRectF(r.bottomLeft(), r.bottomRight()), true);
            add(QRectF(r.topLeft(), r.bottomLeft()), true);
            add(QRectF(r.topRight(), r.bottomRight()), true);
        }
    }
    void drawRects(const QRect* rects, int count) override
    {
        for (int i = 0; i < count; ++i) {
            const QRectF r(rects[i]);
            drawRects(&r, 1);
        }
    }
    void drawEllipse(const QRectF& r) override { add(r.normalized(), true); }
    void drawPoints(const QPointF* points, int count) override
    {
        for (int i = 0; i < count; ++i)
            add(QRectF(points[i], QSizeF(0, 0)), true);
    }
    void drawPixmap(const QRectF& r, const QPixmap&, const QRectF&) override { add(r, false); }
    void drawImage(const QRectF& r, const QImage&, const QRectF&, Qt::ImageConversionFlags) override { add(r, false); }
    void drawTiledPixmap(const QRectF& r, const QPixmap&, const QPointF&) override { add(r, false); }
    void drawTextItem(const QPointF& p, const QTextItem& item) override
    {
        // A text height of room on both sides covers glyphs that lean past their advance. With
        // ascent 12, height 15 and width 40 at (100, 50), the rectangle starts at (85, 38) and
        // measures 70 by 15.
        const QFontMetricsF metrics(item.font());
        add(QRectF(p.x() - metrics.height(), p.y() - metrics.ascent(), item.width() + 2 * metrics.height(), metrics.height()),
            false);
    }

    RectsRegion pieces;

private:
    // What the pen adds around what it strokes: joins reach up to the pen's width past the
    // outline; a cosmetic pen's width is in device pixels, and a width of 0 is one pixel.
    struct Stroke {
        Stroke() = default;
        explicit Stroke(const QPen& pen)
            : drawn(pen.style() != Qt::NoPen)
            , width(drawn ? std::max(pen.widthF(), 1.0) : 0)
            , cosmetic(pen.isCosmetic())
        {
        }
        // Stays declared before width, whose initialiser reads it: members are initialised in the
        // order of declaration.
        bool drawn = true;
        double width = 1;
        bool cosmetic = true;
    };

    void add(QRectF r, bool stroked) { pieces.add(reach(r, stroked)); }

    // The device pixels touched when `r` is painted.
    QRect reach(QRectF r, bool stroked) const
    {
        const bool pen = stroked && stroke_.drawn;
        const double width = pen ? stroke_.width : 0;
        // An ordinary pen scales with the drawing, so it widens before the mapping; a cosmetic one
        // widens after it. A line from (10, 10) to (50, 10) with an ordinary pen of 3 at scale 2
        // becomes (14, 14) to (106, 26), then (12, 12) to (108, 28) with the margin.
        if (pen && !stroke_.cosmetic)
            r.adjust(-width, -width, width, width);
        QRectF device = transform_.mapRect(r);
        if (pen && stroke_.cosmetic)
            device.adjust(-width, -width, width, width);
        // Keeps the conversion to int from overflowing: a left edge and a width of at most 1e9
        // each put the right edge at 2e9 or less. Anything beyond, or not finite, counts as
        // touching everything.
        if (!std::isfinite(device.left()) || !std::isfinite(device.top()) || !std::isfinite(device.width())
            || !std::isfinite(device.height()) || std::abs(device.left()) > 1e9 || std::abs(device.top()) > 1e9
            || device.width() > 1e9 || device.height() > 1e9) {
            device = QRectF(-1e9, -1e9, 2e9, 2e9);
        }
        // Antialiasing touches the pixels around.
        return device.toAlignedRect().adjusted(-2, -2, 2, 2);
    }

    Stroke stroke_ = Stroke(QPen());
    QBrush brush_;
    QTransform transform_;
};

AreaRecorder::AreaRecorder(QSize size)
    : size_(size)
    , engine_(std::make_unique<Engine>(size))
{
}

AreaRecorder::~AreaRecorder() = default;

QPaintEngine* AreaRecorder::paintEngine() const
{
    // The recorder keeps ownership; a painter only borrows the engine.
    return engine_.get();
}

QRegion AreaRecorder::area() const
{
    return engine_->pieces.region();
}

int AreaRecorder::metric(PaintDeviceMetric m) const
{
    switch (m) {
    case PdmWidth:
        return size_.width();
    case PdmHeight:
        return size_.height();
    case PdmWidthMM:
        // Millimetres at 96 dots per inch, in step with the resolution reported below: 1920 pixels
        // give 508.
        return qRound(size_.width() * 25.4 / 96);
    case PdmHeightMM:
        return qRound(size_.height() * 25.4 / 96);
    case PdmNumColors:
        return 0;
    case PdmDepth:
        return 32;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY:
        return 96;
    case PdmDevicePixelRatio:
        return 1;
    case PdmDevicePixelRatioScaled:
        // The same ratio of 1 in Qt's fixed-point form, so the two answers must change together.
        return int(devicePixelRatioFScale());
    default:
        return QPaintDevice::metric(m);
    }
}

} // namespace ql
