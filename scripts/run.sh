#!/usr/bin/env bash
# Builds the launcher and runs it once on a fresh stand-in machine in build/run/: the Windows
# directory, the home and its desktop all lie there, so this computer's own home is never
# touched. Without a display the run gets a private Xvfb (scripts/with-display.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
"$root/scripts/setup.sh" "$build"

run=$build/run
rm -rf "$run"
mkdir -p "$run/Windows" "$run/home/Desktop" "$run/home/.config" "$run/home/.local/share" \
         "$run/home/.cache" "$run/runtime"
chmod 700 "$run/runtime"
export WINDIR=$run/Windows
export HOME=$run/home
export XDG_CONFIG_HOME=$run/home/.config XDG_DATA_HOME=$run/home/.local/share
export XDG_CACHE_HOME=$run/home/.cache XDG_RUNTIME_DIR=$run/runtime
# The stand-in main tool notes each start (its arguments) in this file.
export TAVEX_STANDIN_RECORD=$run/main-tool-starts.txt
if [ -z "${DISPLAY:-}" ]; then
  # The private X server ends with the launcher; the main tool it starts needs no window then.
  export TAVEX_STANDIN_NO_WINDOW=1
fi

set +e
(cd "$run" && "$root/scripts/with-display.sh" "$build/bin/TavexLauncher")
code=$?
set -e

install="$WINDIR/TAVEX HALVERN"
echo
echo "Launcher exit code:   $code"
echo "Stand-in Windows dir: $WINDIR"
echo "Install folder:       $install ($(find "$install" -type f 2>/dev/null | wc -l) files)"
echo "Main tool:            $install/Tavex Lumora.exe"
echo "Log file:             $install/tavex_lanuch_log.txt"
if [ -f "$HOME/Desktop/Tavex Lumora.lnk" ]; then
  echo "Desktop shortcut:     $HOME/Desktop/Tavex Lumora.lnk"
else
  echo "Desktop shortcut:     none written"
fi
# The main tool is started detached; give it a moment to record its start.
for _ in 1 2 3 4 5 6 7 8 9 10; do
  [ -s "$TAVEX_STANDIN_RECORD" ] && break
  sleep 0.2
done
if [ -s "$TAVEX_STANDIN_RECORD" ]; then
  echo "Main tool started as: $(cat "$TAVEX_STANDIN_RECORD")"
else
  echo "Main tool started as: (no start recorded)"
fi
exit "$code"
