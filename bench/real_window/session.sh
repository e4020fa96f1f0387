#!/bin/bash
# A real window session from nothing: a virtual X display with a window manager, a shop platform in
# memory, a shop registered on it, the program signed in with its data in a fresh folder, and the
# shop seeded through the program's own pages for rounds.py.
#   session.sh [start]     prints the session's folder, display, shop file and process ids, and
#                          writes them to FOLDER/session.env (sourceable)
#   session.sh stop FOLDER ends the processes the session started (the folder is kept)
# Environment: OUT (folder holding tolvane-pos, data/app.so and tolvane-platform; build/out of this
# repository by default), CORE (the core the program is pinned to, 1), PROGRAM_PATH (folders put
# first in PATH for the program alone, e.g. stand-ins for lp), SEED=0 to skip the seeding.
# Needs Debian's xvfb, openbox, xdotool, x11-utils and sqlite3.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

stop_session() {
    local dir=$1 name pid
    [ -f "$dir/pids" ] || { echo "session.sh: no $dir/pids" >&2; return 1; }
    # The program first, so it does not outlive its display or platform; the display last.
    for name in app openbox platform xvfb; do
        pid=$(sed -n "s/^$name=//p" "$dir/pids")
        [ -n "$pid" ] || continue
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -0 "$pid" 2>/dev/null && kill -9 "$pid" 2>/dev/null || true
    done
    echo "stopped the session in $dir"
}

if [ "${1:-start}" = stop ]; then
    stop_session "${2:?usage: session.sh stop FOLDER}"
    exit
fi
[ "${1:-start}" = start ] || { echo "usage: session.sh [start] | session.sh stop FOLDER" >&2; exit 2; }

out=${OUT:-$here/../../build/out}
out=$(cd "$out" && pwd)
core=${CORE:-1}
phone=0500000001
password=bench-pass-1
dir=$(mktemp -d /tmp/tpos-session.XXXXXX)
: >"$dir/pids"
# Anything that fails on the way leaves nothing running.
trap 'echo "session.sh: failed, stopping what was started" >&2; stop_session "$dir" >&2' ERR

