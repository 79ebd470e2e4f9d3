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
# One query for all of them: one per package takes a second or more.
mapfile -t installed < <(dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null |
  awk '$2 == "install" && $3 == "ok" && $4 == "installed" { print $1 }')
missing=()
for p in "${wanted[@]}"; do
  [[ " ${installed[*]} " == *" $p "* ]] || missing+=("$p")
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

# Whether the build folder's cache holds a setting, <name>[:<type>]=<value>, with that value (and
# that type, when one is given).
cache_holds() {
  local name=${1%%=*} value=${1#*=} line entry
  while IFS= read -r line; do
    entry=${line%%=*}
    if [ "${line#*=}" = "$value" ] && { [ "$entry" = "$name" ] || [ "${entry%%:*}" = "$name" ]; }; then
      return 0
    fi
  done <"$build/CMakeCache.txt"
  return 1
}

# A configure takes seconds, so it runs only when it would change something: the folder is not
# generated yet, was generated from another checkout, or a setting given differs from its cache.
# The build itself configures again when a CMakeLists.txt, a module or the cache has changed.
configure_needed() {
  local setting
  [ -f "$build/build.ninja" ] && [ -f "$build/CMakeCache.txt" ] || return 0
  cache_holds "CMAKE_HOME_DIRECTORY=$root" || return 0
  for setting in "$@"; do
    case $setting in
      -D*) cache_holds "${setting#-D}" || return 0 ;;
      *) return 0 ;;
    esac
  done
  return 1
}

if configure_needed "$@"; then
  cmake -S "$root" -B "$build" -G Ninja "$@" >/dev/null
fi
cmake --build "$build" -j "$jobs"
