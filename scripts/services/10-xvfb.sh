# A real X server for the tests: Xvfb with XTest, XInput2 and SHAPE on a free
# display, and openbox as the EWMH window manager (active window, activation
# requests). Sourced by scripts/test.sh; exports DISPLAY.

xvfb_start() {
  if [ -n "${QUILLVOX_XVFB_PID:-}" ] && kill -0 "$QUILLVOX_XVFB_PID" 2>/dev/null; then
    return 0
  fi
  local dir="$QUILLVOX_TEST_RUNTIME/xvfb"
  mkdir -p "$dir"
  : > "$dir/display"
  # -displayfd: Xvfb picks a free display itself and writes its number when ready.
  Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp -noreset \
    +extension XTEST +extension XInputExtension +extension SHAPE \
    9>"$dir/display" >"$dir/xvfb.log" 2>&1 &
  QUILLVOX_XVFB_PID=$!
  local i
  for ((i = 0; i < 100; i++)); do
    [ -s "$dir/display" ] && break
    kill -0 "$QUILLVOX_XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$dir/display" ]; then
    echo "xvfb: the X server did not start; log:" >&2
    cat "$dir/xvfb.log" >&2
    return 1
  fi
  export DISPLAY=":$(tr -d '[:space:]' <"$dir/display")"
  export QUILLVOX_XVFB_PID

  HOME="$dir" XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache" \
    openbox --sm-disable >"$dir/openbox.log" 2>&1 &
  QUILLVOX_OPENBOX_PID=$!
  export QUILLVOX_OPENBOX_PID
  # Ready once the window manager announces itself on the root window.
  for ((i = 0; i < 100; i++)); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
  if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
    echo "xvfb: openbox did not start; log:" >&2
    cat "$dir/openbox.log" >&2
    return 1
  fi
  echo "xvfb: X server on $DISPLAY with openbox"
}

xvfb_stop() {
  local pid
  for pid in "${QUILLVOX_OPENBOX_PID:-}" "${QUILLVOX_XVFB_PID:-}"; do
    [ -n "$pid" ] || continue
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  unset QUILLVOX_OPENBOX_PID QUILLVOX_XVFB_PID
}
