#!/bin/sh
# Generates a random-weight Parakeet TDT model of the real dimensions (about
# 2.4 GB, in a temporary folder, never kept) and runs parakeet-bench on it.
# Usage: bench/parakeet/run_parakeet_bench.sh [build dir] [fixtures dir]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
fixtures=${2:-$here/../../../shared/fixtures}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$here/../../tests/parakeet/reference/make_parakeet_model.py" "$work/parakeet-real.nemo" --size real
"$build/bench/parakeet/parakeet-bench" "$work/parakeet-real.nemo" "$fixtures/jfk.wav"
