// libFuzzer target: the checkpoint index reader must refuse any input with a
// ModelError, never crash, read out of bounds or run away with memory.
#include "asr/core/Errors.h"
#include "asr/parakeet/PickleReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const auto tensors = parakeet::readCheckpointIndex({data, size});
        for (const auto& tensor : tensors)
            static_cast<void>(tensor.isContiguous());
    } catch (const asr::ModelError&) {
    }
    return 0;
}
