#!/usr/bin/env python3
"""The floors of the host runtime's rooms: a room includes only from itself and the rooms
below it, so the lower rooms build and read without the upper ones.

Usage: include_floors_test.py SOURCE_DIR"""
import os
import re
import sys
import unittest

SOURCE_DIR = None

# room: the rooms it may include from besides itself. A room may also be one header: the
# driver's narrow header for the properties and design time is a room of its own, so the
# rooms below the driver may name it and nothing else of the driver. Folders not named here
# (the tools, the tests) stand above every room and include what they need.
HOST = ["base/", "platform/", "host/os/", "host/dictionary/", "host/"]
DRIVER_CORE = "driver/block_services.h"
FLOORS = {
    "base/": [],
    "platform/": ["base/"],
    "host/os/": ["base/"],
    "host/dictionary/": ["base/", "host/os/"],
    "host/ui/": ["base/", "host/os/"],
    "host/": ["base/", "platform/", "host/os/", "host/dictionary/"],
    "engine/": HOST,
    "design/": HOST + ["host/ui/", "engine/", DRIVER_CORE],
    "props/": HOST + ["host/ui/", "engine/", "design/", DRIVER_CORE],
    DRIVER_CORE: ["base/"],
    "driver/": HOST + ["host/ui/", "engine/", "design/", "props/", DRIVER_CORE],
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def room_of(path):
    rooms = [room for room in FLOORS if path.startswith(room)]
    return max(rooms, key=len) if rooms else None


def includes(root):
    tops = sorted({room.split("/")[0] for room in FLOORS})
    for folder, _, names in (walk for top in tops for walk in os.walk(os.path.join(root, top))):
        for name in sorted(names):
            if name.endswith((".h", ".cpp", ".c")):
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8") as source:
                    for target in INCLUDE.findall(source.read()):
                        yield os.path.relpath(path, root), target


def upward_includes(root):
    wrong = []
    for source, target in includes(root):
        room = room_of(source)
        if room is None:
            continue
        allowed = [room] + FLOORS[room]
        if room_of(target) not in allowed:
            wrong.append(f"{source} includes {target}")
    return wrong


class IncludeFloors(unittest.TestCase):
    def test_no_room_includes_from_above_or_beside_it(self):
        self.assertEqual(upward_includes(SOURCE_DIR), [])

    def test_an_include_from_above_is_found(self):
        # The check itself: a core header in a lower room, and a folder outside every room.
        import tempfile
        with tempfile.TemporaryDirectory() as root:
            for path, text in [("host/os/a.cpp", '#include "host/state.h"\n'),
                               ("host/ui/b.h", '#include "host/dictionary/class_desc.h"\n'),
                               ("base/c.h", ' #  include "driver/dispatch.h"\n'),
                               ("host/d.cpp", '#include "host/ui/window.h"\n'),
                               ("host/e.cpp", '#include "host/os/memory.h"\n#include <vector>\n'),
                               ("engine/f.cpp", '#include "props/answer.h"\n'),
                               ("props/g.cpp", '#include "driver/registration.h"\n'),
                               ("design/h.cpp", '#include "%s"\n' % DRIVER_CORE),
                               (DRIVER_CORE, '#include "driver/registration.h"\n'),
                               ("driver/i.cpp", '#include "props/answer.h"\n')]:
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w", encoding="utf-8") as file:
                    file.write(text)
            self.assertEqual(sorted(upward_includes(root)),
                             ["base/c.h includes driver/dispatch.h",
                              DRIVER_CORE + " includes driver/registration.h",
                              "engine/f.cpp includes props/answer.h",
                              "host/d.cpp includes host/ui/window.h",
                              "host/os/a.cpp includes host/state.h",
                              "host/ui/b.h includes host/dictionary/class_desc.h",
                              "props/g.cpp includes driver/registration.h"])


if __name__ == "__main__":
    SOURCE_DIR = sys.argv.pop(1)
    unittest.main()
