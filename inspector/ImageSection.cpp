/*
 * Builds the image and eraser controls for one picture and keeps them in step with three sources:
 * the layer's image edits, the store's crop and pixel-pick state, and the shared eraser settings.
 * Colour adjustments are written through layer edits, crop and pick changes go to the store, and
 * brush size and softness go to the shared settings. layerChanged reads all three again, so it
 * also runs after a pick and whenever the settings report a change.
 */
#include "inspector/ImageSection.h"

#include "core/Numbers.h"
#include "inspector/NumberField.h"
#include "inspector/PanelKit.h"
#include "inspector/SectionParts.h"
#include "store/DocumentStore.h"
#include "store/window/EraserSettings.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace ql {

namespace {

struct PickLook {
    PixelPick pick;
    const char* symbol;
    const char* help;
};

// The order matters: buttons are created from this table and layerChanged pairs them with it by
// index. The header's pickButton uses the enum value as index, so the entries must also follow the
// order of PixelPick.
const PickLook kPicks[] = {
    {PixelPick::brush, "eraser", "Rub it out"},
    {PixelPick::box, "square.dashed", "Box"},
    {PixelPick::oval, "circle.dashed", "Oval"},
    {PixelPick::wand, "wand.and.stars", "Same color"},
};

QVBoxLayout* column(QWidget* box)
{
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    return layout;
}

// The scale applies to the button's own point size: at 0.85 a 13-point font becomes 11.05 points.
QPushButton* smallButton(const QString& title, double scale)
{
    auto* b = new QPushButton(title);
    QFont f = b->font();
    f.setPointSizeF(f.pointSizeF() * scale);
    b->setFont(f);
    return b;
}

} // namespace

ImageSection::ImageSection(DocumentStore& store, const Layer& layer) : PanelSection(store, layer)
{
    // The wider gap separates the two parts; inside each, column sets 8.
    stack()->setSpacing(18);
    stack()->addWidget(makeImagePart(layer));
    stack()->addWidget(panel::divider());
    stack()->addWidget(makeEraserPart());
    // Brush settings are shared and can change without this layer changing, so the section listens
    // for them itself. Passing this as context ends the connection with the section.
    connect(&EraserSettings::shared(), &EraserSettings::changed, this, [this] { layerChanged(this->layer()); });
    // Brings titles, visibility and checked states in line from the start. It must follow both
    // make functions, because it uses the widgets they create.
    layerChanged(layer);
}

