"""Writes the small seed corpus of the fuzz targets (committed under corpus/).

usage: make_seeds.py OUTDIR
"""
import os
import struct
import sys
import wave

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "reference"))
import ggml_whisper as ggml  # noqa: E402


def tiny_model(n_vocab, tokens, kind):
    """A structurally complete model in miniature: width 4, one layer each, one mel band."""
    d, mels = 4, 1
    hp = dict(n_vocab=n_vocab, n_audio_ctx=1500, n_audio_state=d, n_audio_head=1, n_audio_layer=1,
              n_text_ctx=8, n_text_state=d, n_text_head=1, n_text_layer=1, n_mels=mels, ftype=ggml.FILE_TYPES[kind])
    rng = np.random.default_rng(7)
    out = struct.pack("<I", ggml.MAGIC) + struct.pack("<11i", *[hp[n] for n in ggml.HPARAM_NAMES])
    out += struct.pack("<ii", mels, 201) + np.zeros(mels * 201, "<f4").tobytes()
    out += struct.pack("<i", len(tokens)) + b"".join(struct.pack("<I", len(t)) + t for t in tokens)

    def add(name, shape, matrix=False):
        nonlocal out
        kind_here = kind if matrix else "f32"
        out += ggml.tensor_record(name, rng.standard_normal(shape).astype(np.float32), kind_here)

    def attention(p):
        for part in ("query", "key", "value", "out"):
            add(f"{p}.{part}.weight", (d, d), True)
            if part != "key":
                add(f"{p}.{part}.bias", (d,))

    def block(p, cross):
        for norm in (["attn_ln", "cross_attn_ln", "mlp_ln"] if cross else ["attn_ln", "mlp_ln"]):
            add(f"{p}.{norm}.weight", (d,))
            add(f"{p}.{norm}.bias", (d,))
        attention(p + ".attn")
        if cross:
            attention(p + ".cross_attn")
        add(f"{p}.mlp.0.weight", (4 * d, d), True)
        add(f"{p}.mlp.0.bias", (4 * d,))
        add(f"{p}.mlp.2.weight", (d, 4 * d), True)
        add(f"{p}.mlp.2.bias", (d,))

    add("encoder.positional_embedding", (1500, d))
    add("encoder.conv1.weight", (d, mels, 3))
    add("encoder.conv1.bias", (d, 1))
    add("encoder.conv2.weight", (d, d, 3))
    add("encoder.conv2.bias", (d, 1))
    block("encoder.blocks.0", False)
    add("encoder.ln_post.weight", (d,))
    add("encoder.ln_post.bias", (d,))
    add("decoder.positional_embedding", (8, d))
    add("decoder.token_embedding.weight", (n_vocab, d), True)
    block("decoder.blocks.0", True)
    add("decoder.ln.weight", (d,))
    add("decoder.ln.bias", (d,))
    return out


def write_wav(path, rate, channels, width, frames):
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(bytes((i * 37) % 256 for i in range(frames * channels * width)))


def main():
    out = sys.argv[1]
    model_dir, audio_dir = os.path.join(out, "model"), os.path.join(out, "audio")
    os.makedirs(model_dir, exist_ok=True)
    os.makedirs(audio_dir, exist_ok=True)
    tokens = [b"!", b"\"", b" hello"]
    for kind in ("f32", "f16"):  # block types need rows of 32, too large for a seed
        model = tiny_model(32, tokens, kind)
        open(os.path.join(model_dir, f"tiny-{kind}.bin"), "wb").write(model)
    open(os.path.join(model_dir, "header-only.bin"), "wb").write(tiny_model(32, tokens, "f16")[:48])
    write_wav(os.path.join(audio_dir, "mono-16k-pcm16.wav"), 16000, 1, 2, 400)
    write_wav(os.path.join(audio_dir, "stereo-44k-pcm16.wav"), 44100, 2, 2, 300)
    write_wav(os.path.join(audio_dir, "mono-8k-u8.wav"), 8000, 1, 1, 200)
    write_wav(os.path.join(audio_dir, "empty.wav"), 22050, 1, 2, 0)


if __name__ == "__main__":
    main()
