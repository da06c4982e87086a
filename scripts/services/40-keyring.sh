#!/usr/bin/env bash
# A private D-Bus session bus with gnome-keyring's Secret Service on it, unlocked
# with a throw-away password, for the sign-in session store tests. Its files live
# under $QUILLVOX_TEST_RUNTIME/keyring. Exports DBUS_SESSION_BUS_ADDRESS.

keyring_start() {
  : "${QUILLVOX_TEST_RUNTIME:?keyring_start needs QUILLVOX_TEST_RUNTIME}"
  local dir="$QUILLVOX_TEST_RUNTIME/keyring"
  if [ -f "$dir/dbus.pid" ] && kill -0 "$(cat "$dir/dbus.pid")" 2>/dev/null; then
    export DBUS_SESSION_BUS_ADDRESS="$(cat "$dir/dbus.address")"
    return 0
  fi
  mkdir -p "$dir/data" "$dir/run"
  chmod 700 "$dir/run"
  dbus-daemon --session --fork --nopidfile --address="unix:path=$dir/bus" \
    --print-address=3 --print-pid=4 3>"$dir/dbus.address" 4>"$dir/dbus.pid" \
    || { echo "keyring: dbus-daemon did not start" >&2; return 1; }
  export DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$dir/dbus.address")"
  echo "$DBUS_SESSION_BUS_ADDRESS" >"$dir/dbus.address"
  # The password only unlocks this run's throw-away keyring; it is never stored.
  local password
  password="$(head -c 24 /dev/urandom | base64)"
  XDG_DATA_HOME="$dir/data" XDG_RUNTIME_DIR="$dir/run" \
    gnome-keyring-daemon --foreground --unlock --components=secrets \
    < <(printf '%s' "$password") >"$dir/keyring.log" 2>&1 &
  echo $! >"$dir/keyring.pid"
  # Ready once the Secret Service name is on the bus.
  local i
  for i in $(seq 1 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
      string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && return 0
    sleep 0.1
  done
  echo "keyring: gnome-keyring-daemon did not come up" >&2
  cat "$dir/keyring.log" >&2
  return 1
}

keyring_stop() {
  [ -n "${QUILLVOX_TEST_RUNTIME:-}" ] || return 0
  local dir="$QUILLVOX_TEST_RUNTIME/keyring" pid
  for pid in "$dir/keyring.pid" "$dir/dbus.pid"; do
    [ -s "$pid" ] && kill "$(cat "$pid")" 2>/dev/null
    rm -f "$pid"
  done
  return 0
}
