/*
 * Shows the type settings of a text layer and its optional arc, and turns changes to them into
 * store edits. The constructor builds the controls and ends with layerChanged, which fills them
 * from the run; later changes to the layer come back through the same method. Font, size, spacing
 * and alignment go through the store's text edit, while the arc goes through static steps on the
 * whole layer, since curving also refits the frame. Font families and their faces are looked up in
 * a Faces object that the section refers to but does not own.
 */
#include "inspector/TextSection.h"

#include "core/ops/Shapes.h"
#include "inspector/Faces.h"
#include "inspector/FontPopUp.h"
#include "inspector/NumberField.h"
#include "inspector/PanelKit.h"
#include "inspector/SectionParts.h"
#include "store/DocumentStore.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace ql {

namespace {

// The fixed width makes the Font and Style pickers start at the same x.
QLabel* rowCaption(const QString& text)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    label->setFont(f);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setFixedWidth(46);
    return label;
}

QCheckBox* smallSwitch(const QString& title)
{
    auto* box = new QCheckBox(title);
    return box;
}

// The result names both the button's icon and the button object itself, so a change here alters
// the object names too. Left and any alignment without a case share the default.
const char* symbolOf(TextAlignment a)
{
    switch (a) {
    case TextAlignment::center: return "text.aligncenter";
    case TextAlignment::right: return "text.alignright";
    case TextAlignment::justified: return "text.justify";
    default: return "text.alignleft";
    }
}

} // namespace

// Uses the shared Faces; the other constructor lets the caller supply one, which must outlive the
// section because only a reference is kept.
TextSection::TextSection(DocumentStore& store, const Layer& layer) : TextSection(store, layer, Faces::shared()) {}

