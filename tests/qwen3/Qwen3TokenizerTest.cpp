// The Qwen2 BPE tokenizer on the real Qwen3 tokenizer files, against published
// encodings and an independent Python encoder's ids.
#include "asr/qwen3/Qwen3Tokenizer.h"

#include "Qwen3TestSupport.h"
#include "asr/core/Errors.h"

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qwen3 {
namespace {

const Qwen3Tokenizer& tokenizer()
{
    static const Qwen3Tokenizer loaded = Qwen3Tokenizer::load(testing::fixturePath("qwen3-tokenizer"));
    return loaded;
}

TEST(Qwen3TokenizerTest, PublishedEncodings)
{
    EXPECT_EQ(tokenizer().encode("language English"), (std::vector<int>{11528, 6364}));
    EXPECT_EQ(tokenizer().encode("language English<asr_text>"), (std::vector<int>{11528, 6364, 151704}));
    // The chat frame of the prompt: <|im_start|>system\n<|im_end|>\n<|im_start|>user\n<|audio_start|>
    EXPECT_EQ(tokenizer().encode("<|im_start|>system\n<|im_end|>\n<|im_start|>user\n<|audio_start|>"),
        (std::vector<int>{151644, 8948, 198, 151645, 198, 151644, 872, 198, 151669}));
    EXPECT_EQ(tokenizer().encode("<|audio_end|><|im_end|>\n<|im_start|>assistant\n"),
        (std::vector<int>{151670, 151645, 198, 151644, 77091, 198}));
    EXPECT_EQ(tokenizer().idOf("<asr_text>"), 151704);
    EXPECT_EQ(tokenizer().idOf("<|endoftext|>"), 151643);
}

TEST(Qwen3TokenizerTest, MatchesTheIndependentEncoder)
{
    const auto expected
        = nlohmann::json::parse(testing::readText(testing::generatedPath("tokenizer_cases.json")));
    ASSERT_GE(expected.size(), 10u);
    for (const auto& [text, result] : expected.items()) {
        const std::vector<int> encoded = tokenizer().encode(text);
        EXPECT_EQ(encoded, result.at("ids").get<std::vector<int>>()) << text;
        // Decoding gives the NFC text back, special tokens included when asked.
        EXPECT_EQ(tokenizer().decode(encoded, false), result.at("nfc").get<std::string>()) << text;
    }
}

TEST(Qwen3TokenizerTest, DecodeJoinsBytesAndSkipsSpecials)
{
    const std::string text = "Grüße, 日本語 🎉 it's fine";
    const std::vector<int> ids = tokenizer().encode(text);
    EXPECT_EQ(tokenizer().decode(ids), text);
    // A character split over tokens comes out whole only when the tokens are decoded together.
    const std::vector<int> emoji = tokenizer().encode("🫠");
    ASSERT_GT(emoji.size(), 1u);
    EXPECT_EQ(tokenizer().decode(std::vector<int>{emoji[0]}), "\xEF\xBF\xBD");

    std::vector<int> reply = {151644};
    const std::vector<int> body = tokenizer().encode("language English<asr_text>Hi.");
    reply.insert(reply.end(), body.begin(), body.end());
    reply.push_back(151645);
    reply.push_back(151900); // a row of the matrices with no token: no text
    EXPECT_EQ(tokenizer().decode(reply), "language English<asr_text>Hi.");
    EXPECT_EQ(tokenizer().decode(reply, false), "<|im_start|>language English<asr_text>Hi.<|im_end|>");
    EXPECT_EQ(tokenizer().encode("e\xCC\x81"), tokenizer().encode("\xC3\xA9")); // NFC
}

TEST(Qwen3TokenizerTest, MissingOrDamagedFilesAreClearErrors)
{
    namespace fs = std::filesystem;
    for (const char* missing : {"vocab.json", "merges.txt", "tokenizer_config.json"}) {
        QTemporaryDir dir;
        for (const char* file : {"vocab.json", "merges.txt", "tokenizer_config.json"}) {
            if (std::string(file) != missing)
                fs::copy_file(
                    testing::fixturePath("qwen3-tokenizer/") + file, dir.filePath(file).toStdString());
        }
        try {
            Qwen3Tokenizer::load(dir.path().toStdString());
            ADD_FAILURE() << missing << " missing but loaded";
        } catch (const asr::ModelError& error) {
            EXPECT_NE(std::string(error.what()).find(missing), std::string::npos) << error.what();
        }
    }
    QTemporaryDir dir;
    for (const char* file : {"vocab.json", "tokenizer_config.json"})
        fs::copy_file(testing::fixturePath("qwen3-tokenizer/") + file, dir.filePath(file).toStdString());
    std::ofstream(dir.filePath("merges.txt").toStdString()) << "#version: 0.2\na b c\n";
    EXPECT_THROW(Qwen3Tokenizer::load(dir.path().toStdString()), asr::ModelError);
}

} // namespace
} // namespace qwen3
