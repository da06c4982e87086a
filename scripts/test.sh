#!/usr/bin/env bash
# The whole test run on a fresh Debian 12 machine: install packages, build with
# warnings as errors, start the test services, run every test under CTest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUILLVOX_BUILD_DIR:-$root/build}"

bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"

# shellcheck source=scripts/test-services.sh
source "$root/scripts/test-services.sh"

cd "$build"
ctest --output-on-failure --timeout 900 "$@"
