#!/usr/bin/python3
"""Writes a random-weight Qwen3-ASR model folder in the published release layout.

    make_qwen3_model.py OUT_FOLDER TOKENIZER_FOLDER [--seed N] [--real]

config.json with the release's structure, model.safetensors laid out as the
safetensors writer lays it out (8-byte little-endian header length, compact JSON
header with __metadata__ {"format":"pt"} first, tensors sorted by name, every one
bf16, the header padded with spaces to a multiple of 8), the tokenizer files
copied from TOKENIZER_FOLDER, preprocessor_config.json and generation_config.json.
Small dimensions by default; --real uses the 0.6B model's. OUT_FOLDER-probe.txt
lists the first four stored bf16 values of a few tensors.
"""
import argparse
import json
import os
import shutil
import struct

import numpy as np

SMALL = dict(d_model=64, encoder_layers=2, encoder_attention_heads=4, encoder_ffn_dim=128, downsample_hidden_size=8,
             n_window=50, n_window_infer=200, hidden_size=64, num_hidden_layers=2, num_attention_heads=4,
             num_key_value_heads=2, head_dim=32, intermediate_size=96)
REAL = dict(d_model=896, encoder_layers=18, encoder_attention_heads=14, encoder_ffn_dim=3584, downsample_hidden_size=480,
            n_window=50, n_window_infer=800, hidden_size=1024, num_hidden_layers=28, num_attention_heads=16,
            num_key_value_heads=8, head_dim=128, intermediate_size=3072)
LANGUAGES = ["Chinese", "English", "Cantonese", "Arabic", "German", "French", "Spanish", "Portuguese", "Indonesian",
             "Italian", "Korean", "Russian", "Thai", "Vietnamese", "Japanese", "Turkish", "Hindi", "Malay", "Dutch",
             "Swedish", "Danish", "Finnish", "Polish", "Czech", "Filipino", "Persian", "Greek", "Romanian",
             "Hungarian", "Macedonian"]
VOCAB = 151936


def config_json(d):
    return {
        "architectures": ["Qwen3ASRForConditionalGeneration"],
        "model_type": "qwen3_asr",
        "support_languages": LANGUAGES,
        "thinker_config": {
            "audio_config": {
                "activation_function": "gelu", "d_model": d["d_model"], "downsample_hidden_size": d["downsample_hidden_size"],
                "encoder_attention_heads": d["encoder_attention_heads"], "encoder_ffn_dim": d["encoder_ffn_dim"],
                "encoder_layers": d["encoder_layers"], "max_source_positions": 1500, "n_window": d["n_window"],
                "n_window_infer": d["n_window_infer"], "num_mel_bins": 128, "output_dim": d["hidden_size"],
                "scale_embedding": False, "conv_chunksize": 500,
            },
            "audio_end_token_id": 151670, "audio_start_token_id": 151669, "audio_token_id": 151676,
            "model_type": "qwen3_asr_thinker",
            "text_config": {
                "attention_bias": False, "head_dim": d["head_dim"], "hidden_act": "silu", "hidden_size": d["hidden_size"],
                "intermediate_size": d["intermediate_size"], "max_position_embeddings": 65536, "model_type": "qwen3",
                "num_attention_heads": d["num_attention_heads"], "num_hidden_layers": d["num_hidden_layers"],
                "num_key_value_heads": d["num_key_value_heads"], "rms_norm_eps": 1e-06,
                "rope_scaling": {"interleaved": True, "mrope_section": [24, 20, 20], "rope_type": "default"},
                "rope_theta": 1000000, "tie_word_embeddings": True, "vocab_size": VOCAB,
            },
        },
        "torch_dtype": "bfloat16",
    }


def tensor_shapes(d):
    a = "thinker.audio_tower."
    c, dm, ffn = d["downsample_hidden_size"], d["d_model"], d["encoder_ffn_dim"]
    h, q, kv, inter = d["hidden_size"], d["num_attention_heads"] * d["head_dim"], d["num_key_value_heads"] * d["head_dim"], \
        d["intermediate_size"]
    shapes = {a + "conv2d1.weight": (c, 1, 3, 3), a + "conv2d1.bias": (c,), a + "conv2d2.weight": (c, c, 3, 3),
              a + "conv2d2.bias": (c,), a + "conv2d3.weight": (c, c, 3, 3), a + "conv2d3.bias": (c,),
              a + "conv_out.weight": (dm, c * 16), a + "ln_post.weight": (dm,), a + "ln_post.bias": (dm,),
              a + "proj1.weight": (dm, dm), a + "proj1.bias": (dm,), a + "proj2.weight": (h, dm), a + "proj2.bias": (h,)}
    for i in range(d["encoder_layers"]):
        p = f"{a}layers.{i}."
        for n in ("q", "k", "v", "out"):
            shapes[f"{p}self_attn.{n}_proj.weight"] = (dm, dm)
            shapes[f"{p}self_attn.{n}_proj.bias"] = (dm,)
        for n in ("self_attn_layer_norm", "final_layer_norm"):
            shapes[f"{p}{n}.weight"] = (dm,)
            shapes[f"{p}{n}.bias"] = (dm,)
        shapes[p + "fc1.weight"], shapes[p + "fc1.bias"] = (ffn, dm), (ffn,)
        shapes[p + "fc2.weight"], shapes[p + "fc2.bias"] = (dm, ffn), (dm,)
    m = "thinker.model."
    shapes[m + "embed_tokens.weight"] = (VOCAB, h)
    shapes[m + "norm.weight"] = (h,)
    shapes["thinker.lm_head.weight"] = (VOCAB, h)
    for i in range(d["num_hidden_layers"]):
        p = f"{m}layers.{i}."
        shapes[p + "input_layernorm.weight"] = (h,)
        shapes[p + "post_attention_layernorm.weight"] = (h,)
        shapes[p + "self_attn.q_proj.weight"] = (q, h)
        shapes[p + "self_attn.k_proj.weight"] = (kv, h)
        shapes[p + "self_attn.v_proj.weight"] = (kv, h)
        shapes[p + "self_attn.o_proj.weight"] = (h, q)
        shapes[p + "self_attn.q_norm.weight"] = (d["head_dim"],)
        shapes[p + "self_attn.k_norm.weight"] = (d["head_dim"],)
        shapes[p + "mlp.gate_proj.weight"] = (inter, h)
        shapes[p + "mlp.up_proj.weight"] = (inter, h)
        shapes[p + "mlp.down_proj.weight"] = (h, inter)
    return shapes


