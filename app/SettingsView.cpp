/*
 * Builds the settings window and its Icon pane. SettingsWindow::show makes the window when there
 * is none and fills it with a SettingsView, whose constructor makes the panes as tabs; while the
 * window is open, further calls only bring it to the front. In the Icon pane a click on a tile
 * runs choose, which stores the theme's raw value, replaces the window icon and ends in refresh,
 * so raw_ alone decides which tile looks checked. g_window is a guarded pointer and turns null by
 * itself when the window is deleted.
 */
#include "app/SettingsView.h"

#include "agents/MCPServer.h"
#include "agents/MCPSettings.h"
#include "app/AppIconTheme.h"
#include "app/Preferences.h"
#include "app/UtilityWindow.h"
#include "model/ModelSettings.h"

#include <QApplication>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace ql {

namespace {

constexpr int kTile = 60;
constexpr int kSpacing = 14;

QPointer<QWidget> g_window;

// One theme's tile: the picture (or a placeholder), its name below, an outline when chosen.
class ThemeTile : public QAbstractButton {
public:
    ThemeTile(AppIconTheme theme, QWidget* parent)
        : QAbstractButton(parent)
        , theme_(theme)
        , picture_(theme.thumbnail(kTile))
    {
        // IconSettings::tile finds the button by this name, so the prefix has to match the one
        // used there.
        setObjectName(QStringLiteral("theme-") + theme.rawValue());
        setText(theme.displayName());
        setToolTip(theme.displayName());
        setCheckable(true);
        // Exclusivity comes from IconSettings::refresh, which sets the tiles from raw_; a click on
        // the chosen tile unchecks it for a moment, and refresh checks it again.
        setAutoExclusive(false);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        QFont f = font();
        f.setPointSizeF(f.pointSizeF() * 0.82);
        setFont(f);
        // The font is scaled before this, because the height depends on it: 4 above the picture,
        // 60 for it, 5 down to the name, the text height and 4 left below.
        setFixedSize(kTile + 8, kTile + 8 + fontMetrics().height() + 5);
    }

