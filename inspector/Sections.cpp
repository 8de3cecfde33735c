#include "inspector/GeometrySection.h"
#include "inspector/PropertiesPanel.h"

namespace ql {

namespace {

template <typename S>
PropertiesPanel::Section sectionOf(PropertiesPanel::Condition shown = {})
{
    return {[](DocumentStore& store, const Layer& layer) -> PanelSection* { return new S(store, layer); },
            std::move(shown)};
}

} // namespace

// One line per slot; the panel keeps their order whatever the order here.
void installSections(PropertiesPanel& panel)
{
    using Slot = PropertiesPanel::Slot;
    panel.setSection(Slot::header, sectionOf<HeaderSection>());
    panel.setSection(Slot::geometry, sectionOf<GeometrySection>());
}

} // namespace ql
