/*
 * Maps language codes to the names the prompt uses, and turns a decoded reply into a transcript.
 * The reply is converted to code points and trimmed. Runaway repetition is then collapsed, first
 * in single-character runs and then in repeated patterns, and the text is trimmed again. Unless a
 * language was forced, the result is cut down to what follows the <asr_text> tag.
 */
#include "asr/qwen3/Qwen3Reply.h"

#include "asr/qwen3/Utf8.h"

#include <array>
#include <utility>

namespace qwen3 {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 30> languageNames{{
    {"zh", "Chinese"},
    {"en", "English"},
    {"yue", "Cantonese"},
    {"ar", "Arabic"},
    {"de", "German"},
    {"fr", "French"},
    {"es", "Spanish"},
    {"pt", "Portuguese"},
    {"id", "Indonesian"},
    {"it", "Italian"},
    {"ko", "Korean"},
    {"ru", "Russian"},
    {"th", "Thai"},
    {"vi", "Vietnamese"},
    {"ja", "Japanese"},
    {"tr", "Turkish"},
    {"hi", "Hindi"},
    {"ms", "Malay"},
    {"nl", "Dutch"},
    {"sv", "Swedish"},
    {"da", "Danish"},
    {"fi", "Finnish"},
    {"pl", "Polish"},
    {"cs", "Czech"},
    {"fil", "Filipino"},
    {"fa", "Persian"},
    {"el", "Greek"},
    {"ro", "Romanian"},
    {"hu", "Hungarian"},
    {"mk", "Macedonian"},
}};

constexpr std::u32string_view asrTextTag = U"<asr_text>";

// White space as the reference's str.strip() sees it.
bool isSpace(char32_t c)
{
    // Covers the controls 0x1C to 0x1F as well as the Unicode spaces, so these are trimmed too.
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

std::u32string_view trim(std::u32string_view text)
{
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// Runs up to threshold characters are kept whole and longer runs become one character; with
// threshold 20, 20 'a' stay and 21 become one 'a'.
std::u32string collapseCharacterRuns(std::u32string_view text, std::size_t threshold)
{
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t run = 1;
        while (i + run < text.size() && text[i + run] == text[i])
            ++run;
        out.append(run > threshold ? 1 : run, text[i]);
        i += run;
    }
    return out;
}

// Finds the first position and then the shortest pattern length up to maxLength that repeats at
// least threshold times in a row. It keeps the text before that position and one copy of the
// pattern, swallows the further repeats, and repeats the search on the rest. It stops when nothing
// is found or fewer than 2 * threshold characters remain.
std::u32string collapsePatterns(std::u32string_view text, std::size_t threshold, std::size_t maxLength = 20)
{
    std::u32string out;
    while (text.size() >= 2 * threshold) {
        bool found = false;
        std::size_t i = 0;
        for (; i + 2 * threshold <= text.size() && !found; ++i) {
            // Pattern lengths stop once threshold copies would run past the end of the text.
            for (std::size_t k = 1; k <= maxLength && i + k * threshold <= text.size(); ++k) {
                const std::u32string_view pattern = text.substr(i, k);
                std::size_t repeats = 1;
                while (repeats < threshold && text.substr(i + repeats * k, k) == pattern)
                    ++repeats;
                if (repeats < threshold)
                    continue;
                // end starts after the required copies and extends over each further whole copy; a
                // partial copy at the end stays in the text.
                std::size_t end = i + threshold * k;
                while (end + k <= text.size() && text.substr(end, k) == pattern)
                    end += k;
                out.append(text.substr(0, i));
                out.append(pattern);
                text.remove_prefix(end);
                found = true;
                break;
            }
        }
        if (!found)
            break;
    }
    out.append(text);
    return out;
}

} // namespace

std::optional<std::string> languageName(std::string_view code)
{
    // Linear search over the table; codes are compared exactly, so case matters.
    for (const auto& [known, name] : languageNames) {
        if (known == code)
            return std::string(name);
    }
    return std::nullopt;
}

std::string collapseRepetitions(std::string_view text, int threshold)
{
    // Works on code points, so a multi-byte character counts as one in runs and patterns.
    const std::u32string characters
        = collapseCharacterRuns(codePoints(validUtf8(text)), std::size_t(threshold));
    return utf8(collapsePatterns(characters, std::size_t(threshold)));
}

std::string transcriptFromReply(std::string_view reply, bool languageForced)
{
    const std::u32string whole = codePoints(validUtf8(reply));
    // Trimming before the collapse keeps edge white space out of runs, and the second trim removes
    // any edge space the collapse leaves.
    const std::u32string collapsed = codePoints(collapseRepetitions(utf8(trim(whole))));
    const std::u32string_view text = trim(collapsed);
    if (languageForced)
        return utf8(text);
    // Only the first tag counts; everything before it, the language line, is dropped.
    const std::size_t tag = text.find(asrTextTag);
    if (tag == std::u32string_view::npos)
        return utf8(text);
    // "language None<asr_text>" followed by nothing is the model's silence: this gives "".
    return utf8(trim(text.substr(tag + asrTextTag.size())));
}

} // namespace qwen3
