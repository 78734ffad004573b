"""Includes point down: each library folder includes only the folders below it, nothing but a
program's own folder, its tests and the benchmarks includes a program, and every include names its
folder from the top of the tree (docs/develop.md, "Includes and names").

    /usr/bin/python3 tests/tree/test_includes.py -v"""

import os
import re
import unittest

SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# What each library folder may include besides itself: the folders below it.
LIBRARIES = {
    "common": set(),
    "protocol": set(),
    "files": set(),
    "platform": set(),
    "serial": {"platform"},
    # ports/ also reads platform/'s device database in its Linux listing (port_listing_linux.cpp).
    "ports": {"serial", "common", "platform"},
    "pictures": {"protocol", "files"},
    "recording": {"pictures", "files", "protocol"},
}
# The programs: these, and each folder of tools/.
PROGRAMS = {"app", "capture"}
# Above everything: they may include any folder.
ABOVE = {"tests", "bench"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE = (".h", ".hpp", ".c", ".cc", ".cpp")


def folder_of(path):
    """The folder of the tree a path (from the top) lies in ("tools/NAME" for a tool), or None
    for one the check does not know."""
    parts = path.split("/")
    if parts[0] == "tools" and len(parts) > 2:
        return "tools/" + parts[1]
    known = parts[0] in LIBRARIES or parts[0] in ABOVE or parts[0] in PROGRAMS
    return parts[0] if known and len(parts) > 1 else None


def is_program(folder):
    return folder in PROGRAMS or (folder or "").startswith("tools/")


def sources():
    """Every source file of the tree's folders, as a path from the top."""
    for top in sorted(set(LIBRARIES) | ABOVE | PROGRAMS | {"tools"}):
        for directory, _, names in os.walk(os.path.join(SOURCE_ROOT, top)):
            for name in sorted(names):
                if name.endswith(SOURCE):
                    full = os.path.join(directory, name)
                    yield os.path.relpath(full, SOURCE_ROOT).replace(os.sep, "/")


def includes(path):
    """(line number, '<' or '"', what is included) for each include of a file."""
    with open(os.path.join(SOURCE_ROOT, path), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            match = INCLUDE.match(line)
            if match:
                yield number, match.group(1), match.group(2)


def faults(path, found_includes):
    """What is wrong with the includes (as includes() gives them) of the file at path, a line
    each."""
    found = []
    here = folder_of(path)
    for number, bracket, included in found_includes:
        where = "%s:%d: #include %s" % (path, number, included)
        there = folder_of(included)
        if bracket == "<":
            if there is not None:
                found.append(where + ": a file of this tree, included as a system header")
            continue
        if "/" not in included or not os.path.isfile(os.path.join(SOURCE_ROOT, included)):
            found.append(where + ": not a file named from the top of the tree")
            continue
        if there is None:
            found.append(where + ": a folder this check does not know: add it to LIBRARIES here, "
                         "with the folders it may include, as docs/develop.md lays it out")
            continue
        if here in ABOVE or there == here:
            continue
        if is_program(there):
            found.append(where + ": a program's file, included outside its folder")
        elif here in LIBRARIES and there not in LIBRARIES[here]:
            below = ", ".join(sorted(LIBRARIES[here])) or "none"
            found.append(where + ": %s/ may include only itself and %s" % (here, below))
        elif there in ABOVE:
            found.append(where + ": a file of %s/, included by the product" % there)
    return found


class Includes(unittest.TestCase):
    def test_every_include_points_down_and_names_its_folder(self):
        checked = list(sources())
        self.assertGreater(len([p for p in checked if p.startswith("common/")]), 0, checked)
        found = [fault for path in checked for fault in faults(path, includes(path))]
        self.assertEqual(found, [], "\n" + "\n".join(found))

    def test_the_check_tells_each_kind_of_fault(self):
        # Includes that break the rules, and two that keep them ("" for no fault).
        cases = [
            ("common/a.cpp", "app/options.h", "a program's file"),
            ("protocol/a.cpp", "capture/options.h", "a program's file"),
            ("app/a.cpp", "capture/options.h", "a program's file"),
            ("tools/qavel-sim/a.cpp", "app/options.h", "a program's file"),
            ("protocol/a.cpp", "pictures/bmp_writer.h", "protocol/ may include only itself and none"),
            ("serial/a.cpp", "ports/port_argument.h", "serial/ may include only itself and platform"),
            ("pictures/a.cpp", "recording/frame_output.h", "pictures/ may include only itself"),
            ("capture/a.cpp", "tests/support/temp_dir.h", "a file of tests/"),
            ("app/a.cpp", "options.h", "not a file named from the top"),
            ("app/a.cpp", "<protocol/palette.h>", "included as a system header"),
            ("protocol/a.cpp", "tools/qavel-sim/frame.h", "a program's file"),
            ("capture/a.cpp", "tools/qavel-sim/frame.h", "a program's file"),
            ("app/a.cpp", "cmake/QavelPythonTests.cmake", "a folder this check does not know"),
            ("tests/app/a.cpp", "app/options.h", ""),
            ("recording/a.cpp", "pictures/bmp_writer.h", ""),
        ]
        for path, included, fault in cases:
            bracket = "<" if included.startswith("<") else '"'
            said = "\n".join(faults(path, [(1, bracket, included.strip("<>"))]))
            if fault:
                self.assertIn(fault, said, (path, included))
            else:
                self.assertEqual(said, "", (path, included))


if __name__ == "__main__":
    unittest.main()
