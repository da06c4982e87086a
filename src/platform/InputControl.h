#pragma once

#include <QString>

// Whether the program may watch keys and type into other windows (X11: the display
// offers XTest and XInput2). The app shell reports it as isAccessibilityEnabled.
class InputControl {
public:
    virtual ~InputControl() = default;
    virtual bool isAvailable() const = 0;
    // Empty when available; otherwise a sentence for the user.
    virtual QString unavailableReason() const = 0;
};
