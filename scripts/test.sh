#!/usr/bin/env bash
# Builds and runs every test under a private X server. Takes turns with runs of the same build
# (scripts/run.sh): the tests' launchers and a run's are one program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage="scripts/test.sh [--sanitize]  (--sanitize: build into build-sanitize/ with AddressSanitizer and UndefinedBehaviorSanitizer)"
source "$root/scripts/options.sh"
take_arguments 0 --sanitize -- "$@"
build=$root/build
args=()
if [ ${#options[@]} -gt 0 ]; then
  build=$root/build-sanitize
  args+=(-DTAVEX_SANITIZE=ON -DTAVEX_BUILD_BENCHMARKS=OFF)
fi
source "$root/scripts/turns.sh"
take_turn "$build" "the tests"
"$root/scripts/setup.sh" "$build" "${args[@]}"
export QT_QPA_PLATFORM=xcb
source "$root/scripts/no-session-bus.sh"
cd "$build"
# Every test runs on an X server of its own (scripts/private-display.sh). What the tests start
# does not get the turn: only this script holds it.
ctest --output-on-failure -j "$(nproc)" 8>&-
