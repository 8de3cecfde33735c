/*
 * Offers a format and a scale and asks the store to export the selection with them. The shared
 * ExportChoice holds the state: a click or pick changes it first, then showChoice sets the widgets
 * from it. Because the caller can supply that object, the choice can outlive a section.
 */
#include "inspector/ExportSection.h"

#include "inspector/GeometrySection.h"
#include "inspector/PanelKit.h"
#include "inspector/SectionParts.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace ql {

// A null choice is replaced by a default one, so the rest of the class dereferences choice_
// without a test.
ExportSection::ExportSection(DocumentStore& store, const Layer& layer, std::shared_ptr<ExportChoice> choice)
    : PanelSection(store, layer)
    , choice_(choice ? std::move(choice) : std::make_shared<ExportChoice>())
{
    stack()->addWidget(panel::sectionTitle(QStringLiteral("Export")));

    // The format picker: one segment per format.
    auto* segments = new QWidget;
    segments->setObjectName(QStringLiteral("export-format"));
    segments->setMaximumWidth(150);
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    // A button group is exclusive by default, so checking one format unchecks the others.
    auto* group = new QButtonGroup(segments);
    for (DocumentStore::ExportFormat f : DocumentStore::kExportFormats) {
        auto* b = new QToolButton;
        b->setText(DocumentStore::rawValue(f).toUpper());
        b->setCheckable(true);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        group->addButton(b);
        segmentRow->addWidget(b);
        // Kept in the order of kExportFormats, which showChoice relies on when it pairs the two by
        // index.
        formats_.push_back(b);
        connect(b, &QToolButton::clicked, this, [this, f] {
            choice_->format = f;
            showChoice();
        });
    }

    scale_ = new parts::Picker;
    scale_->setObjectName(QStringLiteral("export-scale"));
    scale_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The data is stored as a double so that findData in showChoice can match it against
    // choice_->scale.
    for (int s = 1; s <= 3; ++s)
        scale_->addItem(QString::number(s) + QLatin1Char('x'), double(s));
    connect(scale_, &QComboBox::activated, this, [this](int index) {
        choice_->scale = scale_->itemData(index).toDouble();
        showChoice();
    });
    stack()->addWidget(parts::hstack({segments, scale_, nullptr}));

    button_ = new QPushButton(buttonTitle(layer));
    button_->setObjectName(QStringLiteral("export-button"));
    button_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(button_, &QPushButton::clicked, this, [this] {
        // The choice as shown, the scale also when the format ignores it.
        if (DocumentStore* s = this->store())
            s->exportSelected(choice_->format, choice_->scale);
    });
    stack()->addWidget(button_);
    caption_ = parts::caption(QString());
    stack()->addWidget(caption_);
    // Comes after the caption is made, since showChoice writes to it as well as to the buttons and
    // the scale picker.
    showChoice();
}

QString ExportSection::buttonTitle(const Layer& layer)
{
    return QStringLiteral("Export ") + kindName(layer) + QChar(0x2026);
}

QString ExportSection::caption(const ExportChoice& choice, const Layer& layer)
{
    if (choice.format == DocumentStore::ExportFormat::svg)
        return QStringLiteral("Vectors have no pixels — scale doesn't apply.");
    return QStringLiteral("Sized to this ") + (layer.isArtboard ? QStringLiteral("artboard") : QStringLiteral("layer"))
        + QStringLiteral(", at ") + QString::number(std::lround(choice.scale)) + QStringLiteral("x.");
}

QAbstractButton* ExportSection::formatButton(DocumentStore::ExportFormat format) const
{
    // Indexes by the enum's value, so the values must follow the order of kExportFormats from 0.
    return formats_[size_t(format)];
}

void ExportSection::showChoice()
{
    // An exclusive group ignores unchecking its checked button; the old format goes off when the
    // new one is checked. setChecked emits no clicked signal, so this does not call itself again.
    for (size_t i = 0; i < formats_.size(); ++i)
        formats_[i]->setChecked(DocumentStore::kExportFormats[i] == choice_->format);
    scale_->setCurrentIndex(scale_->findData(choice_->scale));
    scale_->setEnabled(choice_->format != DocumentStore::ExportFormat::svg);
    caption_->setText(caption(*choice_, layer()));
}

void ExportSection::layerChanged(const Layer& layer)
{
    button_->setText(buttonTitle(layer));
    showChoice();
}

} // namespace ql
