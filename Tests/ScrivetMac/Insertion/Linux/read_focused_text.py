#!/usr/bin/env python3
"""Prints the text of the focused element of the application of process PID, read through pyatspi,
once it contains EXPECTED or when SECONDS have passed (then exits 1).

usage: read_focused_text.py PID EXPECTED SECONDS
"""
import sys
import time

import pyatspi


def focused(root, budget=2000):
    queue = [root]
    while queue and budget > 0:
        budget -= 1
        node = queue.pop(0)
        try:
            if node.getState().contains(pyatspi.STATE_FOCUSED):
                return node
            queue.extend(child for child in node if child is not None)
        except Exception:
            continue
    return None


def focused_text(pid):
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is None or app.get_process_id() != pid:
                continue
        except Exception:
            continue
        node = focused(app)
        if node is None:
            return None
        text = node.queryText()
        return text.getText(0, -1)
    return None


def main(argv):
    pid, expected, seconds = int(argv[1]), argv[2], float(argv[3])
    deadline = time.monotonic() + seconds
    text = None
    while True:
        text = focused_text(pid)
        if text is not None and expected in text:
            print(text)
            return 0
        if time.monotonic() > deadline:
            print(text if text is not None else "<no focused text>")
            return 1
        time.sleep(0.05)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
