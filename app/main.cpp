#include "app/DocumentWindow.h"
#include "core/render/CoverRenderer.h"
#include "store/DocumentStore.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillane"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quillane"));
    ql::installCoverRenderer();
    ql::DocumentWindow window;
    window.store().newDocument();
    window.show();
    return app.exec();
}
