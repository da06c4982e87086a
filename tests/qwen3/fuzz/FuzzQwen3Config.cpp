// libFuzzer target for the config.json reader: any text is a clean ModelError or
// a config whose sizes are all positive.
#include "asr/core/Errors.h"
#include "asr/qwen3/Qwen3Config.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const qwen3::Qwen3Config config
            = qwen3::Qwen3Config::parse(std::string(reinterpret_cast<const char*>(data), size));
        if (config.audio.headDim() <= 0 || config.text.heads % config.text.kvHeads != 0
            || config.audio.attentionWindowTokens() <= 0)
            std::abort();
    } catch (const asr::ModelError&) {
    }
    return 0;
}
