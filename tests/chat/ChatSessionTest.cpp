/*
 * Exercises how chat conversations are kept on disk and how a session picks the right one. The
 * first tests call ChatArchive directly, or write its files by hand, to pin down what save and
 * load keep, cut and refuse. The later ones drive a ChatSession, first by handing it paths and
 * then by letting it follow a DocumentStore. Session reads and delayed writes finish later, so
 * those tests wait on a condition before they check. They share a fixture that points the archive
 * at a temporary directory, which has to happen before a path is asked for or a session gets a
 * document.
 */
#include "chat/ChatArchive.h"
#include "chat/ChatSession.h"
#include "core/file/QuillaneFile.h"
#include "store/DocumentStore.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

using namespace ql;

namespace {

// Gives each test its own empty archive directory, so conversations saved by one test can't turn
// up in another. The /docs paths used below serve only as keys for the archive; no document has to
// exist there.
class Conversations : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal check, so the override is never set to the path of a directory that could not be
        // created.
        ASSERT_TRUE(dir.isValid());
        ChatArchive::setDirectoryOverride(dir.path());
    }
    // The override is static and outlives the fixture object, so it is cleared before dir is
    // destroyed and its directory removed.
    void TearDown() override { ChatArchive::setDirectoryOverride(QString()); }

    // Builds a message with only role and text set; everything else, the id included, is what
    // ChatMessage gives by default.
    static ChatMessage message(const QString& text, ChatRole role = ChatRole::user)
    {
        ChatMessage m;
        m.role = role;
        m.text = text;
        return m;
    }

    QTemporaryDir dir;
};

// Covers the length limit, the path key and the removal of an emptied conversation in one round
// trip.
TEST_F(Conversations, SaveKeepsTheLast500AndLoadGivesFreshIds)
{
    QList<ChatMessage> many;
    // Each text is its own index, so the text of the first loaded message tells how many were
    // dropped.
    for (int i = 0; i < 600; ++i)
        many << message(QString::number(i));
    ChatArchive::save(many, QStringLiteral("/docs/a.ql.png"));
    // A different spelling of the same path: dropping "." and "x/.." leaves /docs/a.ql.png. The
    // load finds the conversation only if both spellings lead to the same archive file.
    const QList<ChatMessage> loaded = ChatArchive::load(QStringLiteral("/docs/./x/../a.ql.png"));
    ASSERT_EQ(loaded.size(), 500);
    // Of 600 messages the oldest 100 (0 to 99) are dropped, so the first one kept is 100.
    EXPECT_EQ(loaded.first().text, QStringLiteral("100"));
    // Ids are not carried over by the file: message 100 comes back with another id, so an id held
    // from before a save can't be used to find a loaded message.
    EXPECT_NE(loaded.first().id, many[100].id);
    // Saving an empty list leaves no file behind, rather than a file holding an empty array.
    ChatArchive::save({}, QStringLiteral("/docs/a.ql.png"));
    EXPECT_FALSE(QFile::exists(ChatArchive::file(QStringLiteral("/docs/a.ql.png"))));
}

