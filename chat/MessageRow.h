#pragma once

#include "chat/ChatMessage.h"

#include <QPixmap>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace ql {

// One message of the transcript: the user's request as a bubble, an error as an orange line,
// the assistant's answer or a long job with its avatar (or progress while it runs), Stop,
// working notes, applied changes, problems, its offer and the confirmation of a large edit. An
// error keeps whatever else the message carries (offer, notes, applied lines). The row changes
// nothing itself: its buttons call the actions handed in or the offer's own.
class MessageRow : public QWidget {
    Q_OBJECT
public:
    explicit MessageRow(QWidget* parent = nullptr);

    // Draws the message; `canStop`: the session holds a Stop action for it.
    void setMessage(const ChatMessage& message, bool canStop);
    const ChatMessage& message() const { return message_; }

    std::function<void()> onStop;
    std::function<void(const ChatMessage&)> onConfirm;
    std::function<void(const QUuid&)> onDeclineOffer;

    // The two folds: working notes follow `running` until the user opens or closes them.
    bool stepsOpen() const { return showSteps_.value_or(message_.running); }
    bool appliedOpen() const { return showApplied_; }
    void toggleSteps();
    void toggleApplied();

    // Draws the row again (the icon theme changed).
    void redraw() { rebuild(); }

    // The assistant's picture for an icon theme at a size in points; set by the application.
    // Without one, or when it gives a null picture, the row draws sparkles.
    static inline std::function<QPixmap(const QString& theme, int points)> avatarImage;

    // Text sizes relative to the body text.
    static QFont calloutFont(const QFont& base);
    static QFont captionFont(const QFont& base);
    static QFont caption2Font(const QFont& base);
    static QColor orange();

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    QWidget* userBubble();
    QWidget* header();
    void addDetails(QVBoxLayout* layout);
    QWidget* fold(const QStringList& lines, const QString& title, const QString& summary, bool open,
                  const std::function<void()>& toggle, const QString& name, bool checkmarks);
    QWidget* offerBlock();
    QWidget* confirmBlock();
    QWidget* avatar();

    ChatMessage message_;
    bool canStop_ = false;
    bool drawn_ = false;
    std::optional<bool> showSteps_;
    bool showApplied_ = false;
    QWidget* body_ = nullptr;
};

} // namespace ql
