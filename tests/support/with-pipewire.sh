#!/usr/bin/env bash
# Runs a command against a private PipeWire server with its PulseAudio
# front (pipewire-pulse) and WirePlumber, as most Linux desktops run it,
# whose only output is a null sink ("corvelle_test"): the same set-up as
# with-pulseaudio.sh, on the other server. Expects run-isolated.sh's private
# XDG_RUNTIME_DIR; WirePlumber needs a session bus, which
# dbus-run-session gives it.
set -u
for tool in pipewire pipewire-pulse wireplumber pactl dbus-run-session; do
  if ! command -v "$tool" >/dev/null; then
    echo "with-pipewire: $tool is needed (scripts/install-deps.sh)" >&2
    exit 1
  fi
done
if [ -z "${CORVELLE_PIPEWIRE_SESSION:-}" ]; then
  export CORVELLE_PIPEWIRE_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi
runtime="${XDG_RUNTIME_DIR:?run through run-isolated.sh}"
export PIPEWIRE_RUNTIME_DIR="$runtime"
export PULSE_RUNTIME_PATH="$runtime/pulse"
export PULSE_STATE_PATH="$runtime/pulse-state"
export XDG_STATE_HOME="$runtime/state"
# Clients talk to this server only, whatever the desktop runs.
export PULSE_SERVER="unix:$PULSE_RUNTIME_PATH/native"
mkdir -p "$PULSE_STATE_PATH" "$XDG_STATE_HOME"
# The graph runs at the rate of the sink and of the program (a desktop's
# runs at 48 kHz and resamples both ways), so that what the sink's monitor
# hears is what was played, sample for sample, as on with-pulseaudio.sh's
# float sink: a resampler's filter rings around every edge, tens of frames
# early and late, and blurs the frame and gain a test reads there.
# CORVELLE_PIPEWIRE_RATE=desktop keeps the desktop's rate, for measuring.
if [ -n "${XDG_CONFIG_HOME:-}" ] && [ "${CORVELLE_PIPEWIRE_RATE:-44100}" != desktop ]; then
  mkdir -p "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d"
  cat >"$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/corvelle-test-rate.conf" <<EOF
context.properties = {
    default.clock.rate = ${CORVELLE_PIPEWIRE_RATE:-44100}
    default.clock.allowed-rates = [ ${CORVELLE_PIPEWIRE_RATE:-44100} ]
}
EOF
fi

pids=()
stop() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
}
trap stop EXIT
pipewire 2>/dev/null & pids+=($!)
for _ in $(seq 50); do [ -S "$runtime/pipewire-0" ] && break; sleep 0.1; done
wireplumber 2>/dev/null & pids+=($!)
pipewire-pulse 2>/dev/null & pids+=($!)

for _ in $(seq 100); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.1
done
if ! pactl info >/dev/null 2>&1; then
  echo "with-pipewire: the server did not start" >&2
  exit 1
fi
pactl load-module module-null-sink sink_name=corvelle_test format=float32le rate=44100 channels=2 >/dev/null || exit 1
# WirePlumber makes the only sink the default once it sees it.
for _ in $(seq 100); do
  pactl set-default-sink corvelle_test >/dev/null 2>&1 \
    && pactl get-default-sink 2>/dev/null | grep -qx corvelle_test && break
  sleep 0.1
done
if ! pactl get-default-sink 2>/dev/null | grep -qx corvelle_test; then
  echo "with-pipewire: the null sink did not become the default" >&2
  exit 1
fi
"$@"
