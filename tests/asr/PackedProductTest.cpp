// Low-precision products against the exact f32 product and against the same
// rounding carried out here in double precision: every kernel this processor
// has, over shapes that leave partial panels, row blocks and k-steps.

#include "asr/core/ComputePrecision.h"
#include "asr/core/PackedWeights.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

using asr::PackedFormat;
using asr::PackedKernel;
using asr::PackedWeights;

// Checks the packed low-precision weight products, in bf16 and int8, against two double-precision
// references: the product of the operands after the same rounding, and the exact product of the
// f32 operands. referenceProduct builds both sums together with Σ|x||w| for each output element,
// and that magnitude scales every tolerance, so large and small elements are held to the same
// relative bound. The product test runs every shape, format and kernel from the tables below and
// skips any kernel that packedKernelAvailable reports missing. Further tests check the stored
// weight values, bitwise agreement of the int8 kernels, all-zero inputs, and the round trip of
// precision names.
struct Shape {
    int n; // input rows
    int rows; // weight rows: output columns
    int cols; // weight cols: the shared dimension
};

// Partial panels (rows not a multiple of 16 or 32), partial row blocks (n not a multiple
// of 8 or 32), k not a multiple of the pair, quad or AMX step, and one long k.
const Shape kShapes[] = {{1, 1, 1}, {1, 17, 33}, {2, 32, 32}, {3, 31, 64}, {9, 33, 65}, {17, 48, 100},
    {33, 70, 127}, {40, 64, 1024}, {5, 100, 1023}, {64, 96, 257}};

// The tests walk this list and skip a kernel the processor lacks, so Portable, listed last, is the
// case that runs on any machine.
const PackedKernel kKernels[]
    = {PackedKernel::Amx, PackedKernel::Avx512, PackedKernel::Avx2, PackedKernel::Portable};
const PackedFormat kFormats[] = {PackedFormat::Bf16, PackedFormat::Int8};

// Used only in trace and failure messages; any value other than the three named kernels prints as
// "portable".
std::string kernelName(PackedKernel kernel)
{
    return kernel == PackedKernel::Amx   ? "amx"
        : kernel == PackedKernel::Avx512 ? "avx512"
        : kernel == PackedKernel::Avx2   ? "avx2"
                                         : "portable";
}

// Any format other than Bf16 prints as "int8", which covers both entries of kFormats.
std::string formatName(PackedFormat format)
{
    return format == PackedFormat::Bf16 ? "bf16" : "int8";
}

// Values in [-1, 1] scaled by 1 … 5 per row, so that every row has its own range.
std::vector<float> randomRows(int rows, int cols, int ld, std::mt19937& random)
{
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    // The buffer is zero-filled and holds rows × ld floats, so the columns from cols up to ld stay
    // zero as padding. For example rows 2, cols 3 and ld 8 give 16 floats, of which 6 are random.
    std::vector<float> values(std::size_t(rows) * std::size_t(ld), 0.0f);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            values[std::size_t(r) * std::size_t(ld) + std::size_t(c)] = uniform(random) * float(1 + r % 5);
    return values;
}

// Rounds to the nearest bf16 with ties to even and keeps the result as a float whose low 16 bits
// are zero.
float roundToBf16(float value)
{
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    // Adding 0x7FFF plus the lowest kept bit carries into the upper half only past the halfway
    // point, or at exactly halfway when the kept bit is odd. A low half of 0x8000 with an even
    // kept bit gives 0xFFFF, which has no carry and rounds down; with an odd kept bit it gives
    // 0x10000 and rounds up.
    const std::uint32_t rounded = (bits + 0x7FFFu + ((bits >> 16) & 1u)) & 0xFFFF0000u;
    return std::bit_cast<float>(rounded);
}

// One input row as the product sees it: rounded to bf16, or quantized with max|x| / 127.
std::vector<double> roundedInput(const float* x, int cols, PackedFormat format)
{
    std::vector<double> out(std::size_t(cols), 0.0);
    if (format == PackedFormat::Bf16) {
        for (int c = 0; c < cols; ++c)
            out[std::size_t(c)] = roundToBf16(x[c]);
        return out;
    }
    // Int8 inputs are quantized with one scale for the whole row, taken from its largest
    // magnitude.
    float maximum = 0.0f;
    for (int c = 0; c < cols; ++c)
        maximum = std::max(maximum, std::fabs(x[c]));
    // An all-zero row falls back to scale 1 so that nothing is divided by zero, and every value
    // then quantizes to 0. For example, a maximum of 2.54 gives scale 0.02, so x = 1.0 becomes
    // round(50) × 0.02 = 1.0, and x = 0.013 becomes round(0.65) = 1, which is 0.02.
    const float scale = maximum > 0.0f ? maximum / 127.0f : 1.0f;
    // The clamp keeps the maximum in range if float rounding takes it a hair past 127.
    for (int c = 0; c < cols; ++c)
        out[std::size_t(c)]
            = double(std::clamp(std::nearbyint(x[c] * (1.0f / scale)), -127.0f, 127.0f)) * scale;
    return out;
}

