#!/usr/bin/env bash
# Runs the built launcher once on a stand-in machine: its Windows directory, the home and its
# desktop all lie in one folder, so this computer's own home is never touched. The machine is
# kept from run to run, as a real one: the first run installs the payload, a later one finds the
# main tool as new as the launcher and only starts it. Runs of one build, and the build's tests,
# take turns, as do runs of one machine; each ends what still runs from the machine's Windows
# directory (what an earlier run started) and nothing else. Without a display the run gets a
# private Xvfb (scripts/with-display.sh). Nothing is built here (scripts/run.sh builds first).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage="scripts/run-launcher.sh [build folder, default build/] [machine folder, default <build>/run]"
source "$root/scripts/options.sh"
take_arguments 2 -- "$@"
build=${positional[0]:-$root/build}
if [ -d "$build" ]; then
  build=$(cd "$build" && pwd)
fi
launcher=$build/bin/TavexLauncher
if [ ! -x "$launcher" ]; then
  echo "No launcher at $launcher: build it first (scripts/setup.sh $build)" >&2
  exit 2
fi
source "$root/scripts/turns.sh"
take_turn "$build" "a run"
run=${positional[1]:-$build/run}
mkdir -p "$run"
# Resolved, as /proc gives the paths of running programs.
run=$(cd "$run" && pwd -P)
launcher_program=$(readlink -f "$launcher")

# Runs of one machine take turns: they share the log and the main tool, and each one's summary
# must tell what its own launcher did. The programs started below do not get the lock: the main
# tool outlives the run.
exec 9>"$run/run.lock"
if ! flock -n 9; then
  echo "Waiting for another run on $run to end"
  flock 9
fi

# Each process's id and executable. A process that has ended, even one nobody has reaped yet,
# has no executable any more.
executables() {
  find /proc -mindepth 2 -maxdepth 2 -name exe -printf '%h %l\n' 2>/dev/null | sed 's|^/proc/||'
}

