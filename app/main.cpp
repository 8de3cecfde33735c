#include "app/QuillaneApp.h"
#include "app/SingleInstance.h"
#include "app/TestFixture.h"
#include "model/OAuthFlow.h"

#include <QApplication>
#include <QUrl>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quillane"));
    QApplication::setApplicationName(QStringLiteral("Quillane"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quillane"));
    QApplication::setDesktopFileName(QStringLiteral("quillane"));

    const QStringList arguments = QApplication::arguments();
    ql::TestFixture::configure(arguments);
    QStringList files;
    bool onlyFiles = false;
    for (const QString& a : arguments.mid(1)) {
        if (!onlyFiles && a == QLatin1String("--")) {
            onlyFiles = true;
            continue;
        }
        if (!onlyFiles && a.startsWith(QLatin1String("--")))
            continue;
        // The desktop hands files over as "file:" addresses too.
        const QUrl url(a);
        files << (url.isLocalFile() ? url.toLocalFile() : a);
    }

    // The interface-test mode runs beside a normal instance, never handing its files to it.
    ql::SingleInstance instance(ql::SingleInstance::defaultFolder(),
                                ql::TestFixture::enabled() ? QStringLiteral("quillane-ui-test") : QStringLiteral("quillane"));
    if (!instance.claim()) {
        if (instance.forward(files))
            return 0;
        std::fprintf(stderr, "Quillane is already running, but it can't be reached to open these files.\n");
        return 1;
    }

    // This process started with one of its own addresses (a sign-in coming back while the app
    // was not running): nothing waits for it here.
    files.removeIf([](const QString& a) { return ql::SingleInstance::isAppAddress(a); });

    ql::QuillaneApp shell;
    QObject::connect(&instance, &ql::SingleInstance::launched, &shell, &ql::QuillaneApp::openLaunched);
    QObject::connect(&instance, &ql::SingleInstance::addressed, &shell, [](const QUrl& address) { ql::OAuthFlow::handleCallback(address); });
    shell.installTerminationHandler();
    shell.launch(files);
    return app.exec();
}
