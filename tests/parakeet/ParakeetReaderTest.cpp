// Bad input for the readers: the pickle subset, damaged archives, configs that
// do not match the tensors, damaged caches. Each gives a clear ModelError.
#include "Errors.h"
#include "ModelCache.h"
#include "ParakeetModel.h"
#include "ParakeetTestSupport.h"
#include "PickleReader.h"

#include <QTemporaryDir>
#include <fstream>
#include <gtest/gtest.h>
#include <map>

namespace parakeet {
namespace {

using namespace std::string_literals;
using testing::generatedPath;

std::vector<std::uint8_t> bytes(const std::string& text)
{
    // Each char is copied into a byte, so embedded zero bytes in the pickle survive.
    return {text.begin(), text.end()};
}

// A one-tensor state dict as PyTorch writes it (protocol 2). The storage size,
// shape and strides are given as pickle opcodes pushing them (K = one-byte int,
// 0x8a = LONG1; a tuple of two ends in 0x86).
std::string rawStatePickle(const std::string& storageClass, const std::string& numel,
    const std::string& shape, const std::string& stride)
{
    // The numel, shape and stride strings are spliced in verbatim, so a caller can push values no
    // real checkpoint holds, such as the LONG1 constants below.
    std::string p = "\x80\x02"
                    "ccollections\nOrderedDict\nq\x00)Rq\x01("s;
    p += "X\x01\x00\x00\x00w"s;
    p += "ctorch._utils\n_rebuild_tensor_v2\nq\x02((X\x07\x00\x00\x00storagec"s;
    p += "torch\n" + storageClass
        + "\nX\x01\x00\x00\x00"
          "0X\x03\x00\x00\x00"
          "cpu"s;
    // The storage size comes right after the storage's persistent id, then a storage offset of
    // zero, then the shape and stride tuples.
    p += numel + "tQK\x00"s + shape + stride;
    p += "\x89"
         "ccollections\nOrderedDict\n)RtRu}X\x09\x00\x00\x00_metadata}sb."s;
    return p;
}

std::string smallInt(int value)
{
    // One byte follows K, so only values 0 to 255 fit.
    return "K"s + char(value);
}

// A [2, 3] float tensor in a storage of `numel` elements.
std::string statePickle(const std::string& storageClass = "FloatStorage", int numel = 6)
{
    // Shape [2, 3] with strides [3, 1] reaches elements 0 to 5. The default numel of 6 fits
    // exactly, and 5 leaves the last element outside its storage.
    return rawStatePickle(storageClass, smallInt(numel), smallInt(2) + smallInt(3) + "\x86",
        smallInt(3) + smallInt(1) + "\x86");
}

// LONG1 of 2^32 and 2^36.
const std::string k2to32 = "\x8a\x05\x00\x00\x00\x00\x01"s;
const std::string k2to36 = "\x8a\x05\x00\x00\x00\x00\x10"s;

TEST(PickleReader, ReadsAStateDictionaryEntry)
{
    const auto tensors = readCheckpointIndex(bytes(statePickle()));
    ASSERT_EQ(tensors.size(), 1u);
    EXPECT_EQ(tensors[0].name, "w");
    EXPECT_EQ(tensors[0].storageKey, "0");
    EXPECT_EQ(tensors[0].type, StorageType::Float32);
    EXPECT_EQ(tensors[0].shape, (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(tensors[0].stride, (std::vector<std::int64_t>{3, 1}));
    EXPECT_TRUE(tensors[0].isContiguous());
}

TEST(PickleReader, RefusesWhatAWeightsFileNeverHolds)
{
    struct Case {
        const char* name;
        std::string pickle;
        const char* message;
    };
    const std::string good = statePickle();
    // For the overflow case, shape [2, 2] with both strides 2^36 puts the last element at 2^36 +
    // 2^36 = 2^37, past a storage of 2^36. In the next case, shape [2^32, 2^32] means 2^64
    // elements, more than a signed 64-bit count holds.
    const std::vector<Case> cases = {
        {"code to run",
            "\x80\x02"
            "cos\nsystem\nX\x02\x00\x00\x00lsR."s,
            "refers to 'os.system'"},
        {"storage of an unknown class", statePickle("ByteStorage"), "refers to 'torch.ByteStorage'"},
        {"tensor past its storage", statePickle("FloatStorage", 5), "past the end of its storage"},
        {"strides that would overflow",
            rawStatePickle(
                "FloatStorage", k2to36, smallInt(2) + smallInt(2) + "\x86"s, k2to36 + k2to36 + "\x86"s),
            "past the end of its storage"},
        {"more elements than a storage may hold",
            rawStatePickle("FloatStorage", k2to36, k2to32 + k2to32 + "\x86"s, k2to32 + smallInt(1) + "\x86"s),
            "more elements than any storage"},
        {"opcode outside the subset", "\x80\x02].", "pickle opcode 0x5d"},
        {"truncated", good.substr(0, good.size() / 2), "model file is damaged"},
        {"empty", "", "model file is damaged"},
        {"value never stored", "\x80\x02h\x07.", "never stored"},
        {"empty stack", "\x80\x02.", "empty stack"},
        {"items without a dictionary", "\x80\x02K\x01K\x02s.", "empty stack"},
        {"result not a dictionary", "\x80\x02K\x01.", "unexpected value"},
        {"too new protocol", "\x80\x09.", "protocol"},
    };
    // Only ModelError is caught, so any other exception type escapes and fails the test. A pickle
    // that is accepted is reported by its case name.
    for (const Case& c : cases) {
        try {
            readCheckpointIndex(bytes(c.pickle));
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const asr::ModelError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
                << c.name << ": " << error.what();
        }
    }
}

class DamagedModels : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The whole archive is read into memory once per test, and each edit works on a copy.
        std::ifstream in(generatedPath("small.nemo"), std::ios::binary);
        original.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ASSERT_FALSE(original.empty());
    }
    std::string write(const std::string& content, const char* name = "model.nemo") const
    {
        const std::string path = folder.filePath(QString::fromUtf8(name)).toStdString();
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete when the path is returned. Writing again with the same name overwrites it.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // Converting `content` fails with a ModelError containing `message`, and leaves no cache.
    void expectRefused(const std::string& content, const std::string& message, const char* what) const
    {
        const std::string cache = folder.filePath("model.qvpk").toStdString();
        try {
            convertNemoToCache(write(content), cache);
            ADD_FAILURE() << what << ": accepted";
        } catch (const asr::ModelError& error) {
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos)
                << what << ": " << error.what();
        }
        // After a refusal the folder must hold no cache or file starting with its name, and no
        // extracted checkpoint. QDir::Hidden is needed because the checkpoint pattern begins with
        // a dot.
        EXPECT_EQ(
            QDir(folder.path()).entryList({"model.qvpk*", ".nemo-checkpoint-*"}, QDir::Files | QDir::Hidden),
            QStringList())
            << what;
    }

    QTemporaryDir folder;
    std::string original;
};

TEST_F(DamagedModels, TruncatedArchivesAreRefused)
{
    // The archive is cut at 10%, 50% and 90% of its bytes, so the reader fails at different points
    // in its parse.
    for (double keep : {0.1, 0.5, 0.9})
        expectRefused(original.substr(0, std::size_t(double(original.size()) * keep)),
            "model file is damaged", "truncated archive");
    expectRefused("not an archive at all", "model file is damaged", "garbage");
}

TEST_F(DamagedModels, DamagedCheckpointsAreRefused)
{
    // Each edit is made at the first place the pattern occurs inside the checkpoint.
    struct Edit {
        const char* what;
        std::string pattern;
        std::size_t offset; // from the pattern's start
        char value;
        const char* message;
    };
    // These edits follow the ZIP layout. At offset 10 of a central directory entry is the
    // compression method, and 8 there means deflate. At offset 8 are the flags, and 9 sets bit 0,
    // which marks encryption. The other edits break a record's signature bytes or the entry name.
    const std::vector<Edit> edits = {
        {"a weight byte changed", "preprocessor.featurizer.window", 3, 'X',
            "data.pkl does not match its checksum"},
        {"central directory signature", "PK\x01\x02"s, 3, 3, "zip directory is damaged"},
        {"entry marked compressed", "PK\x01\x02"s, 10, 8, "is compressed"},
        {"entry marked encrypted", "PK\x01\x02"s, 8, 9, "is encrypted"},
        {"local header signature", "PK\x03\x04"s, 3, 5, "has no local header"},
        {"zip64 directory record", "PK\x06\x06"s, 2, 0, "zip64 directory record is missing"},
        {"local header name", "model_weights/data.pkl", 0, 'X', "named differently in its local header"},
    };
    for (const Edit& e : edits) {
        std::string edited = original;
        // Only the first occurrence is edited. For the window pattern, the failure then shows as a
        // data.pkl checksum mismatch.
        const auto at = edited.find(e.pattern);
        ASSERT_NE(at, std::string::npos) << e.what;
        edited[at + e.offset] = e.value;
        expectRefused(edited, e.message, e.what);
    }
}

TEST_F(DamagedModels, ArchivesAsNeMoWritesThemGiveTheSameWeights)
{
    // A gzip-compressed archive of older releases holds the same checkpoint.
    const auto weights = [this](const std::string& nemo) {
        const std::string cache = folder.filePath("read.qvpk").toStdString();
        convertNemoToCache(nemo, cache, {}, WeightPrecision::Float);
        std::map<std::string, std::vector<std::uint8_t>> out;
        const ModelCache loaded(cache);
        for (const auto& [name, entry] : loaded.entries())
            if (entry.kind != CacheEntry::Kind::Bytes) // the tokenizer records where it was trained
                out[name].assign(entry.data.begin(), entry.data.end());
        return out;
    };
    const auto plain = weights(generatedPath("small.nemo"));
    const auto packed = weights(generatedPath("small-gzip.nemo"));
    // Requiring more than 40 entries keeps an empty or near-empty read from passing the
    // comparison.
    ASSERT_GT(plain.size(), 40u);
    ASSERT_EQ(packed.size(), plain.size());
    for (const auto& [name, bytes] : plain)
        EXPECT_TRUE(packed.at(name) == bytes) << name;
    // Reading the gzip archive must not leave its extracted checkpoint in the folder.
    EXPECT_EQ(
        QDir(folder.path()).entryList({".nemo-checkpoint-*"}, QDir::Files | QDir::Hidden), QStringList());

    // The checkpoint real PyTorch wrote: every tensor at its shape.
    const auto real = weights(testing::fixturePath("parakeet-torch-small.nemo"));
    // Sizes are bytes of f32 data. For example, 16 * 9 floats take 576 bytes.
    EXPECT_EQ(real.at("encoder.pre_encode.conv.0.weight").size(), 16u * 9 * 4);
    EXPECT_EQ(real.at("joint.joint_net.2.bias").size(), (256u + 1 + 5) * 4);
}

TEST_F(DamagedModels, TruncatedCompressedArchivesLeaveNothingBehind)
{
    std::ifstream in(generatedPath("small-gzip.nemo"), std::ios::binary);
    const std::string packed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(packed.empty());
    // The gzip archive is cut at 30% and 80%, and each cut must fail cleanly with no leftover
    // files.
    for (double keep : {0.3, 0.8})
        expectRefused(packed.substr(0, std::size_t(double(packed.size()) * keep)), "model file is damaged",
            "truncated gzip archive");
}

TEST_F(DamagedModels, ConfigThatDoesNotMatchTheTensorsIsRefused)
{
    // Same length, so the tar stays well-formed: only the meaning changes.
    struct Edit {
        const char* from;
        const char* to;
        const char* message;
    };
    // Each edit changes the config text but keeps its length, so the archive still unpacks. Only
    // the model's meaning then disagrees with the tensors.
    for (const Edit& e : {Edit{"d_model: 64", "d_model: 32", "has shape [64"},
             Edit{"n_layers: 2", "n_layers: 3", "no tensor encoder.layers.2"},
             Edit{"subsampling: dw_striding", "subsampling: vggnet_xxxx", "only Parakeet TDT models"},
             Edit{"tdt_durations", "xdt_durations", "not a TDT model"}}) {
        std::string edited = original;
        const auto at = edited.find(e.from);
        ASSERT_NE(at, std::string::npos) << e.from;
        edited.replace(at, std::strlen(e.from), e.to);
        expectRefused(edited, e.message, e.to);
    }
}

TEST_F(DamagedModels, DamagedCacheFilesAreRefusedOnLoad)
{
    const std::string cache = folder.filePath("good.qvpk").toStdString();
    convertNemoToCache(generatedPath("small.nemo"), cache);
    std::ifstream in(cache, std::ios::binary);
    const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The cache is cut to nothing, to 12 bytes, to half its length and to three bytes short of its
    // end.
    for (std::size_t keep : {std::size_t(0), std::size_t(12), good.size() / 2, good.size() - 3}) {
        const std::string path = write(good.substr(0, keep), "cut.qvpk");
        EXPECT_THROW(ParakeetModel::load(path), asr::ModelError) << keep;
    }
    std::string foreign = good;
    // Changing only the first byte makes the file no longer start as the cache format does, while
    // its size stays valid.
    foreign[0] = 'X';
    EXPECT_THROW(ParakeetModel::load(write(foreign, "foreign.qvpk")), asr::ModelError);
    // The untouched cache still loads, so the refusals above come from the damage and not from the
    // file itself.
    EXPECT_NO_THROW(ParakeetModel::load(cache));
}

} // namespace
} // namespace parakeet
