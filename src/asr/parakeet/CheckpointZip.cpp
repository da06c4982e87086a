/*
 * Parses a PyTorch zip checkpoint held in memory and hands each state-dict tensor to a
 * caller-supplied sink. The constructor finds the end record, follows it to the central directory,
 * and records each stored entry's name, CRC, size and data offset in `entries_`. `find` looks
 * entries up by the path after their top folder, and `data` views an entry's bytes after checking
 * its CRC. `readCheckpoint` ties these together: it parses `data.pkl` into a tensor index, then
 * slices each tensor out of its `data/<key>` storage. No bytes are copied out of the input span,
 * so the span must outlive the `CheckpointZip`.
 */
#include "CheckpointZip.h"

#include "ByteReader.h"
#include "Errors.h"

#include <algorithm>
#include <map>
#include <zlib.h>

namespace parakeet {
namespace {

// Record signatures and sizes come from the zip format; each record starts with its 32-bit
// little-endian signature.
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kEndOfDirectory64 = 0x06064b50;
constexpr std::uint32_t kEndLocator64 = 0x07064b50;
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kLocatorSize = 20;
// A 32-bit size or offset holding this value means the real value is in the zip64 extra field.
constexpr std::uint32_t kUnset32 = 0xffffffff;

std::uint16_t u16(asr::ByteReader& in, std::string_view what)
{
    const auto raw = in.take(2, what);
    // Little-endian: bytes 0x34, 0x12 give 0x1234.
    return std::uint16_t(raw[0] | raw[1] << 8);
}

std::uint64_t u64(asr::ByteReader& in, std::string_view what)
{
    const std::uint64_t low = in.u32(what);
    // The low 32-bit word comes first, then the high word.
    return low | std::uint64_t(in.u32(what)) << 32;
}

std::uint32_t peek32(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16
        | std::uint32_t(bytes[at + 3]) << 24;
}

struct Directory {
    std::uint64_t count = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
};

// The end-of-directory record sits in the last 64 KiB + 22 bytes (its comment is at most 64 KiB).
std::size_t findEndRecord(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < kEndSize)
        asr::throwDamaged("the checkpoint is too short to be a zip archive");
    // Only the last 22 + 65535 bytes can hold the record. A 70000-byte archive is searched from
    // 69978 down to 4443; a 100-byte one from 78 down to 0.
    const std::size_t lowest = bytes.size() > kEndSize + 0xffff ? bytes.size() - kEndSize - 0xffff : 0;
    // The scan runs backwards, so the record closest to the end wins.
    for (std::size_t at = bytes.size() - kEndSize + 1; at-- > lowest;)
        if (peek32(bytes, at) == kEndOfDirectory)
            return at;
    asr::throwDamaged("the checkpoint has no zip directory (is it truncated?)");
}

Directory readDirectoryLocation(std::span<const std::uint8_t> bytes)
{
    const std::size_t end = findEndRecord(bytes);
    asr::ByteReader in(bytes.subspan(end + 4));
    const char* what = "the zip directory's end record";
    // Both disk numbers must be 0, because an archive split over several volumes is refused.
    const std::uint16_t disk = u16(in, what), directoryDisk = u16(in, what);
    // Entries on this disk; only the total count that follows is used.
    u16(in, what);
    Directory d;
    d.count = u16(in, what);
    d.size = in.u32(what);
    d.offset = in.u32(what);
    if (disk != 0 || directoryDisk != 0)
        throw asr::ModelError("unsupported checkpoint: it is split over several zip volumes");
    // PyTorch always writes the zip64 records; their values are the ones to use.
    if (end >= kLocatorSize && peek32(bytes, end - kLocatorSize) == kEndLocator64) {
        // The 20-byte locator sits right before the end record: signature, directory disk, then
        // the 64-bit offset of the zip64 record.
        asr::ByteReader locator(bytes.subspan(end - kLocatorSize + 4));
        locator.u32(what);
        const std::uint64_t at = u64(locator, what);
        // The zip64 record must start before the locator.
        if (at > end - kLocatorSize)
            asr::throwDamaged("the zip64 directory record lies outside the checkpoint");
        asr::ByteReader record(bytes.subspan(std::size_t(at)));
        const char* what64 = "the zip64 directory record";
        if (record.u32(what64) != kEndOfDirectory64)
            asr::throwDamaged("the zip64 directory record is missing");
        u64(record, what64); // record size
        u16(record, what64); // made by
        u16(record, what64); // needed
        record.u32(what64);
        record.u32(what64);
        u64(record, what64); // entries on this disk
        d.count = u64(record, what64);
        d.size = u64(record, what64);
        d.offset = u64(record, what64);
    }
    // Written as a subtraction so that offset + size cannot overflow.
    if (d.offset > bytes.size() || d.size > bytes.size() - d.offset)
        asr::throwDamaged("the zip directory lies outside the checkpoint");
    constexpr std::uint64_t kSmallestHeader = 46;
    // Every central header is at least 46 bytes, so a 460-byte directory can hold at most 10
    // entries. This stops a forged count from driving a huge loop.
    if (d.count > d.size / kSmallestHeader)
        asr::throwDamaged("the zip directory claims more entries than it can hold");
    return d;
}

// Values the 32-bit fields mark as "in the zip64 extra field" are read from it, in the format's order.
void applyZip64(std::span<const std::uint8_t> extra, std::uint64_t& size, std::uint64_t& compressed,
    std::uint64_t& offset)
{
    asr::ByteReader in(extra);
    const char* what = "a zip extra field";
    // Each extra field starts with a 2-byte id and a 2-byte length; any bytes after the last whole
    // field are ignored.
    while (in.remaining() >= 4) {
        const std::uint16_t id = u16(in, what);
        const std::uint16_t length = u16(in, what);
        // Fields other than zip64 are skipped whole by taking their length.
        asr::ByteReader field(in.take(length, what));
        if (id != kZip64Extra)
            continue;
        if (size == kUnset32)
            size = u64(field, what);
        if (compressed == kUnset32)
            compressed = u64(field, what);
        if (offset == kUnset32)
            offset = u64(field, what);
    }
}

} // namespace

