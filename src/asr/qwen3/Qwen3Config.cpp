/*
 * Reads a release's config.json and checks it into Qwen3Config. read loads the file, and parse
 * walks thinker_config.audio_config and text_config through small helpers. Each helper looks up a
 * key, checks its type and range, and throws asr::ModelError via fail, naming the dotted path.
 * After the per-field checks come cross-field ones: divisibility, audio token ids below the
 * vocabulary, and the encoder output width equal to the decoder width. Keys checked only by
 * requireString, requireFalse, tie_word_embeddings and support_languages may be absent.
 */
#include "asr/qwen3/Qwen3Config.h"

#include "asr/core/Errors.h"

#include <fstream>
#include <nlohmann/json.hpp>

namespace qwen3 {

namespace {

using nlohmann::json;

[[noreturn]] void fail(const std::string& why)
{
    throw asr::ModelError("config.json does not fit this recognizer: " + why);
}

// Missing and non-object values both fail. where + key gives the path, e.g. "thinker_config." +
// "audio_config".
const json& object(const json& parent, const char* key, const std::string& where)
{
    const auto found = parent.find(key);
    if (found == parent.end() || !found->is_object())
        fail(where + key + " is missing");
    return *found;
}

// Accepts only JSON integers from 1 to 1,000,000, so 4.0 and 0 are rejected and the int conversion
// cannot overflow.
int positive(const json& parent, const char* key, const std::string& where)
{
    const auto found = parent.find(key);
    if (found == parent.end() || !found->is_number_integer())
        fail(where + key + " is missing or not an integer");
    const auto value = found->get<long long>();
    if (value <= 0 || value > 1'000'000)
        fail(where + key + " = " + std::to_string(value) + " is out of range");
    return int(value);
}

// Any JSON number above zero passes, integers included.
double number(const json& parent, const char* key, const std::string& where)
{
    const auto found = parent.find(key);
    if (found == parent.end() || !found->is_number() || found->get<double>() <= 0)
        fail(where + key + " is missing or not a positive number");
    return found->get<double>();
}

// An absent key passes. A present one must be a string equal to expected.
void requireString(const json& parent, const char* key, const std::string& expected, const std::string& where)
{
    const auto found = parent.find(key);
    if (found != parent.end() && (!found->is_string() || found->get<std::string>() != expected))
        fail(where + key + " must be \"" + expected + "\"");
}

// An absent key passes. A present one must be the boolean false, so 0 or "false" fail.
void requireFalse(const json& parent, const char* key, const std::string& where)
{
    const auto found = parent.find(key);
    if (found != parent.end() && !(found->is_boolean() && !found->get<bool>()))
        fail(where + key + " must be false");
}

AudioEncoderConfig readAudio(const json& audio)
{
    const std::string where = "thinker_config.audio_config.";
    AudioEncoderConfig config;
    config.dModel = positive(audio, "d_model", where);
    config.layers = positive(audio, "encoder_layers", where);
    config.heads = positive(audio, "encoder_attention_heads", where);
    config.ffnDim = positive(audio, "encoder_ffn_dim", where);
    config.outputDim = positive(audio, "output_dim", where);
    config.downsampleChannels = positive(audio, "downsample_hidden_size", where);
    config.melBins = positive(audio, "num_mel_bins", where);
    config.window = positive(audio, "n_window", where);
    config.windowInfer = positive(audio, "n_window_infer", where);
    requireString(audio, "activation_function", "gelu", where);
    requireFalse(audio, "scale_embedding", where);
    // headDim must be whole and even. Example: d_model 1280 with 20 heads gives 64 and passes.
    if (config.dModel % config.heads != 0 || config.headDim() % 2 != 0)
        fail(where + "d_model is not a multiple of twice encoder_attention_heads");
    // attentionWindowTokens divides windowInfer by the chunk length. Example: window 50 gives
    // 100-frame chunks, so windowInfer 400 spans 4 chunks of 13 tokens, i.e. 52 tokens.
    if (config.windowInfer % config.chunkFrames() != 0)
        fail(where + "n_window_infer is not a multiple of 2 * n_window");
    if (config.dModel % 2 != 0)
        fail(where + "d_model must be even for the sinusoidal positions");
    return config;
}

TextDecoderConfig readText(const json& text)
{
    const std::string where = "thinker_config.text_config.";
    TextDecoderConfig config;
    config.hidden = positive(text, "hidden_size", where);
    config.layers = positive(text, "num_hidden_layers", where);
    config.heads = positive(text, "num_attention_heads", where);
    config.kvHeads = positive(text, "num_key_value_heads", where);
    config.headDim = positive(text, "head_dim", where);
    config.intermediate = positive(text, "intermediate_size", where);
    config.vocabulary = positive(text, "vocab_size", where);
    config.rmsEpsilon = float(number(text, "rms_norm_eps", where));
    config.ropeTheta = number(text, "rope_theta", where);
    requireString(text, "hidden_act", "silu", where);
    requireFalse(text, "attention_bias", where);
    const auto tied = text.find("tie_word_embeddings");
    if (tied != text.end() && !tied->is_boolean())
        fail(where + "tie_word_embeddings is not a boolean");
    // When absent, the embeddings are treated as tied.
    config.tiedEmbeddings = tied == text.end() || tied->get<bool>();
    // Each key/value head must serve a whole number of query heads.
    if (config.heads % config.kvHeads != 0)
        fail(where + "num_attention_heads is not a multiple of num_key_value_heads");
    if (config.headDim % 2 != 0)
        fail(where + "head_dim must be even for the rotary embedding");
    return config;
}

} // namespace

Qwen3Config Qwen3Config::read(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        throw asr::ModelError("the model folder has no readable config.json (" + path + ")");
    // The whole file is read as bytes, with no newline translation.
    return parse(std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>()));
}

Qwen3Config Qwen3Config::parse(const std::string& text)
{
    json root;
    // Parse errors from nlohmann::json are turned into ModelError.
    try {
        root = json::parse(text);
    } catch (const json::exception& error) {
        fail(std::string("not valid JSON (") + error.what() + ")");
    }
    if (!root.is_object())
        fail("not a JSON object");
    const json& thinker = object(root, "thinker_config", "");
    Qwen3Config config;
    config.audio = readAudio(object(thinker, "audio_config", "thinker_config."));
    config.text = readText(object(thinker, "text_config", "thinker_config."));
    config.audioTokenId = positive(thinker, "audio_token_id", "thinker_config.");
    config.audioStartTokenId = positive(thinker, "audio_start_token_id", "thinker_config.");
    config.audioEndTokenId = positive(thinker, "audio_end_token_id", "thinker_config.");
    // The ids must index the vocabulary, so each must be below vocab_size.
    for (const int id : {config.audioTokenId, config.audioStartTokenId, config.audioEndTokenId}) {
        if (id >= config.text.vocabulary)
            fail("thinker_config's audio token ids do not fit vocab_size");
    }
    // The encoder output replaces decoder embeddings directly, so the widths must match.
    if (config.audio.outputDim != config.text.hidden)
        fail("audio_config.output_dim differs from text_config.hidden_size");
    // Read from the root, not thinker_config. Absent leaves the list empty.
    const auto languages = root.find("support_languages");
    if (languages != root.end()) {
        if (!languages->is_array())
            fail("support_languages is not a list");
        for (const json& name : *languages) {
            if (!name.is_string())
                fail("support_languages holds a value that is not a name");
            config.supportedLanguages.push_back(name.get<std::string>());
        }
    }
    return config;
}

} // namespace qwen3
