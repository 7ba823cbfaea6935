#!/usr/bin/env python3
"""The record map (qorrun --map FILE and the statement map F): one row per record as NEXT
reads it, classified from its pointer, its bytes and the file's bytes, the counts, and the hint
when the file's line ends are not the marker.

Usage: record_map_test.py QORRUN"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

QORRUN = None


def qorrun(*arguments, script=None):
    result = subprocess.run([QORRUN, *arguments], input=(script or "").encode(),
                            capture_output=True, timeout=60)
    return result.returncode, result.stdout.decode("latin-1"), result.stderr.decode()


def rows(path, *arguments):
    """The --json rows of a map and its counts object."""
    status, out, err = qorrun("--map", path, "--json", *arguments)
    assert status == 0, err
    objects = [json.loads(line) for line in out.split("\n") if line]
    return [(o["pointer"], o["fileBytes"], o["kept"], o["end"], o["cut"], o["skipped"], o["tabs"],
             o["text"]) for o in objects[:-1]], objects[-1]


class RecordMap(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.folder.cleanup()

    def file(self, name, data):
        path = os.path.join(self.folder.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_every_kind_of_record_end(self):
        long_line = b"x" * 70000
        path = self.file("mixed.txt", b"one\r\ntwo\x1athree\r\n\r\n" + long_line + b"\r\nab\tc\r\nlast")
        got, counts = rows(path)
        self.assertEqual(got, [
            (1, 5, 3, "marker", None, 0, False, "one"),
            (6, 4, 3, "Ctrl-Z", None, 0, False, "two"),
            (10, 7, 5, "marker", None, 0, False, "three"),
            (17, 2, 0, "marker", None, 0, False, ""),
            (19, 70002, 80, "marker", 80, 69920, False, "x" * 80),
            (70021, 6, 9, "marker", None, 0, True, "ab      c"),
            (70027, 4, 4, "end of file", None, 0, False, "last"),
        ])
        self.assertEqual({k: counts[k] for k in ("records", "bytes", "markers", "ctrlZ", "endOfFile",
                                                 "cut", "tabs", "error", "hint")},
                         {"records": 7, "bytes": 70030, "markers": 5, "ctrlZ": 1, "endOfFile": 1,
                          "cut": 1, "tabs": 1, "error": 33, "hint": None})

    def test_switches_change_the_rows(self):
        path = self.file("sw.txt", b"a\tb\x1ac\r\n" + b"y" * 12 + b"\r\n")
        # Tabs kept, Ctrl-Z as data, a record of 10 bytes: the line of 12 is cut after 10.
        got, _ = rows(path, "--record=10", "--driver-string=/TAB=-100/CTRLZISEOF=OFF")
        self.assertEqual(got, [(1, 7, 5, "marker", None, 0, False, "a\tb\x1ac"),
                               (8, 14, 10, "marker", 10, 2, False, "y" * 10)])
        # A line exactly as long as the record is whole, not cut.
        got, _ = rows(self.file("exact.txt", b"z" * 10 + b"\r\n"), "--record=10")
        self.assertEqual(got, [(1, 12, 10, "marker", None, 0, False, "z" * 10)])

    def test_line_ends_that_are_not_the_marker_give_a_hint(self):
        lf = self.file("lf.txt", b"alpha\nbeta\ngamma\n" * 120)
        status, out, _ = qorrun("--map", lf)
        self.assertEqual(status, 0)
        self.assertEqual(out.splitlines()[-1],
                         "hint: 1 record of 2,040 bytes; 360 LF bytes seen: try /ENDOFRECORD=1,10")
        got, counts = rows(lf, "--driver-string=/ENDOFRECORD=1,10")
        self.assertEqual((len(got), counts["hint"]), (360, None))
        self.assertEqual(got[1], (7, 5, 4, "marker", None, 0, False, "beta"))
        cases = [
            (b"a\r\nb\r\n", "/ENDOFRECORD=1,10", "2 records of 6 bytes; 2 CR LF pairs seen: try /ENDOFRECORD=2,13,10"),
            (b"a\rb\rc", "", "1 record of 5 bytes; 2 CR bytes seen: try /ENDOFRECORD=1,13"),
            # One of a kind is named in the singular.
            (b"one\n", "", "1 record of 4 bytes; 1 LF byte seen: try /ENDOFRECORD=1,10"),
            (b"a\r\n", "/ENDOFRECORD=1,10", "1 record of 3 bytes; 1 CR LF pair seen: try /ENDOFRECORD=2,13,10"),
            (b"a\r\nb\r\n", "", None),
            (b"a|b|", "/ENDOFRECORD=1,124", None),
            (b"", "", None),
        ]
        for data, switches, hint in cases:
            with self.subTest(data=data, switches=switches):
                path = self.file("case.txt", data)
                arguments = ["--driver-string=" + switches] if switches else []
                _, counts = rows(path, *arguments)
                self.assertEqual(counts["hint"], hint)

    def test_readable_output_and_errors(self):
        path = self.file("r.txt", b"one\r\n" + b"w" * 90 + b"\r\nend")
        os.chmod(path, 0o444)  # read only: the map opens read only, deny none
        status, out, err = qorrun("--map", path)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out.splitlines(), [
            f'map "{path}", records of 80 bytes',
            "   pointer   bytes  kept  end  text",
            '         1       5     3  marker  "one"',
            '         6      92    80  cut after 80, 10 skipped, marker  "' + "w" * 80 + '"',
            '        98       3     3  end of file  "end"',
            "3 records, 100 bytes: 2 ended by the marker, 0 by Ctrl-Z, 1 by the end of the file; "
            "1 cut, 0 with tabs expanded",
        ])
        status, out, err = qorrun("--map", os.path.join(self.folder.name, "none.txt"))
        self.assertEqual((status, out), (2, ""), "a file that cannot be opened has no map")
        self.assertIn("none.txt: 2 File not found", err)

    def test_the_map_statement_leaves_the_file_as_it_was(self):
        path = os.path.join(self.folder.name, "s.txt")
        script = f'''file F name="{path}" create record=8 driver="/ENDOFRECORD=1,10"
create F
open F
record F "a"
add F
record F "b"
add F
record F "c"
add F
set F
next F
map F 3 1
next F
expect record "b"
map F
pointer F
expect result 3
'''
        status, out, err = qorrun("--json", "-", script=script)
        self.assertEqual((status, err), (0, ""))
        maps = [json.loads(line) for line in out.split("\n") if '"map"' in line]
        # The lines added but not yet flushed are in the map; FROM 3 COUNT 1 is one record.
        self.assertEqual([(m.get("pointer"), m.get("text"), m.get("records")) for m in maps], [
            (3, "b", None), (None, None, 1),
            (1, "a", None), (3, "b", None), (5, "c", None), (None, None, 3)])
        self.assertEqual(maps[-1]["hint"], None)


if __name__ == "__main__":
    QORRUN = sys.argv.pop(1)
    unittest.main()
