#pragma once

#include <QWidget>

class QLabel;
class QFrame;
class QMessageBox;

namespace ql {

class DocumentStore;

// Holds the canvas's place in the middle column until the page view is built into it: a plain
// surface of the canvas's background colour. Replace `CanvasColumn::makeCanvas` to install the
// real canvas.
class CanvasPlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit CanvasPlaceholder(DocumentStore& store, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

// The middle column of a document window: the canvas, a transparent layer that names the canvas
// for accessibility, a progress indicator while a document or page loads, the window's alert for
// failed model runs, and the status bar over the bottom edge.
class CanvasColumn : public QWidget {
    Q_OBJECT
public:
    CanvasColumn(DocumentStore& store, QWidget* parent = nullptr);

    // The one place the canvas is made.
    static QWidget* makeCanvas(DocumentStore& store, QWidget* parent);

    // The status bar's texts, as shown.
    QString statusText() const;
    // The warning label: empty when hidden.
    QString warningText() const;
    QString warningToolTip() const;
    QString sizeText() const;
    bool showsProgress() const;
    QMessageBox* alarmBox() const { return alarmBox_; }

    // The warning label's text for a list of warnings: substituted fonts counted apart from the
    // notes of an import (listed as ("Import", note)); empty without warnings.
    static QString warningLabel(const QList<QPair<QString, QString>>& warnings);
    // The page size text, "W × H", truncated toward zero; empty when the bounds are unusable.
    static QString sizeLabel(const QRectF& bounds);

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void refreshStatus();
    void refreshProgress();
    void refreshAlarm();
    void layoutOverlays();

    DocumentStore& store_;
    QWidget* canvas_;
    QWidget* accessibility_;
    QFrame* progress_;
    QWidget* statusBar_;
    QLabel* status_;
    QFrame* divider_;
    QLabel* warnings_;
    QLabel* size_;
    QMessageBox* alarmBox_ = nullptr;
};

} // namespace ql
