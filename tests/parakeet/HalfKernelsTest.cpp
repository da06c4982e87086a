// The f16 weight products against a plain double-precision product, on shapes
// that leave every remainder path (rows not a multiple of four or of a block,
// columns not a multiple of eight), with few and with many rows of x, and on
// both worker counts.
#include "HalfKernels.h"

#include "HalfPrecision.h"
#include "Threads.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace parakeet {
namespace {

struct ProductShape {
    int inputs; // rows of x
    int outputs; // rows of the weight
    int cols;
};

struct RandomProduct {
    std::vector<float> x, weight;
    std::vector<std::uint16_t> half;

    explicit RandomProduct(const ProductShape& s)
        : x(std::size_t(s.inputs) * std::size_t(s.cols))
        , weight(std::size_t(s.outputs) * std::size_t(s.cols))
        , half(weight.size())
    {
        std::mt19937 random(std::uint32_t(s.inputs * 7919 + s.outputs * 31 + s.cols));
        std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
        for (float& v : x)
            v = uniform(random);
        for (float& v : weight)
            v = uniform(random);
        asr::floatsToHalves(weight.data(), weight.size(), half.data());
        asr::halvesToFloats(half.data(), half.size(), weight.data()); // the values f16 can hold
    }

    double expected(int row, int output, int cols) const
    {
        double sum = 0;
        for (int c = 0; c < cols; ++c)
            sum += double(x[std::size_t(row) * std::size_t(cols) + std::size_t(c)])
                * double(weight[std::size_t(output) * std::size_t(cols) + std::size_t(c)]);
        return sum;
    }
};

class HalfProduct : public ::testing::TestWithParam<std::tuple<ProductShape, int>> {
protected:
    void SetUp() override { asr::setThreadCount(std::get<1>(GetParam())); }
    void TearDown() override { asr::setThreadCount(0); }
};

TEST_P(HalfProduct, MatchesAPlainProduct)
{
    const ProductShape s = std::get<0>(GetParam());
    const RandomProduct p(s);
    const WeightView view{nullptr, p.half.data(), s.outputs, s.cols};
    const double tolerance = 1e-5 * s.cols;

    // A matrix product into a wider output (leading dimension past the columns it fills).
    const int ldy = s.outputs + 3;
    std::vector<float> y(std::size_t(s.inputs) * std::size_t(ldy), -7.0f);
    multiplyTransposed(p.x.data(), s.cols, s.inputs, view, y.data(), ldy);
    for (int r = 0; r < s.inputs; ++r) {
        for (int o = 0; o < s.outputs; ++o)
            ASSERT_NEAR(
                y[std::size_t(r) * std::size_t(ldy) + std::size_t(o)], p.expected(r, o, s.cols), tolerance)
                << "row " << r << ", output " << o;
        for (int o = s.outputs; o < ldy; ++o)
            ASSERT_EQ(y[std::size_t(r) * std::size_t(ldy) + std::size_t(o)], -7.0f)
                << "wrote past the columns";
    }

    // The vector product adds to what y holds.
    std::vector<float> added(std::size_t(s.outputs));
    for (int o = 0; o < s.outputs; ++o)
        added[std::size_t(o)] = float(o % 5) - 2.0f;
    multiplyAddVector(view, p.x.data(), added.data());
    for (int o = 0; o < s.outputs; ++o)
        ASSERT_NEAR(added[std::size_t(o)], float(o % 5) - 2.0f + p.expected(0, o, s.cols), tolerance)
            << "output " << o;
}

INSTANTIATE_TEST_SUITE_P(Shapes, HalfProduct,
    ::testing::Combine(
        ::testing::Values(ProductShape{1, 1, 1}, ProductShape{3, 7, 13}, ProductShape{5, 130, 1030},
            ProductShape{2, 2563, 640}, ProductShape{17, 70, 4100}, ProductShape{400, 70, 130}),
        ::testing::Values(1, 2)));

} // namespace
} // namespace parakeet
