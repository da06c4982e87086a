#!/usr/bin/python3
"""Reference forward pass of Qwen3-ASR in NumPy, written from the published architecture.

    qwen3_reference.py MODEL_FOLDER AUDIO.wav OUT_FOLDER [--steps N] [--language NAME]

--language also decodes with the language forced ("language NAME<asr_text>" after the
prompt, encoded by the independent tokenizer in qwen3_bpe.py) into greedy_tokens_forced.

Reads config.json and model.safetensors (bf16) with the standard library and NumPy,
computes Whisper's log-mel features (128 Slaney filters, no padding to 30 s), the
audio encoder (chunked 3x3 stride-2 convolutions, windowed attention), the prompt,
the Qwen3 decoder's first-step logits and up to N greedy tokens, and writes each
stage as OUT_FOLDER/<stage>.f32: int32 rows, int32 cols, then rows*cols float32.
"""
import argparse
import json
import math
import os
import struct
import wave

import numpy as np

from qwen3_bpe import Tokenizer

PROMPT_HEAD = [151644, 8948, 198, 151645, 198, 151644, 872, 198, 151669]
PROMPT_TAIL = [151670, 151645, 198, 151644, 77091, 198]
STOP = (151645, 151643)


def read_safetensors(path):
    with open(path, "rb") as f:
        data = f.read()
    (n,) = struct.unpack("<Q", data[:8])
    header = json.loads(data[8:8 + n])
    out = {}
    for name, info in header.items():
        if name == "__metadata__":
            continue
        assert info["dtype"] == "BF16", name
        begin, end = info["data_offsets"]
        bits = np.frombuffer(data, dtype="<u2", count=(end - begin) // 2, offset=8 + n + begin)
        out[name] = (bits.astype(np.uint32) << 16).view(np.float32).reshape(info["shape"])
    return out


def read_wav(path):
    with wave.open(path) as w:
        assert w.getsampwidth() == 2 and w.getnchannels() == 1 and w.getframerate() == 16000
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float32) / 32768.0


def slaney_mel_filters(mels=128, n_fft=400, rate=16000):
    def hz_to_mel(f):
        f = np.asarray(f, dtype=np.float64)
        return np.where(f < 1000.0, 3.0 * f / 200.0, 15.0 + np.log(np.maximum(f, 1e-10) / 1000.0) * 27.0 / np.log(6.4))

    def mel_to_hz(m):
        return np.where(m < 15.0, 200.0 * m / 3.0, 1000.0 * np.exp(np.log(6.4) / 27.0 * (m - 15.0)))

    fft_freqs = np.linspace(0, rate / 2, n_fft // 2 + 1)
    edges = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(rate / 2), mels + 2))
    filters = np.zeros((mels, len(fft_freqs)))
    for m in range(mels):
        lower = (fft_freqs - edges[m]) / (edges[m + 1] - edges[m])
        upper = (edges[m + 2] - fft_freqs) / (edges[m + 2] - edges[m + 1])
        filters[m] = np.maximum(0.0, np.minimum(lower, upper)) * 2.0 / (edges[m + 2] - edges[m])
    return filters


def log_mel(samples):
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(400) / 400)  # periodic Hann
    padded = np.pad(samples.astype(np.float64), 200, mode="reflect")
    frames = 1 + (len(padded) - 400) // 160
    stft = np.stack([np.fft.rfft(padded[i * 160:i * 160 + 400] * window) for i in range(frames)])
    power = np.abs(stft) ** 2
    mel = power[:-1] @ slaney_mel_filters().T  # drop the last frame
    log = np.log10(np.maximum(mel, 1e-10))
    log = np.maximum(log, log.max() - 8.0)
    return ((log + 4.0) / 4.0).astype(np.float32)  # [frames, 128]


def gelu(x):
    from math import erf
    return 0.5 * x * (1.0 + np.vectorize(erf)(x / math.sqrt(2.0)))


def layer_norm(x, w, b, eps=1e-5):
    mean = x.mean(-1, keepdims=True)
    var = ((x - mean) ** 2).mean(-1, keepdims=True)
    return (x - mean) / np.sqrt(var + eps) * w + b


def conv2d_s2(x, w, b):
    """x [C, H, W], w [O, C, 3, 3], stride 2, padding 1 -> [O, H', W']."""
    c, h, wd = x.shape
    ho, wo = (h - 1) // 2 + 1, (wd - 1) // 2 + 1
    xp = np.pad(x, ((0, 0), (1, 1), (1, 1)))
    out = np.zeros((w.shape[0], ho, wo))
    for kh in range(3):
        for kw in range(3):
            patch = xp[:, kh:kh + 2 * ho:2, kw:kw + 2 * wo:2]  # [C, ho, wo]
            out += np.einsum("oc,chw->ohw", w[:, :, kh, kw], patch)
    return out + b[:, None, None]


