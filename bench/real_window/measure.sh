#!/bin/bash
# Runs rounds.py for each scenario under the two loads, the program's core shared with busy loops:
#   measure.sh ROUNDS DB CORE LOAD SCENARIO...   (PATIENCE: seconds a popup may stay open, 20;
#   KEYLOG: the X server's key log that xrecord_keys.py writes, for rounds.py --keylog)
# LOAD: "8" (8 loops on CORE, nothing added elsewhere) or "4+1" (4 on CORE, one on every other
# core). The program must be running, signed in, pinned to CORE (start_app.sh) on $DISPLAY.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
rounds=$1 db=$2 core=$3 load=$4
shift 4
loops=()
stop() {
    for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap stop EXIT
spin() { taskset -c "$1" /bin/sh -c 'while :; do :; done' & loops+=($!); }
case "$load" in
8) for _ in 1 2 3 4 5 6 7 8; do spin "$core"; done ;;
4+1)
    for _ in 1 2 3 4; do spin "$core"; done
    for c in $(seq 0 $(($(nproc) - 1))); do [ "$c" = "$core" ] || spin "$c"; done
    ;;
*) echo "measure.sh: unknown load $load" >&2; exit 2 ;;
esac
for scenario in "$@"; do
    echo "== $scenario, load $load, $(date -u +%H:%M:%S), load average $(cut -d' ' -f1-3 /proc/loadavg)"
    /usr/bin/python3 "$here/rounds.py" "$scenario" "$rounds" "$db" --patience "${PATIENCE:-20}" ${KEYLOG:+--keylog "$KEYLOG"}
done
