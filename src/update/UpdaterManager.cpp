/*
 * Runs update checks. Each check reads the feed address, downloads the feed with size and time
 * limits, parses it with ReleaseFeed, and sets one status and text that the properties expose.
 * startCheck sends the request and finish handles the reply. setStatus is the only writer of the
 * status, and it clears the found release for every outcome except Checking and UpdateAvailable. A
 * non-null m_reply marks a check in flight, so only one request runs at a time.
 */
#include "update/UpdaterManager.h"

#include "core/LogManager.h"
#include "core/SettingsStore.h"
#include "update/AppVersion.h"

#include <QDesktopServices>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

const QString kTag = QStringLiteral("Updates");
// The transfer is aborted when no bytes move for 15 s; finish reports it as
// OperationCanceledError.
constexpr int kTransferTimeoutMs = 15000;

// Read at each check, so a changed setting applies from the next check on.
QUrl configuredFeed()
{
    const SettingsStore settings;
    const QString stored = settings.string(UpdaterManager::feedUrlKey);
    // An empty setting falls back to the build's default address; an empty result makes the check
    // report NotConfigured.
    return QUrl(stored.isEmpty() ? QStringLiteral(QUILLVOX_UPDATE_FEED_URL) : stored);
}

} // namespace

UpdaterManager& UpdaterManager::shared()
{
    // Created once with new and no parent, so it stays alive for as long as the program runs.
    static UpdaterManager* instance
        = new UpdaterManager(&configuredFeed, QVersionNumber::fromString(AppVersion::version()));
    return *instance;
}

UpdaterManager::UpdaterManager(FeedUrlSource feedUrl, QVersionNumber currentVersion, QObject* parent)
    : QObject(parent)
    , m_feedUrl(std::move(feedUrl))
    , m_current(std::move(currentVersion))
{
    // The first automatic check comes one interval after construction, not at once.
    m_timer.setInterval(checkIntervalMs);
    // Timer checks never count as asked for by the user.
    connect(&m_timer, &QTimer::timeout, this, [this] { startCheck(false); });
    m_timer.start();
}

void UpdaterManager::checkForUpdates()
{
    startCheck(true);
}

void UpdaterManager::openReleasePage() const
{
    // m_releaseUrl is set only by a check that found an update (Checking keeps it); an empty URL
    // fails the test, so nothing opens otherwise.
    if (isAcceptedReleaseUrl(m_releaseUrl))
        QDesktopServices::openUrl(m_releaseUrl);
}

void UpdaterManager::startCheck(bool userInitiated)
{
    // A running check is not started again, but a user request during it is kept, so checkFinished
    // reports it as user-initiated.
    if (m_reply) {
        m_userInitiated = m_userInitiated || userInitiated;
        return;
    }
    const QUrl feed = m_feedUrl ? m_feedUrl() : QUrl();
    // A check with no feed address still emits checkFinished, so a manual check always gets an
    // answer.
    if (feed.isEmpty()) {
        setStatus(Status::NotConfigured, QStringLiteral("No update feed is set up for this build"));
        Q_EMIT checkFinished(userInitiated);
        return;
    }
    // A plain http address to another machine ends the check as Failed and is logged.
    if (!isAcceptedReleaseUrl(feed)) {
        setStatus(Status::Failed, QStringLiteral("The update feed address must start with https://"));
        appLog(kTag, QStringLiteral("Refusing update feed address ") + feed.toDisplayString());
        Q_EMIT checkFinished(userInitiated);
        return;
    }
    // Assigned, not ORed: no check was in flight, and finish left this false.
    m_userInitiated = userInitiated;
    // Checking keeps the previous release and link.
    setStatus(Status::Checking, QStringLiteral("Checking for updates…"));
    QNetworkRequest request(feed);
    request.setTransferTimeout(kTransferTimeoutMs);
    // Follows only redirects that do not downgrade from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    m_reply = m_network.get(request);
    // The lambdas capture this raw pointer because finish clears m_reply.
    QNetworkReply* reply = m_reply;
    // Aborts once more than maxFeedBytes arrive, so an oversized feed ends as
    // OperationCanceledError instead of downloading in full.
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64) {
        if (received > maxFeedBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finish(reply); });
}

void UpdaterManager::finish(QNetworkReply* reply)
{
    // deleteLater keeps the reply valid until this function returns.
    reply->deleteLater();
    // Cleared before the signals below, so a check requested from a connected slot starts a new
    // request.
    m_reply = nullptr;
    const bool userInitiated = m_userInitiated;
    m_userInitiated = false;
    const QByteArray body = reply->readAll();
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The size test also rejects an over-limit body that arrived without an error.
    if (reply->error() != QNetworkReply::NoError || body.size() > maxFeedBytes) {
        QString why = reply->error() == QNetworkReply::OperationCanceledError || body.size() > maxFeedBytes
            ? QStringLiteral("the answer was too large or too slow")
            : reply->errorString();
        // An HTTP error code takes priority: 404 gives "the server answered 404". With no HTTP
        // response the code is 0.
        if (httpStatus >= 400)
            why = QStringLiteral("the server answered %1").arg(httpStatus);
        setStatus(Status::Failed, QStringLiteral("Could not check for updates: ") + why);
    } else {
        QString error;
        const std::optional<ReleaseFeed> feed = ReleaseFeed::parse(body, &error);
        if (!feed) {
            setStatus(Status::Failed, QStringLiteral("The update feed could not be read: ") + error);
        } else if (const std::optional<Release> newer = feed->newerThan(m_current)) {
            m_latest = newer->version;
            // This link already passed isAcceptedReleaseUrl in ReleaseFeed::parse.
            m_releaseUrl = newer->url;
            setStatus(Status::UpdateAvailable,
                QStringLiteral("Quillvox %1 is available (you have %2)")
                    .arg(newer->version.toString(), m_current.toString()));
        } else {
            setStatus(Status::UpToDate, QStringLiteral("You're up to date"));
        }
    }
    // Every finished check logs its final status text.
    appLog(kTag, m_statusText);
    Q_EMIT checkFinished(userInitiated);
}

void UpdaterManager::setStatus(Status status, const QString& text)
{
    // The found version and link stay only through UpdateAvailable and a new Checking.
    if (status != Status::UpdateAvailable && status != Status::Checking) {
        m_latest = QVersionNumber();
        m_releaseUrl = QUrl();
    }
    m_status = status;
    m_statusText = text;
    // Emitted on every call, even when status and text are unchanged.
    Q_EMIT statusChanged();
}
