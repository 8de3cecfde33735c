// Each store asks only the shell it was given; a store without one does nothing with a shell.
#include "FakeShell.h"
#include "StoreFixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTemporaryDir>

using namespace ql;
using namespace ql::test;

TEST(InjectedShell, EachStoreAsksItsOwnShell)
{
    FakeShell first;
    FakeShell second;
    first.openChoice = second.openChoice = QStringLiteral("/nonexistent/chosen.ql.png");
    DocumentStore a;
    DocumentStore b;
    first.attach(a);
    second.attach(b);
    for (DocumentStore* s : {&a, &b}) {
        s->adopt(twoPageDocument(), {});
        s->setIsDirty(true); // unsaved work: opened files go to the shell's queue
    }
    // One path comes in directly and the other through the shell's openChoice, so the two queues
    // must hold different paths; a store asking the wrong shell would show up in the lists and in
    // the flush counts.
    a.open(QStringLiteral("/nonexistent/for-a.ql.png"));
    b.openPanel();
    EXPECT_EQ(first.pending, QStringList{"/nonexistent/for-a.ql.png"});
    EXPECT_EQ(second.pending, QStringList{"/nonexistent/chosen.ql.png"});
    EXPECT_EQ(first.flushes, 1);
    EXPECT_EQ(second.flushes, 1);

    a.setSelection({"a1"});
    a.copySelection();
    // Store b also holds a1, but only a is asked to copy, so the second count must stay at 0.
    EXPECT_EQ(first.clipboardWrites, 1);
    EXPECT_EQ(second.clipboardWrites, 0);
    a.setIsDirty(false);
    b.setIsDirty(false);
}

TEST(InjectedShell, WithoutAShellTheAsksDoNothing)
{
    // The clipboard is shared by the whole application, so a known text is put there first;
    // finding it again at the end shows that copySelection wrote nothing, although a1 was
    // selected.
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    DocumentStore store;
    store.adopt(twoPageDocument(), {});
    store.setIsDirty(true);
    const QString status = store.status();
    store.open(QStringLiteral("/nonexistent/x.ql.png")); // would go to the queue: there is none
    store.openPanel();
    store.exportCurrentPage();
    store.exportAllPages();
    // Starts as true so that the check below passes only if saveAs really called back, with false.
    bool saved = true;
    store.saveAs([&](bool ok) { saved = ok; });
    EXPECT_FALSE(saved);
    store.setSelection({"a1"});
    store.copySelection();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
    EXPECT_EQ(store.status(), status);
    EXPECT_TRUE(store.isDirty());
    EXPECT_FALSE(store.isLoading());
    store.setIsDirty(false);
}

TEST(InjectedShell, ChangingTheFileAsksTheShellNothing)
{
    FakeShell shell;
    DocumentStore store;
    shell.attach(store);
    store.newDocument();
    store.setUrl(QStringLiteral("/docs/a.ql.png"));
    store.setUrl(QString());
    EXPECT_TRUE(shell.pending.isEmpty());
    EXPECT_TRUE(shell.recent.isEmpty());
    EXPECT_EQ(shell.flushes, 0);
    EXPECT_EQ(shell.beeps, 0);
}
