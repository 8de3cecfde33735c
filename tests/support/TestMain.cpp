#include <QApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

// Every test program runs inside a QApplication (offscreen in CI) so that fonts, pixmaps,
// timers and the event loop behave as in the app.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
#ifdef QUILLANE_SOURCE_DIR_DEFAULT
    if (qEnvironmentVariableIsEmpty("QUILLANE_SOURCE_DIR"))
        qputenv("QUILLANE_SOURCE_DIR", QUILLANE_SOURCE_DIR_DEFAULT);
#endif
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("QuillaneTests"));
    QApplication::setApplicationName(QStringLiteral("QuillaneTests"));
    // Settings and data folders go to a test location, never the user's own.
    QStandardPaths::setTestModeEnabled(true);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
