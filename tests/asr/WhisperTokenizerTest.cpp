// The tokenizer on the real vocabularies: special-token layouts, decoding and
// the checks that tie the stored vocabulary to the header.

#include "AsrTestSupport.h"
#include "asr/core/Errors.h"
#include "asr/whisper/GgmlFile.h"
#include "asr/whisper/Tokenizer.h"

using whisper::Tokenizer;

namespace {

// Reads only the vocabulary strings stored in a fixture model file.
std::vector<std::string> vocabulary(const char* fixtureName)
{
    return whisper::GgmlFile(asrtest::fixture(fixtureName)).vocabulary();
}

} // namespace

TEST(WhisperTokenizer, SpecialTokenLayouts)
{
    // The special token ids expected for one header vocabulary size.
    struct Layout {
        const char* fixture;
        int vocabularySize;
        int eot, sot, transcribe, noSpeech, noTimestamps, timestampBegin;
        bool multilingual;
    };
    // The same multilingual fixture serves 51865 and 51866. With 51866, end-of-text and
    // start-of-transcript keep their ids and every later special moves up by one, so the header
    // size, not the stored entries, picks the layout.
    const Layout layouts[] = {
        {"ggml-vocab-en.bin", 51864, 50256, 50257, 50358, 50361, 50362, 50363, false},
        {"ggml-vocab-multilingual.bin", 51865, 50257, 50258, 50359, 50362, 50363, 50364, true},
        {"ggml-vocab-multilingual.bin", 51866, 50257, 50258, 50360, 50363, 50364, 50365, true},
    };
    for (const Layout& l : layouts) {
        const Tokenizer tokenizer(vocabulary(l.fixture), l.vocabularySize);
        const whisper::SpecialTokens& s = tokenizer.special();
        SCOPED_TRACE(l.vocabularySize);
        EXPECT_EQ(s.endOfText, l.eot);
        EXPECT_EQ(s.startOfTranscript, l.sot);
        EXPECT_EQ(s.transcribe, l.transcribe);
        EXPECT_EQ(s.noSpeech, l.noSpeech);
        EXPECT_EQ(s.noTimestamps, l.noTimestamps);
        EXPECT_EQ(s.timestampBegin, l.timestampBegin);
        EXPECT_EQ(tokenizer.isMultilingual(), l.multilingual);
        // Both checks hold for every layout: the last id is 1500 steps past timestampBegin (51864
        // - 1 - 50363), which is 30.00 s, and 24 steps at 0.02 s each give 0.48.
        EXPECT_EQ(tokenizer.describe(l.vocabularySize - 1), "<|30.00|>");
        EXPECT_EQ(tokenizer.describe(l.timestampBegin + 24), "<|0.48|>");
    }
}

TEST(WhisperTokenizer, LanguageTokens)
{
    const Tokenizer multilingual(vocabulary("ggml-vocab-multilingual.bin"), 51865);
    // Language tokens start right after start-of-transcript: English is 50258 + 1.
    EXPECT_EQ(multilingual.languageToken("en"), 50259);
    EXPECT_EQ(multilingual.languageToken("de"), 50261);
    EXPECT_EQ(multilingual.languageToken("su"), 50357);
    EXPECT_EQ(multilingual.languageToken("yue"), std::nullopt); // only in large-v3
    EXPECT_EQ(multilingual.languageToken("xx"), std::nullopt);
    EXPECT_EQ(multilingual.languageCode(50261), "de");
    EXPECT_EQ(multilingual.describe(50261), "<|de|>");
    // The larger size adds one language token, placed after Sundanese.
    const Tokenizer largeV3(vocabulary("ggml-vocab-multilingual.bin"), 51866);
    EXPECT_EQ(largeV3.languageToken("yue"), 50358);
    const Tokenizer english(vocabulary("ggml-vocab-en.bin"), 51864);
    // An English-only vocabulary has no language tokens at all.
    EXPECT_EQ(english.languageToken("en"), std::nullopt);
}

TEST(WhisperTokenizer, DecodesTextAndSkipsSpecialTokens)
{
    const Tokenizer tokenizer(vocabulary("ggml-vocab-multilingual.bin"), 51865);
    const whisper::SpecialTokens& s = tokenizer.special();
    // Byte-level entries join into UTF-8: entry 50255 is the three bytes of U+573A.
    const std::vector<int> tokens = {s.startOfTranscript, 50259, s.transcribe, s.timestampBegin, 0, 1, 50255,
        s.timestampBegin + 50, s.endOfText};
    // Special and timestamp tokens are dropped. Tokens 0 and 1 give "!" and a quote, and entry
    // 50255 gives the three bytes of U+573A.
    EXPECT_EQ(tokenizer.decode(tokens), "!\"\u573a");
    EXPECT_EQ(tokenizer.describe(s.endOfText), "<|endoftext|>");
    // Ids outside the vocabulary give empty text instead of throwing.
    EXPECT_EQ(tokenizer.text(-5), "");
    EXPECT_EQ(tokenizer.text(1 << 20), "");
}

TEST(WhisperTokenizer, RefusesAVocabularyThatDoesNotMatchTheHeader)
{
    // The stored entries and the header size must agree in both directions.
    EXPECT_THROW(Tokenizer(vocabulary("ggml-vocab-en.bin"), 51865), asr::ModelError);
    EXPECT_THROW(Tokenizer(vocabulary("ggml-vocab-multilingual.bin"), 51864), asr::ModelError);
    // A list shorter than the header size is refused, as is a header size that is not a known
    // layout.
    std::vector<std::string> short_ = vocabulary("ggml-vocab-multilingual.bin");
    short_.resize(50000);
    EXPECT_THROW(Tokenizer(short_, 51865), asr::ModelError);
    EXPECT_THROW(Tokenizer(vocabulary("ggml-vocab-multilingual.bin"), 50000), asr::ModelError);
}
