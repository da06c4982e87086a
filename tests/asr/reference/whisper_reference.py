"""Reference Whisper forward pass and greedy decoding in NumPy (float64).

Written from the published architecture, independent of the C++ engine: no
caches (every step recomputes the whole sequence), plain dense attention.

usage: whisper_reference.py MODEL.bin AUDIO.wav OUTDIR [--language CODE]
Writes to OUTDIR: mel.f32 [n_mels, frames of the first window], encoder.f32
[1500, state], logits.f32 [n_vocab] (first step after the prompt, raw),
tokens.txt (greedy tokens of the first window at temperature 0, timestamp rules
applied, then one line "margin <smallest decision margin>"), language.txt.
"""
import argparse
import math
import os
import wave

import numpy as np

import ggml_whisper as ggml

SAMPLE_RATE = 16000
N_FFT = 400
HOP = 160
WINDOW_SAMPLES = 30 * SAMPLE_RATE
WINDOW_FRAMES = 3000
MAX_TOKENS = 224


def read_wav(path):
    with wave.open(path, "rb") as w:
        assert w.getsampwidth() == 2 and w.getnchannels() == 1 and w.getframerate() == SAMPLE_RATE
        data = np.frombuffer(w.readframes(w.getnframes()), "<i2")
    return data.astype(np.float64) / 32768.0


def log_mel(audio, filters):
    """[n_mels, frames] for the audio followed by 30 s of zeros."""
    x = np.concatenate([audio, np.zeros(WINDOW_SAMPLES)])
    x = np.pad(x, N_FFT // 2, mode="reflect")
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(N_FFT) / N_FFT)
    frames = 1 + (len(x) - N_FFT) // HOP
    index = np.arange(N_FFT)[None, :] + HOP * np.arange(frames)[:, None]
    spectrum = np.fft.rfft(x[index] * window, axis=1)
    power = (np.abs(spectrum) ** 2)[:-1]  # the last frame is dropped
    mel = filters @ power.T
    log = np.log10(np.maximum(mel, 1e-10))
    log = np.maximum(log, log.max() - 8.0)
    return (log + 4.0) / 4.0


def layer_norm(x, w, b, eps=1e-5):
    mean = x.mean(-1, keepdims=True)
    var = ((x - mean) ** 2).mean(-1, keepdims=True)
    return (x - mean) / np.sqrt(var + eps) * w + b


def gelu(x):
    erf = np.vectorize(math.erf)
    return 0.5 * x * (1.0 + erf(x / math.sqrt(2.0)))


def softmax(x):
    e = np.exp(x - x.max(-1, keepdims=True))
    return e / e.sum(-1, keepdims=True)


def conv1d(x, w, b, stride):
    """x [in, T], w [out, in, 3], padding 1 -> [out, T']."""
    padded = np.pad(x, ((0, 0), (1, 1)))
    length = (padded.shape[1] - 3) // stride + 1
    out = np.zeros((w.shape[0], length))
    for k in range(3):
        out += w[:, :, k] @ padded[:, k: k + stride * (length - 1) + 1: stride]
    return out + b.reshape(-1, 1)


class Weights:
    def __init__(self, tensors):
        self.t = tensors

    def __getitem__(self, name):
        return self.t[name]

    def linear(self, name, x, bias=True):
        y = x @ self[name + ".weight"].T
        return y + self[name + ".bias"] if bias else y

    def norm(self, name, x):
        return layer_norm(x, self[name + ".weight"], self[name + ".bias"])


def attention(w, name, x, source, heads, causal):
    q = w.linear(name + ".query", x)
    k = w.linear(name + ".key", source, bias=False)
    v = w.linear(name + ".value", source)
    d = x.shape[1] // heads
    out = np.zeros_like(q)
    for h in range(heads):
        cols = slice(h * d, (h + 1) * d)
        scores = q[:, cols] @ k[:, cols].T / math.sqrt(d)
        if causal:
            scores = scores + np.triu(np.full(scores.shape, -np.inf), 1)
        out[:, cols] = softmax(scores) @ v[:, cols]
    return w.linear(name + ".out", out)


def encode(w, hp, mel):
    """mel [n_mels, 3000] -> [1500, state]."""
    x = gelu(conv1d(mel, w["encoder.conv1.weight"], w["encoder.conv1.bias"], 1))
    x = gelu(conv1d(x, w["encoder.conv2.weight"], w["encoder.conv2.bias"], 2)).T
    x = x + w["encoder.positional_embedding"]
    for i in range(hp["n_audio_layer"]):
        p = f"encoder.blocks.{i}"
        x = x + attention(w, p + ".attn", w.norm(p + ".attn_ln", x), w.norm(p + ".attn_ln", x), hp["n_audio_head"], False)
        x = x + w.linear(p + ".mlp.2", gelu(w.linear(p + ".mlp.0", w.norm(p + ".mlp_ln", x))))
    return w.norm("encoder.ln_post", x)


