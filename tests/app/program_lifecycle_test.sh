#!/usr/bin/env bash
# The program starts, writes its launch lines to standard output and exits with
# status 0 on SIGTERM and on SIGINT.
set -u
program="$1"
out="$(mktemp)"
trap 'rm -f "$out"; rm -rf "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"' EXIT
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
# A private home for settings and the single-instance socket: another copy of
# the program running on this machine must not take part.
export XDG_CONFIG_HOME="$(mktemp -d)"
export XDG_RUNTIME_DIR="$(mktemp -d)"
chmod 700 "$XDG_RUNTIME_DIR"

for sig in TERM INT; do
  : >"$out"
  "$program" >"$out" 2>&1 &
  pid=$!
  for _ in $(seq 1 300); do
    grep -q "=== APP LAUNCH ===" "$out" && break
    sleep 0.1
  done
  if ! grep -Eq '^\[[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}\] \[App\] === APP LAUNCH ===$' "$out"; then
    echo "FAIL: no launch line before SIG$sig"; cat "$out"; kill -9 "$pid" 2>/dev/null; exit 1
  fi
  grep -q "\[App\] Binary: .*$(basename "$program")" "$out" || { echo "FAIL: no Binary line"; cat "$out"; exit 1; }
  kill -s "$sig" "$pid"
  status=0
  for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: still running 30 s after SIG$sig"; cat "$out"; kill -9 "$pid"; exit 1
  fi
  wait "$pid"; status=$?
  [ "$status" -eq 0 ] || { echo "FAIL: exit status $status after SIG$sig"; cat "$out"; exit 1; }
done
echo "program lifecycle: ok"
