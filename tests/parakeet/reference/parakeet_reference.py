#!/usr/bin/python3
"""Reference forward pass of Parakeet TDT in NumPy, written from the published architecture.

Reads a .nemo archive with the standard library (tarfile, zipfile, a restricted unpickler),
runs the front end, the FastConformer encoder, the LSTM prediction network, the joint and
greedy TDT decoding on a 16-bit mono 16 kHz WAV file, and writes every stage for the C++
parity tests:

    parakeet_reference.py MODEL.nemo AUDIO.wav OUT_FOLDER [--seconds S | --samples N]

Each stage is OUT_FOLDER/<stage>.f32: int32 rows, int32 cols, then rows*cols float32.
"""
import argparse
import io
import math
import os
import pickle
import tarfile
import wave
import zipfile

import numpy as np
import yaml

DTYPES = {"FloatStorage": np.float32, "LongStorage": np.int64}


def read_nemo(path):
    with tarfile.open(path) as tar:
        files = {os.path.basename(m.name): tar.extractfile(m).read() for m in tar.getmembers() if m.isfile()}
    config = yaml.safe_load(files["model_config.yaml"])
    tokenizer = next(v for k, v in files.items() if k.endswith("tokenizer.model"))
    z = zipfile.ZipFile(io.BytesIO(files["model_weights.ckpt"]))
    names = z.namelist()
    prefix = next(n for n in names if n.endswith("data.pkl"))[: -len("data.pkl")]

    class Unpickler(pickle.Unpickler):
        def find_class(self, module, name):
            if (module, name) == ("collections", "OrderedDict"):
                import collections
                return collections.OrderedDict
            if (module, name) == ("torch._utils", "_rebuild_tensor_v2"):
                def rebuild(storage, offset, size, stride, *rest):
                    itemsize = storage.itemsize
                    return np.lib.stride_tricks.as_strided(
                        storage[offset:], shape=size, strides=[s * itemsize for s in stride]).copy()
                return rebuild
            if module == "torch" and name in DTYPES:
                return name
            raise pickle.UnpicklingError(f"unexpected global {module}.{name}")

        def persistent_load(self, pid):
            _, kind, key, _, numel = pid
            return np.frombuffer(z.read(prefix + "data/" + key), dtype=np.dtype(DTYPES[kind]).newbyteorder("<"))[:numel]

    weights = Unpickler(io.BytesIO(z.read(prefix + "data.pkl"))).load()
    return config, {k: np.asarray(v, dtype=np.float32) for k, v in weights.items()}, tokenizer


def read_wav(path, seconds, count):
    with wave.open(path) as w:
        assert w.getframerate() == 16000 and w.getnchannels() == 1 and w.getsampwidth() == 2
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float32) / 32768.0
    if seconds:
        data = data[: int(seconds * 16000)]
    if count:
        data = data[:count]
    return data


