/*
 * Reads a .nemo tar in one of two ways, chosen by its first two bytes. A plain tar is walked in
 * place over the mapped file, one header block at a time, and GNU long names and pax path and size
 * records are applied to the entry that follows them. A gzip tar is streamed through libarchive;
 * its checkpoint is unpacked to a scratch file, which is then mapped. In both cases
 * ContentsBuilder keeps the config and tokenizer bytes, the checkpoint goes straight to
 * readCheckpoint with the caller's sink, and finish() throws unless all three were found.
 */
#include "NemoArchive.h"

#include "ByteReader.h"
#include "Errors.h"
#include "MappedFile.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace parakeet {
namespace {

// Tar headers and data are laid out in 512-byte blocks.
constexpr std::size_t kBlock = 512;
// 16 MiB for the config and 64 MiB for the tokenizer, the caps limit() applies to entries that are
// read whole.
constexpr std::uint64_t kLargestConfig = 16 << 20;
constexpr std::uint64_t kLargestTokenizer = 64 << 20;

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size()
        && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string baseName(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Collects the archive's small entries and hands the checkpoint on.
class ContentsBuilder {
public:
    enum class Kind { Config, Tokenizer, Checkpoint, Other };

    // Matches on the last path component, so a leading "./" or folder does not matter; any name
    // ending in tokenizer.model counts as the tokenizer.
    static Kind kindOf(const std::string& path)
    {
        const std::string name = baseName(path);
        if (name == "model_config.yaml")
            return Kind::Config;
        if (endsWith(name, "tokenizer.model"))
            return Kind::Tokenizer;
        if (name == "model_weights.ckpt")
            return Kind::Checkpoint;
        return Kind::Other;
    }

    // The whole of a small entry; entries larger than their kind ever is are refused.
    void small(Kind kind, std::span<const std::uint8_t> data)
    {
        // Callers pass only Config or Tokenizer here; a later entry of the same kind replaces an
        // earlier one.
        std::string& target = kind == Kind::Config ? contents_.configYaml : contents_.tokenizerModel;
        target.assign(data.begin(), data.end());
    }

    static std::uint64_t limit(Kind kind)
    {
        return kind == Kind::Config ? kLargestConfig : kLargestTokenizer;
    }

    void checkpointRead() { sawCheckpoint_ = true; }

    NemoContents finish()
    {
        // An empty config or tokenizer entry counts as missing.
        if (contents_.configYaml.empty())
            asr::throwDamaged("the archive has no model_config.yaml");
        if (contents_.tokenizerModel.empty())
            asr::throwDamaged("the archive has no tokenizer model");
        if (!sawCheckpoint_)
            asr::throwDamaged("the archive has no model_weights.ckpt");
        return std::move(contents_);
    }

private:
    NemoContents contents_;
    bool sawCheckpoint_ = false;
};

// ---- plain tar, read in place ----

std::uint64_t tarNumber(std::span<const std::uint8_t> field)
{
    // A set high bit on the first byte marks a big-endian base-256 number in the remaining bits;
    // shifting in another byte while the top 8 bits are in use would overflow, so that case is
    // refused.
    if (field[0] & 0x80) { // GNU base-256, for sizes of 8 GiB and more
        std::uint64_t value = field[0] & 0x7f;
        for (std::size_t i = 1; i < field.size(); ++i) {
            if (value >> 56)
                asr::throwDamaged("a tar header holds an impossible size");
            value = value << 8 | field[i];
        }
        return value;
    }
    // Octal digits, with leading spaces or NULs skipped and the first space or NUL after a nonzero
    // value ending the number; "00001750\0" gives 512 + 448 + 40 = 1000.
    std::uint64_t value = 0;
    for (std::uint8_t c : field) {
        if (c == ' ' || c == 0) {
            if (value)
                break;
            continue;
        }
        // Refusing values with bits above 60 keeps the next multiply by 8 within 64 bits.
        if (c < '0' || c > '7' || value >> 60)
            asr::throwDamaged("the archive is truncated or not a .nemo file");
        value = value * 8 + (c - '0');
    }
    return value;
}

std::string tarText(std::span<const std::uint8_t> field)
{
    // The text runs to the first NUL, or over the whole field if it has none.
    const auto end = std::find(field.begin(), field.end(), std::uint8_t(0));
    return {field.begin(), end};
}

bool headerChecksumMatches(std::span<const std::uint8_t> header)
{
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < kBlock; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : header[i];
    return sum == tarNumber(header.subspan(148, 8));
}

// The "path" and "size" records of a pax extended header ("<length> <key>=<value>\n" each).
void readPaxRecords(std::span<const std::uint8_t> data, std::string& path, std::uint64_t& size)
{
    // Each record's length counts its own digits, the space and the trailing newline; "20
    // path=abc/def.txt\n" has length 20 and a space at 2, and the record taken is the 16
    // characters between, without the newline.
    std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        const std::uint64_t length = std::strtoull(std::string(text.substr(0, space)).c_str(), nullptr, 10);
        // The length must reach past the space and fit in what remains, or the loop could not
        // advance.
        if (space == std::string_view::npos || length <= space + 1 || length > text.size())
            asr::throwDamaged("a pax header of the archive is malformed");
        const std::string_view record = text.substr(space + 1, length - space - 2);
        text.remove_prefix(length);
        const std::size_t equals = record.find('=');
        if (equals == std::string_view::npos)
            asr::throwDamaged("a pax header of the archive is malformed");
        const std::string_view key = record.substr(0, equals), value = record.substr(equals + 1);
        // Keys other than path and size are ignored.
        if (key == "path")
            path = value;
        else if (key == "size")
            size = std::strtoull(std::string(value).c_str(), nullptr, 10);
    }
}

NemoContents readPlainTar(std::span<const std::uint8_t> file, const TensorSink& sink)
{
    ContentsBuilder builder;
    std::string longName;
    std::uint64_t paxSize = 0;
    bool havePaxSize = false;
    // Offset of the next header block within the file.
    std::size_t at = 0;
    while (true) {
        if (file.size() - at < kBlock)
            asr::throwDamaged("the archive is truncated or not a .nemo file");
        const auto header = file.subspan(at, kBlock);
        // An all-zero block ends the archive; the second zero block tar writes is never read.
        if (std::all_of(header.begin(), header.end(), [](std::uint8_t b) { return b == 0; }))
            break;
        if (!headerChecksumMatches(header))
            asr::throwDamaged("the archive is truncated or not a .nemo file");
        std::string name = tarText(header.subspan(0, 100));
        // A ustar prefix field at offset 345 adds a folder in front of the 100-byte name field.
        if (std::memcmp(header.data() + 257, "ustar", 5) == 0 && header[345] != 0)
            name.insert(0, tarText(header.subspan(345, 155)) + "/");
        // A preceding GNU long name or pax path replaces both.
        if (!longName.empty())
            name = longName;
        // A pax size overrides the octal field, which cannot hold sizes of 8 GiB or more.
        const std::uint64_t size = havePaxSize ? paxSize : tarNumber(header.subspan(124, 12));
        const char type = char(header[156]);
        const std::size_t data = at + kBlock;
        // Compared against what is left after the header, so the sum cannot overflow.
        if (size > file.size() - data)
            asr::throwDamaged("the archive ends inside " + name);
        const auto content = file.subspan(data, std::size_t(size));
        // Data is padded to whole blocks, so a size of 1000 moves at 1024 bytes past the header.
        at = data + std::size_t((size + kBlock - 1) / kBlock * kBlock);
        // Keeps at inside the file when the last entry's padding is cut off; the next pass then
        // reports truncation.
        at = std::min(at, file.size());

        // Pax ('x') and GNU long-name ('L') entries only describe the next entry, so their values
        // are carried over and used there.
        if (type == 'x' || type == 'L') {
            std::string path;
            if (type == 'x')
                readPaxRecords(content, path, paxSize);
            else
                path = tarText(content);
            // A pax size of zero counts as absent, and the next header's own size field is used
            // instead.
            havePaxSize = type == 'x' && paxSize > 0;
            longName = path;
            continue;
        }
        // Carried-over values apply to one entry only.
        longName.clear();
        havePaxSize = false;
        paxSize = 0;
        // Both NUL and '0' mark a regular file.
        if (type != '0' && type != 0)
            continue; // directories, links, global headers
        const auto kind = ContentsBuilder::kindOf(name);
        if (kind == ContentsBuilder::Kind::Checkpoint) {
            // The span points into the mapped archive, so the checkpoint is read without a copy.
            readCheckpoint(content, sink);
            builder.checkpointRead();
        } else if (kind != ContentsBuilder::Kind::Other) {
            // Only the two kinds read whole are held to a size cap.
            if (size > ContentsBuilder::limit(kind))
                asr::throwDamaged("the entry " + baseName(name) + " has an implausible size");
            builder.small(kind, content);
        }
    }
    return builder.finish();
}

// ---- gzip-compressed tar, streamed ----

using ArchivePtr = std::unique_ptr<archive, decltype(&archive_read_free)>;

[[noreturn]] void archiveFailed(archive* a, const std::string& what)
{
    const char* why = archive_error_string(a);
    // Appends libarchive's own message in parentheses when it has one.
    asr::throwDamaged(what + (why ? std::string(" (") + why + ")" : std::string()));
}

// A file that is removed when it goes out of scope.
class ScratchFile {
public:
    // mkstemp replaces the trailing XXXXXX in place and creates the file; an empty folder means
    // the current directory.
    explicit ScratchFile(const std::string& folder)
        : path_((folder.empty() ? std::string(".") : folder) + "/.nemo-checkpoint-XXXXXX")
    {
        fd_ = ::mkstemp(path_.data());
        if (fd_ < 0)
            throw asr::ModelError("cannot unpack the model in " + folder + ": " + std::strerror(errno));
    }
    // Unlinks even after a failed write, so nothing stays behind in the scratch folder.
    ~ScratchFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
        ::unlink(path_.c_str());
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    void write(const void* data, std::size_t size)
    {
        const auto* bytes = static_cast<const char*>(data);
        // write may store fewer bytes than asked, so the loop continues from where it stopped and
        // retries after EINTR; a zero return counts as failure so the loop cannot spin.
        while (size > 0) {
            const ssize_t written = ::write(fd_, bytes, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                throw asr::ModelError("cannot unpack the model to " + path_ + ": " + std::strerror(errno));
            bytes += written;
            size -= std::size_t(written);
        }
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};

void unpackEntry(
    archive* a, const std::string& name, const std::function<void(const void*, std::size_t)>& out)
{
    // One 1 MiB buffer is reused for every read, and out receives each chunk in turn.
    std::vector<char> buffer(1 << 20);
    while (true) {
        const la_ssize_t got = archive_read_data(a, buffer.data(), buffer.size());
        if (got < 0)
            archiveFailed(a, "cannot read " + name);
        if (got == 0)
            return;
        out(buffer.data(), std::size_t(got));
    }
}

NemoContents readCompressedTar(
    const std::string& path, const std::string& scratchFolder, const TensorSink& sink)
{
    ArchivePtr tar(archive_read_new(), &archive_read_free);
    archive_read_support_filter_gzip(tar.get());
    archive_read_support_format_tar(tar.get());
    if (archive_read_open_filename(tar.get(), path.c_str(), 1 << 20) != ARCHIVE_OK)
        archiveFailed(tar.get(), "cannot open " + path);
    ContentsBuilder builder;
    archive_entry* entry = nullptr;
    while (true) {
        const int status = archive_read_next_header(tar.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK)
            archiveFailed(tar.get(), "the archive is truncated or not a .nemo file");
        // Only regular files are read; libarchive applies long-name and pax headers itself.
        if (archive_entry_filetype(entry) != AE_IFREG)
            continue;
        const std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
        const std::int64_t size = archive_entry_size(entry);
        const auto kind = ContentsBuilder::kindOf(name);
        if (kind == ContentsBuilder::Kind::Checkpoint) {
            ScratchFile scratch(scratchFolder);
            std::uint64_t unpacked = 0;
            unpackEntry(tar.get(), name, [&](const void* data, std::size_t bytes) {
                scratch.write(data, bytes);
                unpacked += bytes;
            });
            // A negative size means the header gave none; a shortfall means the stream ended
            // inside the entry.
            if (size < 0 || unpacked != std::uint64_t(size))
                asr::throwDamaged("the archive ends inside " + name);
            // mapped is declared after scratch, so it is unmapped before the scratch file is
            // closed and unlinked.
            const asr::MappedFile mapped(scratch.path());
            readCheckpoint(mapped.bytes(), sink);
            builder.checkpointRead();
        } else if (kind != ContentsBuilder::Kind::Other) {
            // Checked before reading, so an oversized entry is never buffered.
            if (size < 0 || std::uint64_t(size) > ContentsBuilder::limit(kind))
                asr::throwDamaged("the entry " + baseName(name) + " has an implausible size");
            std::vector<std::uint8_t> data;
            unpackEntry(tar.get(), name, [&](const void* bytes, std::size_t count) {
                const auto* begin = static_cast<const std::uint8_t*>(bytes);
                data.insert(data.end(), begin, begin + count);
            });
            if (data.size() != std::size_t(size))
                asr::throwDamaged("the archive ends inside " + name);
            builder.small(kind, data);
        }
    }
    return builder.finish();
}

} // namespace

NemoContents readNemoArchive(
    const std::string& path, const std::string& scratchFolder, const TensorSink& sink)
{
    const asr::MappedFile file(path);
    const auto bytes = file.bytes();
    // 0x1f 0x8b is the gzip signature; libarchive then opens the file again by name, and the
    // mapping served only this check.
    if (bytes.size() >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b)
        return readCompressedTar(path, scratchFolder, sink);
    return readPlainTar(bytes, sink);
}

} // namespace parakeet
