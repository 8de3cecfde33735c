#pragma once

#include <QWidget>

class QLabel;
class QFrame;
class QMenu;
class QToolButton;
class QMessageBox;

namespace ql {

class CanvasRepresentable;
class DocumentStore;
class PageCanvas;

// The middle column of a document window: the canvas, a transparent layer that names the canvas
// for accessibility, a progress indicator while a document or page loads, the window's alert for
// failed model runs, and the status bar over the bottom edge.
class CanvasColumn : public QWidget {
    Q_OBJECT
public:
    CanvasColumn(DocumentStore& store, QWidget* parent = nullptr);

    // The bridge that fills the page view from the store, and the page view itself.
    CanvasRepresentable& bridge() const { return *bridge_; }
    PageCanvas& canvas() const { return *canvas_; }

    // The status bar's texts, as shown.
    QString statusText() const;
    // The warning label: empty when hidden.
    QString warningText() const;
    QString warningToolTip() const;
    QString sizeText() const;
    bool showsProgress() const;
    QMessageBox* alarmBox() const { return alarmBox_; }
    // The warning counter takes clicks (the rest of the status bar leaves them to the canvas) and
    // opens the list of what it counts, one warning per entry.
    QToolButton* warningButton() const { return warningButton_; }
    void showWarningList();
    QMenu* warningList() const { return warningList_; }

    // The warning label's text for a list of warnings: substituted fonts counted apart from the
    // notes of an import (listed as ("Import", note)); empty without warnings.
    static QString warningLabel(const QList<QPair<QString, QString>>& warnings);
    // The page size text, "W × H", truncated toward zero; empty when the bounds are unusable.
    static QString sizeLabel(const QRectF& bounds);

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void refreshStatus();
    // The size of the page's content, measured at the next turn of the event loop, once the
    // canvas has composed the page (which measures it on the way).
    void scheduleSize();
    void refreshSize();
    bool sizeScheduled_ = false;
    void refreshProgress();
    void refreshAlarm();
    void layoutOverlays();

    DocumentStore& store_;
    CanvasRepresentable* bridge_;
    PageCanvas* canvas_;
    QWidget* accessibility_;
    QFrame* progress_;
    QWidget* statusBar_;
    QLabel* status_;
    QFrame* divider_;
    QLabel* warnings_;
    QLabel* size_;
    QMessageBox* alarmBox_ = nullptr;
    QToolButton* warningButton_;
    QMenu* warningList_ = nullptr;
};

} // namespace ql