QWidget* ImageSection::makeImagePart(const Layer& layer)
{
    auto* box = new QWidget;
    QVBoxLayout* stack = column(box);
    stack->addWidget(panel::sectionTitle(QStringLiteral("Image")));
    auto* grid = panel::grid();
    // Brightness is stored from -1 to 1 with 0 as neutral and shown times 100: typing 30 stores
    // 0.3, and 250 is held at 1.
    grid->addWidget(editable(
                        QStringLiteral("Bright"), [](const Layer& l) { return l.imageEdits->adjustments.brightness * 100; }, QString(),
                        [](Layer& l, double v) { l.imageEdits.edit().adjustments.brightness = clampFinite(v / 100, -1, 1, 0); }),
                    0, 0);
    // Contrast is a factor with 1 as neutral, shown as 100%. It ranges from 25% to 400%, so typing
    // 500 stores 4.
    grid->addWidget(editable(
                        QStringLiteral("Contrast"), [](const Layer& l) { return l.imageEdits->adjustments.contrast * 100; },
                        QStringLiteral("%"),
                        [](Layer& l, double v) { l.imageEdits.edit().adjustments.contrast = clampFinite(v / 100, 0.25, 4, 1); }),
                    0, 1);
    // Saturation runs from 0% to 200%, again with 100% as neutral.
    grid->addWidget(editable(
                        QStringLiteral("Sat"), [](const Layer& l) { return l.imageEdits->adjustments.saturation * 100; },
                        QStringLiteral("%"),
                        [](Layer& l, double v) { l.imageEdits.edit().adjustments.saturation = clampFinite(v / 100, 0, 2, 1); }),
                    1, 0);
    crop_ = smallButton(cropTitle(false), 0.92);
    crop_->setObjectName(QStringLiteral("crop-button"));
    QPointer<DocumentStore> guard(store());
    const QString id = layer.id;
    connect(crop_, &QPushButton::clicked, this, [guard, id] {
        if (!guard)
            return;
        // A second click on the same layer ends cropping. If another layer is being cropped, the
        // ids differ and this one takes over.
        const bool cropping = guard->croppingID() == id;
        guard->setCroppingID(cropping ? std::nullopt : std::optional<QString>(id));
    });
    grid->addWidget(crop_, 1, 1);
    stack->addLayout(grid);

    reset_ = smallButton(QStringLiteral("Reset color"), 0.85);
    connect(reset_, &QPushButton::clicked, this, [this] {
        // Only the adjustments return to their defaults; crop and erasures stay as they are.
        editLayer(QStringLiteral("Reset Adjustments"), [](Layer& l) { l.imageEdits.edit().adjustments = ImageAdjustments{}; });
    });
    removeCrop_ = smallButton(QStringLiteral("Remove crop"), 0.85);
    connect(removeCrop_, &QPushButton::clicked, this, [guard, id] {
        // The store's edit is the whole step.
        if (guard)
            guard->removeCrop(id);
    });
    auto* buttons = parts::hstack({reset_, removeCrop_, nullptr}, 6);
    buttons->setObjectName(QStringLiteral("image-buttons"));
    stack->addWidget(buttons);
    return box;
}

QWidget* ImageSection::makeEraserPart()
{
    auto* box = new QWidget;
    QVBoxLayout* stack = column(box);
    stack->addWidget(panel::sectionTitle(QStringLiteral("Eraser")));
    QPointer<DocumentStore> guard(store());
    const QString id = layerID();

    auto* segments = new QWidget;
    segments->setObjectName(QStringLiteral("pixel-pick"));
    auto* row = new QHBoxLayout(segments);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // A button group is exclusive by default, so checking one pick unchecks the others.
    auto* group = new QButtonGroup(segments);
    for (const PickLook& look : kPicks) {
        auto* b = new QToolButton;
        b->setCheckable(true);
        b->setIcon(parts::symbol(QString::fromLatin1(look.symbol), palette().color(QPalette::WindowText)));
        b->setToolTip(QString::fromUtf8(look.help));
        b->setAccessibleName(QString::fromUtf8(look.help));
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        group->addButton(b);
        row->addWidget(b);
        picks_.push_back(b);
        const PixelPick pick = look.pick;
        connect(b, &QToolButton::clicked, this, [this, guard, id, pick] {
            // Sets the pick, switches between the erase and select tools, enters or leaves
            // pixel selection on this picture and says what to do next.
            if (guard)
                guard->choosePixelPick(pick, id);
            // The pick belongs to the store, not the layer, so the section refreshes itself here
            // to change the fields and the hint.
            layerChanged(this->layer());
        });
    }
    stack->addWidget(segments);

    brushFields_ = new QWidget;
    auto* brushGrid = panel::grid();
    brushFields_->setLayout(brushGrid);
    // Size and softness write to the shared settings, not to this layer. Softness is stored as a
    // fraction but shown and typed as a percentage: 0.4 appears as 40.
    size_ = new NumberField(QStringLiteral("Size"), EraserSettings::radius(), QString(),
                            [](double v) { EraserSettings::shared().setRadius(v); });
    soft_ = new NumberField(QStringLiteral("Soft"), EraserSettings::softness() * 100, QStringLiteral("%"),
                            [](double v) { EraserSettings::shared().setSoftnessPercent(v); });
    brushGrid->addWidget(size_, 0, 0);
    brushGrid->addWidget(soft_, 0, 1);
    stack->addWidget(brushFields_);
    // The wand's range lives in the store instead, so the field starts without a value if the
    // store is gone.
    range_ = new NumberField(QStringLiteral("Range"), guard ? std::optional<double>(guard->wandTolerance()) : std::nullopt,
                             QString(), [guard](double v) {
                                 if (guard)
                                     guard->setWandToleranceFrom(v);
                             });
    stack->addWidget(range_, 0, Qt::AlignLeft);

    hint_ = parts::caption(QString(), parts::Ink::tertiary);
    stack->addWidget(hint_);

    strokes_ = parts::caption(QString());
    strokes_->setWordWrap(false);
    restore_ = smallButton(QStringLiteral("Restore"), 0.92);
    restore_->setToolTip(QStringLiteral("Bring the whole image back. Nothing was ever removed from it."));
    connect(restore_, &QPushButton::clicked, this, [guard, id] {
        if (!guard)
            return;
        // clearErasing is given no layer, so this picture is made the selection first.
        guard->setSelection({id});
        guard->clearErasing(QStringLiteral("Restore Erased"));
    });
    restoreRow_ = parts::hstack({strokes_, nullptr, restore_});
    stack->addWidget(restoreRow_);
    return box;
}

