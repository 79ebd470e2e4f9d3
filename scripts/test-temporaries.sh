#!/usr/bin/env bash
# Runs a test with its temporaries (TMPDIR) in a folder of its own, emptied before the test and
# removed after it. A test interrupted or killed mid-way leaves them there, in the build folder,
# and its next run removes them: nothing of the tests lands in /tmp. (The test's X server is its
# own and ends with it: scripts/private-display.sh.)
set -euo pipefail
usage="scripts/test-temporaries.sh folder command [arguments...]"
source "$(dirname "$0")/options.sh"
take_command "$@"
folder=$1
shift
take_command "$@"
rm -rf "$folder"
mkdir -p "$folder"
export TMPDIR=$folder
# Temporaries that need a memory file system get a folder of the test's own in /dev/shm, named
# after the one above and treated alike.
memory=
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  memory=/dev/shm/tavex-test-$(printf '%s' "$folder" | sha1sum | cut -c1-16)
  rm -rf "$memory"
  mkdir "$memory"
  export TAVEX_TEST_MEMORY_FOLDER=$memory
fi
# Also when the run is interrupted (Ctrl-C); what the test started may still be ending then,
# and the next run removes what it left.
trap 'rm -rf "$folder" ${memory:+"$memory"} 2>/dev/null || true' EXIT
"$@"
