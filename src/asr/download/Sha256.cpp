/*
 * Wraps an OpenSSL digest context to hash a stream in pieces. The constructor allocates and
 * initialises the context, add feeds it bytes, reset starts it over, and hexDigest finishes a copy
 * so hashing can continue afterwards.
 */
#include "asr/download/Sha256.h"

#include <openssl/evp.h>
#include <stdexcept>

namespace download {

void Sha256::FreeContext::operator()(evp_md_ctx_st* context) const
{
    EVP_MD_CTX_free(context);
}

Sha256::Sha256()
    : m_context(EVP_MD_CTX_new())
{
    reset();
}

Sha256::~Sha256() = default;

void Sha256::reset()
{
    // A null context from a failed allocation also throws here, so the constructor throws instead
    // of leaving an unusable object.
    if (!m_context || EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

void Sha256::add(const QByteArray& bytes)
{
    EVP_DigestUpdate(m_context.get(), bytes.constData(), static_cast<size_t>(bytes.size()));
}

QByteArray Sha256::hexDigest() const
{
    // Finish a copy so more bytes may still be added to this one.
    const std::unique_ptr<evp_md_ctx_st, FreeContext> copy(EVP_MD_CTX_new());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), m_context.get()) != 1
        || EVP_DigestFinal_ex(copy.get(), digest, &length) != 1)
        throw std::runtime_error("SHA-256 failed");
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex();
}

} // namespace download
