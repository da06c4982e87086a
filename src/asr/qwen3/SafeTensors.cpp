/*
 * Reads and checks safetensors data in place. SafeTensorsIndex::parse splits a file's bytes into a
 * 64-bit header length, a JSON header and a data area. It turns each header entry into an Entry
 * through readEntry, then sorts the entries and checks that they tile the data area before making
 * TensorViews that point into those same bytes. SafeTensorsFile maps one file and parses it when
 * constructed. SafeTensorsModel opens a single model.safetensors or the shards an index file
 * names, and keeps one name-to-view map over all of them; require is the checked lookup that
 * weight binding uses.
 */
#include "asr/qwen3/SafeTensors.h"

#include "asr/core/ByteReader.h"
#include "asr/core/Errors.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>
#include <utility>

namespace qwen3 {

namespace {

using nlohmann::json;

// One dtype as spelled in a header, with its enum value and its element size in bytes.
struct TypeInfo {
    std::string_view name;
    TensorType type;
    std::size_t bytes;
};

// Holds one row for each of the 15 TensorType enumerators, so a lookup by enum always finds a row;
// a new enumerator needs a row here as well.
constexpr std::array<TypeInfo, 15> typeTable{{
    {"BOOL", TensorType::Bool, 1},
    {"U8", TensorType::U8, 1},
    {"I8", TensorType::I8, 1},
    {"F8_E5M2", TensorType::F8E5M2, 1},
    {"F8_E4M3", TensorType::F8E4M3, 1},
    {"I16", TensorType::I16, 2},
    {"U16", TensorType::U16, 2},
    {"F16", TensorType::F16, 2},
    {"BF16", TensorType::BF16, 2},
    {"I32", TensorType::I32, 4},
    {"U32", TensorType::U32, 4},
    {"F32", TensorType::F32, 4},
    {"F64", TensorType::F64, 8},
    {"I64", TensorType::I64, 8},
    {"U64", TensorType::U64, 8},
}};

// Linear search by the header's exact, case-sensitive spelling; nullptr for an unknown dtype,
// which readEntry turns into an error.
const TypeInfo* typeNamed(std::string_view name)
{
    for (const TypeInfo& info : typeTable) {
        if (info.name == name)
            return &info;
    }
    return nullptr;
}

// Dereferences the find_if result unchecked, relying on typeTable covering every enumerator.
const TypeInfo& typeInfo(TensorType type)
{
    return *std::find_if(
        typeTable.begin(), typeTable.end(), [type](const TypeInfo& info) { return info.type == type; });
}

// Parses JSON text, refusing repeated keys in the top-level object (a later entry
// would silently replace an earlier one).
json parseHeaderJson(std::string_view text, const std::string& what)
{
    std::set<std::string> keys;
    std::string repeated;
    // Depth 1 is the top-level object, so nested objects are not checked for repeats; when several
    // keys repeat, the last one seen is the one named.
    const json::parser_callback_t noteKeys = [&](int depth, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::key && depth == 1 && !keys.insert(parsed.get<std::string>()).second)
            repeated = parsed.get<std::string>();
        return true;
    };
    json parsed;
    try {
        parsed = json::parse(text.begin(), text.end(), noteKeys);
    } catch (const json::exception& error) {
        asr::throwDamaged(what + " is not valid JSON (" + error.what() + ")");
    }
    if (!repeated.empty())
        asr::throwDamaged(what + " names \"" + repeated + "\" twice");
    if (!parsed.is_object())
        asr::throwDamaged(what + " is not a JSON object");
    return parsed;
}

std::uint64_t readUnsigned(const json& value, const std::string& what)
{
    // A negative number or a fraction fails here, so extents and offsets can be held as uint64
    // without wrapping.
    if (!value.is_number_unsigned())
        asr::throwDamaged(what + " is not a non-negative integer");
    return value.get<std::uint64_t>();
}

// A header entry after its own checks, before its range is placed in the file; begin and end are
// offsets into the data area, not into the file.
struct Entry {
    std::string name;
    const TypeInfo* type = nullptr;
    std::vector<std::int64_t> shape;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

Entry readEntry(const std::string& name, const json& value)
{
    const std::string what = "tensor " + name;
    if (!value.is_object())
        asr::throwDamaged(what + " has no description");
    Entry entry;
    entry.name = name;
    const auto dtype = value.find("dtype");
    if (dtype == value.end() || !dtype->is_string()
        || (entry.type = typeNamed(dtype->get<std::string>())) == nullptr)
        asr::throwDamaged(what + " has an unknown dtype");
    const auto shape = value.find("shape");
    if (shape == value.end() || !shape->is_array())
        asr::throwDamaged(what + " has no shape");
    // The product of the extents, kept in uint64 with an overflow check; an empty shape is a
    // scalar of one element, and any zero extent gives zero elements and a zero-length range.
    std::uint64_t elements = 1;
    for (const json& extent : *shape) {
        const std::uint64_t size = readUnsigned(extent, what + "'s shape");
        // Each extent must also fit int64, because TensorView stores shapes signed.
        if (size > std::uint64_t(INT64_MAX) || __builtin_mul_overflow(elements, size, &elements))
            asr::throwDamaged(what + " has a shape too large to exist");
        entry.shape.push_back(std::int64_t(size));
    }
    const auto offsets = value.find("data_offsets");
    if (offsets == value.end() || !offsets->is_array() || offsets->size() != 2)
        asr::throwDamaged(what + " has no data_offsets pair");
    entry.begin = readUnsigned((*offsets)[0], what + "'s data_offsets");
    entry.end = readUnsigned((*offsets)[1], what + "'s data_offsets");
    std::uint64_t bytes = 0;
    // The range must hold exactly elements times element size: F32 shape [2, 3] needs 6 × 4 = 24
    // bytes, so data_offsets [0, 24] or [24, 48] pass and [0, 20] fails.
    if (__builtin_mul_overflow(elements, entry.type->bytes, &bytes) || entry.end < entry.begin
        || entry.end - entry.begin != bytes)
        asr::throwDamaged(what + " has " + std::to_string(entry.end - entry.begin) + " bytes for its "
            + std::string(entry.type->name) + " shape");
    return entry;
}

// Copies the string map as it stands; a single non-string value rejects the whole file.
std::map<std::string, std::string> readMetadata(const json& value)
{
    if (!value.is_object())
        asr::throwDamaged("__metadata__ is not an object");
    std::map<std::string, std::string> metadata;
    for (const auto& [key, text] : value.items()) {
        if (!text.is_string())
            asr::throwDamaged("__metadata__ entry " + key + " is not a string");
        metadata.emplace(key, text.get<std::string>());
    }
    return metadata;
}

} // namespace

std::string tensorTypeName(TensorType type)
{
    return std::string(typeInfo(type).name);
}

// Product of the extents, 1 for an empty shape; for a parsed view this count times the element
// size equals its byte length, so it stays within the file's size.
std::int64_t TensorView::elements() const
{
    std::int64_t count = 1;
    for (const std::int64_t extent : shape)
        count *= extent;
    return count;
}

// file_ is declared before index_, so the mapping exists when parse reads it; index_'s views point
// into that mapping and are valid only while this object lives.
SafeTensorsFile::SafeTensorsFile(const std::string& path)
    : file_(path)
    , index_(SafeTensorsIndex::parse(file_.bytes()))
{
}

SafeTensorsIndex SafeTensorsIndex::parse(std::span<const std::uint8_t> bytes)
{
    SafeTensorsIndex index;
    asr::ByteReader reader(bytes);
    const std::uint64_t low = reader.u32("safetensors header length");
    // The length is read as two 32-bit words, the low word first, and joined into one 64-bit
    // value.
    const std::uint64_t headerLength = low | std::uint64_t(reader.u32("safetensors header length")) << 32;
    // Comparing with remaining() before take keeps the header inside a short file; the message
    // gives both sizes.
    if (headerLength > SafeTensorsIndex::maxHeaderBytes || headerLength > reader.remaining())
        asr::throwDamaged("the safetensors header length " + std::to_string(headerLength)
            + " does not fit the " + std::to_string(bytes.size()) + "-byte file");
    const std::span<const std::uint8_t> headerBytes = reader.take(headerLength, "safetensors header");
    // An empty header, or one not opening with '{', is refused before any JSON parsing.
    if (headerBytes.empty() || headerBytes[0] != '{')
        asr::throwDamaged("the safetensors header does not start with '{'");
    const json header = parseHeaderJson(
        std::string_view(reinterpret_cast<const char*>(headerBytes.data()), headerBytes.size()),
        "the safetensors header");

    std::vector<Entry> entries;
    // __metadata__ is the only reserved key and every other top-level key names a tensor;
    // parseHeaderJson has refused repeats, so tensor names are unique.
    for (const auto& [name, value] : header.items()) {
        if (name == "__metadata__")
            index.metadata = readMetadata(value);
        else
            entries.push_back(readEntry(name, value));
    }
    // The ranges must tile the data area exactly, in offset order.
    std::sort(entries.begin(), entries.end(),
        [](const Entry& a, const Entry& b) { return std::pair(a.begin, a.end) < std::pair(b.begin, b.end); });
    // dataStart is the file offset just after the header, the origin of every entry's offsets.
    const std::size_t dataStart = reader.offset();
    const std::uint64_t dataBytes = reader.remaining();
    std::uint64_t expected = 0;
    // In sorted order each entry must begin where the previous one ended: [0, 8] then [8, 24] over
    // 24 data bytes passes, while [0, 8] then [12, 24] leaves a gap. A zero-length range sorts
    // before a longer one with the same begin and leaves expected unchanged.
    for (const Entry& entry : entries) {
        if (entry.begin != expected)
            asr::throwDamaged("tensor " + entry.name + " starts at byte " + std::to_string(entry.begin)
                + " of the data, expected " + std::to_string(expected) + " (overlap or gap)");
        if (entry.end > dataBytes)
            asr::throwDamaged("tensor " + entry.name + " ends past the end of the file (truncated?)");
        // Typed reads need the address aligned (the mapping starts on a page).
        if (reinterpret_cast<std::uintptr_t>(bytes.data() + dataStart + entry.begin) % entry.type->bytes != 0)
            asr::throwDamaged("tensor " + entry.name + " is not aligned to its element size");
        expected = entry.end;
        // The view is a subspan of the caller's bytes; nothing is copied.
        index.tensors.emplace(entry.name,
            TensorView{entry.type->type, entry.shape,
                bytes.subspan(dataStart + entry.begin, entry.end - entry.begin)});
    }
    // After the loop expected is the end of the last range, so trailing bytes are refused; with no
    // tensors at all, the data area must be empty.
    if (expected != dataBytes)
        asr::throwDamaged(
            "the file has " + std::to_string(dataBytes - expected) + " bytes after its last tensor");
    return index;
}

// index_ holds pointers into each shard's tensors map; shards are owned through unique_ptr and
// std::map nodes don't move, so the pointers stay valid as shards_ grows.
SafeTensorsModel::SafeTensorsModel(const std::string& folder)
{
    namespace fs = std::filesystem;
    const fs::path indexPath = fs::path(folder) / "model.safetensors.index.json";
    // With no index file, the folder must hold a single model.safetensors, and every tensor in it
    // is taken.
    if (!fs::exists(indexPath)) {
        shards_.push_back(
            std::make_unique<SafeTensorsFile>((fs::path(folder) / "model.safetensors").string()));
        for (const auto& [name, view] : shards_.front()->tensors())
            index_.emplace(name, &view);
        return;
    }
    std::ifstream stream(indexPath, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    const json index = parseHeaderJson(text, "model.safetensors.index.json");
    const auto weightMap = index.find("weight_map");
    if (weightMap == index.end() || !weightMap->is_object())
        asr::throwDamaged("model.safetensors.index.json has no weight_map");
    std::map<std::string, std::string> shardOf;
    for (const auto& [name, shard] : weightMap->items()) {
        // A shard value that is not a string becomes empty, so the check below refuses it.
        const std::string file = shard.is_string() ? shard.get<std::string>() : std::string();
        // Shard names come from a downloaded file: only plain names in the same folder.
        if (file.empty() || file.find('/') != std::string::npos || file == "." || file == "..")
            asr::throwDamaged("model.safetensors.index.json names an invalid shard for " + name);
        shardOf.emplace(name, file);
    }
    std::map<std::string, const SafeTensorsFile*> opened;
    // Opens each distinct shard once, in the sorted order of the first tensor name that lists it;
    // a shard that fails to map or parse throws and ends construction.
    for (const auto& [name, file] : shardOf) {
        if (opened.count(file) != 0)
            continue;
        shards_.push_back(std::make_unique<SafeTensorsFile>((fs::path(folder) / file).string()));
        opened.emplace(file, shards_.back().get());
    }
    // Every tensor in a shard must be listed for that same shard, so a tensor present in two
    // shards fails for the one the index doesn't name.
    for (const auto& [file, shard] : opened) {
        for (const auto& [name, view] : shard->tensors()) {
            const auto listed = shardOf.find(name);
            if (listed == shardOf.end() || listed->second != file)
                asr::throwDamaged(std::string("tensor ").append(name).append(" in ").append(file).append(
                    " is not where the index puts it"));
            index_.emplace(name, &view);
        }
    }
    // Then every listed tensor must have turned up in the shard the index names.
    for (const auto& [name, file] : shardOf) {
        if (index_.count(name) == 0)
            asr::throwDamaged(std::string("tensor ").append(name).append(" is missing from ").append(file));
    }
}

const TensorView* SafeTensorsModel::find(const std::string& name) const
{
    const auto found = index_.find(name);
    return found == index_.end() ? nullptr : found->second;
}

const TensorView& SafeTensorsModel::require(
    const std::string& name, TensorType type, const std::vector<std::int64_t>& shape) const
{
    const TensorView* view = find(name);
    if (view == nullptr)
        throw asr::ModelError("model file is damaged: tensor " + name + " is missing");
    auto describe = [](const std::vector<std::int64_t>& extents) {
        std::string text = "[";
        for (std::size_t i = 0; i < extents.size(); ++i)
            text += (i != 0 ? ", " : "") + std::to_string(extents[i]);
        return text + "]";
    };
    // Shapes are compared before dtypes and compared whole, so a different rank is a mismatch too.
    if (view->shape != shape)
        throw asr::ModelError("model file is damaged: tensor " + name + " has shape " + describe(view->shape)
            + " where the config implies " + describe(shape));
    if (view->type != type)
        throw asr::ModelError("model file is damaged: tensor " + name + " is " + tensorTypeName(view->type)
            + ", expected " + tensorTypeName(type));
    return *view;
}

} // namespace qwen3
