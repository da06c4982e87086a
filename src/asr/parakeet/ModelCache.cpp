/*
 * Writes and reads the tensor cache file. CacheWriter streams each tensor to a ".part" file at the
 * next 64-byte boundary and keeps a record for it. finish() then appends the index, patches the
 * index's offset into the header's second field and renames the file into place. ModelCache maps a
 * finished file and reads the header and index. It checks every entry's offset and size against
 * the start of the index before keeping a span into the mapping, so entries point into file_ and
 * stay usable only while the ModelCache lives.
 */
#include "asr/parakeet/ModelCache.h"

#include "asr/core/ByteReader.h"
#include "asr/core/Errors.h"
#include "asr/core/HalfPrecision.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace parakeet {
namespace {

// Every tensor's data starts on a multiple of this, and the reader rejects offsets that are not.
constexpr std::uint64_t kAlignment = 64;

// Builds a 64-bit value from two u32 reads, low word first, matching the little-endian layout the
// writer produces.
std::uint64_t readU64(asr::ByteReader& in, const char* what)
{
    const std::uint64_t low = in.u32(what);
    return low | std::uint64_t(in.u32(what)) << 32;
}

} // namespace

std::int64_t CacheEntry::elementCount() const
{
    // An empty shape gives 1, a scalar.
    std::int64_t count = 1;
    for (std::int64_t extent : shape)
        count *= extent;
    return count;
}

CacheWriter::CacheWriter(std::string path)
    : path_(std::move(path))
{
    file_ = std::fopen(temporaryPath().c_str(), "wb");
    if (!file_)
        throw asr::ModelError(
            "cannot write the model cache " + temporaryPath() + ": " + std::strerror(errno));
    // Zero holds the index offset's slot until finish() seeks back to byte 8 and overwrites it.
    const std::uint64_t placeholder = 0;
    write(ModelCache::kMagic, 8);
    write(&placeholder, sizeof placeholder);
}

CacheWriter::~CacheWriter()
{
    // A non-null file_ means finish() never ran or threw before closing the stream, so the partial
    // file is removed.
    if (file_) {
        std::fclose(file_);
        std::remove(temporaryPath().c_str());
    }
}

void CacheWriter::write(const void* data, std::size_t size)
{
    // Zero-size writes skip fwrite entirely; position_ counts every byte so offsets are known
    // without asking the stream.
    if (size && std::fwrite(data, 1, size, file_) != size)
        throw asr::ModelError(
            "cannot write the model cache " + temporaryPath() + ": " + std::strerror(errno));
    position_ += size;
}

void CacheWriter::align()
{
    static const std::uint8_t zeros[kAlignment] = {};
    // Pads to the next multiple of 64: at position 130 it writes (64 - 2) % 64 = 62 zeros and
    // reaches 192, while at 128 the outer modulo turns 64 into 0.
    write(zeros, (kAlignment - position_ % kAlignment) % kAlignment);
}

void CacheWriter::addFloats(
    const std::string& name, const std::vector<std::int64_t>& shape, std::span<const float> values)
{
    align();
    // The recorded offset is the aligned position just before the data goes out.
    records_.push_back({name, CacheEntry::Kind::Float32, shape, position_, values.size_bytes()});
    write(values.data(), values.size_bytes());
}

void CacheWriter::addHalves(
    const std::string& name, const std::vector<std::int64_t>& shape, std::span<const float> values)
{
    std::vector<std::uint16_t> halves(values.size());
    asr::floatsToHalves(values.data(), values.size(), halves.data());
    align();
    // Two bytes per element are recorded, the exact size the reader demands of an f16 entry.
    records_.push_back({name, CacheEntry::Kind::Float16, shape, position_, halves.size() * 2});
    write(halves.data(), halves.size() * 2);
}

void CacheWriter::addBytes(const std::string& name, std::span<const std::uint8_t> bytes)
{
    align();
    // A byte blob gets a rank-1 shape of its length; the reader checks no element size for this
    // kind.
    records_.push_back(
        {name, CacheEntry::Kind::Bytes, {std::int64_t(bytes.size())}, position_, bytes.size()});
    write(bytes.data(), bytes.size());
}

