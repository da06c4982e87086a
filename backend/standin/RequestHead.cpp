/*
 * Validates a request head in one pass over the bytes received so far. Each LF-terminated line is
 * checked as soon as it is found, the first as the request line and the rest as field lines, until
 * a blank line ends the head. NeedMore means no line was bad and no limit was passed, so the
 * caller can check again once more bytes arrive; each call scans from the beginning.
 */
#include "backend/standin/RequestHead.h"

#include <algorithm>

namespace {

// RFC 9110 token characters.
bool isTokenChar(char c)
{
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

bool isVisible(std::string_view text)
{
    return !text.empty()
        && std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c != '\x7f'; });
}

bool isRequestLine(std::string_view line)
{
    const std::size_t first = line.find(' ');
    // If there is no first space, `first` is npos and so is `second`, which rejects the line.
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos)
        return false;
    const std::string_view version = line.substr(second + 1);
    // The target between the two spaces must be non-empty, so "GET  / HTTP/1.1" with two spaces
    // fails; the version must be exactly 8 characters, such as "HTTP/1.1".
    return isToken(line.substr(0, first)) && isVisible(line.substr(first + 1, second - first - 1))
        && version.size() == 8 && version.substr(0, 7) == "HTTP/1." && version[7] >= '0' && version[7] <= '9';
}

bool isFieldLine(std::string_view line)
{
    const std::size_t colon = line.find(':');
    // The name must be a token right up to the colon, so "Host : x" fails because a space is not a
    // token character.
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon)))
        return false;
    // Control characters other than tab have no place in a field value.
    const std::string_view value = line.substr(colon + 1);
    return std::none_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t') || byte == 0x7f;
    });
}

} // namespace

RequestHeadCheck checkRequestHead(std::string_view received, const RequestHeadLimits& limits)
{
    using State = RequestHeadCheck::State;
    std::size_t start = 0;
    int fields = 0;
    for (bool requestLine = true;; requestLine = false) {
        const std::size_t end = received.find('\n', start);
        if (end == std::string_view::npos)
            return {received.size() > limits.maxBytes ? State::TooLarge : State::NeedMore, 0};
        // end + 1 counts the bytes through this LF, so a line that ends past the limit is refused
        // even though its bytes are here.
        if (end + 1 > limits.maxBytes)
            return {State::TooLarge, 0};
        std::string_view line = received.substr(start, end - start);
        // Dropping a final CR lets CRLF and bare LF both work, and turns "\r\n" into the empty
        // line that ends the head.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        start = end + 1;
        if (requestLine) {
            if (!isRequestLine(line))
                return {State::Malformed, 0};
        } else if (line.empty()) {
            // The length includes the blank line: "GET / HTTP/1.1\r\n\r\n" gives 18.
            return {State::Complete, start};
        } else if (++fields > limits.maxFields) {
            return {State::TooLarge, 0};
        } else if (!isFieldLine(line)) {
            return {State::Malformed, 0};
        }
    }
}
