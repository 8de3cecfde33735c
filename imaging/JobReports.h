#pragma once

#include "model/ModelConnector.h"

#include <QPointF>
#include <QString>
#include <QUuid>

#include <optional>

namespace ql {

class ChatSession;
class DocumentStore;

// What every model-assisted picture job (Remove, Extend, Vectorize, AI Draw) says at the same
// moments: the selection is not what it works on, the account is not connected, its run
// failed, its failure needs the window's alert; and the artboard beside the picture that a
// result lands on. Each writes the window's status line too. Main thread only.
class JobReports {
public:
    JobReports(DocumentStore& store, ChatSession& chat) : store_(store), chat_(chat) {}

    // The window's alert for a failed job: the job's name + " couldn't finish", the error as
    // detail, "Open Settings…" when a setting can fix it.
    void report(const ModelConnector::Error& error, const QString& doing);
    // A chat problem explaining why the job does not start: it works on `needs` ("a picture"),
    // and what the selection is instead.
    void refuse(const QString& feature, const QString& needs);
    // A chat problem asking to connect the account, with "Open Settings…".
    void needsAccount(const QString& feature);
    // Ends the job's activity as failed with the error; out of credits adds "Buy credits".
    void failRun(const QUuid& activity, const ModelConnector::Error& error, const QString& doing);

    // A new artboard beside the picture ("Artboard", one undo step) for a job's result:
    // the board's id and where on it the picture sits; none when the picture is gone.
    struct Board {
        QString board;
        QPointF origin;
    };
    std::optional<Board> boardBeside(const QString& pictureID, const QString& naming);
    // Removes the board a stopped job made when nothing was drawn on it ("AI Draw").
    void cleanUpAbandoned(const std::optional<QString>& board, const std::optional<QString>& drawing);

    // Whether a setting can fix the failure (the account, the key, the credits).
    static bool settingsCanFix(const ModelConnector::Error& error);

private:
    DocumentStore& store_;
    ChatSession& chat_;
};

} // namespace ql
