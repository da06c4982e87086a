// The registry: which family, folder and files an identifier names, and the loader
// of each family.
#include "AsrTestSupport.h"
#include "asr/core/Errors.h"
#include "asr/registry/RecognizerLoader.h"

#include <gtest/gtest.h>
#include <string>

namespace asr {
namespace {

TEST(ModelRegistryTest, IdentifiersNameTheirFamilyFolderAndFiles)
{
    struct Case {
        const char* id;
        ModelFamily family;
        const char* folder;
        std::vector<std::string> files;
        const char* loadedFile;
    };
    // Only the exact strings "parakeet" and "qwen3" name fixed models. Any other string, including
    // "" and case or space variants, becomes a Whisper size: folder "openai_whisper-" + id and
    // file "ggml-" + id + ".bin".
    const std::vector<Case> cases{
        {"parakeet", ModelFamily::Parakeet, "parakeet-tdt-0.6b-v3", {"parakeet-tdt-0.6b-v3.nemo"},
            "parakeet-tdt-0.6b-v3.qvpk"},
        {"qwen3", ModelFamily::Qwen3, "qwen3-asr-0.6b",
            {"config.json", "model.safetensors", "vocab.json", "merges.txt", "tokenizer_config.json",
                "preprocessor_config.json", "generation_config.json"},
            ""},
        {"base.en", ModelFamily::Whisper, "openai_whisper-base.en", {"ggml-base.en.bin"}, "ggml-base.en.bin"},
        // Only the exact identifiers name the fixed models.
        {"Parakeet", ModelFamily::Whisper, "openai_whisper-Parakeet", {"ggml-Parakeet.bin"},
            "ggml-Parakeet.bin"},
        {"qwen3 ", ModelFamily::Whisper, "openai_whisper-qwen3 ", {"ggml-qwen3 .bin"}, "ggml-qwen3 .bin"},
        {"", ModelFamily::Whisper, "openai_whisper-", {"ggml-.bin"}, "ggml-.bin"},
    };
    for (const Case& c : cases) {
        const ModelEntry entry = modelEntry(c.id);
        EXPECT_EQ(entry.id, c.id);
        EXPECT_EQ(entry.family, c.family) << c.id;
        EXPECT_EQ(entry.folder, c.folder) << c.id;
        EXPECT_EQ(entry.files, c.files) << c.id;
        EXPECT_EQ(entry.loadedFile, c.loadedFile) << c.id;
        // In these cases, isFluidFamily is true exactly for the families that are not Whisper.
        EXPECT_EQ(isFluidFamily(entry.family), c.family != ModelFamily::Whisper) << c.id;
    }
    EXPECT_EQ(modelEntry("parakeet").repository, "nvidia/parakeet-tdt-0.6b-v3");
    EXPECT_EQ(modelEntry("qwen3").repository, "Qwen/Qwen3-ASR-0.6B");
    // Only the fixed models carry a repository; a Whisper identifier gets an empty one.
    EXPECT_TRUE(modelEntry("tiny").repository.empty()) << "Whisper's repository is a setting";
}

TEST(ModelRegistryTest, LoadersReadTheirFamilysFilesAndRefuseWhatTheyCannotRun)
{
    // The generated Whisper model must load, and its description must name the family.
    const std::unique_ptr<Recognizer> whisper
        = loadRecognizer(ModelFamily::Whisper, asrtest::generated("ml-f16.bin"));
    EXPECT_NE(whisper->description().find("Whisper"), std::string::npos) << whisper->description();

    // A Whisper file is not a Parakeet cache, and a folder of Whisper files is no Qwen3-ASR release.
    EXPECT_THROW(loadRecognizer(ModelFamily::Parakeet, asrtest::generated("ml-f16.bin")), ModelError);
    try {
        // generated("") is the generated folder itself, for example "asr-generated/" when the
        // variable is unset. The error must name the Qwen3-ASR folder and the missing config.json.
        loadRecognizer(ModelFamily::Qwen3, asrtest::generated(""));
        FAIL() << "Qwen3-ASR loaded from a folder without its release files";
    } catch (const ModelError& error) {
        EXPECT_NE(std::string(error.what()).find("Qwen3-ASR model folder"), std::string::npos)
            << error.what();
        EXPECT_NE(std::string(error.what()).find("has no config.json"), std::string::npos) << error.what();
    }
}

} // namespace
} // namespace asr
