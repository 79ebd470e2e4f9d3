#!/usr/bin/env bash
# Runs a command on an X server of its own (Xvfb), ended with it. Tests that run side by side
# then never share a pointer, a keyboard focus or a stacking order.
set -euo pipefail
usage="scripts/private-display.sh command [arguments...]"
source "$(dirname "$0")/options.sh"
take_command "$@"
fifo=$(mktemp -u)
mkfifo "$fifo"
# -displayfd: the server picks a free display itself and writes its number once it accepts
# clients, so parallel starts never race for one number.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -dpi 96 -noreset -nolisten tcp +extension RANDR \
  3>"$fifo" 2>/dev/null &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -f "$fifo"' EXIT
if ! read -r number <"$fifo"; then
  echo "private-display.sh: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$number"
status=0
"$@" || status=$?
exit "$status"
