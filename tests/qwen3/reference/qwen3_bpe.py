#!/usr/bin/python3
"""An independent Qwen2 byte-level BPE encoder in Python, for the tokenizer tests.

    qwen3_bpe.py TOKENIZER_FOLDER CASES.txt OUT.json

Each line of CASES.txt is one text (escapes \\n, \\r, \\t and \\uXXXX are honoured);
OUT.json maps every text to its ids and its NFC form.
"""
import json
import os
import sys
import unicodedata

import regex

SPLIT = regex.compile(
    r"""(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+""")


def byte_alphabet():
    printable = list(range(33, 127)) + list(range(161, 173)) + list(range(174, 256))
    table, extra = {}, 0
    for b in range(256):
        if b in printable:
            table[b] = chr(b)
        else:
            table[b] = chr(256 + extra)
            extra += 1
    return table


class Tokenizer:
    def __init__(self, folder):
        with open(os.path.join(folder, "vocab.json"), encoding="utf-8") as f:
            self.vocab = json.load(f)
        self.ranks = {}
        with open(os.path.join(folder, "merges.txt"), encoding="utf-8") as f:
            for line in f:
                line = line.rstrip("\n")
                if not line or line.startswith("#version"):
                    continue
                a, b = line.split(" ")
                self.ranks[(a, b)] = len(self.ranks)
        with open(os.path.join(folder, "tokenizer_config.json"), encoding="utf-8") as f:
            added = json.load(f)["added_tokens_decoder"]
        self.added = sorted(((v["content"], int(k)) for k, v in added.items()), key=lambda t: -len(t[0]))
        self.bytes = byte_alphabet()

    def bpe(self, word):
        parts = list(word)
        while len(parts) > 1:
            pairs = [(self.ranks.get((parts[i], parts[i + 1]), None), i) for i in range(len(parts) - 1)]
            pairs = [p for p in pairs if p[0] is not None]
            if not pairs:
                break
            rank = min(pairs)[0]
            out, i = [], 0
            while i < len(parts):
                if i + 1 < len(parts) and self.ranks.get((parts[i], parts[i + 1])) == rank:
                    out.append(parts[i] + parts[i + 1])
                    i += 2
                else:
                    out.append(parts[i])
                    i += 1
            parts = out
        return [self.vocab[p] for p in parts]

    def encode_plain(self, text):
        ids = []
        for piece in SPLIT.findall(unicodedata.normalize("NFC", text)):
            ids += self.bpe("".join(self.bytes[b] for b in piece.encode("utf-8")))
        return ids

    def encode(self, text):
        ids, start, i = [], 0, 0
        while i < len(text):
            hit = next(((c, t) for c, t in self.added if text.startswith(c, i)), None)
            if hit is None:
                i += 1
                continue
            ids += self.encode_plain(text[start:i]) + [hit[1]]
            i += len(hit[0])
            start = i
        return ids + self.encode_plain(text[start:])


def main():
    folder, cases, out = sys.argv[1:4]
    tokenizer = Tokenizer(folder)
    with open(cases, encoding="utf-8") as f:
        texts = [line.rstrip("\n").encode("latin-1", "backslashreplace").decode("unicode_escape") for line in f]
    with open(out, "w", encoding="utf-8") as f:
        json.dump({t: {"ids": tokenizer.encode(t), "nfc": unicodedata.normalize("NFC", t)} for t in texts}, f,
                  ensure_ascii=False)


if __name__ == "__main__":
    main()