struct Reference {
    std::vector<double> rounded; // the product of the rounded operands
    std::vector<double> exact; // the f32 operands' product
    std::vector<double> magnitude; // Σ |x| |w| per element: the scale of its rounding error
};

// The output is dense, n × rows with no leading-dimension padding. Each input row is rounded once
// and then paired with every output. The rounded sum uses packed.value(o, c), which is the weight
// as stored, while the exact sum and the magnitude use the raw f32 weight.
Reference referenceProduct(const std::vector<float>& x, int ldx, const std::vector<float>& w,
    const PackedWeights& packed, const Shape& s)
{
    Reference ref;
    const std::size_t size = std::size_t(s.n) * std::size_t(s.rows);
    ref.rounded.assign(size, 0.0);
    ref.exact.assign(size, 0.0);
    ref.magnitude.assign(size, 0.0);
    for (int i = 0; i < s.n; ++i) {
        // x is read with its own stride ldx, so the padding columns past cols are never touched.
        const float* row = x.data() + std::size_t(i) * std::size_t(ldx);
        const std::vector<double> input = roundedInput(row, s.cols, packed.format());
        for (int o = 0; o < s.rows; ++o) {
            const std::size_t at = std::size_t(i) * std::size_t(s.rows) + std::size_t(o);
            for (int c = 0; c < s.cols; ++c) {
                // The raw weights are dense, with stride cols.
                const double weight = w[std::size_t(o) * std::size_t(s.cols) + std::size_t(c)];
                ref.rounded[at] += input[std::size_t(c)] * double(packed.value(o, c));
                ref.exact[at] += double(row[c]) * weight;
                // Σ|x||w| bounds the size of the rounding error even when the signed sum cancels
                // to near zero.
                ref.magnitude[at] += std::fabs(double(row[c]) * weight);
            }
        }
    }
    return ref;
}

// 37 rows and 75 columns fit no panel or block size.
TEST(PackedWeightsTest, StoredValuesAreTheRoundedWeights)
{
    std::mt19937 random(7);
    const int rows = 37, cols = 75;
    std::vector<float> w = randomRows(rows, cols, cols, random);
    // A zero row exercises the zero-maximum path of the int8 packer.
    const std::ptrdiff_t zeroRow = 5; // an all-zero row
    std::fill(w.begin() + zeroRow * cols, w.begin() + (zeroRow + 1) * cols, 0.0f);
    for (PackedFormat format : kFormats) {
        SCOPED_TRACE(formatName(format));
        const PackedWeights packed = PackedWeights::packFloats(format, w.data(), rows, cols);
        ASSERT_EQ(packed.rows(), rows);
        ASSERT_EQ(packed.cols(), cols);
        for (int r = 0; r < rows; ++r) {
            const float* row = w.data() + std::size_t(r) * cols;
            float maximum = 0.0f;
            for (int c = 0; c < cols; ++c)
                maximum = std::max(maximum, std::fabs(row[c]));
            for (int c = 0; c < cols; ++c) {
                const float stored = packed.value(r, c);
                // The bf16 stored value must equal the round-to-nearest-even result bit for bit.
                if (format == PackedFormat::Bf16)
                    ASSERT_EQ(stored, roundToBf16(row[c])) << r << "," << c;
                else
                    ASSERT_LE(std::fabs(stored - row[c]), maximum / 127.0f * 0.5f * 1.0001f) << r << "," << c;
            }
        }
        // Only a smaller byte count is checked, not an exact half.
        if (format == PackedFormat::Int8) { // int8 packs in half the bytes of bf16
            EXPECT_LT(
                packed.bytes(), PackedWeights::packFloats(PackedFormat::Bf16, w.data(), rows, cols).bytes());
        }
    }
}

