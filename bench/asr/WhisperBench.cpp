// Whisper speed on this machine: the sgemm rate, encoder time per 30 s window
// with its achieved GFLOP/s, end-to-end time on a WAV file and peak resident
// memory. One model per run, so the peak memory is that model's.
//
// usage: whisper-bench MODEL.bin AUDIO.wav [--threads N] [--windows N]

#include "asr/core/AudioInput.h"
#include "asr/core/Kernels.h"
#include "asr/core/LogMel.h"
#include "asr/core/Threads.h"
#include "asr/whisper/Encoder.h"
#include "asr/whisper/WhisperRecognizer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double peakResidentMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// The best of ten runs of a product the size of an encoder MLP layer. Other work
// on the machine only slows runs down, so the best is the machine's rate.
double sgemmGflops()
{
    const int m = 1500, n = 2048, k = 512;
    std::vector<float> a(std::size_t(m) * k, 0.5f), b(std::size_t(n) * k, 0.25f), c(std::size_t(m) * n);
    double best = 0.0;
    for (int run = 0; run < 10; ++run) {
        const auto start = Clock::now();
        asr::matmulTransposed(a.data(), k, b.data(), k, c.data(), n, m, n, k);
        best = std::max(best, 2.0 * m * n * k / secondsSince(start) / 1e9);
    }
    return best;
}

// Floating-point operations of one encoder window (a multiply-add counts two).
double encoderFlops(const whisper::Hyperparameters& h)
{
    const double t = whisper::kAudioContext, d = h.audioState;
    const double convolutions = 2.0 * (2 * t) * d * (h.mels * 3) + 2.0 * t * d * (d * 3);
    const double perLayer = 2.0 * 4 * t * d * d + 2.0 * 2 * t * t * d + 2.0 * 2 * t * d * 4 * d;
    return convolutions + perLayer * h.audioLayers;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s MODEL.bin AUDIO.wav [--threads N] [--windows N]\n", argv[0]);
        return 1;
    }
    int threads = 0;
    int windows = 3;
    for (int i = 3; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--threads") == 0)
            threads = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--windows") == 0)
            windows = std::max(1, std::atoi(argv[i + 1]));
    }
    asr::setThreadCount(threads);

    const double sgemmBefore = sgemmGflops();
    const auto loadStart = Clock::now();
    const whisper::WhisperRecognizer model{whisper::GgmlFile(argv[1])};
    const double loadSeconds = secondsSince(loadStart);
    const std::vector<float> samples = asr::loadAudio16kMono(argv[2]);

    const asr::Matrix mel = asr::logMelSpectrogram(samples, 30 * 16000, model.melSettings());
    asr::Matrix window(whisper::kWindowFrames, mel.cols);
    std::copy(mel.data(), mel.data() + window.size(), window.data());
    whisper::Encoder encoder(model.weights());
    encoder.encode(window); // warm-up: buffers and OpenBLAS threads
    double best = 1e9, total = 0.0;
    for (int i = 0; i < windows; ++i) {
        const auto start = Clock::now();
        encoder.encode(window);
        const double seconds = secondsSince(start);
        best = std::min(best, seconds);
        total += seconds;
    }
    const double flops = encoderFlops(model.weights().hparams);
    const double sgemm = std::max(sgemmBefore, sgemmGflops()); // measured around the encoder runs

    whisper::TranscribeOptions options;
    options.threads = threads;
    options.language = "en";
    // Random weights fail every quality check, so with fallback the decoder would run all
    // six temperatures; greedy decoding is what a real model mostly does.
    const auto greedyStart = Clock::now();
    options.temperatureFallback = false;
    const whisper::TranscribeResult greedy = model.transcribe(samples, options);
    const double greedySeconds = secondsSince(greedyStart);
    int greedyTokens = 0;
    for (const auto& segment : greedy.segments)
        greedyTokens += int(segment.tokens.size());

    std::printf("model: %s\n", model.description().c_str());
    std::printf("threads: %d\n", asr::threadCount());
    std::printf("sgemm rate: %.1f GFLOP/s\n", sgemm);
    std::printf("load: %.3f s\n", loadSeconds);
    std::printf("encoder per 30 s window: best %.3f s, mean %.3f s over %d (%.1f GFLOP per window)\n", best,
        total / windows, windows, flops / 1e9);
    std::printf("encoder rate: %.1f GFLOP/s = %.0f%% of sgemm\n", flops / best / 1e9,
        100.0 * flops / best / 1e9 / sgemm);
    std::printf("end to end, greedy (%.1f s audio): %.3f s (mel %.3f, encoder %.3f, decoder %.3f; %d "
                "text+timestamp tokens)\n",
        double(samples.size()) / 16000.0, greedySeconds, greedy.timings.melSeconds,
        greedy.timings.encoderSeconds, greedy.timings.decoderSeconds, greedyTokens);
    std::printf("peak resident memory: %.0f MB\n", peakResidentMegabytes());
    return 0;
}
