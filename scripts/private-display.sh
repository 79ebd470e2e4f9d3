#!/usr/bin/env bash
# Runs a command on an X server of its own (Xvfb), ended with it. Tests that run side by side
# then never share a pointer, a keyboard focus or a stacking order.
set -euo pipefail
usage="scripts/private-display.sh command [arguments...]"
source "$(dirname "$0")/options.sh"
take_command "$@"
# Two pipes, made without a file (a pipe reopened through /dev/fd gives both its ends): the
# server writes its display number into one, and nobody ever writes into the other, whose end
# tells that this script has ended.
exec {display}<> <(:)
exec {display_out}>"/dev/fd/$display" {display_in}<"/dev/fd/$display" {display}>&-
exec {alive}<> <(:)
exec {alive_out}>"/dev/fd/$alive" {alive_in}<"/dev/fd/$alive" {alive}>&-
# The server runs outside this script's processes, in a session of its own, under a watcher
# that ends it once this script has ended in any way: ctest ends a test past its time by
# killing all its processes at once, and a server killed so would leave its socket in
# /tmp/.X11-unix. -displayfd: the server picks a free display itself and writes its number once
# it accepts clients, so parallel starts never race for one number. The watcher's own end, once
# the server has ended, closes the display pipe.
(setsid bash -c '
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -dpi 96 -noreset -nolisten tcp +extension RANDR \
    </dev/null 2>/dev/null &
  server=$!
  { cat >/dev/null; kill "$server" 2>/dev/null; } <&0 3>&- &
  wait "$server"
' <&"$alive_in" 3>&"$display_out" >/dev/null 2>&1 {alive_out}>&- {display_in}<&- &)
exec {alive_in}<&- {display_out}>&-
if ! read -r number <&"$display_in"; then
  echo "private-display.sh: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$number"
status=0
"$@" {alive_out}>&- {display_in}<&- || status=$?
# The server ends, and this script waits for it.
exec {alive_out}>&-
cat <&"$display_in" >/dev/null
exit "$status"