TEST(PackedWeightsTest, EveryKernelMatchesTheRoundedAndTheExactProduct)
{
    std::mt19937 random(11);
    for (const Shape& s : kShapes) {
        // Leading dimensions wider than the data: nothing outside [n, rows] may be written.
        const int ldx = s.cols + 5, ldy = s.rows + 3;
        const std::vector<float> x = randomRows(s.n, s.cols, ldx, random);
        const std::vector<float> w = randomRows(s.rows, s.cols, s.cols, random);
        for (PackedFormat format : kFormats) {
            const PackedWeights packed = PackedWeights::packFloats(format, w.data(), s.rows, s.cols);
            const Reference ref = referenceProduct(x, ldx, w, packed, s);
            // Relative to Σ|x||w|: f32 summation of the rounded products; the rounding itself.
            const double roundedTolerance = 2e-6 * std::sqrt(double(s.cols)) + 1e-6;
            // This bound covers the rounding of the operands themselves, so it is looser for int8,
            // with its coarser steps, than for bf16.
            const double exactTolerance = format == PackedFormat::Bf16 ? 8e-3 : 2e-2;
            for (PackedKernel kernel : kKernels) {
                if (!asr::packedKernelAvailable(kernel, format))
                    continue;
                SCOPED_TRACE(formatName(format) + " " + kernelName(kernel) + " n=" + std::to_string(s.n)
                    + " rows=" + std::to_string(s.rows) + " cols=" + std::to_string(s.cols));
                // -7 is a sentinel: any element the kernel leaves alone keeps it, which the
                // padding check relies on.
                std::vector<float> y(std::size_t(s.n) * std::size_t(ldy), -7.0f);
                ASSERT_TRUE(asr::multiplyTransposedOn(kernel, x.data(), ldx, s.n, packed, y.data(), ldy));
                for (int i = 0; i < s.n; ++i) {
                    for (int o = 0; o < s.rows; ++o) {
                        const std::size_t at = std::size_t(i) * std::size_t(s.rows) + std::size_t(o);
                        const double got = y[std::size_t(i) * std::size_t(ldy) + std::size_t(o)];
                        // The tiny addend keeps the bound above zero when an element's Σ|x||w| is
                        // zero.
                        const double scale = ref.magnitude[at] + 1e-30;
                        ASSERT_LE(std::fabs(got - ref.rounded[at]), roundedTolerance * scale)
                            << i << "," << o;
                        ASSERT_LE(std::fabs(got - ref.exact[at]), exactTolerance * scale) << i << "," << o;
                    }
                    // Columns from rows up to ldy belong to the caller and must still hold the
                    // sentinel.
                    for (int o = s.rows; o < ldy; ++o)
                        ASSERT_EQ(y[std::size_t(i) * std::size_t(ldy) + std::size_t(o)], -7.0f)
                            << "padding written";
                }
            }
        }
    }
}

// Int8 sums are exact integers, so every kernel gives the same floats bit for bit; the
// automatic choice gives what one of them gives.
TEST(PackedWeightsTest, Int8KernelsAgreeExactly)
{
    std::mt19937 random(3);
    const Shape s{45, 80, 300};
    const std::vector<float> x = randomRows(s.n, s.cols, s.cols, random);
    const std::vector<float> w = randomRows(s.rows, s.cols, s.cols, random);
    const PackedWeights packed = PackedWeights::packFloats(PackedFormat::Int8, w.data(), s.rows, s.cols);
    // Both outputs are dense, with ldy equal to rows.
    std::vector<float> portable(std::size_t(s.n) * s.rows), automatic(portable.size());
    // Portable is asserted to succeed, so it serves as the baseline on every machine.
    ASSERT_TRUE(asr::multiplyTransposedOn(
        PackedKernel::Portable, x.data(), s.cols, s.n, packed, portable.data(), s.rows));
    // The automatic choice returns no status, so only its result is compared.
    asr::multiplyTransposed(x.data(), s.cols, s.n, packed, automatic.data(), s.rows);
    // Vector equality compares every float with ==, so any rounding difference fails the test.
    EXPECT_EQ(automatic, portable);
    for (PackedKernel kernel : {PackedKernel::Amx, PackedKernel::Avx512, PackedKernel::Avx2}) {
        if (!asr::packedKernelAvailable(kernel, PackedFormat::Int8))
            continue;
        std::vector<float> y(portable.size());
        ASSERT_TRUE(asr::multiplyTransposedOn(kernel, x.data(), s.cols, s.n, packed, y.data(), s.rows));
        EXPECT_EQ(y, portable) << kernelName(kernel);
    }
}

TEST(PackedWeightsTest, ZeroInputRowsGiveZeros)
{
    std::mt19937 random(5);
    const Shape s{3, 20, 40};
    // Every input row is zero, so in int8 each row takes the zero-maximum scale path.
    std::vector<float> x(std::size_t(s.n) * s.cols, 0.0f);
    const std::vector<float> w = randomRows(s.rows, s.cols, s.cols, random);
    for (PackedFormat format : kFormats) {
        const PackedWeights packed = PackedWeights::packFloats(format, w.data(), s.rows, s.cols);
        for (PackedKernel kernel : kKernels) {
            // y starts at 1, so a zero in the result proves the kernel wrote that element.
            std::vector<float> y(std::size_t(s.n) * s.rows, 1.0f);
            // Here a false return, not packedKernelAvailable, is what skips a kernel this machine
            // lacks.
            if (!asr::multiplyTransposedOn(kernel, x.data(), s.cols, s.n, packed, y.data(), s.rows))
                continue;
            for (float v : y)
                ASSERT_EQ(v, 0.0f) << formatName(format) << " " << kernelName(kernel);
        }
    }
}

TEST(ComputePrecisionTest, NamesRoundTripAndUnknownNamesAreRefused)
{
    for (asr::ComputePrecision p :
        {asr::ComputePrecision::Automatic, asr::ComputePrecision::Exact, asr::ComputePrecision::Fast})
        EXPECT_EQ(asr::computePrecisionFromName(asr::computePrecisionName(p)), p);
    // Each of these names must be refused: empty, a different letter case, a format name, and a
    // trailing space.
    for (const char* name : {"", "Fast", "int8", "automatic "})
        EXPECT_FALSE(asr::computePrecisionFromName(name).has_value()) << name;
}

} // namespace