QString ImageSection::hint(PixelPick pick)
{
    switch (pick) {
    case PixelPick::brush: return QStringLiteral("Press E, then paint over the picture.");
    case PixelPick::box: return QStringLiteral("Drag a box, then Delete.");
    case PixelPick::oval: return QStringLiteral("Drag an oval, then Delete. Shift keeps it round.");
    case PixelPick::wand: return QStringLiteral("Click a color to select it, then Delete.");
    }
    return {};
}

QString ImageSection::cropTitle(bool cropping)
{
    return cropping ? QStringLiteral("Cropping… (⏎ / esc)") : QStringLiteral("Crop");
}

// isHidden reports whether a widget was hidden itself. isVisible would also be false while the
// panel around it is not on screen, and the list would come out empty. Box and oval have no
// fields, so they give an empty list.
std::vector<NumberField*> ImageSection::eraserFields() const
{
    std::vector<NumberField*> out;
    if (!brushFields_->isHidden()) {
        out.push_back(size_);
        out.push_back(soft_);
    }
    if (!range_->isHidden())
        out.push_back(range_);
    return out;
}

void ImageSection::layerChanged(const Layer& layer)
{
    const DocumentStore* s = store();
    // Crop state, pick and range all come from the store, so without it the section keeps what it
    // last showed.
    if (!s)
        return;
    // croppingID is optional; when nothing is being cropped it equals no id and the title is the
    // plain one.
    crop_->setText(cropTitle(s->croppingID() == layer.id));
    // Each of these buttons appears only while there is something for it to undo.
    reset_->setVisible(!layer.imageEdits->adjustments.isNeutral());
    removeCrop_->setVisible(layer.imageEdits->crop.has_value());

    const PixelPick pick = s->pixelPick();
    // setChecked does not emit clicked, so this refresh never chooses a pick in the store.
    for (size_t i = 0; i < picks_.size(); ++i)
        picks_[i]->setChecked(kPicks[i].pick == pick);
    brushFields_->setVisible(pick == PixelPick::brush);
    range_->setVisible(pick == PixelPick::wand);
    // Values are refreshed for hidden fields too, so they are current when a pick brings them
    // back.
    size_->setValue(EraserSettings::radius());
    soft_->setValue(EraserSettings::softness() * 100);
    range_->setValue(s->wandTolerance());
    hint_->setText(hint(pick));

    const int count = int(layer.imageEdits->erasures.size());
    // With no erasures the whole row goes, the Restore button included.
    restoreRow_->setVisible(count > 0);
    strokes_->setText(parts::counted(count, QStringLiteral("stroke")));
}

} // namespace ql
