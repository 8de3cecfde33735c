// Serves a real document store on a free loopback port for the end-to-end client. Prints
// "port <n>" once listening. When its standard input closes it undoes every step, printing
// "undo <name>" for each, then "restored" when the page is back as it started, and exits.
#include "agents/MCPServer.h"
#include "agents/StoreToolHost.h"
#include "store/DocumentStore.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

namespace {

ql::Layer layer(const QString& id, const QString& name, QRectF frame, ql::LayerKind kind)
{
    ql::Layer l(kind);
    l.id = id;
    l.name = name;
    l.frame = frame;
    if (kind == ql::LayerKind::path)
        l.path = ql::PathData::rect(QRectF(QPointF(), frame.size()));
    if (kind == ql::LayerKind::text)
        l.text.edit().text = name;
    return l;
}

// "Cover" with an artboard "Board" holding a title, and a loose line; an empty page "Back".
ql::Document smallDocument()
{
    ql::Layer board(ql::LayerKind::group);
    board.id = QStringLiteral("board");
    board.name = QStringLiteral("Board");
    board.isArtboard = true;
    board.frame = QRectF(0, 0, 400, 300);
    board.children = ql::LayerList{layer("title", "Title", QRectF(10, 10, 200, 40), ql::LayerKind::text)};
    ql::Page cover(QStringLiteral("Cover"));
    cover.setLayers(ql::LayerList{board, layer("line", "Line", QRectF(500, 0, 100, 2), ql::LayerKind::path)});
    return ql::Document({cover, ql::Page(QStringLiteral("Back"))});
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    ql::DocumentStore store;
    store.adopt(smallDocument(), {});
    const ql::Signature start = store.page()->contentSignature();
    ql::StoreToolHost host([&store] { return &store; });
    ql::MCPServer server;
    server.setToolHost(&host);
    server.start(0);
    if (!server.running()) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.lastError().value_or(QString())));
        return 1;
    }
    std::printf("port %u\n", unsigned(server.port()));
    std::fflush(stdout);

    auto finish = [&] {
        while (store.canUndo()) {
            std::printf("undo %s\n", qPrintable(store.undoManager().undoActionName()));
            store.undo();
        }
        store.setPageIndex(0);
        if (store.page() && store.page()->contentSignature() == start)
            std::printf("restored\n");
        std::fflush(stdout);
        app.quit();
    };
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input.setEnabled(false);
            finish();
        }
    });
    QTimer::singleShot(std::chrono::minutes(2), &app, &QCoreApplication::quit);
    return app.exec();
}
