/*
 * Syncs per-user statistics and dictation metadata with the backend through AuthManager's client,
 * and acts only when a valid session is at hand. Each public call goes through forSignedInUser,
 * which asks AuthManager for a usable session and then runs the work, or only done. Network
 * answers come back in callbacks guarded by a QPointer, so an answer that arrives after
 * destruction does nothing. Dictation rows are first appended to a JSON file and then sent one at
 * a time, and the file is read again at each step.
 */
#include "account/StatsSync.h"

#include "account/AuthManager.h"
#include "account/SupabaseClient.h"
#include "core/Clock.h"
#include "core/LogManager.h"
#include "core/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUuid>

namespace {

const QString logTag = QStringLiteral("Stats");

void run(const std::function<void()>& f)
{
    // Empty callbacks are accepted everywhere; calling an empty std::function directly would throw
    // bad_function_call.
    if (f)
        f();
}

QString failureText(const BackendResult& result)
{
    // A result with no error object gives an empty string, which callers read as no failure.
    return result.error ? result.error->description() : QString();
}

QString decodeFailure(const QString& problem)
{
    return BackendError::decode(problem).description();
}

} // namespace

StatsSync& StatsSync::shared()
{
    // Function-local statics are built on the first call, and the shown code never deletes them.
    static SettingsStore* const settings = new SettingsStore();
    static StatsSync* const instance = new StatsSync(AuthManager::shared(), *settings, Clock::system(),
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
            + QStringLiteral("/pending-dictations.json"));
    return *instance;
}

StatsSync::StatsSync(
    AuthManager& auth, SettingsStore& settings, const Clock& clock, QString pendingRowsPath, QObject* parent)
    : QObject(parent)
    , m_auth(auth)
    , m_settings(settings)
    , m_clock(clock)
    , m_pendingRowsPath(std::move(pendingRowsPath))
{
}

void StatsSync::forSignedInUser(std::function<void(const Session&)> work, std::function<void()> done)
{
    // Checked first so that when nobody is signed in no session is requested and done runs right
    // away.
    if (!m_auth.isSignedIn()) {
        run(done);
        return;
    }
    m_auth.withValidSession([self = QPointer<StatsSync>(this), work = std::move(work),
                                done = std::move(done)](const std::optional<Session>& session) {
        // If this object is gone, neither work nor done runs.
        if (!self)
            return;
        // With no session (refresh failed or the user signed out meanwhile), only done runs.
        if (session)
            work(*session);
        else
            run(done);
    });
}

void StatsSync::fetchProfile(const std::function<void()>& done)
{
    forSignedInUser(
        [this, done](const Session& session) {
            m_auth.client().selectSingle(QStringLiteral("profiles"), QStringLiteral("id"), session.user.id,
                session.accessToken,
                [this, self = QPointer<StatsSync>(this), done](const BackendResult& result) {
                    if (!self)
                        return; // answered after this object went away
                    // problem starts as the request's error and is replaced by the decode reason
                    // when the row does not parse; m_profile changes only on a successful decode.
                    QString problem = failureText(result);
                    if (result.ok()) {
                        if (auto profile = UserProfile::fromJson(result.json().object(), &problem)) {
                            m_profile = std::move(profile);
                            Q_EMIT profileChanged();
                        } else {
                            problem = decodeFailure(problem);
                        }
                    }
                    if (!problem.isEmpty())
                        appLog(logTag, QStringLiteral("Profile fetch failed: ") + problem);
                    run(done);
                });
        },
        done);
}

