#pragma once

#include "update/ReleaseFeed.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVersionNumber>
#include <functional>

class QNetworkReply;

// Looks for a newer version in the release feed (a setting) and tells the user,
// with a link to the release. It never downloads or runs anything. Once created
// it checks every hour on its own; the tray menu and the Updates page ask for a
// check now. GUI thread only.
class UpdaterManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY statusChanged)
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY statusChanged)
    Q_PROPERTY(QString latestVersion READ latestVersion NOTIFY statusChanged)
    Q_PROPERTY(QUrl releaseUrl READ releaseUrl NOTIFY statusChanged)

public:
    enum class Status { Idle, NotConfigured, Checking, UpToDate, UpdateAvailable, Failed };
    Q_ENUM(Status)

    // Settings key of the feed address.
    static inline const QString feedUrlKey = QStringLiteral("updates.feedUrl");
    static constexpr int checkIntervalMs = 3600 * 1000;
    static constexpr qint64 maxFeedBytes = qint64{1024} * 1024;

    // Reads the feed address at the moment of each check.
    using FeedUrlSource = std::function<QUrl()>;

    // The program's instance (feed from the user's settings, else the build's
    // default; this program's version); created on first use.
    static UpdaterManager& shared();

    UpdaterManager(FeedUrlSource feedUrl, QVersionNumber currentVersion, QObject* parent = nullptr);

    Status status() const { return m_status; }
    QString statusText() const { return m_statusText; }
    bool isChecking() const { return m_status == Status::Checking; }
    bool updateAvailable() const { return m_status == Status::UpdateAvailable; }
    QString latestVersion() const { return m_latest.toString(); }
    QUrl releaseUrl() const { return m_releaseUrl; }
    bool isAutomaticCheckScheduled() const { return m_timer.isActive(); }
    int automaticCheckInterval() const { return m_timer.interval(); }

    // A check the user asked for. A check already under way is not started twice.
    Q_INVOKABLE void checkForUpdates();
    // Opens the release page of the newer version in the browser.
    Q_INVOKABLE void openReleasePage() const;

Q_SIGNALS:
    void statusChanged();
    // A check finished (any outcome); `userInitiated` tells a manual check.
    void checkFinished(bool userInitiated);

private:
    void startCheck(bool userInitiated);
    void finish(QNetworkReply* reply);
    void setStatus(Status status, const QString& text);

    FeedUrlSource m_feedUrl;
    QVersionNumber m_current;
    QNetworkAccessManager m_network;
    QTimer m_timer;
    QPointer<QNetworkReply> m_reply;
    bool m_userInitiated = false;
    Status m_status = Status::Idle;
    QString m_statusText;
    QVersionNumber m_latest;
    QUrl m_releaseUrl;
};
