/*
 * Maps a whole file read-only for the object's lifetime; moves hand the mapping over and leave the
 * source empty, so exactly one object unmaps it.
 */
#include "asr/core/MappedFile.h"

#include "asr/core/Errors.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace asr {

MappedFile::MappedFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw ModelError("cannot open model file " + path + ": " + std::strerror(errno));
    struct stat info { };
    // Only regular files go on, so st_size is a real byte count.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw ModelError("cannot open model file " + path + ": not a regular file");
    }
    size_ = static_cast<std::size_t>(info.st_size);
    // An empty file is not mapped: data_ stays null and bytes() is an empty span.
    if (size_ > 0) {
        void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped == MAP_FAILED) {
            // errno is saved first because close may overwrite it.
            const int error = errno;
            ::close(fd);
            throw ModelError("cannot read model file " + path + ": " + std::strerror(error));
        }
        // The mapping stays valid after the descriptor is closed, until munmap.
        data_ = static_cast<const std::uint8_t*>(mapped);
    }
    ::close(fd);
}

MappedFile::~MappedFile()
{
    release();
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr))
    , size_(std::exchange(other.size_, 0))
{
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept
{
    if (this != &other) {
        // The old mapping goes first so it is not leaked.
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void MappedFile::release() noexcept
{
    if (data_ != nullptr)
        ::munmap(const_cast<std::uint8_t*>(data_), size_);
    data_ = nullptr;
    size_ = 0;
}

} // namespace asr
