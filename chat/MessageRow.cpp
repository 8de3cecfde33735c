/*
 * Shows one chat message as a column of widgets: a tinted bubble for the user, a symbol line for
 * an error, an avatar or spinner beside the text for the assistant. The last two can also carry
 * foldable lists, an offer, problems and a confirmation. setMessage compares the new message with
 * the drawn one and rebuilds the whole content when something visible differs; fold toggles and
 * palette or font changes rebuild it too. The builders read the stored message and fold state, so
 * both must be set before a rebuild. Button presses leave through callbacks, and the stored
 * message changes only through setMessage.
 */
#include "chat/MessageRow.h"

#include "chat/Glyphs.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStyle>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QToolButton>

namespace ql {

namespace {

QColor withAlpha(QColor c, qreal alpha)
{
    c.setAlphaF(alpha);
    return c;
}

// The three grades of grey are the palette's text colour at falling opacity, so they suit light
// and dark palettes alike.
QColor secondary(const QWidget* w)
{
    return withAlpha(w->palette().color(QPalette::WindowText), 0.55);
}

QColor tertiary(const QWidget* w)
{
    return withAlpha(w->palette().color(QPalette::WindowText), 0.35);
}

QColor quaternary(const QWidget* w)
{
    return withAlpha(w->palette().color(QPalette::WindowText), 0.18);
}

// Labels and buttons read their text colour from different palette roles, so all three are set and
// one helper serves both.
void setTextColor(QWidget* w, const QColor& color)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    p.setColor(QPalette::ButtonText, color);
    w->setPalette(p);
}

// A label wraps only between words: a word longer than this gets a break opportunity after each
// character (shown, not stored), so it breaks inside the column instead of widening it.
constexpr qsizetype kLongWord = 24;

// Copies the text and puts a zero-width space (U+200B) after each character of a long run. For
// "see ", 30 letters and " now", the result is 4 + 60 + 4 = 68 units long and looks the same until
// it has to wrap.
QString breakable(const QString& text)
{
    static const QRegularExpression longWord(QStringLiteral("\\S{%1,}").arg(kLongWord));
    // Ordinary text goes back unchanged, without building a copy.
    if (!text.contains(longWord))
        return text;
    QString out;
    // At most one break is added per character, so twice the length is enough for any input.
    out.reserve(text.size() * 2);
    // The end of the last run handled; the text between there and the next run is copied as it is.
    qsizetype done = 0;
    for (QRegularExpressionMatchIterator it = longWord.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(done, m.capturedStart() - done);
        // Stepping by grapheme keeps a surrogate pair, or a letter with its combining accent, in
        // one piece; a break inside would spoil the character.
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, m.capturedView());
        qsizetype from = 0;
        // toNextBoundary returns -1 past the end, which ends the loop.
        for (qsizetype to = graphemes.toNextBoundary(); to > 0; to = graphemes.toNextBoundary()) {
            out += m.capturedView().mid(from, to - from);
            out += QChar(0x200B);
            from = to;
        }
        done = m.capturedEnd();
    }
    out += QStringView(text).mid(done);
    return out;
}

QLabel* plainLabel(const QString& text, const QFont& font, bool selectable)
{
    auto* label = new QLabel(breakable(text));
    // Without this, QLabel guesses the format, and a message that contains tags would be rendered
    // as rich text instead of shown as written.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (selectable)
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QLabel* glyphLabel(Glyph glyph, qreal points, const QColor& color, const QWidget* scaleFrom)
{
    auto* label = new QLabel;
    // The new label has no parent yet, so the scale comes from a widget that already has its place
    // on a screen.
    label->setPixmap(glyphPixmap(glyph, points, color, scaleFrom->devicePixelRatioF()));
    // Rounded up so that a fractional size isn't clipped: 13.6 points get a label of 14.
    label->setFixedSize(int(std::ceil(points)), int(std::ceil(points)));
    return label;
}

// A symbol and a wrapping text, the symbol on the first line.
QWidget* symbolLine(Glyph glyph, const QString& text, const QFont& font, const QColor& color, bool selectable,
                    const QWidget* scaleFrom, const QString& name)
{
    auto* line = new QWidget;
    line->setObjectName(name);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    // The symbol takes 85% of the line height and half of the rest goes above it, which centres it
    // on the first line: a height of 20 gives a symbol of 17 and a margin of int(1.5) = 1.
    const qreal size = QFontMetricsF(font).height() * 0.85;
    auto* symbol = glyphLabel(glyph, size, color, scaleFrom);
    auto* box = new QVBoxLayout;
    box->setContentsMargins(0, int((QFontMetricsF(font).height() - size) / 2), 0, 0);
    box->addWidget(symbol);
    // Takes up the height of further text lines, so the symbol stays at the top.
    box->addStretch(1);
    layout->addLayout(box);
    auto* label = plainLabel(text, font, selectable);
    label->setObjectName(name + QStringLiteral("-text"));
    setTextColor(label, color);
    layout->addWidget(label, 1);
    return line;
}

// A filled rounded panel behind its children.
class Panel : public QWidget {
public:
    // A radius of 0 gives square corners; fold uses that for its thin vertical rule.
    Panel(const QColor& fill, qreal radius)
        : fill_(fill)
        , radius_(radius)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(fill_);
        p.drawRoundedRect(QRectF(rect()), radius_, radius_);
    }

private:
    QColor fill_;
    qreal radius_;
};

