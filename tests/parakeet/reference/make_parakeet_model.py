#!/usr/bin/python3
"""Writes a random-weight Parakeet TDT model as a .nemo archive in the published layout.

The archive is a tar (pax headers, "./" names, as NeMo writes it; gzip-compressed with
--gzip, as older releases were) holding model_config.yaml, model_weights.ckpt and a
SentencePiece tokenizer trained here on a few sentences (model, .vocab and vocab.txt).
The checkpoint is laid out byte for byte as torch.save writes it: a zip64 archive whose
entries have data descriptors, 64-byte aligned data and the version, byteorder and
.data/serialization_id records.

    make_parakeet_model.py OUT.nemo [--size small|real] [--seed N] [--gzip]
"""
import argparse
import collections
import io
import os
import pickle
import sys
import struct
import tarfile
import tempfile
import time
import types
import zlib

import numpy as np

SIZES = {
    # d_model, heads, layers, ff, sub channels, mels, pred hidden, joint hidden, vocab
    "small": dict(d_model=64, n_heads=4, n_layers=2, ff=256, sub=16, mels=64, pred=48, joint=40, vocab=64),
    "real": dict(d_model=1024, n_heads=8, n_layers=24, ff=4096, sub=256, mels=128, pred=640, joint=640, vocab=8192),
}
DURATIONS = [0, 1, 2, 3, 4]
SENTENCES = [
    "and so my fellow americans ask not what your country can do for you",
    "ask what you can do for your country",
    "hold a key speak and let go the text appears where you type",
    "the quick brown fox jumps over the lazy dog near the river bank",
    "we choose to go to the moon in this decade and do the other things",
]


# Stand-ins for the names the checkpoint refers to, so the standard pickler writes
# GLOBAL torch._utils._rebuild_tensor_v2 and GLOBAL torch.FloatStorage.
def _install_torch_names():
    torch = types.ModuleType("torch")
    utils = types.ModuleType("torch._utils")

    def _rebuild_tensor_v2(*args):
        raise RuntimeError("writer only")

    _rebuild_tensor_v2.__module__ = "torch._utils"
    _rebuild_tensor_v2.__qualname__ = "_rebuild_tensor_v2"
    utils._rebuild_tensor_v2 = _rebuild_tensor_v2
    storages = {}
    for name in ("FloatStorage", "LongStorage"):
        cls = type(name, (), {"__module__": "torch"})
        setattr(torch, name, cls)
        storages[name] = cls
    torch._utils = utils
    sys.modules.setdefault("torch", torch)
    sys.modules.setdefault("torch._utils", utils)
    return _rebuild_tensor_v2, storages


REBUILD, STORAGES = _install_torch_names()


class _Storage:
    def __init__(self, key, cls, numel):
        self.key, self.cls, self.numel = key, cls, numel


class _Tensor:
    def __init__(self, storage, shape):
        self.storage, self.shape = storage, shape

    def __reduce__(self):
        stride, step = [], 1
        for extent in reversed(self.shape):
            stride.insert(0, step)
            step *= extent
        return (REBUILD, (self.storage, 0, tuple(self.shape), tuple(stride), False, collections.OrderedDict()))


class _Pickler(pickle.Pickler):
    def persistent_id(self, obj):
        if isinstance(obj, _Storage):
            return ("storage", obj.cls, obj.key, "cpu", obj.numel)
        return None


