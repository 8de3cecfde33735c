#pragma once

#include "core/Signature.h"

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QTransform>
#include <vector>

namespace ql {

// One drawing instruction of a path. Cubic segments keep their two control points so that
// curves stay curves through every edit and format.
struct PathElement {
    enum class Type { move, line, cubic, close };
    Type type = Type::move;
    QPointF p[3]; // move/line: p[0]; cubic: control 1, control 2, end

    QPointF end() const { return type == Type::cubic ? p[2] : p[0]; }
    void hash(Hasher& h) const;
    friend bool operator==(const PathElement& a, const PathElement& b);
};

// A path outline made of move, line, cubic and close elements; one or more contours.
class PathData {
public:
    PathData() = default;

    void moveTo(QPointF p);
    void lineTo(QPointF p);
    void quadTo(QPointF c, QPointF p);
    void cubicTo(QPointF c1, QPointF c2, QPointF p);
    void close();

    static PathData rect(const QRectF& r);
    static PathData ellipse(const QRectF& r);
    // Whether `elements` are those rect(r) or ellipse(r) makes, point for point; nothing is made
    // (checking many outlines allocates nothing).
    static bool isRect(const std::vector<PathElement>& elements, const QRectF& r);
    static bool isEllipse(const std::vector<PathElement>& elements, const QRectF& r);
    static PathData fromQPainterPath(const QPainterPath& path);

    QPainterPath toQPainterPath(Qt::FillRule rule = Qt::WindingFill) const;
    PathData transformed(const QTransform& t) const;
    // Bounds of the curve itself (not of its control points).
    QRectF bounds() const;
    // The same as transformed(t).bounds(), without the copy.
    QRectF bounds(const QTransform& t) const;

    const std::vector<PathElement>& elements() const { return elements_; }
    std::vector<PathElement>& elements() { return elements_; }
    bool isEmpty() const { return elements_.empty(); }
    int contourCount() const;
    // Whether every contour ends with a close element.
    bool isClosed() const;
    // Whether every number in it is finite.
    bool isFinite() const;

    void hash(Hasher& h) const { h.add(elements_); }
    friend bool operator==(const PathData&, const PathData&) = default;

private:
    std::vector<PathElement> elements_;
};

// A painter path keeps what drawing it needs (the raster engine's form of it, its bounds) in
// data its copies share, made on first use. A path whose copies are drawn on several threads at
// once (cached glyphs, clips) has that data made by this call first, on one thread, so that no
// two threads ever make it together.
void readyToShare(const QPainterPath& path);

} // namespace ql
