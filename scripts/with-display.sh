#!/usr/bin/env bash
# Runs a command with an X display: the one given, else a private Xvfb started for the run.
set -euo pipefail
usage="scripts/with-display.sh command [arguments...]"
source "$(dirname "$0")/options.sh"
take_command "$@"
if [ -n "${DISPLAY:-}" ] && [ -z "${TAVEX_FORCE_XVFB:-}" ]; then
  exec "$@"
fi
exec "$(dirname "$0")/private-display.sh" "$@"
