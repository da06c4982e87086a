/*
 * A byte-level BPE tokenizer. load maps each vocab.json spelling back to raw bytes per id, ranks
 * the merges.txt pairs by line order, adds the tokens of tokenizer_config.json, and compiles the
 * split pattern. encode cuts the text at added tokens, longest first. Each plain stretch between
 * them is NFC-normalised, split by the pattern into pieces, and each piece is spelled in the byte
 * alphabet and merged by rank. decode joins the raw bytes of each id, optionally skipping special
 * ids, and repairs the UTF-8 once at the end.
 */
#include "asr/qwen3/Qwen3Tokenizer.h"

#include "asr/core/Errors.h"
#include "asr/qwen3/Utf8.h"

// PCRE2 needs the code unit width defined before its header is included; 8 selects the UTF-8
// functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <pcre2.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace qwen3 {

namespace {

using nlohmann::json;

// The Qwen2 pre-tokenizer's split pattern.
constexpr std::string_view splitPattern
    = R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";

// Reads the whole file as bytes; a missing or unreadable file becomes a ModelError that names it.
std::string readFile(const std::filesystem::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        throw asr::ModelError(
            "the model folder has no readable " + path.filename().string() + " (" + path.string() + ")");
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// Parse errors become ModelError too, so every damaged tokenizer file is reported the same way.
json readJson(const std::filesystem::path& path)
{
    try {
        return json::parse(readFile(path));
    } catch (const json::exception& error) {
        throw asr::ModelError("tokenizer file " + path.filename().string() + " is damaged: " + error.what());
    }
}

// GPT-2's byte-level alphabet: printable Latin-1 bytes stand for themselves, the
// others take the code points from 256 upwards in byte order.
struct ByteAlphabet {
    std::array<std::string, 256> spelling; // byte -> UTF-8 of its stand-in character
    std::array<int, 512> byteOf{}; // stand-in code point -> byte, -1 if none

    // Non-printable bytes are numbered in byte order from 256. The 68 of them take 256 to 323,
    // inside byteOf's 512; for example, byte 0 becomes 256 and the space, byte 32, becomes 288.
    ByteAlphabet()
    {
        byteOf.fill(-1);
        int extra = 0;
        for (int b = 0; b < 256; ++b) {
            const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
            const char32_t c = printable ? char32_t(b) : char32_t(256 + extra++);
            spelling[std::size_t(b)] = utf8(std::u32string_view(&c, 1));
            byteOf[std::size_t(c)] = b;
        }
    }
};

// Built once on first use; the function-local static is initialised once even when several threads
// arrive together.
const ByteAlphabet& alphabet()
{
    static const ByteAlphabet table;
    return table;
}

// Composed and decomposed forms of the same text tokenize alike. ICU failures throw runtime_error
// rather than ModelError, since they do not concern the model files.
std::string nfc(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        throw std::runtime_error("Unicode normalisation is unavailable");
    const icu::UnicodeString source
        = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    const icu::UnicodeString normalised = normalizer->normalize(source, status);
    if (U_FAILURE(status))
        throw std::runtime_error("Unicode normalisation failed");
    std::string out;
    normalised.toUTF8String(out);
    return out;
}

} // namespace

// Owns the compiled pattern; pcre2_code_free does nothing on null, so a Pattern whose compile
// failed is still destroyed without error.
struct Qwen3Tokenizer::Pattern {
    pcre2_code* code = nullptr;
    ~Pattern() { pcre2_code_free(code); }
};

// Defaulted here, where Pattern is a complete type, because destroying the unique_ptr to it needs
// the full type.
Qwen3Tokenizer::Qwen3Tokenizer() = default;
Qwen3Tokenizer::Qwen3Tokenizer(Qwen3Tokenizer&&) noexcept = default;
Qwen3Tokenizer& Qwen3Tokenizer::operator=(Qwen3Tokenizer&&) noexcept = default;
Qwen3Tokenizer::~Qwen3Tokenizer() = default;

Qwen3Tokenizer Qwen3Tokenizer::load(const std::string& folder)
{
    namespace fs = std::filesystem;
    const fs::path root(folder);
    Qwen3Tokenizer tokenizer;
    const ByteAlphabet& bytes = alphabet();

    const json vocabulary = readJson(root / "vocab.json");
    if (!vocabulary.is_object())
        throw asr::ModelError("tokenizer file vocab.json is damaged: not an object");
    // Each spelling must consist only of byte-alphabet characters and is turned back into the raw
    // bytes decode emits. Ids must be non-negative and below INT_MAX.
    for (const auto& [spelling, value] : vocabulary.items()) {
        if (!value.is_number_unsigned()
            || value.get<std::uint64_t>() >= std::uint64_t(std::numeric_limits<int>::max()))
            throw asr::ModelError("tokenizer file vocab.json is damaged: bad id for " + spelling);
        const int id = value.get<int>();
        std::string raw;
        for (const char32_t c : codePoints(spelling)) {
            if (c >= bytes.byteOf.size() || bytes.byteOf[c] < 0)
                throw asr::ModelError(
                    "tokenizer file vocab.json is damaged: " + spelling + " is not byte-level");
            raw += char(bytes.byteOf[c]);
        }
        // tokenBytes_ grows to the largest id seen; ids never defined stay empty strings and
        // decode to nothing.
        if (std::size_t(id) >= tokenizer.tokenBytes_.size())
            tokenizer.tokenBytes_.resize(std::size_t(id) + 1);
        tokenizer.tokenBytes_[std::size_t(id)] = std::move(raw);
        tokenizer.vocabulary_.emplace(spelling, id);
    }

    const std::string merges = readFile(root / "merges.txt");
    std::size_t lineStart = 0;
    int rank = 0;
    while (lineStart < merges.size()) {
        std::size_t lineEnd = merges.find('\n', lineStart);
        if (lineEnd == std::string::npos)
            lineEnd = merges.size();
        std::string line = merges.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        // Accepts CRLF line endings.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line.starts_with("#version"))
            continue;
        const std::size_t space = line.find(' ');
        // A line must be exactly two non-empty symbols joined by one space; the whole line is the
        // key encodeWord looks up, and an earlier line gets a lower, preferred rank. With one
        // leading #version line and no blank lines, rank + 2 is the file's line number.
        if (space == std::string::npos || space == 0 || space + 1 == line.size()
            || line.find(' ', space + 1) != std::string::npos)
            throw asr::ModelError("tokenizer file merges.txt is damaged: line " + std::to_string(rank + 2));
        tokenizer.mergeRanks_.emplace(std::move(line), rank++);
    }

    const json config = readJson(root / "tokenizer_config.json");
    const auto added = config.find("added_tokens_decoder");
    if (added == config.end() || !added->is_object())
        throw asr::ModelError("tokenizer file tokenizer_config.json is damaged: no added_tokens_decoder");
    // Keys are id strings, and a failed stoi leaves -1, which is rejected along with ids above
    // 10,000,000. An added token's literal content replaces any vocab bytes for the same id.
    for (const auto& [key, entry] : added->items()) {
        int id = -1;
        try {
            id = std::stoi(key);
        } catch (const std::exception&) {
        }
        const auto content = entry.find("content");
        if (id < 0 || id > 10'000'000 || content == entry.end() || !content->is_string()
            || content->get<std::string>().empty())
            throw asr::ModelError("tokenizer file tokenizer_config.json is damaged: added token " + key);
        const auto special = entry.find("special");
        const bool isSpecial = special != entry.end() && special->is_boolean() && special->get<bool>();
        tokenizer.added_.push_back({content->get<std::string>(), id, isSpecial});
        if (std::size_t(id) >= tokenizer.tokenBytes_.size())
            tokenizer.tokenBytes_.resize(std::size_t(id) + 1);
        tokenizer.tokenBytes_[std::size_t(id)] = content->get<std::string>();
    }
    // special_ covers every id, but only added tokens can be marked special.
    tokenizer.special_.assign(tokenizer.tokenBytes_.size(), false);
    for (const AddedToken& token : tokenizer.added_)
        tokenizer.special_[std::size_t(token.id)] = token.special;
    // Longest first, so a token that is a prefix of another does not win.
    std::stable_sort(tokenizer.added_.begin(), tokenizer.added_.end(),
        [](const AddedToken& a, const AddedToken& b) { return a.content.size() > b.content.size(); });

    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    tokenizer.pattern_ = std::make_unique<Pattern>();
    // PCRE2_UTF matches on code points rather than bytes, and PCRE2_UCP makes \s and the
    // case-insensitive group follow Unicode properties.
    tokenizer.pattern_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(splitPattern.data()),
        splitPattern.size(), PCRE2_UTF | PCRE2_UCP, &errorCode, &errorOffset, nullptr);
    if (tokenizer.pattern_->code == nullptr)
        throw std::runtime_error("the tokenizer's split pattern does not compile");
    return tokenizer;
}

