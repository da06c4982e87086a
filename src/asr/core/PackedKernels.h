#pragma once
// The kernels behind PackedWeights' products (internal to the core library).

#include "asr/core/PackedWeights.h"

#include <cstdint>
#include <vector>

namespace asr::packed {

// The inputs of one product rounded to the weights' format: rows padded to a
// multiple of 32 and cols to the weights' padded cols, all padding zero.
struct Input {
    int rows = 0;
    int paddedRows = 0;
    int paddedCols = 0;
    std::vector<std::uint16_t> bf16; // [paddedRows, paddedCols]
    std::vector<std::uint8_t> u8; // [paddedRows, paddedCols]: quantized value + 128
    std::vector<float> scales; // int8: per row
};

// Columns [32 · firstPair, 32 · endPair) of y from the panel pairs [firstPair, endPair).
void productPortable(const Input& in, const PackedWeights& w, int firstPair, int endPair, float* y, int ldy);
void productAvx2(const Input& in, const PackedWeights& w, int firstPair, int endPair, float* y, int ldy);
void productAvx512(const Input& in, const PackedWeights& w, int firstPair, int endPair, float* y, int ldy);
void productAmx(const Input& in, const PackedWeights& w, int firstPair, int endPair, float* y, int ldy);

// Writes the [rowCount, colCount] corner of a block of int32 sums (leading dimension ld)
// as floats: y = rowScale · weightScale · (sum − 128 · Σ weights), undoing the +128 shift.
void finishInt8Block(const std::int32_t* sums, int ld, const Input& in, const PackedWeights& w, int firstRow,
    int rowCount, int firstCol, int colCount, float* y, int ldy);

} // namespace asr::packed
