/*
 * Unpacks a parsed ggml file into WhisperWeights, looking up each tensor by name and rejecting any
 * whose shape differs from the one the hyperparameters imply. WeightReader borrows the file and
 * turns tensors into float vectors, matrices, linear layers, convolutions, norms and stacked
 * attention projections. loadWeights walks the encoder and then the decoder, and decides per
 * tensor whether f16 data may stay compact. The data is copied out of the file, so the file only
 * has to outlive loadWeights.
 */
#include "asr/whisper/WhisperWeights.h"

#include "asr/core/ByteReader.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace whisper {

namespace {

// For example, {384, 80, 3} becomes "[384, 80, 3]".
std::string shapeText(const std::vector<int>& shape)
{
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i)
        text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

class WeightReader {
public:
    explicit WeightReader(const GgmlFile& file)
        : file_(file)
    {
    }

    // The shape must match exactly in length and order. Every accepted tensor is then dequantized
    // into elementCount floats, whatever type it is stored in.
    std::vector<float> values(const std::string& name, const std::vector<int>& shape) const
    {
        const GgmlTensor& tensor = file_.tensor(name);
        if (tensor.shape != shape)
            asr::throwDamaged("tensor '" + name + "' has shape " + shapeText(tensor.shape) + ", expected "
                + shapeText(shape));
        std::vector<float> result(tensor.elementCount());
        asr::dequantize(tensor.type, tensor.data.data(), result.size(), result.data());
        return result;
    }

    // Row and column counts are checked through values, so a mismatched tensor throws before the
    // matrix is built.
    asr::Matrix matrix(const std::string& name, int rows, int cols) const
    {
        asr::Matrix m;
        m.rows = rows;
        m.cols = cols;
        m.values = values(name, {rows, cols});
        return m;
    }

    // Weights in f16 are kept so when `compact` (used a row at a time); anything else becomes floats.
    asr::Linear linear(
        const std::string& name, int outputs, int inputs, bool hasBias = true, bool compact = false) const
    {
        asr::Linear layer;
        const std::string weightName = name + ".weight";
        const GgmlTensor& tensor = file_.tensor(weightName);
        // All three conditions are needed to keep raw f16 bytes. A shape mismatch falls through to
        // values, which throws with both shapes.
        if (compact && tensor.type == asr::WeightType::F16
            && tensor.shape == std::vector<int>{outputs, inputs}) {
            layer = {asr::WeightType::F16, outputs, inputs, {}, {}};
            // Storage is counted in floats, so the byte count is rounded up; for example, 5 bytes
            // need 2 floats.
            layer.storage.resize((tensor.data.size() + sizeof(float) - 1) / sizeof(float));
            std::memcpy(layer.storage.data(), tensor.data.data(), tensor.data.size());
        } else {
            // The non-compact path turns the weight into floats through values, whatever type the
            // file stores it in.
            layer = asr::Linear::fromFloats(outputs, inputs, values(weightName, {outputs, inputs}));
        }
        if (hasBias)
            layer.bias = values(name + ".bias", {outputs});
        return layer;
    }

    // A kernel-3 convolution [out, in, 3], kept as the [out, in * 3] matrix im2col needs.
    asr::Linear convolution(const std::string& name, int outputs, int inputs) const
    {
        // Each output row holds inputs * 3 consecutive values, input channel by input channel with
        // its three kernel taps.
        asr::Linear layer
            = asr::Linear::fromFloats(outputs, inputs * 3, values(name + ".weight", {outputs, inputs, 3}));
        // Some converters store the bias as [out, 1].
        const GgmlTensor& bias = file_.tensor(name + ".bias");
        layer.bias = values(name + ".bias",
            bias.shape.size() == 2 ? std::vector<int>{outputs, 1} : std::vector<int>{outputs});
        return layer;
    }

    asr::Norm norm(const std::string& name, int width) const
    {
        // A norm needs both a weight and a bias of the layer's width.
        return {values(name + ".weight", {width}), values(name + ".bias", {width})};
    }