def to_bf16(values):
    """float32 -> bf16 bits, rounding to nearest even as PyTorch does."""
    bits = np.ascontiguousarray(values, dtype=np.float32).view(np.uint32)
    rounded = bits + 0x7FFF + ((bits >> 16) & 1)
    return (rounded >> 16).astype("<u2")


def random_tensor(rng, name, shape):
    if name.endswith("norm.weight") or name.endswith("layernorm.weight") or name.endswith("ln_post.weight"):
        return 1.0 + 0.1 * rng.standard_normal(shape)
    if name.endswith(".bias"):
        return 0.05 * rng.standard_normal(shape)
    fan_in = int(np.prod(shape[1:]))
    return rng.standard_normal(shape) / np.sqrt(fan_in)


def write_safetensors(path, tensors):
    """tensors: name -> (shape, bf16 bits). Same bytes as the safetensors writer."""
    names = sorted(tensors)  # one dtype: descending alignment leaves name order
    header, offset = {"__metadata__": {"format": "pt"}}, 0
    for name in names:
        shape, bits = tensors[name]
        header[name] = {"dtype": "BF16", "shape": list(shape), "data_offsets": [offset, offset + bits.nbytes]}
        offset += bits.nbytes
    text = json.dumps(header, separators=(",", ":")).encode("utf-8")
    text += b" " * ((8 - len(text) % 8) % 8)
    with open(path, "wb") as f:
        f.write(struct.pack("<Q", len(text)))
        f.write(text)
        for name in names:
            f.write(tensors[name][1].tobytes())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("tokenizer")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--real", action="store_true")
    args = parser.parse_args()
    dims = REAL if args.real else SMALL
    rng = np.random.default_rng(args.seed)
    os.makedirs(args.out, exist_ok=True)
    tensors = {}
    for name, shape in tensor_shapes(dims).items():
        if name == "thinker.lm_head.weight":
            continue
        values = random_tensor(rng, name, shape)
        if name == "thinker.model.embed_tokens.weight":
            values *= 0.02 * np.sqrt(shape[1])  # std 0.02, as the model was initialised
        tensors[name] = (shape, to_bf16(values))
    tensors["thinker.lm_head.weight"] = tensors["thinker.model.embed_tokens.weight"]  # tied: same values
    write_safetensors(os.path.join(args.out, "model.safetensors"), tensors)
    with open(os.path.join(args.out, "config.json"), "w") as f:
        json.dump(config_json(dims), f, indent=2)
    with open(os.path.join(args.out, "preprocessor_config.json"), "w") as f:
        json.dump({"chunk_length": 30, "feature_extractor_type": "WhisperFeatureExtractor", "feature_size": 128,
                   "hop_length": 160, "n_fft": 400, "n_samples": 480000, "nb_max_frames": 3000,
                   "padding_side": "right", "padding_value": 0.0, "processor_class": "Qwen3ASRProcessor",
                   "return_attention_mask": True, "sampling_rate": 16000}, f, indent=2)
    with open(os.path.join(args.out, "generation_config.json"), "w") as f:
        json.dump({"do_sample": False, "eos_token_id": [151643, 151645], "pad_token_id": 151643}, f, indent=2)
    for name in ("vocab.json", "merges.txt", "tokenizer_config.json"):
        shutil.copyfile(os.path.join(args.tokenizer, name), os.path.join(args.out, name))
    with open(args.out.rstrip("/") + "-probe.txt", "w") as f:
        for name in ("thinker.audio_tower.conv2d1.weight", "thinker.model.embed_tokens.weight",
                     "thinker.model.layers.1.mlp.down_proj.weight"):
            f.write(name + " " + " ".join(str(int(v)) for v in tensors[name][1].reshape(-1)[:4]) + "\n")


if __name__ == "__main__":
    main()
