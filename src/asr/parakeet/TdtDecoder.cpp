// The transducer side: the LSTM prediction network, the joint and greedy
// token-and-duration (TDT) decoding.
#include "HalfKernels.h"
#include "Kernels.h"
#include "ParakeetModel.h"

#include <algorithm>
#include <cmath>

namespace parakeet {
namespace {

// Logistic function used for the input, forget and output gates of the LSTM.
float sigmoid(float x)
{
    return 1.0f / (1.0f + std::exp(-x));
}

// y [w.rows] = w · x + y. One decoding step reads every weight once, so f16
// weights (half the bytes) are read as they are.
void multiplyAdd(const WeightView& w, const float* x, float* y)
{
    multiplyAddVector(w, x, y);
}

// One hidden vector and one cell vector per LSTM layer, each as wide as an embedding row.
struct LstmState {
    std::vector<std::vector<float>> hidden, cell;
};

// The prediction network: embedding then stacked LSTM layers (gates i, f, g, o).
class Prediction {
public:
    // size_ is the embedding width and every LSTM layer's width, and gates_ holds the four gate
    // blocks of 4 * size_. The state starts as all zeros for every layer.
    explicit Prediction(const DecoderWeights& w)
        : w_(w)
        , size_(w.embedding.cols)
        , gates_(std::size_t(4 * size_))
    {
        state_.hidden.assign(w.lstm.size(), std::vector<float>(std::size_t(size_), 0.0f));
        state_.cell = state_.hidden;
    }

