#pragma once

#include <functional>

// Desktop permissions the state reports. Implemented by the platform layer (src/platform).
class PermissionProbe {
public:
    virtual ~PermissionProbe() = default;

    // Microphone authorization, in the stored numbering.
    enum MicrophoneStatus { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

    // The display lets us watch keys and inject the paste keystroke.
    virtual bool isInputControlAvailable() const = 0;
    virtual MicrophoneStatus microphoneStatus() const = 0;
    // Asks for microphone access; `answered` may run on any thread.
    virtual void requestMicrophoneAccess(std::function<void()> answered) = 0;
};