TextSection::TextSection(DocumentStore& store, const Layer& layer, Faces& faces)
    : PanelSection(store, layer)
    , faces_(faces)
{
    stack()->addWidget(panel::sectionTitle(QStringLiteral("Text")));
    QPointer<DocumentStore> guard(&store);
    const QString id = layer.id;

    auto* grid = panel::grid();
    font_ = new FontPopUp(faces_);
    font_->setObjectName(QStringLiteral("font-picker"));
    connect(font_, &FontPopUp::picked, this, &TextSection::pickFamily);
    grid->addWidget(parts::hstack({rowCaption(QStringLiteral("Font")), font_}, 5), 0, 0, 1, 2);
    face_ = new FontPopUp(faces_);
    face_->setObjectName(QStringLiteral("font-face-picker"));
    // This picker delivers a font name that goes straight into the run, unlike the family picker,
    // whose choice pickFamily must first resolve to a font.
    connect(face_, &FontPopUp::picked, this, [guard, id](const QString& font) {
        if (guard)
            guard->editText(id, QStringLiteral("Change Style"), std::nullopt, [font](TextRun& r) { r.font = font; });
    });
    grid->addWidget(parts::hstack({rowCaption(QStringLiteral("Style")), face_}, 5), 1, 0, 1, 2);
    // Item 1 of each row is the picker, so it takes the spare width beside its fixed caption.
    for (QWidget* row : {font_->parentWidget(), face_->parentWidget()})
        static_cast<QHBoxLayout*>(row->layout())->setStretch(1, 1);

    // NaN needs its own test because std::max(NaN, 1.0) returns NaN. A size of 0.5 becomes 1.
    size_ = textField(QStringLiteral("Size"), layer.text->size,
                      [](TextRun& r, double v) { r.size = std::isnan(v) ? 1 : std::max(v, 1.0); });
    kern_ = textField(QStringLiteral("Kern"), layer.text->kern, [](TextRun& r, double v) { r.kern = v; });
    grid->addWidget(size_, 2, 0);
    grid->addWidget(kern_, 2, 1);

    auto* segments = new QWidget;
    segments->setObjectName(QStringLiteral("text-alignment"));
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    auto* group = new QButtonGroup(segments);
    // Buttons are made in the order of kAlignments, so an index into that table is also an index
    // into alignments_.
    for (TextAlignment a : kAlignments) {
        auto* b = new QToolButton;
        b->setCheckable(true);
        b->setIcon(parts::symbol(QString::fromLatin1(symbolOf(a)), palette().color(QPalette::WindowText)));
        b->setObjectName(QString::fromLatin1(symbolOf(a)));
        group->addButton(b);
        segmentRow->addWidget(b);
        alignments_.push_back(b);
        // Compares with the stored alignment, not the shown one: clicking Left on a run with
        // natural alignment still makes an edit, setting it to left. The refresh afterwards puts
        // the buttons back to what the layer holds even when no edit was made.
        connect(b, &QToolButton::clicked, this, [this, guard, id, a] {
            if (guard && this->layer().text->alignment != a)
                guard->editText(id, QStringLiteral("Align Text"), std::nullopt, [a](TextRun& r) { r.alignment = a; });
            layerChanged(this->layer());
        });
    }
    // A NaN fails the comparison and so becomes 0, as a negative height does.
    line_ = textField(QStringLiteral("Line"), layer.text->lineHeight,
                      [](TextRun& r, double v) { r.lineHeight = v >= 0 ? v : 0; });
    grid->addWidget(segments, 3, 0);
    grid->addWidget(line_, 3, 1);
    stack()->addLayout(grid);

    // The curve.
    auto* curveBox = new QWidget;
    auto* curveStack = new QVBoxLayout(curveBox);
    curveStack->setContentsMargins(0, 0, 0, 0);
    curveStack->setSpacing(6);
    curveStack->addWidget(panel::divider());
    curve_ = smallSwitch(QStringLiteral("Curve"));
    curve_->setObjectName(QStringLiteral("curve-switch"));
    // clicked comes from the user and not from setChecked, so the refresh in layerChanged cannot
    // start another edit.
    connect(curve_, &QCheckBox::clicked, this, [this, guard, id](bool on) {
        if (guard && on != this->layer().text->arc.has_value())
            guard->edit({id}, on ? QStringLiteral("Curve Text") : QStringLiteral("Straighten Text"), std::nullopt,
                        [on](Layer& l) { curve(l, on); });
        layerChanged(this->layer());
    });
    curveStack->addWidget(curve_);
    arcBox_ = new QWidget;
    auto* arcStack = new QVBoxLayout(arcBox_);
    arcStack->setContentsMargins(0, 0, 0, 0);
    arcStack->setSpacing(6);
    auto* arcGrid = panel::grid();
    // The readers return 0 for straight text, where there is no arc to read from; the box around
    // these fields is hidden then.
    radius_ = editable(
        QStringLiteral("Radius"), [](const Layer& l) { return l.text->arc ? l.text->arc->radius : 0.0; }, QString(),
        &TextSection::setArcRadius);
    angle_ = editable(
        QStringLiteral("Angle"), [](const Layer& l) { return l.text->arc ? l.text->arc->angle : 0.0; },
        QStringLiteral("°"), &TextSection::setArcAngle);
    arcGrid->addWidget(radius_, 0, 0);
    arcGrid->addWidget(angle_, 0, 1);
    arcStack->addLayout(arcGrid);
    flip_ = smallSwitch(QStringLiteral("Flip (read upright below)"));
    flip_->setObjectName(QStringLiteral("flip-switch"));
    connect(flip_, &QCheckBox::clicked, this, [this, guard, id](bool flip) {
        const auto& arc = this->layer().text->arc;
        if (guard && arc && arc->flip != flip)
            guard->edit({id}, QStringLiteral("Flip Curve"), std::nullopt, [flip](Layer& l) {
                // Checked again on the layer being edited, because reaching through an empty arc
                // would be undefined behaviour.
                if (l.kind == LayerKind::text && l.text->arc)
                    l.text.edit().arc->flip = flip;
            });
        layerChanged(this->layer());
    });
    arcStack->addWidget(flip_);
    curveStack->addWidget(arcBox_);
    stack()->addWidget(curveBox);
    // Comes last because it touches the controls made above; the pickers, alignment buttons and
    // switches get their first state here.
    layerChanged(layer);
}

NumberField* TextSection::textField(const QString& label, double value, std::function<void(TextRun&, double)> apply)
{
    QPointer<DocumentStore> guard(store());
    const QString id = layerID();
    // The callback owns copies of what it needs and does not use the section. The inner step
    // refers to apply and v from the running callback, so it is meant to run before editText
    // returns.
    return new NumberField(label, value, QString(), [guard, id, label, apply](double v) {
        if (guard)
            guard->editText(id, QStringLiteral("Change ") + label, std::nullopt, [&apply, v](TextRun& r) { apply(r, v); });
    });
}

