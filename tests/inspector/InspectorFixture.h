#pragma once

#include "store/DocumentStore.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

namespace ql::test {

// A shown, active window to hold the widget under test, so focus and keys behave as in the app;
// a second field to take the focus away.
class Host {
public:
    Host()
    {
        window.resize(360, 700);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(elsewhere);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    template <typename W>
    W* hold(W* widget)
    {
        window.layout()->addWidget(widget);
        widget->show();
        return widget;
    }
    void focusElsewhere() { elsewhere->setFocus(Qt::TabFocusReason); }

    QWidget window;
    QLineEdit* elsewhere = new QLineEdit;
};

inline void focus(QLineEdit* field)
{
    field->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(field->hasFocus());
}

// Clears the field and types like a user.
inline void type(QLineEdit* field, const QString& text)
{
    focus(field);
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

inline Layer rect(const QString& id, QRectF frame)
{
    Layer l;
    l.id = l.name = id;
    l.kind = LayerKind::path;
    l.frame = frame;
    l.path = PathData::rect(QRectF(QPointF(), frame.size()));
    l.fills.push_back(Fill{Paint(Color{1, 0, 0, 1}), 1});
    return l;
}

inline int steps(DocumentStore& store)
{
    return store.undoManager().undoCount();
}

inline QString lastStep(DocumentStore& store)
{
    return store.undoManager().undoActionName();
}

} // namespace ql::test
