#!/usr/bin/env bash
# Installs what is missing, then configures and builds into build/. Arguments go to
# `cmake --build` (for example `--target tolvane-pos`); without a target everything is built.
# TPOS_JOBS caps the parallel compile jobs (by default Ninja's own choice).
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
jobs_arg=()
if [ -n "${TPOS_JOBS:-}" ]; then
  jobs_arg=(-j "$TPOS_JOBS")
fi
cmake -S "$root" -B "$build" -G Ninja "${type_arg[@]}" >/dev/null
cmake --build "$build" "${jobs_arg[@]}" "$@"
