/*
 * Packs a float matrix row by row into 16-row panels, either as bf16 or as int8 with a per-row
 * scale and a per-row sum of quantized values, and reads single elements back from that layout. A
 * product y = x · wᵀ first rounds x into a per-thread input buffer of the same format. It then
 * splits the panel pairs over workers, each running one kernel on a range of output columns.
 * multiplyTransposed tries the kernels fastest first. For int8, finishInt8Block turns the kernels'
 * int32 sums back into floats.
 */
#include "asr/core/PackedWeights.h"

#include "asr/core/ComputePrecision.h"
#include "asr/core/PackedKernels.h"
#include "asr/core/Threads.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace asr {

namespace {

constexpr int kPanelColumns = 16;

int roundUp(int value, int multiple)
{
    // Example: roundUp(33, 32) = (33 + 31) / 32 · 32 = 64; an exact multiple stays as it is.
    return (value + multiple - 1) / multiple * multiple;
}

float bf16ToFloat(std::uint16_t bits)
{
    // bf16 is the top half of a float, so shifting it back with zero low bits is exact.
    return std::bit_cast<float>(std::uint32_t(bits) << 16);
}

std::int8_t quantize(float value, float inverseScale)
{
    const float q = std::nearbyint(value * inverseScale);
    // Clamping to ±127, never −128, keeps the range symmetric and keeps the +128 shift in
    // prepareInput within 1…255.
    return std::int8_t(std::clamp(q, -127.0f, 127.0f));
}

} // namespace

std::uint16_t floatToBf16(float value)
{
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    // Bits above infinity's pattern mean NaN. Truncating alone would turn a NaN whose set mantissa
    // bits are all in the low half into infinity.
    if ((bits & 0x7FFFFFFFu) > 0x7F800000u)
        return std::uint16_t(bits >> 16 | 0x40u); // NaN stays a quiet NaN
    // Adds 0x7FFF plus the lowest kept bit, so the value rounds to nearest and ties go to even. A
    // low half of exactly 0x8000 carries only when the kept bit is 1.
    return std::uint16_t((bits + 0x7FFFu + (bits >> 16 & 1u)) >> 16);
}

float int8Scale(const float* values, int count)
{
    float maximum = 0.0f;
    for (int i = 0; i < count; ++i)
        maximum = std::max(maximum, std::fabs(values[i]));
    // An all-zero row gets scale 1, so 1/scale stays finite and every value quantizes to 0.
    // Example: max 2.54 gives scale 0.02, and 2.54 maps to 127.
    return maximum > 0.0f ? maximum / 127.0f : 1.0f;
}

void PackedWeights::FreeAligned::operator()(std::uint8_t* p) const
{
    std::free(p);
}

PackedWeights PackedWeights::pack(
    PackedFormat format, int rows, int cols, const std::function<void(int row, float* out)>& readRow)
{
    PackedWeights w;
    w.format_ = format;
    w.rows_ = rows;
    w.cols_ = cols;
    // Rows pad to 32 so panels come in pairs, and zero rows still get one pair. Example: 40 rows
    // become 64 rows, which is 4 panels.
    w.paddedRows_ = roundUp(std::max(rows, 1), 2 * kPanelColumns);
    // Example: 100 int8 cols become 128, and 100 bf16 cols become 128.
    w.paddedCols_ = roundUp(std::max(cols, 1), format == PackedFormat::Bf16 ? 32 : 64);
    const std::size_t total = std::size_t(w.panels()) * w.panelBytes();
    // The size is panels · (paddedCols / group) · 64, always a multiple of 64, as aligned_alloc
    // requires.
    w.data_.reset(static_cast<std::uint8_t*>(std::aligned_alloc(64, total)));
    if (!w.data_)
        throw std::bad_alloc();
    // Zeroed padding makes padded rows and cols add nothing to any product.
    std::memset(w.data_.get(), 0, total);
    if (format == PackedFormat::Int8) {
        w.scales_.assign(std::size_t(rows), 1.0f);
        w.rowSums_.assign(std::size_t(rows), 0);
    }

    const int group = w.groupValues();
    std::vector<float> row(std::size_t(cols), 0.0f);
    for (int r = 0; r < rows; ++r) {
        readRow(r, row.data());
        // Row r becomes column r % 16 of panel r / 16.
        std::uint8_t* panel = w.data_.get() + std::size_t(r / kPanelColumns) * w.panelBytes();
        const int column = r % kPanelColumns;
        // Element c sits in line c / group, at the column's slot, position c % group.
        const auto slot = [&](int c) {
            // Example for int8 (group 4), column 3, c = 9: (2 · 16 + 3) · 4 + 1 = 141.
            return (std::size_t(c / group) * kPanelColumns + std::size_t(column)) * std::size_t(group)
                + std::size_t(c % group);
        };
        if (format == PackedFormat::Bf16) {
            auto* values = reinterpret_cast<std::uint16_t*>(panel);
            for (int c = 0; c < cols; ++c)
                values[slot(c)] = floatToBf16(row[std::size_t(c)]);
            continue;
        }
        const float scale = int8Scale(row.data(), cols);
        auto* values = reinterpret_cast<std::int8_t*>(panel);
        std::int32_t sum = 0;
        for (int c = 0; c < cols; ++c) {
            const std::int8_t q = quantize(row[std::size_t(c)], 1.0f / scale);
            values[slot(c)] = q;
            sum += q;
        }
        w.scales_[std::size_t(r)] = scale;
        // finishInt8Block uses this sum to undo the input's +128 shift.
        w.rowSums_[std::size_t(r)] = sum;
    }
    return w;
}

