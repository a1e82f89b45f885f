#!/usr/bin/env python3
"""The launcher's window on an X display, found by the process id it carries (_NET_WM_PID).

usage: x11_window.py wait-shown <pid> <timeout-seconds>
           waits until the process has a window on screen and prints its id; exit status 1 on time-out
       x11_window.py close <pid>
           asks each of the process's windows on screen to close, as a window manager does when the
           user clicks the close button: a WM_PROTOCOLS message carrying WM_DELETE_WINDOW. The
           program decides what to do with it. Prints the ids asked; exit status 1 when there were none

Needs python3-xlib (Debian package python3-xlib).
"""
import sys
import time

from Xlib import X, Xatom, display, error
from Xlib.protocol import event


def windows_of(screen_display, pid: int) -> list:
    """Top-level windows on screen that belong to the process, at any depth a window manager adds."""
    net_wm_pid = screen_display.intern_atom("_NET_WM_PID")
    found = []
    pending = [(screen_display.screen().root, 0)]
    while pending:
        window, depth = pending.pop()
        try:
            if depth > 0:
                owner = window.get_full_property(net_wm_pid, Xatom.CARDINAL)
                if owner is not None and owner.value and owner.value[0] == pid:
                    if window.get_attributes().map_state == X.IsViewable:
                        found.append(window)
                    continue
            if depth < 4:
                pending.extend((child, depth + 1) for child in window.query_tree().children)
        except error.XError:
            # Windows come and go while the tree is walked.
            continue
    return found


def wait_shown(pid: int, timeout: float) -> int:
    screen_display = display.Display()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        shown = windows_of(screen_display, pid)
        if shown:
            print(hex(shown[0].id))
            return 0
        time.sleep(0.1)
    return 1


def close(pid: int) -> int:
    screen_display = display.Display()
    protocols = screen_display.intern_atom("WM_PROTOCOLS")
    delete_window = screen_display.intern_atom("WM_DELETE_WINDOW")
    asked = 0
    for window in windows_of(screen_display, pid):
        supported = window.get_wm_protocols() or []
        if delete_window not in supported:
            continue
        message = event.ClientMessage(window=window, client_type=protocols,
                                      data=(32, [delete_window, X.CurrentTime, 0, 0, 0]))
        window.send_event(message, event_mask=X.NoEventMask)
        print(hex(window.id))
        asked += 1
    screen_display.sync()
    return 0 if asked else 1


def main() -> int:
    args = sys.argv[1:]
    if len(args) == 3 and args[0] == "wait-shown":
        return wait_shown(int(args[1]), float(args[2]))
    if len(args) == 2 and args[0] == "close":
        return close(int(args[1]))
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
