"""Generates the random-weight models and the reference outputs the engine tests compare against.

usage: make_fixtures.py FIXTURES_DIR OUTDIR
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
QUANTIZED = ["q8_0", "q5_0", "q5_1", "q4_0", "q4_1"]


def run(*args):
    subprocess.run([sys.executable, *args], check=True)


def main():
    fixtures, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    jfk = os.path.join(fixtures, "jfk.wav")
    models = [("ml-f16", "ggml-vocab-multilingual.bin", "f16", ["--language", "en"]),
              ("en-f32", "ggml-vocab-en.bin", "f32", [])]
    models += [(f"ml-{kind}", "ggml-vocab-multilingual.bin", kind, ["--language", "en", "--skip-greedy"])
               for kind in QUANTIZED]
    for name, base, kind, reference_args in models:
        model = os.path.join(out, name + ".bin")
        run(os.path.join(HERE, "make_whisper_model.py"), os.path.join(fixtures, base), model, "--type", kind)
        run(os.path.join(HERE, "whisper_reference.py"), model, jfk, os.path.join(out, name), *reference_args)


if __name__ == "__main__":
    main()
