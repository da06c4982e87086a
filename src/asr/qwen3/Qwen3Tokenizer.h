#pragma once
// The Qwen2 byte-level BPE tokenizer of a Qwen3 release: vocab.json, merges.txt
// and the added tokens of tokenizer_config.json. Text is NFC-normalised, split by
// the pre-tokenizer's pattern, mapped byte by byte to printable characters and
// merged by rank; added tokens are matched in the raw text first.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qwen3 {

class Qwen3Tokenizer {
public:
    // Reads the three files from `folder`; throws asr::ModelError naming a missing or bad file.
    static Qwen3Tokenizer load(const std::string& folder);

    Qwen3Tokenizer(Qwen3Tokenizer&&) noexcept;
    Qwen3Tokenizer& operator=(Qwen3Tokenizer&&) noexcept;
    ~Qwen3Tokenizer();

    std::vector<int> encode(std::string_view text) const;
    // The UTF-8 text of the tokens' bytes taken together (a character may span
    // tokens; invalid sequences become U+FFFD). Special added tokens are left out
    // when `skipSpecial`; ids with no entry give nothing.
    std::string decode(std::span<const int> ids, bool skipSpecial = true) const;

    // The id of a vocabulary entry or added token, by its stored spelling.
    std::optional<int> idOf(std::string_view token) const;
    // One above the largest id the files define.
    int size() const { return int(tokenBytes_.size()); }

private:
    struct Pattern;
    struct AddedToken {
        std::string content;
        int id = 0;
        bool special = false;
    };

    Qwen3Tokenizer();
    void encodeOrdinary(std::string_view text, std::vector<int>& out) const;
    void encodeWord(const std::string& bytes, std::vector<int>& out) const;

    std::unordered_map<std::string, int> vocabulary_; // byte-mapped spelling -> id
    std::unordered_map<std::string, int> mergeRanks_; // "left right" -> rank
    std::vector<std::string> tokenBytes_; // id -> raw bytes (empty when undefined)
    std::vector<AddedToken> added_;
    std::vector<bool> special_; // id -> skipped by decode
    std::unique_ptr<Pattern> pattern_;
};

} // namespace qwen3
