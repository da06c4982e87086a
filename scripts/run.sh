#!/usr/bin/env bash
# Installs what Quillvox needs, builds it and starts it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUILLVOX_BUILD_DIR:-$root/build}"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" >/dev/null
exec "$build/src/app/quillvox" "$@"
