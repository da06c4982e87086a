#!/usr/bin/env bash
# Runs the first-words benchmark against a private test sound server:
#   bench/audio/run_first_words.sh [build dir] [recordings]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-${QUILLVOX_BUILD_DIR:-$root/build}}"
runs="${2:-20}"
cmake --build "$build" --target audio_first_words_bench >/dev/null

export QUILLVOX_TEST_RUNTIME="$(mktemp -d /tmp/quillvox-bench.XXXXXX)"
# shellcheck source=/dev/null
source "$root/scripts/services/20-pulseaudio.sh"
trap 'pulseaudio_stop; rm -rf "$QUILLVOX_TEST_RUNTIME"' EXIT
pulseaudio_start >/dev/null
# The recorder's own diagnostic lines are left out of the figures.
"$build/bench/audio/audio_first_words_bench" "$runs" | grep -v '^\[AudioRecorder\]'
