/*
 * Stacks the page view, an accessibility layer, a loading panel, the status bar and a warning
 * button over one another and keeps them in step with the document store. Store signals lead to
 * refresh methods that read the current state anew. Status and size changes end in layoutOverlays,
 * which places the children by hand because they overlap. Measuring the page is put off to the
 * event loop, so that several changes in a row cost one measurement.
 */
#include "app/CanvasColumn.h"

#include "app/PlainText.h"
#include "app/QuillaneApp.h"
#include "canvas/CanvasRepresentable.h"
#include "core/render/PageGeometry.h"
#include "store/DocumentStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QToolButton>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace ql {

// Members are initialised in the order the header declares them, and that order matters: canvas_
// is taken from bridge_, and the labels need statusBar_ as their parent.
CanvasColumn::CanvasColumn(DocumentStore& store, QWidget* parent)
    : QWidget(parent)
    , store_(store)
    , bridge_(new CanvasRepresentable(&store, this))
    , canvas_(bridge_->canvas())
    , accessibility_(new QWidget(this))
    , progress_(new QFrame(this))
    , statusBar_(new QWidget(this))
    , status_(new QLabel(statusBar_))
    , divider_(new QFrame(statusBar_))
    , warnings_(new QLabel(statusBar_))
    , size_(new QLabel(statusBar_))
    , warningButton_(new QToolButton(this))
{
    setObjectName(QStringLiteral("canvas-column"));
    canvas_->setParent(this);
    // Names the canvas for interface tests and assistive tools; every click goes through it.
    accessibility_->setObjectName(QStringLiteral("canvas"));
    accessibility_->setAccessibleName(QStringLiteral("canvas"));
    accessibility_->setAttribute(Qt::WA_TransparentForMouseEvents);

    // The object name is also the selector in the style sheet below; changing one without the
    // other loses the panel's background.
    progress_->setObjectName(QStringLiteral("loading"));
    progress_->setStyleSheet(QStringLiteral("#loading { background: rgba(250, 250, 250, 220); border-radius: 10px; }"));
    auto* spinner = new QProgressBar(progress_);
    spinner->setRange(0, 0); // indeterminate
    spinner->setTextVisible(false);
    spinner->setFixedWidth(120);
    auto* pl = new QVBoxLayout(progress_);
    pl->setContentsMargins(24, 24, 24, 24);
    pl->addWidget(spinner);
    progress_->adjustSize();

    statusBar_->setObjectName(QStringLiteral("status-bar"));
    // The attribute covers the bar's children too, so no label in it can be clicked. That is why
    // the warning button is a child of the column and not of the bar.
    statusBar_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* sl = new QHBoxLayout(statusBar_);
    sl->setContentsMargins(14, 8, 14, 8);
    sl->setSpacing(10);
    QFont caption = font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    // Plain text keeps markup in a font name or status message from being rendered as rich text.
    for (QLabel* l : {status_, warnings_, size_}) {
        l->setTextFormat(Qt::PlainText);
        l->setFont(caption);
    }
    status_->setObjectName(QStringLiteral("status"));
    warnings_->setObjectName(QStringLiteral("font-warnings"));
    size_->setObjectName(QStringLiteral("page-size"));
    QPalette secondary = status_->palette();
    secondary.setColor(QPalette::WindowText, QColor(0x6e, 0x6e, 0x73));
    status_->setPalette(secondary);
    size_->setPalette(secondary);
    QPalette orange = warnings_->palette();
    orange.setColor(QPalette::WindowText, QColor(0xE6, 0x7E, 0x00));
    warnings_->setPalette(orange);
    divider_->setFrameShape(QFrame::VLine);
    divider_->setFixedHeight(12);
    sl->addWidget(status_);
    sl->addWidget(divider_);
    sl->addWidget(warnings_);
    sl->addStretch(1);
    sl->addWidget(size_);

    // Lies over the counter's label and takes its clicks.
    warningButton_->setObjectName(QStringLiteral("font-warnings-button"));
    warningButton_->setAutoRaise(true);
    warningButton_->setCursor(Qt::PointingHandCursor);
    warningButton_->setStyleSheet(QStringLiteral("QToolButton { background: transparent; border: none; }"));
    connect(warningButton_, &QToolButton::clicked, this, &CanvasColumn::showWarningList);

    for (auto signal : {&DocumentStore::statusChanged, &DocumentStore::fontWarningsChanged, &DocumentStore::pageChanged})
        connect(&store_, signal, this, &CanvasColumn::refreshStatus);
    connect(&store_, &DocumentStore::isLoadingChanged, this, &CanvasColumn::refreshProgress);
    connect(&store_, &DocumentStore::isPageLoadingChanged, this, &CanvasColumn::refreshProgress);
    connect(&store_, &DocumentStore::alarmChanged, this, &CanvasColumn::refreshAlarm);
    // refreshSize shows no size while a page is being composed apart; this signal brings it back
    // to fill the size in.
    connect(canvas_, &PageCanvas::composedApart, this, &CanvasColumn::scheduleSize);
    refreshStatus();
    refreshSize();
    refreshProgress();
    refreshAlarm();
}

