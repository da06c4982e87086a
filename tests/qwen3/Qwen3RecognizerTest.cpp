// The recognizer's rules around the networks: the prompt, language names, the
// reading of the reply, the token limit, and folders that cannot be loaded.
#include "asr/qwen3/Qwen3Recognizer.h"

#include "Qwen3TestSupport.h"
#include "asr/core/Errors.h"
#include "asr/qwen3/Qwen3Reply.h"

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace qwen3 {
namespace {

namespace fs = std::filesystem;

std::string repeat(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

TEST(Qwen3ReplyTest, TranscriptFromReply)
{
    struct Case {
        std::string reply;
        bool forced;
        std::string transcript;
    };
    const std::vector<Case> cases = {
        {"language English<asr_text> And so, my fellow Americans. \n", false, "And so, my fellow Americans."},
        {"language None<asr_text>", false, ""},
        {"  ", false, ""},
        {"text without a tag ", false, "text without a tag"},
        {"language German<asr_text>eins<asr_text>zwei", false, "eins<asr_text>zwei"},
        {" Hallo Welt ", true, "Hallo Welt"},
        {"language German<asr_text>Hallo", true, "language German<asr_text>Hallo"},
        // Loops: a character repeated more than 20 times becomes one; exactly 20 stays.
        {"language English<asr_text>" + repeat("a", 30) + "h", false, "ah"},
        {repeat("a", 20), false, repeat("a", 20)},
        {"language Japanese<asr_text>" + repeat("日", 25), false, "日"},
        // A pattern of up to 20 characters repeated 20 times or more becomes one copy.
        {"so " + repeat("ha ", 25) + "end", false, "so ha end"},
        {repeat("abc", 19) + "x", false, repeat("abc", 19) + "x"},
        {repeat("12345678901234567890x", 20), false, repeat("12345678901234567890x", 20)},
        {repeat("ab", 20) + "-" + repeat("cd", 22), false, "ab-cd"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(transcriptFromReply(c.reply, c.forced), c.transcript) << c.reply;
}

TEST(Qwen3ReplyTest, LanguageNames)
{
    EXPECT_EQ(languageName("en"), "English");
    EXPECT_EQ(languageName("de"), "German");
    EXPECT_EQ(languageName("yue"), "Cantonese");
    EXPECT_EQ(languageName("fil"), "Filipino");
    EXPECT_EQ(languageName("xx"), std::nullopt);
    EXPECT_EQ(languageName(""), std::nullopt);
}

class Qwen3RecognizerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        recognizer = Qwen3Recognizer::load(testing::generatedPath("small")).release();
    }
    static void TearDownTestSuite() { delete recognizer; }

    static inline Qwen3Recognizer* recognizer = nullptr;
};

TEST_F(Qwen3RecognizerTest, PromptIds)
{
    EXPECT_EQ(recognizer->promptIds(2, std::nullopt),
        (std::vector<int>{151644, 8948, 198, 151645, 198, 151644, 872, 198, 151669, 151676, 151676, 151670,
            151645, 198, 151644, 77091, 198}));
    const std::vector<int> forced = recognizer->promptIds(1, "English");
    EXPECT_EQ(std::vector<int>(forced.end() - 3, forced.end()), (std::vector<int>{11528, 6364, 151704}));
    EXPECT_EQ(forced.size(), 19u);
}

TEST_F(Qwen3RecognizerTest, GenerationStopsAtTheLimit)
{
    // Two seconds of a tone: the random model does not stop by itself.
    std::vector<float> tone(32000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.3f * float(std::sin(double(i) * 0.07));
    const asr::Matrix audio = recognizer->encoder().encode(recognizer->features(tone));
    EXPECT_EQ(audio.rows, 26);
    const std::vector<int> tokens = recognizer->generate(audio, std::nullopt);
    ASSERT_FALSE(tokens.empty());
    if (tokens.back() != kImEnd && tokens.back() != kEndOfText)
        EXPECT_EQ(tokens.size(), std::size_t(kMaxNewTokens));
    else
        EXPECT_LE(tokens.size(), std::size_t(kMaxNewTokens));
    EXPECT_EQ(recognizer->generate(audio, std::nullopt, 5).size(), 5u);
}

TEST_F(Qwen3RecognizerTest, ShortAndEmptyAudio)
{
    EXPECT_EQ(recognizer->transcribe({}, std::nullopt), "");
    // Under one hop: no frame, no text, no crash.
    EXPECT_EQ(recognizer->transcribe(std::vector<float>(100, 0.1f), "en"), "");
    // A few frames make one partial chunk of one token.
    const std::vector<float> blip(800, 0.1f);
    EXPECT_EQ(recognizer->encoder().encode(recognizer->features(blip)).rows, 1);
    EXPECT_NO_THROW(recognizer->transcribe(blip, "de", 4));
}

// A copy of the generated release with one file changed.
class BrokenRelease {
public:
    BrokenRelease()
    {
        for (const auto& entry : fs::directory_iterator(testing::generatedPath("small")))
            fs::create_symlink(entry.path(), fs::path(folder()) / entry.path().filename());
    }
    std::string folder() const { return dir_.path().toStdString(); }
    void replace(const std::string& name, const std::string& content)
    {
        fs::remove(fs::path(folder()) / name);
        if (!content.empty())
            std::ofstream(fs::path(folder()) / name, std::ios::binary) << content;
    }
    void edit(const std::string& name, const std::string& from, const std::string& to)
    {
        std::string text = testing::readText(testing::generatedPath("small/" + name));
        const std::size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        replace(name, text.replace(at, from.size(), to));
    }

private:
    QTemporaryDir dir_;
};

TEST(Qwen3LoadTest, BadReleasesAreClearErrors)
{
    struct Case {
        const char* what;
        std::function<void(BrokenRelease&)> breakIt;
        const char* message;
    };
    const std::string model = testing::readText(testing::generatedPath("small/model.safetensors"));
    const std::vector<Case> cases = {
        {"no tokenizer merges", [](BrokenRelease& r) { r.replace("merges.txt", ""); }, "merges.txt"},
        {"no generation config", [](BrokenRelease& r) { r.replace("generation_config.json", ""); },
            "generation_config.json"},
        {"truncated weights",
            [&](BrokenRelease& r) { r.replace("model.safetensors", model.substr(0, model.size() - 1000)); },
            "model file is damaged"},
        {"config wider than the tensors",
            [](BrokenRelease& r) {
                r.edit("config.json", "\"intermediate_size\": 96", "\"intermediate_size\": 128");
            },
            "mlp.gate_proj.weight has shape"},
        {"head_dim not what the tensors hold",
            [](BrokenRelease& r) { r.edit("config.json", "\"head_dim\": 32", "\"head_dim\": 16"); },
            "q_proj.weight"},
        {"another activation", [](BrokenRelease& r) { r.edit("config.json", "\"silu\"", "\"gelu\""); },
            "hidden_act"},
        {"missing value", [](BrokenRelease& r) { r.edit("config.json", "\"encoder_layers\"", "\"layers\""); },
            "encoder_layers"},
        {"key heads do not divide",
            [](BrokenRelease& r) {
                r.edit("config.json", "\"num_key_value_heads\": 2", "\"num_key_value_heads\": 3");
            },
            "num_key_value_heads"},
        {"vocabulary too small",
            [](BrokenRelease& r) { r.edit("config.json", "\"vocab_size\": 151936", "\"vocab_size\": 1000"); },
            "vocab_size"},
        {"other mel count",
            [](BrokenRelease& r) {
                r.edit("preprocessor_config.json", "\"feature_size\": 128", "\"feature_size\": 80");
            },
            "feature_size"},
    };
    for (const Case& c : cases) {
        BrokenRelease release;
        c.breakIt(release);
        try {
            const auto loaded = Qwen3Recognizer::load(release.folder());
            ADD_FAILURE() << c.what << ": loaded";
        } catch (const asr::ModelError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
                << c.what << ": " << error.what();
        }
    }
}

} // namespace
} // namespace qwen3
