#pragma once

#include <stdexcept>
#include <string>

namespace download {

// Why a download did not produce a file. what() is a sentence for the user.
class DownloadError : public std::runtime_error {
public:
    enum class Kind {
        Network, // connection failed or dropped; the partial file is kept for a resume
        Server, // the server answered with an error status or an unusable reply
        Integrity, // size or SHA-256 did not match; the partial file was removed
        Storage, // the file could not be written, synced or moved into place
        Cancelled, // the caller asked to stop
    };

    DownloadError(Kind kind, const std::string& message)
        : std::runtime_error(message)
        , m_kind(kind)
    {
    }

    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

} // namespace download
