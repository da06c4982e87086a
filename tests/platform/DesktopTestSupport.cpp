/*
 * Provides the helpers the X11 tests share, each returning a gtest AssertionResult so that
 * ASSERT_TRUE prints why it failed.
 */
#include "DesktopTestSupport.h"

#include <QGuiApplication>
#include <QProcess>
#include <QTest>

namespace DesktopTest {

::testing::AssertionResult hasX11Display()
{
    // Both checks are needed: DISPLAY can be set while Qt runs another platform plugin, such as
    // offscreen.
    if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != QLatin1String("xcb"))
        return ::testing::AssertionFailure()
            << "these tests need an X display (scripts/test.sh starts Xvfb and exports DISPLAY)";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult userKeys(const QStringList& xdotoolArguments)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), xdotoolArguments);
    // A 10 s timeout, a crash or a nonzero exit all count as failure; xdotool's stderr goes into
    // the message.
    if (!xdotool.waitForFinished(10000) || xdotool.exitStatus() != QProcess::NormalExit
        || xdotool.exitCode() != 0)
        return ::testing::AssertionFailure()
            << "xdotool " << xdotoolArguments.join(QLatin1Char(' ')).toStdString()
            << " failed: " << xdotool.readAllStandardError().toStdString();
    return ::testing::AssertionSuccess();
}

void settle(int ms)
{
    // qWait processes events while it waits, so the backend's callbacks can run.
    QTest::qWait(ms);
}

} // namespace DesktopTest