// Shows which departures from the record format are tolerated and which drop the record, using
// files written by hand that save would not produce.
TEST_F(Conversations, RecordsAreReadStrictly)
{
    // Everything a record needs except role and steps, which each case adds or leaves out, so that
    // a case differs from a good record in one point.
    const char* base = R"("text":"hi","applied":[],"appliedNoun":"changes","problems":[],"nothingHappened":false,"activity":false)";
    const QByteArray withSteps = QByteArray(R"([{"role":"assistant",)") + base + R"(,"steps":[]}])";
    // A message still marked as running has no turn left to finish it, so it is read as an error
    // and its text gains a note: "hi" becomes "hi stopped when Quillane closed."
    const QByteArray running = QByteArray(R"([{"role":"user",)") + base + R"(,"steps":[],"running":true}])";
    // An unknown role doesn't cost the message; it is read as an assistant's.
    const QByteArray otherRole = QByteArray(R"([{"role":"robot",)") + base + R"(,"steps":[]}])";
    // A missing steps list does drop the record, even though an empty one is accepted.
    const QByteArray noSteps = QByteArray(R"([{"role":"user",)") + base + R"(}])";
    const struct {
        QByteArray json;
        int messages;
        QString firstText;
        ChatRole firstRole;
    } cases[] = {
        {withSteps, 1, QStringLiteral("hi"), ChatRole::assistant},
        {running, 1, QStringLiteral("hi stopped when Quillane closed."), ChatRole::error},
        {otherRole, 1, QStringLiteral("hi"), ChatRole::assistant},
        {noSteps, 0, QString(), ChatRole::user},
        {"not json", 0, QString(), ChatRole::user},
    };
    for (const auto& c : cases) {
        QFile f(ChatArchive::file(QStringLiteral("/docs/b.ql.png")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.json);
        // Closed before load opens the same path, so that the buffered bytes have reached the
        // file.
        f.close();
        const QList<ChatMessage> loaded = ChatArchive::load(QStringLiteral("/docs/b.ql.png"));
        ASSERT_EQ(loaded.size(), c.messages) << c.json.constData();
        // The cases that expect no messages stop here, since first() must not be called on an
        // empty list.
        if (c.messages) {
            EXPECT_EQ(loaded.first().text, c.firstText);
            EXPECT_EQ(loaded.first().role, c.firstRole);
        }
    }
}

// Whatever the texts of a conversation, its file stays bounded, and a file written with longer
// ones is read bounded.
TEST_F(Conversations, LongTextsAreSavedAndReadCut)
{
    const QString huge = QStringLiteral("x").repeated(1'000'000);
    const QString note = QStringLiteral("… (the rest is cut: the whole text is 1000000 characters long)");
    // The limit of 4000 characters includes the note. The note takes 62, so 3938 of the original
    // characters stay in front of it.
    const QString cut = huge.left(4000 - note.size()) + note;
    ChatMessage m = message(huge, ChatRole::assistant);
    // The lists are cut entry by entry with the same limit as the text, so each one is given a
    // single huge entry.
    m.steps = QStringList{huge};
    m.problems = QStringList{huge};
    m.applied = QStringList{huge};
    ChatArchive::save({m}, QStringLiteral("/docs/d.ql.png"));
    // Four cut texts come to about 16,000 characters, which leaves a little under 4,000 bytes for
    // keys, punctuation and the longer encoding of the ellipsis. One text left whole would break
    // the limit by far.
    EXPECT_LT(QFileInfo(ChatArchive::file(QStringLiteral("/docs/d.ql.png"))).size(), 20'000);
    QList<ChatMessage> loaded = ChatArchive::load(QStringLiteral("/docs/d.ql.png"));
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded[0].text, cut);
    EXPECT_EQ(loaded[0].steps, QStringList{cut});
    EXPECT_EQ(loaded[0].problems, QStringList{cut});
    EXPECT_EQ(loaded[0].applied, QStringList{cut});

    // This file is written without save, so the cut seen below can only come from load.
    QFile f(ChatArchive::file(QStringLiteral("/docs/e.ql.png")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"([{"role":"assistant","text":")" + huge.toUtf8()
            + R"(","applied":[],"appliedNoun":"changes","problems":[],"nothingHappened":false,"activity":false,"steps":[]}])");
    f.close();
    loaded = ChatArchive::load(QStringLiteral("/docs/e.ql.png"));
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded[0].text, cut);
}

TEST_F(Conversations, SaveAsCarriesTheConversationButOpeningAnotherFileDoesNot)
{
    const QString poster = QStringLiteral("/docs/poster.ql.png");
    const QString logo = QStringLiteral("/docs/logo.ql.png");
    // The logo's conversation is on disk before the session starts, so there is something that a
    // wrong write could replace.
    ChatArchive::save({message(QStringLiteral("about the logo"))}, logo);

    ChatSession chat;
    chat.setDocumentURL(poster);
    chat.setMessages({message(QStringLiteral("about the poster"))});
    // Saved under a new name: the conversation goes with it.
    const QString copy = QStringLiteral("/docs/poster copy.ql.png");
    // Changing the URL of a session that already has one counts as a rename. The archive is read
    // straight afterwards without waiting, so the conversation has to be written under the new
    // name at once and not after the usual delay.
    chat.setDocumentURL(copy);
    EXPECT_EQ(ChatArchive::load(copy).size(), 1);

    // Another file opened into the window: the old conversation stays with the old file and the
    // other file's own conversation comes in, never overwritten.
    chat.switchDocument(logo);
    // switchDocument reads the other conversation in the background. The old messages have to be
    // gone by then, or this wait would end on them and the next checks would see the poster's
    // text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chat.messages().isEmpty(); }, 10000)) << "the conversation never came";
    ASSERT_EQ(chat.messages().size(), 1);
    EXPECT_EQ(chat.messages().first().text, QStringLiteral("about the logo"));
    EXPECT_EQ(ChatArchive::load(copy).first().text, QStringLiteral("about the poster"));
    // Waits past the save delay, so that a write still pending from the poster's conversation
    // would have landed before the logo's file is checked.
    QTest::qWait(ChatSession::kKeepDelayMs + 200);
    EXPECT_EQ(ChatArchive::load(logo).first().text, QStringLiteral("about the logo"));
}

