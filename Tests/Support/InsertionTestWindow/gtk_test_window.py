#!/usr/bin/env python3
"""A small GTK 3 window with a one-line entry and a multi-line text view, the GTK counterpart of the
Qt insertion test window (Support/InsertionTestWindow.hpp), with the same protocol:

usage: gtk_test_window.py [--focus line|text] [--text TEXT]
       gtk_test_window.py --check

Prints "ready <pid>" once the window is active and the field has the focus (the caret at the end of
its text); exits when stdin closes. GTK 3 answers on the accessibility bus by itself. --check exits 0
when GTK 3 can be loaded, else prints why and exits 1.
"""
import argparse
import os
import sys


def load_gtk():
    import gi

    gi.require_version("Gtk", "3.0")
    from gi.repository import GLib, Gtk

    return GLib, Gtk


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--focus", choices=("line", "text"), default="line")
    parser.add_argument("--text", default="")
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args(argv[1:])
    try:
        GLib, Gtk = load_gtk()
    except (ImportError, ValueError) as error:
        print("GTK 3 cannot be loaded: %s" % error)
        return 1
    if args.check:
        return 0
    if not Gtk.init_check(None)[0]:
        print("GTK 3 cannot open the display")
        return 1

    window = Gtk.Window(title="Scrivet GTK insertion test")
    window.set_default_size(480, 240)
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
    line = Gtk.Entry()
    line.get_accessible().set_name("line")
    view = Gtk.TextView()
    view.get_accessible().set_name("text")
    box.pack_start(line, False, False, 0)
    box.pack_start(view, True, True, 0)
    window.add(box)

    if args.focus == "line":
        target = line
        line.set_text(args.text)
    else:
        target = view
        buffer = view.get_buffer()
        buffer.set_text(args.text)
        buffer.place_cursor(buffer.get_end_iter())
    window.connect("destroy", lambda *_: Gtk.main_quit())
    window.show_all()
    window.present()
    target.grab_focus()
    if target is line:
        # Focusing an entry selects its text: the caret goes to the end, nothing selected.
        line.set_position(-1)

    # Ready once the window is active and the field has the focus.
    def poll():
        if not window.is_active():
            window.present()
            return True
        if not target.has_focus():
            target.grab_focus()
            if target is line:
                line.set_position(-1)
            return True
        print("ready %d" % os.getpid(), flush=True)
        return False

    GLib.timeout_add(20, poll)

    # Ends when the test closes our stdin.
    def stdin_ready(source, condition):
        if condition & (GLib.IO_HUP | GLib.IO_ERR) or not os.read(sys.stdin.fileno(), 256):
            Gtk.main_quit()
            return False
        return True

    GLib.io_add_watch(sys.stdin.fileno(), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, stdin_ready)
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