void StatsSync::fetchRecentDictations(int limit, const std::function<void()>& done)
{
    forSignedInUser(
        [this, limit, done](const Session& session) {
            m_auth.client().selectList(QStringLiteral("dictations"), QStringLiteral("user_id"),
                session.user.id, QStringLiteral("created_at"), limit, session.accessToken,
                [this, self = QPointer<StatsSync>(this), done](const BackendResult& result) {
                    if (!self)
                        return; // answered after this object went away
                    QString problem = failureText(result);
                    QList<DictationRecord> records;
                    if (result.ok()) {
                        // A non-array body sets a problem, and the loop then sees an empty array,
                        // so no rows are kept.
                        if (!result.json().isArray())
                            problem = decodeFailure(QStringLiteral("expected a list of rows"));
                        for (const auto& row : result.json().array()) {
                            auto record = DictationRecord::fromJson(row.toObject(), &problem);
                            if (!record) {
                                // One bad row rejects the whole batch: problem becomes non-empty,
                                // so the previous list stays.
                                problem = decodeFailure(problem);
                                break;
                            }
                            records.append(*record);
                        }
                    }
                    // An empty list with no error still replaces the stored list and emits, which
                    // clears old entries.
                    if (problem.isEmpty()) {
                        m_recentDictations = records;
                        Q_EMIT recentDictationsChanged();
                    } else {
                        appLog(logTag, QStringLiteral("Fetch dictations failed: ") + problem);
                    }
                    run(done);
                });
        },
        done);
}

void StatsSync::pullAndMerge(const std::function<void()>& done)
{
    forSignedInUser(
        [this, done](const Session& session) {
            m_auth.client().selectSingle(QStringLiteral("user_stats"), QStringLiteral("user_id"),
                session.user.id, session.accessToken,
                [this, self = QPointer<StatsSync>(this), done](const BackendResult& result) {
                    if (!self)
                        return; // answered after this object went away
                    QString problem = failureText(result);
                    std::optional<RemoteStats> remote;
                    if (result.ok()) {
                        remote = RemoteStats::fromJson(result.json().object(), &problem);
                        if (!remote)
                            problem = decodeFailure(problem);
                    }
                    if (remote) {
                        merge(m_settings, *remote);
                        appLog(logTag, QStringLiteral("Pulled remote stats and merged"));
                    } else {
                        // A missing user_stats row, as on a first sign-in, takes this path and
                        // leaves the local settings untouched.
                        appLog(logTag, QStringLiteral("Pull failed (may be first login): ") + problem);
                    }
                    run(done);
                });
        },
        done);
}

void StatsSync::merge(SettingsStore& settings, const RemoteStats& remote)
{
    using Keys = SettingsStore::Keys;
    // Totals only grow. For example, local 120 words against remote 90 keeps 120, so merging the
    // same remote row twice changes nothing.
    settings.setInteger(
        Keys::totalDictations, std::max(settings.integer(Keys::totalDictations), remote.totalDictations));
    settings.setInteger(Keys::totalWords, std::max(settings.integer(Keys::totalWords), remote.totalWords));
    settings.setReal(
        Keys::totalDurationSeconds, std::max(settings.real(Keys::totalDurationSeconds), remote.totalSeconds));
    settings.setInteger(Keys::streakDays, std::max(settings.integer(Keys::streakDays), remote.streakDays));
    // Day strings compare chronologically; the later day's count wins, and on the
    // same day the local count stays.
    if (settings.string(Keys::lastDictationDay) < remote.lastDictationDay) {
        settings.setInteger(Keys::wordsToday, remote.wordsToday);
        settings.setString(Keys::lastDictationDay, remote.lastDictationDay);
    }
}

void StatsSync::saveDictation(const QString& /*text*/, int wordCount, qint64 durationSeconds,
    const std::optional<QString>& language, const QString& model, std::function<void()> finished)
{
    forSignedInUser(
        [this, wordCount, durationSeconds, language, model, finished](const Session& session) {
            DictationRecord record;
            // A fresh UUID per dictation lets a resend after a lost answer be recognised as a
            // duplicate (409) instead of becoming a second row.
            record.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            record.userId = session.user.id;
            // The dictated text never leaves the machine.
            record.text = QString();
            record.wordCount = wordCount;
            record.durationSeconds = durationSeconds;
            record.language = language;
            if (!model.isEmpty())
                record.model = model;
            // The time is taken when the dictation is saved here, so a row sent later still
            // carries its own moment.
            record.createdAt = m_clock.now().toUTC().toString(Qt::ISODateWithMs);
            // On disk first: what the backend does not take now goes out later.
            QJsonArray rows = pendingRows();
            rows.append(record.toJson());
            storePendingRows(rows);
            // Sending also drains rows left from earlier failures, not just the new one.
            sendPendingRows(session, finished);
        },
        finished);
}

QJsonArray StatsSync::pendingRows() const
{
    QFile file(m_pendingRowsPath);
    // A missing or unreadable file means nothing is waiting. Contents that do not parse as an
    // array also give an empty array, so they are overwritten at the next store.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).array();
}

