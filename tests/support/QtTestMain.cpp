// GoogleTest entry point with a Qt application, so tests can use Qt's event loop,
// queued calls, QSignalSpy and QTest::qWaitFor.
#include <QGuiApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Without an X server (a plain `ctest` outside the test script) run headless.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings, caches and data go to throw-away test locations, never the user's.
    QStandardPaths::setTestModeEnabled(true);
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("QuillvoxTests"));
    QCoreApplication::setApplicationName(QStringLiteral("QuillvoxTests"));
    return RUN_ALL_TESTS();
}
