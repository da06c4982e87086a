#pragma once
// What the application shell needs from sign-in, the shortcut layer and the tray,
// beyond the interfaces of the dictation flow. The composition root (AppParts)
// supplies the real ones; tests supply their own.

#include "core/interfaces/MenuBarIcon.h"
#include "core/interfaces/SessionStatus.h"

#include <QUrl>
#include <QtGlobal>
#include <functional>

// Sign-in and the account's remote data.
class AccountService : public SessionStatus {
public:
    // Restores a stored session; `done` runs on the GUI thread, success or not.
    virtual void restoreSession(std::function<void()> done) = 0;
    // Fetches the profile, merges the remote statistics and fetches the ten most
    // recent dictations, in turn; failures are logged by the account code.
    virtual void pullRemoteData() = 0;
    // `handler` runs on the GUI thread after each sign-out.
    virtual void setSignOutHandler(std::function<void()> handler) = 0;
    // A quillvox:// URL handed to the program (the sign-in redirect).
    virtual void handleCallbackUrl(const QUrl& url) = 0;
};

// The global toggle shortcut and push-to-talk.
class ShortcutBinder {
public:
    virtual ~ShortcutBinder() = default;
    // `onKeyUp` runs on every key-up of the shortcut stored under the name
    // "dictation", also after the user records a new one.
    virtual void bindDictation(std::function<void()> onKeyUp) = 0;
    // Watches the push-to-talk key of modifier-flag mask `mask`.
    virtual void registerPushToTalk(quint32 mask, std::function<void()> onDown, std::function<void()> onUp)
        = 0;
    virtual void unregisterPushToTalk() = 0;
};

// The tray icon with its two-item menu.
class TrayControl : public MenuBarIcon {
public:
    // False when the desktop has no system tray (the program then works through
    // the pill and by starting it again).
    virtual bool isAvailable() const = 0;
    // Shows the icon. A left click calls `onLeftClick`; the context menu holds
    // "Check for Updates..." and "Quit Quillvox".
    virtual void install(std::function<void()> onLeftClick, std::function<void()> onCheckForUpdates,
        std::function<void()> onQuit)
        = 0;
    // What the load of the model at start has to say (empty: nothing); a problem
    // is announced once as a desktop notification too.
    virtual void showModelStatus(const QString& message, bool problem) = 0;
};