// Added tokens are checked first, so an added id wins for a string that also appears in the
// vocabulary. Vocabulary keys are byte-alphabet spellings, not raw text.
std::optional<int> Qwen3Tokenizer::idOf(std::string_view token) const
{
    for (const AddedToken& added : added_) {
        if (added.content == token)
            return added.id;
    }
    const auto found = vocabulary_.find(std::string(token));
    if (found == vocabulary_.end())
        return std::nullopt;
    return found->second;
}

std::vector<int> Qwen3Tokenizer::encode(std::string_view text) const
{
    std::vector<int> ids;
    std::size_t plainStart = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        // Every added token is tried at each byte, longest first after load's sort. For example,
        // "a<|x|>b" with an added "<|x|>" gives encodeOrdinary("a"), that token's id, then
        // encodeOrdinary("b").
        const auto match = std::find_if(added_.begin(), added_.end(),
            [&](const AddedToken& token) { return text.substr(at).starts_with(token.content); });
        if (match == added_.end()) {
            ++at;
            continue;
        }
        encodeOrdinary(text.substr(plainStart, at - plainStart), ids);
        ids.push_back(match->id);
        at += match->content.size();
        plainStart = at;
    }
    encodeOrdinary(text.substr(plainStart), ids);
    return ids;
}

void Qwen3Tokenizer::encodeOrdinary(std::string_view text, std::vector<int>& out) const
{
    if (text.empty())
        return;
    const std::string normalised = nfc(validUtf8(text));
    pcre2_match_data* match = pcre2_match_data_create_from_pattern(pattern_->code, nullptr);
    const auto subject = reinterpret_cast<PCRE2_SPTR>(normalised.data());
    std::size_t offset = 0;
    while (offset < normalised.size()) {
        // The whole subject is passed with a start offset, so the lookahead in the pattern sees
        // the text that follows the piece.
        const int found = pcre2_match(pattern_->code, subject, normalised.size(), offset, 0, match, nullptr);
        const PCRE2_SIZE* range = pcre2_get_ovector_pointer(match);
        // With no match or an empty match, the rest becomes one piece, which also guarantees the
        // loop ends.
        if (found < 0 || range[1] <= range[0]) {
            encodeWord(normalised.substr(offset), out);
            break;
        }
        // Text the pattern skipped is a piece of its own.
        if (range[0] > offset)
            encodeWord(normalised.substr(offset, range[0] - offset), out);
        encodeWord(normalised.substr(range[0], range[1] - range[0]), out);
        offset = range[1];
    }
    pcre2_match_data_free(match);
}