// Changes only start a delayed write; the file appears later with the state the conversation had
// reached.
TEST_F(Conversations, ABurstOfChangesIsWrittenOnceAfterTheDelay)
{
    ChatSession chat;
    chat.setDocumentURL(QStringLiteral("/docs/c.ql.png"));
    // Appends to a copy of the current list and sets the whole list again, so the session sees
    // three separate changes holding one, two and three messages.
    for (int i = 0; i < 3; ++i)
        chat.setMessages(QList<ChatMessage>(chat.messages()) << message(QString::number(i)));
    // Both checks run before control returns to the event loop: a write is due, but none of the
    // three changes has touched the disk.
    EXPECT_TRUE(chat.isKeepPending());
    EXPECT_FALSE(QFile::exists(ChatArchive::file(QStringLiteral("/docs/c.ql.png"))));
    ASSERT_TRUE(QTest::qWaitFor([] { return QFile::exists(ChatArchive::file(QStringLiteral("/docs/c.ql.png"))); }, 10000))
        << "the conversation was never written";
    // The file is read as soon as it appears and already holds all three messages, so it was not
    // written from an earlier change.
    EXPECT_EQ(ChatArchive::load(QStringLiteral("/docs/c.ql.png")).size(), 3);
}

// A conversation file that can't be read is set aside beside where it was, never deleted or
// written over, and the chat says so; a long one comes in as the last 500 messages.
TEST_F(Conversations, AFileThatCantBeReadIsSetAsideAndALongOneIsCut)
{
    // Makes one complete record by hand around the given text, which is pasted in unescaped and so
    // must not contain quotes or backslashes.
    const auto record = [](const QByteArray& text) {
        return R"({"role":"user","text":")" + text
            + R"(","applied":[],"appliedNoun":"","problems":[],"nothingHappened":false,"activity":false,"steps":[]})";
    };
    // make puts a file where the archive will look. A reason means the file is refused and the
    // chat holds a single error row, hence one message in those cases.
    const struct {
        const char* name;
        std::function<void(const QString& file)> make;
        QString reason; // empty: the file is read
        int messages;
        QString firstText;
    } cases[] = {
        {"link to /dev/zero", [](const QString& f) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), f)); },
         QStringLiteral("not a regular file"), 1, {}},
        {"over 16 MB",
         [&](const QString& f) {
             QFile out(f);
             ASSERT_TRUE(out.open(QIODevice::WriteOnly));
             // The text alone is as long as the largest file allowed, so the record and brackets
             // around it push the file over the limit.
             out.write("[" + record(QByteArray(ChatArchive::kMaxFileBytes, 'w')) + "]");
         },
         QStringLiteral("larger than 16 MB"), 1, {}},
        {"damaged",
         [](const QString& f) {
             QFile out(f);
             ASSERT_TRUE(out.open(QIODevice::WriteOnly));
             // Valid JSON up to the point where it breaks off, like a file whose writing was
             // interrupted.
             out.write("[{\"role\":");
         },
         QStringLiteral("it is no saved conversation"), 1, {}},
        {"600 messages",
         [&](const QString& f) {
             QByteArray json = "[";
             // Texts are indexes again: with 600 records and a limit of 500, the first one that
             // comes in is 100.
             for (int i = 0; i < 600; ++i)
                 json += (i ? "," : "") + record(QByteArray::number(i));
             QFile out(f);
             ASSERT_TRUE(out.open(QIODevice::WriteOnly));
             out.write(json + "]");
         },
         {}, 500, QStringLiteral("100")},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A document name of its own for every case keeps a file set aside by one case from being
        // taken for the next one's.
        const QString doc = QStringLiteral("/docs/case-%1.ql.png").arg(n++);
        const QString file = ChatArchive::file(doc);
        c.make(file);
        // Remembers the first 64 bytes to compare after the file has moved; that is enough to
        // recognise it without reading the 16 MB case whole. A link gives an empty array, which
        // skips the comparison below.
        const QByteArray before = QFileInfo(file).isSymLink() ? QByteArray() : [&] {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? f.read(64) : QByteArray();
        }();
        ChatSession chat;
        // The first URL a new session gets starts the reading of that document's conversation.
        chat.setDocumentURL(doc);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !chat.messages().isEmpty(); }, 20000)) << "nothing came of the file";
        ASSERT_EQ(chat.messages().size(), c.messages);
        if (c.reason.isEmpty()) {
            EXPECT_EQ(chat.messages().first().text, c.firstText);
            EXPECT_TRUE(QFile::exists(file));
            continue;
        }
        const ChatMessage& row = chat.messages().first();
        EXPECT_EQ(row.role, ChatRole::error);
        EXPECT_TRUE(row.text.contains(c.reason)) << row.text.toStdString();
        // The row has to name the new file, so that the user can find what was set aside.
        EXPECT_TRUE(row.text.contains(QFileInfo(file).fileName() + QStringLiteral(".set-aside"))) << row.text.toStdString();
        const QString aside = file + QStringLiteral(".set-aside");
        const QFileInfo kept(aside);
        // exists() looks at the target of a link and not at the link itself, so a link that was
        // kept is recognised by isSymLink().
        EXPECT_TRUE(kept.isSymLink() || kept.exists()) << "the file was not kept";
        if (!before.isEmpty()) {
            QFile f(aside);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.read(64), before);
        }
        // What the chat now holds is written where the file was, the file set aside stays.
        ASSERT_TRUE(QTest::qWaitFor([&] { return ChatArchive::load(doc).size() == 1; }, 10000)) << "never written";
        EXPECT_TRUE(kept.isSymLink() || QFileInfo::exists(aside));
    }
}

