#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>

// HS256 JSON Web Tokens and the small crypto helpers the stand-in needs.
namespace Jwt {

QByteArray base64Url(const QByteArray& data);
// Unpadded base64url of `count` bytes from OpenSSL's generator.
QByteArray randomToken(int count);
// A random version-4 UUID in text form.
QString randomUuid();
// Lower-case hex SHA-256, how codes and refresh tokens are stored.
QString sha256Hex(const QByteArray& data);
// Unpadded base64url SHA-256, the S256 PKCE challenge of a verifier.
QByteArray pkceChallenge(const QByteArray& verifier);

QByteArray sign(const QJsonObject& claims, const QByteArray& secret);

// A token made from `data` that only the holder of `secret` can compute.
QByteArray derivedToken(const QByteArray& data, const QByteArray& secret);

enum class Failure { Malformed, BadSignature, Expired, WrongAudience };
struct Verification {
    std::optional<QJsonObject> claims;
    Failure failure = Failure::Malformed;
};
// Checks the HS256 signature (constant-time), `exp` against `nowSeconds` and the
// audience "authenticated".
Verification verify(const QByteArray& token, const QByteArray& secret, qint64 nowSeconds);

} // namespace Jwt