# Xvfb picks a free display itself and writes its number to fd 3.
Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
echo "xvfb=$!" >>"$dir/pids"
for _ in $(seq 1 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
[ -s "$dir/display" ] || { echo "session.sh: Xvfb gave no display" >&2; false; }
export DISPLAY=:$(tr -d '[:space:]' <"$dir/display")

openbox >"$dir/openbox.log" 2>&1 &
echo "openbox=$!" >>"$dir/pids"
# rounds.py counts on a window manager placing and focusing the window: wait until it runs.
for _ in $(seq 1 50); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done

# Port 0: the platform takes a free port and names its address on its first line.
"$out/tolvane-platform" --listen 127.0.0.1:0 >"$dir/platform.log" 2>&1 &
echo "platform=$!" >>"$dir/pids"
url=
for _ in $(seq 1 100); do
    url=$(sed -n 's/.*listening on \(http:[^ ]*\).*/\1/p' "$dir/platform.log")
    [ -n "$url" ] && break
    sleep 0.1
done
[ -n "$url" ] || { echo "session.sh: the platform named no address" >&2; false; }

status=$(curl -s -o "$dir/register.json" -w '%{http_code}' -H 'Content-Type: application/json' \
    -d "{\"phone\":\"$phone\",\"password\":\"$password\",\"name\":\"Owner\",\"storeName\":\"Bench shop\",\"deviceKey\":\"bench-session\",\"platform\":\"linux\",\"label\":\"bench\"}" \
    "$url/api/v2/auth/register")
[ "$status" = 201 ] || { echo "session.sh: register answered $status: $(cat "$dir/register.json")" >&2; false; }

# The program's data, settings and invoices follow HOME and the XDG folders: all inside the session,
# nothing of the real user's read or written.
home=$dir/home
mkdir -p "$home/.local/share" "$home/.config" "$home/.cache" "$dir/runtime"
chmod 700 "$dir/runtime"
db="$home/.local/share/Tolvane POS/Data/duvrel.db"
app_pid=$(cd "$dir" && env -u APPDATA -u USERPROFILE HOME="$home" XDG_DATA_HOME="$home/.local/share" \
    XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$dir/runtime" \
    PATH="${PROGRAM_PATH:+$PROGRAM_PATH:}$PATH" \
    "$here/start_app.sh" "$out" "$core" "$url" "$phone" "$password" "$dir/app.log" | tail -1)
echo "app=$app_pid" >>"$dir/pids"
[ -f "$db" ] || { echo "session.sh: no shop file at $db" >&2; false; }

q() { sqlite3 -cmd '.timeout 5000' "$db" "$1"; }
# Waits up to 10 s for a query to answer what a step should have stored.
expect() {
    local query=$1 want=$2 what=$3
    for _ in $(seq 1 50); do [ "$(q "$query")" = "$want" ] && return 0; sleep 0.2; done
    echo "session.sh: seeding failed at: $what (got '$(q "$query")', wanted '$want')" >&2
    false
}
click() { xdotool mousemove "$1" "$2" click 1; }
# Slow enough to be a person: a quick burst that ends with Return is taken for a barcode reader.
# xdotool presses a key about every half its --delay: 150 types at about 77 ms a key.
typed() { xdotool type --delay 150 "$1"; }
# The side bar widens under the pointer: move off it once the page is chosen.
open_page() { click 1362 "$1"; sleep 0.3; xdotool mousemove 700 700; sleep 2; }

add_product() { # name barcode price
    click 39 80; sleep 1.5
    typed "$1"
    click 706 285; sleep 0.3; typed "$2"     # barcode
    click 902 370; sleep 0.3; typed 2        # cost
    click 510 370; sleep 0.3; typed 1000     # stock
    click 902 456; sleep 0.3; typed "$3"     # retail price
    xdotool mousemove 706 820 click --repeat 15 5; sleep 1
    click 706 841                            # «حفظ المنتج», at the foot of the scrolled editor
    expect "SELECT COUNT(*) FROM products WHERE active = 1 AND barcode = '$2' AND sale_price = $3" 1 "product $1"
    sleep 1
}

add_party() { # sidebar-y name save-y
    open_page "$1"
    click 37 66; sleep 1.5
    typed "$2"
    click 474 "$3"
}

if [ "${SEED:-1}" != 0 ]; then
    # Through the pages rather than SQL: the editors also write stock movements, sync ids and
    # the outbox, and a sale its ledger entry, which rows written by hand would lack.
    open_page 311
    add_product Tea 1001 3
    add_product Sugar 1002 4
    add_product Rice 1003 150
    add_product Juice 6281000000304 2       # a 13-digit code, read by rounds.py's scan round
    add_party 357 Karim 614
    expect "SELECT COUNT(*) FROM customers WHERE active = 1 AND name = 'Karim'" 1 "customer Karim"
    sleep 1
    add_party 449 Nadim 616
    expect "SELECT COUNT(*) FROM suppliers WHERE active = 1 AND name = 'Nadim'" 1 "supplier Nadim"
    sleep 1
    # An unpaid sale of 150 to Karim: Rice scanned, «غير مدفوع», the customer, nothing paid, «حفظ».
    open_page 173
    xdotool type --delay 10 1003; xdotool key Return
    sleep 1.5
    click 67 804; sleep 1.5
    typed Karim; sleep 1
    click 898 359; sleep 1                   # the suggestion
    click 699 479; sleep 0.5                 # the paid amount
    xdotool key ctrl+a; typed 0; sleep 0.5
    click 881 745                            # «حفظ»
    expect "SELECT COUNT(*) FROM sales s JOIN customers c ON c.id = s.customer_id WHERE c.name = 'Karim' AND s.total = 150 AND s.paid = 0" 1 "the unpaid sale"
    sleep 1
    xdotool key Escape                       # the sale's notice
    sleep 1
fi

{
    printf 'SESSION=%q\nDISPLAY=%q\nDB=%q\nPLATFORM_URL=%q\nPHONE=%q\nPASSWORD=%q\nCORE=%q\n' \
        "$dir" "$DISPLAY" "$db" "$url" "$phone" "$password" "$core"
    sed 's/^\(.*\)=/PID_\U\1=/' "$dir/pids"
} >"$dir/session.env"
trap - ERR
cat "$dir/session.env"
echo "# run:  DISPLAY=$DISPLAY $here/rounds.py customer 3 \"\$DB\"   (after: source $dir/session.env)"
echo "# stop: $here/session.sh stop $dir"
