#include "ui/popup/PermissionReset.h"

#include "core/AppState.h"
#include "core/LogManager.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

namespace PermissionReset {

Actions systemActions()
{
    Actions actions;
    actions.startDetached = [](const QString& program, const QStringList& arguments) {
        return QProcess::startDetached(program, arguments);
    };
    actions.quit = [] { QCoreApplication::quit(); };
    actions.later = [](int ms, std::function<void()> action) {
        QTimer::singleShot(ms, QCoreApplication::instance(), std::move(action));
    };
    actions.executable = QCoreApplication::applicationFilePath();
    actions.processId = QCoreApplication::applicationPid();
    return actions;
}

void resetInputControlAndRelaunch(AppState& state, const Actions& actions)
{
    state.refreshAccessibility();
    appLog(QStringLiteral("App"),
        QStringLiteral(" Input control re-checked: ")
            + (state.isAccessibilityEnabled() ? QStringLiteral("true") : QStringLiteral("false"))
            + QStringLiteral(", relaunching"));
    actions.later(400, [actions] {
        // The path and the process id travel as positional parameters, never as
        // part of the command text. The new copy starts once this one is gone, so
        // it does not hand over to us as a second launch would.
        const QString script
            = QStringLiteral("while kill -0 \"$1\" 2>/dev/null; do sleep 0.1; done; sleep 0.3; exec \"$0\"");
        const bool started = actions.startDetached(QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), script, actions.executable, QString::number(actions.processId)});
        if (!started) {
            appLog(QStringLiteral("App"),
                QStringLiteral(" Relaunch could not be started; keeping this copy running"));
            return;
        }
        actions.quit();
    });
}

} // namespace PermissionReset
