#include "inspector/MultiSection.h"

#include "core/ops/Arrange.h"
#include "inspector/AlignRow.h"
#include "inspector/ColorField.h"
#include "inspector/NumberField.h"
#include "inspector/PanelKit.h"
#include "store/DocumentStore.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace ql {

namespace {

const Color* firstSolidFill(const Layer& l)
{
    return l.fills.empty() ? nullptr : l.fills.front().paint.color();
}


} // namespace

std::optional<double> MultiSection::common(const std::vector<double>& values)
{
    if (values.empty())
        return std::nullopt;
    for (double v : values)
        if (!(v == values.front()))
            return std::nullopt;
    return values.front();
}

std::optional<std::optional<QString>> MultiSection::common(const std::vector<const Layer*>& layers, const Key& key)
{
    if (layers.empty())
        return std::nullopt;
    const std::optional<QString> first = key(*layers.front());
    for (const Layer* l : layers)
        if (key(*l) != first)
            return std::nullopt;
    return first;
}

QString MultiSection::colorKey(const Color& color)
{
    QString alpha = QString::number(color.alpha, 'g', QLocale::FloatingPointShortest);
    if (!alpha.contains(QLatin1Char('.')) && !alpha.contains(QLatin1Char('e')) && !alpha.contains(QLatin1Char('n')))
        alpha += QStringLiteral(".0");
    return color.hex() + QLatin1Char('/') + alpha;
}

std::optional<QString> MultiSection::fillKey(const Layer& layer)
{
    if (const Color* c = firstSolidFill(layer))
        return colorKey(*c);
    return std::nullopt;
}

std::optional<QString> MultiSection::borderKey(const Layer& layer)
{
    if (layer.borders.empty())
        return std::nullopt;
    return colorKey(layer.borders.front().color);
}

MultiSection::MultiSection(DocumentStore& store, QWidget* parent)
    : QWidget(parent)
    , store_(&store)
{
    setObjectName(QStringLiteral("section-multi"));
    ids_ = QStringList(store.selection().begin(), store.selection().end());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);

    auto* title = new QHBoxLayout;
    title->setSpacing(8);
    auto* mark = new QLabel;
    mark->setPixmap(panel::symbolIcon(QStringLiteral("square.on.square"), palette().color(QPalette::PlaceholderText), 16)
                        .pixmap(16, 16));
    title->addWidget(mark);
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    count_ = new QLabel;
    count_->setObjectName(QStringLiteral("selected-layer"));
    QFont headline = count_->font();
    headline.setWeight(QFont::DemiBold);
    count_->setFont(headline);
    names->addWidget(count_);
    page_ = new QLabel;
    page_->setTextFormat(Qt::PlainText);
    QFont caption = page_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    page_->setFont(caption);
    page_->setForegroundRole(QPalette::PlaceholderText);
    names->addWidget(page_);
    title->addLayout(names, 1);
    layout->addLayout(title);
    layout->addWidget(panel::divider());

    align_ = new AlignRow(store, true);
    layout->addWidget(align_);

    auto* position = new QVBoxLayout;
    position->setSpacing(8);
    position->addWidget(panel::sectionTitle(QStringLiteral("Position & Size")));
    QGridLayout* grid = panel::grid();
    grid->addWidget(multiEditable(QStringLiteral("X"), {}, [](Layer& l, double v) { l.frame.moveLeft(v); }), 0, 0);
    grid->addWidget(multiEditable(QStringLiteral("Y"), {}, [](Layer& l, double v) { l.frame.moveTop(v); }), 0, 1);
    grid->addWidget(multiEditable(QStringLiteral("W"), {},
                                  [](Layer& l, double v) {
                                      const double w = std::max(v, 1.0);
                                      const double h = l.aspectLocked
                                          ? w / std::max(l.frame.width(), 0.001) * l.frame.height()
                                          : l.frame.height();
                                      resizeLayer(l, QSizeF(w, h));
                                  }),
                    1, 0);
    grid->addWidget(multiEditable(QStringLiteral("H"), {},
                                  [](Layer& l, double v) {
                                      const double h = std::max(v, 1.0);
                                      const double w = l.aspectLocked
                                          ? h / std::max(l.frame.height(), 0.001) * l.frame.width()
                                          : l.frame.width();
                                      resizeLayer(l, QSizeF(w, h));
                                  }),
                    1, 1);
    grid->addWidget(multiEditable(QStringLiteral("Opacity"), QStringLiteral("%"),
                                  [](Layer& l, double v) { l.opacity = std::clamp(v / 100, 0.0, 1.0); }),
                    2, 0);
    grid->addWidget(multiEditable(QStringLiteral("Angle"), QStringLiteral("°"),
                                  [](Layer& l, double v) { l.rotation = std::fmod(v, 360.0); }),
                    2, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    position->addLayout(grid);
    layout->addLayout(position);

    QPointer<DocumentStore> s = store_;
    fillBlock_ = new QWidget;
    auto* fillLayout = new QVBoxLayout(fillBlock_);
    fillLayout->setContentsMargins(0, 0, 0, 0);
    fillLayout->setSpacing(18);
    fillLayout->addWidget(panel::divider());
    auto* fillStack = new QVBoxLayout;
    fillStack->setSpacing(8);
    fillStack->addWidget(panel::sectionTitle(QStringLiteral("Fill")));
    fill_ = new ColorField(Color::black(), true, [s](const Color& c) {
        if (s)
            s->setSelectionFillColor(c);
    });
    fill_->setObjectName(QStringLiteral("multi-fill"));
    fillStack->addWidget(fill_);
    fillLayout->addLayout(fillStack);
    layout->addWidget(fillBlock_);

    borderBlock_ = new QWidget;
    auto* borderLayout = new QVBoxLayout(borderBlock_);
    borderLayout->setContentsMargins(0, 0, 0, 0);
    borderLayout->setSpacing(18);
    borderLayout->addWidget(panel::divider());
    auto* borderStack = new QVBoxLayout;
    borderStack->setSpacing(8);
    borderStack->addWidget(panel::sectionTitle(QStringLiteral("Border")));
    border_ = new ColorField(Color::black(), true, [s](const Color& c) {
        if (s)
            s->setSelectionBorderColor(c);
    });
    border_->setObjectName(QStringLiteral("multi-border"));
    borderStack->addWidget(border_);
    QGridLayout* widthGrid = panel::grid();
    widthGrid->addWidget(multiEditable(QStringLiteral("Width"), {},
                                       [](Layer& l, double v) {
                                           if (!l.borders.empty())
                                               DocumentStore::applyBorderThickness(l.borders.front(), v);
                                       }),
                         0, 0);
    widthGrid->setColumnStretch(1, 1);
    borderStack->addLayout(widthGrid);
    borderLayout->addLayout(borderStack);
    layout->addWidget(borderBlock_);
}

