/*
 * Turns the calls a canvas makes on its action interface into text, so a test can compare a
 * gesture's effect with a list of strings. Each override formats its arguments with the small
 * shared helpers and appends one line to a common log, in call order. Calls that carry a path also
 * keep the path itself in a second list, since the log line holds only a summary of it. Nothing
 * here changes a page or calls back into the canvas, and neither list is emptied here, so a test
 * clears what it reuses between steps. A small struct at the end describes scripted pointer steps
 * for table-driven gestures.
 */
#pragma once

#include "canvas/CanvasActions.h"

#include <QStringList>

#include <ostream>

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to sit in the namespace of
// QString, which these macros open when Qt is built inside one. Without it a failed comparison
// would not print the string as readable text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace ql::test {

// Records every action as one line ("endDrag(5,7)"), keeping the paths it was handed, so a
// test reads what a gesture asked of the document without a store.
class FakeActions : public CanvasActions {
public:
    QStringList log;
    // Indexes here do not match those of the log: splitPath adds two entries for its one line, and
    // most actions add none.
    std::vector<VectorPath> paths; // editPath, drawPath and splitPath arguments, in order
    // What wandOutline returns, to be set before the gesture. It stays in place after use, so
    // later wand calls get the same answer until a test changes it.
    std::optional<std::vector<QPointF>> wandAnswer;

    // Six significant digits hide tiny floating-point errors and drop trailing zeros: 100.0 gives
    // "100" and 97.00000001 gives "97". From a million up the text turns to exponent form.
    static QString n(double v) { return QString::number(v, 'g', 6); }
    static QString p(QPointF q) { return n(q.x()) + "," + n(q.y()); }
    // Written as origin and size, not as two corners: a box from (150,150) to (400,400) reads
    // "150,150,250,250".
    static QString r(const QRectF& q) { return n(q.x()) + "," + n(q.y()) + "," + n(q.width()) + "," + n(q.height()); }
    void add(const QString& line) { log.push_back(line); }

