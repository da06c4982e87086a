#!/usr/bin/env bash
# Benchmarks the Whisper engine with random weights in the real tiny, base and
# small dimensions. Usage: bench/asr/run_whisper_bench.sh [build-dir] [threads] [fixtures-dir]
# Models are generated once into <build-dir>/bench-models (never committed).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
threads="${2:-0}"
fixtures="${3:-$root/../shared/fixtures}"
cmake --build "$build" --target whisper-bench >/dev/null
bench="$(find "$build" -name whisper-bench -type f -perm -u+x | head -n1)"
models="$build/bench-models"
mkdir -p "$models"
#          name  state heads layers
for spec in "tiny 384 6 4" "base 512 8 6" "small 768 12 12"; do
  set -- $spec
  model="$models/ggml-$1.bin"
  if [ ! -f "$model" ]; then
    /usr/bin/python3 "$root/tests/asr/reference/make_whisper_model.py" "$fixtures/ggml-vocab-multilingual.bin" \
      "$model" --state "$2" --heads "$3" --audio-layers "$4" --text-layers "$4" --type f16
  fi
  echo "== $1 (random weights, f16 file) =="
  "$bench" "$model" "$fixtures/jfk.wav" --threads "$threads"
  echo
done