def sinusoids(length, channels):
    half = channels // 2
    rates = np.exp(-np.log(10000.0) / (half - 1) * np.arange(half))
    t = np.arange(length)[:, None] * rates[None, :]
    return np.concatenate([np.sin(t), np.cos(t)], axis=1)


def encoder_front(w, cfg, feats):
    a, p = cfg["audio_config"], "thinker.audio_tower."
    chunk = 2 * a["n_window"]
    pos = sinusoids(chunk, a["d_model"])
    outs = []
    for start in range(0, len(feats), chunk):
        piece = feats[start:start + chunk]
        keep = (len(piece) + 7) // 8
        piece = np.pad(piece, ((0, chunk - len(piece)), (0, 0)))
        x = piece.T[None].astype(np.float64)  # [1, mels, frames]
        for i in (1, 2, 3):
            x = gelu(conv2d_s2(x, w[f"{p}conv2d{i}.weight"], w[f"{p}conv2d{i}.bias"]))
        ch, fr, tm = x.shape
        flat = x.transpose(2, 0, 1).reshape(tm, ch * fr)  # feature = channel * freq + f
        y = flat @ w[p + "conv_out.weight"].T + pos[:tm]
        outs.append(y[:keep])
    return np.concatenate(outs)


def encoder_layer(w, cfg, i, x):
    a, p = cfg["audio_config"], f"thinker.audio_tower.layers.{i}."
    heads = a["encoder_attention_heads"]
    hd = a["d_model"] // heads
    window = (2 * a["n_window"] + 7) // 8 * (a["n_window_infer"] // (2 * a["n_window"]))
    h = layer_norm(x, w[p + "self_attn_layer_norm.weight"], w[p + "self_attn_layer_norm.bias"])
    proj = lambda n, v: v @ w[f"{p}self_attn.{n}_proj.weight"].T + w[f"{p}self_attn.{n}_proj.bias"]
    q, k, v = proj("q", h), proj("k", h), proj("v", h)
    out = np.zeros_like(q)
    for s in range(0, len(x), window):
        e = min(s + window, len(x))
        for hh in range(heads):
            cols = slice(hh * hd, (hh + 1) * hd)
            scores = q[s:e, cols] @ k[s:e, cols].T / math.sqrt(hd)
            scores = np.exp(scores - scores.max(-1, keepdims=True))
            out[s:e, cols] = (scores / scores.sum(-1, keepdims=True)) @ v[s:e, cols]
    x = x + proj("out", out)
    h = layer_norm(x, w[p + "final_layer_norm.weight"], w[p + "final_layer_norm.bias"])
    h = gelu(h @ w[p + "fc1.weight"].T + w[p + "fc1.bias"]) @ w[p + "fc2.weight"].T + w[p + "fc2.bias"]
    return x + h


def encoder_tail(w, x):
    p = "thinker.audio_tower."
    x = layer_norm(x, w[p + "ln_post.weight"], w[p + "ln_post.bias"])
    x = gelu(x @ w[p + "proj1.weight"].T + w[p + "proj1.bias"])
    return x @ w[p + "proj2.weight"].T + w[p + "proj2.bias"]


def rms_norm(x, weight, eps):
    return x / np.sqrt((x * x).mean(-1, keepdims=True) + eps) * weight