// The progress indicator of a running job.
class Spinner : public QWidget {
public:
    Spinner()
    {
        // The painting below is fixed to this size: its centre is at (10, 10).
        setFixedSize(20, 20);
        timer_.setInterval(80);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            // One step is 30 degrees, the distance between two ticks, so the strongest tick moves
            // on by exactly one place. Twelve steps of 80 ms make a turn in just under a second.
            angle_ = (angle_ + 30) % 360;
            update();
        });
        timer_.start();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(10, 10);
        p.scale(0.7, 0.7);
        p.rotate(angle_);
        const QColor ink = palette().color(QPalette::WindowText);
        for (int i = 0; i < 12; ++i) {
            // Opacity climbs from 0.15 at the first tick to 0.8 at the last, which gives the
            // trailing look.
            p.setPen(QPen(withAlpha(ink, 0.15 + 0.65 * i / 11.0), 2, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(0, -5), QPointF(0, -9));
            p.rotate(30);
        }
    }

private:
    QTimer timer_;
    int angle_ = 0;
};

// Two buttons side by side when they fit the width, one above the other otherwise.
class ButtonPair : public QWidget {
public:
    // Adding the buttons to the layout makes the pair their parent, so they are deleted with it;
    // the two pointers serve only for measuring.
    ButtonPair(QPushButton* first, QPushButton* second)
        : first_(first)
        , second_(second)
        , layout_(new QBoxLayout(QBoxLayout::LeftToRight, this))
    {
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->addWidget(first, 0, Qt::AlignLeft);
        layout_->addWidget(second, 0, Qt::AlignLeft);
        layout_->addStretch(1);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        // The pair starts at the height of one row; the first resize corrects it if the buttons
        // have to be stacked.
        setMinimumHeight(rowHeight());
    }

    // Narrower than side by side: the buttons then go one above the other.
    QSize minimumSizeHint() const override
    {
        return QSize(std::max(first_->sizeHint().width(), second_->sizeHint().width()), minimumHeight());
    }
    // Both hints report the minimum height, which resizeEvent keeps up to date, so the surrounding
    // layout learns of a change between one row and two.
    QSize sizeHint() const override { return QSize(sideBySide(), minimumHeight()); }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        // The choice depends on the width alone. The height it sets can't reverse it, so the
        // layout doesn't flip back and forth. With buttons 90 and 80 wide and a spacing of 8, a
        // width of 178 keeps them side by side and 177 stacks them.
        const bool side = fits(width());
        layout_->setDirection(side ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
        layout_->setSpacing(side ? spacing() : 6);
        setMinimumHeight(side ? rowHeight() : stackedHeight());
        QWidget::resizeEvent(event);
    }

private:
    int spacing() const
    {
        // A style may report a smaller spacing, even a negative one; 6 is the least used.
        return std::max(6, style()->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton, Qt::Horizontal));
    }
    int sideBySide() const { return first_->sizeHint().width() + second_->sizeHint().width() + spacing(); }
    bool fits(int width) const { return width >= sideBySide(); }
    int rowHeight() const { return std::max(first_->sizeHint().height(), second_->sizeHint().height()); }
    // The 6 must equal the stacked spacing set in resizeEvent, or the fixed height won't match the
    // content: two buttons 24 high need 54.
    int stackedHeight() const { return first_->sizeHint().height() + 6 + second_->sizeHint().height(); }

    QPushButton* first_;
    QPushButton* second_;
    QBoxLayout* layout_;
};

