/*
 * Turns the model's YAML config into a ParakeetConfig and rejects other architectures and
 * out-of-range values. Helpers look up required keys, bound-check integers and compare optional
 * strings to the single supported value, each throwing asr::ModelError. YAML parse and conversion
 * errors are caught and rethrown in the same form. Optional keys that are absent leave the
 * struct's defaults in place.
 */
#include "asr/parakeet/ParakeetConfig.h"

#include "asr/core/Errors.h"

#include <yaml-cpp/yaml.h>

namespace parakeet {
namespace {

[[noreturn]] void badConfig(const std::string& why)
{
    throw asr::ModelError("model file is damaged: model_config.yaml " + why);
}

// A missing key yields a node that tests false, which is reported with the dotted path.
YAML::Node child(const YAML::Node& node, const char* key, const std::string& path)
{
    const YAML::Node value = node[key];
    if (!value)
        badConfig("has no " + path);
    return value;
}

// Accepts 1 to largest inclusive; a value that is not an integer makes as<int>() throw a YAML
// exception, which fromYaml catches.
int positive(const YAML::Node& node, const char* key, const std::string& path, int largest = 1 << 20)
{
    const int value = child(node, key, path).as<int>();
    if (value <= 0 || value > largest)
        badConfig("has an impossible " + path + " (" + std::to_string(value) + ")");
    return value;
}

// An absent key passes; only a present, different value is refused, and the message quotes the
// value found.
void expect(const YAML::Node& node, const char* key, const std::string& path, const std::string& wanted)
{
    const YAML::Node value = node[key];
    if (value && value.as<std::string>() != wanted)
        throw asr::ModelError("this model's " + path + " is '" + value.as<std::string>()
            + "'; only Parakeet TDT models with '" + wanted + "' are supported");
}

} // namespace

ParakeetConfig ParakeetConfig::fromYaml(const std::string& text)
{
    ParakeetConfig c;
    // The ModelErrors thrown inside are not YAML::Exception, so they pass the catch unchanged.
    try {
        const YAML::Node root = YAML::Load(text);
        const YAML::Node pre = child(root, "preprocessor", "preprocessor");
        const YAML::Node enc = child(root, "encoder", "encoder");
        const YAML::Node dec = child(root, "decoder", "decoder");
        const YAML::Node joint = child(root, "joint", "joint");
        expect(pre, "normalize", "preprocessor.normalize", "per_feature");
        expect(enc, "subsampling", "encoder.subsampling", "dw_striding");
        expect(enc, "self_attention_model", "encoder.self_attention_model", "rel_pos");
        expect(enc, "conv_norm_type", "encoder.conv_norm_type", "batch_norm");
        // Only a present, different value is refused; absent keys leave the factor of 8 and 16 kHz
        // assumed.
        if (enc["subsampling_factor"] && enc["subsampling_factor"].as<int>() != 8)
            throw asr::ModelError("only a subsampling factor of 8 is supported");
        if (enc["xscaling"] && enc["xscaling"].as<bool>())
            throw asr::ModelError("input scaling in the encoder is not supported");
        if (pre["sample_rate"] && pre["sample_rate"].as<int>() != 16000)
            throw asr::ModelError("only 16 kHz models are supported");
        c.mels = positive(pre, "features", "preprocessor.features", 1024);
        // n_fft is optional; without it fftSize stays 512.
        if (pre["n_fft"])
            c.fftSize = positive(pre, "n_fft", "preprocessor.n_fft", 1 << 14);
        c.modelDim = positive(enc, "d_model", "encoder.d_model", 1 << 14);
        c.heads = positive(enc, "n_heads", "encoder.n_heads", 256);
        c.layers = positive(enc, "n_layers", "encoder.n_layers", 256);
        // A d_model of 1024 with an expansion factor of 4 gives 4096.
        c.feedForwardDim
            = c.modelDim * positive(enc, "ff_expansion_factor", "encoder.ff_expansion_factor", 64);
        c.subsamplingChannels
            = positive(enc, "subsampling_conv_channels", "encoder.subsampling_conv_channels", 1 << 14);
        c.convKernel = positive(enc, "conv_kernel_size", "encoder.conv_kernel_size", 255);
        const YAML::Node pred = child(dec, "prednet", "decoder.prednet");
        c.predictionDim = positive(pred, "pred_hidden", "decoder.prednet.pred_hidden", 1 << 14);
        c.predictionLayers = positive(pred, "pred_rnn_layers", "decoder.prednet.pred_rnn_layers", 16);
        c.vocabulary = positive(dec, "vocab_size", "decoder.vocab_size", 1 << 20);
        c.jointDim = positive(child(joint, "jointnet", "joint.jointnet"), "joint_hidden",
            "joint.jointnet.joint_hidden", 1 << 14);
        const YAML::Node defaults = root["model_defaults"];
        const YAML::Node durations = defaults ? defaults["tdt_durations"] : YAML::Node();
        // Durations must be a non-empty list of at most 64 entries; a list such as [0, 1, 2, 3, 4]
        // replaces the defaults entirely.
        if (!durations || !durations.IsSequence() || durations.size() == 0 || durations.size() > 64)
            throw asr::ModelError("this model is not a TDT model (model_defaults.tdt_durations is missing)");
        c.durations.clear();
        for (const auto& d : durations) {
            const int value = d.as<int>();
            if (value < 0 || value > 1000)
                badConfig("has an impossible TDT duration");
            c.durations.push_back(value);
        }
        const YAML::Node greedy = root["decoding"] ? root["decoding"]["greedy"] : YAML::Node();
        // A missing or null max_symbols keeps the default of 10.
        if (greedy && greedy["max_symbols"] && !greedy["max_symbols"].IsNull())
            c.maxSymbolsPerFrame = positive(greedy, "max_symbols", "decoding.greedy.max_symbols", 1000);
    } catch (const YAML::Exception& error) {
        badConfig(std::string("cannot be read: ") + error.what());
    }
    // Checked after the try, once every field holds its final value; 1024 over 8 heads gives a
    // headDim of 128, while 1000 over 3 is refused.
    if (c.modelDim % c.heads != 0)
        badConfig("has d_model not divisible by n_heads");
    // Only odd kernel sizes are accepted, so 9 passes and 8 is refused.
    if (c.convKernel % 2 == 0)
        badConfig("has an even conv_kernel_size");
    return c;
}

} // namespace parakeet