    bool hasPicture() const { return !picture_.isNull(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF picture((width() - kTile) / 2.0, 4, kTile, kTile);
        QPainterPath rounded;
        rounded.addRoundedRect(picture, 13, 13);
        if (hasPicture()) {
            // Save and restore confine the clip to the picture; otherwise it would cut off the
            // name and the outline drawn later.
            p.save();
            p.setClipPath(rounded);
            p.drawPixmap(picture, picture_, QRectF(QPointF(0, 0), QSizeF(picture_.size())));
            p.restore();
        } else {
            p.fillPath(rounded, palette().color(QPalette::Mid));
        }
        const QRectF name(0, picture.bottom() + 5, width(), fontMetrics().height());
        p.setPen(palette().color(isChecked() ? QPalette::WindowText : QPalette::PlaceholderText));
        p.drawText(name, Qt::AlignHCenter | Qt::AlignTop, text());
        QColor outline = isChecked() ? palette().color(QPalette::Highlight) : QColor(Qt::transparent);
        if (hasFocus() && !isChecked())
            outline = palette().color(QPalette::Mid);
        p.setPen(QPen(outline, 2));
        p.setBrush(Qt::NoBrush);
        // A pen 2 wide is centred on its path, so insetting by 1 keeps the whole outline inside
        // the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
    }

private:
    AppIconTheme theme_;
    QPixmap picture_;
};

// A form pane with the window's margin around it.
QWidget* padded(QWidget* pane)
{
    // Needs no parent: the layout makes pane a child of box, and addTab then takes box.
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(pane);
    return box;
}

QLabel* plain(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // QLabel guesses the format by default, so markup in the text would otherwise be rendered.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

IconSettings::IconSettings(QWidget* parent)
    : QWidget(parent)
    , raw_(QSettings().value(AppIconTheme::settingsKey, QStringLiteral("gradient")).toString())
{
    setObjectName(QStringLiteral("icon-settings"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(kSpacing);
    QLabel* title = plain(QStringLiteral("App Icon"), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    stack->addWidget(title);
    QLabel* note = plain(QStringLiteral("Applies immediately to the app's windows. The file manager and the app launcher show the built-in icon."), this);
    note->setWordWrap(true);
    QFont caption = note->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.9);
    note->setFont(caption);
    note->setForegroundRole(QPalette::PlaceholderText);
    stack->addWidget(note);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* grid = new QWidget;
    auto* cells = new QGridLayout(grid);
    cells->setContentsMargins(0, 4, 0, 4);
    cells->setSpacing(kSpacing);
    // As many columns of at least 64 points (and a whole tile) as the pane's width holds, beside
    // the scroll bar.
    const int usable = SettingsView::kWidth - 2 * 20 - scroll->verticalScrollBar()->sizeHint().width();
    // A column is 68 wide, as a tile of 60 + 8 exceeds 64. With the gaps, n columns need 82n - 14,
    // hence the kSpacing added before the division: a scroll bar 16 wide leaves 404, and 418 / 82
    // gives 5 columns.
    const int columnWidth = std::max(64, kTile + 8);
    const int columns = std::max(1, (usable + kSpacing) / (columnWidth + kSpacing));
    int index = 0;
    for (AppIconTheme theme : AppIconTheme::allCases()) {
        auto* tile = new ThemeTile(theme, grid);
        const QString raw = theme.rawValue();
        connect(tile, &QAbstractButton::clicked, this, [this, raw] { choose(raw); });
        cells->addWidget(tile, index / columns, index % columns, Qt::AlignCenter);
        ++index;
    }
    // The empty row after the last tiles takes the spare height, so the tiles stay packed at the
    // top.
    cells->setRowStretch(cells->rowCount(), 1);
    scroll->setWidget(grid);
    stack->addWidget(scroll, 1);
    // Comes after setWidget because tile searches the children of this pane, and grid is not among
    // them before that.
    refresh();
}

QAbstractButton* IconSettings::tile(const QString& raw) const
{
    return findChild<QAbstractButton*>(QStringLiteral("theme-") + raw);
}

void IconSettings::choose(const QString& raw)
{
    raw_ = raw;
    Preferences::shared().setValue(AppIconTheme::settingsKey, raw);
    if (const std::optional<AppIconTheme> theme = AppIconTheme::fromRaw(raw)) {
        const QImage image = theme->image();
        // A theme without an image leaves the current window icon in place, though the choice is
        // already stored.
        if (!image.isNull())
            QApplication::setWindowIcon(QIcon(QPixmap::fromImage(image)));
    }
    refresh();
}

void IconSettings::refresh()
{
    for (AppIconTheme theme : AppIconTheme::allCases())
        if (QAbstractButton* t = tile(theme.rawValue()))
            t->setChecked(theme.rawValue() == raw_);
}

SettingsView::SettingsView(QWidget* parent)
    : QWidget(parent)
    , tabs_(new QTabWidget(this))
{
    setObjectName(QStringLiteral("settings"));
    setFixedSize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tabs_);
    tabs_->setDocumentMode(true);
    tabs_->addTab(new IconSettings, QIcon::fromTheme(QStringLiteral("preferences-desktop-theme")), QStringLiteral("Icon"));
    tabs_->addTab(padded(new ModelSettings),
                  QIcon::fromTheme(QStringLiteral("applications-science")), QStringLiteral("Model"));
    tabs_->addTab(padded(new MCPSettings(MCPServer::shared())), QIcon::fromTheme(QStringLiteral("utilities-terminal")),
                  QStringLiteral("Agents"));
}

namespace SettingsWindow {

QWidget* window()
{
    return g_window;
}

void show()
{
    if (!g_window) {
        QVBoxLayout* layout = nullptr;
        QWidget* w = UtilityWindow::make(QStringLiteral("settings-window"), QStringLiteral("Settings"), layout);
        // Deletion on close is what clears g_window, so the next show builds new panes.
        w->setAttribute(Qt::WA_DeleteOnClose);
        layout->addWidget(new SettingsView(w));
        w->setFixedSize(SettingsView::kWidth, SettingsView::kHeight);
        g_window = w;
    }
    UtilityWindow::bringToFront(g_window);
}

} // namespace SettingsWindow

} // namespace ql
