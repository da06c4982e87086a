// The decoder and encoder kernels against straightforward double-precision
// references written from their definitions, over tables of shapes that reach
// the remainder, blocked and multi-worker paths.
#include "asr/core/Kernels.h"

#include "asr/core/KvCache.h"
#include "asr/core/Threads.h"

#include <bit>
#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <stdexcept>
#include <vector>

namespace asr {
namespace {

// The same seed always gives the same values, so failures reproduce. Values are uniform in [low,
// high).
std::vector<float> randomValues(std::size_t count, std::uint32_t seed, float low = -1.0f, float high = 1.0f)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(low, high);
    std::vector<float> values(count);
    for (float& v : values)
        v = uniform(random);
    return values;
}

// Replaces the matrix's values with m.size() seeded values.
Matrix randomMatrix(int rows, int cols, std::uint32_t seed)
{
    Matrix m(rows, cols);
    m.values = randomValues(m.size(), seed);
    return m;
}

// extraColumns are columns after the heads in each row. The kernels must step over them using the
// leading dimension and leave them unchanged.
struct NormShape {
    int rows, heads, headDim, extraColumns;
};

TEST(RmsNormTest, NormalisesEachRowAndEachHead)
{
    const float epsilon = 1e-6f;
    // The shapes run from a single value up to 1024-wide rows, 70 rows and 16 heads of 128 with 5
    // trailing columns.
    for (const NormShape& s : {NormShape{1, 1, 1, 0}, NormShape{3, 1, 7, 0}, NormShape{5, 1, 1024, 0},
             NormShape{70, 1, 33, 0}, NormShape{2, 16, 128, 5}, NormShape{9, 3, 4, 1}}) {
        SCOPED_TRACE(testing::Message() << s.rows << " rows, " << s.heads << " x " << s.headDim);
        const int width = s.heads * s.headDim;
        const std::vector<float> gamma = randomValues(std::size_t(s.headDim), 11);
        // Double-precision RMS norm of one head: x[i] / sqrt(mean of squares + epsilon) *
        // gamma[i]. For a head [3, 4], the mean square is 12.5, so x[0] becomes 3/3.5355 ≈ 0.849
        // times gamma[0].
        const auto reference = [&](const float* x, int i) {
            double squares = 0;
            for (int j = 0; j < s.headDim; ++j)
                squares += double(x[j]) * double(x[j]);
            return double(x[i]) / std::sqrt(squares / s.headDim + double(epsilon))
                * double(gamma[std::size_t(i)]);
        };
        // gamma has headDim entries, so the whole-row rmsNorm is only checked when one head spans
        // the row.
        if (s.heads == 1) {
            const Matrix x = randomMatrix(s.rows, width, std::uint32_t(s.rows * 31 + width));
            Matrix y;
            rmsNorm(x, gamma.data(), y, epsilon);
            ASSERT_EQ(y.rows, s.rows);
            for (int r = 0; r < s.rows; ++r)
                for (int i = 0; i < width; ++i)
                    ASSERT_NEAR(y.row(r)[i], reference(x.row(r), i), 1e-5) << "row " << r << ", column " << i;
        }
        // Heads inside wider rows: every head on its own, the columns past them untouched.
        const int ld = width + s.extraColumns;
        const Matrix original = randomMatrix(s.rows, ld, std::uint32_t(s.rows * 7 + ld));
        Matrix x = original;
        // Normalises in place. Each head in a row is scaled by its own RMS, with the same gamma
        // for every head.
        rmsNormHeads(x.data(), s.rows, ld, s.heads, s.headDim, gamma.data(), epsilon);
        for (int r = 0; r < s.rows; ++r) {
            for (int h = 0; h < s.heads; ++h)
                for (int i = 0; i < s.headDim; ++i)
                    ASSERT_NEAR(
                        x.row(r)[h * s.headDim + i], reference(original.row(r) + h * s.headDim, i), 1e-5)
                        << "row " << r << ", head " << h << ", column " << i;
            // Columns past the heads must be left exactly as they were.
            for (int c = width; c < ld; ++c)
                ASSERT_EQ(x.row(r)[c], original.row(r)[c]);
        }
    }
}

TEST(ActivationTest, SiluAndSwiGluFollowTheirDefinitions)
{
    // The sizes 1, 13 and 100003 are not multiples of common vector widths, so tail elements are
    // exercised.
    for (const std::size_t count : {std::size_t(1), std::size_t(13), std::size_t(100'003)}) {
        SCOPED_TRACE(count);
        // The gate range of ±30 reaches inputs where the sigmoid is almost 0 or 1.
        const std::vector<float> gate = randomValues(count, std::uint32_t(count), -30.0f, 30.0f);
        const std::vector<float> up = randomValues(count, std::uint32_t(count + 1), -2.0f, 2.0f);
        std::vector<float> activated = gate, gated = gate;
        silu(activated.data(), count);
        swiGlu(gated.data(), up.data(), count);
        for (std::size_t i = 0; i < count; ++i) {
            const double x = gate[i];
            // SiLU is x·sigmoid(x). For example, x = 2 gives 2/(1 + e⁻²) ≈ 1.7616, and x = 0 gives
            // 0.
            const double expected = x / (1.0 + std::exp(-x));
            // The tolerance is absolute near zero and relative for large outputs.
            ASSERT_NEAR(activated[i], expected, 1e-6 * (1.0 + std::fabs(expected))) << "x = " << x;
            // swiGlu writes silu(gate)·up back into the gate buffer.
            ASSERT_NEAR(gated[i], expected * up[i], 1e-6 * (1.0 + std::fabs(expected * up[i])))
                << "x = " << x;
        }
    }
}

// firstPosition is the sequence position of row 0; row r is rotated as position firstPosition + r.
struct RopeShape {
    int rows, heads, headDim, extraColumns, firstPosition;
    double theta;
};

TEST(RopeTest, RotatesTheHalvesOfEveryHeadByItsPosition)
{
    for (const RopeShape& s : {RopeShape{1, 1, 2, 0, 0, 10000.0}, RopeShape{3, 2, 8, 3, 5, 1e6},
             RopeShape{40, 16, 128, 0, 900, 1e6}, RopeShape{2, 8, 64, 0, 0, 10000.0}}) {
        SCOPED_TRACE(testing::Message()
            << s.rows << " rows at " << s.firstPosition << ", " << s.heads << " x " << s.headDim);
        const int ld = s.heads * s.headDim + s.extraColumns;
        const Matrix original = randomMatrix(s.rows, ld, std::uint32_t(ld + s.firstPosition));
        Matrix x = original;
        rope(x.data(), s.rows, ld, s.heads, s.headDim, s.firstPosition, s.theta);
        const int half = s.headDim / 2;
        for (int r = 0; r < s.rows; ++r) {
            for (int h = 0; h < s.heads; ++h) {
                const float* in = original.row(r) + h * s.headDim;
                const float* out = x.row(r) + h * s.headDim;
                for (int i = 0; i < half; ++i) {
                    // The angle is (firstPosition + r)·theta^(−2i/headDim). With headDim 8, i = 1,
                    // theta 1e6 and position 5, this is 5 · 1e6^(−0.25) ≈ 0.158.
                    const double angle
                        = double(s.firstPosition + r) * std::pow(s.theta, -2.0 * i / double(s.headDim));
                    // Element i is paired with element i + half, not with its neighbour. Each pair
                    // is rotated by the angle.
                    ASSERT_NEAR(out[i], in[i] * std::cos(angle) - in[i + half] * std::sin(angle), 1e-5)
                        << "row " << r << ", head " << h << ", pair " << i;
                    ASSERT_NEAR(out[i + half], in[i + half] * std::cos(angle) + in[i] * std::sin(angle), 1e-5)
                        << "row " << r << ", head " << h << ", pair " << i;
                }
            }
            for (int c = s.heads * s.headDim; c < ld; ++c)
                ASSERT_EQ(x.row(r)[c], original.row(r)[c]);
        }
    }
}

// Attention of query row i over key rows [first, last) of q, k, v (every row of width
// heads*headDim or kvHeads*headDim), head h reading key/value head h / (heads / kvHeads).
std::vector<double> referenceAttention(const Matrix& q, int i, const Matrix& k, const Matrix& v, int first,
    int last, int heads, int kvHeads, int headDim)
{
    std::vector<double> out(std::size_t(heads * headDim), 0.0);
    for (int h = 0; h < heads; ++h) {
        // Grouped heads share key/value heads: with 4 heads over 2 kv heads, heads 0–1 read kv
        // head 0 and heads 2–3 read kv head 1. heads must be a multiple of kvHeads.
        const int kv = h / (heads / kvHeads);
        std::vector<double> scores;
        // Subtracting the maximum before exp keeps the softmax finite. Scores are scaled by
        // 1/√headDim.
        double maximum = -INFINITY;
        for (int j = first; j < last; ++j) {
            double dot = 0;
            for (int d = 0; d < headDim; ++d)
                dot += double(q.row(i)[h * headDim + d]) * double(k.row(j)[kv * headDim + d]);
            scores.push_back(dot / std::sqrt(double(headDim)));
            maximum = std::max(maximum, scores.back());
        }
        double sum = 0;
        for (double& s : scores)
            sum += s = std::exp(s - maximum);
        for (int j = first; j < last; ++j)
            for (int d = 0; d < headDim; ++d)
                out[std::size_t(h * headDim + d)]
                    += scores[std::size_t(j - first)] / sum * double(v.row(j)[kv * headDim + d]);
    }
    return out;
}

// prefill positions are stored in one call, then steps single positions follow.
struct CachedShape {
    int heads, kvHeads, headDim, prefill, steps;
};

// A decoder's use of the cache: a prompt at once, then one position at a time, two
// layers; each step must equal causal attention over the whole sequence so far.
TEST(KvCacheTest, GroupedCausalAttentionOverStoredPositions)
{
    // The shapes cover plain, grouped and single-kv-head layouts, plus a 300-position prompt.
    for (const CachedShape& s : {CachedShape{1, 1, 4, 1, 3}, CachedShape{4, 2, 8, 5, 4},
             CachedShape{16, 8, 128, 20, 3}, CachedShape{6, 3, 16, 300, 2}, CachedShape{4, 1, 8, 2, 2}}) {
        SCOPED_TRACE(testing::Message() << s.heads << "/" << s.kvHeads << " heads of " << s.headDim << ", "
                                        << s.prefill << " + " << s.steps);
        const int total = s.prefill + s.steps;
        const int width = s.heads * s.headDim, kvWidth = s.kvHeads * s.headDim;
        // The cache holds exactly `total` positions, so after the loop one more store must throw
        // length_error.
        KvCache cache(2, total, kvWidth);
        std::vector<Matrix> q, k, v;
        for (int layer = 0; layer < 2; ++layer) {
            q.push_back(randomMatrix(total, width, std::uint32_t(layer * 3 + 1 + total)));
            k.push_back(randomMatrix(total, kvWidth, std::uint32_t(layer * 3 + 2 + total)));
            v.push_back(randomMatrix(total, kvWidth, std::uint32_t(layer * 3 + 3 + total)));
        }
        std::vector<float> scores;
        int position = 0;
        while (position < total) {
            // The first pass stores the whole prompt at once; every later pass stores one
            // position.
            const int count = position == 0 ? s.prefill : 1;
            ASSERT_EQ(cache.length(), position);
            for (int layer = 0; layer < 2; ++layer) {
                const Matrix& lq = q[std::size_t(layer)];
                // Stores `count` key and value rows at the current length. The length does not
                // move until advance, so both layers write at the same position.
                cache.store(layer, count, k[std::size_t(layer)].row(position), kvWidth,
                    v[std::size_t(layer)].row(position), kvWidth);
                Matrix out(count, width);
                cache.attend(
                    layer, count, s.heads, s.headDim, lq.row(position), width, out.data(), width, scores);
                for (int i = 0; i < count; ++i) {
                    // Causal: query position + i sees keys 0 through position + i. A prompt row
                    // therefore ignores later prompt rows.
                    const std::vector<double> expected
                        = referenceAttention(lq, position + i, k[std::size_t(layer)], v[std::size_t(layer)],
                            0, position + i + 1, s.heads, s.kvHeads, s.headDim);
                    for (int c = 0; c < width; ++c)
                        ASSERT_NEAR(out.row(i)[c], expected[std::size_t(c)], 2e-5)
                            << "layer " << layer << ", position " << position + i << ", column " << c;
                }
            }
            // Advancing only after both layers keeps the single shared length valid for every
            // layer.
            cache.advance(count);
            position += count;
        }
        EXPECT_THROW(cache.store(0, 1, k[0].row(0), kvWidth, v[0].row(0), kvWidth), std::length_error);
        // clear resets the length to zero so the cache can be reused.
        cache.clear();
        EXPECT_EQ(cache.length(), 0);
    }
}

struct WindowShape {
    int rows, window, heads, headDim;
};

TEST(WindowedAttentionTest, EachQuerySeesOnlyItsOwnWindow)
{
    for (int threads : {1, 2}) {
        // One and two workers are both tested, so splitting the work must not change results.
        setThreadCount(threads);
        for (const WindowShape& s : {WindowShape{1, 1, 1, 4}, WindowShape{10, 4, 2, 8},
                 WindowShape{5, 8, 3, 4}, WindowShape{230, 104, 14, 64}, WindowShape{600, 300, 2, 8}}) {
            SCOPED_TRACE(testing::Message()
                << s.rows << " rows in windows of " << s.window << ", " << threads << " threads");
            const int width = s.heads * s.headDim;
            const Matrix q = randomMatrix(s.rows, width, 1), k = randomMatrix(s.rows, width, 2),
                         v = randomMatrix(s.rows, width, 3);
            // Two extra columns filled with −9 reveal any write past the heads.
            Matrix out(s.rows, width + 2);
            std::fill(out.values.begin(), out.values.end(), -9.0f);
            const AttentionShape shape{s.rows, s.rows, s.heads, s.headDim, true, 0};
            windowedAttention(
                shape, s.window, q.data(), width, k.data(), width, v.data(), width, out.data(), out.cols);
            for (int i = 0; i < s.rows; ++i) {
                // Windows start at multiples of window and are not causal. With 10 rows and a
                // window of 4, query 9 sees keys 8 and 9 only, because the last window is cut
                // short at the row count.
                const int first = i / s.window * s.window;
                const std::vector<double> expected = referenceAttention(
                    q, i, k, v, first, std::min(s.rows, first + s.window), s.heads, s.heads, s.headDim);
                for (int c = 0; c < width; ++c)
                    ASSERT_NEAR(out.row(i)[c], expected[std::size_t(c)], 2e-5)
                        << "query " << i << ", column " << c;
                EXPECT_EQ(out.row(i)[width], -9.0f) << "wrote past the heads";
            }
        }
    }
    // Set back to 0 so later tests do not run with the count set here.
    setThreadCount(0);
}

struct ConvShape {
    int channels, height, width, outChannels;
    WeightType type;
};

// Keeps the top 16 bits with no rounding: 1.0f (0x3F800000) becomes 0x3F80.
std::uint16_t toBfloat16(float value)
{
    return std::uint16_t(std::bit_cast<std::uint32_t>(value) >> 16);
}

TEST(Conv2dTest, StrideTwoThreeByThreeMatchesADirectConvolution)
{
    for (const ConvShape& s : {ConvShape{1, 1, 1, 1, WeightType::F32},
             ConvShape{1, 100, 128, 4, WeightType::F32}, ConvShape{3, 7, 6, 5, WeightType::BF16},
             ConvShape{8, 13, 16, 10, WeightType::BF16}, ConvShape{6, 50, 64, 70, WeightType::F32}}) {
        SCOPED_TRACE(testing::Message() << s.channels << "x" << s.height << "x" << s.width << " -> "
                                        << s.outChannels << " " << weightTypeName(s.type));
        Image in(s.channels, s.height, s.width);
        in.values = randomValues(in.values.size(), std::uint32_t(in.values.size()));
        std::vector<float> weight = randomValues(std::size_t(s.outChannels * s.channels * 9), 5);
        const std::vector<float> bias = randomValues(std::size_t(s.outChannels), 6);
        std::vector<std::uint16_t> narrow(weight.size());
        // For BF16, the reference uses the weights as the kernel will see them, so truncation
        // error does not count against the kernel.
        for (std::size_t i = 0; i < weight.size(); ++i) {
            narrow[i] = toBfloat16(weight[i]);
            if (s.type == WeightType::BF16)
                weight[i] = bfloat16ToFloat(narrow[i]);
        }
        const WeightView view = s.type == WeightType::BF16
            ? WeightView::bf16(narrow.data(), s.outChannels, s.channels * 9)
            : WeightView::f32(weight.data(), s.outChannels, s.channels * 9);
        Image out;
        std::vector<float> scratch;
        conv2d3x3Stride2(in, view, bias.data(), out, scratch);
        ASSERT_EQ(out.channels, s.outChannels);
        // Stride 2 with one pixel of padding gives (n − 1)/2 + 1 outputs: 13 rows give 7, 100 give
        // 50 and 1 gives 1.
        ASSERT_EQ(out.height, (s.height - 1) / 2 + 1);
        ASSERT_EQ(out.width, (s.width - 1) / 2 + 1);
        for (int o = 0; o < out.channels; ++o)
            for (int y = 0; y < out.height; ++y)
                for (int x = 0; x < out.width; ++x) {
                    double sum = bias[std::size_t(o)];
                    for (int c = 0; c < s.channels; ++c)
                        for (int i = 0; i < 3; ++i)
                            for (int j = 0; j < 3; ++j) {
                                // Output (y, x) reads inputs 2y−1 to 2y+1 in each direction. Taps
                                // outside the image add nothing, which acts as zero padding.
                                const int row = 2 * y + i - 1, col = 2 * x + j - 1;
                                if (row >= 0 && row < s.height && col >= 0 && col < s.width)
                                    sum += double(weight[std::size_t(((o * s.channels + c) * 3 + i) * 3 + j)])
                                        * double(in.plane(c)[row * s.width + col]);
                            }
                    ASSERT_NEAR(out.plane(o)[y * out.width + x], sum, 1e-4)
                        << "channel " << o << " at " << y << ", " << x;
                }
    }
}

} // namespace
} // namespace asr
