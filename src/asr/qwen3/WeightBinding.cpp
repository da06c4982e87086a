/*
 * Turns named tensors into decoder weights after require has checked that each is BF16 with the
 * exact shape. matrix wraps the mapped bytes without copying, so its views need the
 * SafeTensorsModel alive; vector and widened copy into new float arrays.
 */
#include "asr/qwen3/WeightBinding.h"

#include "asr/core/HalfPrecision.h"

namespace qwen3 {

asr::WeightView WeightBinding::matrix(const std::string& name, int rows, int cols) const
{
    const TensorView& view = tensors_.require(name, TensorType::BF16, {rows, cols});
    // The cast relies on parse having checked 2-byte alignment of BF16 data.
    return asr::WeightView::bf16(reinterpret_cast<const std::uint16_t*>(view.bytes.data()), rows, cols);
}

std::vector<float> WeightBinding::vector(const std::string& name, int size) const
{
    return widened(name, {size});
}

std::vector<float> WeightBinding::widened(
    const std::string& name, const std::vector<std::int64_t>& shape) const
{
    const TensorView& view = tensors_.require(name, TensorType::BF16, shape);
    std::vector<float> values(std::size_t(view.elements()));
    asr::bfloat16sToFloats(
        reinterpret_cast<const std::uint16_t*>(view.bytes.data()), values.size(), values.data());
    return values;
}

} // namespace qwen3
