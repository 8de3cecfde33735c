/*
 * Shows a layer's shadows as rows of controls and turns what is entered there into edits of the
 * store. The constructor sets up the list, makeRow builds the controls for one shadow, and
 * layerChanged brings rows and values back in line with the layer. A control looks its shadow up
 * by tag at the moment of the edit, so its row stays right when shadows move or go. Angle and
 * distance are not stored: they are worked out from the x and y offset and written back to it.
 */
#include "inspector/ShadowSection.h"

#include "inspector/ColorField.h"
#include "inspector/NumberField.h"
#include "inspector/PanelKit.h"
#include "inspector/SectionParts.h"
#include "store/DocumentStore.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace ql {

namespace {

struct FieldRule {
    const char* label;
    const char* suffix;
    double (*read)(const Shadow&);
    void (*apply)(Shadow&, double);
};

// The order fixes both the index in Row::fields and the cell in the two-column grid, and the
// length must fit that array of six. Angle and Distance go through the section's static functions
// and so change x and y. Blur is held at 0 or more: -3 becomes 0.
const FieldRule kFields[] = {
    {"X", "", [](const Shadow& s) { return s.x; }, [](Shadow& s, double v) { s.x = v; }},
    {"Y", "", [](const Shadow& s) { return s.y; }, [](Shadow& s, double v) { s.y = v; }},
    {"Blur", "", [](const Shadow& s) { return s.blur; }, [](Shadow& s, double v) { s.blur = std::max(v, 0.0); }},
    {"Spread", "", [](const Shadow& s) { return s.spread; }, [](Shadow& s, double v) { s.spread = v; }},
    {"Angle", "°", &ShadowSection::angle, &ShadowSection::setAngle},
    {"Distance", "", &ShadowSection::distance, &ShadowSection::setDistance},
};

} // namespace

ShadowSection::ShadowSection(DocumentStore& store, const Layer& layer) : PanelSection(store, layer)
{
    QPointer<DocumentStore> guard(&store);
    const QString id = layer.id;
    list_ = std::make_unique<parts::ItemList>(stack(), QStringLiteral("Shadow"), QStringLiteral("Add a shadow"),
                                              QStringLiteral("No shadow"),
                                              [guard, id] {
                                                  if (guard)
                                                      guard->addShadow(id);
                                              },
                                              true);
    sync(layer);
}

double ShadowSection::angle(const Shadow& s)
{
    // So small an offset has no usable direction and counts as straight down; setDistance relies
    // on this to move a shadow that has no offset.
    if (std::abs(s.x) < 0.001 && std::abs(s.y) < 0.001)
        return 180;
    // y grows downward, so it is negated to make 0 point up. An offset of (3, 4) gives atan2(3,
    // -4), about 143 degrees; (-5, 0) gives -90, which becomes 270 below.
    double degrees = std::atan2(s.x, -s.y) * 180 / M_PI;
    if (degrees < 0)
        degrees += 360;
    return degrees;
}

double ShadowSection::distance(const Shadow& s)
{
    return std::hypot(s.x, s.y);
}

void ShadowSection::setAngle(Shadow& s, double degrees)
{
    // Read before x is overwritten, since the distance depends on both coordinates. Turning (0, 5)
    // to 90 gives (5, 0) up to rounding; a zero offset stays zero.
    const double d = distance(s);
    const double theta = degrees * M_PI / 180;
    s.x = d * std::sin(theta);
    s.y = -d * std::cos(theta);
}

void ShadowSection::setDistance(Shadow& s, double distance)
{
    // The direction too must be read before x and y change. With no offset it is 180, so a
    // distance of 10 gives (0, 10). A distance of 0 loses the direction: the angle then reads 180.
    const double theta = angle(s) * M_PI / 180;
    s.x = distance * std::sin(theta);
    s.y = -distance * std::cos(theta);
}

ShadowSection::Row ShadowSection::makeRow(const Shadow& shadow)
{
    // The callbacks keep a guarded pointer, the layer's id and the tag instead of a reference to
    // the shadow, which may move within its vector or disappear.
    QPointer<DocumentStore> guard(store());
    const QString id = layerID();
    const quint64 tag = shadow.tag.value();
    Row row;
    row.tag = tag;
    // Each control edits the shadow it was made for, wherever that shadow now is.
    const auto place = [guard, id, tag] { return parts::placeOf(guard.data(), id, &Layer::shadows, tag); };
    row.box = new QWidget;
    auto* box = new QVBoxLayout(row.box);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(7);
    row.color = new ColorField(shadow.color, true, [guard, id, place](const Color& c) {
        // placeOf gives none for a null store as well, so a found place also means that guard can
        // be used.
        if (const std::optional<int> i = place())
            guard->editShadow(id, *i, QStringLiteral("Change Shadow Color"), EditKey::shadow(id, *i),
                              [c](Shadow& s) { s.color = c; });
    });
    box->addWidget(parts::hstack({row.color, parts::removeButton(QStringLiteral("Remove shadow"), [guard, id, place] {
                                      if (const std::optional<int> i = place())
                                          guard->removeShadow(id, *i);
                                  })}));
    auto* grid = panel::grid();
    for (size_t f = 0; f < std::size(kFields); ++f) {
        const FieldRule& rule = kFields[f];
        const QString label = QString::fromUtf8(rule.label);
        row.fields[f] = new NumberField(label, rule.read(shadow), QString::fromUtf8(rule.suffix),
                                        [guard, id, place, label, apply = rule.apply](double v) {
                                            // One step: the store's shadow edit is the whole edit.
                                            if (const std::optional<int> i = place())
                                                guard->editShadow(id, *i, QStringLiteral("Change ") + label,
                                                                  std::nullopt, [apply, v](Shadow& s) { apply(s, v); });
                                        });
        grid->addWidget(row.fields[f], int(f / 2), int(f % 2));
    }
    box->addLayout(grid);
    return row;
}

void ShadowSection::sync(const Layer& layer)
{
    // A row fits as long as its tag matches, whatever else changed in the shadow, because
    // layerChanged writes the new values into the existing controls.
    list_->sync(rows_, layer.shadows, [this](const Shadow& shadow) { return makeRow(shadow); },
                [](const Row&, const Shadow&) { return true; });
}

void ShadowSection::layerChanged(const Layer& layer)
{
    // Must come first: afterwards rows_[i] belongs to layer.shadows[i], which the shared index in
    // the loop depends on.
    sync(layer);
    for (size_t i = 0; i < rows_.size(); ++i) {
        rows_[i].color->setColor(layer.shadows[i].color);
        for (size_t f = 0; f < std::size(kFields); ++f)
            rows_[i].fields[f]->setValue(kFields[f].read(layer.shadows[i]));
    }
}

} // namespace ql
