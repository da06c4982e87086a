// qwen3-bench MODEL_FOLDER AUDIO.wav [--threads N] [--seconds S]
// Loads a Qwen3-ASR release folder (timed), then transcribes the first 10 s and
// 60 s (the recording repeated) of the audio and prints the real-time factor, the
// time of each stage, decoding tokens per second, the encoder's achieved GFLOP/s
// against this machine's sgemm rate measured in the same run and the peak resident
// memory. Random weights never stop by themselves: decoding runs for as many tokens
// as speech of that length takes (about 4 a second plus the language prefix).
#include "asr/core/AudioInput.h"
#include "asr/core/Kernels.h"
#include "asr/core/Threads.h"
#include "asr/qwen3/Qwen3Recognizer.h"
#include "support/BenchMeasures.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using bench::Clock;
using bench::cpuSeconds;
using bench::peakResidentMb;
using bench::secondsSince;
using bench::sgemmGflops;

// Multiply-adds x2 of the audio encoder for `frames` feature frames.
double encoderGflop(const qwen3::AudioEncoderConfig& c, int frames, int tokens)
{
    // For example, 128 gives 64 and 101 gives 51.
    const auto halve = [](int size) { return (size + 1) / 2; }; // a stride-2 convolution's output size
    // Ceiling division: 1000 frames in chunks of 100 gives 10 chunks, and 1001 gives 11.
    const int chunks = (frames + c.chunkFrames() - 1) / c.chunkFrames();
    const double ch = c.downsampleChannels, d = c.dModel;
    // Heights (mel axis) and widths (time axis) after one, two and three stride-2 convolutions
    // within a chunk.
    const double h1 = halve(c.melBins), w1 = halve(c.chunkFrames());
    const double h2 = halve(halve(c.melBins)), w2 = halve(halve(c.chunkFrames()));
    const double h3 = halve(halve(halve(c.melBins))), w3 = halve(halve(halve(c.chunkFrames())));
    // Counts a 3×3 convolution from one input channel to ch channels, then two 3×3 convolutions
    // from ch to ch channels. It adds a projection of each of the w3 output columns, ch·h3 values
    // wide, to d.
    const double perChunk
        = 2 * h1 * w1 * ch * 9 + 2 * (h2 * w2 + h3 * w3) * ch * ch * 9 + 2 * w3 * ch * h3 * d;
    // Each token attends to at most a window of tokens, or to all of them when there are fewer.
    const double window = std::min(tokens, c.attentionWindowTokens());
    // For each layer, this counts four d×d projections, the two feed-forward matrices, and the
    // scores and context products over the window. The final two terms are the output projections
    // d×d and d×outputDim, counted once per token.
    const double perToken = c.layers * (2 * (4 * d * d + 2 * d * c.ffnDim) + 2 * 2 * window * d)
        + 2 * (d * d + d * c.outputDim);
    return (double(chunks) * perChunk + tokens * perToken) / 1e9;
}

// Each prompt token goes through the q, k, v and output projections (grouped key/value heads make
// k and v kv wide) and three feed-forward matrices. Only one row is projected onto the vocabulary,
// for the next token.
double prefillGflop(const qwen3::TextDecoderConfig& c, int tokens)
{
    const double h = c.hidden, q = c.heads * c.headDim, kv = c.kvHeads * c.headDim;
    const double perToken = c.layers * 2 * (h * q + 2 * h * kv + q * h + 3 * h * c.intermediate);
    return (tokens * perToken + 2 * h * c.vocabulary) / 1e9;
}

