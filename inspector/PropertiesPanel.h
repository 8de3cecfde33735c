#pragma once

#include "core/Layer.h"
#include "inspector/MultiSection.h"
#include "inspector/PanelSection.h"
#include "store/DocumentStore.h"

#include <QPointer>
#include <QSet>
#include <QScrollArea>

#include <array>
#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace ql {

// The inspector of a document window. It shows the sections of the one selected layer, the
// multi-selection section when several layers are selected, or "No selection". Every change it
// makes goes through the window's store as a named undo step. Fields keep what the user is
// typing across store updates; selecting another layer (or another set) gives fresh fields.
class PropertiesPanel : public QScrollArea {
    Q_OBJECT
public:
    // The entries of the one-layer stack, top to bottom. Each after the header stands below a
    // divider that comes and goes with it.
    enum class Slot { header, geometry, corners, autoShape, fills, borders, image, shadows, text, pointType, combined,
                      exportSection };
    static constexpr int kSlotCount = 12;

    using Maker = std::function<PanelSection*(DocumentStore&, const Layer&)>;
    using Condition = std::function<bool(const DocumentStore&, const Layer&)>;
    struct Section {
        Maker make;
        // When the entry is shown; none: the panel's own rule for the slot.
        Condition shown;
    };

    explicit PropertiesPanel(DocumentStore& store, QWidget* parent = nullptr);
    ~PropertiesPanel() override;

    // Installs the section of a slot; a slot without one shows nothing.
    void setSection(Slot slot, Section section);
    // The panel's rule for when a slot's entry is shown.
    static bool shows(Slot slot, const DocumentStore& store, const Layer& layer);

    enum class State { empty, oneLayer, severalLayers };
    State state() const { return state_; }
    // The one selected layer as the panel shows it, when it does.
    std::optional<Layer> shownLayer() const;
    // The section of a slot in the one-layer state, when shown.
    PanelSection* section(Slot slot) const;
    MultiSection* multiSection() const { return multi_; }
    // The layers of `ids` found on `page` (ids not found are left out), as the page holds them.
    static std::vector<const Layer*> selectedLayers(const Page& page, const QSet<QString>& ids);

    // Re-reads the store (the panel does this on every change it is told of).
    void refresh();

    // From this many selected layers the multi-selection section's values are worked out on
    // another thread: the section shows the count at once and the rest when it is ready.
    static constexpr qsizetype kSummarisedAside = 10'000;
    // Whether the values of the selection now shown are still being worked out.
    bool summaryPending() const { return summaryPending_; }

signals:
    // The values of a large selection are shown.
    void summaryShown();

private:
    struct Entry {
        QWidget* box = nullptr;       // the divider and the section
        QPointer<PanelSection> section;
    };
    QWidget* makeEmptyState();
    void showContent(QWidget* content);
    void updateOneLayer(const Layer& layer);
    bool showsCurrent() const;
    void summarizeAside(const DocumentStore& store);

    // The window may let its store go before its views.
    QPointer<DocumentStore> store_;
    std::array<Section, kSlotCount> sections_;
    State state_ = State::empty;
    // What the content was made for: one layer, several (`identityIds_`), or none.
    QString identity_;
    QSet<QString> identityIds_;
    QPointer<QWidget> content_;
    QVBoxLayout* stack_ = nullptr;
    std::array<Entry, kSlotCount> entries_{};
    QPointer<MultiSection> multi_;
    QLabel* emptyCaption_ = nullptr;
    // The page and selection the last refresh showed. A commit tells of its new page before
    // its new revision, and the panel shows nothing of a revision but the page: a revision
    // that comes with neither changed needs no second refresh (with thousands of layers
    // selected, a refresh reads every one).
    std::optional<Page> shownPage_;
    QSet<QString> shownSelection_;
    bool shown_ = false;
    bool refreshing_ = false;
    bool again_ = false;
    bool closing_ = false;
    // Each refresh takes the next turn: a summary worked out for an older one is dropped.
    quint64 turn_ = 0;
    bool summaryPending_ = false;
};

// Fills the panel's slots with the sections this library has.
void installSections(PropertiesPanel& panel);

} // namespace ql
