#include "NemoArchive.h"

#include "ByteReader.h"
#include "Errors.h"

#include <archive.h>
#include <archive_entry.h>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace parakeet {
namespace {

using ArchivePtr = std::unique_ptr<archive, decltype(&archive_read_free)>;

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

[[noreturn]] void archiveFailed(archive* a, const std::string& what)
{
    const char* why = archive_error_string(a);
    asr::throwDamaged(what + (why ? std::string(" (") + why + ")" : std::string()));
}

// The whole current entry; entries larger than `limit` are refused.
std::vector<std::uint8_t> readEntry(
    archive* a, const std::string& name, std::int64_t size, std::int64_t limit)
{
    if (size < 0 || size > limit)
        asr::throwDamaged("the entry " + name + " has an implausible size");
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < data.size()) {
        const la_ssize_t got = archive_read_data(a, data.data() + done, data.size() - done);
        if (got < 0)
            archiveFailed(a, "cannot read " + name);
        if (got == 0)
            asr::throwDamaged("the archive ends inside " + name);
        done += std::size_t(got);
    }
    return data;
}

// Reads the checkpoint zip from the tar entry that holds it.
class CheckpointReader {
public:
    CheckpointReader(archive* outer, const TensorSink& sink)
        : outer_(outer)
        , sink_(sink)
    {
    }

    void read();

private:
    static la_ssize_t pull(archive*, void* self, const void** buffer);
    void storageArrived(const std::string& key, std::vector<std::uint8_t> data);
    void deliver(const CheckpointTensor& tensor, const std::vector<std::uint8_t>& storage);

    archive* outer_;
    const TensorSink& sink_;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(1 << 20);
    std::optional<std::vector<CheckpointTensor>> index_;
    std::map<std::string, std::vector<std::uint8_t>> early_; // storages seen before data.pkl
    std::map<std::string, bool> delivered_;
};

la_ssize_t CheckpointReader::pull(archive*, void* self, const void** buffer)
{
    auto* reader = static_cast<CheckpointReader*>(self);
    *buffer = reader->buffer_.data();
    return archive_read_data(reader->outer_, reader->buffer_.data(), reader->buffer_.size());
}

void CheckpointReader::deliver(const CheckpointTensor& tensor, const std::vector<std::uint8_t>& storage)
{
    const std::size_t element = elementSize(tensor.type);
    if (std::uint64_t(storage.size()) < std::uint64_t(tensor.storageElements) * element)
        asr::throwDamaged("the storage of " + tensor.name + " is shorter than the index says");
    if (!tensor.isContiguous())
        throw asr::ModelError("unsupported checkpoint: " + tensor.name + " is not stored contiguously");
    const std::size_t begin = std::size_t(tensor.offset) * element;
    sink_(tensor, std::span(storage).subspan(begin, std::size_t(tensor.elementCount()) * element));
    delivered_[tensor.name] = true;
}

void CheckpointReader::storageArrived(const std::string& key, std::vector<std::uint8_t> data)
{
    if (!index_) {
        early_.emplace(key, std::move(data));
        return;
    }
    for (const CheckpointTensor& tensor : *index_)
        if (tensor.storageKey == key)
            deliver(tensor, data);
}

void CheckpointReader::read()
{
    ArchivePtr zip(archive_read_new(), &archive_read_free);
    archive_read_support_format_zip_streamable(zip.get());
    if (archive_read_open(zip.get(), this, nullptr, &CheckpointReader::pull, nullptr) != ARCHIVE_OK)
        archiveFailed(zip.get(), "the checkpoint is not a zip archive");
    archive_entry* entry = nullptr;
    constexpr std::int64_t kLargest = std::int64_t(1) << 30; // one storage; the largest real one is 21 MB
    while (true) {
        const int status = archive_read_next_header(zip.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK)
            archiveFailed(zip.get(), "the checkpoint is damaged");
        const std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
        const std::int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
        if (endsWith(name, "/data.pkl")) {
            index_ = readCheckpointIndex(readEntry(zip.get(), name, size, 256 << 20));
            for (auto& [key, data] : early_)
                storageArrived(key, std::move(data));
            early_.clear();
        } else if (const auto slash = name.rfind("/data/"); slash != std::string::npos) {
            storageArrived(name.substr(slash + 6), readEntry(zip.get(), name, size, kLargest));
        }
    }
    if (!index_)
        asr::throwDamaged("the checkpoint has no data.pkl");
    for (const CheckpointTensor& tensor : *index_)
        if (!delivered_.contains(tensor.name))
            asr::throwDamaged("the checkpoint misses the storage of " + tensor.name);
}

} // namespace

NemoContents readNemoArchive(const std::string& path, const TensorSink& sink)
{
    ArchivePtr tar(archive_read_new(), &archive_read_free);
    archive_read_support_filter_gzip(tar.get());
    archive_read_support_format_tar(tar.get());
    if (archive_read_open_filename(tar.get(), path.c_str(), 1 << 20) != ARCHIVE_OK)
        archiveFailed(tar.get(), "cannot open " + path);
    NemoContents contents;
    bool sawCheckpoint = false;
    archive_entry* entry = nullptr;
    while (true) {
        const int status = archive_read_next_header(tar.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK)
            archiveFailed(tar.get(), "the archive is truncated or not a .nemo file");
        if (archive_entry_filetype(entry) != AE_IFREG)
            continue;
        const std::string name = baseName(archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "");
        const std::int64_t size = archive_entry_size(entry);
        if (name == "model_config.yaml") {
            const auto data = readEntry(tar.get(), name, size, 16 << 20);
            contents.configYaml.assign(data.begin(), data.end());
        } else if (endsWith(name, "tokenizer.model")) {
            const auto data = readEntry(tar.get(), name, size, 64 << 20);
            contents.tokenizerModel.assign(data.begin(), data.end());
        } else if (name == "model_weights.ckpt") {
            CheckpointReader(tar.get(), sink).read();
            sawCheckpoint = true;
        }
    }
    if (contents.configYaml.empty())
        asr::throwDamaged("the archive has no model_config.yaml");
    if (contents.tokenizerModel.empty())
        asr::throwDamaged("the archive has no tokenizer model");
    if (!sawCheckpoint)
        asr::throwDamaged("the archive has no model_weights.ckpt");
    return contents;
}

} // namespace parakeet