// Lower-cases everything, then raises a letter that starts the text or follows a space: "working
// NOTES" becomes "Working Notes". Other characters don't start a word, so "3d views" becomes "3d
// Views".
QString capitalizedWords(const QString& text)
{
    QString out = text.toLower();
    bool start = true;
    for (QChar& c : out) {
        if (start && c.isLetter())
            c = c.toUpper();
        start = c.isSpace();
    }
    return out;
}

// Compares what the row draws. A field that is drawn but left out here would keep its old look
// after a change, so a new visible field belongs in this list too. Pending commands count by
// number only.
bool looksSame(const ChatMessage& a, const ChatMessage& b)
{
    // The offer's action can't be compared, as std::function has no equality between two
    // functions; setMessage makes up for that by storing the new message even when nothing is
    // redrawn.
    const auto offerKey = [](const ChatMessage& m) {
        return m.offer ? QStringList{m.offer->label, m.offer->note} : QStringList();
    };
    return a.id == b.id && a.role == b.role && a.text == b.text && a.applied == b.applied
        && a.appliedNoun == b.appliedNoun && a.pending.size() == b.pending.size() && a.problems == b.problems
        && a.nothingHappened == b.nothingHappened && a.confirmPrompt == b.confirmPrompt
        && a.awaitingConfirmation == b.awaitingConfirmation && offerKey(a) == offerKey(b)
        && a.offer.has_value() == b.offer.has_value() && a.running == b.running && a.steps == b.steps;
}

} // namespace

// The three fonts shrink the row's own font: a base of 13 points gives 11.96, 10.92 and 10.14. The
// base must be sized in points, since QFont reports -1 for one sized in pixels.
QFont MessageRow::calloutFont(const QFont& base)
{
    QFont f = base;
    f.setPointSizeF(base.pointSizeF() * 0.92);
    return f;
}

QFont MessageRow::captionFont(const QFont& base)
{
    QFont f = base;
    f.setPointSizeF(base.pointSizeF() * 0.84);
    return f;
}

QFont MessageRow::caption2Font(const QFont& base)
{
    QFont f = base;
    f.setPointSizeF(base.pointSizeF() * 0.78);
    return f;
}

QColor MessageRow::orange()
{
    return QColor(0xE8, 0x7A, 0x00);
}

