#pragma once

#include <QString>

// Proof Key for Code Exchange (RFC 7636, S256) and the sign-in attempt's state.
namespace Pkce {
// 64 random bytes as unpadded base64url: 86 characters of [A-Za-z0-9_-].
QString newVerifier();
// Unpadded base64url of SHA-256(verifier).
QString challenge(const QString& verifier);
// A random value that ties a callback to the attempt that started it.
QString newState();
} // namespace Pkce
