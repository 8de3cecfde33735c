#include "app/RecentDocuments.h"

#include "app/AppDelegate.h"
#include "app/Preferences.h"
#include "core/Parallel.h"
#include "core/picture/PictureFile.h"
#include "store/Task.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QCoreApplication>
#include <QStandardPaths>
#include <QThreadPool>
#include <QUrl>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <functional>

namespace ql {

namespace {
const QString kKey = QStringLiteral("recentDocuments");
const QString kAppName = QStringLiteral("Quillane");
} // namespace

RecentDocuments& RecentDocuments::shared()
{
    static RecentDocuments* instance = new RecentDocuments;
    return *instance;
}

RecentDocuments::RecentDocuments()
{
    refresh();
}

QStringList RecentDocuments::adding(const QString& path, const QStringList& list)
{
    QStringList out{path};
    for (const QString& p : list)
        if (p != path)
            out << p;
    return out.mid(0, kLimit);
}

void RecentDocuments::note(const QString& path)
{
    // One file reached by several paths (a link, "..", a relative path) is one entry. Stored
    // entries are compared by what their checks answered, so the stored files are not looked
    // at here.
    const QString file = AppDelegate::canonicalPath(path);
    DesktopRecentFiles::add(file);
    QStringList others;
    // The list as last read or written, cut to what the menu shows: a list blown up by another
    // program is cut back here.
    for (const QString& p : std::as_const(stored_))
        if (p != file && answers_.value(p) != file)
            others << p;
    const QStringList list = adding(file, others);
    writeSettingLater(kKey, list);
    show(list);
}

void RecentDocuments::refresh()
{
    flushSettingWrites();
    show(QSettings().value(kKey).toStringList());
}

void RecentDocuments::show(const QStringList& list)
{
    // The menu shows at most kLimit: a longer stored list (another program's doing) is not
    // looked through file by file at every launch.
    stored_ = list.mid(0, kLimit);
    stored_.removeAll(QString());
    // Until a path is answered again its last answer stands: a file found missing stays out.
    answers_.removeIf([this](const auto& entry) { return !stored_.contains(entry.key()); });
    answered_.clear();
    publish();
    checkNext();
}

void RecentDocuments::publish()
{
    QStringList shown;
    for (const QString& p : std::as_const(stored_)) {
        const auto answer = answers_.constFind(p);
        if (answer != answers_.cend() && !*answer)
            continue;
        const QString file = answer != answers_.cend() ? **answer : p;
        if (!shown.contains(file))
            shown << file;
    }
    if (shown == urls_)
        return;
    urls_ = shown;
    emit urlsChanged();
}

void RecentDocuments::checkNext()
{
    // One check at a time: a volume that never answers holds one file reader, not all of them.
    if (!checking_.isEmpty())
        return;
    const auto unanswered = std::find_if(stored_.cbegin(), stored_.cend(), [this](const QString& p) { return !answered_.contains(p); });
    if (unanswered == stored_.cend())
        return;
    checking_ = *unanswered;
    const auto look = check ? check : [](const QString& p) -> std::optional<QString> {
        if (!QFileInfo::exists(p))
            return std::nullopt;
        return AppDelegate::canonicalPath(p);
    };
    runInBackground(
        this, [look, path = checking_] { return look(path); },
        [this, path = checking_](const std::optional<QString>& answer) {
            checking_.clear();
            // Fresh even when a refresh came since it was asked.
            if (stored_.contains(path)) {
                answers_.insert(path, answer);
                answered_.insert(path);
            }
            publish();
            checkNext();
        },
        fileReadPool());
}

void RecentDocuments::clear()
{
    DesktopRecentFiles::clearOwn();
    writeSettingLater(kKey, QVariant());
    show({});
}

// ---- The desktop's list -------------------------------------------------------------------

namespace DesktopRecentFiles {

QString storePath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(QStringLiteral("recently-used.xbel"));
}

namespace {

const QString kBookmarkNs = QStringLiteral("http://www.freedesktop.org/standards/desktop-bookmarks");
const QString kMimeNs = QStringLiteral("http://www.freedesktop.org/standards/shared-mime-info");

// One XML token as read, so that a bookmark can be held back and written out unchanged.
struct Token {
    QXmlStreamReader::TokenType type;
    QString namespaceUri;
    QString name;
    QXmlStreamAttributes attributes;
    QXmlStreamNamespaceDeclarations namespaces;
    QString text;
};

Token capture(const QXmlStreamReader& xml)
{
    return {xml.tokenType(), xml.namespaceUri().toString(), xml.name().toString(), xml.attributes(),
            xml.namespaceDeclarations(), xml.text().toString()};
}

void replay(QXmlStreamWriter& out, const Token& t)
{
    switch (t.type) {
    case QXmlStreamReader::StartElement:
        for (const auto& ns : t.namespaces)
            out.writeNamespace(ns.namespaceUri().toString(), ns.prefix().toString());
        out.writeStartElement(t.namespaceUri, t.name);
        out.writeAttributes(t.attributes);
        break;
    case QXmlStreamReader::EndElement:
        out.writeEndElement();
        break;
    case QXmlStreamReader::Characters:
        out.writeCharacters(t.text);
        break;
    case QXmlStreamReader::Comment:
        out.writeComment(t.text);
        break;
    default:
        break;
    }
}

void writeNewBookmark(QXmlStreamWriter& out, const QString& href, const QString& mime, const QString& now)
{
    out.writeStartElement(QStringLiteral("bookmark"));
    out.writeAttribute(QStringLiteral("href"), href);
    out.writeAttribute(QStringLiteral("added"), now);
    out.writeAttribute(QStringLiteral("modified"), now);
    out.writeAttribute(QStringLiteral("visited"), now);
    out.writeStartElement(QStringLiteral("info"));
    out.writeStartElement(QStringLiteral("metadata"));
    out.writeAttribute(QStringLiteral("owner"), QStringLiteral("http://freedesktop.org"));
    out.writeEmptyElement(kMimeNs, QStringLiteral("mime-type"));
    out.writeAttribute(QStringLiteral("type"), mime);
    out.writeStartElement(kBookmarkNs, QStringLiteral("applications"));
    out.writeEmptyElement(kBookmarkNs, QStringLiteral("application"));
    out.writeAttribute(QStringLiteral("name"), kAppName);
    out.writeAttribute(QStringLiteral("exec"), QStringLiteral("'quillane %u'"));
    out.writeAttribute(QStringLiteral("modified"), now);
    out.writeAttribute(QStringLiteral("count"), QStringLiteral("1"));
    out.writeEndElement();
    out.writeEndElement();
    out.writeEndElement();
    out.writeEndElement();
}

// The list is shared with every program on the desktop and read whole: a larger one is no list
// anyone keeps, and rewriting it at every open would be felt.
constexpr qint64 kMaxListBytes = 8LL << 20;

// Writes of the list, one after another, on a thread of their own: the window never waits on the
// file, and quitting never waits on a write.
QThreadPool& writes()
{
    static QThreadPool* const pool = newPool(1, "com.quillane.recent");
    return *pool;
}

// Says on the front window's status line what became of a list that couldn't be read.
void report(const QString& text)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), [text] {
        if (AppDelegate* delegate = AppDelegate::shared())
            if (DocumentStore* front = delegate->active())
                front->setStatus(text);
    });
}