MessageRow::MessageRow(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

// Takes over a message and redraws only when its look changed. Skipping equal ones matters because
// a rebuild replaces every widget, which would drop a text selection and restart the spinner.
void MessageRow::setMessage(const ChatMessage& message, bool canStop)
{
    // A finished message has no Stop button, whatever the caller passes.
    const bool stop = canStop && message.running;
    if (drawn_ && looksSame(message, message_) && stop == canStop_) {
        message_ = message; // the offer's action may be a new one
        return;
    }
    // Another id means that the row now serves another message, so the reader's fold choices don't
    // carry over. For the same id, such as a job that adds notes, they stay.
    if (message.id != message_.id) {
        showSteps_.reset();
        showApplied_ = false;
    }
    message_ = message;
    canStop_ = stop;
    rebuild();
}

void MessageRow::toggleSteps()
{
    // Stores the opposite of what is shown now; from then on the reader's choice is held in
    // showSteps_ until the id changes.
    showSteps_ = !stepsOpen();
    rebuild();
}

void MessageRow::toggleApplied()
{
    showApplied_ = !showApplied_;
    rebuild();
}

// Builds the content anew from the message and the fold state. The row's layout shows one body at
// a time.
void MessageRow::rebuild()
{
    drawn_ = true;
    // The old content may hold the button whose press led here: it goes once that press is over.
    if (body_) {
        // The old body lives on until the event loop deletes it. Hidden, it takes no room in the
        // layout, so the two don't show one above the other meanwhile.
        body_->hide();
        body_->deleteLater();
    }
    body_ = new QWidget(this);
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    switch (message_.role) {
    // A user message shows its text only; steps, offers and problems aren't drawn for this role.
    case ChatRole::user: {
        auto* line = new QHBoxLayout;
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(userBubble(), 0, Qt::AlignRight);
        column->addLayout(line);
        break;
    }
    case ChatRole::error: {
        column->addWidget(symbolLine(Glyph::exclamationCircle, message_.text, calloutFont(font()), orange(), true, this,
                                     QStringLiteral("error")));
        // The assistant's notes are placed by header; an error has no header, so they are added
        // here.
        if (!message_.steps.isEmpty())
            column->addWidget(fold(message_.steps, QStringLiteral("Working notes"),
                                   QString::number(message_.steps.size()) + QStringLiteral(" working notes"), stepsOpen(),
                                   [this] { toggleSteps(); }, QStringLiteral("steps"), false));
        addDetails(column);
        break;
    }
    case ChatRole::assistant:
        column->addWidget(header());
        addDetails(column);
        break;
    }
    // The cast holds because the constructor installs a QVBoxLayout on the row.
    static_cast<QVBoxLayout*>(layout())->addWidget(body_);
}

QWidget* MessageRow::userBubble()
{
    auto* bubble = new Panel(withAlpha(palette().color(QPalette::Highlight), 0.15), 10);
    bubble->setObjectName(QStringLiteral("bubble"));
    auto* layout = new QVBoxLayout(bubble);
    layout->setContentsMargins(10, 7, 10, 7);
    auto* label = plainLabel(message_.text, font(), false);
    label->setObjectName(QStringLiteral("bubble-text"));
    layout->addWidget(label);
    // The bubble keeps its natural width, at most the row's: narrower, its text wraps. The
    // row's width never depends on the bubble's, so laying out the transcript settles.
    const QFontMetrics fm(label->font());
    // Measures the widest line of the stored text, which has no zero-width spaces in it.
    int natural = 0;
    for (const QString& line : message_.text.split(QLatin1Char('\n')))
        natural = std::max(natural, fm.horizontalAdvance(line));
    bubble->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // 20 is the left and right margin of the layout above, and 2 is slack against wrapping from
    // rounding: a line of 100 gives 122. An empty text would give 22 and is raised to 24.
    bubble->setMaximumWidth(std::max(24, natural + 20 + 2));
    return bubble;
}

void MessageRow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Colours and fonts were fixed in the child widgets and symbols when they were built, so they
    // don't follow a change by themselves. Before the first message there is nothing to redraw.
    if (drawn_ && (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange))
        rebuild();
}

QWidget* MessageRow::avatar()
{
    auto* label = new QLabel;
    label->setObjectName(QStringLiteral("avatar"));
    label->setFixedSize(20, 20);
    // Read at every build, so a changed setting shows at the next rebuild.
    const QString theme = QSettings().value(QStringLiteral("appIconTheme"), QStringLiteral("gradient")).toString();
    // Without a provider, or when it returns a null picture, the sparkles symbol stands in.
    QPixmap picture = avatarImage ? avatarImage(theme, 20) : QPixmap();
    const qreal dpr = devicePixelRatioF();
    if (!picture.isNull()) {
        // The corners are rounded on a separate transparent pixmap at device resolution: 30 by 30
        // pixels at a scale of 1.5.
        QPixmap clipped(int(20 * dpr), int(20 * dpr));
        clipped.setDevicePixelRatio(dpr);
        clipped.fill(Qt::transparent);
        QPainter p(&clipped);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(0, 0, 20, 20), 5, 5);
        p.setClipPath(clip);
        // The whole picture is scaled into the square, whatever size the provider returned.
        p.drawPixmap(QRectF(0, 0, 20, 20), picture, QRectF(picture.rect()));
        // Painting has to end before the label takes the pixmap.
        p.end();
        label->setPixmap(clipped);
        label->setProperty("sparkles", false);
    } else {
        label->setPixmap(glyphPixmap(Glyph::sparkles, 20, secondary(this), dpr));
        label->setProperty("sparkles", true);
    }
    label->setAccessibleName(QString());
    return label;
}

