// The app's own files in the home folder, as a launch finds them: a damaged or huge chat
// archive, recovery snapshots, settings, the desktop's recent-files list, a long recent-documents
// list and a session of 300 documents. Each case makes a fresh home folder (XDG_CONFIG_HOME and
// XDG_DATA_HOME point into a temporary folder), launches the real application shell there, and
// runs the event loop until the launch has settled (every window restored or refused, nothing
// loading) or 300 s have passed.
//
// Counters: `longest_stall_ms`, the main thread's longest gap between events from the launch
// until it settled; `after_first_frame_stall_ms`, the same from the first window's first frame
// on (the launch's own window left out); `peak_MB`, the process's resident high-water mark
// over the same span (the files are made before it starts); `settled` 1 when it settled in
// time; `windows`, the document windows open at the end. Run each case alone in its process (`--benchmark_filter=NAME$`): the
// shell keeps process-wide state, and a case that runs out of memory ends only its process.

#include "support/HighWater.h"
#include "support/Stalls.h"

#include "app/AppDelegate.h"
#include "app/ContentView.h"
#include "app/DocumentFrame.h"
#include "app/DocumentWindow.h"
#include "app/QuillaneApp.h"
#include "chat/ChatArchive.h"
#include "chat/ChatSession.h"
#include "core/Document.h"
#include "core/Page.h"
#include "core/file/QuillaneFile.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <QDialog>
#include <QPointer>
#include <benchmark/benchmark.h>


#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

using namespace ql;

namespace {

// A home folder of its own for one launch.
struct Home {
    QTemporaryDir root;
    QString config() const { return root.filePath(QStringLiteral("config")); }
    QString data() const { return root.filePath(QStringLiteral("data")); }
    QString settingsFile() const { return QDir(config()).filePath(QStringLiteral("Quillane/Quillane.conf")); }
    QString recovery() const { return QDir(data()).filePath(QStringLiteral("Quillane/Quillane/Recovery")); }
    QString documents() const { return root.filePath(QStringLiteral("Documents")); }

    Home()
    {
        QDir().mkpath(config());
        QDir().mkpath(data());
        QDir().mkpath(documents());
        QCoreApplication::setOrganizationName(QStringLiteral("Quillane"));
        QCoreApplication::setApplicationName(QStringLiteral("Quillane"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(data()));
    }

    // Settings written as the app writes them; the agent server stays off.
    void settings(const std::function<void(QSettings&)>& fill) const
    {
        QSettings s(settingsFile(), QSettings::IniFormat);
        s.setValue(QStringLiteral("mcp.enabled"), false);
        fill(s);
        s.sync();
    }

    // A small document of one rectangle.
    QString document(const QString& name) const
    {
        Page page(QStringLiteral("Page 1"));
        Layer r(LayerKind::path);
        r.frame = QRectF(10, 10, 100, 60);
        r.path = PathData::rect(QRectF(0, 0, 100, 60));
        page.setLayers(LayerList(std::vector<Layer>{r}));
        Document doc;
        doc.pages.push_back(page);
        const QString path = QDir(documents()).filePath(name);
        if (!QuillaneFile::save(path, doc, {}, {0, false, 64, {}}))
            qFatal("can't write %s", qPrintable(path));
        return path;
    }

    // A conversation file for `documentPath`, made of `count` messages of `textBytes` each.
    void conversation(const QString& documentPath, int count, qsizetype textBytes) const
    {
        ChatArchive::setDirectoryOverride(QString());
        const QString file = ChatArchive::file(documentPath);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly))
            qFatal("can't write %s", qPrintable(file));
        const QByteArray text(textBytes, 'w');
        out.write("[");
        for (int i = 0; i < count; ++i) {
            out.write(i ? ",{" : "{");
            out.write(R"("role":"user","text":")");
            out.write(text);
            out.write(R"(","applied":[],"appliedNoun":"","problems":[],"nothingHappened":false,"activity":false,"steps":[],"running":false})");
        }
        out.write("]");
    }

    QString snapshotPath() const
    {
        QDir().mkpath(recovery());
        return QDir(recovery()).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".ql.png"));
    }
};

