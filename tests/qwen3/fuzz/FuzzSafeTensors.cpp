// libFuzzer target for the safetensors header reader: any bytes are either a
// clean ModelError or an index whose every view lies inside the input.
#include "asr/core/Errors.h"
#include "asr/qwen3/SafeTensors.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const qwen3::SafeTensorsIndex index = qwen3::SafeTensorsIndex::parse({data, size});
        for (const auto& [name, view] : index.tensors) {
            if (view.bytes.data() < data || view.bytes.data() + view.bytes.size() > data + size)
                std::abort();
        }
    } catch (const asr::ModelError&) {
    }
    return 0;
}
