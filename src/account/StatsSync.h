#pragma once

#include "account/BackendRecords.h"
#include "core/interfaces/DictationSync.h"

#include <QJsonArray>
#include <QList>
#include <QObject>
#include <functional>
#include <optional>

class AuthManager;
class Clock;
class SettingsStore;
struct Session;

// Keeps the signed-in user's statistics in the backend, saves one metadata row
// per dictation (never the text, never audio) and reads back the profile and the
// recent dictations. Every call acts for the current session's user and does
// nothing at all while nobody is signed in; failures are logged ("Stats") and
// otherwise ignored, except that a dictation row that could not be saved waits
// in a file and goes out with the next save. `done` callbacks run when the call
// has finished either way.
class StatsSync : public QObject, public DictationSync {
    Q_OBJECT

public:
    // Created on first use over AuthManager::shared() and the user's settings.
    static StatsSync& shared();

    // `pendingRowsPath`: the file that keeps dictation rows not yet saved.
    StatsSync(AuthManager& auth, SettingsStore& settings, const Clock& clock, QString pendingRowsPath,
        QObject* parent = nullptr);

    void fetchProfile(const std::function<void()>& done = {});
    void pullAndMerge(const std::function<void()>& done = {});
    void fetchRecentDictations(int limit, const std::function<void()>& done = {});
    void saveDictation(const QString& text, int wordCount, qint64 durationSeconds,
        const std::optional<QString>& language, const QString& model,
        std::function<void()> finished) override;
    void push() override { push(nullptr); }
    void push(const std::function<void()>& done);

    const std::optional<UserProfile>& profile() const { return m_profile; }
    const QList<DictationRecord>& recentDictations() const { return m_recentDictations; }

    // Larger totals and streak win; the later day brings its words-today count,
    // and on the same day the local count stays.
    static void merge(SettingsStore& settings, const RemoteStats& remote);

Q_SIGNALS:
    void profileChanged();
    void recentDictationsChanged();

private:
    // Runs `work` with a usable session, or only `done` when nobody is signed in.
    void forSignedInUser(std::function<void(const Session&)> work, std::function<void()> done);
    QJsonArray pendingRows() const;
    void storePendingRows(const QJsonArray& rows) const;
    // Sends the session user's waiting rows one by one, oldest first; stops at the
    // first that fails for a reason that may pass (network, server trouble).
    void sendPendingRows(const Session& session, const std::function<void()>& done);

    AuthManager& m_auth;
    SettingsStore& m_settings;
    const Clock& m_clock;
    QString m_pendingRowsPath;
    std::optional<UserProfile> m_profile;
    QList<DictationRecord> m_recentDictations;
};