QString CanvasColumn::warningLabel(const QList<QPair<QString, QString>>& warnings)
{
    int fonts = 0;
    int notes = 0;
    // The conditional picks which counter to raise. One font pair and two "Import" pairs give "1
    // font substituted · 2 import notes".
    for (const auto& w : warnings)
        (w.first == QLatin1String("Import") ? notes : fonts) += 1;
    QStringList parts;
    if (fonts > 0)
        parts << QStringLiteral("%1 font substituted").arg(fonts);
    if (notes > 0)
        parts << QStringLiteral("%1 import note%2").arg(notes).arg(notes == 1 ? QString() : QStringLiteral("s"));
    return parts.join(QStringLiteral(" · "));
}

QString CanvasColumn::sizeLabel(const QRectF& bounds)
{
    // NaN, infinite and huge values must be turned away before the conversion to qint64 below,
    // which is undefined for a value out of range.
    const double w = bounds.width();
    const double h = bounds.height();
    // Only sizes that fit a whole number are written.
    if (!std::isfinite(w) || !std::isfinite(h) || std::abs(w) >= 1e15 || std::abs(h) >= 1e15)
        return {};
    // A size a hair below a whole number is that number: a frame moved to 170.2 keeps its
    // width of 1920 however the subtraction of its edges rounds.
    auto whole = [](double v) {
        // The tolerance grows with the value: at 1920 it is about 0.000002. So 1919.9999999
        // becomes 1920, while 1919.6 is too far from a whole number and is cut to 1919; -3.7
        // becomes -3.
        const double nearest = std::round(v);
        return qint64(std::abs(v - nearest) <= 1e-9 * std::max(1.0, std::abs(v)) ? nearest : std::trunc(v));
    };
    return QStringLiteral("%1 × %2").arg(whole(w)).arg(whole(h));
}

void CanvasColumn::refreshStatus()
{
    status_->setText(store_.status());
    const auto& warnings = store_.fontWarnings();
    divider_->setVisible(!warnings.isEmpty());
    warnings_->setVisible(!warnings.isEmpty());
    warnings_->setText(QStringLiteral("⚠ ") + warningLabel(warnings));
    QStringList lines;
    for (const auto& w : warnings)
        lines << w.first + QStringLiteral(" → ") + w.second;
    warnings_->setToolTip(PlainText::toolTip(lines.join(QLatin1Char('\n'))));
    // The button covers the label and receives the hover in its place, so it needs the same
    // tooltip.
    warningButton_->setToolTip(warnings_->toolTip());
    warningButton_->setVisible(!warnings.isEmpty());
    // An open list would show warnings that no longer exist. Closing it also deletes it, and the
    // destroyed handler in showWarningList clears the pointer.
    if (warnings.isEmpty() && warningList_)
        warningList_->close();
    scheduleSize();
    layoutOverlays();
}

// Requests made before the queued call runs fold into that one call. The flag is cleared before
// measuring, so a request arriving during refreshSize queues a new call and isn't lost. With this
// column as the context object, the call is dropped if the column is destroyed first.
void CanvasColumn::scheduleSize()
{
    if (sizeScheduled_)
        return;
    sizeScheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            sizeScheduled_ = false;
            refreshSize();
        },
        Qt::QueuedConnection);
}

void CanvasColumn::refreshSize()
{
    const std::optional<Page>& page = store_.page();
    std::optional<QRectF> bounds;
    if (page) {
        // Bounds that are already known are used at once. Otherwise the page is measured here,
        // unless the canvas composes it apart or has yet to take up the store's current page and
        // that page is large enough for it; measuring then would hold up the interface.
        bounds = knownContentBounds(*page);
        // A large page shown anew is composed apart, its bounds with it: until then no size shows.
        const bool apart = canvas_->composesApart()
                           || (canvas_->pageToken != store_.pageToken() && page->layers().deepCount() >= PageCanvas::kComposedApartFrom);
        if (!bounds && !apart)
            bounds = contentBounds(*page);
    }
    const QString size = bounds ? sizeLabel(*bounds) : QString();
    size_->setText(size);
    size_->setVisible(!size.isEmpty());
    layoutOverlays();
}

