#pragma once

#include "account/BackendError.h"
#include "account/Secrets.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkRequest;

// The answer to one backend call: the status and body, or why it failed
// (any status outside 2xx is a failure).
struct BackendResult {
    int status = 0;
    QByteArray body;
    std::optional<BackendError> error;

    bool ok() const { return !error.has_value(); }
    QJsonDocument json() const { return QJsonDocument::fromJson(body); }
};

// Our small client for a Supabase project: the Auth server's PKCE endpoints
// and the PostgREST calls the program makes. Every request carries the
// publishable key as `apikey`, and `Authorization: Bearer` with the user's
// access token when one is given, else the key. Lives on the GUI thread; each
// call answers once, later, through its callback.
class SupabaseClient : public QObject {
    Q_OBJECT

public:
    using Callback = std::function<void(const BackendResult&)>;

    explicit SupabaseClient(BackendConfig config, QObject* parent = nullptr);

    const BackendConfig& config() const { return m_config; }
    void setTimeout(int milliseconds) { m_timeoutMs = milliseconds; }

    // Auth
    QUrl authorizeUrl(const QString& provider, const QString& redirectTo, const QString& codeChallenge) const;
    void exchangeCode(const QString& authCode, const QString& codeVerifier, Callback done);
    void refreshSession(const QString& refreshToken, Callback done);
    void fetchUser(const QString& accessToken, Callback done);
    void signOut(const QString& accessToken, Callback done);

    // PostgREST
    void selectSingle(const QString& table, const QString& column, const QString& value,
        const QString& accessToken, Callback done);
    void selectList(const QString& table, const QString& column, const QString& value,
        const QString& orderColumn, int limit, const QString& accessToken, Callback done);
    void insert(const QString& table, const QJsonObject& row, const QString& accessToken, Callback done);
    void upsert(const QString& table, const QJsonObject& row, const QString& accessToken, Callback done);

private:
    QUrl endpoint(const QString& path, const QString& query = {}) const;
    QNetworkRequest request(const QUrl& url, const QString& accessToken, bool auth) const;
    void post(const QNetworkRequest& request, const QByteArray& body, Callback done);
    void get(const QNetworkRequest& request, Callback done);
    void finish(class QNetworkReply* reply, Callback done);
    QString selectQuery(const QString& column, const QString& value) const;

    BackendConfig m_config;
    QNetworkAccessManager* m_network;
    int m_timeoutMs = 30000;
};
