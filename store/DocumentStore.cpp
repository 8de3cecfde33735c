#include "store/DocumentStore.h"

#include "chat/ChatSession.h"

namespace ql {

namespace {
const char* const kToolRaw[] = {"select", "pen", "erase", "remove", "extend", "rect", "oval", "text", "scissors"};
}

std::optional<DocumentStore::Tool> DocumentStore::toolFromRaw(const QString& raw)
{
    for (int i = 0; i < int(std::size(kToolRaw)); ++i)
        if (raw == QLatin1String(kToolRaw[i]))
            return Tool(i);
    return std::nullopt;
}

QString DocumentStore::rawValue(Tool tool)
{
    return QString::fromLatin1(kToolRaw[int(tool)]);
}

DocumentStore::DocumentStore(QObject* parent)
    : QObject(parent)
    , autosaveID(files_.autosaveID)
    , files_(session_, windowState_)
    , chat_(std::make_unique<ChatSession>())
{
    DocumentSession* s = &session_;
    connect(s, &DocumentSession::sourceChanged, this, &DocumentStore::sourceChanged);
    connect(s, &DocumentSession::urlChanged, this, &DocumentStore::urlChanged);
    connect(s, &DocumentSession::pageIndexChanged, this, &DocumentStore::pageIndexChanged);
    connect(s, &DocumentSession::selectionChanged, this, &DocumentStore::selectionChanged);
    connect(s, &DocumentSession::pageChanged, this, &DocumentStore::pageChanged);
    connect(s, &DocumentSession::pageTokenChanged, this, &DocumentStore::pageTokenChanged);
    connect(s, &DocumentSession::revisionChanged, this, &DocumentStore::revisionChanged);
    connect(s, &DocumentSession::isPageLoadingChanged, this, &DocumentStore::isPageLoadingChanged);
    connect(s, &DocumentSession::fontWarningsChanged, this, &DocumentStore::fontWarningsChanged);
    connect(s, &DocumentSession::isDirtyChanged, this, &DocumentStore::isDirtyChanged);
    connect(s, &DocumentSession::canUndoChanged, this, &DocumentStore::canUndoChanged);
    connect(s, &DocumentSession::canRedoChanged, this, &DocumentStore::canRedoChanged);
    connect(s, &DocumentSession::sourceContentChanged, this, &DocumentStore::sourceContentChanged);
    connect(s, &DocumentSession::committed, this, &DocumentStore::committed);
    connect(s, &DocumentSession::statusReport, &windowState_, &WindowState::setStatus);
    // The conversation belongs to its file: a new document keeps the former one's with it and
    // takes up its own.
    connect(s, &DocumentSession::resetting, this, [this](const QString& url) { chat_->switchDocument(url); });
    connect(s, &DocumentSession::urlChanged, this, [this] { chat_->setDocumentURL(session_.url()); });

    WindowState* w = &windowState_;
    connect(w, &WindowState::toolChanged, this, &DocumentStore::toolChanged);
    connect(w, &WindowState::pixelPickChanged, this, &DocumentStore::pixelPickChanged);
    connect(w, &WindowState::wandToleranceChanged, this, &DocumentStore::wandToleranceChanged);
    connect(w, &WindowState::pendingUsesModelChanged, this, &DocumentStore::pendingUsesModelChanged);
    connect(w, &WindowState::statusChanged, this, &DocumentStore::statusChanged);
    connect(w, &WindowState::alarmChanged, this, &DocumentStore::alarmChanged);
    connect(w, &WindowState::isLoadingChanged, this, &DocumentStore::isLoadingChanged);
    connect(w, &WindowState::pendingTextEditChanged, this, &DocumentStore::pendingTextEditChanged);
    connect(w, &WindowState::editingPointChanged, this, &DocumentStore::editingPointChanged);
    connect(w, &WindowState::selectedPointsChanged, this, &DocumentStore::selectedPointsChanged);
    connect(w, &WindowState::editPathTokenChanged, this, &DocumentStore::editPathTokenChanged);
    connect(w, &WindowState::croppingIDChanged, this, &DocumentStore::croppingIDChanged);
    connect(w, &WindowState::pixelSelectIDChanged, this, &DocumentStore::pixelSelectIDChanged);
    connect(w, &WindowState::zoomRequested, this, &DocumentStore::zoomRequested);
    connect(w, &WindowState::alignPointsRequested, this, &DocumentStore::alignPointsRequested);
    connect(w, &WindowState::pointModeRequested, this, &DocumentStore::pointModeRequested);
}

DocumentStore::~DocumentStore() = default;

QString DocumentStore::displayName() const
{
    const QString& url = session_.url();
    if (url.isEmpty())
        return QStringLiteral("Untitled");
    const qsizetype slash = url.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? url : url.mid(slash + 1);
}

void DocumentStore::newDocument()
{
    session_.newDocument();
    windowState_.setStatus(QStringLiteral("New document"));
}

} // namespace ql
