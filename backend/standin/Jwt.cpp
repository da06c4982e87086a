/*
 * Implements HS256 signing and verification on OpenSSL's HMAC and random generator, plus the
 * hashing and token helpers built on them. sign encodes a compact JSON header and the claims as
 * unpadded base64url and appends the HMAC of that text. verify splits the same three parts,
 * decodes them strictly and recomputes the HMAC, and reads the claims only after the signature
 * matches. OpenSSL failures surface as std::runtime_error rather than as empty results.
 */
#include "backend/standin/Jwt.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QList>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <optional>
#include <stdexcept>

namespace Jwt {

namespace {

constexpr auto urlOptions = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

QByteArray hmacSha256(const QByteArray& data, const QByteArray& secret)
{
    // HMAC writes at most EVP_MAX_MD_SIZE bytes and reports the real count in `length`, 32 for
    // SHA-256.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), secret.constData(), static_cast<int>(secret.size()),
            reinterpret_cast<const unsigned char*>(data.constData()), static_cast<size_t>(data.size()), out,
            &length))
        throw std::runtime_error("HMAC-SHA256 failed");
    return QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(length));
}

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, '\0');
    // RAND_bytes returns 1 only on success; any other result throws, so zero-filled bytes are
    // never handed out as a token.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1)
        throw std::runtime_error("The random generator failed");
    return bytes;
}

// The bytes of a strict base64url text (no padding, no other characters, no
// unused bits set), or nothing: a token with anything appended is not the token.
std::optional<QByteArray> strictBase64Url(const QByteArray& text)
{
    auto decoded = QByteArray::fromBase64Encoding(text, urlOptions | QByteArray::AbortOnBase64DecodingErrors);
    // Decoding alone can accept texts that differ from the canonical encoding of the same bytes;
    // requiring the re-encoding to equal the input rejects them.
    if (!decoded || decoded.decoded.toBase64(urlOptions) != text)
        return std::nullopt;
    return decoded.decoded;
}

} // namespace

QByteArray base64Url(const QByteArray& data)
{
    return data.toBase64(urlOptions);
}

QByteArray randomToken(int count)
{
    return base64Url(randomBytes(count));
}

QString randomUuid()
{
    QByteArray b = randomBytes(16);
    // Forces the version nibble of byte 6 to 4 and the top two bits of byte 8 to 10, the RFC 4122
    // layout of a random UUID.
    b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
    // 16 bytes give 32 hex digits, grouped 8-4-4-4-12 below.
    const QByteArray hex = b.toHex();
    return QString::fromLatin1(
        hex.left(8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-' + hex.mid(20));
}

QString sha256Hex(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

QByteArray pkceChallenge(const QByteArray& verifier)
{
    return base64Url(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256));
}

QByteArray sign(const QJsonObject& claims, const QByteArray& secret)
{
    const QJsonObject header{
        {QStringLiteral("alg"), QStringLiteral("HS256")}, {QStringLiteral("typ"), QStringLiteral("JWT")}};
    // The signing input is exactly the text before the last dot of the token, which is what verify
    // recomputes the HMAC over.
    const QByteArray signingInput = base64Url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + '.'
        + base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    return signingInput + '.' + base64Url(hmacSha256(signingInput, secret));
}

QByteArray derivedToken(const QByteArray& data, const QByteArray& secret)
{
    // The prefix keeps these MACs apart from JWT signatures made with the same secret, because a
    // signing input holds only base64url characters and dots, never a colon.
    return base64Url(hmacSha256("derived-token:" + data, secret));
}

Verification verify(const QByteArray& token, const QByteArray& secret, qint64 nowSeconds)
{
    Verification result;
    const QList<QByteArray> parts = token.split('.');
    // Anything other than three dot-separated parts, for example a token with a fourth part
    // appended, keeps the default failure Malformed.
    if (parts.size() != 3)
        return result;
    const std::optional<QByteArray> headerBytes = strictBase64Url(parts[0]);
    const std::optional<QByteArray> payloadBytes = strictBase64Url(parts[1]);
    if (!headerBytes || !payloadBytes)
        return result;
    const auto header = QJsonDocument::fromJson(*headerBytes).object();
    // The algorithm is checked before any MAC work; a header naming any other algorithm is
    // Malformed, not verified some other way.
    if (header.value(QStringLiteral("alg")).toString() != QLatin1String("HS256"))
        return result;
    const QByteArray expected = hmacSha256(parts[0] + '.' + parts[1], secret);
    // A signature that is not strict base64url becomes empty bytes, which fail the length test, so
    // it is reported as BadSignature.
    const QByteArray given = strictBase64Url(parts[2]).value_or(QByteArray());
    // The length is compared first because CRYPTO_memcmp compares a fixed count, and its running
    // time does not depend on where the bytes differ.
    if (given.size() != expected.size()
        || CRYPTO_memcmp(given.constData(), expected.constData(), static_cast<size_t>(given.size())) != 0) {
        result.failure = Failure::BadSignature;
        return result;
    }
    const QJsonDocument payload = QJsonDocument::fromJson(*payloadBytes);
    if (!payload.isObject())
        return result;
    const QJsonObject claims = payload.object();
    // A missing or non-numeric exp counts as Expired, as does exp equal to now: exp 1000 with now
    // 1000 fails. Fractions are truncated before the comparison.
    if (!claims.value(QStringLiteral("exp")).isDouble()
        || static_cast<qint64>(claims.value(QStringLiteral("exp")).toDouble()) <= nowSeconds) {
        result.failure = Failure::Expired;
        return result;
    }
    if (claims.value(QStringLiteral("aud")).toString() != QLatin1String("authenticated")) {
        result.failure = Failure::WrongAudience;
        return result;
    }
    // Callers tell success by `claims` being set; `failure` keeps its default then.
    result.claims = claims;
    return result;
}

} // namespace Jwt
