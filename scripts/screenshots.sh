#!/usr/bin/env bash
# Renders the progress window (light/dark, normal/4K, three languages, error state) to PNG files
# under a private X server.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage="scripts/screenshots.sh [output folder, default build/screenshots]"
source "$root/scripts/options.sh"
take_arguments 1 -- "$@"
build=${TAVEX_BUILD_DIR:-$root/build}
out=${positional[0]:-$build/screenshots}
# The build changes programs that the tests or a run of this build folder use: it takes their turn.
source "$root/scripts/turns.sh"
take_turn "$build" "the screenshots"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
fi
cmake --build "$build" --target tavex_window_screenshots -j "$(nproc)" >/dev/null
mkdir -p "$out"
out=$(cd "$out" && pwd)
# A private home and Windows folder: nothing of the user's is read or written.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data \
       XDG_RUNTIME_DIR=$scratch/run WINDIR=$scratch/Windows \
       DBUS_SESSION_BUS_ADDRESS=unix:path=$scratch/no-session-bus
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
export TAVEX_FORCE_XVFB=1 QT_QPA_PLATFORM=xcb
"$root/scripts/with-display.sh" "$build/bin/tavex_window_screenshots" "$out"
