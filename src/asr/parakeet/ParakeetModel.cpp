/*
 * Loads a Parakeet model from a cache file, and converts a .nemo archive into such a cache.
 * Loading opens the cache and parses the config from its stored YAML entry. bindWeights then looks
 * up every tensor by name through Binder, which checks each stored shape against sizes derived
 * from that config. The tokenizer is read last, and its piece count must equal the config's
 * vocabulary. Conversion streams the checkpoint's tensors into a staged file, appends the config
 * and tokenizer, loads the staged file once as a check, and only then renames it to the requested
 * path.
 */
#include "ParakeetModel.h"

#include "ByteReader.h"
#include "Errors.h"
#include "NemoArchive.h"
#include "WeightTypes.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <sentencepiece_processor.h>

namespace parakeet {
namespace {

// The converter writes these two byte entries and load reads them back, so both sides must use the
// same names.
constexpr const char* kConfigEntry = "config.yaml";
constexpr const char* kTokenizerEntry = "tokenizer.model";

// Formats a shape for error messages: {2, 3} gives "[2, 3]", and an empty shape gives "[]".
std::string shapeText(const std::vector<std::int64_t>& shape)
{
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i)
        text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

// Returns a byte entry's contents as a string; an entry stored as any other kind is reported as
// damaged.
std::string entryText(const ModelCache& cache, const char* name)
{
    const CacheEntry& entry = cache.entry(name);
    if (entry.kind != CacheEntry::Kind::Bytes)
        asr::throwDamaged(std::string(name) + " is not stored as bytes");
    return std::string(entry.data.begin(), entry.data.end());
}

// Checks shapes against the config while binding views into the mapped file.
class Binder {
public:
    explicit Binder(const ModelCache& cache)
        : cache_(cache)
    {
    }

