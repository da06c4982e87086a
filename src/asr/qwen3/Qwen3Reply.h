#pragma once
// What the model's reply means: "language <Name><asr_text><transcript>", the
// language names the prompt forces, and the collapse of degenerate loops.

#include <optional>
#include <string>
#include <string_view>

namespace qwen3 {

// The English name the model knows a language by ("de" -> "German"); none for an
// unknown code.
std::optional<std::string> languageName(std::string_view code);

// A character repeated more than `threshold` times in a row becomes one; then the
// first pattern of up to 20 characters repeated at least `threshold` times in a row
// becomes one copy, and the rest of the text is treated the same way.
std::string collapseRepetitions(std::string_view text, int threshold = 20);

// The transcript in a decoded reply (special tokens already left out). Without a
// forced language it is what follows the first "<asr_text>" (all of the reply when
// there is none; "language None<asr_text>" with nothing after it is silence); with
// a forced language the whole reply is the transcript. Loops are collapsed first;
// the result is trimmed.
std::string transcriptFromReply(std::string_view reply, bool languageForced);

} // namespace qwen3
