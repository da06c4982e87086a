/*
 * Maps Whisper token ids to their text and to their special meanings. The vocabulary size alone
 * picks one of three special-token layouts. The constructor derives every special id from that
 * layout, then checks that the stored BPE entries and their last entry agree with it. Text lookup,
 * decoding, listing and language lookup all work from the derived SpecialTokens and the fixed
 * language table, where language ids follow the table's order.
 */
#include "asr/whisper/Tokenizer.h"

#include "asr/core/ByteReader.h"

#include <array>
#include <cstdio>

namespace whisper {

namespace {

// Position i here is language token firstLanguage + i. Layouts with 99 languages only reach the
// first 99 entries, so "yue" resolves only when languageCount is 100.
constexpr std::array<std::string_view, 100> kLanguages
    = {"en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
        "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
        "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
        "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw", "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
        "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi", "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
        "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};

// The BPE ranks every Whisper vocabulary stores (in .en files the last is <|endoftext|>).
constexpr int kStoredEntries = 50257;
// Timestamp ids run from timestampBegin in 0.02 s steps, so 1501 ids cover 0.00 s up to 1500 *
// 0.02 = 30.00 s.
constexpr int kTimestampCount = 1501;

// Only three vocabulary sizes are accepted. Each fixes endOfText and the language count, and every
// other special id follows from those two in a fixed order.
SpecialTokens layoutFor(int vocabularySize)
{
    SpecialTokens s;
    switch (vocabularySize) {
    case 51864: // English-only
        s.endOfText = 50256;
        s.languageCount = 99;
        break;
    case 51865: // multilingual
        s.endOfText = 50257;
        s.languageCount = 99;
        break;
    case 51866: // large-v3 and turbo add Cantonese
        s.endOfText = 50257;
        s.languageCount = 100;
        break;
    default:
        asr::throwDamaged("n_vocab " + std::to_string(vocabularySize)
            + " is not a Whisper vocabulary size (51864, 51865 or 51866)");
    }
    // For example, 51865 gives startOfTranscript 50258, languages 50259 to 50357, translate 50358,
    // transcribe 50359, then 50360 to 50363, and timestampBegin 50364.
    s.startOfTranscript = s.endOfText + 1;
    s.firstLanguage = s.startOfTranscript + 1;
    s.translate = s.firstLanguage + s.languageCount;
    s.transcribe = s.translate + 1;
    s.startOfLm = s.transcribe + 1;
    s.startOfPrevious = s.startOfLm + 1;
    s.noSpeech = s.startOfPrevious + 1;
    s.noTimestamps = s.noSpeech + 1;
    s.timestampBegin = s.noTimestamps + 1;
    return s;
}

} // namespace

std::span<const std::string_view> whisperLanguageCodes()
{
    return kLanguages;
}

Tokenizer::Tokenizer(std::vector<std::string> entries, int vocabularySize)
    : entries_(std::move(entries))
    , vocabularySize_(vocabularySize)
    , special_(layoutFor(vocabularySize))
{
    // With the layouts above this holds for all three sizes, for example 50364 + 1501 = 51865 and
    // 50363 + 1501 = 51864.
    if (special_.timestampBegin + kTimestampCount != vocabularySize)
        asr::throwDamaged("the special tokens do not fit n_vocab " + std::to_string(vocabularySize));
    // Every layout stores exactly 50257 BPE entries, whatever the vocabulary size.
    if (int(entries_.size()) != kStoredEntries)
        asr::throwDamaged("the vocabulary has " + std::to_string(entries_.size()) + " entries, but n_vocab "
            + std::to_string(vocabularySize) + " needs " + std::to_string(kStoredEntries));
    // Only the English-only file ends its entries with "<|endoftext|>" (id 50256, its endOfText).
    // A mismatch between that and the size means the header and the vocabulary disagree.
    const bool englishOnly = vocabularySize == 51864;
    if (englishOnly != (entries_.back() == "<|endoftext|>"))
        asr::throwDamaged(englishOnly ? "n_vocab says English-only but the vocabulary is multilingual"
                                      : "n_vocab says multilingual but the vocabulary is English-only");
}

std::string_view Tokenizer::text(int token) const
{
    // Every id from endOfText upward counts as special, including the stored "<|endoftext|>" entry
    // of English-only files, so it never leaks into decoded text.
    if (token < 0 || token >= special_.endOfText || token >= int(entries_.size()))
        return {};
    return entries_[std::size_t(token)];
}

std::string Tokenizer::decode(std::span<const int> tokens) const
{
    std::string result;
    for (int token : tokens)
        result += text(token);
    return result;
}

std::string Tokenizer::describe(int token) const
{
    // The checks run from the most common kind to the rarest: text entries, then timestamps, then
    // languages, then the named specials. Ids outside the vocabulary, including negative ones, end
    // in the numeric fallback, for example "<|-1|>".
    if (token >= 0 && token < special_.endOfText)
        return std::string(text(token));
    if (isTimestamp(token)) {
        char buffer[32];
        // For example, timestampBegin + 24 gives 24 * 0.02 and prints as "<|0.48|>".
        std::snprintf(buffer, sizeof buffer, "<|%.2f|>", timestampSeconds(token));
        return buffer;
    }
    if (const auto code = languageCode(token))
        return "<|" + *code + "|>";
    const SpecialTokens& s = special_;
    if (token == s.endOfText)
        return "<|endoftext|>";
    if (token == s.startOfTranscript)
        return "<|startoftranscript|>";
    if (token == s.translate)
        return "<|translate|>";
    if (token == s.transcribe)
        return "<|transcribe|>";
    if (token == s.startOfLm)
        return "<|startoflm|>";
    if (token == s.startOfPrevious)
        return "<|startofprev|>";
    if (token == s.noSpeech)
        return "<|nospeech|>";
    if (token == s.noTimestamps)
        return "<|notimestamps|>";
    return "<|" + std::to_string(token) + "|>";
}

std::optional<int> Tokenizer::languageToken(std::string_view code) const
{
    // English-only layouts still have language ids, but this always reports none for them.
    if (!isMultilingual())
        return std::nullopt;
    // Linear scan bounded by languageCount, so codes past the layout's count (such as "yue" with
    // 99 languages) are not found.
    for (int i = 0; i < special_.languageCount; ++i) {
        if (kLanguages[std::size_t(i)] == code)
            return special_.firstLanguage + i;
    }
    return std::nullopt;
}

std::optional<std::string> Tokenizer::languageCode(int token) const
{
    // Works from the layout alone, without checking isMultilingual, so language ids of an
    // English-only layout map to codes as well.
    const int index = token - special_.firstLanguage;
    if (index < 0 || index >= special_.languageCount)
        return std::nullopt;
    return std::string(kLanguages[std::size_t(index)]);
}

} // namespace whisper