void CacheWriter::finish()
{
    align();
    // The index starts 64-aligned after the last block, and the reader treats this as the upper
    // bound of every entry.
    const std::uint64_t indexOffset = position_;
    const auto u32 = [this](std::uint32_t v) { write(&v, 4); };
    const auto u64 = [this](std::uint64_t v) { write(&v, 8); };
    // The field order here must match the reads in ModelCache's constructor one for one.
    u32(std::uint32_t(records_.size()));
    for (const Record& r : records_) {
        u32(std::uint32_t(r.name.size()));
        write(r.name.data(), r.name.size());
        u32(std::uint32_t(r.kind));
        u32(std::uint32_t(r.shape.size()));
        for (std::int64_t extent : r.shape)
            u64(std::uint64_t(extent));
        u64(r.offset);
        u64(r.size);
    }
    // The real index offset is written only once the index is complete; flush and fsync put the
    // bytes on disk before rename makes the final name appear, so path_ never names a half-written
    // cache.
    const bool written = std::fseek(file_, 8, SEEK_SET) == 0 && std::fwrite(&indexOffset, 8, 1, file_) == 1
        && std::fflush(file_) == 0 && ::fsync(fileno(file_)) == 0;
    const int closed = std::fclose(file_);
    // Cleared before any throw so the destructor does not close the stream a second time.
    file_ = nullptr;
    if (!written || closed != 0 || std::rename(temporaryPath().c_str(), path_.c_str()) != 0) {
        std::remove(temporaryPath().c_str());
        throw asr::ModelError("cannot write the model cache " + path_ + ": " + std::strerror(errno));
    }
}

ModelCache::ModelCache(const std::string& path)
    : file_(path)
{
    const auto bytes = file_.bytes();
    asr::ByteReader header(bytes);
    const auto magic = header.take(8, "the header");
    // Compares exactly eight bytes; kMagic's ninth byte is the string terminator.
    if (std::memcmp(magic.data(), kMagic, 8) != 0)
        asr::throwDamaged(path + " is not a Quillvox Parakeet cache");
    const std::uint64_t indexOffset = readU64(header, "the header");
    // subspan below needs an offset no greater than the file's size.
    if (indexOffset > bytes.size())
        asr::throwDamaged("the cache index lies past the end of the file");
    asr::ByteReader in(bytes.subspan(indexOffset));
    const std::uint32_t count = in.u32("the cache index");
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t nameLength = in.u32("the cache index");
        const auto name = in.take(nameLength, "a tensor name");
        CacheEntry entry;
        const std::uint32_t kind = in.u32("the cache index");
        // Only the three Kind values 0, 1 and 2 are accepted.
        if (kind > 2)
            asr::throwDamaged("the cache holds an entry of unknown kind");
        entry.kind = CacheEntry::Kind(kind);
        const std::uint32_t rank = in.u32("the cache index");
        if (rank > 8)
            asr::throwDamaged("the cache holds a tensor of rank " + std::to_string(rank));
        std::uint64_t elements = 1;
        for (std::uint32_t d = 0; d < rank; ++d) {
            const std::uint64_t extent = readU64(in, "a tensor shape");
            // Each extent is capped at 2^32.
            if (extent > (std::uint64_t(1) << 32))
                asr::throwDamaged("the cache holds a tensor of impossible size");
            elements *= extent;
            entry.shape.push_back(std::int64_t(extent));
        }
        const std::uint64_t offset = readU64(in, "a tensor offset");
        const std::uint64_t size = readU64(in, "a tensor size");
        // offset <= indexOffset is tested first so that indexOffset - offset cannot wrap. f32
        // entries must hold exactly 4 bytes per element and f16 entries 2, so an f16 shape [640,
        // 1024] needs 1,310,720 bytes.
        if (offset % kAlignment != 0 || offset > indexOffset || size > indexOffset - offset
            || (entry.kind == CacheEntry::Kind::Float32 && size != elements * 4)
            || (entry.kind == CacheEntry::Kind::Float16 && size != elements * 2))
            asr::throwDamaged("a cache entry lies outside its file or has the wrong size");
        entry.data = bytes.subspan(offset, size);
        // emplace keeps the first entry when a name appears twice.
        entries_.emplace(std::string(name.begin(), name.end()), std::move(entry));
    }
}

const CacheEntry& ModelCache::entry(const std::string& name) const
{
    const auto it = entries_.find(name);
    if (it == entries_.end())
        asr::throwDamaged("the model has no tensor " + name);
    return it->second;
}

} // namespace parakeet