QWidget* MessageRow::header()
{
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* first = new QVBoxLayout;
    first->setContentsMargins(0, 0, 0, 0);
    if (message_.running) {
        auto* spinner = new Spinner;
        spinner->setObjectName(QStringLiteral("spinner"));
        first->addWidget(spinner);
    } else {
        first->addWidget(avatar());
    }
    // Keeps the picture level with the first line when the text or notes make the row taller.
    first->addStretch(1);
    row->addLayout(first);

    auto* second = new QVBoxLayout;
    second->setContentsMargins(0, 0, 0, 0);
    second->setSpacing(6);
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    if (!message_.text.isEmpty()) {
        auto* text = plainLabel(message_.text, font(), true);
        text->setObjectName(QStringLiteral("text"));
        // As high as the avatar, so a one-line message doesn't sit in a shorter line than its
        // picture.
        text->setMinimumHeight(20);
        line->addWidget(text, 1);
    } else {
        // With no text to fill the line, the stretch holds Stop at the right edge.
        line->addStretch(1);
    }
    if (message_.running && canStop_) {
        auto* stop = new QToolButton;
        stop->setObjectName(QStringLiteral("stop"));
        stop->setText(QStringLiteral("Stop"));
        stop->setAutoRaise(true);
        stop->setFont(captionFont(font()));
        stop->setCursor(Qt::PointingHandCursor);
        setTextColor(stop, secondary(this));
        // The callback is looked up at the press, so it may be set or replaced after the row was
        // drawn.
        connect(stop, &QToolButton::clicked, this, [this] {
            if (onStop)
                onStop();
        });
        line->addWidget(stop, 0, Qt::AlignTop);
    }
    second->addLayout(line);
    if (!message_.steps.isEmpty())
        second->addWidget(fold(message_.steps, QStringLiteral("Working notes"),
                               QString::number(message_.steps.size()) + QStringLiteral(" working notes"), stepsOpen(),
                               [this] { toggleSteps(); }, QStringLiteral("steps"), false));
    row->addLayout(second, 1);
    return header;
}

// Adds the parts below the text, shared by assistant and error messages. The conditions are
// independent, so several parts can appear together, in this order, with the confirmation last.
void MessageRow::addDetails(QVBoxLayout* column)
{
    if (!message_.applied.isEmpty())
        column->addWidget(fold(message_.applied, capitalizedWords(message_.appliedNoun),
                               QString::number(message_.applied.size()) + QLatin1Char(' ') + message_.appliedNoun,
                               showApplied_, [this] { toggleApplied(); }, QStringLiteral("applied"), true));
    if (message_.offer)
        column->addWidget(offerBlock());
    if (message_.nothingHappened)
        column->addWidget(symbolLine(Glyph::circleSlash, QStringLiteral("No changes were made"), captionFont(font()),
                                     orange(), false, this, QStringLiteral("nothing-happened")));
    for (const QString& problem : message_.problems)
        column->addWidget(symbolLine(Glyph::exclamationTriangle, problem, captionFont(font()), orange(), false, this,
                                     QStringLiteral("problem")));
    if (message_.awaitingConfirmation)
        column->addWidget(confirmBlock());
}

// Builds a list that opens and closes. Closed, it is just a button with the summary, such as "3
// working notes"; open, the button shows the title and the lines follow. It holds no state: the
// press calls `toggle`, which flips the row's flag and rebuilds with the new `open`.
QWidget* MessageRow::fold(const QStringList& lines, const QString& title, const QString& summary, bool open,
                          const std::function<void()>& toggle, const QString& name, bool checkmarks)
{
    auto* fold = new QWidget;
    fold->setObjectName(name);
    fold->setProperty("open", open);
    auto* column = new QVBoxLayout(fold);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);

    auto* button = new QToolButton;
    button->setObjectName(name + QStringLiteral("-toggle"));
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setText(open ? title : summary);
    button->setFont(caption2Font(font()));
    button->setIcon(QIcon(glyphPixmap(open ? Glyph::chevronDown : Glyph::chevronRight, 8, tertiary(this), devicePixelRatioF())));
    button->setIconSize(QSize(8, 8));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0px; spacing: 3px; }"));
    setTextColor(button, tertiary(this));
    // The function is captured by value, because the press comes long after this call and its
    // reference parameter are gone.
    connect(button, &QToolButton::clicked, this, [toggle] { toggle(); });
    column->addWidget(button, 0, Qt::AlignLeft);

    if (open) {
        auto* body = new QWidget;
        auto* row = new QHBoxLayout(body);
        row->setContentsMargins(4, 0, 0, 0);
        row->setSpacing(7);
        // One pixel wide and without a height of its own, the rule stretches to the height of the
        // list beside it.
        auto* rule = new Panel(quaternary(this), 0);
        rule->setFixedWidth(1);
        row->addWidget(rule);
        auto* list = new QVBoxLayout;
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(2);
        const QFont caption = captionFont(font());
        for (const QString& line : lines) {
            if (checkmarks) {
                list->addWidget(symbolLine(Glyph::checkmark, line, caption, secondary(this), false, this,
                                           name + QStringLiteral("-line")));
            } else {
                auto* label = plainLabel(line, caption, false);
                label->setObjectName(name + QStringLiteral("-line"));
                setTextColor(label, secondary(this));
                list->addWidget(label);
            }
        }
        row->addLayout(list, 1);
        column->addWidget(body);
    }
    return fold;
}

