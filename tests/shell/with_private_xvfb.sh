#!/usr/bin/env bash
# with_private_xvfb.sh <Xvfb screen arguments...> -- <command...>
# Runs the command on an X server of its own (no window manager), so a test can
# move the pointer, click and lay out screens as it needs. The server is stopped
# afterwards whatever happens.
set -u
xvfb_args=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do xvfb_args+=("$1"); shift; done
shift
runtime="$(mktemp -d /tmp/quillvox-shell-xvfb.XXXXXX)"
chmod 700 "$runtime"
exec 3>"$runtime/display"
Xvfb -displayfd 3 -nolisten tcp "${xvfb_args[@]}" >"$runtime/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
cleanup() {
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
  rm -rf "$runtime"
}
trap cleanup EXIT
for _ in $(seq 1 100); do
  [ -s "$runtime/display" ] && break
  sleep 0.1
done
if [ ! -s "$runtime/display" ]; then
  echo "Xvfb did not start"; cat "$runtime/xvfb.log"; exit 1
fi
export DISPLAY=":$(head -n1 "$runtime/display")"
export QT_QPA_PLATFORM=xcb
export QT_QUICK_BACKEND=software
export XDG_RUNTIME_DIR="$runtime"
"$@"
