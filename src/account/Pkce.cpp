/*
 * Builds PKCE values from the system random generator. The verifier and the state are random bytes
 * written as unpadded base64url, and the challenge is the same encoding of the verifier's SHA-256
 * digest.
 */
#include "account/Pkce.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QRandomGenerator>

namespace {

constexpr auto urlOptions = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

QString randomBase64Url(int bytes)
{
    QByteArray data(bytes, '\0');
    QRandomGenerator::system()->generate(data.begin(), data.end());
    return QString::fromLatin1(data.toBase64(urlOptions));
}

} // namespace

namespace Pkce {

QString newVerifier()
{
    return randomBase64Url(64);
}

QString challenge(const QString& verifier)
{
    // toLatin1 loses nothing here because a verifier holds only base64url characters; the 32-byte
    // digest encodes to 43 characters.
    return QString::fromLatin1(
        QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256).toBase64(urlOptions));
}

QString newState()
{
    return randomBase64Url(32);
}

} // namespace Pkce
