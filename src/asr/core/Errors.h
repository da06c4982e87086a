#pragma once

#include <stdexcept>
#include <string>

namespace asr {

// A model file that cannot be used; what() reads "model file is damaged: <why>"
// or another sentence a user can act on.
class ModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Audio that cannot be read or converted; what() says why.
class AudioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace asr
