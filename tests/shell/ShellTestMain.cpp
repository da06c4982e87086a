// GoogleTest entry point with a QApplication, for tests of windows and the tray.
#include <QApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Without a display or a chosen platform, windows are drawn offscreen. The software Quick
    // backend avoids any need for a GPU.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    // Redirects standard locations to test directories, so settings written by tests stay out of
    // real user data.
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("QuillvoxTests"));
    QCoreApplication::setApplicationName(QStringLiteral("QuillvoxShellTests"));
    // Closing a test's window must not end the application that later tests still need.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