void Qwen3Tokenizer::encodeWord(const std::string& raw, std::vector<int>& out) const
{
    const ByteAlphabet& bytes = alphabet();
    std::vector<std::string> symbols;
    symbols.reserve(raw.size());
    // Each byte starts as its own symbol, spelled as a one-character byte-alphabet string.
    for (const char c : raw)
        symbols.push_back(bytes.spelling[std::uint8_t(c)]);
    // Merge the lowest-ranked adjacent pair, everywhere it occurs, until none is left.
    while (symbols.size() > 1) {
        int best = std::numeric_limits<int>::max();
        std::string bestPair;
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            const auto rank = mergeRanks_.find(symbols[i] + ' ' + symbols[i + 1]);
            if (rank != mergeRanks_.end() && rank->second < best) {
                best = rank->second;
                bestPair = rank->first;
            }
        }
        // Merging ends when no adjacent pair has a rank.
        if (bestPair.empty())
            break;
        std::vector<std::string> merged;
        merged.reserve(symbols.size());
        for (std::size_t i = 0; i < symbols.size(); ++i) {
            // Replacement is left to right and does not overlap: with symbols a, a, a and the pair
            // "a a", the result is "aa", "a".
            if (i + 1 < symbols.size() && symbols[i] + ' ' + symbols[i + 1] == bestPair) {
                merged.push_back(symbols[i] + symbols[i + 1]);
                ++i;
            } else {
                merged.push_back(symbols[i]);
            }
        }
        symbols = std::move(merged);
    }
    for (const std::string& symbol : symbols) {
        const auto id = vocabulary_.find(symbol);
        if (id != vocabulary_.end()) {
            out.push_back(id->second);
            continue;
        }
        // A merge whose result is not in the vocabulary: fall back to its bytes.
        for (const char32_t c : codePoints(symbol)) {
            const auto single = vocabulary_.find(utf8(std::u32string_view(&c, 1)));
            if (single != vocabulary_.end())
                out.push_back(single->second);
        }
    }
}

std::string Qwen3Tokenizer::decode(std::span<const int> ids, bool skipSpecial) const
{
    std::string bytes;
    for (const int id : ids) {
        // Negative or out-of-range ids are skipped instead of throwing.
        if (id < 0 || std::size_t(id) >= tokenBytes_.size())
            continue;
        if (skipSpecial && special_[std::size_t(id)])
            continue;
        bytes += tokenBytes_[std::size_t(id)];
    }
    // Bytes are joined before the UTF-8 repair, so a character split across two tokens comes out
    // whole.
    return validUtf8(bytes);
}

} // namespace qwen3
