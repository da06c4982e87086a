/*
 * Converts between UTF-8 bytes and code points. sequenceAt decodes one well-formed sequence at a
 * position, or measures how long the broken prefix there is. validUtf8 and codePoints both walk a
 * string with it and replace each broken prefix with one U+FFFD. append encodes a code point back
 * into bytes for validUtf8 and utf8.
 */
#include "asr/qwen3/Utf8.h"

#include <cstdint>

namespace qwen3 {

namespace {

void append(std::string& out, char32_t c)
{
    // Encodes by range, for example U+00E9 as 0xC3 0xA9; values are not checked, so callers pass
    // decoded or replacement code points.
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Length of the well-formed sequence at `i` (0 if none) and, through `prefix`,
// how many bytes form the longest valid prefix of a broken one (at least 1).
std::size_t sequenceAt(std::string_view s, std::size_t i, std::size_t& prefix, char32_t& value)
{
    const auto byte = [&](std::size_t k) { return std::uint8_t(s[k]); };
    const std::uint8_t lead = byte(i);
    prefix = 1;
    if (lead < 0x80) {
        value = lead;
        return 1;
    }
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;
    // Other leads, 0x80 to 0xC1 and 0xF5 upward, return 0 with prefix 1: stray continuation bytes,
    // overlong two-byte leads and leads beyond U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The second-byte limits shut out overlongs (E0 needs A0 or more, F0 needs 90 or more),
        // surrogates (ED allows at most 9F) and values above U+10FFFF (F4 allows at most 8F).
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // Keeps the lead's payload bits: E2 82 AC builds 0x02, then 0x82, then 0x20AC.
    value = lead & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
        // A sequence cut off by the end of the string fails, with prefix counting the bytes it did
        // have.
        if (i + k >= s.size())
            return 0;
        const std::uint8_t next = byte(i + k);
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
            return 0;
        value = value << 6 | (next & 0x3F);
        prefix = k + 1;
    }
    return length;
}

} // namespace

std::string validUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t prefix = 0;
        char32_t value = 0;
        const std::size_t length = sequenceAt(bytes, i, prefix, value);
        // E2 82 followed by 'A' gives one U+FFFD for the two bytes, then 'A'.
        if (length == 0) {
            append(out, U'\uFFFD');
            i += prefix;
        } else {
            out.append(bytes.substr(i, length));
            i += length;
        }
    }
    return out;
}

std::u32string codePoints(std::string_view text)
{
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t prefix = 0;
        char32_t value = 0;
        const std::size_t length = sequenceAt(text, i, prefix, value);
        out += length == 0 ? U'\uFFFD' : value;
        i += length == 0 ? prefix : length;
    }
    return out;
}

std::string utf8(std::u32string_view text)
{
    std::string out;
    for (const char32_t c : text)
        append(out, c);
    return out;
}

} // namespace qwen3
