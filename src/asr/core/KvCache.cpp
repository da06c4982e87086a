/*
 * Holds each layer's keys and values in buffers sized at construction and runs causal attention
 * over them. Within a step the code needs store then attend for each layer, and advance once at
 * the end: until advance, length_ still marks the first new position, so attend covers the rows
 * just stored, and a second store overwrites them.
 */
#include "asr/core/KvCache.h"

#include "asr/core/Kernels.h"

#include <cstring>
#include <stdexcept>

namespace asr {

KvCache::KvCache(int layers, int capacity, int width)
    : capacity_(capacity)
    , width_(width)
    , keys_(std::size_t(layers), Matrix(capacity, width))
    , values_(std::size_t(layers), Matrix(capacity, width))
{
}

void KvCache::store(int layer, int count, const float* keys, int ldk, const float* values, int ldv)
{
    // The check does not move length_, so storing several layers in one step tests the same free
    // space each time.
    if (length_ + count > capacity_)
        throw std::length_error("the key/value cache is full");
    Matrix& k = keys_[std::size_t(layer)];
    Matrix& v = values_[std::size_t(layer)];
    const std::size_t bytes = std::size_t(width_) * sizeof(float);
    for (int i = 0; i < count; ++i) {
        std::memcpy(k.row(length_ + i), keys + std::size_t(i) * std::size_t(ldk), bytes);
        std::memcpy(v.row(length_ + i), values + std::size_t(i) * std::size_t(ldv), bytes);
    }
}

void KvCache::advance(int count)
{
    if (length_ + count > capacity_)
        throw std::length_error("the key/value cache is full");
    length_ += count;
}

void KvCache::attend(int layer, int count, int heads, int headDim, const float* q, int ldq, float* out,
    int ldo, std::vector<float>& scores) const
{
    // Example: length_ 10 and count 1 give 11 keys, with the query at position 10 seeing keys 0 to
    // 10; kvHeads is width_ / headDim.
    const AttentionShape shape{count, length_ + count, heads, headDim, true, length_, width_ / headDim};
    attention(shape, q, ldq, keys_[std::size_t(layer)].data(), width_, values_[std::size_t(layer)].data(),
        width_, out, ldo, scores);
}

} // namespace asr