NumberField* MultiSection::multiEditable(const QString& label, const QString& suffix,
                                         std::function<void(Layer&, double)> apply)
{
    QPointer<DocumentStore> s = store_;
    const QStringList ids = ids_;
    auto* field = new NumberField(label, std::nullopt, suffix, [s, ids, label, apply](double v) {
        if (s)
            s->edit(ids, QStringLiteral("Change ") + label, std::nullopt, [&apply, v](Layer& l) { apply(l, v); });
    });
    fields_.push_back(field);
    return field;
}

NumberField* MultiSection::field(const QString& label) const
{
    for (NumberField* f : fields_)
        if (f->label() == label)
            return f;
    return nullptr;
}

QString MultiSection::countText() const
{
    return count_->text();
}

void MultiSection::refresh(const std::vector<const Layer*>& layers, const std::optional<QString>& pageName)
{
    count_->setText(QString::number(layers.size()) + QStringLiteral(" layers"));
    page_->setText(pageName ? QStringLiteral("on ") + *pageName : QString());
    align_->refresh(true);

    const auto values = [&layers](auto read) {
        std::vector<double> out;
        out.reserve(layers.size());
        for (const Layer* l : layers)
            out.push_back(read(*l));
        return common(out);
    };
    field(QStringLiteral("X"))->setValue(values([](const Layer& l) { return l.frame.left(); }));
    field(QStringLiteral("Y"))->setValue(values([](const Layer& l) { return l.frame.top(); }));
    field(QStringLiteral("W"))->setValue(values([](const Layer& l) { return l.frame.width(); }));
    field(QStringLiteral("H"))->setValue(values([](const Layer& l) { return l.frame.height(); }));
    field(QStringLiteral("Opacity"))->setValue(values([](const Layer& l) { return l.opacity * 100; }));
    field(QStringLiteral("Angle"))->setValue(values([](const Layer& l) { return l.rotation; }));

    const bool allSolid = std::all_of(layers.begin(), layers.end(), [](const Layer* l) { return firstSolidFill(*l); });
    fillBlock_->setVisible(allSolid);
    const Layer* first = layers.empty() ? nullptr : layers.front();
    const Color* firstFill = first ? firstSolidFill(*first) : nullptr;
    // One swatch serves both the shared and the mixed row, so a picker open on it stays open
    // when a drag makes the colours equal.
    fill_->setColor(firstFill ? *firstFill : Color::black());
    fill_->setMixed(!(common(layers, fillKey) && firstFill));

    const bool allBordered = std::all_of(layers.begin(), layers.end(), [](const Layer* l) { return !l->borders.empty(); });
    borderBlock_->setVisible(allBordered);
    const Color* firstBorder = first && !first->borders.empty() ? &first->borders.front().color : nullptr;
    border_->setColor(firstBorder ? *firstBorder : Color::black());
    border_->setMixed(!(common(layers, borderKey) && firstBorder));
    field(QStringLiteral("Width"))->setValue(values([](const Layer& l) {
        return l.borders.empty() ? std::nan("") : l.borders.front().thickness;
    }));
}

} // namespace ql
