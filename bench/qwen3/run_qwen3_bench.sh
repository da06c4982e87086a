#!/bin/sh
# Generates a random-weight Qwen3-ASR release of the real dimensions (about 1.9 GB
# of bf16 weights, in a temporary folder, never kept) and runs qwen3-bench on it.
# Usage: bench/qwen3/run_qwen3_bench.sh [build dir] [qwen3-bench options]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
[ $# -gt 0 ] && shift
fixtures=${QUILLVOX_FIXTURES:-$here/../../../shared/fixtures}
[ -f "$fixtures/jfk.wav" ] || fixtures=/work/shared/fixtures
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$here/../../tests/qwen3/reference/make_qwen3_model.py" "$work/qwen3-real" "$fixtures/qwen3-tokenizer" --real
"$build/bench/qwen3/qwen3-bench" "$work/qwen3-real" "$fixtures/jfk.wav" "$@"
