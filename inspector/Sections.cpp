/*
 * Tells the panel how to build the section of each slot and, for corners, when it applies.
 * installSections hands over one builder per slot; a builder takes the store and a layer and
 * returns a new section for them. Most builders come from one template, while the export builder
 * also carries a choice object that its sections share.
 */
#include "inspector/BorderSection.h"
#include "inspector/CornersSection.h"
#include "inspector/ExportSection.h"
#include "inspector/FillSection.h"
#include "inspector/GeometrySection.h"
#include "inspector/ImageSection.h"
#include "inspector/PointTypeSection.h"
#include "inspector/ShadowSection.h"
#include "inspector/TextSection.h"
#include "inspector/PropertiesPanel.h"

namespace ql {

namespace {

// Fits a section type whose constructor takes just a store and a layer; any other signature needs
// its builder written out, as for export.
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
    // The one slot given a condition: CornersSection decides from the layer itself.
    panel.setSection(Slot::corners, sectionOf<CornersSection>([](const DocumentStore&, const Layer& layer) {
                         return CornersSection::applies(layer);
                     }));
    panel.setSection(Slot::autoShape, sectionOf<AutoShapeSection>());
    panel.setSection(Slot::fills, sectionOf<FillSection>());
    panel.setSection(Slot::borders, sectionOf<BorderSection>());
    panel.setSection(Slot::image, sectionOf<ImageSection>());
    panel.setSection(Slot::shadows, sectionOf<ShadowSection>());
    panel.setSection(Slot::text, sectionOf<TextSection>());
    panel.setSection(Slot::pointType, sectionOf<PointTypeSection>());
    panel.setSection(Slot::combined, sectionOf<CombinedSection>());
    // The format and scale belong to the panel: they outlast the layer shown.
    auto choice = std::make_shared<ExportChoice>();
    // The lambda holds the shared pointer by value, so the choice outlives this function and
    // successive export sections receive the same object.
    panel.setSection(Slot::exportSection,
                     {[choice](DocumentStore& store, const Layer& layer) -> PanelSection* {
                          return new ExportSection(store, layer, choice);
                      },
                      {}});
}

} // namespace ql
