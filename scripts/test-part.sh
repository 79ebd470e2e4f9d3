#!/usr/bin/env bash
# Runs one part of a Qt Test program's test rows (each row of a data table, each function
# without one), so that a long program runs as several tests side by side: part <part> of
# <parts> takes every <parts>-th row from the <part>-th on, in the program's order.
set -euo pipefail
usage="scripts/test-part.sh part/parts program"
source "$(dirname "$0")/options.sh"
take_arguments 2 -- "$@"
if [ ${#positional[@]} -ne 2 ] || ! [[ ${positional[0]} =~ ^([1-9][0-9]*)/([1-9][0-9]*)$ ]] \
   || [ "${BASH_REMATCH[1]}" -gt "${BASH_REMATCH[2]}" ]; then
  refuse_arguments "give the part as <part>/<parts>, for instance 1/3, and the program"
fi
part=${BASH_REMATCH[1]}
parts=${BASH_REMATCH[2]}
program=${positional[1]}
# Lines of "<class> <function>[ <row>]"; the set-up and clean-up functions run with every part.
listing=$("$program" -datatags)
rows=()
index=0
while read -r _ function row; do
  case $function in
    initTestCase|cleanupTestCase) continue ;;
  esac
  if [ $((index % parts)) -eq $((part - 1)) ]; then
    rows+=("$function${row:+:$row}")
  fi
  index=$((index + 1))
done <<<"$listing"
if [ ${#rows[@]} -eq 0 ]; then
  echo "test-part.sh: part $part of $parts of $program holds no row" >&2
  exit 1
fi
exec "$program" "${rows[@]}"
