#!/usr/bin/python3
# Logs every key and button the X server takes and every one it delivers, with the server's stamp and
# the window it was addressed to, one line each, until killed:
#   taken <press|release|click> <keycode> <server ms>
#   sent <press|release|click|focus-in|focus-out> <keycode or detail> <server ms or -> <window>
# Needs python3-xlib (Debian's) and the X server's RECORD extension (Xvfb has it).
import sys

from Xlib import X, display
from Xlib.ext import record
from Xlib.protocol import rq

out = open(sys.argv[1], "a", buffering=1) if len(sys.argv) > 1 else sys.stdout
recorder = display.Display()
if not recorder.has_extension("RECORD"):
    sys.exit("the X server has no RECORD extension")

NAMES = {X.KeyPress: "press", X.KeyRelease: "release", X.ButtonPress: "click", X.FocusIn: "focus-in", X.FocusOut: "focus-out"}

context = recorder.record_create_context(
    0,
    [record.AllClients],
    [{
        "core_requests": (0, 0),
        "core_replies": (0, 0),
        "ext_requests": (0, 0, 0, 0),
        "ext_replies": (0, 0, 0, 0),
        "delivered_events": (X.KeyPress, X.FocusOut),
        "device_events": (X.KeyPress, X.ButtonPress),
        "errors": (0, 0),
        "client_started": False,
        "client_died": False,
    }],
)


def handle(reply):
    if reply.category != record.FromServer or reply.client_swapped or not reply.data:
        return
    data = reply.data
    while len(data):
        event, data = rq.EventField(None).parse_binary_value(data, recorder.display, None, None)
        kind = event.type & 0x7F
        name = NAMES.get(kind)
        if name is None:
            continue
        if kind in (X.FocusIn, X.FocusOut):
            out.write(f"sent {name} {event.detail} - {event.window.id:#x} mode={event.mode}\n")
        elif event.window.id == 0:
            # A device event (no window yet): what the server took from the keyboard or the pointer.
            out.write(f"taken {name} {event.detail} {event.time}\n")
        else:
            out.write(f"sent {name} {event.detail} {event.time} {event.window.id:#x}\n")


recorder.record_enable_context(context, handle)