void run(const qwen3::Qwen3Recognizer& recognizer, const std::vector<float>& audio, double seconds)
{
    std::vector<float> samples;
    while (samples.size() < std::size_t(seconds * 16000))
        samples.insert(samples.end(), audio.begin(), audio.end());
    samples.resize(std::size_t(seconds * 16000));
    // About 4 tokens a second plus 3: 10 s gives 43 new tokens and 60 s gives 243.
    const int newTokens = int(4 * seconds) + 3;
    // One second at 16 kHz is transcribed first, so one-time costs stay out of the timed stages.
    recognizer.transcribe(std::vector<float>(samples.begin(), samples.begin() + 16000), "en", 2); // warm up

    const double cpuStart = cpuSeconds();
    auto start = Clock::now();
    const asr::Matrix features = recognizer.features(samples);
    const double featureTime = secondsSince(start);
    start = Clock::now();
    const double encoderCpuStart = cpuSeconds();
    const asr::Matrix encoded = recognizer.encoder().encode(features);
    const double encoderTime = secondsSince(start);
    const double encoderCpu = cpuSeconds() - encoderCpuStart;
    start = Clock::now();
    const std::vector<int> prompt = recognizer.promptIds(encoded.rows, std::nullopt);
    // The cache holds the prompt plus every new token, so its size is known before decoding
    // starts.
    asr::KvCache cache = recognizer.decoder().emptyCache(int(prompt.size()) + newTokens);
    // The prefill's logits already choose the first new token. That is why the loop starts at 1
    // and the rates divide by newTokens - 1.
    std::vector<float> logits = recognizer.prefill(encoded, prompt, cache);
    const double prefillTime = secondsSince(start);
    const double decodeCpuStart = cpuSeconds();
    start = Clock::now();
    asr::Matrix next(1, recognizer.config().text.hidden);
    for (int i = 1; i < newTokens; ++i) {
        // Greedy choice: the index of the highest logit, with ties going to the first.
        const int token = int(std::max_element(logits.begin(), logits.end()) - logits.begin());
        recognizer.decoder().embed(token, next.row(0));
        logits = recognizer.decoder().forward(next, cache);
    }
    const double decodeTime = secondsSince(start);
    const double decodeCpu = cpuSeconds() - decodeCpuStart;
    const double totalCpu = cpuSeconds() - cpuStart;
    // Wall time of the four stages only; prompt building is inside the prefill time.
    const double total = featureTime + encoderTime + prefillTime + decodeTime;
    const double encoderWork = encoderGflop(recognizer.config().audio, features.rows, encoded.rows);
    const double prefillWork = prefillGflop(recognizer.config().text, int(prompt.size()));
    std::printf("%4.0f s audio: total %.3f s, %.2fx real time (features %.3f, encoder %.3f, prefill of %zu "
                "tokens %.3f, "
                "%d new tokens %.3f = %.1f tokens/s)\n"
                "            encoder %.1f GFLOP at %.1f GFLOP/s, prefill %.1f GFLOP at %.1f GFLOP/s\n",
        seconds, total, seconds / total, featureTime, encoderTime, prompt.size(), prefillTime, newTokens,
        decodeTime, (newTokens - 1) / decodeTime, encoderWork, encoderWork / encoderTime, prefillWork,
        prefillWork / prefillTime);
    // With several threads, CPU time can exceed wall time; the per-token figure divides the
    // decoding CPU time by the newTokens - 1 timed steps.
    std::printf("            CPU time %.3f s (encoder %.3f, decoding %.3f = %.0f ms CPU a token)\n", totalCpu,
        encoderCpu, decodeCpu, 1000 * decodeCpu / (newTokens - 1));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: qwen3-bench MODEL_FOLDER AUDIO.wav [--threads N] [--seconds S]\n");
        return 2;
    }
    std::vector<double> lengths = {10.0, 60.0};
    // Options come in name-value pairs after the two paths. A --seconds value that is not positive
    // is ignored, and a later pair overrides an earlier one.
    for (int i = 3; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--threads") == 0)
            asr::setThreadCount(std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--seconds") == 0 && std::atof(argv[i + 1]) > 0)
            lengths = {std::atof(argv[i + 1])};
    }
    // A load, audio or inference failure that throws ends the run with exit code 1 after the
    // message.
    try {
        const auto start = Clock::now();
        const auto recognizer = qwen3::Qwen3Recognizer::load(argv[1]);
        std::printf("load: %.3f s\n", secondsSince(start));
        std::printf("threads: %d, sgemm: %.1f GFLOP/s\n", asr::threadCount(), sgemmGflops());
        const std::vector<float> audio = asr::loadAudio16kMono(argv[2]);
        for (double seconds : lengths) {
            run(*recognizer, audio, seconds);
            std::printf("peak resident memory so far: %.0f MB\n", peakResidentMb());
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qwen3-bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
