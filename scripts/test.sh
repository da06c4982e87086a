#!/usr/bin/env bash
# The whole test run on a fresh Debian 12 machine: install packages, build with
# warnings as errors, start the test services, run every test under CTest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUILLVOX_BUILD_DIR:-$root/build}"

bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"

# Every service file defines <name>_start and <name>_stop; each start exports what
# the tests need to reach it (DISPLAY, PULSE_SERVER, ...).
export QUILLVOX_TEST_RUNTIME="$(mktemp -d /tmp/quillvox-test.XXXXXX)"
started=()
stop_services() {
  local i
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do "${started[$i]}_stop" || true; done
  rm -rf "$QUILLVOX_TEST_RUNTIME"
}
trap stop_services EXIT
for service in "$root"/scripts/services/*.sh; do
  [ -e "$service" ] || continue
  # shellcheck source=/dev/null
  source "$service"
  name="$(basename "$service" .sh)"
  name="${name#[0-9][0-9]-}"
  "${name}_start"
  started+=("$name")
done

cd "$build"
ctest --output-on-failure --timeout 900 "$@"
