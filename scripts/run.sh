#!/usr/bin/env bash
# Builds the launcher, then runs it once on the stand-in machine in build/run/
# (scripts/run-launcher.sh: the Windows directory, the home and its desktop all lie there, so
# this computer's own home is never touched).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" "$root/build"
exec "$root/scripts/run-launcher.sh" "$root/build"
