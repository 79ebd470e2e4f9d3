#!/usr/bin/env bash
# Builds and runs every test under a private X server.
# Usage: scripts/test.sh [--sanitize]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
args=()
if [ "${1:-}" = "--sanitize" ]; then
  build=$root/build-sanitize
  args+=(-DTAVEX_SANITIZE=ON -DTAVEX_BUILD_BENCHMARKS=OFF)
fi
"$root/scripts/setup.sh" "$build" "${args[@]}"
export QT_QPA_PLATFORM=xcb
source "$root/scripts/no-session-bus.sh"
cd "$build"
# Every test runs on an X server of its own (scripts/private-display.sh).
ctest --output-on-failure -j "$(nproc)"