void CanvasColumn::showWarningList()
{
    const auto& warnings = store_.fontWarnings();
    if (warnings.isEmpty())
        return;
    if (warningList_)
        warningList_->deleteLater();
    warningList_ = new QMenu(this);
    warningList_->setObjectName(QStringLiteral("warning-list"));
    warningList_->setAttribute(Qt::WA_DeleteOnClose);
    QMenu* list = warningList_;
    // An earlier menu is deleted later, when warningList_ may already point to its successor. The
    // comparison keeps that late signal from clearing the new pointer.
    connect(list, &QObject::destroyed, this, [this, list] {
        if (warningList_ == list)
            warningList_ = nullptr;
    });
    for (const auto& w : warnings) {
        // A list to read, not commands: the entries do nothing when chosen.
        QAction* entry = warningList_->addAction(w.first + QStringLiteral(" → ") + w.second);
        entry->setData(w.second);
    }
    // The bar lies at the bottom edge, so the menu opens upward with its lower edge at the
    // button's top. Its size hint stands in for the height, as it hasn't been shown yet.
    const QPoint corner = warningButton_->mapToGlobal(QPoint(0, 0));
    warningList_->popup(QPoint(corner.x(), corner.y() - warningList_->sizeHint().height()));
}

void CanvasColumn::refreshProgress()
{
    progress_->setVisible(store_.isLoading() || store_.isPageLoading());
    if (progress_->isVisible())
        progress_->raise();
}

// The store's alarm decides whether the box exists. When it is cleared, closing the box runs the
// finished handler below; when a new alarm arrives, the old box is replaced and its handler no
// longer matches alarmBox_.
void CanvasColumn::refreshAlarm()
{
    const std::optional<DocumentStore::Alarm>& alarm = store_.alarm();
    if (!alarm) {
        if (alarmBox_)
            alarmBox_->close();
        return;
    }
    if (alarmBox_)
        alarmBox_->deleteLater();
    alarmBox_ = new QMessageBox(this);
    alarmBox_->setTextFormat(Qt::PlainText);
    alarmBox_->setText(alarm->title);
    alarmBox_->setInformativeText(alarm->detail);
    // The informative text has a label of its own, so this runs after the texts are set and
    // reaches every label in the box.
    for (QLabel* l : alarmBox_->findChildren<QLabel*>())
        l->setTextFormat(Qt::PlainText);
    QPushButton* settings = nullptr;
    if (alarm->settings && QuillaneApp::openSettings)
        settings = alarmBox_->addButton(QStringLiteral("Open Settings…"), QMessageBox::ActionRole);
    // As the one button with the reject role, OK is also what Escape and closing the box stand
    // for, even beside the settings button.
    alarmBox_->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
    QMessageBox* box = alarmBox_;
    connect(box, &QMessageBox::finished, this, [this, box, settings] {
        const bool openSettings = settings && box->clickedButton() == settings;
        // Only the current box may clear the alarm. The pointer is reset before setAlarm, so a
        // refreshAlarm that this sets off finds no box to close again.
        if (alarmBox_ == box) {
            alarmBox_ = nullptr;
            box->deleteLater();
            store_.setAlarm(std::nullopt);
        }
        if (openSettings && QuillaneApp::openSettings)
            QuillaneApp::openSettings();
    });
    alarmBox_->open();
}

QString CanvasColumn::statusText() const
{
    return status_->text();
}

QString CanvasColumn::warningText() const
{
    // The text is built anew, without the warning sign the label shows. isHidden tells whether the
    // label itself was hidden, so the answer also holds before the window is shown.
    return warnings_->isHidden() ? QString() : warningLabel(store_.fontWarnings());
}

QString CanvasColumn::warningToolTip() const
{
    return warnings_->toolTip();
}

QString CanvasColumn::sizeText() const
{
    return size_->isHidden() ? QString() : size_->text();
}

bool CanvasColumn::showsProgress() const
{
    return !progress_->isHidden();
}

void CanvasColumn::resizeEvent(QResizeEvent*)
{
    layoutOverlays();
}

// Stacking runs from the canvas up through the accessibility layer, the status bar and the warning
// button to the loading panel, so the order of the raise calls matters. In a column 800 wide, a
// panel 168 wide starts at (800 - 168) / 2 = 316.
void CanvasColumn::layoutOverlays()
{
    canvas_->setGeometry(rect());
    accessibility_->setGeometry(rect());
    const int barHeight = statusBar_->sizeHint().height();
    statusBar_->setGeometry(0, height() - barHeight, width(), barHeight);
    const QSize ps = progress_->sizeHint();
    progress_->setGeometry(QRect(QPoint((width() - ps.width()) / 2, (height() - ps.height()) / 2), ps));
    accessibility_->raise();
    statusBar_->raise();
    if (statusBar_->layout())
        statusBar_->layout()->activate();
    // The bar's layout was activated just above so that the label's geometry is up to date;
    // without it the button could cover the label's former place. The position is mapped from the
    // bar's coordinates to the column's.
    warningButton_->setGeometry(QRect(statusBar_->mapTo(this, warnings_->geometry().topLeft()), warnings_->size()));
    warningButton_->raise();
    progress_->raise();
}

} // namespace ql
