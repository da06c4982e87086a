#pragma once
// What ends quillvox-transcribe early, by its exit code: 1 for a runtime failure
// (a model or audio file that cannot be used, a failed download), 2 for a usage
// mistake (options, arguments, an unknown model identifier).

#include <stdexcept>

class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace exitcode {
constexpr int ok = 0;
constexpr int failure = 1;
constexpr int usage = 2;
constexpr int interrupted = 130;
} // namespace exitcode
