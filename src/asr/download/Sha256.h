#pragma once

#include <QByteArray>
#include <memory>

struct evp_md_ctx_st;

namespace download {

// Incremental SHA-256 through OpenSSL, which uses the processor's SHA
// instructions where they exist (many times faster than a portable version; it
// matters for files of a gigabyte and more).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(const QByteArray& bytes);
    void reset();
    // Lower-case hex digest of everything added since the last reset.
    QByteArray hexDigest() const;

private:
    struct FreeContext {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, FreeContext> m_context;
};

} // namespace download