// The message must have an offer, as it is read without a check; addDetails tests for it first.
QWidget* MessageRow::offerBlock()
{
    auto* block = new Panel(QColor(0, 122, 255, int(255 * 0.08)), 8);
    block->setObjectName(QStringLiteral("offer"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);
    if (!message_.offer->note.isEmpty()) {
        auto* note = plainLabel(message_.offer->note, calloutFont(font()), false);
        note->setObjectName(QStringLiteral("offer-note"));
        setTextColor(note, secondary(this));
        column->addWidget(note);
    }
    auto* run = new QPushButton(message_.offer->label);
    run->setObjectName(QStringLiteral("offer-run"));
    run->setAutoDefault(false);
    {
        QPalette p = run->palette();
        p.setColor(QPalette::Button, palette().color(QPalette::Highlight));
        p.setColor(QPalette::ButtonText, palette().color(QPalette::HighlightedText));
        run->setPalette(p);
    }
    run->setStyleSheet(QStringLiteral("QPushButton { background: palette(highlight); color: palette(highlighted-text);"
                                      " border: none; border-radius: 5px; padding: 4px 12px; }"
                                      " QPushButton:pressed { background: palette(dark); }"));
    // Reads the offer at the press rather than at the build, so an action that setMessage replaced
    // without a redraw is the one that runs.
    connect(run, &QPushButton::clicked, this, [this] {
        // A copy: the action may remove the offer, and with it itself.
        const std::function<void()> action = message_.offer ? message_.offer->run : nullptr;
        if (action)
            action();
    });
    auto* decline = new QPushButton(QStringLiteral("No thanks"));
    decline->setObjectName(QStringLiteral("offer-decline"));
    decline->setAutoDefault(false);
    // Only the id goes out. The block stays until a message without the offer is set.
    connect(decline, &QPushButton::clicked, this, [this] {
        if (onDeclineOffer)
            onDeclineOffer(message_.id);
    });
    column->addWidget(new ButtonPair(run, decline));
    return block;
}

// Both buttons answer through the same callback, and the message handed over tells which was
// pressed: with its pending commands for "Do it", without them for "Skip".
QWidget* MessageRow::confirmBlock()
{
    auto* block = new Panel(withAlpha(orange(), 0.1), 8);
    block->setObjectName(QStringLiteral("confirm"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);
    column->addWidget(symbolLine(Glyph::exclamationTriangle, message_.confirmPrompt, calloutFont(font()), orange(), false,
                                 this, QStringLiteral("confirm-prompt")));
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    auto* doIt = new QPushButton(QStringLiteral("Do it"));
    doIt->setObjectName(QStringLiteral("do-it"));
    doIt->setDefault(true);
    auto* skip = new QPushButton(QStringLiteral("Skip"));
    skip->setObjectName(QStringLiteral("skip"));
    skip->setAutoDefault(false);
    connect(doIt, &QPushButton::clicked, this, [this] {
        if (onConfirm)
            onConfirm(message_);
    });
    connect(skip, &QPushButton::clicked, this, [this] {
        // A copy, so the row's own message still awaits confirmation until setMessage brings the
        // settled one. "Skipped" goes into the applied lines, where the fold can show it.
        ChatMessage skipped = message_;
        skipped.pending.clear();
        skipped.awaitingConfirmation = false;
        skipped.applied = QStringList{QStringLiteral("Skipped")};
        if (onConfirm)
            onConfirm(skipped);
    });
    buttons->addWidget(doIt);
    buttons->addWidget(skip);
    buttons->addStretch(1);
    column->addLayout(buttons);
    return block;
}

} // namespace ql