// One page of `count` small rectangles, as one snapshot file's bytes.
QByteArray pageOfLayers(int count)
{
    std::vector<Layer> layers;
    layers.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        Layer r(LayerKind::path);
        r.frame = QRectF(i % 1000, i / 1000, 1, 1);
        layers.push_back(std::move(r));
    }
    Page page(QStringLiteral("Layers"));
    page.setLayers(LayerList(std::move(layers)));
    Document doc;
    doc.pages.push_back(std::move(page));
    Result<QByteArray> bytes = QuillaneFile::write(doc, {}, {0, false, 64, {}});
    if (!bytes)
        qFatal("%s", qPrintable(bytes.error()));
    return *bytes;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        qFatal("can't write %s", qPrintable(path));
}

// Calls `then` once, at the first widget painted.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(std::function<void()> then) : then_(std::move(then)) { qApp->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && then_)
            std::exchange(then_, nullptr)();
        return false;
    }

private:
    std::function<void()> then_;
};

// Launches the shell in `home` and runs it until it settles; the counters as described above.
// `afterwards`, when given, runs on the settled shell inside the same iteration (and may add
// counters of its own).
void launchAndWatch(benchmark::State& state, const Home& home,
                    const std::function<void(std::unique_ptr<QuillaneApp>&)>& afterwards = {})
{
    double longest = 0;
    double afterLaunch = 0;
    double peak = 0;
    bool settled = false;
    int windows = 0;
    for (auto _ : state) {
        ql::bench::resetHighWater();
        {
            auto app = std::make_unique<QuillaneApp>();
            QuillaneApp& shell = *app;
            // A user who answers every alert and question at once, with its way out ("Later").
            QTimer dismiss;
            dismiss.setInterval(50);
            QObject::connect(&dismiss, &QTimer::timeout, [] {
                if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                    modal->done(QDialog::Rejected);
            });
            dismiss.start();
            bench::MainThreadStalls stalls;
            // The same from the first window's first frame on: what comes after the launch.
            std::optional<bench::MainThreadStalls> afterFirstFrame;
            FirstPaint firstPaint([&] { afterFirstFrame.emplace(); });
            shell.launch({});
            QElapsedTimer clock;
            clock.start();
            QElapsedTimer quiet;
            quiet.start();
            while (clock.elapsed() < 300'000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                AppDelegate& d = shell.delegate();
                bool busy = !d.sessionRestoreComplete() || !d.pendingURLs.isEmpty() || !d.pendingRecoveries.isEmpty()
                    || d.windowsOnTheWay() > 0;
                for (const auto& s : d.stores())
                    busy = busy || (s && s->isLoading());
                if (busy)
                    quiet.restart();
                else if (quiet.elapsed() > 1000) {
                    settled = true;
                    break;
                }
            }
            longest = stalls.longestMs();
            afterLaunch = afterFirstFrame ? afterFirstFrame->longestMs() : longest;
            peak = ql::bench::highWaterMB();
            windows = int(shell.delegate().stores().size());
            if (afterwards)
                afterwards(app);
        }
    }
    state.counters["longest_stall_ms"] = longest;
    state.counters["after_first_frame_stall_ms"] = afterLaunch;
    state.counters["peak_MB"] = peak;
    state.counters["settled"] = settled ? 1 : 0;
    state.counters["windows"] = windows;
}

void BM_EmptyHome(benchmark::State& state)
{
    Home home;
    home.settings([](QSettings&) {});
    launchAndWatch(state, home);
}

// The last session's one document, with its conversation as given.
void chatCase(benchmark::State& state, const std::function<void(const Home&, const QString&)>& conversation)
{
    Home home;
    const QString doc = home.document(QStringLiteral("Talk.ql.png"));
    home.settings([&](QSettings& s) { s.setValue(QStringLiteral("session.openDocuments"), QStringList{doc}); });
    conversation(home, doc);
    launchAndWatch(state, home);
}

