#!/usr/bin/python3
# A small window that offers files the way a file manager does (text/uri-list), so a window test can
# drag them onto the program with xdotool. Prints "ready" once shown; ends when the drag ends.
#   drag-source.py <file>...
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

paths = sys.argv[1:]
win = Gtk.Window(title="zorvyn-drag-source")
win.set_keep_above(True)
win.set_decorated(False)
win.set_default_size(160, 80)
win.move(40, 40)
button = Gtk.Button(label="drag files")
win.add(button)
button.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)], Gdk.DragAction.COPY)
button.connect("drag-data-get", lambda _w, _ctx, data, _info, _t: data.set_uris([GLib.filename_to_uri(p) for p in paths]))
button.connect("drag-end", lambda *_a: GLib.timeout_add(200, Gtk.main_quit))
win.connect("destroy", Gtk.main_quit)
win.connect("map-event", lambda *_a: print("ready", flush=True))
# A drag that never starts must not keep the test waiting.
GLib.timeout_add_seconds(60, Gtk.main_quit)
win.show_all()
Gtk.main()
