#pragma once

#include <QWidget>

#include <functional>

namespace ql {

class ChatPanel;
class ChatSession;
class DocumentStore;
class DocumentFrame;
class ContentView;

// One document window: a tab of a frame. It owns the window's store and conversation (created
// with it, living exactly as long; the conversation follows the store's document) and shows the
// main window layout for them.
class DocumentWindow : public QWidget {
    Q_OBJECT
public:
    explicit DocumentWindow(QWidget* parent = nullptr);
    ~DocumentWindow() override;

    DocumentStore& store() const { return *store_; }
    ChatSession& chat() const { return *chat_; }
    // The chat column's panel; null while the column is hidden or folded.
    ChatPanel* chatPanel() const { return chatPanel_; }
    // The window's panels, made when the window first shows (or when first asked for).
    ContentView& content();
    // Makes the panels one part per turn of the event loop, then calls `whole`; asked for
    // meanwhile (content()), they are finished at once.
    void makeContentInParts(std::function<void()> whole);
    // The frame whose tab this is; null while it is in none.
    DocumentFrame* frame() const;

    // The window's title: the document's name (the tab and the frame show it).
    QString title() const;
    bool isEdited() const;

    // The window was shown: a window without a document gets one (the test document in the
    // interface-test mode), then the store registers with the application delegate, which may
    // hand it a pending file or recovery snapshot.
    void appear();
    // The window went away: its store leaves the registry.
    void disappear();

signals:
    void titleChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void placeChatPanel();
    void completeContent();

    DocumentStore* store_;
    ChatSession* chat_;
    ContentView* content_ = nullptr;
    ChatPanel* chatPanel_ = nullptr;
    bool chatPlaced_ = false;
    bool registered_ = false;
};

} // namespace ql
