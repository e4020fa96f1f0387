#!/usr/bin/python3
# Rounds of typing right after a click that opens a popup, on a real window (an X display with a
# window manager, the program running and signed in, its window at 0,0 sized 1400x860), each
# judged by what the shop's SQLite file holds afterwards.
#   rounds.py SCENARIO ROUNDS DB [--gap MS] [--keylog FILE]
# SCENARIO: supplier | customer | expense | cash | sale | scan | purchase. Keys and clicks go through
# XTest, typed GAP ms a key (80, press to press) at once after the click. One line per round on
# stdout, a summary at the end. (xdotool's type presses a key about every half its --delay: --delay 80
# types at 40-50 ms a key, mostly under the scanner gap, a reader's pace.)
# scan: a product into the cart (a tile, or its code read into the search box, in turn), a click on
# «حفظ», and at once the next customer's 13-digit code as a reader types it (8 ms a key, Return):
# the sale saved with its one line, the next held invoice holding that code's product alone. With
# --keylog (the file xrecord_keys.py writes), a round whose code the X server took more than the
# scanner gap (45 ms) between two keys tells nothing of the program (the typing was starved, and the
# code is two by its own stamps): it is not counted.
# purchase: a new purchase (Ctrl+P), its search box, a new product's name typed as a person types it
# (GAP ms a key), then Enter, Enter: that one product made, with no barcode. With --keylog, a round
# whose name the X server took with two letters within the scanner gap is not counted. It leaves the
# editor open, its products among the till's tiles: run it after the till's scenarios.
import argparse
import os
import sqlite3
import sys
import time

from Xlib import X, XK, display
from Xlib.ext import xtest

BLUE = (37, 99, 235)  # the program's main button colour
d = display.Display()
root = d.screen().root


def pixel(x, y):
    raw = root.get_image(x, y, 1, 1, X.ZPixmap, 0xFFFFFFFF).data
    return raw[2], raw[1], raw[0]


def near(a, b, tolerance=12):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def overlay():
    # A popup dims the page: its background turns grey.
    r, g, b = pixel(150, 700)
    return r < 200


def blue_run(x, y0, y1):
    """The middle of the first run of the main button's colour in column x, or None."""
    raw = root.get_image(x, y0, 1, y1 - y0, X.ZPixmap, 0xFFFFFFFF).data
    start = None
    for i in range(y1 - y0):
        rgb = (raw[4 * i + 2], raw[4 * i + 1], raw[4 * i])
        if near(rgb, BLUE):
            if start is None:
                start = i
        elif start is not None:
            if i - start >= 20:
                return y0 + (start + i) // 2
            start = None
    return None


def wait(condition, timeout):
    end = time.time() + timeout
    while time.time() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    return None


def click(x, y):
    xtest.fake_input(d, X.MotionNotify, x=x, y=y)
    d.sync()
    time.sleep(0.05)
    xtest.fake_input(d, X.ButtonPress, 1)
    d.sync()
    time.sleep(0.012)
    xtest.fake_input(d, X.ButtonRelease, 1)
    d.sync()


SHIFT = d.keysym_to_keycode(XK.string_to_keysym("Shift_L"))


def keycode(name):
    sym = XK.string_to_keysym(name)
    if sym == 0 and len(name) == 1:
        sym = ord(name)
    return d.keysym_to_keycode(sym), len(name) == 1 and name.isupper()


def type_keys(keys, gap_ms):
    """Each key pressed and released, one every gap_ms, the first at once."""
    start = time.time()
    for i, name in enumerate(keys):
        target = start + i * gap_ms / 1000.0
        delay = target - time.time()
        if delay > 0:
            time.sleep(delay)
        code, shifted = keycode(name)
        if shifted:
            xtest.fake_input(d, X.KeyPress, SHIFT)
        xtest.fake_input(d, X.KeyPress, code)
        d.sync()
        time.sleep(0.012)
        xtest.fake_input(d, X.KeyRelease, code)
        if shifted:
            xtest.fake_input(d, X.KeyRelease, SHIFT)
        d.sync()


def press(name):
    code, _ = keycode(name)
    xtest.fake_input(d, X.KeyPress, code)
    xtest.fake_input(d, X.KeyRelease, code)
    d.sync()