class TorchZipWriter:
    """A zip written the way PyTorch's stream writer (on miniz) writes it: stored entries
    under one folder, local headers with zero sizes and times and flags 0x0808 (data
    descriptor, UTF-8 names), an "FB" extra field of "Z" bytes that puts each entry's data
    on a 64-byte boundary, a 16-byte data descriptor after the data, then the central
    directory and always the zip64 end records."""

    ALIGNMENT = 64
    FLAGS = 0x0808

    def __init__(self, f, folder):
        self.f, self.folder, self.records = f, folder, []

    def write_record(self, name, data):
        name = (self.folder + "/" + name).encode()
        offset = self.f.tell()
        if offset >= 0xFFFFFFFF or len(data) >= 0xFFFFFFFF:
            raise ValueError("entries past 4 GiB need zip64 local fields, which this writer leaves out")
        start = offset + 30 + len(name) + 4
        padding = (-start) % self.ALIGNMENT
        extra = struct.pack("<HH", 0x4246, padding) + b"Z" * padding
        crc = zlib.crc32(data)
        self.f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 0, self.FLAGS, 0, 0, 0, 0, 0, 0, len(name), len(extra)))
        self.f.write(name + extra)
        self.f.write(data)
        self.f.write(struct.pack("<IIII", 0x08074B50, crc, len(data), len(data)))
        self.records.append((name, crc, len(data), offset))

    def serialization_id(self):
        # 20 digits from the record names, 20 from the records' checksums.
        names = zlib.crc32(b"".join(r[0] for r in self.records))
        crcs = zlib.crc32(b"".join(struct.pack("<I", r[1]) for r in self.records))
        return "%020d%020d" % (names, crcs)

    def finish(self):
        self.write_record("version", b"3\n")
        self.write_record(".data/serialization_id", self.serialization_id().encode())
        directory = self.f.tell()
        for name, crc, size, offset in self.records:
            self.f.write(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0, 0, self.FLAGS, 0, 0, 0, crc, size, size,
                                     len(name), 0, 0, 0, 0, 0, offset))
            self.f.write(name)
        end = self.f.tell()
        count, size = len(self.records), end - directory
        self.f.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 0x031E, 0x002D, 0, 0, count, count, size, directory))
        self.f.write(struct.pack("<IIQI", 0x07064B50, 0, end, 1))
        self.f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, min(count, 0xFFFF), min(count, 0xFFFF),
                                 min(size, 0xFFFFFFFF), min(directory, 0xFFFFFFFF), 0))


def write_checkpoint(path, make_tensors):
    """PyTorch's zip checkpoint of the name -> ndarray pairs make_tensors() yields.

    make_tensors is called twice (index first, then the storages) so that only one
    tensor is in memory at a time, even for the real dimensions."""
    state = collections.OrderedDict()
    for index, (name, array) in enumerate(make_tensors()):
        cls = STORAGES["LongStorage"] if array.dtype == np.int64 else STORAGES["FloatStorage"]
        state[name] = _Tensor(_Storage(str(index), cls, array.size), list(array.shape))
    state._metadata = collections.OrderedDict([("", {"version": 1})])
    pkl = io.BytesIO()
    _Pickler(pkl, protocol=2).dump(state)
    with open(path, "wb") as f, tempfile.TemporaryFile(dir=os.path.dirname(os.path.abspath(path))) as spill:
        # Storages go in the order of their keys as strings (data/0, data/1, data/10, ...), not
        # the order they are made in: each waits in a spill file so that memory holds only one.
        where = {}
        for index, (_, array) in enumerate(make_tensors()):
            data = np.ascontiguousarray(array).astype(array.dtype.newbyteorder("<")).tobytes()
            where[str(index)] = (spill.tell(), len(data))
            spill.write(data)
        # The folder is the file's stem, as torch.save names it for a path.
        z = TorchZipWriter(f, os.path.splitext(os.path.basename(path))[0])
        z.write_record("data.pkl", pkl.getvalue())
        z.write_record("byteorder", b"little")
        for key in sorted(where):
            offset, size = where[key]
            spill.seek(offset)
            z.write_record("data/" + key, spill.read(size))
        z.finish()


def hann_symmetric(n):
    return (0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n) / (n - 1))).astype(np.float32)


