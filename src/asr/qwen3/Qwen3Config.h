#pragma once
// The values of a Qwen3-ASR release's config.json that the recognizer relies on,
// each checked when read.

#include <string>
#include <vector>

namespace qwen3 {

struct AudioEncoderConfig {
    int dModel = 0; // d_model
    int layers = 0; // encoder_layers
    int heads = 0; // encoder_attention_heads
    int ffnDim = 0; // encoder_ffn_dim
    int outputDim = 0; // output_dim (the decoder's hidden size)
    int downsampleChannels = 0; // downsample_hidden_size
    int melBins = 0; // num_mel_bins
    int window = 0; // n_window: a convolution chunk is 2 * window frames
    int windowInfer = 0; // n_window_infer: attention spans windowInfer / chunkFrames chunks

    int headDim() const { return dModel / heads; }
    int chunkFrames() const { return 2 * window; }
    // Frequency bins and time steps left after three stride-2 convolutions.
    int reducedMels() const { return (melBins + 7) / 8; }
    int tokensPerChunk() const { return (chunkFrames() + 7) / 8; }
    int attentionWindowTokens() const { return tokensPerChunk() * (windowInfer / chunkFrames()); }
};

struct TextDecoderConfig {
    int hidden = 0; // hidden_size
    int layers = 0; // num_hidden_layers
    int heads = 0; // num_attention_heads
    int kvHeads = 0; // num_key_value_heads
    int headDim = 0; // head_dim (not hidden / heads: q is heads * headDim wide)
    int intermediate = 0; // intermediate_size
    int vocabulary = 0; // vocab_size
    float rmsEpsilon = 0; // rms_norm_eps
    double ropeTheta = 0; // rope_theta
    bool tiedEmbeddings = true; // tie_word_embeddings
};

struct Qwen3Config {
    AudioEncoderConfig audio;
    TextDecoderConfig text;
    int audioTokenId = 0; // audio_token_id (the pad the audio embeddings replace)
    int audioStartTokenId = 0;
    int audioEndTokenId = 0;
    std::vector<std::string> supportedLanguages; // support_languages: English names

    // Reads and checks config.json; throws asr::ModelError naming the value.
    static Qwen3Config read(const std::string& path);
    static Qwen3Config parse(const std::string& text);
};

} // namespace qwen3