TextAlignment TextSection::shownAlignment(TextAlignment alignment)
{
    switch (alignment) {
    case TextAlignment::right:
    case TextAlignment::center:
    case TextAlignment::justified: return alignment;
    default: return TextAlignment::left;
    }
}

TextArc TextSection::arcFor(const Layer& layer)
{
    TextArc arc;
    // A frame with no width or height would give a circle of radius 0.
    const double half = std::min(layer.frame.width(), layer.frame.height()) / 2;
    // A 200 by 80 frame gives radius 40, a 1 by 1 frame gives 1 instead of 0.5, and a half that is
    // infinite or NaN also gives 1.
    arc.radius = std::isfinite(half) ? std::max(half, 1.0) : 1.0;
    arc.angle = 0;
    arc.flip = false;
    return arc;
}

void TextSection::curve(Layer& layer, bool on)
{
    if (layer.kind != LayerKind::text)
        return;
    // Switching on puts in a fresh arc, so an earlier radius, angle or flip is not brought back.
    if (on)
        layer.text.edit().arc = arcFor(layer);
    else
        layer.text.edit().arc.reset();
    // Runs after the arc is set or removed, so that the frame is fitted to the new state in both
    // directions.
    fitFrameToArc(layer);
}

void TextSection::setArcRadius(Layer& layer, double radius)
{
    if (layer.kind != LayerKind::text || !layer.text->arc)
        return;
    // Same floor as for size: -5 and NaN both become 1. The frame is refitted afterwards because
    // the radius has changed.
    layer.text.edit().arc->radius = std::isnan(radius) ? 1 : std::max(radius, 1.0);
    fitFrameToArc(layer);
}

void TextSection::setArcAngle(Layer& layer, double angle)
{
    if (layer.kind == LayerKind::text && layer.text->arc)
        layer.text.edit().arc->angle = angle;
}

// Finds a field by its exact label, such as "Kern" or "Radius"; any other text gives null.
NumberField* TextSection::field(const QString& label) const
{
    for (NumberField* f : {size_, kern_, line_, radius_, angle_})
        if (f->label() == label)
            return f;
    return nullptr;
}

QAbstractButton* TextSection::alignmentButton(TextAlignment alignment) const
{
    // An alignment outside the table, such as natural, gives null; shownAlignment maps it to one
    // that has a button.
    for (size_t i = 0; i < std::size(kAlignments); ++i)
        if (kAlignments[i] == alignment)
            return alignments_[i];
    return nullptr;
}

void TextSection::pickFamily(const QString& family)
{
    DocumentStore* s = store();
    if (!s)
        return;
    // The current font's face is passed on with the new family, and the font that comes back is
    // written to the run. If none comes back, the run keeps its font.
    const QString face = faces_.face(layer().text->font);
    const std::optional<QString> font = faces_.member(face, family);
    if (!font)
        return;
    s->editText(layerID(), QStringLiteral("Change Font"), std::nullopt, [font](TextRun& r) { r.font = *font; });
}

void TextSection::layerChanged(const Layer& layer)
{
    const TextRun& run = layer.text;
    // The family is derived from the run's font first, since both pickers' choices depend on it.
    const QString family = faces_.shownFamily(run.font);
    font_->setChoices(faces_.families(family), family);
    face_->setChoices(faces_.members(family, run.font), run.font);
    size_->setValue(run.size);
    kern_->setValue(run.kern);
    line_->setValue(run.lineHeight);
    const TextAlignment shown = shownAlignment(run.alignment);
    // The group is exclusive, so unchecking the current button has no effect by itself; checking
    // the new one releases it. The loop therefore works whichever of the two comes first.
    for (size_t i = 0; i < alignments_.size(); ++i)
        alignments_[i]->setChecked(kAlignments[i] == shown);
    curve_->setChecked(run.arc.has_value());
    arcBox_->setVisible(run.arc.has_value());
    // Without an arc the flip switch keeps its last state, unseen because its box is hidden.
    if (run.arc)
        flip_->setChecked(run.arc->flip);
}

} // namespace ql