void StatsSync::storePendingRows(const QJsonArray& rows) const
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the previous list intact.
    QDir().mkpath(QFileInfo(m_pendingRowsPath).absolutePath());
    QSaveFile file(m_pendingRowsPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(rows).toJson(QJsonDocument::Compact)) < 0
        || !file.commit())
        appLog(logTag, QStringLiteral("Could not keep unsaved dictation rows: ") + file.errorString());
}

void StatsSync::sendPendingRows(const Session& session, const std::function<void()>& done)
{
    QJsonObject next;
    const QJsonArray waiting = pendingRows();
    // Rows of other users stay in the file untouched. Only this user's first row is sent, which is
    // the oldest because rows are appended.
    for (const auto& row : waiting) {
        if (row.toObject().value(QStringLiteral("user_id")).toString() == session.user.id) {
            next = row.toObject();
            break;
        }
    }
    // No waiting row for this user ends the chain.
    if (next.isEmpty()) {
        run(done);
        return;
    }
    m_auth.client().insert(QStringLiteral("dictations"), next, session.accessToken,
        [this, self = QPointer<StatsSync>(this), session, next, done](const BackendResult& result) {
            // If the object is gone mid-chain, done still runs so the caller is not left waiting,
            // and the row stays on disk.
            if (!self) {
                run(done);
                return;
            }
            // A row the backend already has (sent before, answer lost) is saved; a row
            // it refuses outright would block the rest forever and is dropped.
            const int status = result.error ? result.error->status : result.status;
            const bool duplicate = status == 409;
            const bool mayPass = !result.ok() && !duplicate
                && (status == 0 || status >= 500 || status == 401 || status == 408 || status == 429);
            const qint64 words = next.value(QStringLiteral("word_count")).toInteger();
            if (mayPass) {
                appLog(logTag, QStringLiteral("Dictation save failed: ") + failureText(result));
                // Returning here keeps this row and every row after it for the next save.
                run(done);
                return;
            }
            if (result.ok() || duplicate)
                appLog(
                    logTag, QStringLiteral("Saved dictation metadata (%1 words, no text synced)").arg(words));
            else
                appLog(logTag, QStringLiteral("Dictation save refused, row dropped: ") + failureText(result));
            QJsonArray rows = pendingRows();
            // Removal is by id against a fresh read, since the file may have changed while the
            // request was out.
            for (qsizetype i = 0; i < rows.size(); ++i) {
                if (rows.at(i).toObject().value(QStringLiteral("id")) == next.value(QStringLiteral("id"))) {
                    rows.removeAt(i);
                    break;
                }
            }
            storePendingRows(rows);
            // The callback calls this method again to send the next waiting row; the chain ends
            // when none remains or one may pass.
            sendPendingRows(session, done);
        });
}

void StatsSync::push(const std::function<void()>& done)
{
    forSignedInUser(
        [this, done](const Session& session) {
            using Keys = SettingsStore::Keys;
            RemoteStats stats;
            stats.userId = session.user.id;
            stats.totalDictations = m_settings.integer(Keys::totalDictations);
            stats.totalWords = m_settings.integer(Keys::totalWords);
            stats.totalSeconds = m_settings.real(Keys::totalDurationSeconds);
            stats.wordsToday = m_settings.integer(Keys::wordsToday);
            stats.streakDays = m_settings.integer(Keys::streakDays);
            stats.lastDictationDay = m_settings.string(Keys::lastDictationDay);
            // ISODate carries no milliseconds, matching the RemoteStats field's format.
            stats.updatedAt = m_clock.now().toUTC().toString(Qt::ISODate);
            // The upsert writes the local values over the stored row, so a larger remote total
            // survives only if pullAndMerge merged it into the settings earlier.
            m_auth.client().upsert(QStringLiteral("user_stats"), stats.toJson(), session.accessToken,
                [done](const BackendResult& result) {
                    if (result.ok())
                        appLog(logTag, QStringLiteral("Pushed stats to Supabase"));
                    else
                        appLog(logTag,
                            QStringLiteral("Push failed (will retry next dictation): ")
                                + failureText(result));
                    run(done);
                });
        },
        done);
}
