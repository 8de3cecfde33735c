/*
 * Builds two inspector sections that follow the same loop: a control sends its edit to the store
 * under the layer's id, and layerChanged writes the layer's current values back into the controls.
 * The corner section also depends on the points selected in the store, which decide both the
 * radius shown and what a typed radius applies to. The polygon and star section turns typed
 * numbers into allowed values before they reach the store.
 */
#include "inspector/CornersSection.h"

#include "core/geom/Outline.h"
#include "inspector/CornerGlyph.h"
#include "inspector/NumberField.h"
#include "inspector/PanelKit.h"
#include "inspector/SectionParts.h"
#include "store/DocumentStore.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace ql {

namespace {

QString styleTitle(CornerStyle style)
{
    return style == CornerStyle::smooth ? QStringLiteral("Smooth") : QStringLiteral("Rounded");
}

} // namespace

CornersSection::CornersSection(DocumentStore& store, const Layer& layer) : PanelSection(store, layer)
{
    stack()->addWidget(panel::sectionTitle(QStringLiteral("Corners")));
    // The callbacks hold the store weakly and the layer by id, so an edit arriving after the store
    // is gone does nothing.
    QPointer<DocumentStore> guard(&store);
    const QString id = layer.id;
    radius_ = new NumberField(QStringLiteral("Radius"), DocumentStore::cornerRadiusShown(layer, store.selectedPoints()), QString(),
                              [guard, id](double v) {
                                  // The points selected when the number is committed.
                                  if (guard)
                                      guard->setCornerRadius(v, id, guard->selectedPoints());
                              });
    style_ = new parts::Picker;
    style_->setObjectName(QStringLiteral("corner-style"));
    // The style itself is the item's data, so neither the handler below nor layerChanged depends
    // on the order of the menu.
    for (CornerStyle s : kAllCornerStyles)
        style_->addItem(CornerGlyph::image(s), styleTitle(s), int(s));
    // QComboBox emits activated only for a user's pick, so the setCurrentIndex in layerChanged is
    // not sent back to the store as an edit.
    connect(style_, &QComboBox::activated, this, [this, guard, id](int index) {
        const auto style = CornerStyle(style_->itemData(index).toInt());
        // Picking the style the layer already has makes no store call.
        if (guard && style != this->layer().cornerStyle)
            guard->setCornerStyle(id, style);
    });
    auto* grid = panel::grid();
    grid->addWidget(radius_, 0, 0);
    grid->addWidget(style_, 0, 1);
    stack()->addLayout(grid);
    scope_ = parts::caption(QString());
    scope_->setObjectName(QStringLiteral("corner-scope"));
    mixed_ = parts::caption(QStringLiteral("Corners differ. Typing here sets them all to one value."));
    styleCaption_ = parts::caption(QString());
    roundable_ = parts::caption(QString(), parts::Ink::tertiary);
    for (QLabel* l : {scope_, mixed_, styleCaption_, roundable_})
        stack()->addWidget(l);
    // Must stay last: it uses all the widgets made above and gives the captions their first text
    // and visibility.
    layerChanged(layer);
}

bool CornersSection::applies(const Layer& layer)
{
    return layer.kind == LayerKind::path && roundableCorners(layer.path) >= 1;
}

bool CornersSection::styleMatters(const Layer& layer)
{
    // One positive radius is enough: a layer radius of 0 with point radii 0 and 8 still makes the
    // style matter.
    return layer.cornerRadius > 0
        || std::any_of(layer.pointRadii.begin(), layer.pointRadii.end(), [](double r) { return r > 0; });
}

QString CornersSection::scopeCaption(int selectedPoints)
{
    return QStringLiteral("Setting ") + parts::counted(selectedPoints, QStringLiteral("selected corner"))
        + QStringLiteral(". Click off the points to set the whole shape.");
}

