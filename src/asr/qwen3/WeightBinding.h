#pragma once
// Looks up the release's tensors by name, checks each against the shape the
// config implies, and binds it: large matrices stay bf16 in the mapped file,
// vectors and the small convolution kernels are widened to floats.

#include "asr/core/WeightView.h"
#include "asr/qwen3/SafeTensors.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qwen3 {

class WeightBinding {
public:
    explicit WeightBinding(const SafeTensorsModel& tensors)
        : tensors_(tensors)
    {
    }

    asr::WeightView matrix(const std::string& name, int rows, int cols) const;
    std::vector<float> vector(const std::string& name, int size) const;
    // Any shape, widened whole (the convolution kernels).
    std::vector<float> widened(const std::string& name, const std::vector<std::int64_t>& shape) const;

private:
    const SafeTensorsModel& tensors_;
};

} // namespace qwen3
