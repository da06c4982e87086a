#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// The signed-in user as the Auth server describes them.
struct SessionUser {
    QString id; // UUID text
    QString email;
    QString fullName; // user_metadata.full_name, else .name
    QString avatarUrl;
    QString provider; // app_metadata.provider
    QJsonObject raw; // the whole user object, kept for storage
};

// A signed-in session: tokens, their expiry and the user. Never logged.
struct Session {
    QString accessToken;
    QString refreshToken;
    QString tokenType;
    qint64 expiresAt = 0; // unix seconds
    SessionUser user;

    // A session counts as expired with less than this left.
    static constexpr qint64 expiryMarginSeconds = 30;

    bool isExpired(qint64 nowSeconds) const { return expiresAt - nowSeconds < expiryMarginSeconds; }

    // From the token endpoint's answer or our stored form; `expires_at` is
    // computed from `expires_in` when missing. Fails without tokens or a user id.
    static std::optional<Session> fromJson(
        const QJsonObject& json, qint64 nowSeconds, QString* error = nullptr);
    QJsonObject toJson() const;
};
