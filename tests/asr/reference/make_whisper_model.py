"""Writes a random-weight Whisper model in whisper.cpp's ggml format on a real vocabulary.

usage: make_whisper_model.py BASE.bin OUT.bin [--state N --heads N --audio-layers N
       --text-layers N --type f16|f32|q8_0|q5_0|q5_1|q4_0|q4_1 --seed N]
BASE.bin supplies n_vocab, the mel filters and the vocabulary (a vocabulary fixture).
"""
import argparse
import struct

import numpy as np

import ggml_whisper as ggml

AUDIO_CTX = 1500
TEXT_CTX = 448


def sinusoids(length, channels):
    increment = np.log(10000) / (channels // 2 - 1)
    inverse = np.exp(-increment * np.arange(channels // 2))
    scaled = np.arange(length)[:, None] * inverse[None, :]
    return np.concatenate([np.sin(scaled), np.cos(scaled)], axis=1)


def make_tensors(rng, hp):
    """(name, array, role) with role 'matrix', 'conv' or 'plain' (kept f32)."""
    d, mels = hp["n_audio_state"], hp["n_mels"]

    def normal(*shape, scale):
        return (rng.standard_normal(shape) * scale).astype(np.float32)

    def linear(name, out, inp, bias=True):
        items = [(name + ".weight", normal(out, inp, scale=1.0 / np.sqrt(inp)), "matrix")]
        if bias:
            items.append((name + ".bias", normal(out, scale=0.05), "plain"))
        return items

    def norm(name):
        return [(name + ".weight", 1.0 + normal(d, scale=0.1), "plain"), (name + ".bias", normal(d, scale=0.1), "plain")]

    def attention(name):
        return (linear(name + ".query", d, d) + linear(name + ".key", d, d, bias=False)
                + linear(name + ".value", d, d) + linear(name + ".out", d, d))

    def mlp(name):
        return linear(name + ".mlp.0", 4 * d, d) + linear(name + ".mlp.2", d, 4 * d)

    items = [("encoder.positional_embedding", sinusoids(AUDIO_CTX, d), "plain"),
             ("encoder.conv1.weight", normal(d, mels, 3, scale=1.0 / np.sqrt(3 * mels)), "conv"),
             ("encoder.conv1.bias", normal(d, 1, scale=0.05), "plain"),
             ("encoder.conv2.weight", normal(d, d, 3, scale=1.0 / np.sqrt(3 * d)), "conv"),
             ("encoder.conv2.bias", normal(d, 1, scale=0.05), "plain")]
    # Within a block, the order of the PyTorch state dict the converter walks: each
    # sub-layer's weights, then its layer norm.
    for i in range(hp["n_audio_layer"]):
        p = f"encoder.blocks.{i}"
        items += attention(p + ".attn") + norm(p + ".attn_ln") + mlp(p) + norm(p + ".mlp_ln")
    items += norm("encoder.ln_post")
    # Embeddings scaled so logits spread over several units: greedy choices are clear-cut.
    items += [("decoder.positional_embedding", normal(TEXT_CTX, d, scale=0.1), "plain"),
              ("decoder.token_embedding.weight", normal(hp["n_vocab"], d, scale=3.0 / np.sqrt(d)), "matrix")]
    for i in range(hp["n_text_layer"]):
        p = f"decoder.blocks.{i}"
        items += (attention(p + ".attn") + norm(p + ".attn_ln") + attention(p + ".cross_attn")
                  + norm(p + ".cross_attn_ln") + mlp(p) + norm(p + ".mlp_ln"))
    items += norm("decoder.ln")
    return items


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("base")
    parser.add_argument("out")
    parser.add_argument("--state", type=int, default=64)
    parser.add_argument("--heads", type=int, default=4)
    parser.add_argument("--audio-layers", type=int, default=2)
    parser.add_argument("--text-layers", type=int, default=2)
    parser.add_argument("--type", default="f16", choices=sorted(ggml.FILE_TYPES))
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    hparams, filters, vocab_section, _, _, _ = ggml.read_base(args.base)
    hparams.update(n_audio_ctx=AUDIO_CTX, n_audio_state=args.state, n_audio_head=args.heads,
                   n_audio_layer=args.audio_layers, n_text_ctx=TEXT_CTX, n_text_state=args.state,
                   n_text_head=args.heads, n_text_layer=args.text_layers, n_mels=filters.shape[0],
                   ftype=ggml.FILE_TYPES[args.type])
    rng = np.random.default_rng(args.seed)
    with open(args.out, "wb") as out:
        out.write(struct.pack("<I", ggml.MAGIC))
        out.write(struct.pack("<11i", *[hparams[name] for name in ggml.HPARAM_NAMES]))
        out.write(struct.pack("<ii", *filters.shape) + filters.astype("<f4").tobytes())
        out.write(vocab_section)
        for name, array, role in make_tensors(rng, hparams):
            if role == "plain" or args.type == "f32":
                kind = "f32"
            elif role == "conv" or args.type == "f16":
                kind = "f16"
            else:
                kind = args.type
            out.write(ggml.tensor_record(name, array, kind))


if __name__ == "__main__":
    main()
