#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariantList>

class AppState;
class Clock;
class SettingsAccount;
class SettingsStore;
class ShortcutRegistry;

// The Home page: a greeting that names the user and shows how to dictate, four
// figures from the local statistics, and the recent dictations. Derived afresh
// whenever a source changes (and each minute, for the hour and relative times).
class HomePageModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showPushToTalkVariant READ showPushToTalkVariant NOTIFY changed)
    Q_PROPERTY(QString firstName READ firstName NOTIFY changed)
    Q_PROPERTY(QString phrase READ phrase NOTIFY changed)
    // The push-to-talk key's name for its chip ("Right Ctrl").
    Q_PROPERTY(QString pushToTalkKey READ pushToTalkKey NOTIFY changed)
    // The dictation shortcut's chips in Linux names (["Alt", "Space"]); empty when none.
    Q_PROPERTY(QStringList shortcutChips READ shortcutChips NOTIFY changed)
    // {value, unit, label} of the four cards.
    Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)
    // {time, text} of the recent rows.
    Q_PROPERTY(QVariantList recentRows READ recentRows NOTIFY changed)
    // The text shown when there are no rows; empty when there are.
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)

public:
    HomePageModel(AppState& state, SettingsStore& settings, ShortcutRegistry& registry,
        SettingsAccount& account, const Clock& clock, QObject* parent = nullptr);

    bool showPushToTalkVariant() const;
    QString firstName() const;
    QString phrase() const;
    QString pushToTalkKey() const;
    QStringList shortcutChips() const;
    QVariantList cards() const;
    QVariantList recentRows() const;
    QString emptyText() const;

    Q_INVOKABLE void refresh() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();

private:
    AppState& m_state;
    SettingsStore& m_settings;
    ShortcutRegistry& m_registry;
    SettingsAccount& m_account;
    const Clock& m_clock;
    QTimer m_minute;
};
