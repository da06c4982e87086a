#!/usr/bin/env bash
# Benchmarks the Whisper engine with random weights in the real tiny, base and
# small dimensions. Usage: bench/asr/run_whisper_bench.sh [build-dir] [threads] [fixtures-dir]
# Models are generated once into <build-dir>/bench-models (never committed).
# With WHISPER_CPP_BIN set to a folder holding whisper.cpp's whisper-cli (a
# yardstick built elsewhere), the base model then runs in paired whole-process
# runs against it (PAIRS pairs, default 3, at 1 and 2 threads or the threads
# given) and the ratios ours / theirs are printed.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
threads="${2:-0}"
fixtures="${3:-$root/../shared/fixtures}"
cmake --build "$build" --target whisper-bench quillvox-transcribe >/dev/null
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

if [ -n "${WHISPER_CPP_BIN:-}" ]; then
  transcribe="$(find "$build" -name quillvox-transcribe -type f -perm -u+x | head -n1)"
  pair_threads="$threads"
  [ "$pair_threads" = 0 ] && pair_threads="1 2"
  for t in $pair_threads; do
    /usr/bin/python3 "$root/bench/paired_runs.py" --pairs "${PAIRS:-3}" --label "whisper base, $t thread(s), jfk.wav" \
      --ours "$transcribe $models/ggml-base.bin $fixtures/jfk.wav --language en --no-fallback --threads $t" \
      --theirs "$WHISPER_CPP_BIN/whisper-cli -m $models/ggml-base.bin -f $fixtures/jfk.wav -l en -bs 1 -bo 1 -nf -t $t" \
      --show 'encoder:|encode time|decode time|batchd time'
  done
fi