    // Accepts only a Float32 entry whose shape equals the requested one exactly, dimension count
    // included, so a stored [d, d, 1] does not match {d, d}.
    const float* tensor(const std::string& name, const std::vector<std::int64_t>& shape) const
    {
        const CacheEntry& entry = cache_.entry(name);
        if (entry.kind != CacheEntry::Kind::Float32 || entry.shape != shape)
            throw asr::ModelError("model file is damaged: " + name + " has shape " + shapeText(entry.shape)
                + " but the config needs " + shapeText(shape));
        return entry.floats();
    }
    // A matrix in f32, or in f16 where the converter narrowed it.
    WeightView matrix(const std::string& name, int rows, int cols, std::vector<std::int64_t> shape = {}) const
    {
        // With no explicit shape the matrix must be stored as [rows, cols]. Convolution weights
        // pass their stored shape, such as [channels, channels, 1, 1], while the view still
        // reports rows and cols.
        if (shape.empty())
            shape = {rows, cols};
        const CacheEntry& entry = cache_.entry(name);
        // A half entry is taken only when its shape matches; any other case falls to tensor(), so
        // a wrong-shaped half entry is reported with the f32 shape message.
        if (entry.kind == CacheEntry::Kind::Float16 && entry.shape == shape)
            return {nullptr, entry.halves(), rows, cols};
        return {tensor(name, shape), nullptr, rows, cols};
    }
    // Copies a one-dimensional tensor of exactly `size` floats out of the cache.
    std::vector<float> vector(const std::string& name, int size) const
    {
        const float* data = tensor(name, {size});
        return {data, data + size};
    }
    // A norm needs both prefix.weight and prefix.bias, each of length `size`.
    asr::Norm norm(const std::string& prefix, int size) const
    {
        return {vector(prefix + ".weight", size), vector(prefix + ".bias", size)};
    }

private:
    // Held by reference, so a Binder must not outlive the cache it was given.
    const ModelCache& cache_;
};

// Widens a checkpoint tensor to f32. Float32 bytes are copied as they are; the two 16-bit types
// are read as little-endian words, e.g. bytes 0x00, 0x3C make 0x3C00. `data` must hold
// elementCount times the element size; Int64 tensors are skipped before this is reached.
std::vector<float> toFloats(const CheckpointTensor& tensor, std::span<const std::uint8_t> data)
{
    const std::size_t count = std::size_t(tensor.elementCount());
    std::vector<float> values(count);
    if (tensor.type == StorageType::Float32) {
        std::memcpy(values.data(), data.data(), count * 4);
        return values;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t bits = std::uint16_t(data[2 * i] | data[2 * i + 1] << 8);
        values[i] = tensor.type == StorageType::Float16 ? asr::halfToFloat(bits) : asr::bfloat16ToFloat(bits);
    }
    return values;
}

} // namespace

ParakeetModel::ParakeetModel(ModelCache cache, ParakeetConfig config)
    : cache_(std::move(cache))
    , config_(std::move(config))
{
}

ParakeetModel::~ParakeetModel() = default;

// The config must be parsed before bindWeights, because every expected shape is computed from it.
// The tokenizer is checked against the config only after all weights have bound.
std::unique_ptr<ParakeetModel> ParakeetModel::load(const std::string& cachePath)
{
    ModelCache cache(cachePath);
    ParakeetConfig config = ParakeetConfig::fromYaml(entryText(cache, kConfigEntry));
    std::unique_ptr<ParakeetModel> model(new ParakeetModel(std::move(cache), std::move(config)));
    model->bindWeights();
    model->tokenizer_ = std::make_unique<sentencepiece::SentencePieceProcessor>();
    const auto status = model->tokenizer_->LoadFromSerializedProto(entryText(model->cache_, kTokenizerEntry));
    if (!status.ok())
        asr::throwDamaged("the tokenizer cannot be read (" + status.ToString() + ")");
    if (model->tokenizer_->GetPieceSize() != model->config_.vocabulary)
        asr::throwDamaged("the tokenizer has " + std::to_string(model->tokenizer_->GetPieceSize())
            + " pieces but the config says " + std::to_string(model->config_.vocabulary));
    return model;
}

// Each name and shape below comes from the config, and the first mismatch ends the load. Large
// matrices may be f16 and are bound with matrix(); biases, norms and convolution kernels are bound
// as f32.
void ParakeetModel::bindWeights()
{
    const Binder bind(cache_);
    const ParakeetConfig& c = config_;
    const int d = c.modelDim;
    const int channels = c.subsamplingChannels;
    window_ = bind.tensor("preprocessor.featurizer.window", {c.window});
    // The filterbank is stored with a leading dimension of 1 and fftSize / 2 + 1 frequency bins,
    // e.g. 257 bins for an fftSize of 512.
    melFilters_ = bind.tensor("preprocessor.featurizer.fb", {1, c.mels, c.fftSize / 2 + 1});

    const std::string pre = "encoder.pre_encode.";
    subsampling_.conv0 = bind.tensor(pre + "conv.0.weight", {channels, 1, 3, 3});
    subsampling_.conv0Bias = bind.tensor(pre + "conv.0.bias", {channels});
    // The bound pre-encoder convolutions sit at indices 0, 2, 3, 5 and 6: stage 0 uses conv.2 and
    // conv.3, and stage 1 uses conv.5 and conv.6. The indices in between are not bound.
    for (int stage = 0; stage < 2; ++stage) {
        const std::string dw = pre + "conv." + std::to_string(2 + 3 * stage);
        const std::string pw = pre + "conv." + std::to_string(3 + 3 * stage);
        subsampling_.depthwise[stage] = bind.tensor(dw + ".weight", {channels, 1, 3, 3});
        subsampling_.depthwiseBias[stage] = bind.tensor(dw + ".bias", {channels});
        subsampling_.pointwise[stage]
            = bind.matrix(pw + ".weight", channels, channels, {channels, channels, 1, 1});
        subsampling_.pointwiseBias[stage] = bind.tensor(pw + ".bias", {channels});
    }
    // The output projection takes every channel of every subsampled mel bin, flattened into one
    // input row.
    subsampling_.out = bind.matrix(pre + "out.weight", d, channels * c.subsampledMels());
    subsampling_.outBias = bind.tensor(pre + "out.bias", {d});

    layers_.resize(std::size_t(c.layers));
    for (int n = 0; n < c.layers; ++n) {
        const std::string p = "encoder.layers." + std::to_string(n) + ".";
        ConformerLayerWeights& l = layers_[std::size_t(n)];
        l.feedForward1Norm = bind.norm(p + "norm_feed_forward1", d);
        l.feedForward1Up = bind.matrix(p + "feed_forward1.linear1.weight", c.feedForwardDim, d);
        l.feedForward1Down = bind.matrix(p + "feed_forward1.linear2.weight", d, c.feedForwardDim);
        l.attentionNorm = bind.norm(p + "norm_self_att", d);
        l.query = bind.matrix(p + "self_attn.linear_q.weight", d, d);
        l.key = bind.matrix(p + "self_attn.linear_k.weight", d, d);
        l.value = bind.matrix(p + "self_attn.linear_v.weight", d, d);
        l.output = bind.matrix(p + "self_attn.linear_out.weight", d, d);
        l.position = bind.matrix(p + "self_attn.linear_pos.weight", d, d);
        l.positionBiasU = bind.tensor(p + "self_attn.pos_bias_u", {c.heads, c.headDim()});
        l.positionBiasV = bind.tensor(p + "self_attn.pos_bias_v", {c.heads, c.headDim()});
        l.convNorm = bind.norm(p + "norm_conv", d);
        l.pointwise1 = bind.matrix(p + "conv.pointwise_conv1.weight", 2 * d, d, {2 * d, d, 1});
        l.depthwise = bind.tensor(p + "conv.depthwise_conv.weight", {d, 1, c.convKernel});
        const std::string bn = p + "conv.batch_norm.";
        // Folds batch norm into a single multiply-add: scale = gamma / sqrt(var + 1e-5) and shift
        // = beta - mean * scale. For example gamma 2, var about 4, mean 1 and beta 0.5 give scale
        // 1 and shift -0.5.
        const auto gamma = bind.vector(bn + "weight", d), beta = bind.vector(bn + "bias", d);
        const auto mean = bind.vector(bn + "running_mean", d), variance = bind.vector(bn + "running_var", d);
        l.batchNormScale.resize(std::size_t(d));
        l.batchNormShift.resize(std::size_t(d));
        for (std::size_t i = 0; i < std::size_t(d); ++i) {
            l.batchNormScale[i] = gamma[i] / std::sqrt(variance[i] + 1e-5f);
            l.batchNormShift[i] = beta[i] - mean[i] * l.batchNormScale[i];
        }
        l.pointwise2 = bind.matrix(p + "conv.pointwise_conv2.weight", d, d, {d, d, 1});
        l.feedForward2Norm = bind.norm(p + "norm_feed_forward2", d);
        l.feedForward2Up = bind.matrix(p + "feed_forward2.linear1.weight", c.feedForwardDim, d);
        l.feedForward2Down = bind.matrix(p + "feed_forward2.linear2.weight", d, c.feedForwardDim);
        l.outNorm = bind.norm(p + "norm_out", d);
    }

    const int h = c.predictionDim;
    // The embedding has one row more than the vocabulary; the extra row is the blank.
    decoder_.embedding = bind.matrix("decoder.prediction.embed.weight", c.vocabulary + 1, h);
    decoder_.lstm.resize(std::size_t(c.predictionLayers));
    // Layers are named with the suffixes _l0, _l1, and so on. Each layer's input matrix is bound
    // as [4h, h], so every layer, the first included, takes inputs of width h.
    for (int layer = 0; layer < c.predictionLayers; ++layer) {
        const std::string p = "decoder.prediction.dec_rnn.lstm.";
        const std::string suffix = "_l" + std::to_string(layer);
        LstmLayerWeights& l = decoder_.lstm[std::size_t(layer)];
        l.input = bind.matrix(p + "weight_ih" + suffix, 4 * h, h);
        l.recurrent = bind.matrix(p + "weight_hh" + suffix, 4 * h, h);
        // Both bias vectors feed the same gate pre-activations, so they are summed once here
        // instead of being added separately at each step.
        l.bias = bind.vector(p + "bias_ih" + suffix, 4 * h);
        const auto second = bind.vector(p + "bias_hh" + suffix, 4 * h);
        for (std::size_t i = 0; i < l.bias.size(); ++i)
            l.bias[i] += second[i];
    }
    // One logit for each token, one for the blank, and one for each duration, e.g. a vocabulary of
    // 1024 and 5 durations gives 1030.
    const int outputs = c.vocabulary + 1 + int(c.durations.size());
    decoder_.jointEncoder = bind.matrix("joint.enc.weight", c.jointDim, d);
    decoder_.jointEncoderBias = bind.tensor("joint.enc.bias", {c.jointDim});
    decoder_.jointPrediction = bind.matrix("joint.pred.weight", c.jointDim, h);
    decoder_.jointPredictionBias = bind.tensor("joint.pred.bias", {c.jointDim});
    decoder_.jointOutput = bind.matrix("joint.joint_net.2.weight", outputs, c.jointDim);
    decoder_.jointOutputBias = bind.tensor("joint.joint_net.2.bias", {outputs});
}

// Only the token ids are used; frames, durations and probabilities are dropped. A failed decode is
// not reported, and whatever `text` holds is returned.
std::string ParakeetModel::detokenize(const std::vector<TdtToken>& tokens) const
{
    std::vector<int> ids;
    for (const TdtToken& t : tokens)
        ids.push_back(t.token);
    std::string text;
    tokenizer_->Decode(ids, &text).IgnoreError();
    return text;
}

std::string ParakeetModel::piece(int token) const
{
    return tokenizer_->IdToPiece(token);
}

// Fewer than two hops of samples yield an empty string; with a hop of 160, at least 320 samples
// are needed.
std::string ParakeetModel::transcribe(std::span<const float> samples) const
{
    if (samples.size() / std::size_t(config_.hop) < 2)
        return {};
    return detokenize(decode(encode(features(samples))));
}

// The large matrices used whole in products: the ones worth keeping in f16. The
// subsampling and the embedding (read row by row) stay f32.
bool isLargeMatrix(const CheckpointTensor& tensor)
{
    // A tensor is stored as f16 only when it lies under the encoder layers, the LSTM or the joint,
    // has at least two dimensions and 4096 elements, and is either 2-D or ends in an extent of 1,
    // as the pointwise convolution weights do.
    const bool used = tensor.name.rfind("encoder.layers.", 0) == 0
        || tensor.name.rfind("decoder.prediction.dec_rnn.", 0) == 0 || tensor.name.rfind("joint.", 0) == 0;
    return used && tensor.shape.size() >= 2 && tensor.elementCount() >= 4096
        && (tensor.shape.size() == 2 || tensor.shape.back() == 1);
}

void convertNemoToCache(const std::string& nemoPath, const std::string& cachePath,
    const std::function<void(double)>& progress, WeightPrecision precision)
{
    std::error_code error;
    // The archive size is used only to scale progress; `done` counts tensor bytes, and the
    // reported value is capped at 1.
    const double total = double(std::filesystem::file_size(nemoPath, error));
    if (error)
        throw asr::ModelError("cannot read " + nemoPath + ": " + error.message());
    // Written and checked under another name; only a cache that loads takes the real one.
    const std::string staged = cachePath + ".unverified";
    CacheWriter writer(staged);
    double done = 0;
    const NemoContents contents
        = readNemoArchive(nemoPath, std::filesystem::path(cachePath).parent_path().string(),
            [&](const CheckpointTensor& tensor, std::span<const std::uint8_t> data) {
                done += double(data.size());
                if (progress && total > 0)
                    progress(std::min(1.0, done / total));
                // Tensors of type Int64 are dropped from the cache entirely.
                if (tensor.type == StorageType::Int64)
                    return; // counters such as num_batches_tracked
                if (precision == WeightPrecision::Half && isLargeMatrix(tensor))
                    writer.addHalves(tensor.name, tensor.shape, toFloats(tensor, data));
                else
                    writer.addFloats(tensor.name, tensor.shape, toFloats(tensor, data));
            });
    // Views a string's bytes without copying them; `contents` stays in scope until both addBytes
    // calls have run.
    const auto bytes = [](const std::string& s) {
        return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    writer.addBytes(kConfigEntry, bytes(contents.configYaml));
    writer.addBytes(kTokenizerEntry, bytes(contents.tokenizerModel));
    // The staged file must be finished before it can be loaded as a check.
    writer.finish();
    // The check runs a complete load, tokenizer included, and discards the model. On any failure
    // the staged file is removed and the original exception is rethrown, so the cache path is
    // never written.
    try {
        ParakeetModel::load(staged);
    } catch (...) {
        std::filesystem::remove(staged, error);
        throw;
    }
    // Only a staged file that has passed the check is renamed to the final path; a failed rename
    // is reported as a ModelError.
    std::filesystem::rename(staged, cachePath, error);
    if (error)
        throw asr::ModelError("cannot write the model cache " + cachePath + ": " + error.message());
}

} // namespace parakeet