def features(samples, W):
    x = np.concatenate([samples[:1], samples[1:] - 0.97 * samples[:-1]]).astype(np.float64)
    n_fft, hop = 512, 160
    window = np.zeros(n_fft)
    win = W["preprocessor.featurizer.window"].astype(np.float64)
    left = (n_fft - len(win)) // 2
    window[left : left + len(win)] = win
    padded = np.pad(x, (n_fft // 2, n_fft // 2))
    frames = 1 + (len(padded) - n_fft) // hop
    idx = np.arange(n_fft)[None, :] + hop * np.arange(frames)[:, None]
    spec = np.fft.rfft(padded[idx] * window[None, :], axis=1)
    power = spec.real ** 2 + spec.imag ** 2
    fb = W["preprocessor.featurizer.fb"][0].astype(np.float64)
    mel = np.log(power @ fb.T + 2.0 ** -24)  # [frames, mels]
    # NeMo's feature length: the centred STFT's frame count less one.
    valid = (len(samples) + 2 * (n_fft // 2) - n_fft) // hop
    v = mel[:valid]
    mean = v.mean(axis=0)
    std = np.sqrt(((v - mean) ** 2).sum(axis=0) / (valid - 1)) + 1e-5
    out = (mel - mean) / std
    out[valid:] = 0.0
    return out.astype(np.float32), valid


def conv2d(x, w, b, stride, groups):
    # x [C, H, W], w [O, C/groups, kh, kw], padding 1 for 3x3, 0 for 1x1
    kh = w.shape[2]
    pad = kh // 2
    C, H, Wd = x.shape
    xp = np.pad(x, ((0, 0), (pad, pad), (pad, pad)))
    Ho = (H + 2 * pad - kh) // stride + 1
    Wo = (Wd + 2 * pad - kh) // stride + 1
    O = w.shape[0]
    out = np.zeros((O, Ho, Wo), dtype=np.float64)
    cin = C // groups
    opg = O // groups
    for g in range(groups):
        xs = xp[g * cin : (g + 1) * cin]
        for i in range(kh):
            for j in range(kh):
                patch = xs[:, i : i + stride * Ho : stride, j : j + stride * Wo : stride]  # [cin, Ho, Wo]
                wk = w[g * opg : (g + 1) * opg, :, i, j]  # [opg, cin]
                out[g * opg : (g + 1) * opg] += np.einsum("oc,chw->ohw", wk, patch)
    return out + b[:, None, None]


def subsample(feats, valid, W):
    """NeMo's masked subsampling: every time row at or past the current valid length is zeroed
    before each layer, and the length shrinks with each strided convolution."""
    relu = lambda v: np.maximum(v, 0)
    p = "encoder.pre_encode."
    # The features [T, F] are an image of one channel, height T (time), width F (mel bands).
    layers = [("conv", 0, 2, False), ("relu",)]
    for first in (2, 5):
        layers += [("conv", first, 2, True), ("conv", first + 1, 1, False), ("relu",)]
    x = feats[None].astype(np.float64)
    length = valid
    for layer in layers:
        x[:, length:, :] = 0.0
        if layer[0] == "relu":
            x = relu(x)
            continue
        _, index, stride, depthwise = layer
        x = conv2d(x, W[p + f"conv.{index}.weight"], W[p + f"conv.{index}.bias"], stride, x.shape[0] if depthwise else 1)
        if stride == 2:
            length = (length + 2 - 3) // 2 + 1
    x[:, length:, :] = 0.0
    C, T, F = x.shape
    flat = np.transpose(x, (1, 0, 2)).reshape(T, C * F)
    return (flat @ W[p + "out.weight"].T + W[p + "out.bias"])[:length]


def layer_norm(x, g, b):
    m = x.mean(-1, keepdims=True)
    v = ((x - m) ** 2).mean(-1, keepdims=True)
    return (x - m) / np.sqrt(v + 1e-5) * g + b


def swish(x):
    return x / (1 + np.exp(-x))


def rel_positions(L, d):
    pos = np.arange(L - 1, -L, -1, dtype=np.float64)[:, None]
    div = np.exp(np.arange(0, d, 2, dtype=np.float64) * -(math.log(10000.0) / d))
    pe = np.zeros((2 * L - 1, d))
    pe[:, 0::2] = np.sin(pos * div)
    pe[:, 1::2] = np.cos(pos * div)
    return pe


def rel_shift(x):
    h, q, p = x.shape
    x = np.pad(x, ((0, 0), (0, 0), (1, 0))).reshape(h, p + 1, q)
    return x[:, 1:].reshape(h, q, p)


def self_attention(x, W, p, heads):
    L, d = x.shape
    dk = d // heads
    q = (x @ W[p + "linear_q.weight"].T).reshape(L, heads, dk).transpose(1, 0, 2)
    k = (x @ W[p + "linear_k.weight"].T).reshape(L, heads, dk).transpose(1, 0, 2)
    v = (x @ W[p + "linear_v.weight"].T).reshape(L, heads, dk).transpose(1, 0, 2)
    pos = (rel_positions(L, d) @ W[p + "linear_pos.weight"].T).reshape(2 * L - 1, heads, dk).transpose(1, 0, 2)
    qu = q + W[p + "pos_bias_u"][:, None, :]
    qv = q + W[p + "pos_bias_v"][:, None, :]
    ac = qu @ k.transpose(0, 2, 1)
    bd = rel_shift(qv @ pos.transpose(0, 2, 1))[:, :, :L]
    scores = (ac + bd) / math.sqrt(dk)
    scores = np.exp(scores - scores.max(-1, keepdims=True))
    scores /= scores.sum(-1, keepdims=True)
    out = (scores @ v).transpose(1, 0, 2).reshape(L, d)
    return out @ W[p + "linear_out.weight"].T


def conv_module(x, W, p):
    L, d = x.shape
    y = x @ W[p + "pointwise_conv1.weight"][:, :, 0].T
    y = y[:, :d] * (1 / (1 + np.exp(-y[:, d:])))
    k = W[p + "depthwise_conv.weight"][:, 0, :]  # [d, 9]
    pad = k.shape[1] // 2
    yp = np.pad(y, ((pad, pad), (0, 0)))
    z = np.zeros_like(y)
    for j in range(k.shape[1]):
        z += yp[j : j + L] * k[:, j]
    z = (z - W[p + "batch_norm.running_mean"]) / np.sqrt(W[p + "batch_norm.running_var"] + 1e-5)
    z = z * W[p + "batch_norm.weight"] + W[p + "batch_norm.bias"]
    return swish(z) @ W[p + "pointwise_conv2.weight"][:, :, 0].T


def feed_forward(x, W, p):
    return swish(x @ W[p + "linear1.weight"].T) @ W[p + "linear2.weight"].T


def conformer_layer(x, W, n, heads):
    p = f"encoder.layers.{n}."
    ln = lambda name, v: layer_norm(v, W[p + name + ".weight"], W[p + name + ".bias"])
    x = x + 0.5 * feed_forward(ln("norm_feed_forward1", x), W, p + "feed_forward1.")
    x = x + self_attention(ln("norm_self_att", x), W, p + "self_attn.", heads)
    x = x + conv_module(ln("norm_conv", x), W, p + "conv.")
    x = x + 0.5 * feed_forward(ln("norm_feed_forward2", x), W, p + "feed_forward2.")
    return ln("norm_out", x)


def lstm_step(x, state, W):
    new_state = []
    for layer, (h, c) in enumerate(state):
        p = "decoder.prediction.dec_rnn.lstm."
        gates = (W[p + f"weight_ih_l{layer}"] @ x + W[p + f"bias_ih_l{layer}"]
                 + W[p + f"weight_hh_l{layer}"] @ h + W[p + f"bias_hh_l{layer}"])
        i, f, g, o = np.split(gates, 4)
        sig = lambda v: 1 / (1 + np.exp(-v))
        c = sig(f) * c + sig(i) * np.tanh(g)
        h = sig(o) * np.tanh(c)
        new_state.append((h, c))
        x = h
    return x, new_state


def greedy_tdt(enc, W, vocab, durations, max_symbols=10):
    pred_hidden = W["decoder.prediction.embed.weight"].shape[1]
    enc_proj = enc @ W["joint.enc.weight"].T + W["joint.enc.bias"]
    state = [(np.zeros(pred_hidden), np.zeros(pred_hidden)) for _ in range(2)]
    g, state_prime = lstm_step(W["decoder.prediction.embed.weight"][vocab].astype(np.float64), state, W)
    tokens, frames, durs, first_logits = [], [], [], None
    t = 0
    while t < len(enc):
        symbols = 0
        need_loop = True
        while need_loop and symbols < max_symbols:
            hidden = np.maximum(enc_proj[t] + g @ W["joint.pred.weight"].T + W["joint.pred.bias"], 0)
            logits = hidden @ W["joint.joint_net.2.weight"].T + W["joint.joint_net.2.bias"]
            if first_logits is None:
                first_logits = logits
            k = int(np.argmax(logits[: vocab + 1]))
            skip = durations[int(np.argmax(logits[vocab + 1 :]))]
            if k != vocab:
                tokens.append(k)
                frames.append(t)
                durs.append(skip)
                state = state_prime
                g, state_prime = lstm_step(W["decoder.prediction.embed.weight"][k].astype(np.float64), state, W)
            elif skip == 0:
                skip = 1
            symbols += 1
            t += skip
            need_loop = skip == 0
        if symbols == max_symbols:
            t += 1
    return tokens, frames, durs, first_logits


def save(folder, name, array):
    a = np.asarray(array, dtype=np.float32)
    if a.ndim == 1:
        a = a[None]
    with open(os.path.join(folder, name + ".f32"), "wb") as f:
        f.write(np.array(a.shape, dtype="<i4").tobytes())
        f.write(a.astype("<f4").tobytes())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("model")
    parser.add_argument("audio")
    parser.add_argument("out")
    parser.add_argument("--seconds", type=float, default=0)
    parser.add_argument("--samples", type=int, default=0, help="only the first N samples")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    config, W, tokenizer = read_nemo(args.model)
    heads = int(config["encoder"]["n_heads"])
    vocab = int(config["decoder"]["vocab_size"])
    durations = list(config["model_defaults"]["tdt_durations"])

    samples = read_wav(args.audio, args.seconds, args.samples)
    feats, valid = features(samples, W)
    save(args.out, "features", feats[:valid])
    x = subsample(feats, valid, W)
    save(args.out, "subsampling", x)
    for n in range(int(config["encoder"]["n_layers"])):
        x = conformer_layer(x, W, n, heads)
        if n == 0:
            save(args.out, "layer0", x)
    save(args.out, "encoder", x)
    tokens, frames, durs, first_logits = greedy_tdt(x, W, vocab, durations)
    save(args.out, "first_logits", first_logits)
    save(args.out, "tokens", np.array([tokens, frames, durs], dtype=np.float32).T.reshape(-1, 3))
    import sentencepiece as spm
    sp = spm.SentencePieceProcessor(model_proto=tokenizer)
    with open(os.path.join(args.out, "text.txt"), "w") as f:
        f.write(sp.decode(tokens))


if __name__ == "__main__":
    main()
