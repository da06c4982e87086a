#!/usr/bin/env bash
# The program run twice: the second launch hands over to the first and builds
# nothing of its own (no launch lines, so no second tray icon); a sign-in URL
# handed over is never printed; after a crash the next launch takes over the
# stale socket.
set -u
program="$1"
work="$(mktemp -d)"
trap 'kill -9 $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" TMPDIR="$work"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
fail() { echo "FAIL: $*"; for f in "$work"/*.out; do echo "--- $f"; cat "$f"; done; exit 1; }
wait_for() { # file pattern
  for _ in $(seq 1 150); do grep -q -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

"$program" >"$work/first.out" 2>&1 &
first=$!
wait_for "$work/first.out" "=== APP LAUNCH ===" || fail "first launch did not start"
wait_for "$work/first.out" " Showing onboarding" || fail "first launch made no decision"

"$program" >"$work/second.out" 2>&1 || fail "second launch exited with $?"
grep -q "handed over" "$work/second.out" || fail "second launch did not hand over"
grep -q "APP LAUNCH\|HOTKEY SETUP" "$work/second.out" && fail "second launch built a program of its own"
wait_for "$work/first.out" " Reopen requested" || fail "first launch did not hear the reopen"

"$program" "quillvox://auth-callback?code=s3cr3t-code" >"$work/third.out" 2>&1 || fail "URL launch exited with $?"
sleep 0.5
grep -q "s3cr3t-code" "$work/first.out" "$work/third.out" && fail "the sign-in code was printed"
kill -0 "$first" 2>/dev/null || fail "first launch died"
[ "$(grep -c '=== APP LAUNCH ===' "$work/first.out")" -eq 1 ] || fail "launch ran twice"

kill -TERM "$first"; wait "$first" || fail "first launch exit status $?"
[ -e "$XDG_RUNTIME_DIR/quillvox.sock" ] && fail "socket left behind after a clean quit"

# A crash leaves the socket; the next launch takes it over.
"$program" >"$work/crashed.out" 2>&1 &
crashed=$!
wait_for "$work/crashed.out" "=== APP LAUNCH ===" || fail "relaunch did not start"
kill -9 "$crashed"; wait "$crashed" 2>/dev/null
[ -S "$XDG_RUNTIME_DIR/quillvox.sock" ] || fail "crash left no socket (test cannot check recovery)"
"$program" >"$work/recovered.out" 2>&1 &
recovered=$!
wait_for "$work/recovered.out" "=== APP LAUNCH ===" || fail "launch after a crash did not start"
kill -TERM "$recovered"; wait "$recovered" || fail "recovered launch exit status $?"
echo "second launch: ok"