def press_with_control(name):
    control = d.keysym_to_keycode(XK.string_to_keysym("Control_L"))
    xtest.fake_input(d, X.KeyPress, control)
    press(name)
    xtest.fake_input(d, X.KeyRelease, control)
    d.sync()


TABLES = ["customer_ledger", "supplier_ledger", "expenses", "cash_entries", "sales", "sale_items", "products"]


def counts(db):
    return {t: db.execute(f"SELECT COUNT(*) FROM {t}").fetchone()[0] for t in TABLES}


def rows_after(db, table, before, columns):
    return db.execute(f"SELECT {columns} FROM {table} ORDER BY id DESC LIMIT ?", (before,)).fetchall()


SIDEBAR = {"customer": (1362, 357), "supplier": (1362, 449), "expense": (1362, 495), "cash": (1362, 587), "sale": (1362, 173),
           "scan": (1362, 173)}


def open_page(scenario):
    if scenario == "purchase":
        press_with_control("p")
        time.sleep(2.0)
        return
    click(*SIDEBAR[scenario])
    time.sleep(0.2)
    xtest.fake_input(d, X.MotionNotify, x=150, y=700)  # off the side bar, which widens under the pointer
    d.sync()
    time.sleep(2.0)


def settle():
    """Closes what a lost key left open and waits for the page."""
    for _ in range(6):
        if not wait(overlay, 0.0) and not wait(lambda: overlay(), 0.5):
            return True
        press("Escape")
        time.sleep(1.5)
    return not overlay()


def round_party(scenario, gap):
    # The party's row opens its sheet; the sheet's main button opens the payment.
    click(800, 178)
    column = 325  # inside the button, left of its text
    button = wait(lambda: overlay() and blue_run(column, 560, 866), 30)
    if button is None:
        return None, "the sheet did not open"
    time.sleep(0.3)
    click(column, button)
    type_keys(["1", "2", "5", "Return"], gap)
    return ("125",), None


def round_form(scenario, gap):
    if scenario == "expense":
        click(31, 55)
        keys = ["F", "u", "e", "l", "Tab", "7", "5", "Return"]
        expected = ("Fuel", "75")
    else:
        click(975, 227)
        keys = ["4", "0", "Tab", "c", "a", "s", "h", "Return"]
        expected = ("40", "cash")
    type_keys(keys, gap)
    return expected, None


SAVE = (330, 804)  # the till's «حفظ», blue once the cart holds a line
UNPAID = (67, 804)  # «غير مدفوع»: the completion dialog
REMOVE_LINE = (26, 109)  # the first cart line's ×


def round_sale(gap):
    # A product tile into the cart, «غير مدفوع» opens the completion dialog, then Enter Enter: the
    # sale, then its notice closed.
    click(1237, 290)
    if not wait(lambda: near(pixel(*SAVE), BLUE), 20):
        return None, "the product did not reach the cart"
    time.sleep(0.5)
    click(*UNPAID)
    if not wait(overlay, 20):
        return None, "the completion dialog did not open"
    time.sleep(0.5)
    type_keys(["Return", "Return"], gap)
    return ("sale",), None


SCAN_CODE = "6281000000304"  # Juice, seeded by session.sh


KEYLOG = None  # the X server's log of the keys it took (xrecord_keys.py), when given
SCANNER_GAP_MS = 45


def taken_presses(since, skip=()):
    """The server's stamps of the key presses it took after that offset of the key log, but for the
    keycodes skipped."""
    with open(KEYLOG) as log:
        log.seek(since)
        return [int(line.split()[3]) for line in log if line.startswith("taken press ") and int(line.split()[2]) not in skip]


PURCHASE_SEARCH = (980, 176)  # the purchase editor's product search box


def clear_search(box=(918, 114)):
    # What a round that went wrong left typed in the search box would filter the tiles away.
    click(*box)
    time.sleep(0.2)
    press_with_control("a")
    press("BackSpace")
    time.sleep(0.3)