def decode_logits(w, hp, tokens, audio):
    """Logits [len(tokens), n_vocab] for a whole token sequence."""
    x = w["decoder.token_embedding.weight"][tokens] + w["decoder.positional_embedding"][: len(tokens)]
    for i in range(hp["n_text_layer"]):
        p = f"decoder.blocks.{i}"
        h = w.norm(p + ".attn_ln", x)
        x = x + attention(w, p + ".attn", h, h, hp["n_text_head"], True)
        x = x + attention(w, p + ".cross_attn", w.norm(p + ".cross_attn_ln", x), audio, hp["n_text_head"], False)
        x = x + w.linear(p + ".mlp.2", gelu(w.linear(p + ".mlp.0", w.norm(p + ".mlp_ln", x))))
    return w.norm("decoder.ln", x) @ w["decoder.token_embedding.weight"].T


class Special:
    def __init__(self, n_vocab):
        self.eot = 50256 if n_vocab == 51864 else 50257
        self.sot = self.eot + 1
        languages = 100 if n_vocab == 51866 else 99
        self.first_language = self.sot + 1
        self.languages = languages
        self.translate = self.sot + 1 + languages
        self.transcribe = self.translate + 1
        self.sot_lm = self.transcribe + 1
        self.sot_prev = self.sot_lm + 1
        self.no_speech = self.sot_prev + 1
        self.no_timestamps = self.no_speech + 1
        self.ts_begin = self.no_timestamps + 1
        self.multilingual = n_vocab != 51864


def log_softmax(x):
    m = x.max()
    return x - (m + np.log(np.exp(x - m).sum()))


def filtered(logits, sampled, s):
    """The logit rules of a window without blank suppression and without an initial-timestamp limit."""
    logits = logits.copy()
    for token in (s.transcribe, s.translate, s.sot, s.sot_prev, s.sot_lm, s.no_speech, s.no_timestamps):
        logits[token] = -np.inf
    last_ts = len(sampled) >= 1 and sampled[-1] >= s.ts_begin
    penultimate_ts = len(sampled) < 2 or sampled[-2] >= s.ts_begin
    if last_ts:
        if penultimate_ts:
            logits[s.ts_begin:] = -np.inf
        else:
            logits[: s.eot] = -np.inf
    stamps = [t for t in sampled if t >= s.ts_begin]
    if stamps:
        floor = stamps[-1] if last_ts and not penultimate_ts else stamps[-1] + 1
        logits[s.ts_begin: floor] = -np.inf
    if not sampled:
        logits[: s.ts_begin] = -np.inf
    logprobs = log_softmax(logits)
    text = logprobs[: s.ts_begin]
    stamp_mass = np.logaddexp.reduce(logprobs[s.ts_begin:])
    if stamp_mass > text.max():
        logits[: s.ts_begin] = -np.inf
    margin = abs(stamp_mass - text.max()) if np.isfinite(text.max()) and np.isfinite(stamp_mass) else np.inf
    return logits, margin


def greedy(w, hp, audio, prompt, s):
    tokens = list(prompt)
    sampled = []
    smallest_margin = np.inf
    for _ in range(MAX_TOKENS):
        logits, margin = filtered(decode_logits(w, hp, tokens, audio)[-1], sampled, s)
        order = np.argsort(logits)[::-1]
        if np.isfinite(logits[order[1]]):
            margin = min(margin, logits[order[0]] - logits[order[1]])
        smallest_margin = min(smallest_margin, margin)
        best = int(order[0])
        if best == s.eot:
            break
        tokens.append(best)
        sampled.append(best)
    return sampled, smallest_margin


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("model")
    parser.add_argument("audio")
    parser.add_argument("outdir")
    parser.add_argument("--language")
    parser.add_argument("--skip-greedy", action="store_true")
    args = parser.parse_args()
    os.makedirs(args.outdir, exist_ok=True)

    hp, filters, _, tensors = ggml.read_model(args.model)
    w = Weights(tensors)
    s = Special(hp["n_vocab"])
    mel = log_mel(read_wav(args.audio), filters)[:, :WINDOW_FRAMES]
    mel.astype("<f4").tofile(os.path.join(args.outdir, "mel.f32"))
    audio = encode(w, hp, mel)
    audio.astype("<f4").tofile(os.path.join(args.outdir, "encoder.f32"))

    if s.multilingual:
        languages = decode_logits(w, hp, [s.sot], audio)[0][s.first_language: s.first_language + s.languages]
        detected = s.first_language + int(np.argmax(languages))
        language = detected
        if args.language is not None:
            from_code = ["en", "zh", "de", "es", "ru"].index(args.language)  # the codes the tests use
            language = s.first_language + from_code
        prompt = [s.sot, language, s.transcribe]
        open(os.path.join(args.outdir, "language.txt"), "w").write(f"{detected}\n")
    else:
        prompt = [s.sot]
    logits = decode_logits(w, hp, prompt, audio)
    logits[-1].astype("<f4").tofile(os.path.join(args.outdir, "logits.f32"))
    if not args.skip_greedy:
        sampled, margin = greedy(w, hp, audio, prompt, s)
        with open(os.path.join(args.outdir, "tokens.txt"), "w") as out:
            out.write(" ".join(map(str, sampled)) + "\n")
            out.write(f"margin {margin:.6g}\n")


if __name__ == "__main__":
    main()