PackedWeights PackedWeights::packFloats(PackedFormat format, const float* values, int rows, int cols)
{
    return pack(format, rows, cols, [&](int r, float* out) {
        // Row r of a dense row-major array starts at r · cols.
        std::memcpy(out, values + std::size_t(r) * std::size_t(cols), std::size_t(cols) * sizeof(float));
    });
}

std::size_t PackedWeights::bytes() const
{
    // Counts the padded panels, not only rows · cols values.
    return std::size_t(panels()) * panelBytes() + scales_.size() * sizeof(float)
        + rowSums_.size() * sizeof(std::int32_t);
}

float PackedWeights::value(int row, int col) const
{
    const int group = groupValues();
    // Same index as pack's slot lambda, so it reads exactly what pack wrote.
    const std::size_t index
        = (std::size_t(col / group) * kPanelColumns + std::size_t(row % kPanelColumns)) * std::size_t(group)
        + std::size_t(col % group);
    const std::uint8_t* p = panel(row / kPanelColumns);
    if (format_ == PackedFormat::Bf16)
        return bf16ToFloat(reinterpret_cast<const std::uint16_t*>(p)[index]);
    // The quantized value times its row's scale is the value the int8 products effectively use.
    return float(reinterpret_cast<const std::int8_t*>(p)[index]) * scales_[std::size_t(row)];
}

bool packedKernelAvailable(PackedKernel kernel, PackedFormat format)
{
    const ProductUnits& units = productUnits();
    switch (kernel) {
    case PackedKernel::Amx:
        return format == PackedFormat::Bf16 ? units.amxBf16 : units.amxInt8;
    case PackedKernel::Avx512:
        return format == PackedFormat::Bf16 ? units.avx512Bf16 : units.avx512Vnni;
    case PackedKernel::Avx2:
        return format == PackedFormat::Bf16 ? units.avx2Fma : units.avxVnni;
    case PackedKernel::Portable:
        return true;
    }
    // Reached only for a value outside the listed enumerators.
    return false;
}

