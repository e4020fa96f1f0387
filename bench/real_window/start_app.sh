#!/bin/bash
# Starts the program on the X display $DISPLAY, pinned to one core, against a shop platform that
# runs already, and signs in (the keyring of a bare display keeps no session):
#   start_app.sh OUT_DIR CORE PLATFORM_URL PHONE PASSWORD LOG
# OUT_DIR holds tolvane-pos and data/app.so. The window is put at 0,0, 1400x860, as rounds.py
# expects. Prints the program's process id.
set -euo pipefail
out=$1 core=$2 url=$3 phone=$4 password=$5 log=$6
TPOS_PLATFORM_URL="$url" taskset -c "$core" "$out/tolvane-pos" >"$log" 2>&1 &
pid=$!
for _ in $(seq 1 100); do
    window=$(xdotool search --pid "$pid" --name "Tolvane POS" 2>/dev/null | head -1 || true)
    [ -n "$window" ] && break
    sleep 0.2
done
# A program that showed no window is not left running behind the failure.
[ -n "$window" ] || { echo "start_app.sh: no window" >&2; kill "$pid" 2>/dev/null; exit 1; }
sleep 2
xdotool windowmove "$window" 0 0 windowsize "$window" 1400 860
sleep 1
# The sign-in page: phone, password, Enter, typed slowly as a person.
xdotool mousemove 700 471 click 1
sleep 0.5
xdotool type --delay 200 "$phone"
xdotool mousemove 700 551 click 1
sleep 0.5
xdotool type --delay 200 "$password"
xdotool key Return
sleep 5
echo "$pid"
