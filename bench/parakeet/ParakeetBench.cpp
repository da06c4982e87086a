// parakeet-bench MODEL.nemo|CACHE AUDIO.wav [--threads N] [--seconds S]
// Converts a .nemo once (timed) or maps an existing cache, then transcribes the
// first 10 s and 60 s (the recording repeated) of the audio and prints the
// real-time factor, the encoder's achieved GFLOP/s against this machine's sgemm
// rate measured in the same run, the load time from the cache and the peak
// resident memory. --seconds runs only that length (paired comparisons of a change).
#include "asr/core/AudioInput.h"
#include "asr/core/Kernels.h"
#include "asr/core/Threads.h"
#include "asr/parakeet/ParakeetModel.h"
#include "support/BenchMeasures.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::peakResidentMb;
using bench::secondsSince;
using bench::sgemmGflops;

// Multiply-adds ×2 of the encoder for `frames` encoder frames.
double encoderGflop(const parakeet::ParakeetConfig& c, int featureFrames, int frames)
{
    const double d = c.modelDim, ff = c.feedForwardDim, l = frames, ch = c.subsamplingChannels;
    const double t1 = (featureFrames + 1) / 2.0, t2 = t1 / 2, t3 = t2 / 2;
    double flop = 2 * t1 * (c.mels / 2.0) * ch * 9
        + 2 * (t2 * c.mels / 4.0 + t3 * c.mels / 8.0) * ch * (ch + 9) + 2 * l * ch * c.subsampledMels() * d;
    const double perLayer = 2 * 2 * l * d * ff * 2 // two feed-forward modules
        + 2 * l * d * d * 4 + 2 * (2 * l - 1) * d * d // q, k, v, out, positions
        + 2 * l * l * d * 2 + 2 * l * (2 * l - 1) * d // scores and context
        + 2 * l * d * 2 * d + 2 * l * d * d + 2 * l * d * c.convKernel; // convolution module
    flop += c.layers * perLayer;
    return flop / 1e9;
}

void run(const parakeet::ParakeetModel& model, const std::vector<float>& audio, double seconds)
{
    std::vector<float> samples;
    while (samples.size() < std::size_t(seconds * 16000))
        samples.insert(samples.end(), audio.begin(), audio.end());
    samples.resize(std::size_t(seconds * 16000));
    model.transcribe(std::vector<float>(samples.begin(), samples.begin() + 16000)); // warm up

    auto start = Clock::now();
    const asr::Matrix features = model.features(samples);
    const double featureTime = secondsSince(start);
    start = Clock::now();
    const asr::Matrix encoded = model.encode(features);
    const double encoderTime = secondsSince(start);
    start = Clock::now();
    const auto tokens = model.decode(encoded);
    const double decodeTime = secondsSince(start);
    const double total = featureTime + encoderTime + decodeTime;
    const double gflop = encoderGflop(model.config(), features.rows, encoded.rows);
    std::printf("%4.0f s audio: total %.3f s (features %.3f, encoder %.3f, decoding %.3f, %zu tokens), "
                "%.1fx real time, encoder %.1f GFLOP at %.1f GFLOP/s\n",
        seconds, total, featureTime, encoderTime, decodeTime, tokens.size(), seconds / total, gflop,
        gflop / encoderTime);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(
            stderr, "usage: parakeet-bench MODEL.nemo|CACHE AUDIO.wav [--threads N] [--seconds S]\n");
        return 2;
    }
    std::vector<double> lengths = {10.0, 60.0};
    for (int i = 3; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--threads") == 0)
            asr::setThreadCount(std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--seconds") == 0 && std::atof(argv[i + 1]) > 0)
            lengths = {std::atof(argv[i + 1])};
    }
    std::string cache = argv[1];
    try {
        if (cache.size() > 5 && cache.substr(cache.size() - 5) == ".nemo") {
            const std::string nemo = cache;
            cache = nemo.substr(0, nemo.size() - 5) + ".qvpk";
            const auto start = Clock::now();
            parakeet::convertNemoToCache(nemo, cache);
            std::printf("conversion .nemo -> cache: %.2f s\n", secondsSince(start));
        }
        const auto start = Clock::now();
        const auto model = parakeet::ParakeetModel::load(cache);
        std::printf("load from cache: %.3f s\n", secondsSince(start));
        std::printf("threads: %d, sgemm: %.1f GFLOP/s\n", asr::threadCount(), sgemmGflops());
        const std::vector<float> audio = asr::loadAudio16kMono(argv[2]);
        for (double seconds : lengths) {
            run(*model, audio, seconds);
            std::printf("peak resident memory so far: %.0f MB\n", peakResidentMb());
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "parakeet-bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
