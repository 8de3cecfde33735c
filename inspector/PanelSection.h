#pragma once

#include "core/Layer.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace ql {

class DocumentStore;
class NumberField;

// One section of the one-layer properties panel. It is made for one layer (by id) and lives
// while the panel shows that layer and the section's condition holds; on every store update
// the panel hands it the layer as it is now, and fields that are not being typed into follow.
class PanelSection : public QWidget {
    Q_OBJECT
public:
    PanelSection(DocumentStore& store, const Layer& layer, QWidget* parent = nullptr);

    // The layer as the store now holds it: bound fields take their new values, then the
    // section's own `layerChanged` runs.
    void refresh(const Layer& layer);

    const QString& layerID() const { return layerID_; }
    const Layer& layer() const { return layer_; }
    // None once the store is gone (the window is closing).
    DocumentStore* store() const { return store_.data(); }

protected:
    // For rows that come and go or texts that follow the layer.
    virtual void layerChanged(const Layer&) {}

    // The section's vertical stack: leading-aligned, 8 points between children.
    QVBoxLayout* stack() const { return stack_; }

    // A number field bound to this layer: it shows `read` of the layer, and a committed number
    // v is one step "Change <label>" that runs `apply` with v on this layer (by id).
    NumberField* editable(const QString& label, std::function<double(const Layer&)> read, const QString& suffix,
                          std::function<void(Layer&, double)> apply);
    // Runs a named edit of this layer (by id), without coalescing key.
    bool editLayer(const QString& actionName, const std::function<void(Layer&)>& body);

private:
    struct Binding {
        QPointer<NumberField> field;
        std::function<double(const Layer&)> read;
    };
    QPointer<DocumentStore> store_;
    QString layerID_;
    Layer layer_;
    QVBoxLayout* stack_;
    std::vector<Binding> bindings_;
};

} // namespace ql
