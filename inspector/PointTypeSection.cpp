/*
 * Shows the curve mode of the point being edited and the facts of a combined shape, and turns
 * clicks into calls on the store. Neither section keeps the mode, count or rule as its own state:
 * `layerChanged` reads them again, from the store's editing point in the first section and from
 * the given layer in the second. Each constructor calls `layerChanged` last, once the widgets it
 * writes to exist.
 */
#include "inspector/PointTypeSection.h"

#include "inspector/PanelKit.h"
#include "inspector/SectionParts.h"
#include "store/DocumentStore.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace ql {

PointTypeSection::PointTypeSection(DocumentStore& store, const Layer& layer) : PanelSection(store, layer)
{
    stack()->setSpacing(6);
    stack()->addWidget(panel::sectionTitle(QStringLiteral("Point Type")));
    auto* segments = new QWidget;
    segments->setObjectName(QStringLiteral("point-type"));
    auto* row = new QHBoxLayout(segments);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* group = new QButtonGroup(segments);
    QPointer<DocumentStore> guard(&store);
    for (CurveMode mode : kAllCurveModes) {
        auto* b = new QToolButton;
        b->setText(modeName(mode));
        b->setCheckable(true);
        QFont f = b->font();
        f.setPointSizeF(f.pointSizeF() * 0.85);
        b->setFont(f);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // A button group is exclusive by default, so a click checks its button before the handler
        // runs. The handler's call to `layerChanged` then puts the check back on the mode the
        // store reports.
        group->addButton(b);
        row->addWidget(b);
        // The order here is that of `kAllCurveModes`. `layerChanged` pairs buttons with modes by
        // index and `modeButton` indexes by the enum's value, so both orders must agree.
        modes_.push_back(b);
        connect(b, &QToolButton::clicked, this, [this, guard, mode] {
            if (!guard)
                return;
            const auto& editing = guard->editingPoint();
            if (editing && editing->mode != mode)
                guard->setPointMode(mode);
            layerChanged(this->layer()); // the shown mode follows the canvas, not the click
        });
    }
    stack()->addWidget(segments);
    description_ = parts::caption(QString());
    stack()->addWidget(description_);
    layerChanged(layer);
}

QString PointTypeSection::modeName(CurveMode mode)
{
    switch (mode) {
    case CurveMode::straight: return QStringLiteral("Straight");
    case CurveMode::mirrored: return QStringLiteral("Mirrored");
    case CurveMode::aligned: return QStringLiteral("Aligned");
    case CurveMode::free: return QStringLiteral("Free");
    }
    // Reached only by a value outside the four modes. Having no `default` lets the compiler warn
    // when a new mode is not handled.
    return {};
}

QString PointTypeSection::modeDescription(CurveMode mode)
{
    switch (mode) {
    case CurveMode::straight: return QStringLiteral("No handles — a corner.");
    case CurveMode::mirrored: return QStringLiteral("Mirror angle and length.");
    case CurveMode::aligned: return QStringLiteral("Mirror angle, lengths independent.");
    case CurveMode::free: return QStringLiteral("Handles fully independent.");
    }
    return {};
}

void PointTypeSection::layerChanged(const Layer&)
{
    // With no point being edited, the buttons and the caption keep what they last showed.
    const DocumentStore* s = store();
    if (!s || !s->editingPoint())
        return;
    const CurveMode shown = s->editingPoint()->mode;
    for (size_t i = 0; i < modes_.size(); ++i)
        modes_[i]->setChecked(kAllCurveModes[i] == shown);
    description_->setText(modeDescription(shown));
}

// ---- Combined shape ------------------------------------------------------------------------

CombinedSection::CombinedSection(DocumentStore& store, const Layer& layer) : PanelSection(store, layer)
{
    stack()->addWidget(panel::sectionTitle(QStringLiteral("Combined Shape")));
    QWidget* shapes = panel::row(QStringLiteral("Shapes"), QString());
    QWidget* winding = panel::row(QStringLiteral("Winding"), QString());
    // These lookups rely on the row's value label having the object name "row-value". If none is
    // found the pointer is null, which `layerChanged` checks for.
    shapes_ = shapes->findChild<QLabel*>(QStringLiteral("row-value"));
    winding_ = winding->findChild<QLabel*>(QStringLiteral("row-value"));
    stack()->addWidget(shapes);
    stack()->addWidget(winding);
    flatten_ = new QPushButton(QStringLiteral("Flatten to One Path"));
    flatten_->setToolTip(QStringLiteral("Replace the group with the single path it draws. The parts are lost."));
    QPointer<DocumentStore> guard(&store);
    // Copied, because the handler runs after the constructor has returned, when the `layer`
    // reference may no longer be valid.
    const QString id = layer.id;
    connect(flatten_, &QPushButton::clicked, this, [guard, id] {
        if (!guard)
            return;
        // Only this shape is flattened, whatever else was selected.
        guard->setSelection({id});
        guard->flattenSelection();
    });
    stack()->addWidget(flatten_, 0, Qt::AlignLeft);
    layerChanged(layer);
}

QString CombinedSection::windingName(WindingRule rule)
{
    return rule == WindingRule::evenOdd ? QStringLiteral("Even-odd") : QStringLiteral("Non-zero");
}

// Counts direct children only: a shape with three children, one of them a group of two, shows 3.
void CombinedSection::layerChanged(const Layer& layer)
{
    if (shapes_)
        shapes_->setText(QString::number(layer.children.size()));
    if (winding_)
        winding_->setText(windingName(layer.windingRule));
}

} // namespace ql