QString CornersSection::styleCaption(CornerStyle style)
{
    return style == CornerStyle::smooth ? QStringLiteral("Eases into the corner, like an app icon.")
                                        : QStringLiteral("A circular arc.");
}

QString CornersSection::roundableCaption(const Layer& layer)
{
    // Without an anchor count there is nothing to compare, so no caption is given.
    const std::optional<int> anchors = layer.pointCount();
    if (!anchors)
        return {};
    // With 8 anchors of which 3 can be rounded the caption appears; with 8 of 8 it is empty and
    // layerChanged hides the label.
    const int roundable = roundableCorners(layer.path);
    if (roundable >= *anchors)
        return {};
    return parts::counted(roundable, QStringLiteral("corner")) + QStringLiteral(" to round — the rest are already curved.");
}

void CornersSection::layerChanged(const Layer& layer)
{
    const DocumentStore* s = store();
    // Without a store the selection counts as empty, and the section shows the whole shape.
    const QSet<int> points = s ? s->selectedPoints() : QSet<int>();
    radius_->setValue(DocumentStore::cornerRadiusShown(layer, points));
    style_->setCurrentIndex(style_->findData(int(layer.cornerStyle)));
    style_->setEnabled(styleMatters(layer));
    scope_->setText(scopeCaption(int(points.size())));
    scope_->setVisible(!points.isEmpty());
    // The caption speaks of setting every corner, which holds only while no points are selected.
    mixed_->setVisible(points.isEmpty() && layer.hasMixedCorners());
    styleCaption_->setText(styleCaption(layer.cornerStyle));
    const QString roundable = roundableCaption(layer);
    roundable_->setText(roundable);
    roundable_->setVisible(!roundable.isEmpty());
}

// ---- Polygon and star ----------------------------------------------------------------------

AutoShapeSection::AutoShapeSection(DocumentStore& store, const Layer& layer) : PanelSection(store, layer)
{
    const bool star = layer.autoShape == AutoShapeKind::star;
    stack()->addWidget(panel::sectionTitle(star ? QStringLiteral("Star") : QStringLiteral("Polygon")));
    QPointer<DocumentStore> guard(&store);
    const QString id = layer.id;
    auto* grid = panel::grid();
    sides_ = new NumberField(star ? QStringLiteral("Points") : QStringLiteral("Sides"), layer.sides, QString(),
                                  [guard, id](double v) {
                                      if (const auto n = typedSides(v); guard && n)
                                          guard->setAutoShape(id, *n, std::nullopt);
                                  });
    grid->addWidget(sides_, 0, 0);
    // Only a star gets the inner field; for a polygon inner_ stays null, which is why layerChanged
    // tests it.
    if (star) {
        inner_ = new NumberField(QStringLiteral("Inner"), layer.innerRatio * 100, QStringLiteral("%"), [guard, id](double v) {
            // The test has to come before typedInnerRatio, because std::clamp lets a NaN through.
            if (guard && std::isfinite(v))
                guard->setAutoShape(id, std::nullopt, typedInnerRatio(v));
        });
        grid->addWidget(inner_, 0, 1);
    }
    stack()->addLayout(grid);
    stack()->addWidget(parts::caption(star ? QStringLiteral("How many spikes, and how deep they cut.")
                                           : QStringLiteral("How many sides.")));
}

void AutoShapeSection::layerChanged(const Layer& layer)
{
    sides_->setValue(layer.sides);
    if (inner_)
        inner_->setValue(layer.innerRatio * 100);
}

std::optional<int> AutoShapeSection::typedSides(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    // Clamping first keeps the value within what an int can hold: 7.9 gives 7, 2.9 gives 3 and
    // 1e12 gives 60.
    return int(std::trunc(std::clamp(value, 3.0, 60.0)));
}

double AutoShapeSection::typedInnerRatio(double percent)
{
    // 40 becomes 0.4, while 3 is raised to 0.05 and 120 lowered to 0.95.
    return std::clamp(percent / 100, 0.05, 0.95);
}

} // namespace ql
