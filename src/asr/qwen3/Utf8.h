#pragma once
// UTF-8 helpers for byte-level tokens: model output is arbitrary bytes until decoded.

#include <string>
#include <string_view>

namespace qwen3 {

// `bytes` with every maximal invalid subsequence replaced by U+FFFD.
std::string validUtf8(std::string_view bytes);
// Code points of valid UTF-8 (run validUtf8 first on untrusted bytes).
std::u32string codePoints(std::string_view utf8);
std::string utf8(std::u32string_view codePoints);

} // namespace qwen3
