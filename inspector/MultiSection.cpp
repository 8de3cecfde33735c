/*
 * Builds the inspector panel for a multiple selection and fills it from a Summary of what those
 * layers have in common. The constructor copies the store's selected ids and creates the widgets;
 * refresh and showSummary later push new values into those same widgets. Edits travel the other
 * way: number fields commit through the store's edit with the copied ids, while the colour rows
 * call the store's selection setters. The static functions that work out a Summary touch no
 * widget, so computing it and showing it can happen apart.
 */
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
#include <array>
#include <cmath>

namespace ql {

bool MultiSection::sharesColor(const std::vector<const Layer*>& layers, const Color* (*colorOf)(const Layer&))
{
    if (layers.empty())
        return false;
    const Color* first = colorOf(*layers.front());
    // A colour equal to the first has its key: only the others are made into keys.
    std::optional<QString> firstKey;
    for (const Layer* l : layers) {
        const Color* c = colorOf(*l);
        // When either colour is absent, the two agree only if both are: none and none carries on,
        // none and red ends the search with false. Layers that all lack a colour therefore count
        // as sharing.
        if (!c || !first) {
            if (c != first)
                return false;
            continue;
        }
        if (*c == *first)
            continue;
        if (!firstKey)
            firstKey = colorKey(*first);
        // Colours that compare unequal still count as shared when hex and alpha text match, so the
        // test follows the key rather than the stored components.
        if (colorKey(*c) != *firstKey)
            return false;
    }
    return true;
}

QString MultiSection::colorKey(const Color& color)
{
    // The shortest form that reads back to the same double, so two different alphas never print
    // alike.
    QString alpha = QString::number(color.alpha, 'g', QLocale::FloatingPointShortest);
    // An alpha of 1 prints as "1" and becomes "1.0", while 0.5 and exponent forms stay as they
    // are. The 'n' test keeps ".0" off both "nan" and "inf".
    if (!alpha.contains(QLatin1Char('.')) && !alpha.contains(QLatin1Char('e')) && !alpha.contains(QLatin1Char('n')))
        alpha += QStringLiteral(".0");
    return color.hex() + QLatin1Char('/') + alpha;
}

const Color* MultiSection::fillColor(const Layer& layer)
{
    return layer.fills.empty() ? nullptr : layer.fills.front().paint.color();
}

const Color* MultiSection::borderColor(const Layer& layer)
{
    // The pointer leads into the layer's own border list, so it holds only while the layer and
    // that list stay unchanged.
    return layer.borders.empty() ? nullptr : &layer.borders.front().color;
}

MultiSection::MultiSection(DocumentStore& store, QWidget* parent)
    : QWidget(parent)
    , store_(&store)
{
    setObjectName(QStringLiteral("section-multi"));
    // Must be set before the first multiEditable call, because each field takes its own copy of
    // the ids when made. A later change of selection does not reach these fields.
    ids_ = store.selection();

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
    // The number is absolute: every edited layer gets the same left edge, whatever its offset from
    // the others. moveLeft and moveTop keep the size, where setLeft and setTop would stretch the
    // frame.
    grid->addWidget(multiEditable(QStringLiteral("X"), {}, [](Layer& l, double v) { l.frame.moveLeft(v); }), 0, 0);
    grid->addWidget(multiEditable(QStringLiteral("Y"), {}, [](Layer& l, double v) { l.frame.moveTop(v); }), 0, 1);
    grid->addWidget(multiEditable(QStringLiteral("W"), {},
                                  [](Layer& l, double v) {
                                      // Only the typed side is held to at least 1. With the aspect
                                      // locked, a 200 × 100 frame given 50 becomes 50 / 200 * 100
                                      // = 25 high, and given 0 becomes 1 × 0.5. The 0.001 floor
                                      // keeps a frame of zero width from dividing by zero.
                                      const double w = std::max(v, 1.0);
                                      const double h = l.aspectLocked
                                          ? w / std::max(l.frame.width(), 0.001) * l.frame.height()
                                          : l.frame.height();
                                      resizeLayer(l, QSizeF(w, h));
                                  }),
                    1, 0);
    grid->addWidget(multiEditable(QStringLiteral("H"), {},
                                  [](Layer& l, double v) {
                                      // The mirror of W: a locked 200 × 100 frame given a height
                                      // of 50 becomes 100 wide.
                                      const double h = std::max(v, 1.0);
                                      const double w = l.aspectLocked
                                          ? h / std::max(l.frame.height(), 0.001) * l.frame.width()
                                          : l.frame.width();
                                      resizeLayer(l, QSizeF(w, h));
                                  }),
                    1, 1);
    // The field counts in percent and the layer from 0 to 1, matching the * 100 in summarize.
    // Typing 150 gives 1.5, stored as 1.
    grid->addWidget(multiEditable(QStringLiteral("Opacity"), QStringLiteral("%"),
                                  [](Layer& l, double v) { l.opacity = std::clamp(v / 100, 0.0, 1.0); }),
                    2, 0);
    // fmod keeps the sign, so 370 becomes 10, -370 becomes -10 and 360 becomes 0.
    grid->addWidget(multiEditable(QStringLiteral("Angle"), QStringLiteral("°"),
                                  [](Layer& l, double v) { l.rotation = std::fmod(v, 360.0); }),
                    2, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    position->addLayout(grid);
    layout->addLayout(position);

    // The callbacks hold a weak pointer and do nothing once the store is gone. Unlike the number
    // fields they pass no ids, so the store settles which layers a colour reaches.
    QPointer<DocumentStore> s = store_;
    // Divider, title and row share one parent widget, so showSummary can hide the whole block with
    // a single call.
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
    // The block shows only when every summarized layer has a border, but a commit runs later on
    // the stored ids, so the list is checked again: front() on an empty one is undefined.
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

// Makes a field that starts without a value and applies each committed number to every stored id
// through one store edit. The label is also the key that field() searches by, so it must be unique
// within the section. The returned widget has no parent until the caller adds it to a layout;
// fields_ does not own it.
NumberField* MultiSection::multiEditable(const QString& label, const QString& suffix,
                                         std::function<void(Layer&, double)> apply)
{
    QPointer<DocumentStore> s = store_;
    const QSet<QString> ids = ids_;
    auto* field = new NumberField(label, std::nullopt, suffix, [s, ids, label, apply](double v) {
        // The inner lambda refers to apply by reference, so it relies on edit running it before
        // returning.
        if (s)
            s->edit(QStringList(ids.begin(), ids.end()), QStringLiteral("Change ") + label, std::nullopt,
                    [&apply, v](Layer& l) { apply(l, v); });
    });
    fields_.push_back(field);
    return field;
}

NumberField* MultiSection::field(const QString& label) const
{
    // The first match wins and an unknown label gives null. showSummary uses the result unchecked,
    // so its labels must equal those passed to multiEditable.
    for (NumberField* f : fields_)
        if (f->label() == label)
            return f;
    return nullptr;
}

QString MultiSection::countText() const
{
    return count_->text();
}

MultiSection::Summary MultiSection::summarize(const std::vector<const Layer*>& layers)
{
    // Every value of every layer read in one pass: a large selection's layers lie all over
    // memory. A value is shared when each layer's equals the first one's (never a NaN, which
    // stands for none).
    using Values = std::array<double, Summary::kValues>;
    // The order here must match the Value enum in showSummary, which indexes the same arrays.
    const auto read = [](const Layer& l) {
        return Values{l.frame.left(), l.frame.top(), l.frame.width(), l.frame.height(), l.opacity * 100, l.rotation,
                      l.borders.empty() ? std::nan("") : l.borders.front().thickness};
    };
    Summary out;
    out.count = qsizetype(layers.size());
    // With no layers the shared flags stay false, while allSolid and allBordered keep their
    // default of true.
    if (!layers.empty()) {
        out.first = read(*layers.front());
        out.shared.fill(true);
    }
    // The first layer is compared with itself too, which is what turns the width flag off when it
    // has no border: NaN never equals NaN. Lefts of 10, 10 and 12 leave first at 10 and shared
    // false.
    for (const Layer* l : layers) {
        const Values v = read(*l);
        for (int i = 0; i < Summary::kValues; ++i)
            out.shared[size_t(i)] = out.shared[size_t(i)] && v[size_t(i)] == out.first[size_t(i)];
        out.allSolid = out.allSolid && fillColor(*l);
        out.allBordered = out.allBordered && !l->borders.empty();
    }
    const Layer* front = layers.empty() ? nullptr : layers.front();
    // The colour is copied, so the Summary keeps no pointer into the layers. If the first layer
    // has none, fillShared stays false, although sharesColor would return true when all of them
    // lack one.
    if (const Color* c = front ? fillColor(*front) : nullptr) {
        out.firstFill = *c;
        out.fillShared = sharesColor(layers, fillColor);
    }
    if (const Color* c = front ? borderColor(*front) : nullptr) {
        out.firstBorder = *c;
        out.borderShared = sharesColor(layers, borderColor);
    }
    return out;
}

void MultiSection::refresh(const std::vector<const Layer*>& layers, const std::optional<QString>& pageName)
{
    showSummary(summarize(layers), pageName);
}

void MultiSection::showCount(qsizetype count, const std::optional<QString>& pageName)
{
    count_->setText(QString::number(count) + QStringLiteral(" layers"));
    // Without a page name the label is cleared, so no earlier name lingers.
    page_->setText(pageName ? QStringLiteral("on ") + *pageName : QString());
}

void MultiSection::showSummary(const Summary& summary, const std::optional<QString>& pageName)
{
    showCount(summary.count, pageName);
    align_->refresh(true);

    enum Value { x, y, w, h, opacity, angle, width };
    // A value that is not shared goes in as none, which the field shows as "Mixed". setValue never
    // runs the commit action, so a refresh cannot turn into an edit.
    const auto value = [&](const char* label, Value v) {
        field(QString::fromLatin1(label))
            ->setValue(summary.shared[size_t(v)] ? std::optional<double>(summary.first[size_t(v)]) : std::nullopt);
    };
    value("X", x);
    value("Y", y);
    value("W", w);
    value("H", h);
    value("Opacity", opacity);
    value("Angle", angle);

    fillBlock_->setVisible(summary.allSolid);
    // One swatch serves both the shared and the mixed row, so a picker open on it stays open
    // when a drag makes the colours equal.
    fill_->setColor(summary.firstFill.value_or(Color::black()));
    fill_->setMixed(!summary.fillShared);

    // Colour and width are set even while the block is hidden, with black standing in when the
    // first layer has no border.
    borderBlock_->setVisible(summary.allBordered);
    border_->setColor(summary.firstBorder.value_or(Color::black()));
    border_->setMixed(!summary.borderShared);
    value("Width", width);
}

} // namespace ql