def rope(x, positions, theta):
    """x [T, heads, d]: NeoX rotate-half."""
    d = x.shape[-1]
    inv = theta ** (-np.arange(0, d, 2) / d)
    ang = positions[:, None] * inv[None, :]
    cos, sin = np.cos(ang)[:, None, :], np.sin(ang)[:, None, :]
    x1, x2 = x[..., :d // 2], x[..., d // 2:]
    return np.concatenate([x1 * cos - x2 * sin, x2 * cos + x1 * sin], axis=-1)


class Decoder:
    def __init__(self, w, cfg):
        self.w, self.t = w, cfg["text_config"]
        self.cache = [([], []) for _ in range(self.t["num_hidden_layers"])]

    def forward(self, x, first_position):
        t, w = self.t, self.w
        heads, kvh, hd, eps = t["num_attention_heads"], t["num_key_value_heads"], t["head_dim"], t["rms_norm_eps"]
        positions = np.arange(first_position, first_position + len(x), dtype=np.float64)
        for i in range(t["num_hidden_layers"]):
            p = f"thinker.model.layers.{i}."
            h = rms_norm(x, w[p + "input_layernorm.weight"], eps)
            q = (h @ w[p + "self_attn.q_proj.weight"].T).reshape(len(x), heads, hd)
            k = (h @ w[p + "self_attn.k_proj.weight"].T).reshape(len(x), kvh, hd)
            v = (h @ w[p + "self_attn.v_proj.weight"].T).reshape(len(x), kvh, hd)
            q = rope(rms_norm(q, w[p + "self_attn.q_norm.weight"], eps), positions, t["rope_theta"])
            k = rope(rms_norm(k, w[p + "self_attn.k_norm.weight"], eps), positions, t["rope_theta"])
            keys, values = self.cache[i]
            keys.append(k)
            values.append(v)
            K, V = np.concatenate(keys), np.concatenate(values)
            out = np.zeros((len(x), heads, hd))
            for hh in range(heads):
                g = hh // (heads // kvh)
                scores = q[:, hh] @ K[:, g].T / math.sqrt(hd)
                mask = np.arange(len(K))[None, :] > positions[:, None]
                scores = np.where(mask, -np.inf, scores)
                scores = np.exp(scores - scores.max(-1, keepdims=True))
                out[:, hh] = (scores / scores.sum(-1, keepdims=True)) @ V[:, g]
            x = x + out.reshape(len(x), heads * hd) @ w[p + "self_attn.o_proj.weight"].T
            h = rms_norm(x, w[p + "post_attention_layernorm.weight"], eps)
            gate = h @ w[p + "mlp.gate_proj.weight"].T
            up = h @ w[p + "mlp.up_proj.weight"].T
            x = x + (gate / (1.0 + np.exp(-gate)) * up) @ w[p + "mlp.down_proj.weight"].T
        return rms_norm(x[-1:], w["thinker.model.norm.weight"], eps) @ w["thinker.model.embed_tokens.weight"].T


def write_stage(folder, name, values):
    values = np.atleast_2d(np.asarray(values, dtype=np.float32))
    with open(os.path.join(folder, name + ".f32"), "wb") as f:
        f.write(struct.pack("<ii", *values.shape))
        f.write(values.tobytes())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("model")
    parser.add_argument("audio")
    parser.add_argument("out")
    parser.add_argument("--steps", type=int, default=24)
    parser.add_argument("--seconds", type=float, default=0)
    parser.add_argument("--language")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.model, "config.json")) as f:
        cfg = json.load(f)["thinker_config"]
    w = read_safetensors(os.path.join(args.model, "model.safetensors"))
    samples = read_wav(args.audio)
    if args.seconds:
        samples = samples[:int(args.seconds * 16000)]

    feats = log_mel(samples)
    write_stage(args.out, "features", feats)
    x = encoder_front(w, cfg, feats)
    write_stage(args.out, "encoder_front", x)
    for i in range(cfg["audio_config"]["encoder_layers"]):
        x = encoder_layer(w, cfg, i, x)
        if i == 0:
            write_stage(args.out, "encoder_layer0", x)
    audio = encoder_tail(w, x)
    write_stage(args.out, "encoder_output", audio)

    ids = PROMPT_HEAD + [cfg["audio_token_id"]] * len(audio) + PROMPT_TAIL
    logits, tokens = greedy(w, cfg, ids, audio, args.steps)
    write_stage(args.out, "first_logits", logits)
    write_stage(args.out, "greedy_tokens", np.array(tokens, dtype=np.float32))
    if args.language:
        forced = ids + Tokenizer(args.model).encode(f"language {args.language}<asr_text>")
        _, tokens = greedy(w, cfg, forced, audio, args.steps)
        write_stage(args.out, "greedy_tokens_forced", np.array(tokens, dtype=np.float32))


def greedy(w, cfg, ids, audio, steps):
    """First-step logits and up to `steps` greedy tokens after the prompt `ids`."""
    embed = w["thinker.model.embed_tokens.weight"]
    x = embed[ids].astype(np.float64)
    x[len(PROMPT_HEAD):len(PROMPT_HEAD) + len(audio)] = audio
    decoder = Decoder(w, cfg)
    first = logits = decoder.forward(x, 0)
    tokens, position = [], len(ids)
    for _ in range(steps):
        token = int(np.argmax(logits[-1]))
        tokens.append(token)
        if token in STOP:
            break
        logits = decoder.forward(embed[[token]].astype(np.float64), position)
        position += 1
    return first, tokens


if __name__ == "__main__":
    main()
