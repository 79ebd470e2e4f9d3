#!/usr/bin/env bash
# Builds the launcher, then runs it once on the stand-in machine in build/run/
# (scripts/run-launcher.sh: the Windows directory, the home and its desktop all lie there, so
# this computer's own home is never touched). Takes turns with the tests of build/
# (scripts/test.sh): the build would change their programs, and the launchers would meet.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage="scripts/run.sh (no arguments; scripts/run-launcher.sh runs another build or machine)"
source "$root/scripts/options.sh"
take_arguments 0 -- "$@"
source "$root/scripts/turns.sh"
take_turn "$root/build" "a run"
"$root/scripts/setup.sh" "$root/build"
exec "$root/scripts/run-launcher.sh" "$root/build"
