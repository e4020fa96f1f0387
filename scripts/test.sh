#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. TPOS_JOBS caps the parallel
# jobs of both the build and the tests.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh"
build="${TPOS_BUILD_DIR:-$root/build}"
export QT_QPA_PLATFORM=offscreen
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR="$(mktemp -d)"
  chmod 700 "$XDG_RUNTIME_DIR"
fi
cd "$build"
ctest --output-on-failure -j "${TPOS_JOBS:-$(nproc)}"