def round_scan(n):
    clear_search()
    if n % 2:
        click(781, 296)  # Tea's tile: the page takes the focus
    else:
        click(918, 114)  # the search box, then Tea's code as a reader types it
        time.sleep(0.3)
        type_keys(list("1001") + ["Return"], 8)
    if not wait(lambda: near(pixel(*SAVE), BLUE), 20):
        return None, "the product did not reach the cart"
    time.sleep(0.5)
    since = os.path.getsize(KEYLOG) if KEYLOG else 0
    click(*SAVE)
    type_keys(list(SCAN_CODE) + ["Return"], 8)
    if KEYLOG:
        time.sleep(0.3)
        stamps = taken_presses(since)[: len(SCAN_CODE) + 1]
        widest = max(b - a for a, b in zip(stamps, stamps[1:])) if len(stamps) > 1 else 0
        if len(stamps) < len(SCAN_CODE) + 1 or widest > SCANNER_GAP_MS:
            return ("scan",), f"the code's keys taken {widest} ms apart"
    return ("scan",), None


def round_purchase(n, gap):
    # A name no round made before: "Mir" and four letters from the clock and the round.
    number, tail = int(time.time()) * 100 + n, ""
    for _ in range(4):
        number, letter = divmod(number, 26)
        tail += chr(ord("a") + letter)
    name = "Mir" + tail
    clear_search(PURCHASE_SEARCH)
    time.sleep(0.2)
    since = os.path.getsize(KEYLOG) if KEYLOG else 0
    type_keys(list(name) + ["Return", "Return"], gap)
    if KEYLOG:
        time.sleep(0.3)
        stamps = taken_presses(since, skip=(SHIFT,))[: len(name)]
        closest = min(b - a for a, b in zip(stamps, stamps[1:])) if len(stamps) > 1 else 0
        if len(stamps) < len(name) or closest <= SCANNER_GAP_MS:
            return (name,), f"the name's keys taken {closest} ms apart"
    return (name,), None


def held_lines(db):
    """The held invoices' lines as stored: [(barcode, quantity), ...] over every invoice."""
    import json
    row = db.execute("SELECT value FROM settings WHERE key = 'pos_drafts'").fetchone()
    lines = []
    for draft in json.loads(row[0])["drafts"] if row else []:
        for item in draft["items"]:
            code = db.execute("SELECT barcode FROM products WHERE id = ?", (item["id"],)).fetchone()
            lines.append((code[0] if code else item["id"], item["quantity"]))
    return lines