    // A missing id is written as "-" and the flag as 0 or 1, so clearing the selection reads
    // "select(-,0)".
    void select(const std::optional<QString>& id, bool extend) override
    {
        add(QString("select(%1,%2)").arg(id.value_or("-")).arg(int(extend)));
    }
    void marquee(const QRectF& rect, bool extend) override { add(QString("marquee(%1,%2)").arg(r(rect)).arg(int(extend))); }
    void beginDrag(const QString& id) override { add("beginDrag(" + id + ")"); }
    void endDrag(QPointF offset) override { add("endDrag(" + p(offset) + ")"); }
    void nudge(double dx, double dy) override { add("nudge(" + n(dx) + "," + n(dy) + ")"); }
    void beginResize() override { add("beginResize()"); }
    // The part before "@" is the new size and the part after it the anchor point; endRotate uses
    // the same mark between angle and centre.
    void endResize(QSizeF s, QPointF anchor) override { add("endResize(" + n(s.width()) + "," + n(s.height()) + "@" + p(anchor) + ")"); }
    void beginRotate() override { add("beginRotate()"); }
    void endRotate(double degrees, QPointF centre) override { add("endRotate(" + n(degrees) + "@" + p(centre) + ")"); }
    void warpCorner(const QString& id, int corner, QPointF unit) override
    {
        add(QString("warpCorner(%1,%2,%3)").arg(id).arg(corner).arg(p(unit)));
    }
    void skew(const QString& id, double x, double y) override { add("skew(" + id + "," + n(x) + "," + n(y) + ")"); }
    // The path data is left out of the line; only the frame and the four corners, in array order,
    // can be checked.
    void perspective(const QString& id, const PathData&, const QRectF& frame, const std::array<QPointF, 4>& c) override
    {
        add("perspective(" + id + "," + r(frame) + "," + p(c[0]) + "," + p(c[1]) + "," + p(c[2]) + "," + p(c[3]) + ")");
    }
    void endDistort() override { add("endDistort()"); }
    void flattenDistort() override { add("flattenDistort()"); }
    void unskew() override { add("unskew()"); }
    void placeShape(const QRectF& box) override { add("placeShape(" + r(box) + ")"); }
    // The line tells only the anchor count and whether the path is closed. Positions, handles and
    // modes have to be read from the stored copy.
    void drawPath(const VectorPath& path) override
    {
        paths.push_back(path);
        add(QString("drawPath(%1,%2)").arg(path.count()).arg(path.closed ? "closed" : "open"));
    }
    void editPath(const VectorPath& path, const QString& id, const QString& actionName) override
    {
        paths.push_back(path);
        add("editPath(" + id + "," + actionName + ")");
    }
    // The kept part is stored before the cut-off part; tests that index the list rely on this
    // order.
    void splitPath(const VectorPath& kept, const VectorPath& cutOff, const QString& id) override
    {
        paths.push_back(kept);
        paths.push_back(cutOff);
        add("splitPath(" + id + ")");
    }
    // A QSet has no fixed iteration order, so the indexes are sorted first: {2,0} is logged as
    // "points(0,2)" on every run.
    void setSelectedPoints(const QSet<int>& points) override
    {
        QList<int> sorted(points.begin(), points.end());
        std::sort(sorted.begin(), sorted.end());
        QStringList s;
        for (int i : sorted)
            s << QString::number(i);
        add("points(" + s.join(",") + ")");
    }
    // No index is written as "-" and no mode as -1; a given mode appears as its enumerator's
    // integer value.
    void setEditingPoint(std::optional<int> index, std::optional<CurveMode> mode) override
    {
        add(QString("editingPoint(%1,%2)").arg(index ? QString::number(*index) : "-").arg(mode ? int(*mode) : -1));
    }
    void renameLayer(const QString& id, const QString& name) override { add("rename(" + id + "," + name + ")"); }
    void editTextContent(const QString& id, const QString& text) override { add("editText(" + id + "," + text + ")"); }
    void toggleLock() override { add("toggleLock()"); }
    void toggleHide() override { add("toggleHide()"); }
    void deleteSelection() override { add("delete()"); }
    void commitCrop(const QString& id, const QRectF& unit) override { add("commitCrop(" + id + "," + r(unit) + ")"); }
    void cancelCrop() override { add("cancelCrop()"); }
    void enterPixelSelect(const QString& id) override { add("enterPixelSelect(" + id + ")"); }
    void setPixelRect(const QRectF& rect) override { add("pixelRect(" + r(rect) + ")"); }
    void exitPixelSelect() override { add("exitPixelSelect()"); }
    // The answer is the preset one whatever the layer and point, so a test checks the place that
    // was asked about through the log line.
    std::optional<std::vector<QPointF>> wandOutline(const QString& id, QPointF at) override
    {
        add("wand(" + id + "," + p(at) + ")");
        return wandAnswer;
    }
    void erase(const QString& id, const std::vector<QPointF>& points) override
    {
        add(QString("erase(%1,%2 points)").arg(id).arg(points.size()));
    }
    void showStatus(const QString& text) override { add("status(" + text + ")"); }
    void eraseRect(const QString& id, const QRectF& rect) override { add("eraseRect(" + id + "," + r(rect) + ")"); }
    void eraseOval(const QString& id, const QRectF& rect) override { add("eraseOval(" + id + "," + r(rect) + ")"); }
    void erasePolygon(const QString& id, const std::vector<QPointF>& points) override
    {
        add(QString("erasePolygon(%1,%2 points)").arg(id).arg(points.size()));
    }
    void removeRegion(const QString& id, const QRectF& rect) override { add("removeRegion(" + id + "," + r(rect) + ")"); }
    void extendRegion(const QString& id, const QRectF& rect) override { add("extendRegion(" + id + "," + r(rect) + ")"); }
    // Logged as the enumerator's integer, so reordering ZoomIntent changes the expected text.
    void zoom(ZoomIntent intent) override { add(QString("zoom(%1)").arg(int(intent))); }
    void exitTool() override { add("exitTool()"); }
    // The fixed false sends a caller that looks at the result down its false branch, whatever the
    // id.
    bool shortcut(const QString& id) override
    {
        add("shortcut(" + id + ")");
        return false;
    }
};

// A pointer step of a gesture, in page points (the canvases of these tests show the page at
// scale 1 from the origin, so page and view points agree).
struct Step {
    enum Kind { press, drag, release } kind;
    QPointF at;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    // Last so that tables can leave it out; a double-click is written {Step::press, {200, 200},
    // {}, 2}, where the empty braces mean no modifiers.
    int clicks = 1;
};

} // namespace ql::test
