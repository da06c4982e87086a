// libFuzzer target: any bytes as an audio file. Reading and resampling must
// refuse bad input with AudioError only.

#include "FuzzSupport.h"
#include "asr/core/AudioInput.h"
#include "asr/core/Errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = writeFuzzInput("audio", data, size);
    try {
        const std::vector<float> samples = asr::loadAudio16kMono(path);
        // A hostile header may claim any rate; the result must still be bounded by the input.
        if (samples.size() > 64 * 1024 * 1024)
            __builtin_trap();
    } catch (const asr::AudioError&) {
    }
    return 0;
}
