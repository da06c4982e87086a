#pragma once

#include "core/Shortcut.h"
#include "platform/KeyGrab.h"

#include <QObject>
#include <QSet>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>

class SettingsStore;

// The named, persisted shortcuts (`dictation`, default Alt+Space, and `pushToTalk`,
// no default). A name with a key-up handler is grabbed system-wide while enabled;
// a grab the desktop refuses is reported to the caller in words for the user.
// GUI thread only.
class ShortcutRegistry : public QObject {
    Q_OBJECT

public:
    static inline const QString dictation = QStringLiteral("dictation");
    static inline const QString pushToTalk = QStringLiteral("pushToTalk");

    ShortcutRegistry(SettingsStore& settings, KeyGrab& keyGrab, QObject* parent = nullptr);
    ~ShortcutRegistry() override;

    // Settings key of a name's shortcut: "shortcuts/<name>", stored as
    // "<modifiers> <keyCode>" in the stored shortcut encoding, "" when cleared.
    static QString settingsKey(const QString& name);
    static std::optional<Shortcut> defaultShortcut(const QString& name);

    // The stored shortcut, or the default when nothing (readable) is stored.
    std::optional<Shortcut> shortcut(const QString& name) const;
    // Stores `shortcut` (none clears it) and grabs the new one if the name is bound.
    // Returns the grab problem (see grabProblem), empty when none. A key outside the
    // stored key table is refused with a message and nothing changes.
    QString setShortcut(const QString& name, std::optional<Shortcut> shortcut);

    // `handler` runs on every key-up of the name's shortcut, also after it changes.
    void onKeyUp(const QString& name, std::function<void()> handler);

    // While disabled, a name's shortcut is released and triggers nothing (the
    // shortcut recorder needs the keys for itself).
    void disable(const QStringList& names);
    void enable(const QStringList& names);
    bool isEnabled(const QString& name) const { return !m_disabled.contains(name); }

    // Why the name's shortcut is not active, for the user ("Alt + Space is already
    // used by another program"); empty when it is grabbed or not bound.
    QString grabProblem(const QString& name) const;

    // The shortcut of a key-down event of one of our windows; none for a modifier
    // alone or a key the stored encoding does not know.
    static std::optional<Shortcut> shortcutFromKeyEvent(int qtKey, Qt::KeyboardModifiers modifiers);

Q_SIGNALS:
    void shortcutChanged(const QString& name);
    // A grab was refused, or a problem went away (`message` empty).
    void grabProblemChanged(const QString& name, const QString& message);

private:
    struct Binding {
        std::function<void()> keyUp;
        int grabId = 0;
        QString problem;
    };

    void regrab(const QString& name);
    void release(Binding& binding);
    void setProblem(const QString& name, Binding& binding, const QString& problem);

    SettingsStore& m_settings;
    KeyGrab& m_keyGrab;
    std::map<QString, Binding> m_bindings;
    QSet<QString> m_disabled;
};