    // Feeds `token` to a copy of the state; returns the top layer's output.
    std::vector<float> step(int token, LstmState& next) const
    {
        // The committed state is copied, so step can be tried without changing the Prediction.
        // Only commit replaces state_, which lets the decoder discard the step for a blank.
        next = state_;
        // Layer 0's input is row `token` of the embedding table, so `token` must be below the
        // table's row count.
        std::vector<float> x(w_.embedding.data + std::size_t(token) * std::size_t(size_),
            w_.embedding.data + std::size_t(token + 1) * std::size_t(size_));
        for (std::size_t layer = 0; layer < w_.lstm.size(); ++layer) {
            const LstmLayerWeights& l = w_.lstm[layer];
            // gates_ blocks are [0, size) input, [size, 2 size) forget, [2 size, 3 size) candidate
            // and [3 size, 4 size) output. Each block starts from the bias, then gets both
            // products added.
            std::copy(l.bias.begin(), l.bias.end(), gates_.begin());
            multiplyAdd(l.input, x.data(), gates_.data());
            multiplyAdd(l.recurrent, next.hidden[layer].data(), gates_.data());
            std::vector<float>& h = next.hidden[layer];
            std::vector<float>& c = next.cell[layer];
            for (int i = 0; i < size_; ++i) {
                const float in = sigmoid(gates_[std::size_t(i)]);
                const float forget = sigmoid(gates_[std::size_t(size_ + i)]);
                const float candidate = std::tanh(gates_[std::size_t(2 * size_ + i)]);
                const float out = sigmoid(gates_[std::size_t(3 * size_ + i)]);
                c[std::size_t(i)] = forget * c[std::size_t(i)] + in * candidate;
                h[std::size_t(i)] = out * std::tanh(c[std::size_t(i)]);
            }
            // Each layer's new hidden vector is the next layer's input; after the loop x is the
            // top layer's output.
            x = h;
        }
        return x;
    }
    void commit(LstmState next) { state_ = std::move(next); }

private:
    const DecoderWeights& w_;
    int size_;
    // Scratch reused by every step call, hence mutable inside a const method. Calls on one object
    // must not overlap.
    mutable std::vector<float> gates_;
    LstmState state_;
};

int argmax(const float* values, int count)
{
    return int(std::max_element(values, values + count) - values);
}

} // namespace

// Each outer pass works on one frame and calls step at most maxSymbolsPerFrame times. A non-blank
// is emitted with its predicted duration, and a duration of 0 keeps the walk on the same frame.
// Example: at frame 3, a token with duration 0 is emitted, then a blank with duration 2 moves the
// walk to frame 5.
void greedyTdtWalk(int frames, int blank, int maxSymbolsPerFrame,
    const std::function<TdtStep(int frame)>& step, const std::function<void(const TdtToken&)>& emit)
{
    int frame = 0;
    while (frame < frames) {
        int symbols = 0;
        bool stay = true;
        while (stay && symbols < maxSymbolsPerFrame) {
            const TdtStep best = step(frame);
            int advance = best.duration;
            if (best.token != blank)
                emit({best.token, frame, advance, best.probability});
            else if (advance == 0)
                advance = 1; // a blank that stays would see the same frame with the same state again
            ++symbols;
            frame += advance;
            stay = advance == 0;
        }
        // Once the cap is reached, the frame is pushed forward, so a run of zero durations cannot
        // hold the walk on one frame forever.
        if (symbols == maxSymbolsPerFrame)
            ++frame;
    }
}

// Logits for one frame: relu(encoder projection + bias + prediction projection + bias), then the
// output layer. decode computes the same sum, but with the encoder part precomputed for all
// frames.
std::vector<float> ParakeetModel::jointLogits(
    const asr::Matrix& encoded, int frame, std::span<const float> prediction) const
{
    const DecoderWeights& w = decoder_;
    std::vector<float> hidden(w.jointEncoderBias, w.jointEncoderBias + w.jointEncoder.rows);
    multiplyAdd(w.jointEncoder, encoded.row(frame), hidden.data());
    for (int i = 0; i < w.jointPrediction.rows; ++i)
        hidden[std::size_t(i)] += w.jointPredictionBias[i];
    multiplyAdd(w.jointPrediction, prediction.data(), hidden.data());
    for (float& v : hidden)
        v = std::max(v, 0.0f);
    std::vector<float> logits(w.jointOutputBias, w.jointOutputBias + w.jointOutput.rows);
    multiplyAdd(w.jointOutput, hidden.data(), logits.data());
    return logits;
}

// The prediction output after blank is fed from the zero state, the same start decode uses.
std::vector<float> ParakeetModel::initialPrediction() const
{
    LstmState next;
    return Prediction(decoder_).step(config_.blank(), next);
}

std::vector<TdtToken> ParakeetModel::decode(const asr::Matrix& encoded) const
{
    const ParakeetConfig& c = config_;
    const DecoderWeights& w = decoder_;
    // The encoder's share of the joint for every frame at once.
    asr::Matrix encoderPart(encoded.rows, w.jointEncoder.rows);
    multiplyTransposed(
        encoded.data(), encoded.cols, encoded.rows, w.jointEncoder, encoderPart.data(), encoderPart.cols);

    Prediction prediction(w);
    LstmState pending;
    // The walk starts from the output for blank. pending holds the state after that step and is
    // committed only when a token is emitted, so blanks never advance the LSTM.
    std::vector<float> predicted = prediction.step(c.blank(), pending);
    std::vector<float> predictionPart(std::size_t(w.jointPrediction.rows));
    const auto projectPrediction = [&] {
        std::copy(
            w.jointPredictionBias, w.jointPredictionBias + w.jointPrediction.rows, predictionPart.begin());
        multiplyAdd(w.jointPrediction, predicted.data(), predictionPart.data());
    };
    projectPrediction();

    std::vector<float> hidden(predictionPart.size());
    std::vector<float> logits(std::size_t(w.jointOutput.rows));
    // Token logits are the vocabulary plus the blank. The logits after them score the entries of
    // c.durations.
    const int tokenCount = c.vocabulary + 1;
    std::vector<TdtToken> tokens;
    greedyTdtWalk(
        encoded.rows, c.blank(), c.maxSymbolsPerFrame,
        [&](int frame) {
            for (std::size_t i = 0; i < hidden.size(); ++i)
                hidden[i]
                    = std::max(0.0f, encoderPart.row(frame)[i] + w.jointEncoderBias[i] + predictionPart[i]);
            std::copy(w.jointOutputBias, w.jointOutputBias + w.jointOutput.rows, logits.begin());
            multiplyAdd(w.jointOutput, hidden.data(), logits.data());
            const int token = argmax(logits.data(), tokenCount);
            // The duration is chosen by its own argmax, independent of the token, and indexes
            // c.durations to get a frame count.
            const int duration = argmax(logits.data() + tokenCount, int(c.durations.size()));
            // This is the softmax probability of the chosen token over token logits only, shifted
            // by the maximum so exp cannot overflow. Example: logits 2 and 0 give sum 1 + e^-2 ≈
            // 1.135 and probability ≈ 0.88.
            double sum = 0.0;
            for (int i = 0; i < tokenCount; ++i)
                sum += std::exp(double(logits[std::size_t(i)] - logits[std::size_t(token)]));
            return TdtStep{token, c.durations[std::size_t(duration)], float(1.0 / sum)};
        },
        [&](const TdtToken& token) {
            tokens.push_back(token);
            // The state that produced `predicted` becomes current. Then the emitted token is
            // stepped from it, leaving a new pending state for the next emission.
            prediction.commit(std::move(pending));
            predicted = prediction.step(token.token, pending);
            projectPrediction();
        });
    return tokens;
}

} // namespace parakeet
