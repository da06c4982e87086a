// Model files that are truncated, corrupt, hostile or inconsistent are refused
// with a clear error, never a crash or an out-of-bounds read.

#include "AsrTestSupport.h"
#include "asr/core/ByteReader.h"
#include "asr/core/Errors.h"
#include "asr/whisper/GgmlFile.h"
#include "asr/whisper/WhisperModel.h"

#include <cstring>
#include <filesystem>
#include <functional>

using namespace asrtest;

namespace {

// The four-byte magic followed by eleven 32-bit header fields, so the mel filter block starts at
// byte 48.
constexpr std::size_t kHeaderEnd = 4 + 11 * 4;
// The mel block is two 32-bit counts and then 80 x 201 floats: 48 + 8 + 64320 = 64376, where the
// vocabulary entry count sits. This holds only for an 80-mel model.
constexpr std::size_t kVocabularyOffset = kHeaderEnd + 8 + 80 * 201 * 4;

// Walks an undamaged file past the mel filters and the length-prefixed vocabulary entries, and
// returns the byte offset of the first tensor record.
std::size_t firstTensorOffset(const std::vector<std::uint8_t>& bytes)
{
    asr::ByteReader reader(bytes);
    reader.take(kVocabularyOffset, "prefix");
    const int count = reader.i32("count");
    // The count comes from the file itself, so this trusts the bytes and must be given the
    // original file, not a damaged copy.
    for (int i = 0; i < count; ++i)
        reader.take(reader.u32("length"), "entry");
    return reader.offset();
}

// Overwrites four bytes in host byte order. Offset + 4 must lie inside the vector.
void putI32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::int32_t value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// Writes the bytes to one fixed temporary path and tries to load them. It returns the ModelError
// text, or "loaded" when loading succeeds. Any other exception escapes and fails the test.
std::string loadError(const std::vector<std::uint8_t>& bytes)
{
    const std::string path = testing::TempDir() + "/damaged-model.bin";
    writeBytes(path, bytes);
    try {
        whisper::WhisperModel::load(path);
    } catch (const asr::ModelError& error) {
        return error.what();
    }
    return "loaded";
}

// One way of damaging a file. apply edits a copy and is given the first-tensor offset of the
// undamaged file.
struct Damage {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&, std::size_t tensors)> apply;
    const char* expected; // part of the error text
};

} // namespace

// Two generated models, checked for the multilingual flag and for the description text built from
// the header.
TEST(WhisperLoader, LoadsAGeneratedModel)
{
    const auto multilingual = whisper::WhisperModel::load(generated("ml-q5_1.bin"));
    EXPECT_TRUE(multilingual->isMultilingual());
    EXPECT_EQ(multilingual->description(), "multilingual Whisper, 2+2 layers of 64, q5_1");
    EXPECT_FALSE(whisper::WhisperModel::load(generated("en-f32.bin"))->isMultilingual());
}

