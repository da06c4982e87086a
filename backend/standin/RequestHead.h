#pragma once

#include <cstddef>
#include <string_view>

// The bounds one request head (request line and header fields) must keep.
struct RequestHeadLimits {
    std::size_t maxBytes = 16 * 1024;
    int maxFields = 100;
};

// How far the bytes received on a connection hold a well-formed request head.
struct RequestHeadCheck {
    enum class State {
        NeedMore, // no end of the head yet, and still within the limits
        Complete, // the head ends after `length` bytes
        TooLarge, // more bytes or fields than the limits allow
        Malformed, // not an HTTP/1.x request head
    };
    State state = State::NeedMore;
    std::size_t length = 0;
};

// Checks the start of `received` for a request head without copying it: the
// request line must be "<method> <target> HTTP/1.<digit>", each field line
// "<token>:<value>", lines end in LF (optionally CRLF), and a blank line ends the head.
RequestHeadCheck checkRequestHead(std::string_view received, const RequestHeadLimits& limits = {});