# Processes running from the machine's Windows directory: what an earlier run started (the main
# tool keeps running after the launcher has ended). Other programs in the machine folder are not
# the runs' own.
machine_processes() {
  local id program
  while read -r id program; do
    case $program in
      "$run/Windows"/*) echo "$id" ;;
    esac
  done < <(executables)
}

# Each process that runs the launcher's program, with its start time (clock ticks since boot).
launcher_instances() {
  local id program ticks
  while read -r id program; do
    [ "$program" = "$launcher_program" ] || continue
    ticks=$(start_ticks "$id")
    if [ -n "$ticks" ]; then
      echo "$id $ticks"
    fi
  done < <(executables)
}

# A process's start time in clock ticks since boot; nothing once it has ended.
start_ticks() {
  local stat fields
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  # The command name in parentheses may hold blanks; the start time is the 22nd field.
  read -ra fields <<<"${stat##*) }"
  echo "${fields[19]}"
}

# Waits, up to the given number of tenths of a second, for those processes to end.
machine_processes_end() {
  local tenths=$1
  while [ -n "$(machine_processes)" ] && [ "$tenths" -gt 0 ]; do
    sleep 0.1
    tenths=$((tenths - 1))
  done
  [ -z "$(machine_processes)" ]
}

# The launcher rightly refuses to run while the main tool runs, so what the previous run
# started ends before this one begins: asked first, forced after ten seconds.
mapfile -t previous < <(machine_processes)
if [ ${#previous[@]} -gt 0 ]; then
  echo "Ending what the previous run started (process ${previous[*]})"
  kill -TERM "${previous[@]}" 2>/dev/null || true
  if ! machine_processes_end 100; then
    mapfile -t previous < <(machine_processes)
    kill -KILL "${previous[@]}" 2>/dev/null || true
    machine_processes_end 100 || echo "Still running from $run/Windows: process $(machine_processes | xargs)" >&2
  fi
fi

mkdir -p "$run/Windows" "$run/home/Desktop" "$run/home/.config" "$run/home/.local/share" \
         "$run/home/.cache" "$run/runtime"
chmod 700 "$run/runtime"
export WINDIR=$run/Windows
export HOME=$run/home
export XDG_CONFIG_HOME=$run/home/.config XDG_DATA_HOME=$run/home/.local/share
export XDG_CACHE_HOME=$run/home/.cache XDG_RUNTIME_DIR=$run/runtime
source "$root/scripts/no-session-bus.sh"
# The stand-in main tool notes each start (its arguments) in this file; it holds this run's only.
export TAVEX_STANDIN_RECORD=$run/main-tool-starts.txt
rm -f "$TAVEX_STANDIN_RECORD"
if [ -z "${DISPLAY:-}" ]; then
  # The private X server ends with the launcher; the main tool it starts needs no window then.
  export TAVEX_STANDIN_NO_WINDOW=1
fi

install="$WINDIR/TAVEX HALVERN"
log="$install/tavex_lanuch_log.txt"
main_tool="$install/Tavex Lumora.exe"
# A launcher that leaves as a second instance writes no log line; this tells its log from an
# older one.
started=$run/launcher-started
touch "$started"

# The launcher's output goes through files, shown once it has ended: the main tool it starts
# inherits them and runs on, and must not keep this script's own output open (a pipe reading
# the run would wait for the main tool).
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# A second instance gives way to an instance of the same program that started before it, and
# leaves before it writes a line. Which instances were older is noted in the launcher's own
# process just before it becomes the launcher (its id and start time first), and again once it
# has ended: an older instance seen either time ran when the launcher looked, a fact that
# stays true after that instance has ended too.
export -f executables launcher_instances start_ticks
export launcher_program
set +e
(cd "$run" && "$root/scripts/with-display.sh" bash -c \
  '{ echo "$$ $(start_ticks $$)"; launcher_instances; } >"$0"; exec "$@"' "$scratch/before" "$launcher" \
  >"$scratch/stdout" 2>"$scratch/stderr" 8>&- 9>&-)
code=$?
set -e
cat "$scratch/stdout"
cat "$scratch/stderr" >&2
launcher_instances >"$scratch/after"

# Not when the launcher never started: nothing was noted then.
older_instance_seen() {
  local own own_ticks id ticks
  [ -s "$scratch/before" ] || return 1
  { read -r own own_ticks
    # Without its own start time the launcher takes any other instance for an older one.
    own_ticks=${own_ticks:-999999999999999999}
    while read -r id ticks; do
      if [ "$id" != "$own" ] && { [ "$ticks" -lt "$own_ticks" ] ||
           { [ "$ticks" -eq "$own_ticks" ] && [ "$id" -lt "$own" ]; }; }; then
        return 0
      fi
    done
  } < <(cat "$scratch/before" "$scratch/after")
  return 1
}

this_log=false
if [ -f "$log" ] && [ "$log" -nt "$started" ]; then
  this_log=true
fi
logged() { $this_log && grep -qF -- "$1" "$log"; }
# The log library says on standard error when it cannot open the log (its path passes the
# longest the system takes): the launcher then writes no line, and what it did is not known.
log_unwritten=false
if grep -qF "TavexLog: could not open log file " "$scratch/stderr"; then
  log_unwritten=true
fi
# Payload files the install logged as not written.
unwritten=0
if $this_log; then
  unwritten=$(grep -cE 'unZipResourceFiles (create|write) dest file .* failed|unZipResourceFiles read entry .* failed|unZipResourceMainTool (open resource|open dest file|write dest file) failed' "$log" || true)
fi
second_instance=false
if logged "checkTavexHalvernRepeatRunning true" || { ! $this_log && older_instance_seen; }; then
  second_instance=true
fi
# What the log shows of the start: the launcher starts the main tool once more when it did not
# see it run.
launch_note=
if logged "run launch failed and retry launch old main tool version"; then
  launch_note="; it did not come up, so the launcher started it once more (see the log)"
fi
# Why a run only launched, as the log shows the versions the launcher compared.
launch_only() {
  local line pattern='run mainToolVersion: "([^"]*)" patchToolVersion: "([^"]*)"'
  line=$(grep -m1 -aoE "$pattern" "$log" || true)
  if ! [[ $line =~ $pattern ]]; then
    echo "launch only: nothing installed (see the log)"
  elif [ "${BASH_REMATCH[1]}" = "${BASH_REMATCH[2]}" ]; then
    echo "launch only: the installed main tool is as new as the launcher, nothing installed"
  elif [ -z "${BASH_REMATCH[1]}" ]; then
    echo "launch only: the installed main tool has no version (the log shows mainToolVersion: \"\"), nothing installed"
  else
    echo "launch only: the installed main tool is version ${BASH_REMATCH[1]}, the launcher ${BASH_REMATCH[2]} (see the log), nothing installed"
  fi
}
if [ "$code" -eq 1 ] && logged "checkTavexHalvernRunning main tool true"; then
  outcome="refused to run: the main tool already runs (see the log)"
elif [ "$code" -eq 1 ] && $second_instance; then
  outcome="refused to run: another instance of this launcher runs ($launcher)"
elif $log_unwritten; then
  outcome="the launcher could not write its log (see its output), so what it did is not known"
elif [ "$code" -ne 0 ]; then
  outcome="the launcher failed (exit code $code, see its output)"
elif logged "unZipResourceMainTool"; then
  outcome="installed the payload"
  if logged "run launch file:"; then
    outcome+=" and started the main tool$launch_note"
  fi
  if [ "$unwritten" -eq 1 ]; then
    outcome+="; 1 file could not be written (see the log)"
  elif [ "$unwritten" -gt 1 ]; then
    outcome+="; $unwritten files could not be written (see the log)"
  fi
elif logged "run launch file:"; then
  outcome="$(launch_only)$launch_note"
else
  outcome="ended without starting anything (see the log)"
fi

echo
echo "Launcher exit code:   $code"
echo "This run:             $outcome"
echo "Stand-in Windows dir: $WINDIR"
echo "Install folder:       $install ($(find "$install" -type f 2>/dev/null | wc -l) files)"
echo "Main tool:            $main_tool"
echo "Log file:             $log"
if [ -f "$HOME/Desktop/Tavex Lumora.lnk" ]; then
  echo "Desktop shortcut:     $HOME/Desktop/Tavex Lumora.lnk"
else
  echo "Desktop shortcut:     none written"
fi
# Only the stand-in main tool notes its starts: it is the program that reads the variable that
# names the record. Another main tool (the real one) writes none, so none is waited for.
records_starts=false
if [ -f "$main_tool" ] && LC_ALL=C grep -qaF TAVEX_STANDIN_RECORD "$main_tool"; then
  records_starts=true
fi
# The main tool is started detached, and notes its start first thing: while it runs without a
# record, one is coming.
main_tool_runs() {
  local id program
  while read -r id program; do
    [ "$program" = "$main_tool" ] && return 0
  done < <(executables)
  return 1
}
if $records_starts; then
  for _ in $(seq 300); do
    if [ -s "$TAVEX_STANDIN_RECORD" ] || ! main_tool_runs; then
      break
    fi
    sleep 0.1
  done
fi
if [ -s "$TAVEX_STANDIN_RECORD" ]; then
  echo "Main tool started as: $(cat "$TAVEX_STANDIN_RECORD")"
elif [ -f "$main_tool" ] && ! $records_starts; then
  echo "Main tool started as: (not recorded: only the stand-in main tool notes its starts)"
else
  echo "Main tool started as: (no start recorded)"
fi
exit "$code"
