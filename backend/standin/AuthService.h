#pragma once

#include "backend/standin/HttpAnswer.h"
#include "backend/standin/StandinConfig.h"

#include <QJsonObject>
#include <QMap>
#include <QUrlQuery>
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
    // A new session for the user, answered as the token endpoint's 200 body.
    HttpAnswer issueSession(const QString& userId, const QString& sessionId);
    QJsonObject userJson(const QString& userId);
    static qint64 now();

    Database& m_db;
    const StandinConfig& m_config;
};
