#pragma once
// The keys and values of the positions a decoder has seen, layer by layer, for
// causal self-attention: sized once for the whole context, so a decoding step
// allocates nothing. Used by the Whisper decoder; any decoder with (grouped)
// causal self-attention can use it.

#include "asr/core/Matrix.h"

#include <vector>

namespace asr {

class KvCache {
public:
    KvCache() = default;
    // `width` = key/value heads × head size.
    KvCache(int layers, int capacity, int width);

    int layers() const { return int(keys_.size()); }
    int capacity() const { return capacity_; }
    int width() const { return width_; }
    // Positions every layer has stored so far.
    int length() const { return length_; }

    // Forgets every position (the buffers stay).
    void clear() { length_ = 0; }

    // Stores `count` rows of keys and values (leading dimensions ldk, ldv) of `layer`
    // at positions length() … length() + count − 1. Throws std::length_error when
    // they do not fit in the capacity.
    void store(int layer, int count, const float* keys, int ldk, const float* values, int ldv);
    // Counts the `count` positions just stored by every layer into length().
    void advance(int count);

    // Causal attention of `count` queries at positions length() … length() + count − 1
    // (q [count, heads × headDim], leading dimension ldq) over the layer's stored
    // positions, the new ones included: grouped when width() holds fewer heads than
    // `heads`. out [count, heads × headDim], leading dimension ldo.
    void attend(int layer, int count, int heads, int headDim, const float* q, int ldq, float* out, int ldo,
        std::vector<float>& scores) const;

    const Matrix& keys(int layer) const { return keys_[std::size_t(layer)]; }
    const Matrix& values(int layer) const { return values_[std::size_t(layer)]; }

private:
    int capacity_ = 0;
    int width_ = 0;
    int length_ = 0;
    std::vector<Matrix> keys_, values_; // per layer [capacity, width]
};

} // namespace asr