// Entries are walked in directory order; any inconsistency throws, so a constructed object holds
// only checked entries.
CheckpointZip::CheckpointZip(std::span<const std::uint8_t> bytes)
    : bytes_(bytes)
{
    const Directory directory = readDirectoryLocation(bytes);
    // The reader is bounded to the directory, so a header running past it throws rather than
    // reading entry data.
    asr::ByteReader in(bytes.subspan(std::size_t(directory.offset), std::size_t(directory.size)));
    const char* what = "the zip directory";
    for (std::uint64_t i = 0; i < directory.count; ++i) {
        if (in.u32(what) != kCentralHeader)
            asr::throwDamaged("the zip directory is damaged");
        u16(in, what); // made by
        u16(in, what); // needed
        const std::uint16_t flags = u16(in, what);
        const std::uint16_t method = u16(in, what);
        in.u32(what); // time and date
        ZipEntry entry;
        entry.crc = in.u32(what);
        std::uint64_t compressed = in.u32(what);
        entry.size = in.u32(what);
        const std::uint16_t nameLength = u16(in, what);
        const std::uint16_t extraLength = u16(in, what);
        const std::uint16_t commentLength = u16(in, what);
        in.take(8, what); // disk, attributes
        std::uint64_t header = in.u32(what);
        const auto name = in.take(nameLength, what);
        entry.name.assign(name.begin(), name.end());
        // The extra field replaces any of the three 32-bit values set to 0xffffffff.
        applyZip64(in.take(extraLength, what), entry.size, compressed, header);
        in.take(commentLength, what);
        // Bit 0 of the general-purpose flags marks encryption.
        if (flags & 1)
            throw asr::ModelError("unsupported checkpoint: " + entry.name + " is encrypted");
        // Only method 0 (stored) is accepted, and its compressed size must equal its real size.
        if (method != 0 || compressed != entry.size)
            throw asr::ModelError("unsupported checkpoint: " + entry.name + " is compressed");

        // The data starts after the local header, whose name and extra field (PyTorch's
        // alignment padding) may differ in length from the directory's.
        if (header > directory.offset)
            asr::throwDamaged("the zip entry " + entry.name + " lies outside the checkpoint");
        // The local reader stops at the directory start, so the size check below also keeps the
        // data clear of the directory.
        asr::ByteReader local(bytes.subspan(std::size_t(header), std::size_t(directory.offset - header)));
        if (local.u32(entry.name) != kLocalHeader)
            asr::throwDamaged("the zip entry " + entry.name + " has no local header");
        // Skips version, flags, method, time, date, CRC and both sizes (2+2+2+4+4+4+4 bytes).
        // PyTorch writes those sizes as 0.
        local.take(22, entry.name);
        const std::uint16_t localName = u16(local, entry.name);
        const std::uint16_t localExtra = u16(local, entry.name);
        const auto stored = local.take(localName, entry.name);
        if (!std::equal(stored.begin(), stored.end(), name.begin(), name.end()))
            asr::throwDamaged("the zip entry " + entry.name + " is named differently in its local header");
        local.take(localExtra, entry.name);
        if (entry.size > local.remaining())
            asr::throwDamaged("the zip entry " + entry.name + " runs past the end of the checkpoint");
        // Data begins right after the local name and extra field, i.e. the header offset plus the
        // bytes the local reader consumed.
        entry.dataOffset = header + local.offset();
        entries_.push_back(std::move(entry));
    }
}