    // Query, key and value stacked into one layer; kept in f16 when `compact` and all three are.
    AttentionWeights attention(const std::string& name, int width, bool compact) const
    {
        // The key is read without a bias.
        const auto readParts = [&](bool half) {
            return std::array<asr::Linear, 3>{linear(name + ".query", width, width, true, half),
                linear(name + ".key", width, width, false, half),
                linear(name + ".value", width, width, true, half)};
        };
        // If any one of the three parts is not f16, all three are read again as floats, so the
        // stacked layer has a single element type.
        std::array<asr::Linear, 3> parts = readParts(compact);
        const auto isHalf = [](const asr::Linear& p) { return p.type == asr::WeightType::F16; };
        if (!std::all_of(parts.begin(), parts.end(), isHalf))
            parts = readParts(false);
        // Rows are stacked as query, then key, then value, each width rows, giving 3 * width rows.
        asr::Linear stacked{parts[0].type, 3 * width, width, {}, {}};
        std::vector<std::uint8_t> bytes;
        for (const asr::Linear& part : parts) {
            const asr::WeightView view = part.view();
            // Each part adds its rows' raw bytes in its own stored type, which is uniform across
            // the three after the reread above.
            bytes.insert(bytes.end(), view.data, view.data + view.rowBytes() * std::size_t(view.rows));
            // The bias-less key gets width zeros so the stacked bias lines up with its 3 * width
            // rows.
            if (part.bias.empty())
                stacked.bias.insert(stacked.bias.end(), std::size_t(width), 0.0f);
            else
                stacked.bias.insert(stacked.bias.end(), part.bias.begin(), part.bias.end());
        }
        stacked.storage.resize((bytes.size() + sizeof(float) - 1) / sizeof(float));
        std::memcpy(stacked.storage.data(), bytes.data(), bytes.size());
        // The output projection is read on its own, so it can stay f16 even when the stacked
        // projections became floats.
        return {std::move(stacked), linear(name + ".out", width, width, true, compact)};
    }

private:
    const GgmlFile& file_;
};

} // namespace

WhisperWeights loadWeights(const GgmlFile& file)
{
    const WeightReader read(file);
    WhisperWeights w;
    w.hparams = file.hyperparameters();
    const Hyperparameters& h = w.hparams;
    const int audio = h.audioState;
    const int text = h.textState;
    // The layers are read with a single width, so differing encoder and decoder widths are
    // refused.
    if (audio != text)
        asr::throwDamaged("the encoder and decoder widths differ");
    // The window sizes derive from kAudioContext, so any other audio context would not line up
    // with the encoder positions.
    if (h.audioContext != kAudioContext)
        asr::throwDamaged("n_audio_ctx is " + std::to_string(h.audioContext) + ", Whisper models have "
            + std::to_string(kAudioContext));

    // The first convolution takes the mel bands as input channels.
    w.conv1 = read.convolution("encoder.conv1", audio, h.mels);
    w.conv2 = read.convolution("encoder.conv2", audio, audio);
    w.encoderPositions = read.matrix("encoder.positional_embedding", h.audioContext, audio);
    for (int i = 0; i < h.audioLayers; ++i) {
        const std::string prefix = "encoder.blocks." + std::to_string(i);
        // Encoder attention and MLP weights are always unpacked to floats.
        w.encoderBlocks.push_back(
            {read.norm(prefix + ".attn_ln", audio), read.attention(prefix + ".attn", audio, false),
                read.norm(prefix + ".mlp_ln", audio), read.linear(prefix + ".mlp.0", 4 * audio, audio),
                read.linear(prefix + ".mlp.2", audio, 4 * audio)});
    }
    w.encoderNorm = read.norm("encoder.ln_post", audio);

    // The token embedding has one row per vocabulary id, has no bias, and may stay f16.
    w.tokenEmbedding = read.linear("decoder.token_embedding", h.vocabularySize, text, false, true);
    w.decoderPositions = read.matrix("decoder.positional_embedding", h.textContext, text);
    for (int i = 0; i < h.textLayers; ++i) {
        const std::string prefix = "decoder.blocks." + std::to_string(i);
        // Self-attention and the MLP may stay f16; cross-attention is always unpacked to floats.
        w.decoderBlocks.push_back({read.norm(prefix + ".attn_ln", text),
            read.attention(prefix + ".attn", text, true), read.norm(prefix + ".cross_attn_ln", text),
            read.attention(prefix + ".cross_attn", text, false), read.norm(prefix + ".mlp_ln", text),
            read.linear(prefix + ".mlp.0", 4 * text, text, true, true),
            read.linear(prefix + ".mlp.2", text, 4 * text, true, true)});
    }
    w.decoderNorm = read.norm("decoder.ln", text);
    return w;
}

} // namespace whisper
