// The safetensors reader against files in the published layout and damaged ones.
#include "asr/qwen3/SafeTensors.h"

#include "Qwen3TestSupport.h"
#include "asr/core/Errors.h"

#include <QTemporaryDir>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace qwen3 {
namespace {

// header length (u64 LE) + header + data; `aligned` pads the header with spaces
// to a multiple of 8 as the writer does.
std::string fileBytes(std::string header, const std::string& data, bool aligned = true)
{
    if (aligned)
        header.append((8 - header.size() % 8) % 8, ' ');
    std::string out(8, '\0');
    std::uint64_t length = header.size();
    std::memcpy(out.data(), &length, 8);
    return out + header + data;
}

std::string write(const QTemporaryDir& dir, const std::string& name, const std::string& bytes)
{
    std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

TEST(SafeTensorsTest, ReadsTheGeneratedModelInPlace)
{
    // The generator notes the first stored bf16 values of a few tensors.
    const std::string folder = testing::generatedPath("small");
    SafeTensorsModel model(folder);
    const std::string probe = testing::readText(testing::generatedPath("small-probe.txt"));
    std::istringstream lines(probe);
    std::string name;
    int probed = 0;
    while (lines >> name) {
        const TensorView* view = model.find(name);
        ASSERT_NE(view, nullptr) << name;
        ASSERT_EQ(view->type, TensorType::BF16) << name;
        for (int i = 0; i < 4; ++i) {
            unsigned expected = 0;
            lines >> expected;
            std::uint16_t stored = 0;
            std::memcpy(&stored, view->bytes.data() + 2 * std::size_t(i), 2);
            EXPECT_EQ(stored, expected) << name << " value " << i;
        }
        ++probed;
    }
    EXPECT_GE(probed, 3);
}

TEST(SafeTensorsTest, AcceptsTheWriterLayout)
{
    QTemporaryDir dir;
    // Two tensors, BF16 sorted by name after F32 (descending alignment), header padded with spaces.
    const std::string header
        = R"({"__metadata__":{"format":"pt"},"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},)"
          R"("b":{"dtype":"BF16","shape":[1,3],"data_offsets":[8,14]}})";
    const std::string data("\0\0\x80\x3f\0\0\0\x40\x80\x3f\0\x40\x40\x40", 14);
    SafeTensorsFile file(write(dir, "ok.safetensors", fileBytes(header, data)));
    ASSERT_EQ(file.tensors().size(), 2u);
    const TensorView& b = file.tensors().at("b");
    EXPECT_EQ(b.type, TensorType::BF16);
    EXPECT_EQ(b.shape, (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(b.bytes.size(), 6u);
    EXPECT_EQ(b.bytes[1], 0x3f);
    EXPECT_EQ(file.metadata().at("format"), "pt");
}

TEST(SafeTensorsTest, DamagedFilesAreClearErrors)
{
    const std::string f32two = R"("dtype":"F32","shape":[2])";
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    };
    const std::string eight(8, 'x');
    // A header whose length leaves the f32 data two bytes off its alignment.
    std::string misaligned = "{\"a\":{" + f32two + R"(,"data_offsets":[0,8]}})";
    while ((8 + misaligned.size()) % 4 != 2)
        misaligned += ' ';
    std::string huge(8, '\0');
    huge[5] = 0x7f; // a header length far past the file
    const std::vector<Case> cases = {
        {"shorter than the length field", std::string("\x10\0\0", 3), "damaged"},
        {"header length past the end", huge + "{}", "does not fit"},
        {"header not JSON", fileBytes("{nope", ""), "not valid JSON"},
        {"header not an object", fileBytes("[1,2]   ", ""), "start with '{'"},
        {"unknown dtype", fileBytes(R"({"a":{"dtype":"F17","shape":[2],"data_offsets":[0,8]}})", eight),
            "unknown dtype"},
        {"size does not match shape",
            fileBytes(R"({"a":{"dtype":"F32","shape":[3],"data_offsets":[0,8]}})", eight),
            "bytes for its F32 shape"},
        {"negative extent", fileBytes(R"({"a":{"dtype":"F32","shape":[-2],"data_offsets":[0,8]}})", eight),
            "non-negative"},
        {"shape overflows",
            fileBytes(
                R"({"a":{"dtype":"F32","shape":[4294967296,4294967296,16],"data_offsets":[0,8]}})", eight),
            "too large"},
        {"data past the end (truncated)",
            fileBytes("{\"a\":{" + f32two + R"(,"data_offsets":[0,8]}})", "1234"), "past the end"},
        {"overlapping tensors",
            fileBytes("{\"a\":{" + f32two + R"(,"data_offsets":[0,8]},"b":{)" + f32two
                    + R"(,"data_offsets":[4,12]}})",
                eight + "1234"),
            "overlap or gap"},
        {"gap before a tensor",
            fileBytes("{\"a\":{" + f32two + R"(,"data_offsets":[4,12]}})", eight + "1234"), "overlap or gap"},
        {"bytes after the last tensor",
            fileBytes("{\"a\":{" + f32two + R"(,"data_offsets":[0,8]}})", eight + "12"),
            "after its last tensor"},
        {"name given twice",
            fileBytes("{\"a\":{" + f32two + R"(,"data_offsets":[0,8]},"a":{)" + f32two
                    + R"(,"data_offsets":[8,16]}})",
                eight + eight),
            "twice"},
        {"misaligned data", fileBytes(misaligned, eight, false), "aligned"},
        {"metadata not strings", fileBytes(R"({"__metadata__":{"format":1}})", ""), "not a string"},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        const std::string path = write(dir, "bad.safetensors", c.bytes);
        try {
            SafeTensorsFile file(path);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const asr::ModelError& error) {
            EXPECT_NE(std::string(error.what()).find("model file is damaged"), std::string::npos) << c.what;
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
                << c.what << ": " << error.what();
        }
    }
}

TEST(SafeTensorsTest, ShardsFollowTheIndex)
{
    QTemporaryDir dir;
    const std::string a = R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})";
    const std::string b = R"({"b":{"dtype":"F32","shape":[1],"data_offsets":[0,4]}})";
    write(dir, "model-00001-of-00002.safetensors", fileBytes(a, std::string(8, '\1')));
    write(dir, "model-00002-of-00002.safetensors", fileBytes(b, std::string(4, '\2')));
    const std::string folder = dir.path().toStdString();
    write(dir, "model.safetensors.index.json",
        R"({"metadata":{},"weight_map":{"a":"model-00001-of-00002.safetensors","b":"model-00002-of-00002.safetensors"}})");
    SafeTensorsModel model(folder);
    EXPECT_EQ(model.find("a")->bytes[0], 1);
    EXPECT_EQ(model.find("b")->bytes[0], 2);
    EXPECT_EQ(model.find("c"), nullptr);
    EXPECT_THROW(model.require("b", TensorType::BF16, {1}), asr::ModelError);
    EXPECT_THROW(model.require("b", TensorType::F32, {2}), asr::ModelError);

    const std::vector<std::pair<std::string, std::string>> badIndexes = {
        {R"({"weight_map":{"a":"model-00001-of-00002.safetensors","b":"model-00001-of-00002.safetensors"}})",
            "missing from"},
        {R"({"weight_map":{"a":"model-00002-of-00002.safetensors","b":"model-00001-of-00002.safetensors"}})",
            "not where"},
        {R"({"weight_map":{"a":"model-00001-of-00002.safetensors","b":"../model-00002-of-00002.safetensors"}})",
            "invalid shard"},
        {R"({"weight_map":{"a":"model-00001-of-00002.safetensors","b":"missing.safetensors"}})",
            "cannot open"},
    };
    for (const auto& [index, message] : badIndexes) {
        write(dir, "model.safetensors.index.json", index);
        try {
            SafeTensorsModel broken(folder);
            ADD_FAILURE() << index << ": accepted";
        } catch (const asr::ModelError& error) {
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        }
    }
}

} // namespace
} // namespace qwen3
