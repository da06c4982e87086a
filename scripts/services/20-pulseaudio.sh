# PulseAudio for the tests: a user-mode daemon without hardware. A null sink takes
# what the tests play; a remap of its monitor is the test microphone (Qt lists no
# monitor sources) and the default source. Sourced by scripts/test.sh.
#
# An idle null sink renders in blocks of two seconds, and the remap source hands
# audio on block by block, so a recording would get its first sound up to two
# seconds late. A silent low-latency stream into the sink keeps it rendering in
# small blocks, the way a sound card delivers periods.

pulseaudio_test_sink=quillvox_test_sink
pulseaudio_test_source=quillvox_test_mic

pulseaudio_start() {
  local dir="$QUILLVOX_TEST_RUNTIME/pulse"
  export PULSE_RUNTIME_PATH="$dir/runtime"
  export PULSE_STATE_PATH="$dir/state"
  export PULSE_SERVER="unix:$PULSE_RUNTIME_PATH/native"
  # The daemon and its clients look for a cookie here; anonymous auth makes it unused.
  export PULSE_COOKIE="$dir/cookie"
  export QUILLVOX_TEST_SINK="$pulseaudio_test_sink"
  export QUILLVOX_TEST_SOURCE="$pulseaudio_test_source"
  if pactl info >/dev/null 2>&1; then
    return 0
  fi
  mkdir -p "$PULSE_RUNTIME_PATH" "$PULSE_STATE_PATH"
  chmod 700 "$PULSE_RUNTIME_PATH"
  # As root PulseAudio warns that user mode is meant for users, then runs. Its
  # home is the runtime folder so that it writes nothing into the real one.
  HOME="$dir" XDG_CONFIG_HOME="$dir/config" pulseaudio --daemonize=no --system=no -n --use-pid-file=no \
    --exit-idle-time=-1 --disallow-exit --disallow-module-loading=no \
    --high-priority=no --realtime=no --log-target=stderr \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$PULSE_RUNTIME_PATH/native" \
    -L "module-null-sink sink_name=$pulseaudio_test_sink format=float32le rate=48000 channels=2 sink_properties=device.description=Quillvox_Test_Sink" \
    -L "module-remap-source master=$pulseaudio_test_sink.monitor source_name=$pulseaudio_test_source source_properties=device.description=Quillvox_Test_Microphone" \
    >"$dir/daemon.log" 2>&1 &
  echo $! >"$dir/daemon.pid"
  local tries
  for tries in $(seq 1 100); do
    if pactl info >/dev/null 2>&1; then
      pactl set-default-source "$pulseaudio_test_source"
      pactl set-default-sink "$pulseaudio_test_sink"
      pacat --playback --device="$pulseaudio_test_sink" --latency-msec=10 --raw \
        --format=float32le --rate=48000 --channels=2 /dev/zero >"$dir/keeper.log" 2>&1 &
      echo $! >"$dir/keeper.pid"
      pulseaudio_wait_for_keeper
      echo "pulseaudio: test microphone $pulseaudio_test_source on $PULSE_SERVER"
      return 0
    fi
    sleep 0.1
  done
  echo "pulseaudio: daemon did not come up; its log:" >&2
  cat "$dir/daemon.log" >&2 || true
  pulseaudio_stop
  return 1
}

# Waits until the silent stream plays, then lets the sink start a fresh block at
# the new latency (a suspend and resume restarts its clock).
pulseaudio_wait_for_keeper() {
  local tries
  for tries in $(seq 1 50); do
    [ -n "$(pactl list short sink-inputs)" ] && break
    sleep 0.1
  done
  pactl suspend-sink "$pulseaudio_test_sink" 1
  pactl suspend-sink "$pulseaudio_test_sink" 0
}

pulseaudio_stop() {
  pulseaudio_kill "$QUILLVOX_TEST_RUNTIME/pulse/keeper.pid"
  pulseaudio_kill "$QUILLVOX_TEST_RUNTIME/pulse/daemon.pid"
}

# Ends the process whose id the file holds, if it still runs, and removes the file.
pulseaudio_kill() {
  local pidfile="$1"
  [ -f "$pidfile" ] || return 0
  local pid tries
  pid="$(cat "$pidfile")"
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    for tries in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then kill -9 "$pid"; fi
  fi
  rm -f "$pidfile"
}
