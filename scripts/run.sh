#!/usr/bin/env bash
# Builds the launcher and runs it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" "$root/build"
echo "The launcher is not built yet: only the logging library and the host layer exist so far."
