#pragma once

#include <functional>

// Tells when the user switches to another workspace (virtual desktop), so that
// windows shown on every workspace can follow the mouse to its screen.
class WorkspaceWatch {
public:
    virtual ~WorkspaceWatch() = default;
    // Calls `onSwitch` on the GUI thread after each switch. Replaces any previous
    // watch. False when the desktop does not announce switches.
    virtual bool start(std::function<void()> onSwitch) = 0;
    virtual void stop() = 0;
};