// The window's conversation follows the store's document: every file it is given or saved
// under, and every document that replaces it.
TEST_F(Conversations, FollowsTheStoresDocument)
{
    // Unlike the /docs names above, these files are really opened by the store, so they lie in the
    // temporary directory.
    const QString poster = dir.filePath(QStringLiteral("poster.ql.png"));
    const QString logo = dir.filePath(QStringLiteral("logo.ql.png"));
    const QString copy = dir.filePath(QStringLiteral("poster copy.ql.png"));
    // An empty error string means the document was saved.
    for (const QString& file : {poster, logo})
        ASSERT_EQ(QuillaneFile::save(file, Document({Page(QStringLiteral("Page 1"))}), {}, {}).error(), QString());
    ChatArchive::save({message(QStringLiteral("about the poster"))}, poster);
    ChatArchive::save({message(QStringLiteral("about the logo"))}, logo);

    DocumentStore store;
    // The store has an untitled document before the chat begins to follow it, as in a window that
    // has just been opened.
    store.newDocument();
    ChatSession chat;
    chat.follow(store);
    // Waits for the URL as well as for the end of loading, since a store that isn't loading may
    // still hold the former document.
    const auto open = [&store](const QString& file) {
        store.open(file);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isLoading() && store.url() == file; }, 30000))
            << "never opened " << file.toStdString();
    };
    // Each step starts from what the one before it left, so their order matters. url and texts are
    // what the chat must show after the step.
    const struct {
        const char* step;
        std::function<void()> act;
        QString url;
        QStringList texts;
    } steps[] = {
        {"opened", [&] { open(poster); }, poster, {"about the poster"}},
        {"talked", [&] { chat.setMessages(QList<ChatMessage>(chat.messages()) << message(QStringLiteral("more"))); },
         poster, {"about the poster", "more"}},
        {"savedAs", [&] { store.setUrl(copy); }, copy, {"about the poster", "more"}},
        {"openedAnother", [&] { open(logo); }, logo, {"about the logo"}},
        {"newDocument", [&] { store.newDocument(); }, QString(), {}},
        {"reopened", [&] { open(logo); }, logo, {"about the logo"}},
        {"adopted", [&] { store.adopt(Document({Page(QStringLiteral("Page 1"))}), {}); }, QString(), {}},
        {"talkedUntitled", [&] { chat.setMessages({message(QStringLiteral("untitled talk"))}); }, QString(),
         {"untitled talk"}},
        // A window reset to a new untitled document (closing the last window) starts afresh.
        {"resetUntitled", [&] { store.newDocument(); }, QString(), {}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        s.act();
        // The store may be done while the chat is still reading the conversation that belongs to
        // the new document.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !chat.isLoading(); }, 10000)) << "the conversation was never read";
        EXPECT_EQ(chat.documentURL(), s.url);
        QStringList texts;
        for (const ChatMessage& m : chat.messages())
            texts << m.text;
        EXPECT_EQ(texts, s.texts);
    }
    // Saving under a new name took the conversation along and left the former name's as it was.
    EXPECT_EQ(ChatArchive::load(copy).size(), 2);
    // The message "more" was added while the poster was open but still waited for the delayed save
    // when the name changed, so it went to the copy alone: two messages there, one here.
    EXPECT_EQ(ChatArchive::load(poster).size(), 1);
    EXPECT_EQ(ChatArchive::load(logo).first().text, QStringLiteral("about the logo"));
}

} // namespace
