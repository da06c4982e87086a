#pragma once
// Whisper's tokens: the BPE entries stored in the model file plus the special
// tokens that follow them, whose ids depend on the vocabulary size.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace whisper {

struct SpecialTokens {
    int endOfText = 0;
    int startOfTranscript = 0;
    int firstLanguage = 0;
    int languageCount = 0;
    int translate = 0;
    int transcribe = 0;
    int startOfLm = 0;
    int startOfPrevious = 0;
    int noSpeech = 0;
    int noTimestamps = 0;
    int timestampBegin = 0; // 0.00 s; each further id adds 0.02 s
};

class Tokenizer {
public:
    // Throws asr::ModelError when the vocabulary size is not one of Whisper's
    // layouts or the stored entries do not fit it.
    Tokenizer(std::vector<std::string> entries, int vocabularySize);

    const SpecialTokens& special() const { return special_; }
    int vocabularySize() const { return vocabularySize_; }
    bool isMultilingual() const { return special_.endOfText == 50257; }

    // The bytes of a text token; empty for special and timestamp tokens.
    std::string_view text(int token) const;
    // The text of the tokens below endOfText, concatenated; specials are skipped.
    std::string decode(std::span<const int> tokens) const;
    // "<|0.48|>", "<|en|>", "<|endoftext|>" ... for any id, for listings.
    std::string describe(int token) const;

    bool isTimestamp(int token) const { return token >= special_.timestampBegin && token < vocabularySize_; }
    double timestampSeconds(int token) const { return 0.02 * double(token - special_.timestampBegin); }

    // The language token of a code; none for English-only models, which take no language token.
    std::optional<int> languageToken(std::string_view code) const;
    std::optional<std::string> languageCode(int token) const;

private:
    std::vector<std::string> entries_;
    int vocabularySize_ = 0;
    SpecialTokens special_;
};

// Whisper's language codes in token order ("en", "zh", "de", ...).
std::span<const std::string_view> whisperLanguageCodes();

} // namespace whisper