def saved(db, scenario, before, expected=None):
    now = counts(db)
    grown = {t: now[t] - before[t] for t in TABLES if now[t] != before[t]}
    if scenario == "purchase":
        # The products of that name, and their barcodes: a reader's scan makes it with its name as the code.
        rows = db.execute("SELECT IFNULL(barcode, '') FROM products WHERE name = ?", expected).fetchall()
        got = (f"products {len(rows)}", tuple(r[0] for r in rows))
        return got, grown, {"products": 1}
    if scenario in ("customer", "supplier"):
        table = scenario + "_ledger"
        amount = "credit" if scenario == "customer" else "debit"
        rows = rows_after(db, table, grown.get(table, 0), amount) if grown.get(table) else []
        got = tuple(f"{r[0]:g}" for r in rows)
        expected_growth = {table: 1, "cash_entries": 1}
    elif scenario == "expense":
        rows = rows_after(db, "expenses", grown.get("expenses", 0), "category, amount") if grown.get("expenses") else []
        got = tuple(f"{r[0]}|{r[1]:g}" for r in rows)
        expected_growth = {"expenses": 1, "cash_entries": 1}
    elif scenario == "cash":
        rows = rows_after(db, "cash_entries", grown.get("cash_entries", 0), "amount, description") if grown.get("cash_entries") else []
        got = tuple(f"{r[0]:g}|{r[1]}" for r in rows)
        expected_growth = {"cash_entries": 1}
    elif scenario == "scan":
        got = (f"sales+{grown.get('sales', 0)}", tuple(held_lines(db)))
        expected_growth = {"sales": 1, "sale_items": 1, "cash_entries": grown.get("cash_entries", 0)}
        expected_growth = {t: n for t, n in expected_growth.items() if n}
    else:
        got = (f"sales+{grown.get('sales', 0)}",)
        expected_growth = {"sales": 1, "sale_items": 1, "cash_entries": grown.get("cash_entries", 0)}
        expected_growth = {t: n for t, n in expected_growth.items() if n}
    return got, grown, expected_growth


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=["supplier", "customer", "expense", "cash", "sale", "scan", "purchase"])
    parser.add_argument("rounds", type=int)
    parser.add_argument("db")
    parser.add_argument("--gap", type=int, default=80)
    parser.add_argument("--patience", type=float, default=20, help="seconds a popup may stay open")
    parser.add_argument("--keylog", help="the X server's key log (xrecord_keys.py)")
    args = parser.parse_args()
    global KEYLOG
    KEYLOG = args.keylog
    db = sqlite3.connect(args.db, timeout=30)
    want = {"supplier": ("125",), "customer": ("125",), "expense": ("Fuel|75",), "cash": ("40|cash",), "sale": ("sales+1",),
            "scan": ("sales+1", ((SCAN_CODE, 1.0),)), "purchase": ("products 1", ("",))}[args.scenario]
    open_page(args.scenario)
    settle()
    right = wrong = 0
    outcomes = {}
    n = 0
    # Rounds that did not reach their typing, or tell nothing, are made again (up to three times
    # as many in all).
    while right + wrong < args.rounds and n < 3 * args.rounds:
        n += 1
        before = counts(db)
        expected = None
        if args.scenario in ("customer", "supplier"):
            _, error = round_party(args.scenario, args.gap)
        elif args.scenario == "sale":
            _, error = round_sale(args.gap)
        elif args.scenario == "scan":
            _, error = round_scan(n)
        elif args.scenario == "purchase":
            expected, error = round_purchase(n, args.gap)
        else:
            _, error = round_form(args.scenario, args.gap)
        started = time.time()
        # The round ends once no popup is left, or after a while with one left (keys lost).
        time.sleep(1.0)
        closed = wait(lambda: not overlay(), args.patience)
        # A busy program writes, and may open the popup the keys were for, well after its last
        # popup closed: the round is judged once the file has stood still, before anything of
        # it is put right, so a popup opened late and left open counts, and so does a line left.
        last, still = counts(db), time.time()
        while time.time() - still < 2.0 and time.time() - started < 60:
            time.sleep(0.1)
            now = counts(db)
            if now != last:
                last, still = now, time.time()
        if args.scenario == "sale" and closed and wait(overlay, 3.0):
            # The notice opens once the sale's receipt is printed, late under load: it must close.
            closed = wait(lambda: not overlay(), args.patience)
        left_open = not closed or overlay()
        if args.scenario == "sale" and not left_open and near(pixel(*SAVE), BLUE):
            error = "a line left at the till"
        if not settle():
            print(f"round {n}: the page did not come back", flush=True)
            break
        got, grown, expected_growth = saved(db, args.scenario, before, expected)
        if error is not None and error.startswith(("the code's keys taken", "the name's keys taken")):
            # The typing was starved, not the program: the round tells nothing of it.
            print(f"round {n} {time.strftime('%H:%M:%S')} NOT COUNTED: {error} ({'ok' if got == want else got})", flush=True)
            outcomes["not counted"] = outcomes.get("not counted", 0) + 1
        elif error is not None and not grown:
            # The round never reached its typing (a click the program missed): not counted.
            print(f"round {n} {time.strftime('%H:%M:%S')} NOT RUN: {error}", flush=True)
            outcomes["not run"] = outcomes.get("not run", 0) + 1
            continue
        else:
            ok = error is None and got == want and grown == expected_growth and not left_open
            right += ok
            wrong += not ok
            key = "right" if ok else f"saved {got or 'nothing'} grown {grown}{' popup left open' if left_open else ''}{' ' + error if error else ''}"
            outcomes[key] = outcomes.get(key, 0) + 1
            print(f"round {n} {time.strftime('%H:%M:%S')} {'ok' if ok else 'WRONG'} {got} {grown}{' left-open' if left_open else ''}"
                  f"{' ' + error if error else ''} ({time.time() - started:.1f}s)", flush=True)
        # Off «حفظ»: a button under the pointer shows another colour.
        xtest.fake_input(d, X.MotionNotify, x=150, y=700)
        d.sync()
        time.sleep(0.1)
        for _ in range(5):
            if args.scenario not in ("sale", "scan") or not near(pixel(*SAVE), BLUE):
                break
            # Clear the till for the next round: the line's ×.
            click(*REMOVE_LINE)
            time.sleep(1.0)
    print(f"{args.scenario}: {right} right, {wrong} wrong of {right + wrong}; {outcomes}", flush=True)


if __name__ == "__main__":
    main()
