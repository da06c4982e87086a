/*
 * Keeps the session bytes in the desktop keyring through QtKeychain jobs, with a copy in memory as
 * fallback. Each call starts a job parented to the store and answers in its finished handler. Once
 * an error shows that no keyring is usable, the store switches to memory only for the rest of the
 * run, and later calls answer at once from m_memory. save and clear update the memory copy before
 * anything else, so it always matches the last request.
 */
#include "account/SessionStore.h"

#include "core/LogManager.h"

#include <qt6keychain/keychain.h>

namespace {

// Errors that mean "there is no usable keyring", as opposed to "nothing stored".
bool meansNoKeyring(QKeychain::Error error)
{
    // EntryNotFound is not in this set, so a read that finds nothing stored keeps the keyring in
    // use.
    return error == QKeychain::NoBackendAvailable || error == QKeychain::NotImplemented
        || error == QKeychain::AccessDenied || error == QKeychain::AccessDeniedByUser
        || error == QKeychain::OtherError;
}

} // namespace

KeychainSessionStore::KeychainSessionStore(const QString& service, const QString& key, QObject* parent)
    : SessionStore(parent)
    , m_service(service)
    , m_key(key)
{
}

void KeychainSessionStore::keyringUnavailable(const QString& why)
{
    // The guard makes the log line and the signal happen once, on the first failure.
    if (!m_keyringAvailable)
        return;
    m_keyringAvailable = false;
    appLog(QStringLiteral("Auth"),
        QStringLiteral("No keyring available (%1): sign-in will not be remembered").arg(why));
    Q_EMIT remembersAcrossRestartsChanged();
}

void KeychainSessionStore::load(std::function<void(std::optional<QByteArray>)> done)
{
    if (!m_keyringAvailable) {
        done(m_memory);
        return;
    }
    auto* job = new QKeychain::ReadPasswordJob(m_service, this);
    job->setKey(m_key);
    // Turning off the insecure fallback stops QtKeychain from writing the session to a plain file
    // when no keyring exists.
    job->setInsecureFallback(false);
    connect(job, &QKeychain::Job::finished, this, [this, job, done = std::move(done)] {
        if (job->error() == QKeychain::NoError) {
            done(job->binaryData());
            return;
        }
        if (meansNoKeyring(job->error()))
            keyringUnavailable(job->errorString());
        // Any read failure, including a missing entry, answers with the memory copy, which stays
        // empty until something is saved this run.
        done(m_memory);
    });
    job->start();
}

void KeychainSessionStore::save(const QByteArray& data, std::function<void()> done)
{
    m_memory = data;
    if (!done)
        done = [] {};
    if (!m_keyringAvailable) {
        done();
        return;
    }
    auto* job = new QKeychain::WritePasswordJob(m_service, this);
    job->setKey(m_key);
    job->setInsecureFallback(false);
    job->setBinaryData(data);
    connect(job, &QKeychain::Job::finished, this, [this, job, done = std::move(done)] {
        // Every write error switches the store to memory only, not just the errors meansNoKeyring
        // lists; the data is already in m_memory, so done still runs.
        if (job->error() != QKeychain::NoError)
            keyringUnavailable(job->errorString());
        done();
    });
    job->start();
}

void KeychainSessionStore::clear(std::function<void()> done)
{
    m_memory.reset();
    if (!done)
        done = [] {};
    if (!m_keyringAvailable) {
        done();
        return;
    }
    auto* job = new QKeychain::DeletePasswordJob(m_service, this);
    job->setKey(m_key);
    job->setInsecureFallback(false);
    connect(job, &QKeychain::Job::finished, this, [job, done = std::move(done)] {
        // Deleting an entry that was never stored is not logged. A delete failure never switches
        // the store to memory only.
        if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
            appLog(QStringLiteral("Auth"),
                QStringLiteral("Could not remove the stored session: ") + job->errorString());
        done();
    });
    job->start();
}