def slaney_mel_filters(n_mels, n_fft=512, sr=16000, fmin=0.0, fmax=8000.0):
    def hz_to_mel(f):
        f = np.asarray(f, dtype=np.float64)
        mel = f / (200.0 / 3)
        log_t = f >= 1000.0
        return np.where(log_t, 15.0 + np.log(np.maximum(f, 1e-10) / 1000.0) / (np.log(6.4) / 27.0), mel)

    def mel_to_hz(m):
        m = np.asarray(m, dtype=np.float64)
        f = m * (200.0 / 3)
        log_t = m >= 15.0
        return np.where(log_t, 1000.0 * np.exp((np.log(6.4) / 27.0) * (m - 15.0)), f)

    fft_freqs = np.linspace(0, sr / 2, n_fft // 2 + 1)
    mel_f = mel_to_hz(np.linspace(hz_to_mel(fmin), hz_to_mel(fmax), n_mels + 2))
    fdiff = np.diff(mel_f)
    ramps = mel_f[:, None] - fft_freqs[None, :]
    weights = np.zeros((n_mels, n_fft // 2 + 1))
    for i in range(n_mels):
        lower = -ramps[i] / fdiff[i]
        upper = ramps[i + 2] / fdiff[i + 1]
        weights[i] = np.maximum(0, np.minimum(lower, upper))
    weights *= (2.0 / (mel_f[2 : n_mels + 2] - mel_f[:n_mels]))[:, None]
    return weights.astype(np.float32)


class _Emitter:
    """Collects tensors as the generator assigns them and hands them on one by one."""

    def __init__(self):
        self.pending = []

    def __setitem__(self, name, array):
        self.pending.append((name, array))

    def drain(self):
        while self.pending:
            yield self.pending.pop(0)


def random_weights(dims, rng):
    d, h, ff, sub, mels = dims["d_model"], dims["n_heads"], dims["ff"], dims["sub"], dims["mels"]
    pred, joint, vocab = dims["pred"], dims["joint"], dims["vocab"]

    def w(*shape, fan_in=None):
        fan = fan_in if fan_in else shape[-1]
        return (rng.standard_normal(shape, dtype=np.float32) / np.sqrt(fan)).astype(np.float32)

    t = _Emitter()
    t["preprocessor.featurizer.window"] = hann_symmetric(400)
    t["preprocessor.featurizer.fb"] = slaney_mel_filters(mels)[None]
    t["encoder.pre_encode.conv.0.weight"] = w(sub, 1, 3, 3, fan_in=9)
    t["encoder.pre_encode.conv.0.bias"] = 0.1 * w(sub, fan_in=9)
    for first in (2, 5):
        t[f"encoder.pre_encode.conv.{first}.weight"] = w(sub, 1, 3, 3, fan_in=9)
        t[f"encoder.pre_encode.conv.{first}.bias"] = 0.1 * w(sub, fan_in=9)
        t[f"encoder.pre_encode.conv.{first + 1}.weight"] = w(sub, sub, 1, 1, fan_in=sub)
        t[f"encoder.pre_encode.conv.{first + 1}.bias"] = 0.1 * w(sub, fan_in=sub)
    flat = sub * (mels // 8)
    t["encoder.pre_encode.out.weight"] = w(d, flat)
    t["encoder.pre_encode.out.bias"] = 0.1 * w(d, fan_in=flat)
    for n in range(dims["n_layers"]):
        p = f"encoder.layers.{n}."

        def norm(name):
            t[p + name + ".weight"] = (1.0 + 0.1 * rng.standard_normal(d)).astype(np.float32)
            t[p + name + ".bias"] = (0.02 * rng.standard_normal(d)).astype(np.float32)

        norm("norm_feed_forward1")
        t[p + "feed_forward1.linear1.weight"] = w(ff, d)
        t[p + "feed_forward1.linear2.weight"] = w(d, ff)
        norm("norm_self_att")
        for name in ("linear_q", "linear_k", "linear_v", "linear_out", "linear_pos"):
            t[p + f"self_attn.{name}.weight"] = w(d, d)
        t[p + "self_attn.pos_bias_u"] = w(h, d // h, fan_in=d)
        t[p + "self_attn.pos_bias_v"] = w(h, d // h, fan_in=d)
        norm("norm_conv")
        t[p + "conv.pointwise_conv1.weight"] = w(2 * d, d, 1, fan_in=d)
        t[p + "conv.depthwise_conv.weight"] = w(d, 1, 9, fan_in=9)
        t[p + "conv.batch_norm.weight"] = (1.0 + 0.1 * rng.standard_normal(d)).astype(np.float32)
        t[p + "conv.batch_norm.bias"] = (0.1 * rng.standard_normal(d)).astype(np.float32)
        t[p + "conv.batch_norm.running_mean"] = (0.1 * rng.standard_normal(d)).astype(np.float32)
        t[p + "conv.batch_norm.running_var"] = (0.5 + rng.random(d)).astype(np.float32)
        t[p + "conv.batch_norm.num_batches_tracked"] = np.array(1000, dtype=np.int64)
        t[p + "conv.pointwise_conv2.weight"] = w(d, d, 1, fan_in=d)
        norm("norm_feed_forward2")
        t[p + "feed_forward2.linear1.weight"] = w(ff, d)
        t[p + "feed_forward2.linear2.weight"] = w(d, ff)
        norm("norm_out")
        yield from t.drain()
    embed = w(vocab + 1, pred, fan_in=1)
    embed[vocab] = 0.0  # the blank row
    t["decoder.prediction.embed.weight"] = embed
    for layer in range(2):
        t[f"decoder.prediction.dec_rnn.lstm.weight_ih_l{layer}"] = w(4 * pred, pred)
        t[f"decoder.prediction.dec_rnn.lstm.weight_hh_l{layer}"] = w(4 * pred, pred)
        t[f"decoder.prediction.dec_rnn.lstm.bias_ih_l{layer}"] = w(4 * pred, fan_in=pred)
        t[f"decoder.prediction.dec_rnn.lstm.bias_hh_l{layer}"] = w(4 * pred, fan_in=pred)
    t["joint.enc.weight"] = 4.0 * w(joint, d)
    t["joint.enc.bias"] = w(joint, fan_in=d)
    t["joint.pred.weight"] = w(joint, pred)
    t["joint.pred.bias"] = w(joint, fan_in=pred)
    t["joint.joint_net.2.weight"] = (3.0 * w(vocab + 1 + len(DURATIONS), joint))
    t["joint.joint_net.2.bias"] = w(vocab + 1 + len(DURATIONS), fan_in=joint)
    yield from t.drain()


def config_yaml(dims, prefix):
    """The fields of the published v3 configuration that describe inference (training and
    data set sections left out), with NeMo's own key order."""
    d = dims
    durations = "".join(f"\n  - {v}" for v in DURATIONS)
    return f"""sample_rate: 16000
target: nemo.collections.asr.models.rnnt_bpe_models.EncDecRNNTBPEModel
tokenizer:
  dir: null
  type: bpe
  model_path: nemo:{prefix}_tokenizer.model
  vocab_path: nemo:{prefix}_vocab.txt
  spe_tokenizer_vocab: nemo:{prefix}_tokenizer.vocab
preprocessor:
  _target_: nemo.collections.asr.modules.AudioToMelSpectrogramPreprocessor
  sample_rate: 16000
  normalize: per_feature
  window_size: 0.025
  window_stride: 0.01
  window: hann
  features: {d['mels']}
  n_fft: 512
  log: true
  frame_splicing: 1
  dither: 1.0e-05
  pad_to: 0
  pad_value: 0.0
encoder:
  _target_: nemo.collections.asr.modules.ConformerEncoder
  feat_in: {d['mels']}
  feat_out: -1
  n_layers: {d['n_layers']}
  d_model: {d['d_model']}
  use_bias: false
  subsampling: dw_striding
  subsampling_factor: 8
  subsampling_conv_channels: {d['sub']}
  causal_downsampling: false
  reduction: null
  reduction_position: null
  reduction_factor: 1
  ff_expansion_factor: {d['ff'] // d['d_model']}
  self_attention_model: rel_pos
  n_heads: {d['n_heads']}
  att_context_size:
  - -1
  - -1
  att_context_style: regular
  xscaling: false
  untie_biases: true
  pos_emb_max_len: 5000
  conv_kernel_size: 9
  conv_norm_type: batch_norm
  conv_context_size: null
  dropout: 0.1
  dropout_pre_encoder: 0.1
  dropout_emb: 0.0
  dropout_att: 0.1
decoder:
  _target_: nemo.collections.asr.modules.RNNTDecoder
  normalization_mode: null
  random_state_sampling: false
  blank_as_pad: true
  prednet:
    pred_hidden: {d['pred']}
    pred_rnn_layers: 2
    t_max: null
    dropout: 0.2
  vocab_size: {d['vocab']}
joint:
  _target_: nemo.collections.asr.modules.RNNTJoint
  log_softmax: null
  preserve_memory: false
  fuse_loss_wer: true
  fused_batch_size: 4
  jointnet:
    joint_hidden: {d['joint']}
    activation: relu
    dropout: 0.2
    encoder_hidden: {d['d_model']}
    pred_hidden: {d['pred']}
  num_classes: {d['vocab']}
  num_extra_outputs: {len(DURATIONS)}
decoding:
  strategy: greedy_batch
  model_type: tdt
  durations: &id001{durations}
  greedy:
    max_symbols: 10
model_defaults:
  enc_hidden: {d['d_model']}
  pred_hidden: {d['pred']}
  joint_hidden: {d['joint']}
  tdt_durations: *id001
  num_tdt_durations: {len(DURATIONS)}
"""


def train_tokenizer(vocab, folder, rng):
    import sentencepiece as spm

    text = os.path.join(folder, "text.txt")
    with open(text, "w") as f:
        for _ in range(20):
            f.write("\n".join(SENTENCES) + "\n")
        if vocab > 1000:
            # Enough distinct made-up words for thousands of merges.
            letters = np.array(list("abcdefghijklmnopqrstuvwxyz"))
            for _ in range(4000):
                words = ["".join(rng.choice(letters, rng.integers(3, 10))) for _ in range(12)]
                f.write(" ".join(words) + "\n")
    prefix = os.path.join(folder, "tok")
    spm.SentencePieceTrainer.train(
        input=text, model_prefix=prefix, vocab_size=vocab, model_type="bpe", character_coverage=1.0,
        hard_vocab_limit=False, bos_id=-1, eos_id=-1, unk_id=0, minloglevel=2)
    with open(prefix + ".model", "rb") as f:
        model = f.read()
    with open(prefix + ".vocab", "rb") as f:
        vocab_file = f.read()
    proto = spm.SentencePieceProcessor(model_file=prefix + ".model")
    # NeMo's vocab.txt: the pieces after <unk>, one a line.
    pieces = "".join(proto.id_to_piece(i) + "\n" for i in range(1, proto.get_piece_size())).encode()
    return model, vocab_file, pieces, proto.get_piece_size()


def tar_member(name, size, mtime):
    # As Python's tarfile writes a file NeMo adds: pax format (the float mtime takes a pax
    # record), mode 644, owned by root.
    info = tarfile.TarInfo("./" + name)
    info.size, info.mtime, info.mode = size, mtime, 0o644
    info.uid = info.gid = 0
    info.uname = info.gname = "root"
    return info


def write_nemo(path, size, seed, compress=False):
    dims = dict(SIZES[size])
    rng = np.random.default_rng(seed)
    prefix = rng.bytes(16).hex()  # NeMo's artifact prefix: a uuid4 in hex
    with tempfile.TemporaryDirectory(dir=os.path.dirname(os.path.abspath(path))) as folder:
        tokenizer, vocab_file, pieces, count = train_tokenizer(dims["vocab"], folder, np.random.default_rng(seed))
        dims["vocab"] = count
        checkpoint = os.path.join(folder, "model_weights.ckpt")
        write_checkpoint(checkpoint, lambda: random_weights(dims, np.random.default_rng(seed)))
        mtime = time.time()
        members = [
            ("model_config.yaml", config_yaml(dims, prefix).encode()),
            ("model_weights.ckpt", None),
            (prefix + "_tokenizer.model", tokenizer),
            (prefix + "_tokenizer.vocab", vocab_file),
            (prefix + "_vocab.txt", pieces),
        ]
        tmp = path + ".tmp"
        with tarfile.open(tmp, "w:gz" if compress else "w", format=tarfile.PAX_FORMAT) as tar:
            for name, data in members:
                if data is None:
                    with open(checkpoint, "rb") as f:
                        tar.addfile(tar_member(name, os.path.getsize(checkpoint), mtime), f)
                else:
                    tar.addfile(tar_member(name, len(data), mtime), io.BytesIO(data))
        os.replace(tmp, path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--size", choices=sorted(SIZES), default="small")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--gzip", action="store_true", help="gzip-compress the tar, as older NeMo releases did")
    args = parser.parse_args()
    write_nemo(args.out, args.size, args.seed, args.gzip)


if __name__ == "__main__":
    main()