// Rewrites the shared file token by token, so other programs' entries stay as they were.
// `bookmark` decides, per held-back bookmark, whether and how to write it; `atEnd` may append.
// A file that cannot be parsed is left alone.
bool rewrite(const std::function<void(QXmlStreamWriter&, const QList<Token>&)>& bookmark,
             const std::function<void(QXmlStreamWriter&)>& atEnd)
{
    QByteArray original;
    const QFileInfo info(storePath());
    if (info.exists() || info.isSymLink()) {
        const PictureFileRead read = readPictureFile(storePath(), kMaxListBytes);
        if (read.fault == PictureFileRead::Fault::tooLarge || read.fault == PictureFileRead::Fault::notRegular) {
            // Set aside, never deleted: the other programs' entries stay in it.
            const QString aside = setFileAside(storePath());
            report(aside.isEmpty()
                       ? QStringLiteral("The desktop's list of recent files can't be read: %1").arg(describeFileFault(read.fault, kMaxListBytes))
                       : QStringLiteral("The desktop's list of recent files can't be read (%1); it was set aside as %2")
                             .arg(describeFileFault(read.fault, kMaxListBytes), QFileInfo(aside).fileName()));
            if (aside.isEmpty())
                return false;
        } else if (!read) {
            return false;
        } else {
            original = read.bytes;
        }
    }
    if (original.trimmed().isEmpty())
        original = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xbel version=\"1.0\"\n"
                                     " xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\"\n"
                                     " xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\"\n></xbel>");
    QByteArray result;
    QXmlStreamReader xml(original);
    QXmlStreamWriter out(&result);
    out.writeStartDocument();
    QList<Token> held;
    int depth = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.tokenType() == QXmlStreamReader::StartDocument || xml.tokenType() == QXmlStreamReader::EndDocument
            || xml.tokenType() == QXmlStreamReader::DTD || xml.tokenType() == QXmlStreamReader::EntityReference
            || xml.tokenType() == QXmlStreamReader::Invalid)
            continue;
        if (xml.isStartElement())
            ++depth;
        const Token t = capture(xml);
        if (!held.isEmpty() || (xml.isStartElement() && depth == 2 && xml.name() == QLatin1String("bookmark"))) {
            held << t;
            if (xml.isEndElement() && depth == 2) {
                bookmark(out, held);
                held.clear();
            }
        } else if (xml.isEndElement() && depth == 1) {
            atEnd(out);
            replay(out, t);
        } else {
            replay(out, t);
        }
        if (xml.isEndElement())
            --depth;
    }
    if (xml.hasError())
        return false;
    out.writeEndDocument();
    QDir().mkpath(QFileInfo(storePath()).absolutePath());
    QSaveFile save(storePath());
    if (!save.open(QIODevice::WriteOnly))
        return false;
    save.write(result);
    return save.commit();
}

