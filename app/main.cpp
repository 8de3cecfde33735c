#include "app/DocumentWindow.h"
#include "store/DocumentStore.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillane"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quillane"));
    ql::DocumentWindow window;
    window.store().newDocument();
    window.show();
    return app.exec();
}
