/*
 * Makes sample layers and a store holding them on one page, and puts a properties panel on that
 * store so that tests can work a section's widgets and read the outcome from the stored layer. A
 * test fixture calls open() first, because show() uses the panel created there. After that, show()
 * selects a layer and hands back one of its sections, type() edits a field, and layer() and
 * lastStep() tell what the edit did.
 */
#pragma once

#include "core/ops/AutoShape.h"
#include "inspector/NumberField.h"
#include "inspector/PropertiesPanel.h"
#include "store/DocumentStore.h"

#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace ql::test::sections {

inline Layer shape(const QString& id, QRectF frame)
{
    Layer l;
    l.id = l.name = id;
    l.kind = LayerKind::path;
    l.frame = frame;
    // The path is in the layer's own coordinates: a frame at (0, 100) still gets a path that
    // starts at (0, 0).
    l.path = PathData::rect(QRectF(QPointF(), frame.size()));
    l.fills.push_back(Fill{Paint(Color{1, 0, 0, 1}), 1});
    return l;
}

inline Layer autoShape(const QString& id, AutoShapeKind kind)
{
    Layer l = shape(id, QRectF(0, 0, 100, 100));
    l.autoShape = kind;
    l.sides = 5;
    l.innerRatio = 0.5;
    applyAutoShape(l, std::nullopt, std::nullopt);
    return l;
}

inline Layer text(const QString& id, QRectF frame)
{
    Layer l;
    l.id = l.name = id;
    l.kind = LayerKind::text;
    l.frame = frame;
    l.text.edit().text = QStringLiteral("Hello");
    l.text.edit().font = QStringLiteral("Helvetica");
    return l;
}

inline Layer image(const QString& id)
{
    Layer l;
    l.id = l.name = id;
    l.kind = LayerKind::image;
    l.frame = QRectF(0, 0, 100, 80);
    return l;
}

// A store showing one page with the given layers and the window's panel on it.
class PanelTest : public ::testing::Test {
protected:
    void open(std::vector<Layer> layers)
    {
        Page page(QStringLiteral("Page 1"));
        page.setLayers(LayerList(layers));
        store.adopt(Document({page}), {});
        panel = std::make_unique<PropertiesPanel>(store);
        panel->resize(280, 900);
    }
    template <typename S>
    S* show(const QString& id, PropertiesPanel::Slot slot)
    {
        store.setSelection({id});
        panel->refresh();
        // Null has two causes: the panel has no section in that slot, or the section there is of
        // another type than S.
        return dynamic_cast<S*>(panel->section(slot));
    }
    const Layer& layer(const QString& id) const { return *store.page()->layer(id); }
    QString lastStep() { return store.undoManager().undoActionName(); }
    // Types into the field like a user, then presses Return.
    static void type(NumberField* field, const QString& typed)
    {
        // A failed assertion leaves only this helper, and the calling test carries on.
        ASSERT_NE(field, nullptr);
        QLineEdit* edit = field->lineEdit();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, typed);
        field->commit();
    }

    DocumentStore store;
    std::unique_ptr<PropertiesPanel> panel;
};

} // namespace ql::test::sections
