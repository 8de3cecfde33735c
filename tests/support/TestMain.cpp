#include <QApplication>
#include <gtest/gtest.h>

// Every test program runs inside a QApplication (offscreen in CI) so that fonts, pixmaps,
// timers and the event loop behave as in the app.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("QuillaneTests"));
    QApplication::setApplicationName(QStringLiteral("QuillaneTests"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
