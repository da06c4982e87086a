#!/usr/bin/env bash
# Key release → text pasted with the real program: starts the test services in a
# private folder, generates random-weight Parakeet TDT 0.6B (about 2.4 GB) and
# Whisper base models of the real dimensions (in a temporary folder, never kept),
# and runs release-to-paste-bench for 2, 5 and 15 s of speech, 10 runs each.
# Usage: bench/dictation/run_release_to_paste_bench.sh [build dir] [runs]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
runs="${2:-10}"
fixtures="${QUILLVOX_FIXTURES:-$root/../shared/fixtures}"
[ -f "$fixtures/jfk.wav" ] || fixtures=/work/shared/fixtures
cmake --build "$build" --target release-to-paste-bench quillvox paste_target_window >/dev/null

# shellcheck source=scripts/test-services.sh
source "$root/scripts/test-services.sh"

models="$QUILLVOX_TEST_RUNTIME/models"
mkdir -p "$models"
/usr/bin/python3 "$root/tests/parakeet/reference/make_parakeet_model.py" "$models/parakeet-real.nemo" --size real
/usr/bin/python3 "$root/tests/asr/reference/make_whisper_model.py" "$fixtures/ggml-vocab-multilingual.bin" \
  "$models/ggml-base.bin" --state 512 --heads 8 --audio-layers 6 --text-layers 6 --type f16

export QUILLVOX_JOURNEY_QUILLVOX="$build/src/app/quillvox"
export QUILLVOX_JOURNEY_TARGET="$build/tests/paste/paste_target_window"
export QUILLVOX_JOURNEY_BROWSER="$root/tests/journey/browser_standin.py"
"$build/bench/dictation/release-to-paste-bench" --parakeet-nemo "$models/parakeet-real.nemo" \
  --whisper-base "$models/ggml-base.bin" --speech "$fixtures/jfk.wav" --runs "$runs" --seconds 2,5,15
