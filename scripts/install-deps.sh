#!/usr/bin/env bash
# Installs the Debian 12 packages Corvelle needs to build and run; with
# --tests, also those its tests and benchmarks need.
# Quick and quiet when everything is already there.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config
  # Qt 6
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite qt6-svg-dev qt6-qpa-plugins libgl-dev
  # the SQLite library under Qt's driver, asked directly by the database layer
  libsqlite3-dev
  # audio decoding, output, loudness, MP3 encoding, capture, spreadsheets
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  libsdl2-dev libebur128-dev libmp3lame-dev libpulse-dev libxlsxwriter-dev
  # fonts for the Chinese interface, and Qt's own texts (dialogs) in Chinese
  fonts-noto-cjk fonts-noto-color-emoji qt6-translations-l10n
  # global hotkeys: X key grabs through xcb
  libxcb1-dev x11proto-dev
  # real-time priority for the output's render thread, where the system
  # grants it (never required)
  rtkit
)

# ---- Only for the tests and benchmarks (scripts/test.sh) ----
TEST_PACKAGES=(
  # generated audio is encoded with ffmpeg; screenshots under Xvfb; the
  # programme sheet is unpacked
  ffmpeg xvfb xauth unzip
  # the global hotkeys' tests press keys with xdotool
  xdotool
  # the key-to-sound benchmark sends its keys itself through XTEST
  libxtst-dev
  # fuzzing the readers (optional in the build)
  clang libclang-rt-14-dev
  # capture tests: a private sound server with a null sink
  pulseaudio pulseaudio-utils
  # output and recording tests on a private PipeWire server with its
  # PulseAudio service
  pipewire pipewire-bin pipewire-pulse wireplumber
  # media-player tests: a private D-Bus session bus
  dbus-daemon
  # the output benchmarks' load beyond the machine's cores
  stress-ng
)
# ---- end of the test packages ----

wanted=("${PACKAGES[@]}")
if [ "${1:-}" = "--tests" ]; then
  wanted+=("${TEST_PACKAGES[@]}")
fi

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
