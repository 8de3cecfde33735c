/*
 * Binds the widgets of a section to one layer, found by its id. Fields made by `editable` send
 * committed numbers to the store, and `refresh` later brings the stored values back through the
 * same read functions.
 */
#include "inspector/PanelSection.h"

#include "inspector/NumberField.h"
#include "store/DocumentStore.h"

#include <QVBoxLayout>

namespace ql {

PanelSection::PanelSection(DocumentStore& store, const Layer& layer, QWidget* parent)
    : QWidget(parent)
    , store_(&store)
    , layerID_(layer.id)
    , layer_(layer)
    , stack_(new QVBoxLayout(this))
{
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(8);
    stack_->setAlignment(Qt::AlignTop);
}

void PanelSection::refresh(const Layer& layer)
{
    layer_ = layer;
    // A field may be deleted before its section; the binding's guarded pointer is then null and is
    // skipped.
    for (const Binding& b : bindings_)
        if (b.field)
            b.field->setValue(b.read(layer));
    layerChanged(layer);
}

NumberField* PanelSection::editable(const QString& label, std::function<double(const Layer&)> read,
                                    const QString& suffix, std::function<void(Layer&, double)> apply)
{
    // The handler holds a guarded store pointer and the id, not `this`, so it needs neither the
    // section nor the copy in `layer_`.
    QPointer<DocumentStore> store = store_;
    const QString id = layerID_;
    auto* field = new NumberField(label, read(layer_), suffix, [store, id, label, apply](double v) {
        if (store)
            store->edit({id}, QStringLiteral("Change ") + label, std::nullopt, [&apply, v](Layer& l) { apply(l, v); });
    });
    bindings_.push_back({field, std::move(read)});
    return field;
}

bool PanelSection::editLayer(const QString& actionName, const std::function<void(Layer&)>& body)
{
    return store_ && store_->edit({layerID_}, actionName, std::nullopt, body);
}

} // namespace ql
