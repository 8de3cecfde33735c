#include "app/ContentView.h"

#include "app/CanvasColumn.h"
#include "app/PlainText.h"
#include "app/Preferences.h"
#include "app/Toolbar.h"
#include "inspector/PropertiesPanel.h"
#include "store/DocumentStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace ql {

namespace {

// A section stand-in: the rail header over an empty area that the section's own view will fill.
QWidget* section(const QString& title, const QString& help, QWidget*& slot, QWidget* leading = nullptr,
                 QWidget* accessory = nullptr)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ContentView::railHeader(title, help, leading, accessory));
    slot = new QWidget;
    slot->setObjectName(title.toLower().replace(QLatin1Char(' '), QLatin1Char('-')) + QStringLiteral("-slot"));
    layout->addWidget(slot, 1);
    return box;
}

// The "square on circle" mark of the empty state.
QPixmap emptyStateMark(const QPalette& palette)
{
    const qreal dpr = 2;
    QPixmap pm(int(48 * dpr), int(48 * dpr));
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QColor ink = palette.color(QPalette::WindowText);
    ink.setAlphaF(0.35);
    p.setPen(QPen(ink, 2.5));
    p.drawEllipse(QRectF(18, 18, 26, 26));
    p.drawRect(QRectF(4, 4, 26, 26));
    return pm;
}

} // namespace

QWidget* ContentView::railHeader(const QString& title, const QString& help, QWidget* leading, QWidget* accessory)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 10, 12, 6);
    layout->setSpacing(6);
    if (leading)
        layout->addWidget(leading);
    auto* label = new QLabel(title);
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setPixelSize(12);
    f.setWeight(QFont::DemiBold);
    label->setFont(f);
    label->setToolTip(PlainText::toolTip(help));
    layout->addWidget(label);
    layout->addStretch(1);
    if (accessory)
        layout->addWidget(accessory);
    return row;
}

ContentView::ContentView(DocumentStore& store, QWidget* parent)
    : QWidget(parent)
    , store_(store)
    , toolbar_(new DocumentToolbar(store, this))
    , columns_(new QSplitter(Qt::Horizontal, this))
    , canvas_(new CanvasColumn(store, this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolbar_);
    layout->addWidget(columns_, 1);

    QWidget* left = makeLeftRail();
    left->setMinimumWidth(200);
    left->setMaximumWidth(380);
    canvas_->setMinimumWidth(320);
    QWidget* right = makeRightRail();
    right->setMinimumWidth(260);
    right->setMaximumWidth(520);
    columns_->addWidget(left);
    columns_->addWidget(canvas_);
    columns_->addWidget(right);
    columns_->setChildrenCollapsible(false);
    columns_->setStretchFactor(0, 0);
    columns_->setStretchFactor(1, 1);
    columns_->setStretchFactor(2, 0);
    columns_->setSizes({250, 720, 330});

    connect(&store_, &DocumentStore::sourceChanged, this, &ContentView::refreshLeftRail);
    connect(&Preferences::shared(), &Preferences::changed, this, [this](const QString& key) {
        if (key == Preferences::showChat)
            refreshChat();
    });
    auto* properties = new QVBoxLayout(properties_);
    properties->setContentsMargins(0, 0, 0, 0);
    properties->addWidget(new PropertiesPanel(store_));

    refreshLeftRail();
    refreshChat();
}

QWidget* ContentView::makeLeftRail()
{
    leftStack_ = new QStackedWidget;
    leftStack_->addWidget(makeEmptyState());

    auto* lists = new QSplitter(Qt::Vertical);
    lists->setChildrenCollapsible(false);
    QWidget* pages = section(QStringLiteral("Pages"), {}, pageList_);
    pages->setMinimumHeight(120);
    QWidget* layers = section(QStringLiteral("Layers"), {}, layerList_);
    layers->setMinimumHeight(120);
    lists->addWidget(pages);
    lists->addWidget(layers);
    lists->setSizes({240, 480});
    leftStack_->addWidget(lists);
    return leftStack_;
}

QWidget* ContentView::makeEmptyState()
{
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("empty-state"));
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(14);
    layout->addStretch(1);
    auto* mark = new QLabel;
    mark->setPixmap(emptyStateMark(palette()));
    mark->setAlignment(Qt::AlignCenter);
    layout->addWidget(mark);
    auto* headline = new QLabel(QStringLiteral("Drop a document here"));
    QFont hf = headline->font();
    hf.setBold(true);
    headline->setFont(hf);
    headline->setAlignment(Qt::AlignCenter);
    layout->addWidget(headline);
    auto* caption = new QLabel(QStringLiteral(".ql.png or .sketch"));
    QFont cf = caption->font();
    cf.setPointSizeF(cf.pointSizeF() * 0.85);
    caption->setFont(cf);
    caption->setEnabled(false);
    caption->setAlignment(Qt::AlignCenter);
    layout->addWidget(caption);
    auto* open = new QPushButton(QStringLiteral("Open…"));
    connect(open, &QPushButton::clicked, this, [this] { store_.openPanel(); });
    layout->addWidget(open, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return box;
}

QWidget* ContentView::makeRightRail()
{
    auto* rail = new QSplitter(Qt::Vertical);
    rail->setChildrenCollapsible(false);
    rail->addWidget(section(QStringLiteral("Properties"), {}, properties_));
    const QString model = QSettings().value(QStringLiteral("ai.backend")).toString() == QLatin1String("openRouter")
        ? QSettings().value(QStringLiteral("ai.openRouterModel"), QStringLiteral("anthropic/claude-sonnet-4.5")).toString()
        : QStringLiteral("Quillane");
    chatSection_ = section(QStringLiteral("Quillane Chat"), QStringLiteral("Using ") + model, chat_);
    rail->addWidget(chatSection_);
    return rail;
}

void ContentView::refreshLeftRail()
{
    leftStack_->setCurrentIndex(store_.source() ? 1 : 0);
}

void ContentView::refreshChat()
{
    chatSection_->setVisible(Preferences::shared().flag(Preferences::showChat, true));
}

bool ContentView::showsEmptyState() const
{
    return leftStack_->currentIndex() == 0;
}

bool ContentView::showsChat() const
{
    return !chatSection_->isHidden();
}

} // namespace ql