// Linear scan that returns the first match.
const ZipEntry* CheckpointZip::find(const std::string& path) const
{
    for (const ZipEntry& entry : entries_) {
        const std::size_t slash = entry.name.find('/');
        // Only the part after the first slash is compared, so "archive/data.pkl" matches
        // "data.pkl". A name with no slash never matches.
        if (slash != std::string::npos && entry.name.compare(slash + 1, std::string::npos, path) == 0)
            return &entry;
    }
    return nullptr;
}

std::span<const std::uint8_t> CheckpointZip::data(const ZipEntry& entry) const
{
    const auto view = bytes_.subspan(std::size_t(entry.dataOffset), std::size_t(entry.size));
    // `crc32_z(0, nullptr, 0)` yields zlib's starting CRC value. The checksum is recomputed on
    // every call.
    if (crc32_z(crc32_z(0, nullptr, 0), view.data(), view.size()) != entry.crc)
        asr::throwDamaged("the checkpoint entry " + entry.name + " does not match its checksum");
    return view;
}

void readCheckpoint(std::span<const std::uint8_t> zipBytes, const TensorSink& sink)
{
    const CheckpointZip zip(zipBytes);
    const ZipEntry* pickle = zip.find("data.pkl");
    if (!pickle)
        asr::throwDamaged("the checkpoint has no data.pkl");
    // A missing byteorder entry is accepted as little-endian.
    if (const ZipEntry* order = zip.find("byteorder")) {
        const auto text = zip.data(*order);
        if (std::string(text.begin(), text.end()) != "little")
            throw asr::ModelError("unsupported checkpoint: it was written on a big-endian machine");
    }
    const std::vector<CheckpointTensor> index = readCheckpointIndex(zip.data(*pickle));
    // Storages are checked once each, however many tensors view them.
    std::map<std::string, std::span<const std::uint8_t>> storages;
    for (const CheckpointTensor& tensor : index) {
        auto it = storages.find(tensor.storageKey);
        if (it == storages.end()) {
            const ZipEntry* entry = zip.find("data/" + tensor.storageKey);
            if (!entry)
                asr::throwDamaged("the checkpoint misses the storage of " + tensor.name);
            it = storages.emplace(tensor.storageKey, zip.data(*entry)).first;
        }
        const std::span<const std::uint8_t> storage = it->second;
        const std::size_t element = elementSize(tensor.type);
        // Widened to 64 bits so the element count times the element size cannot wrap.
        if (std::uint64_t(storage.size()) < std::uint64_t(tensor.storageElements) * element)
            asr::throwDamaged("the storage of " + tensor.name + " is shorter than the index says");
        if (!tensor.isContiguous())
            throw asr::ModelError("unsupported checkpoint: " + tensor.name + " is not stored contiguously");
        // Offsets and counts are in elements. A float32 tensor at offset 10 with 6 elements is
        // bytes 40 to 63 of its storage.
        const std::size_t begin = std::size_t(tensor.offset) * element;
        sink(tensor, storage.subspan(begin, std::size_t(tensor.elementCount()) * element));
    }
}

} // namespace parakeet
