#!/usr/bin/env bash
# Configures and builds Quillvox into build/ (or $QUILLVOX_BUILD_DIR).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUILLVOX_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DQUILLVOX_WERROR=ON "$@"
cmake --build "$build" --parallel "$(nproc)"
