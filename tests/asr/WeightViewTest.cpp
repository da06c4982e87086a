// The weight-view products against a plain double-precision product over the
// values each stored type holds, on shapes that leave every remainder path (rows
// not a multiple of four or of a block, columns not a multiple of eight), with
// few and with many rows of x, and on both worker counts.
#include "asr/core/WeightView.h"

#include "asr/core/HalfPrecision.h"
#include "asr/core/Threads.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace asr {
namespace {

struct ProductShape {
    int inputs; // rows of x
    int outputs; // rows of the weight
    int cols;
};

std::uint16_t toBfloat16(float value)
{
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    return std::uint16_t((bits + 0x7FFFu + ((bits >> 16) & 1u)) >> 16);
}

// A random weight stored in `type`, with the floats it holds and a random x.
struct RandomProduct {
    ProductShape shape;
    WeightType type;
    std::vector<float> x, weight;
    std::vector<std::uint8_t> stored;

    RandomProduct(const ProductShape& s, WeightType t)
        : shape(s)
        , type(t)
        , x(std::size_t(s.inputs) * std::size_t(s.cols))
        , weight(std::size_t(s.outputs) * std::size_t(s.cols))
        , stored(storedBytes(t, weight.size()))
    {
        std::mt19937 random(std::uint32_t(s.inputs * 7919 + s.outputs * 31 + s.cols));
        std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
        for (float& v : x)
            v = uniform(random);
        for (float& v : weight)
            v = uniform(random);
        fillStored(random);
        dequantize(type, stored.data(), weight.size(), weight.data()); // the values the type holds
    }

    void fillStored(std::mt19937& random)
    {
        auto* words = reinterpret_cast<std::uint16_t*>(stored.data());
        switch (type) {
        case WeightType::F32:
            std::memcpy(stored.data(), weight.data(), stored.size());
            return;
        case WeightType::F16:
            floatsToHalves(weight.data(), weight.size(), words);
            return;
        case WeightType::BF16:
            for (std::size_t i = 0; i < weight.size(); ++i)
                words[i] = toBfloat16(weight[i]);
            return;
        default:
            // Random packed values under a small f16 scale (and offset) at the start of each block.
            for (std::uint8_t& byte : stored)
                byte = std::uint8_t(random());
            for (std::size_t b = 0; b < stored.size(); b += bytesPerBlock(type)) {
                const std::uint16_t scale = floatToHalf(0.01f + 0.001f * float(b % 7));
                std::memcpy(stored.data() + b, &scale, 2);
                if (type == WeightType::Q4_1 || type == WeightType::Q5_1) {
                    const std::uint16_t offset = floatToHalf(-0.05f);
                    std::memcpy(stored.data() + b + 2, &offset, 2);
                }
            }
            return;
        }
    }

    WeightView view() const { return {stored.data(), type, shape.outputs, shape.cols}; }

    double expected(int row, int output) const
    {
        double sum = 0;
        for (int c = 0; c < shape.cols; ++c)
            sum += double(x[std::size_t(row) * std::size_t(shape.cols) + std::size_t(c)])
                * double(weight[std::size_t(output) * std::size_t(shape.cols) + std::size_t(c)]);
        return sum;
    }
};

class WeightProduct : public ::testing::TestWithParam<std::tuple<ProductShape, WeightType, int>> {
protected:
    void SetUp() override { setThreadCount(std::get<2>(GetParam())); }
    void TearDown() override { setThreadCount(0); }
};

TEST_P(WeightProduct, MatchesAPlainProduct)
{
    const auto [s, type, threads] = GetParam();
    const RandomProduct p(s, type);
    const WeightView view = p.view();
    const double tolerance = 1e-5 * s.cols;

    // A matrix product into a wider output (leading dimension past the columns it fills).
    const int ldy = s.outputs + 3;
    std::vector<float> y(std::size_t(s.inputs) * std::size_t(ldy), -7.0f);
    multiplyTransposed(p.x.data(), s.cols, s.inputs, view, y.data(), ldy);
    for (int r = 0; r < s.inputs; ++r) {
        for (int o = 0; o < s.outputs; ++o)
            ASSERT_NEAR(y[std::size_t(r) * std::size_t(ldy) + std::size_t(o)], p.expected(r, o), tolerance)
                << "row " << r << ", output " << o;
        for (int o = s.outputs; o < ldy; ++o)
            ASSERT_EQ(y[std::size_t(r) * std::size_t(ldy) + std::size_t(o)], -7.0f)
                << "wrote past the columns";
    }

    // Accumulating adds the product to what y holds, over a range of the weight's rows.
    const int first = s.outputs / 3, count = s.outputs - first;
    std::vector<float> sum(std::size_t(s.inputs) * std::size_t(count), 1.5f);
    multiplyTransposed(p.x.data(), s.cols, s.inputs, view.rowRange(first, count), sum.data(), count, true);
    for (int r = 0; r < s.inputs; ++r)
        for (int o = 0; o < count; ++o)
            ASSERT_NEAR(sum[std::size_t(r) * std::size_t(count) + std::size_t(o)],
                1.5 + p.expected(r, first + o), tolerance)
                << "row " << r << ", output " << first + o;

    // The vector product adds to what y holds.
    std::vector<float> added(std::size_t(s.outputs));
    for (int o = 0; o < s.outputs; ++o)
        added[std::size_t(o)] = float(o % 5) - 2.0f;
    multiplyAddVector(view, p.x.data(), added.data());
    for (int o = 0; o < s.outputs; ++o)
        ASSERT_NEAR(added[std::size_t(o)], float(o % 5) - 2.0f + p.expected(0, o), tolerance)
            << "output " << o;

    // Widened rows are exactly the values the type holds.
    std::vector<float> widened(std::size_t(count) * std::size_t(s.cols));
    widenRows(view, first, count, widened.data());
    for (std::size_t i = 0; i < widened.size(); ++i)
        ASSERT_EQ(widened[i], p.weight[std::size_t(first) * std::size_t(s.cols) + i]) << "value " << i;
}

INSTANTIATE_TEST_SUITE_P(Narrow, WeightProduct,
    ::testing::Combine(
        ::testing::Values(ProductShape{1, 1, 1}, ProductShape{3, 7, 13}, ProductShape{5, 130, 1030},
            ProductShape{2, 2563, 640}, ProductShape{17, 70, 4100}, ProductShape{400, 70, 130}),
        ::testing::Values(WeightType::F32, WeightType::F16, WeightType::BF16), ::testing::Values(1, 2)));

// Quantized rows hold whole blocks of 32.
INSTANTIATE_TEST_SUITE_P(Quantized, WeightProduct,
    ::testing::Combine(::testing::Values(ProductShape{1, 1, 32}, ProductShape{3, 7, 64},
                           ProductShape{5, 130, 1024}, ProductShape{400, 70, 160}),
        ::testing::Values(WeightType::Q8_0, WeightType::Q4_0, WeightType::Q5_1), ::testing::Values(1, 2)));

} // namespace
} // namespace asr
