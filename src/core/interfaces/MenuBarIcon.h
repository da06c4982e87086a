#pragma once

// The tray icon's image. Implemented by the application shell (src/app).
class MenuBarIcon {
public:
    virtual ~MenuBarIcon() = default;
    virtual void showRecordingIcon() = 0;
    virtual void restoreMenuBarIcon() = 0;
};
