# Sourced by the scripts: a run and the tests of one build folder take turns. They run the same
# launcher program, and each instance takes the other for a second one; a run would also rebuild
# the programs under the tests. The waiting one says what it waits for.
# take_turn <build folder> <who takes it, e.g. "the tests">: holds the turn (on descriptor 8)
# until the script ends. Scripts started by the holder (its environment says so) share its turn.
take_turn() {
  local lock=$1/turn.lock holder
  if [ "${TAVEX_TURN_HELD:-}" = "$lock" ]; then
    return 0
  fi
  mkdir -p "$1"
  # Opened without truncation: the holder's note stays readable.
  exec 8<>"$lock"
  if ! flock -n 8; then
    holder=$(cat "$lock" 2>/dev/null || true)
    echo "Waiting for ${holder:-the tests or a run of $1} to end"
    flock 8
  fi
  printf '%s of %s (process %s)' "$2" "$1" "$$" >"$lock"
  export TAVEX_TURN_HELD=$lock
}