namespace {

// Rounds x to the weights' format into `in` (per-row scales for int8).
void prepareInput(const float* x, int ldx, int n, const PackedWeights& w, packed::Input& in)
{
    in.rows = n;
    // Padded rows match the weights' 32-row pairs. assign zero-fills, so padding rows and cols are
    // 0.
    in.paddedRows = roundUp(std::max(n, 1), 32);
    in.paddedCols = w.paddedCols();
    const std::size_t size = std::size_t(in.paddedRows) * std::size_t(in.paddedCols);
    const int cols = w.cols();
    if (w.format() == PackedFormat::Bf16) {
        in.bf16.assign(size, 0);
        for (int r = 0; r < n; ++r) {
            const float* source = x + std::size_t(r) * std::size_t(ldx);
            std::uint16_t* target = in.bf16.data() + std::size_t(r) * std::size_t(in.paddedCols);
            for (int c = 0; c < cols; ++c)
                target[c] = floatToBf16(source[c]);
        }
        return;
    }
    in.u8.assign(size, 0);
    // Padding rows keep scale 0, so they produce 0.
    in.scales.assign(std::size_t(in.paddedRows), 0.0f);
    for (int r = 0; r < n; ++r) {
        const float* source = x + std::size_t(r) * std::size_t(ldx);
        std::uint8_t* target = in.u8.data() + std::size_t(r) * std::size_t(in.paddedCols);
        const float scale = int8Scale(source, cols);
        const float inverse = 1.0f / scale;
        for (int c = 0; c < cols; ++c)
            target[c] = std::uint8_t(quantize(source[c], inverse) + 128);
        // Padding past cols meets zero weights: any value there adds nothing.
        in.scales[std::size_t(r)] = scale;
    }
}

// Panel pairs handed to a worker at least: about 2^18 multiply-adds, less is not worth waking one.
std::size_t pairsPerWorker(int n, const PackedWeights& w)
{
    // Multiply-adds one pair costs: n rows · 32 output columns · paddedCols. Example: n = 1 and
    // paddedCols = 512 give 16384, so 16 pairs per worker. Large n yields 1.
    const std::size_t perPair = std::size_t(std::max(n, 1)) * 32 * std::size_t(w.paddedCols());
    return std::max<std::size_t>(1, (std::size_t(1) << 18) / perPair);
}

} // namespace

bool multiplyTransposedOn(
    PackedKernel kernel, const float* x, int ldx, int n, const PackedWeights& w, float* y, int ldy)
{
    // Returns before touching y, so the caller can try another kernel.
    if (!packedKernelAvailable(kernel, w.format()))
        return false;
    if (n <= 0 || w.empty())
        return true;
    // The workers read the caller's buffer: a reference, not the thread_local name, is captured.
    thread_local packed::Input buffer;
    packed::Input& in = buffer;
    prepareInput(x, ldx, n, w, in);
    const auto product = kernel == PackedKernel::Amx ? packed::productAmx
        : kernel == PackedKernel::Avx512             ? packed::productAvx512
        : kernel == PackedKernel::Avx2               ? packed::productAvx2
                                                     : packed::productPortable;
    // paddedRows is a multiple of 32, so panels is even. Pair p covers output columns 32p … 32p +
    // 31.
    const std::size_t pairs = std::size_t(w.panels() / 2);
    // Ranges never overlap, so the workers write disjoint columns of y.
    parallelFor(pairs, pairsPerWorker(n, w),
        [&](std::size_t begin, std::size_t end) { product(in, w, int(begin), int(end), y, ldy); });
    return true;
}

void multiplyTransposed(const float* x, int ldx, int n, const PackedWeights& w, float* y, int ldy)
{
    for (PackedKernel kernel :
        {PackedKernel::Amx, PackedKernel::Avx512, PackedKernel::Avx2, PackedKernel::Portable})
        if (multiplyTransposedOn(kernel, x, ldx, n, w, y, ldy))
            return;
}

namespace packed {

// Inputs were q_x + 128, so sum = Σ q_x q_w + 128 Σ q_w. Subtracting 128 · rowSum leaves Σ q_x
// q_w. Example: q_x = (1, −2), q_w = (3, 4): 129·3 + 126·4 = 891; 891 − 128·7 = −5 = 3 − 8.
void finishInt8Block(const std::int32_t* sums, int ld, const Input& in, const PackedWeights& w, int firstRow,
    int rowCount, int firstCol, int colCount, float* y, int ldy)
{
    // The weights' rows are y's columns, so scales and sums are indexed by column.
    const float* weightScales = w.scales() + firstCol;
    const std::int32_t* weightSums = w.rowSums() + firstCol;
    for (int r = 0; r < rowCount; ++r) {
        const float rowScale = in.scales[std::size_t(firstRow) + std::size_t(r)];
        const std::int32_t* source = sums + std::size_t(r) * std::size_t(ld);
        float* target = y + std::size_t(firstRow + r) * std::size_t(ldy) + firstCol;
        for (int c = 0; c < colCount; ++c)
            target[c] = rowScale * weightScales[c] * float(source[c] - 128 * weightSums[c]);
    }
}

} // namespace packed

} // namespace asr
