/*
 * Turns a conversation into a JSON array on disk and back, in a file whose name is derived from
 * the document's path. Saving cuts the list to its newest messages, bounds a copy of each and
 * replaces the file in one go. Reading checks the records strictly and reports a file that is
 * there but unusable apart from one that is missing, because ChatSession moves the first kind
 * aside. The folder is shared by reading and saving, so an override has to be set before either
 * runs.
 */
#include "chat/ChatArchive.h"

#include "core/AppPaths.h"
#include "core/picture/PictureFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSaveFile>

Q_LOGGING_CATEGORY(lcChat, "com.quillane.Quillane.chat")

namespace ql {

namespace {

QString& overrideFolder()
{
    // A function-local static is built on first use, so the override works however early in the
    // program it is asked for.
    static QString folder;
    return folder;
}

QJsonArray toArray(const QStringList& list)
{
    QJsonArray a;
    for (const QString& s : list)
        a.append(s);
    return a;
}

// A missing key gives an undefined value and so no list, while an empty array gives an empty list.
// read() relies on that difference to reject records that lack a field.
std::optional<QStringList> stringList(const QJsonValue& v)
{
    if (!v.isArray())
        return std::nullopt;
    QStringList out;
    for (const QJsonValue& item : v.toArray()) {
        if (!item.isString())
            return std::nullopt;
        out << item.toString();
    }
    return out;
}

void logFailure(const QString& what)
{
    qCCritical(lcChat, "Couldn't keep the conversation: %s", qUtf8Printable(what));
}

} // namespace

QString rawValue(ChatRole role)
{
    switch (role) {
    case ChatRole::user:
        return QStringLiteral("user");
    case ChatRole::assistant:
        return QStringLiteral("assistant");
    case ChatRole::error:
        return QStringLiteral("error");
    }
    return QStringLiteral("assistant");
}

QString ChatArchive::directory()
{
    if (!overrideFolder().isEmpty())
        return overrideFolder();
    return appDataFolder(QStringLiteral("Conversations"));
}

void ChatArchive::setDirectoryOverride(const QString& folder)
{
    overrideFolder() = folder;
}

QString ChatArchive::file(const QString& documentPath)
{
    // Standardized: "." and ".." resolved, symbolic links not followed.
    const QString standard = QDir::cleanPath(QFileInfo(documentPath).absoluteFilePath());
    // Hashing the cleaned path gives a name of fixed length without separators, whatever the path
    // holds. "/a/./b" and "/a/c/../b" both clean to "/a/b" and so share one conversation.
    const QByteArray digest = QCryptographicHash::hash(standard.toUtf8(), QCryptographicHash::Sha256);
    const QString name = QString::fromLatin1(digest.toHex()).left(32) + QStringLiteral(".json");
    return QDir(directory()).filePath(name);
}

ChatArchive::Loaded ChatArchive::read(const QString& documentPath)
{
    // With no file this goes back as it is: no messages, and not unreadable.
    Loaded result;
    const QString path = file(documentPath);
    // A link that leads nowhere is a file that is there all the same.
    if (!QFileInfo(path).isSymLink() && !QFileInfo::exists(path))
        return result;
    const PictureFileRead bytes = readPictureFile(path, kMaxFileBytes);
    if (!bytes) {
        result.unreadable = true;
        result.problem = describeFileFault(bytes.fault, kMaxFileBytes);
        return result;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(bytes.bytes);
    // Text that fails to parse gives a null document, which is no array either, so this one test
    // covers both cases.
    if (!doc.isArray()) {
        result.unreadable = true;
        result.problem = QStringLiteral("it is no saved conversation");
        return result;
    }
    const QJsonArray records = doc.array();
    // With 620 records the first 120 are skipped; with 30 the difference is negative and becomes
    // 0.
    const qsizetype first = std::max<qsizetype>(0, records.size() - kMaxMessages);
    QList<ChatMessage> messages;
    // The loop also visits records that will be skipped, so a malformed old record still marks the
    // file as unreadable.
    for (qsizetype i = 0; i < records.size(); ++i) {
        const QJsonValue v = records.at(i);
        const QJsonObject o = v.toObject();
        const auto applied = stringList(o.value(QStringLiteral("applied")));
        const auto problems = stringList(o.value(QStringLiteral("problems")));
        const auto steps = stringList(o.value(QStringLiteral("steps")));
        const QJsonValue role = o.value(QStringLiteral("role"));
        const QJsonValue text = o.value(QStringLiteral("text"));
        const QJsonValue noun = o.value(QStringLiteral("appliedNoun"));
        const QJsonValue nothing = o.value(QStringLiteral("nothingHappened"));
        const QJsonValue activity = o.value(QStringLiteral("activity"));
        const QJsonValue running = o.value(QStringLiteral("running"));
        // One bad record rejects the whole file, and since messages are gathered in a local list,
        // none of them leak into the result. Only "running" may be absent. The lookups above need
        // no guard, because a value that is no object converts to an empty one.
        if (!v.isObject() || !role.isString() || !text.isString() || !noun.isString() || !nothing.isBool()
            || !activity.isBool() || !applied || !problems || !steps || !(running.isUndefined() || running.isBool())) {
            result.unreadable = true;
            result.problem = QStringLiteral("it is no saved conversation");
            return result;
        }
        if (i < first)
            continue; // older than what a conversation keeps
        ChatMessage m;
        const QString r = role.toString();
        m.role = r == QLatin1String("user") ? ChatRole::user : (r == QLatin1String("error") ? ChatRole::error : ChatRole::assistant);
        m.text = text.toString();
        m.applied = *applied;
        m.appliedNoun = noun.toString();
        m.problems = *problems;
        m.nothingHappened = nothing.toBool();
        m.activity = activity.toBool();
        m.steps = *steps;
        // A file written before texts were bounded may hold one of any length.
        bound(m);
        // Nothing can resume an activity from an earlier run, so it becomes an error row: "Export"
        // reads "Export stopped when Quillane closed." The running flag keeps its default, false.
        if (running.toBool(false)) {
            m.role = ChatRole::error;
            m.text += QStringLiteral(" stopped when Quillane closed.");
        }
        messages << m;
    }
    result.messages = messages;
    return result;
}

void ChatArchive::save(const QList<ChatMessage>& messages, const QString& documentPath)
{
    const QString path = file(documentPath);
    const qsizetype first = std::max<qsizetype>(0, messages.size() - kMaxMessages);
    // This holds only for an empty list, since a longer one leaves between 1 and kMaxMessages
    // messages.
    if (messages.size() - first == 0) {
        QFile::remove(path);
        return;
    }
    if (!QDir().mkpath(directory())) {
        logFailure(QStringLiteral("can't create the folder %1").arg(directory()));
        return;
    }
    QJsonArray array;
    for (qsizetype i = first; i < messages.size(); ++i) {
        ChatMessage m = messages[i];
        bound(m);
        // The id, the pending commands, the confirmation and the offer are not written. A loaded
        // message therefore has a fresh id and waits for no answer.
        QJsonObject o;
        o.insert(QStringLiteral("role"), rawValue(m.role));
        o.insert(QStringLiteral("text"), m.text);
        o.insert(QStringLiteral("applied"), toArray(m.applied));
        o.insert(QStringLiteral("appliedNoun"), m.appliedNoun);
        o.insert(QStringLiteral("problems"), toArray(m.problems));
        o.insert(QStringLiteral("nothingHappened"), m.nothingHappened);
        o.insert(QStringLiteral("activity"), m.activity);
        o.insert(QStringLiteral("steps"), toArray(m.steps));
        o.insert(QStringLiteral("running"), m.running);
        array.append(o);
    }
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failure leaves the
    // former conversation as it was. A failed write also makes commit() return false, which is why
    // the write itself is not checked.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        logFailure(out.errorString());
        return;
    }
    out.write(QJsonDocument(array).toJson(QJsonDocument::Compact));
    if (!out.commit())
        logFailure(out.errorString());
}

} // namespace ql
