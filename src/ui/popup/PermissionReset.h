#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class AppState;

// Re-checks input control and restarts the program, for the privacy settings.
// Linux keeps no per-program grant to reset: input control is a property of the
// display, so the program reads it afresh and a new copy starts clean.
namespace PermissionReset {

struct Actions {
    // Starts a detached process; false when it could not be started.
    std::function<bool(const QString& program, const QStringList& arguments)> startDetached;
    // Ends this process (normally QCoreApplication::quit).
    std::function<void()> quit;
    // Runs `action` on the GUI thread after `ms` milliseconds.
    std::function<void(int ms, std::function<void()> action)> later;
    // This program's executable and its process id.
    QString executable;
    qint64 processId = 0;
};

// The real process, timer and application.
Actions systemActions();

// Refreshes AppState's input-control flag, then 0.4 s later starts a detached
// shell that waits for this process to end and starts the program again, and
// quits. When that shell cannot be started the program keeps running.
void resetInputControlAndRelaunch(AppState& state, const Actions& actions = systemActions());

} // namespace PermissionReset
