#!/usr/bin/env bash
# Installs what is missing, builds, starts the shop platform on a free loopback port with its data
# in the user's data folder, runs Tolvane POS against it, and stops the platform when the window
# closes. Arguments go to tolvane-pos.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# Only what runs is built: the program, its library data/app.so (a dependency of tolvane-pos)
# and the platform; the tests and benchmarks are left to scripts/test.sh.
"$root/scripts/build.sh" --target tolvane-pos tolvane-platform
build="${TPOS_BUILD_DIR:-$root/build}"

platform_dir="${XDG_DATA_HOME:-$HOME/.local/share}/Tolvane POS/Platform"
mkdir -p "$platform_dir"
log="$(mktemp)"
"$build/out/tolvane-platform" --listen 127.0.0.1:0 --data "$platform_dir/platform.db" 2>"$log" &
platform=$!
cleanup() {
    kill "$platform" 2>/dev/null || true
    wait "$platform" 2>/dev/null || true
    rm -f "$log"
}
trap cleanup EXIT

# The platform names its address once it listens.
url=""
for _ in $(seq 1 100); do
    url="$(sed -n 's/^tolvane-platform listening on \(http[^ ]*\).*/\1/p' "$log")"
    [ -n "$url" ] && break
    if ! kill -0 "$platform" 2>/dev/null; then
        cat "$log" >&2
        exit 1
    fi
    sleep 0.1
done
if [ -z "$url" ]; then
    echo "run.sh: the shop platform did not start" >&2
    cat "$log" >&2
    exit 1
fi

# Without a display Qt finds no platform to open a window on: a virtual X display stands in.
run=("$build/out/tolvane-pos" "$@")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    run=(xvfb-run -a -s "-screen 0 1920x1080x24" "${run[@]}")
fi
status=0
TPOS_PLATFORM_URL="$url" "${run[@]}" || status=$?
exit "$status"
