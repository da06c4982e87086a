#pragma once

#include "backend/standin/HttpAnswer.h"
#include "backend/standin/StandinConfig.h"

#include <QJsonObject>
#include <QMap>
#include <QUrlQuery>
#include <deque>
#include <optional>

class Database;

// The Auth server subset: the PKCE authorize step with a local consent page,
// the code exchange, refresh-token rotation, the user endpoint and logout.
class AuthService {
public:
    AuthService(Database& db, const StandinConfig& config);

    HttpAnswer authorizePage(const QUrlQuery& query) const;
    HttpAnswer consent(const QMap<QString, QString>& form);
    HttpAnswer token(const QString& grantType, const QByteArray& body, bool versioned);
    HttpAnswer user(const QByteArray& bearer, bool versioned);
    HttpAnswer logout(const QByteArray& bearer, const QString& scope, bool versioned);

    // The claims of a valid access token, or the 401 answer for a bad one.
    struct Caller {
        std::optional<QJsonObject> claims;
        HttpAnswer refusal;
    };
    Caller verifyAccessToken(const QByteArray& bearer, bool versioned) const;

private:
    // A valid access token whose session still exists (not signed out).
    Caller verifyLiveSession(const QByteArray& bearer, bool versioned);

    struct AuthorizeRequest {
        QString provider;
        QString redirectTo;
        QString codeChallenge;
    };
    std::optional<AuthorizeRequest> readAuthorizeRequest(
        const QMap<QString, QString>& fields, QString* problem) const;
    HttpAnswer exchangeCode(const QJsonObject& body, bool versioned);
    HttpAnswer refresh(const QJsonObject& body, bool versioned);
    // Stores `refreshToken` for the session, issued at `issuedAt`.
    void storeRefreshToken(const QString& refreshToken, const QString& sessionId, qint64 issuedAt);
    // The token endpoint's 200 body; the same arguments give the same answer.
    HttpAnswer tokenAnswer(
        const QString& userId, const QString& sessionId, const QString& refreshToken, qint64 issuedAt);
    // Rotation makes the next refresh token from the last one, so that the same
    // token sent again can be given the same successor.
    QString successorOf(const QString& refreshToken) const;
    bool allowConsent();
    QJsonObject userJson(const QString& userId);
    static qint64 now();

    Database& m_db;
    const StandinConfig& m_config;
    std::deque<qint64> m_recentConsentsMs;
};