TEST(WhisperLoader, RefusesDamagedFiles)
{
    const std::vector<std::uint8_t> original = readBytes(generated("ml-f16.bin"));
    // Every fixed offset used below lies before the vocabulary entries, so this check keeps each
    // write inside the file.
    ASSERT_GT(original.size(), kVocabularyOffset);
    // The tensor offset is ignored here. Only the new length matters.
    const auto truncateAt = [](std::size_t size) {
        return [size](std::vector<std::uint8_t>& b, std::size_t) { b.resize(size); };
    };
    const auto setI32 = [](std::size_t offset, std::int32_t value) {
        return [=](std::vector<std::uint8_t>& b, std::size_t) { putI32(b, offset, value); };
    };
    // The field counts 32-bit values from the start of the first tensor record: 0 is the dimension
    // count, 1 the name length, 2 the type and 3 the first extent, the same order the duplicate
    // test reads.
    const auto setTensorField = [](std::size_t field, std::int32_t value) {
        return
            [=](std::vector<std::uint8_t>& b, std::size_t tensors) { putI32(b, tensors + 4 * field, value); };
    };
    // Each case is paired with a substring of the message it must produce. For example, "cut in a
    // tensor header" keeps 6 bytes of the first record, so the dimension count is read but the
    // name length is cut.
    const std::vector<Damage> cases = {
        {"empty file", truncateAt(0), "wrong magic number"},
        {"wrong magic", setI32(0, 0x12345678), "wrong magic number"},
        {"cut in the header", truncateAt(20), "ends inside the header"},
        {"cut in the mel filters", truncateAt(kHeaderEnd + 8 + 1000), "ends inside the mel filters"},
        {"cut in the vocabulary", truncateAt(kVocabularyOffset + 5000), "ends inside the vocabulary"},
        {"cut in a tensor header", [](auto& b, std::size_t t) { b.resize(t + 6); },
            "ends inside a tensor header"},
        {"cut in tensor data", truncateAt(original.size() - 1), "ends inside the data of tensor"},
        {"unknown vocabulary size", setI32(4, 60000), "not a Whisper vocabulary size"},
        {"English-only size, multilingual vocabulary", setI32(4, 51864), "vocabulary is multilingual"},
        {"hostile vocabulary count", setI32(kVocabularyOffset, 0x7fffffff), "entry count"},
        {"negative vocabulary count", setI32(kVocabularyOffset, -1), "entry count"},
        {"hostile token length", setI32(kVocabularyOffset + 4, 0x7ffffff0), "vocabulary entry 0"},
        {"negative width", setI32(12, -64), "n_audio_state"},
        {"no room for the start sequence", setI32(24, 2), "n_text_ctx is 2"},
        {"heads that do not divide the width", setI32(16, 5), "heads do not divide"},
        {"width that does not match the tensors", setI32(12, 128), "encoder and decoder widths differ"},
        {"more layers than tensors", setI32(20, 3), "tensor 'encoder.blocks.2"},
        {"wrong mel count", setI32(kHeaderEnd, 81), "mel filters are 81 x 201"},
        {"too many dimensions", setTensorField(0, 9), "dimension count"},
        {"hostile name length", setTensorField(1, 1 << 30), "name length"},
        {"unknown tensor type", setTensorField(2, 99), "unknown type 99"},
        {"negative extent", setTensorField(3, -1), "tensor extent"},
        {"extent beyond the file", setTensorField(3, 1 << 24), "ends inside the data"},
        {"missing tensors", [](auto& b, std::size_t t) { b.resize(t); }, "is missing"},
    };
    // Each case starts from a fresh copy, so damage never accumulates from one case to the next.
    for (const Damage& damage : cases) {
        std::vector<std::uint8_t> bytes = original;
        // The offset comes from the original because a damaged copy may no longer parse this far.
        damage.apply(bytes, firstTensorOffset(original));
        // The streamed second load runs only when the check fails, to show the message that
        // actually came back.
        EXPECT_NE(loadError(bytes).find(damage.expected), std::string::npos)
            << damage.name << ": " << loadError(bytes);
    }
}

// Appends an exact copy of the first tensor record to the end of the file, so the loader meets a
// name it has already seen.
TEST(WhisperLoader, RefusesATensorThatAppearsTwice)
{
    std::vector<std::uint8_t> bytes = readBytes(generated("ml-f16.bin"));
    const std::size_t first = firstTensorOffset(bytes);
    asr::ByteReader record(std::span<const std::uint8_t>(bytes).subspan(first));
    const int dims = record.i32("dims");
    const int nameLength = record.i32("name");
    // The size sum below counts four bytes per element, which is right only for an f32 tensor.
    ASSERT_EQ(record.i32("type"), 0); // the generator writes the f32 positional table first
    std::size_t count = 1;
    for (int d = 0; d < dims; ++d)
        count *= std::size_t(record.i32("extent"));
    // Record length = fixed fields read so far (dims, name length, type and one extent per
    // dimension) + name + data. With two dimensions the fields alone take 20 bytes.
    const std::size_t size = record.offset() + std::size_t(nameLength) + 4 * count;
    bytes.insert(bytes.end(), bytes.begin() + long(first), bytes.begin() + long(first + size));
    EXPECT_NE(loadError(bytes).find("appears twice"), std::string::npos) << loadError(bytes);
}

TEST(WhisperLoader, ExplainsAMissingFile)
{
    EXPECT_THROW(
        {
            try {
                whisper::WhisperModel::load("/nonexistent/ggml-base.bin");
            } catch (const asr::ModelError& error) {
                EXPECT_NE(std::string(error.what()).find("cannot open model file /nonexistent/ggml-base.bin"),
                    std::string::npos);
                // Rethrows so that EXPECT_THROW sees the error after its text has been checked.
                throw;
            }
        },
        asr::ModelError);
    // A path that exists but is a directory must also fail with ModelError.
    EXPECT_THROW(whisper::WhisperModel::load(testing::TempDir()), asr::ModelError); // a directory
}
