#pragma once

#include <QWidget>

class QSplitter;
class QStackedWidget;
class QLabel;

namespace ql {

class DocumentStore;
class DocumentToolbar;
class CanvasColumn;

// The main window layout of one document window: the toolbar over three columns, the pages
// and layers on the left (an empty state before a document is installed), the canvas column in
// the middle, the properties and the chat on the right. It keeps no document state: every part
// re-reads the store when it changes.
class ContentView : public QWidget {
    Q_OBJECT
public:
    ContentView(DocumentStore& store, QWidget* parent = nullptr);

    DocumentToolbar& toolbar() const { return *toolbar_; }
    CanvasColumn& canvasColumn() const { return *canvas_; }
    QSplitter& columns() const { return *columns_; }
    // Whether the left column shows the empty state (no document installed).
    bool showsEmptyState() const;
    bool showsChat() const;

    // The title row of a section of the side columns: leading view, title (with its help as a
    // tooltip), flexible space, accessory view.
    static QWidget* railHeader(const QString& title, const QString& help, QWidget* leading, QWidget* accessory);

    // Stand-ins that the page list, layer list, properties panel and chat panel replace.
    QWidget* pageListSlot() const { return pageList_; }
    QWidget* layerListSlot() const { return layerList_; }
    QWidget* propertiesSlot() const { return properties_; }
    QWidget* chatSlot() const { return chat_; }

private:
    QWidget* makeLeftRail();
    QWidget* makeEmptyState();
    QWidget* makeRightRail();
    void refreshLeftRail();
    void refreshChat();

    DocumentStore& store_;
    DocumentToolbar* toolbar_;
    QSplitter* columns_;
    CanvasColumn* canvas_;
    QStackedWidget* leftStack_ = nullptr;
    QWidget* pageList_ = nullptr;
    QWidget* layerList_ = nullptr;
    QWidget* properties_ = nullptr;
    QWidget* chat_ = nullptr;
    QWidget* chatSection_ = nullptr;
};

} // namespace ql
