#!/usr/bin/env bash
# Installs what is missing (as root, with apt-get), then configures and builds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage="scripts/setup.sh [build folder, default build/] [-D<variable>=<value> | -U<variable>]..."
source "$root/scripts/options.sh"
build=$root/build
if [ $# -gt 0 ] && [ "$1" != "--help" ] && [ "${1#-}" = "$1" ]; then
  build=$1
  shift
fi
# Only cache settings go on to cmake.
for word in "$@"; do
  case $word in
    --help) show_usage; exit 0 ;;
    -D?*=*|-U?*) ;;
    -*) refuse_arguments "unknown option $word (cmake gets -D<variable>=<value> or -U<variable>)" ;;
    *) refuse_arguments "too many arguments: $word" ;;
  esac
done

mapfile -t wanted < <(grep -v '^\s*#' "$root/scripts/packages.txt" | sed '/^\s*$/d')
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]} (run this script as root to install them)" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Builds into one folder take turns with each other, with runs and with tests of it: two builds at
# once trip over each other's files. Within run.sh or test.sh this is their turn already.
build=$(mkdir -p "$build" && cd "$build" && pwd)
source "$root/scripts/turns.sh"
take_turn "$build" "a build"
jobs=$(nproc)
cmake -S "$root" -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build" -j "$jobs"
