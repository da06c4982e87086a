/*
 * Turns the Auth server's session JSON, or the form toJson writes, into a Session with its user.
 * fromJson requires both tokens, an expiry and a user id that parses as a UUID. toJson stores the
 * expiry as an absolute expires_at together with the raw user object, so a stored session read
 * back keeps its expiry and rebuilds the same user fields.
 */
#include "account/Session.h"

#include <QUuid>

namespace {

// A missing or non-string value gives an empty string.
QString text(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString();
}

SessionUser userFromJson(const QJsonObject& json)
{
    SessionUser user;
    user.raw = json;
    user.id = text(json, "id");
    user.email = text(json, "email");
    const QJsonObject meta = json.value(QStringLiteral("user_metadata")).toObject();
    user.fullName = text(meta, "full_name");
    // Falls back to name when full_name is absent or empty.
    if (user.fullName.isEmpty())
        user.fullName = text(meta, "name");
    user.avatarUrl = text(meta, "avatar_url");
    user.provider = text(json.value(QStringLiteral("app_metadata")).toObject(), "provider");
    return user;
}

} // namespace

std::optional<Session> Session::fromJson(const QJsonObject& json, qint64 nowSeconds, QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    Session session;
    session.accessToken = text(json, "access_token");
    session.refreshToken = text(json, "refresh_token");
    session.tokenType = text(json, "token_type");
    if (session.accessToken.isEmpty() || session.refreshToken.isEmpty())
        return fail(QStringLiteral("the session has no tokens"));
    // expires_at wins over expires_in. For example, expires_in 3600 read when nowSeconds is 1000
    // gives expiresAt 4600; a stored session always carries expires_at.
    if (json.value(QStringLiteral("expires_at")).isDouble())
        session.expiresAt = static_cast<qint64>(json.value(QStringLiteral("expires_at")).toDouble());
    else if (json.value(QStringLiteral("expires_in")).isDouble())
        session.expiresAt
            = nowSeconds + static_cast<qint64>(json.value(QStringLiteral("expires_in")).toDouble());
    else
        return fail(QStringLiteral("the session has no expiry"));
    session.user = userFromJson(json.value(QStringLiteral("user")).toObject());
    // QUuid::fromString gives the null UUID for empty or malformed text, so a missing user object
    // also fails here.
    if (QUuid::fromString(session.user.id).isNull())
        return fail(QStringLiteral("the session has no valid user id"));
    return session;
}

QJsonObject Session::toJson() const
{
    return {{QStringLiteral("access_token"), accessToken}, {QStringLiteral("refresh_token"), refreshToken},
        {QStringLiteral("token_type"), tokenType}, {QStringLiteral("expires_at"), expiresAt},
        {QStringLiteral("user"), user.raw}};
}
