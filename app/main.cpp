#include "app/QuillaneApp.h"
#include "app/SingleInstance.h"
#include "app/TestFixture.h"

#include <QApplication>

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
        files << a;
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

    ql::QuillaneApp shell;
    QObject::connect(&instance, &ql::SingleInstance::launched, &shell, &ql::QuillaneApp::openLaunched);
    shell.installTerminationHandler();
    shell.launch(files);
    return app.exec();
}
