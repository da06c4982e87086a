#include "WhisperWeights.h"

#include "ByteReader.h"

namespace whisper {

namespace {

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

    asr::Matrix matrix(const std::string& name, int rows, int cols) const
    {
        asr::Matrix m;
        m.rows = rows;
        m.cols = cols;
        m.values = values(name, {rows, cols});
        return m;
    }

    asr::Linear linear(const std::string& name, int outputs, int inputs, bool hasBias = true) const
    {
        asr::Linear layer;
        layer.weight = matrix(name + ".weight", outputs, inputs);
        if (hasBias)
            layer.bias = values(name + ".bias", {outputs});
        return layer;
    }

    // A kernel-3 convolution [out, in, 3], kept as the [out, in * 3] matrix im2col needs.
    asr::Linear convolution(const std::string& name, int outputs, int inputs) const
    {
        asr::Linear layer;
        layer.weight.rows = outputs;
        layer.weight.cols = inputs * 3;
        layer.weight.values = values(name + ".weight", {outputs, inputs, 3});
        // Some converters store the bias as [out, 1].
        const GgmlTensor& bias = file_.tensor(name + ".bias");
        layer.bias = values(name + ".bias",
            bias.shape.size() == 2 ? std::vector<int>{outputs, 1} : std::vector<int>{outputs});
        return layer;
    }

    asr::Norm norm(const std::string& name, int width) const
    {
        return {values(name + ".weight", {width}), values(name + ".bias", {width})};
    }

    AttentionWeights attention(const std::string& name, int width) const
    {
        return {linear(name + ".query", width, width), linear(name + ".key", width, width, false),
            linear(name + ".value", width, width), linear(name + ".out", width, width)};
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
    if (audio != text)
        asr::throwDamaged("the encoder and decoder widths differ");
    if (h.audioContext != kAudioContext)
        asr::throwDamaged("n_audio_ctx is " + std::to_string(h.audioContext) + ", Whisper models have "
            + std::to_string(kAudioContext));

    w.conv1 = read.convolution("encoder.conv1", audio, h.mels);
    w.conv2 = read.convolution("encoder.conv2", audio, audio);
    w.encoderPositions = read.matrix("encoder.positional_embedding", h.audioContext, audio);
    for (int i = 0; i < h.audioLayers; ++i) {
        const std::string prefix = "encoder.blocks." + std::to_string(i);
        w.encoderBlocks.push_back(
            {read.norm(prefix + ".attn_ln", audio), read.attention(prefix + ".attn", audio),
                read.norm(prefix + ".mlp_ln", audio), read.linear(prefix + ".mlp.0", 4 * audio, audio),
                read.linear(prefix + ".mlp.2", audio, 4 * audio)});
    }
    w.encoderNorm = read.norm("encoder.ln_post", audio);

    w.tokenEmbedding = read.matrix("decoder.token_embedding.weight", h.vocabularySize, text);
    w.decoderPositions = read.matrix("decoder.positional_embedding", h.textContext, text);
    for (int i = 0; i < h.textLayers; ++i) {
        const std::string prefix = "decoder.blocks." + std::to_string(i);
        w.decoderBlocks.push_back({read.norm(prefix + ".attn_ln", text),
            read.attention(prefix + ".attn", text), read.norm(prefix + ".cross_attn_ln", text),
            read.attention(prefix + ".cross_attn", text), read.norm(prefix + ".mlp_ln", text),
            read.linear(prefix + ".mlp.0", 4 * text, text), read.linear(prefix + ".mlp.2", text, 4 * text)});
    }
    w.decoderNorm = read.norm("decoder.ln", text);
    return w;
}

} // namespace whisper
