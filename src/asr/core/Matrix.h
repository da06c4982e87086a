#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace asr {

// A contiguous row-major float matrix with explicit shape: the one tensor type
// of the engines. Activations are [positions, features]; a linear layer's
// weight is [out, in] as the models store it.
struct Matrix {
    int rows = 0;
    int cols = 0;
    std::vector<float> values;

    Matrix() = default;
    Matrix(int rowCount, int colCount)
        : rows(rowCount)
        , cols(colCount)
        , values(std::size_t(rowCount) * std::size_t(colCount), 0.0f)
    {
    }

    // Reshapes, reusing the allocation when it is large enough (no per-step allocations).
    void resize(int rowCount, int colCount)
    {
        rows = rowCount;
        cols = colCount;
        values.resize(std::size_t(rowCount) * std::size_t(colCount));
    }

    float* row(int r) { return values.data() + std::size_t(r) * std::size_t(cols); }
    const float* row(int r) const { return values.data() + std::size_t(r) * std::size_t(cols); }
    float* data() { return values.data(); }
    const float* data() const { return values.data(); }
    std::size_t size() const { return values.size(); }
};

// A weight matrix with its bias (bias may be empty). Weights used one row of
// input at a time (a decoder step) may stay in f16, halving the memory each
// step reads: then `half` holds them and `weight` only the shape.
struct Linear {
    Matrix weight; // [out, in]
    std::vector<float> bias; // [out] or empty
    std::vector<std::uint16_t> half; // [out, in] f16 bits, or empty

    bool isHalf() const { return !half.empty(); }

    int inputs() const { return weight.cols; }
    int outputs() const { return weight.rows; }
};

struct Norm {
    std::vector<float> gamma;
    std::vector<float> beta;
};

} // namespace asr
