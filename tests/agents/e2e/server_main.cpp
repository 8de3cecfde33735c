// Serves a fake document on a free loopback port for the end-to-end client. Prints
// "port <n>" once listening; quits when its standard input closes (or after two minutes), so
// it always ends through a normal exit.
#include "agents/MCPServer.h"
#include "tests/agents/FakeToolHost.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    FakeToolHost host;
    ql::MCPServer server;
    server.setToolHost(&host);
    server.start(0);
    if (!server.running()) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.lastError().value_or(QString())));
        return 1;
    }
    std::printf("port %u\n", unsigned(server.port()));
    std::fflush(stdout);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    QTimer::singleShot(std::chrono::minutes(2), &app, &QCoreApplication::quit);
    return app.exec();
}
