"""whisper.cpp ggml model files: reading, writing and the block quantizations.

Written from the published file layout; used to generate random-weight test
models on the real vocabularies and to read them back for the reference pass.
"""
import struct

import numpy as np

MAGIC = 0x67676D6C
HPARAM_NAMES = ["n_vocab", "n_audio_ctx", "n_audio_state", "n_audio_head", "n_audio_layer", "n_text_ctx",
                "n_text_state", "n_text_head", "n_text_layer", "n_mels", "ftype"]
TYPE_CODES = {"f32": 0, "f16": 1, "q4_0": 2, "q4_1": 3, "q5_0": 6, "q5_1": 7, "q8_0": 8}
# The header's file type: ggml's "mostly" codes, with the quantization version 2 in the thousands.
FILE_TYPES = {"f32": 0, "f16": 1, "q4_0": 2002, "q4_1": 2003, "q8_0": 2007, "q5_0": 2008, "q5_1": 2009}
BLOCK = 32


def read_base(path):
    """hparams dict, mel filters [n_mel, 201] and the raw vocabulary section of a ggml file."""
    data = open(path, "rb").read()
    magic, = struct.unpack_from("<I", data, 0)
    assert magic == MAGIC, "not a ggml file"
    hparams = dict(zip(HPARAM_NAMES, struct.unpack_from("<11i", data, 4)))
    offset = 48
    n_mel, n_fft = struct.unpack_from("<ii", data, offset)
    offset += 8
    filters = np.frombuffer(data, dtype="<f4", count=n_mel * n_fft, offset=offset).reshape(n_mel, n_fft)
    offset += n_mel * n_fft * 4
    vocab_start = offset
    count, = struct.unpack_from("<i", data, offset)
    offset += 4
    tokens = []
    for _ in range(count):
        length, = struct.unpack_from("<I", data, offset)
        tokens.append(data[offset + 4: offset + 4 + length])
        offset += 4 + length
    return hparams, filters.copy(), data[vocab_start:offset], tokens, data, offset


def _f16(values):
    return np.asarray(values, dtype=np.float32).astype("<f2")


def quantize(values, kind):
    """Bytes of `values` (last extent a multiple of 32) in a ggml block type."""
    blocks = np.asarray(values, dtype=np.float32).reshape(-1, BLOCK)
    out = bytearray()
    for x in blocks:
        if kind == "q8_0":
            amax = float(np.abs(x).max())
            d = amax / 127.0
            q = np.zeros(BLOCK, np.int8) if d == 0 else np.round(x / d).clip(-127, 127).astype(np.int8)
            out += _f16(d).tobytes() + q.tobytes()
        elif kind in ("q4_0", "q5_0"):
            levels = 16 if kind == "q4_0" else 32
            peak = float(x[np.argmax(np.abs(x))])
            d = peak / -(levels // 2)
            inv = 0.0 if d == 0 else 1.0 / d
            q = np.minimum(levels - 1, np.trunc(x * inv + levels // 2 + 0.5)).astype(np.int64)
            out += _f16(d).tobytes() + _pack(q, kind == "q5_0")
        elif kind in ("q4_1", "q5_1"):
            levels = 16 if kind == "q4_1" else 32
            lo, hi = float(x.min()), float(x.max())
            d = (hi - lo) / (levels - 1)
            inv = 0.0 if d == 0 else 1.0 / d
            q = np.minimum(levels - 1, np.trunc((x - lo) * inv + 0.5)).astype(np.int64)
            out += _f16(d).tobytes() + _f16(lo).tobytes() + _pack(q, kind == "q5_1")
        else:
            raise ValueError(kind)
    return bytes(out)


def _pack(q, fifth_bit):
    nibbles = ((q[:16] & 0xF) | ((q[16:] & 0xF) << 4)).astype(np.uint8)
    if not fifth_bit:
        return nibbles.tobytes()
    high = 0
    for j in range(BLOCK):
        high |= int((q[j] >> 4) & 1) << j
    return struct.pack("<I", high) + nibbles.tobytes()


def dequantize(raw, kind, count):
    """float64 values of `count` stored values of a type, independent of the C++ reader."""
    if kind == "f32":
        return np.frombuffer(raw, "<f4", count).astype(np.float64)
    if kind == "f16":
        return np.frombuffer(raw, "<f2", count).astype(np.float64)
    size = {"q8_0": 34, "q4_0": 18, "q4_1": 20, "q5_0": 22, "q5_1": 24}[kind]
    blocks = np.frombuffer(raw, np.uint8, count // BLOCK * size).reshape(-1, size)
    d = blocks[:, 0:2].copy().view("<f2").astype(np.float64)
    if kind == "q8_0":
        return (blocks[:, 2:].copy().view(np.int8).astype(np.float64) * d).reshape(-1)
    has_min = kind in ("q4_1", "q5_1")
    m = blocks[:, 2:4].copy().view("<f2").astype(np.float64) if has_min else 0.0
    pos = 4 if has_min else 2
    high_bits = None
    if kind in ("q5_0", "q5_1"):
        high_bits = blocks[:, pos:pos + 4].copy().view("<u4").astype(np.int64)
        pos += 4
    nib = blocks[:, pos:pos + 16].astype(np.int64)
    q = np.concatenate([nib & 0xF, nib >> 4], axis=1)
    if high_bits is not None:
        q = q | (((high_bits >> np.arange(32)) & 1) << 4)
    if kind == "q4_0":
        return ((q - 8) * d).reshape(-1)
    if kind == "q5_0":
        return ((q - 16) * d).reshape(-1)
    return (q * d + m).reshape(-1)


def tensor_record(name, array, kind):
    """One tensor record: n_dims, name length, type, extents innermost first, name, data."""
    array = np.asarray(array, dtype=np.float32)
    dims = list(reversed(array.shape))
    if kind == "f32":
        data = array.astype("<f4").tobytes()
    elif kind == "f16":
        data = array.astype("<f2").tobytes()
    else:
        data = quantize(array, kind)
    encoded = name.encode()
    header = struct.pack("<iii", len(dims), len(encoded), TYPE_CODES[kind]) + struct.pack(f"<{len(dims)}i", *dims)
    return header + encoded + data


def read_model(path):
    """hparams, filters, vocabulary tokens and {name: float64 array} of a model file."""
    hparams, filters, _, tokens, data, offset = read_base(path)
    kinds = {code: kind for kind, code in TYPE_CODES.items()}
    tensors = {}
    while offset < len(data):
        n_dims, name_len, code = struct.unpack_from("<iii", data, offset)
        offset += 12
        dims = struct.unpack_from(f"<{n_dims}i", data, offset)
        offset += 4 * n_dims
        name = data[offset:offset + name_len].decode()
        offset += name_len
        kind = kinds[code]
        count = int(np.prod(dims))
        size = count * 4 if kind == "f32" else count * 2 if kind == "f16" else count // BLOCK * {
            "q8_0": 34, "q4_0": 18, "q4_1": 20, "q5_0": 22, "q5_1": 24}[kind]
        tensors[name] = dequantize(data[offset:offset + size], kind, count).reshape(tuple(reversed(dims)))
        offset += size
    return hparams, filters.astype(np.float64), tokens, tensors