void BM_ChatArchiveOneHugeMessage(benchmark::State& state)
{
    chatCase(state, [](const Home& home, const QString& doc) { home.conversation(doc, 1, 200 << 20); });
}

void BM_ChatArchiveLinkToDevZero(benchmark::State& state)
{
    chatCase(state, [](const Home&, const QString& doc) {
        const QString file = ChatArchive::file(doc);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile::link(QStringLiteral("/dev/zero"), file);
    });
}

void BM_ChatArchive100000Messages(benchmark::State& state)
{
    chatCase(state, [](const Home& home, const QString& doc) { home.conversation(doc, 100'000, 60); });
}

void BM_RecoveryEightSnapshotsOf500000Layers(benchmark::State& state)
{
    Home home;
    home.settings([](QSettings&) {});
    const QByteArray snapshot = pageOfLayers(500'000);
    for (int i = 0; i < 8; ++i)
        writeFile(home.snapshotPath(), snapshot);
    launchAndWatch(state, home);
}

void BM_RecoverySnapshotLinkToDevZero(benchmark::State& state)
{
    Home home;
    home.settings([](QSettings&) {});
    QFile::link(QStringLiteral("/dev/zero"), home.snapshotPath());
    launchAndWatch(state, home);
}

// Eight snapshots of 100 MB each that are no document (a sync client's half-written copies).
void BM_RecoveryDamagedSnapshots(benchmark::State& state)
{
    Home home;
    home.settings([](QSettings&) {});
    QByteArray junk(100 << 20, '\0');
    for (qsizetype i = 0; i < junk.size(); ++i)
        junk[i] = char((i * 2654435761u) >> 13);
    for (int i = 0; i < 8; ++i)
        writeFile(home.snapshotPath(), junk);
    launchAndWatch(state, home);
}

void BM_SettingsWithOneHugeValue(benchmark::State& state)
{
    Home home;
    QDir().mkpath(QFileInfo(home.settingsFile()).absolutePath());
    writeFile(home.settingsFile(), "[General]\nmcp.enabled=false\nnote=" + QByteArray(64 << 20, 'v') + "\n");
    launchAndWatch(state, home);
}

// A desktop recent-files list of 50 MB; the session's one document is noted in it at launch.
void BM_RecentlyUsedListOf50MB(benchmark::State& state)
{
    Home home;
    const QString doc = home.document(QStringLiteral("Noted.ql.png"));
    home.settings([&](QSettings& s) { s.setValue(QStringLiteral("session.openDocuments"), QStringList{doc}); });
    QByteArray xbel = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xbel version=\"1.0\" "
                      "xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\" "
                      "xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
    for (int i = 0; xbel.size() < (50 << 20); ++i)
        xbel += QStringLiteral("<bookmark href=\"file:///tmp/other-%1.txt\" added=\"2026-01-01T00:00:00Z\" "
                               "modified=\"2026-01-01T00:00:00Z\" visited=\"2026-01-01T00:00:00Z\"><info><metadata "
                               "owner=\"http://freedesktop.org\"><mime:mime-type type=\"text/plain\"/><bookmark:applications>"
                               "<bookmark:application name=\"Editor\" exec=\"'editor %u'\" modified=\"2026-01-01T00:00:00Z\" "
                               "count=\"1\"/></bookmark:applications></metadata></info></bookmark>\n")
                    .arg(i)
                    .toUtf8();
    xbel += "</xbel>\n";
    writeFile(QDir(home.data()).filePath(QStringLiteral("recently-used.xbel")), xbel);
    launchAndWatch(state, home);
}

void BM_RecentDocumentsOf20000Files(benchmark::State& state)
{
    Home home;
    QStringList paths;
    for (int i = 0; i < 20'000; ++i) {
        const QString path = QDir(home.documents()).filePath(QStringLiteral("recent-%1.ql.png").arg(i));
        writeFile(path, {});
        paths << path;
    }
    home.settings([&](QSettings& s) { s.setValue(QStringLiteral("recentDocuments"), paths); });
    launchAndWatch(state, home);
}

void BM_SessionOf300Documents(benchmark::State& state)
{
    Home home;
    QStringList paths;
    for (int i = 0; i < 300; ++i)
        paths << home.document(QStringLiteral("Session %1.ql.png").arg(i));
    home.settings([&](QSettings& s) { s.setValue(QStringLiteral("session.openDocuments"), paths); });
    launchAndWatch(state, home);
}

// Quit with the 300 documents of the session open as tabs: from the quit until the shell and
// its windows are gone, as when the app's event loop returns. `quit_ms` is that whole span,
// `quit_stall_ms` the main thread's longest gap in it.
void BM_QuitWith300Tabs(benchmark::State& state)
{
    Home home;
    QStringList paths;
    for (int i = 0; i < 300; ++i)
        paths << home.document(QStringLiteral("Session %1.ql.png").arg(i));
    home.settings([&](QSettings& s) { s.setValue(QStringLiteral("session.openDocuments"), paths); });
    launchAndWatch(state, home, [&](std::unique_ptr<QuillaneApp>& app) {
        QElapsedTimer clock;
        clock.start();
        double stall = 0;
        {
            bench::MainThreadStalls stalls;
            if (!app->quit(AppDelegate::QuitQuestions::all))
                qFatal("the quit was refused");
            QCoreApplication::processEvents();
            app.reset();
            stalls.mark();
            stall = stalls.longestMs();
        }
        state.counters["quit_ms"] = double(clock.nsecsElapsed()) / 1e6;
        state.counters["quit_stall_ms"] = stall;
    });
}

// The processor time the calling thread has taken, in ms: the part of a step that is its own
// work, whoever else wants the cores.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Median of a run's samples.
double median(std::vector<double> samples)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// Calls `then` once, at the first paint of `window` or a widget in it.
class PaintIn : public QObject {
public:
    PaintIn(QWidget* window, std::function<void()> then) : window_(window), then_(std::move(then))
    {
        qApp->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Paint && then_ && widget && (widget == window_ || window_->isAncestorOf(widget)))
            std::exchange(then_, nullptr)();
        return false;
    }

private:
    QWidget* window_;
    std::function<void()> then_;
};

// Counts the windows' panels made while it lives.
class PanelsMade : public QObject {
public:
    PanelsMade() { qApp->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Polished, not added: a child is added from inside its constructor, before its type is known.
        if (event->type() == QEvent::ChildPolished
            && qobject_cast<ContentView*>(static_cast<QChildEvent*>(event)->child()))
            ++count;
        return false;
    }
    int count = 0;
};

// With the 300 documents of that session open as tabs, most never shown yet: ten tabs never
// shown are turned to (`show_ms`, median and worst, from the click until the tab has painted;
// `show_cpu_ms`, the main thread's processor time in it, median)
// and ten others closed as their tab's close button does (`close_ms`, until the tab is gone;
// `close_panels_made`, the panels made for them, which none should need); the document in
// front is opened again by a link to it (`open_again_ms`, median of ten: finding it open);
// ten more documents are opened after the 300 (`open_more_stall_ms`, the window's longest
// stall until each is in); then Close All (`close_all_ms` until one tab is left,
// `close_all_panels_made`).
void BM_TabsOfASessionOf300(benchmark::State& state)
{
    Home home;
    QStringList paths;
    for (int i = 0; i < 310; ++i)
        paths << home.document(QStringLiteral("Session %1.ql.png").arg(i));
    const QStringList more = paths.mid(300);
    paths = paths.mid(0, 300);
    home.settings([&](QSettings& s) { s.setValue(QStringLiteral("session.openDocuments"), paths); });
    const QString links = home.root.filePath(QStringLiteral("Links"));
    QFile::link(home.documents(), links);
    launchAndWatch(state, home, [&](std::unique_ptr<QuillaneApp>& app) {
        DocumentFrame* frame = app->frontFrame();
        if (!frame || frame->documentCount() != 300)
            qFatal("the session did not open as 300 tabs");
        const QList<DocumentWindow*> tabs = frame->documents();
        std::vector<double> shows;
        std::vector<double> showsCpu;
        for (int i = 0; i < 10; ++i) {
            DocumentWindow* tab = tabs[290 - 20 * i];
            bool painted = false;
            PaintIn paint(tab, [&] { painted = true; });
            QElapsedTimer clock;
            clock.start();
            const double cpuBefore = threadCpuMs();
            frame->setCurrentDocument(tab);
            while (!painted || !tab->findChild<ContentView*>())
                QCoreApplication::processEvents();
            shows.push_back(double(clock.nsecsElapsed()) / 1e6);
            showsCpu.push_back(threadCpuMs() - cpuBefore);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        std::vector<double> closes;
        std::optional<PanelsMade> panels(std::in_place);
        for (int i = 0; i < 10; ++i) {
            QPointer<DocumentWindow> tab = tabs[281 - 20 * i];
            QElapsedTimer clock;
            clock.start();
            app->requestClose(tab);
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            if (tab)
                qFatal("a tab was not closed");
            closes.push_back(double(clock.nsecsElapsed()) / 1e6);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        const int closePanels = panels->count;
        panels.reset();
        // The tab in front, opened again by a link to its file: it stays in front.
        const QString front = QDir(links).filePath(QFileInfo(frame->currentDocument()->store().url()).fileName());
        std::vector<double> opensAgain;
        for (int i = 0; i < 10; ++i) {
            QElapsedTimer clock;
            clock.start();
            app->delegate().openFiles({front});
            opensAgain.push_back(double(clock.nsecsElapsed()) / 1e6);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        if (frame->documentCount() != 290)
            qFatal("a document open was opened again");
        double openMoreStall = 0;
        for (const QString& path : more) {
            bench::MainThreadStalls stalls;
            app->delegate().openFiles({path});
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < 60'000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                const AppDelegate& d = app->delegate();
                const bool in = d.pendingURLs.isEmpty() && d.windowsOnTheWay() == 0
                    && std::none_of(d.stores().cbegin(), d.stores().cend(), [](const auto& s) { return s && s->isLoading(); });
                if (in)
                    break;
            }
            stalls.mark();
            openMoreStall = std::max(openMoreStall, stalls.longestMs());
        }
        // Close All from the first tab in front: every tab goes, the last one taking a new document.
        frame->setCurrentDocument(frame->documents().first());
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        double closeAllMs = 0;
        int closeAllPanels = 0;
        {
            PanelsMade made;
            QElapsedTimer clock;
            clock.start();
            app->closeAll();
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            closeAllMs = double(clock.nsecsElapsed()) / 1e6;
            closeAllPanels = made.count;
        }
        state.counters["show_ms"] = median(shows);
        state.counters["show_worst_ms"] = *std::max_element(shows.cbegin(), shows.cend());
        state.counters["show_cpu_ms"] = median(showsCpu);
        state.counters["close_ms"] = median(closes);
        state.counters["close_worst_ms"] = *std::max_element(closes.cbegin(), closes.cend());
        state.counters["close_panels_made"] = closePanels;
        state.counters["open_again_ms"] = median(opensAgain);
        state.counters["open_more_stall_ms"] = openMoreStall;
        state.counters["close_all_ms"] = closeAllMs;
        state.counters["close_all_panels_made"] = closeAllPanels;
        state.counters["tabs_left"] = frame->documentCount();
    });
}

} // namespace

BENCHMARK(BM_EmptyHome)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatArchiveOneHugeMessage)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatArchiveLinkToDevZero)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatArchive100000Messages)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecoveryEightSnapshotsOf500000Layers)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecoverySnapshotLinkToDevZero)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecoveryDamagedSnapshots)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettingsWithOneHugeValue)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecentlyUsedListOf50MB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecentDocumentsOf20000Files)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionOf300Documents)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuitWith300Tabs)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TabsOfASessionOf300)->Iterations(1)->Unit(benchmark::kMillisecond);
