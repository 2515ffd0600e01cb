#!/usr/bin/env python3
"""What a screen reader gets from the window over AT-SPI, as JSON lines.

  accessible_tree.py tree TITLE    the tree under the frame named TITLE, one
                                   line per node, then exits
  accessible_tree.py events        the events a screen reader follows, one
                                   line each, after a line "ready", until
                                   stdin closes

Runs on the session bus it is given; the accessibility bus is found through
it, as a screen reader finds it.
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# A web page is a deep tree; a loop through a broken parent link is not.
MAX_DEPTH = 60


def text_of(node):
    """The node's own text, where it has the text interface."""
    try:
        if "Text" not in node.get_interfaces():
            return ""
        return Atspi.Text.get_text(node, 0, min(Atspi.Text.get_character_count(node), 400))
    except GLib.Error:
        return ""


def attributes_of(node):
    try:
        return dict(node.get_attributes() or {})
    except GLib.Error:
        return {}


def role_of(node):
    # Newer AT-SPI calls the push button "button"; it is the same role.
    role = node.get_role()
    return "push-button" if role == Atspi.Role.PUSH_BUTTON else role.value_nick


def describe(node, depth=None):
    entry = {
        "role": role_of(node),
        "name": node.get_name() or "",
        "text": text_of(node).replace("\ufffc", "").strip(),
    }
    attributes = attributes_of(node)
    live = attributes.get("live") or attributes.get("container-live")
    if live:
        entry["live"] = live
    try:
        if node.get_state_set().contains(Atspi.StateType.FOCUSED):
            entry["focused"] = True
    except GLib.Error:
        pass
    if depth is not None:
        entry["depth"] = depth
    return entry


def walk(node, depth, out):
    if node is None or depth > MAX_DEPTH:
        return
    try:
        out.append(describe(node, depth))
        count = node.get_child_count()
    except GLib.Error:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except GLib.Error:
            continue
        walk(child, depth + 1, out)


def print_line(value):
    sys.stdout.write(json.dumps(value) + "\n")
    sys.stdout.flush()


def tree(title):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None:
            continue
        for j in range(app.get_child_count()):
            frame = app.get_child_at_index(j)
            if frame is not None and frame.get_name() == title:
                nodes = []
                walk(frame, 0, nodes)
                for node in nodes:
                    print_line(node)
                return 0
    print(f"no frame named {title!r} on the accessibility bus", file=sys.stderr)
    return 1


# The events through which a screen reader hears a live region change:
# new text, new children, changed names, and the toolkit's own announcements.
EVENTS = [
    "object:text-changed:insert",
    "object:children-changed:add",
    "object:property-change:accessible-name",
    "object:announcement",
]


def events():
    def seen(event):
        try:
            entry = {"type": event.type, "source": describe(event.source)}
            parent = event.source.get_parent()
            if parent is not None:
                entry["parent"] = describe(parent)
            data = event.any_data
            if isinstance(data, str):
                entry["data"] = data
            elif isinstance(data, Atspi.Accessible):
                entry["data"] = describe(data)
            print_line(entry)
        except GLib.Error:
            pass

    listener = Atspi.EventListener.new(seen)
    for name in EVENTS:
        listener.register(name)
    loop = GLib.MainLoop()
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()),
                      GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP,
                      lambda *_: loop.quit() or False)
    print_line("ready")
    loop.run()
    return 0


def main():
    Atspi.init()
    if len(sys.argv) == 3 and sys.argv[1] == "tree":
        return tree(sys.argv[2])
    if len(sys.argv) == 2 and sys.argv[1] == "events":
        return events()
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
