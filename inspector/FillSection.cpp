/*
 * Shows one row per fill: a colour field for a solid fill, or a preview, a kind and one colour
 * field per stop for a gradient. sync hands the item list the rows, the fills, makeRow to build a
 * row and fits to tell whether a row's widgets suit a fill. layerChanged syncs first and then
 * writes the current colours and positions into the rows. Edits travel the other way, from a
 * control through the fill's tag to the store.
 */
#include "inspector/FillSection.h"

#include "inspector/ColorField.h"
#include "inspector/PanelKit.h"
#include "inspector/SectionParts.h"
#include "store/DocumentStore.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace ql {

namespace {

QColor display(const Color& c)
{
    return c.clamped().toQColor();
}

} // namespace

GradientPreview::GradientPreview(QWidget* parent) : QWidget(parent)
{
    setFixedSize(44, 20);
}

void GradientPreview::setStops(const std::vector<GradientStop>& stops)
{
    std::vector<Color> colors;
    for (const GradientStop& s : stops)
        colors.push_back(s.color);
    // Repaints only when the colours change; moving a stop without reordering leaves the preview
    // as it is, since positions are not drawn.
    if (colors != colors_) {
        colors_ = std::move(colors);
        update();
    }
}

void GradientPreview::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the 1-wide outline on pixels and keeps it inside the widget: x
    // runs from 0.5 to 43.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 4, 4);
    // Evenly spaced: the preview shows the colours, not where the stops sit.
    QLinearGradient g(box.topLeft(), box.topRight());
    const size_t n = colors_.size();
    // Three colours land at 0, 0.5 and 1. A single one goes to 0, which avoids dividing 0 by 0.
    for (size_t i = 0; i < n; ++i)
        g.setColorAt(n == 1 ? 0 : double(i) / double(n - 1), display(colors_[i]));
    // A QLinearGradient without stops would paint black to white, so no colours means a
    // transparent fill.
    p.fillPath(shape, n ? QBrush(g) : QBrush(Qt::transparent));
    p.setPen(QPen(palette().color(QPalette::Mid), 1));
    p.drawPath(shape);
}

FillSection::FillSection(DocumentStore& store, const Layer& layer) : PanelSection(store, layer)
{
    QPointer<DocumentStore> guard(&store);
    const QString id = layer.id;
    list_ = std::make_unique<parts::ItemList>(stack(), QStringLiteral("Fill"), QStringLiteral("Add a fill"),
                                              QStringLiteral("No fill"),
                                              [guard, id] {
                                                  if (guard)
                                                      guard->addFill(id);
                                              },
                                              false);
    sync(layer);
}

QString FillSection::stopPercent(double position)
{
    if (!std::isfinite(position))
        return QStringLiteral("–");
    // 0.29 × 100 is 28.999…: a tiny nudge keeps such whole percentages whole.
    const double percent = std::trunc(position * 100 + 1e-9);
    // Fractions are cut, not rounded: 0.678 shows as 67%. The bounds keep an extreme position from
    // producing a very long text.
    return QString::number(std::clamp(percent, -1e6, 1e6), 'f', 0) + QLatin1Char('%');
}

QString FillSection::kindName(GradientKind kind)
{
    switch (kind) {
    case GradientKind::linear: return QStringLiteral("Linear");
    case GradientKind::radial: return QStringLiteral("Radial");
    case GradientKind::angular: return QStringLiteral("Angular");
    }
    return {};
}

ColorField* FillSection::colorField(int fill, int stop) const
{
    const Row& r = rows_[size_t(fill)];
    // A negative stop asks for the solid fill's field; fill and other stop values must be valid
    // indices.
    return stop < 0 ? r.solid : r.stops[size_t(stop)];
}

bool FillSection::fits(const Row& row, const Fill& fill)
{
    // Every stop has its own field, so a gradient row fits only while the stop count is equal. A
    // change from linear to radial keeps the row, as layerChanged rewrites the kind.
    if (const Gradient* g = fill.paint.gradient())
        return row.preview && row.stops.size() == g->stops.size();
    return row.solid;
}

FillSection::Row FillSection::makeRow(const Fill& fill)
{
    QPointer<DocumentStore> guard(store());
    const QString id = layerID();
    const quint64 tag = fill.tag.value();
    Row row;
    row.tag = tag;
    // Each control edits the fill it was made for, wherever that fill now is.
    const auto place = [guard, id, tag] { return parts::placeOf(guard.data(), id, &Layer::fills, tag); };
    // The index is looked up at the moment of the edit, because adding or removing other fills can
    // shift it. When the tag is no longer found, nothing is edited.
    QToolButton* remove = parts::removeButton(QStringLiteral("Remove fill"), [guard, id, place] {
        if (const std::optional<int> i = place())
            guard->removeFill(id, *i);
    });
    if (const Color* c = fill.paint.color()) {
        row.solid = new ColorField(*c, true, [guard, id, place](const Color& color) {
            if (const std::optional<int> i = place())
                guard->setFillColor(id, *i, color);
        });
        row.box = parts::hstack({row.solid, remove});
        return row;
    }
    // A paint that is not a plain colour is taken to be a gradient; the pointer is dereferenced
    // without a test, as in layerChanged.
    const Gradient& g = *fill.paint.gradient();
    row.box = new QWidget;
    auto* box = new QVBoxLayout(row.box);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(6);
    row.preview = new GradientPreview;
    row.preview->setStops(g.stops);
    row.kind = parts::caption(kindName(g.kind));
    row.kind->setWordWrap(false);
    box->addWidget(parts::hstack({row.preview, row.kind, nullptr, remove}));
    for (size_t s = 0; s < g.stops.size(); ++s) {
        auto* percent = parts::caption(stopPercent(g.stops[s].position), parts::Ink::tertiary);
        percent->setWordWrap(false);
        percent->setFixedWidth(34);
        percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        QFont f = percent->font();
        // Only the family is taken from the fixed-width font, so the caption keeps its size while
        // the digits line up.
        f.setFamily(QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
        percent->setFont(f);
        // A stop is addressed by its index, copied here so that each callback keeps its own.
        const int stop = int(s);
        auto* field = new ColorField(g.stops[s].color, true, [guard, id, place, stop](const Color& color) {
            if (const std::optional<int> i = place())
                guard->setGradientStopColor(id, *i, stop, color);
        });
        QWidget* line = parts::hstack({percent, field});
        line->layout()->setContentsMargins(4, 0, 0, 0);
        box->addWidget(line);
        // Both lists grow together, so layerChanged can use one index for a stop's field and its
        // percentage.
        row.stops.push_back(field);
        row.percents.push_back(percent);
    }
    return row;
}

void FillSection::sync(const Layer& layer)
{
    list_->sync(rows_, layer.fills, [this](const Fill& fill) { return makeRow(fill); }, &FillSection::fits);
}

void FillSection::layerChanged(const Layer& layer)
{
    // Must run before the loop, which relies on rows_[i] having the widgets for layer.fills[i].
    sync(layer);
    for (size_t i = 0; i < rows_.size(); ++i) {
        const Paint& paint = layer.fills[i].paint;
        Row& r = rows_[i];
        if (const Color* c = paint.color()) {
            r.solid->setColor(*c);
            continue;
        }
        const Gradient& g = *paint.gradient();
        r.preview->setStops(g.stops);
        r.kind->setText(kindName(g.kind));
        for (size_t s = 0; s < g.stops.size(); ++s) {
            r.stops[s]->setColor(g.stops[s].color);
            r.percents[s]->setText(stopPercent(g.stops[s].position));
        }
    }
}

} // namespace ql