bool isOurApplication(const Token& t)
{
    return t.type == QXmlStreamReader::StartElement && t.name == QLatin1String("application")
        && t.attributes.value(QLatin1String("name")) == kAppName;
}

} // namespace

void addNow(const QString& path)
{
    const QString href = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    const QString mime = path.endsWith(QStringLiteral(".ql.png"), Qt::CaseInsensitive) ? QStringLiteral("application/x-quillane")
                                                                                          : QStringLiteral("application/octet-stream");
    bool found = false;
    rewrite(
        [&](QXmlStreamWriter& out, const QList<Token>& tokens) {
            if (tokens.first().attributes.value(QLatin1String("href")) != href) {
                for (const Token& t : tokens)
                    replay(out, t);
                return;
            }
            found = true;
            const bool ours = std::any_of(tokens.begin(), tokens.end(), isOurApplication);
            for (Token t : tokens) {
                if (t.type == QXmlStreamReader::StartElement && t.name == QLatin1String("bookmark")) {
                    QXmlStreamAttributes attrs;
                    for (const auto& a : t.attributes) {
                        const auto n = a.qualifiedName();
                        if (n == QLatin1String("modified") || n == QLatin1String("visited"))
                            attrs.append(n.toString(), now);
                        else
                            attrs.append(a);
                    }
                    t.attributes = attrs;
                }
                if (!ours && t.type == QXmlStreamReader::EndElement && t.name == QLatin1String("applications")) {
                    out.writeEmptyElement(kBookmarkNs, QStringLiteral("application"));
                    out.writeAttribute(QStringLiteral("name"), kAppName);
                    out.writeAttribute(QStringLiteral("exec"), QStringLiteral("'quillane %u'"));
                    out.writeAttribute(QStringLiteral("modified"), now);
                    out.writeAttribute(QStringLiteral("count"), QStringLiteral("1"));
                }
                replay(out, t);
            }
        },
        [&](QXmlStreamWriter& out) {
            if (!found)
                writeNewBookmark(out, href, mime, now);
        });
}

void clearOwnNow()
{
    rewrite(
        [](QXmlStreamWriter& out, const QList<Token>& tokens) {
            int apps = 0;
            int ours = 0;
            for (const Token& t : tokens) {
                if (t.type == QXmlStreamReader::StartElement && t.name == QLatin1String("application")) {
                    ++apps;
                    ours += isOurApplication(t) ? 1 : 0;
                }
            }
            if (ours > 0 && ours == apps)
                return; // only this app used it: the entry goes
            bool skipping = false;
            for (const Token& t : tokens) {
                if (isOurApplication(t)) {
                    skipping = true;
                    continue;
                }
                if (skipping) {
                    if (t.type == QXmlStreamReader::EndElement)
                        skipping = false;
                    continue;
                }
                replay(out, t);
            }
        },
        [](QXmlStreamWriter&) {});
}

void flush()
{
    writes().waitForDone();
}

void add(const QString& path)
{
    runInBackground(writes(), [path] { addNow(path); });
}

void clearOwn()
{
    runInBackground(writes(), [] { clearOwnNow(); });
}

} // namespace DesktopRecentFiles

} // namespace ql
