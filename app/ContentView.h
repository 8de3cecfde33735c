#pragma once

#include <QWidget>

#include <optional>

class QDialog;
class QKeyEvent;
class QLineEdit;
class QSplitter;
class QStackedWidget;
class QLabel;
class QToolButton;

namespace ql {

class DocumentStore;
class DocumentToolbar;
class CanvasColumn;
class LayerOutline;
class PageListView;
class WindowDrop;
struct Layer;

// The main window layout of one document window: the toolbar over three columns, the pages
// and layers on the left (an empty state before a document is installed), the canvas column in
// the middle, the properties and the chat on the right. It keeps no document state: every part
// re-reads the store when it changes.
class ContentView : public QWidget {
    Q_OBJECT
public:
    // At once, or in parts: the launch's first window makes one part per turn of the event loop
    // (no turn holds the app for long) and is shown once whole.
    enum class Build { atOnce, inParts };
    ContentView(DocumentStore& store, QWidget* parent = nullptr, Build build = Build::atOnce);

    // Makes the next part (toolbar, pages and layers, canvas column, properties and chat); false
    // once the view is whole. The parts' accessors below are valid only then.
    bool makeNextPart();
    // Makes every part still missing; shown, the view does so itself.
    void finish();

    DocumentToolbar& toolbar() const { return *toolbar_; }
    CanvasColumn& canvasColumn() const { return *canvas_; }
    QSplitter& columns() const { return *columns_; }
    // Whether the left column shows the empty state (no document installed).
    bool showsEmptyState() const;
    bool showsChat() const;

    // The title row of a section of the side columns: leading view, title (with its help as a
    // tooltip), flexible space, accessory view.
    static QWidget* railHeader(const QString& title, const QString& help, QWidget* leading, QWidget* accessory);

    // The pages and layers sections' lists, and the pages header's add button.
    PageListView& pageList() const { return *pageList_; }
    LayerOutline& layerList() const { return *layerList_; }
    QToolButton& addPageButton() const { return *addPage_; }
    // The single selected layer, found depth first on the shown page (into groups and combined
    // shapes); none unless exactly one layer is selected. Valid until the page changes.
    const Layer* selectedLayer() const;
    // The chat header's help text: "Using " and the chat model's name, as the settings say now.
    static QString chatHelp();

    // The "Rename Page" alert for the page at an index; the rename applies to that page even
    // when pages are added, moved or deleted while the alert is open.
    void renamePage(int index);
    QDialog* renameAlert() const { return renameAlert_; }
    QLineEdit* renameField() const { return renameField_; }
    // Commits or cancels the open alert, as its buttons do.
    void commitRename();
    void cancelRename();

    WindowDrop& drop() const { return *drop_; }

    // The chat header's buttons: the fold (switches "chatCollapsed") and Clear conversation,
    // which the window connects to its conversation.
    QToolButton& chatFoldButton() const { return *chatFold_; }
    static constexpr int kFoldedChatHeight = 31;
    QToolButton& chatClearButton() const { return *chatClear_; }

    // Stand-ins that the properties panel and the chat panel replace.
    QWidget* propertiesSlot() const { return properties_; }
    QWidget* chatSlot() const { return chat_; }

    // The column widths for a window of that width before the user moves a divider: the
    // ideal widths (250, 720, 330) when they fit; narrower, the side columns give way first,
    // down to their minimums (200, 260), and only then the canvas.
    static QList<int> columnWidths(int width);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Tool keys pressed in a window's panels, for the view they are in.
    class ToolKeys : public QObject {
    public:
        using QObject::QObject;
        bool eventFilter(QObject* watched, QEvent* event) override;
    };
    // A tool's key pressed outside the canvas and text fields chooses the tool and gives the
    // canvas the keyboard; false when it is not one.
    bool toolKey(QWidget* focus, const QKeyEvent& key);

    bool dividersMoved_ = false; // by the user: from then on the widths are theirs
    QToolButton* chatFold_ = nullptr;
    QToolButton* chatClear_ = nullptr;
    QWidget* makeLeftRail();
    QWidget* makeEmptyState();
    QWidget* makeRightRail();
    void makeRightColumn();
    void refreshLeftRail();
    void refreshChat();
    void refreshChatHelp();
    // The keyboard to the canvas, when it is shown.
    void giveCanvasTheKeyboard();

    static constexpr int kParts = 4;
    int partsMade_ = 0;
    DocumentStore& store_;
    DocumentToolbar* toolbar_ = nullptr;
    QSplitter* columns_;
    CanvasColumn* canvas_ = nullptr;
    QStackedWidget* leftStack_ = nullptr;
    PageListView* pageList_ = nullptr;
    LayerOutline* layerList_ = nullptr;
    QToolButton* addPage_ = nullptr;
    QLabel* chatTitle_ = nullptr;
    WindowDrop* drop_ = nullptr;
    // The page whose rename alert is open, by identity, on the document it belongs to.
    std::optional<quint64> renamingPage_;
    const void* renamingSource_ = nullptr;
    QDialog* renameAlert_ = nullptr;
    QLineEdit* renameField_ = nullptr;
    QWidget* properties_ = nullptr;
    QWidget* chat_ = nullptr;
    QWidget* chatSection_ = nullptr;
};

} // namespace ql
