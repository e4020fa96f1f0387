#!/usr/bin/env bash
# Installs what is missing, then configures and builds everything into build/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
build="${TPOS_BUILD_DIR:-$root/build}"
# A new build folder is a release build without debug data: with it the test programs, each linking
# the whole application, take several gigabytes. A folder already configured keeps its own type.
type_arg=()
if [ -n "${CMAKE_BUILD_TYPE:-}" ]; then
  type_arg=(-DCMAKE_BUILD_TYPE="$CMAKE_BUILD_TYPE")
elif [ ! -f "$build/CMakeCache.txt" ]; then
  type_arg=(-DCMAKE_BUILD_TYPE=Release)
fi
cmake -S "$root" -B "$build" -G Ninja "${type_arg[@]}" >/dev/null
cmake --build "$build" "$@"
