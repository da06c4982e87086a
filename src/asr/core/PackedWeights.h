#pragma once
// Weights repacked once for the low-precision product units: bf16 for
// AVX512-BF16 / AMX-BF16, or int8 with one scale per output row for
// AVX512-VNNI / AMX-INT8. Products accumulate in f32 (bf16) or exactly in int32
// (int8); inputs are rounded to the same format per call, int8 inputs with one
// scale per input row.
//
// Layout: output rows (the product's columns) in panels of 16, each panel
// [cols / group][16][group] with group = 2 values (bf16) or 4 (int8), so that
// one 64-byte line holds a group of every column: the operand both vpdpbf16ps /
// vpdpbusd and an AMX B tile read. Panels come in pairs (rows padded to 32) and
// cols is padded to one AMX k-step (32 bf16, 64 int8) with zeros.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace asr {

enum class PackedFormat { Bf16, Int8 };

// The kernels a packed product can run on, fastest first: AMX tiles; AVX512-BF16 or
// AVX512-VNNI; AVX2 with FMA (bf16 widened to f32) or AVX-VNNI (int8); plain C++
// that runs everywhere.
enum class PackedKernel { Amx, Avx512, Avx2, Portable };

class PackedWeights {
public:
    PackedWeights() = default;
    // Packs a [rows, cols] matrix whose row r `readRow(r, out)` writes as cols floats.
    static PackedWeights pack(
        PackedFormat format, int rows, int cols, const std::function<void(int row, float* out)>& readRow);
    static PackedWeights packFloats(PackedFormat format, const float* values, int rows, int cols);

    PackedFormat format() const { return format_; }
    int rows() const { return rows_; }
    int cols() const { return cols_; }
    bool empty() const { return rows_ == 0; }
    // Memory the packed values and their scales take.
    std::size_t bytes() const;
    // The stored value of element (row, col) as a float: what the products multiply by.
    float value(int row, int col) const;

    // Internals shared with the kernels.
    int paddedCols() const { return paddedCols_; }
    int panels() const { return paddedRows_ / 16; }
    const std::uint8_t* panel(int p) const { return data_.get() + std::size_t(p) * panelBytes(); }
    std::size_t panelBytes() const { return std::size_t(paddedCols_ / groupValues()) * 64; }
    int groupValues() const { return format_ == PackedFormat::Bf16 ? 2 : 4; }
    const float* scales() const { return scales_.data(); } // int8: per row
    const std::int32_t* rowSums() const { return rowSums_.data(); } // int8: Σ quantized values per row

private:
    struct FreeAligned {
        void operator()(std::uint8_t* p) const;
    };
    PackedFormat format_ = PackedFormat::Bf16;
    int rows_ = 0, cols_ = 0, paddedRows_ = 0, paddedCols_ = 0;
    std::unique_ptr<std::uint8_t[], FreeAligned> data_;
    std::vector<float> scales_;
    std::vector<std::int32_t> rowSums_;
};

// y [n, w.rows()] (leading dimension ldy) = x [n, w.cols()] (leading dimension ldx) · wᵀ
// on the fastest kernel this processor has, split over the kernel workers.
void multiplyTransposed(const float* x, int ldx, int n, const PackedWeights& w, float* y, int ldy);
// The same on a given kernel; false (and y untouched) when this processor lacks it.
bool multiplyTransposedOn(
    PackedKernel kernel, const float* x, int ldx, int n, const PackedWeights& w, float* y, int ldy);
bool packedKernelAvailable(PackedKernel kernel, PackedFormat format);

// The roundings the products apply to their inputs, for checks of the kernels:
// f32 → bf16 to nearest even, and f32 → int8 with scale max|x| / 127.
std::uint16_t floatToBf16(float value);
float int8Scale(const float* values, int count);

} // namespace asr
