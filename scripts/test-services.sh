#!/usr/bin/env bash
# Sourced by scripts/test.sh and the benchmarks that drive the real program:
# starts every test service in a private folder ($QUILLVOX_TEST_RUNTIME) and
# stops them all, and removes the folder, when the sourcing script exits.
#
# Every service file defines <name>_start and <name>_stop; each start exports what
# the tests need to reach it (DISPLAY, PULSE_SERVER, ...).
test_services_root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export QUILLVOX_TEST_RUNTIME="$(mktemp -d /tmp/quillvox-test.XXXXXX)"
started=()
stop_services() {
  local i
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do "${started[$i]}_stop" || true; done
  rm -rf "$QUILLVOX_TEST_RUNTIME"
}
trap stop_services EXIT
for service in "$test_services_root"/services/*.sh; do
  [ -e "$service" ] || continue
  # shellcheck source=/dev/null
  source "$service"
  name="$(basename "$service" .sh)"
  name="${name#[0-9][0-9]-}"
  "${name}_start"
  started+=("$name")
done
