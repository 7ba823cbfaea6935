#!/usr/bin/env python3
"""qorrun --json: every line of the output is one JSON object, parsed here (never compared as
text): its keys, its numbers, null for no text, and every byte of a record carried as the code
point of the same number.

Usage: json_output_test.py QORRUN"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

QORRUN = None


def run(script, *options):
    result = subprocess.run([QORRUN, "--json", *options, "-"], input=script.encode(),
                            capture_output=True, timeout=60)
    # Lines end at "\n" only: str.splitlines would also split at U+0085, which a record holds.
    lines = result.stdout.decode("utf-8").split("\n")
    return result.returncode, [json.loads(line) for line in lines if line]


class JsonOutput(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.folder.name, "data.txt")

    def tearDown(self):
        self.folder.cleanup()

    def test_operations_have_the_contract_keys(self):
        status, objects = run(f'''# reads two lines back
file F name="{self.path}" record=8 create
create F
open F
record F "one"
add F
record F "two"
add F
set F
next F
next F
next F
expect error 33
pointer F
position F
close F
''')
        self.assertEqual(status, 0)
        self.assertEqual([o["stmt"] for o in objects],
                         ["create", "open", "add", "add", "set", "next", "next", "next",
                          "pointer", "position", "close"])
        for o in objects:
            for key in ("line", "stmt", "file", "error", "errorText", "result", "text"):
                self.assertIn(key, o)
            self.assertEqual(o["file"], "F")
            self.assertIsInstance(o["errorText"], str)
            self.assertGreaterEqual(o["result"], 0)
        by_line = {o["line"]: o for o in objects}
        self.assertEqual(by_line[10]["record"], "one     ")
        self.assertEqual(by_line[11]["record"], "two     ")
        self.assertEqual(by_line[12]["error"], 33)
        self.assertNotIn("record", by_line[4])
        # Only the codes that push a text have one; POSITION's is the pointer as 4 bytes.
        self.assertIsNone(by_line[10]["text"])
        pointer = by_line[14]["result"]
        self.assertEqual(by_line[15]["text"], "".join(chr((pointer >> (8 * i)) & 0xff)
                                                      for i in range(4)))

    def test_record_bytes_map_to_code_points(self):
        every_byte = "".join(f"\\x{b:02x}" for b in range(256))
        status, objects = run(f'''file F name="x" record=256
record F "{every_byte}"
show F
''')
        self.assertEqual(status, 0)
        self.assertEqual(len(objects), 1)
        self.assertEqual(objects[0]["record"], "".join(chr(b) for b in range(256)))
        self.assertIsNone(objects[0]["text"])

    def test_texts_and_records_come_with_a_utf8_or_hex_form(self):
        status, objects = run('''file F name="x" record=6
record F "caf\\xc3\\xa9"
show F
record F "\\xe9t\\xe9"
show F
print "\\xe2\\x82\\xac"
''')
        self.assertEqual(status, 0)
        self.assertEqual(objects[0]["record"], "caf\xc3\xa9 ")
        self.assertEqual(objects[0]["recordUtf8"], "café ")
        self.assertNotIn("recordHex", objects[0])
        self.assertEqual(bytes.fromhex(objects[1]["recordHex"]), b"\xe9t\xe9   ")
        self.assertNotIn("recordUtf8", objects[1])
        self.assertEqual(objects[2]["textUtf8"], "€")

    def test_utf8_shows_as_text_in_a_utf8_locale(self):
        script = 'print "caf\\xc3\\xa9 \\xe9"\nfile F name="x" record=5\nrecord F "\\xc3\\xa9"\nshow F\n'
        for locale, shown in (("C.UTF-8", ["café \\xe9", '4 show F | record "é" +3 blanks']),
                              ("C", ["caf\\xc3\\xa9 \\xe9", '4 show F | record "\\xc3\\xa9" +3 blanks'])):
            with self.subTest(locale=locale):
                env = dict(os.environ, LC_ALL=locale)
                result = subprocess.run([QORRUN, "-"], input=script.encode(), capture_output=True,
                                        env=env, timeout=60)
                self.assertEqual(result.stdout.decode().splitlines(), shown)

    def test_text_results_and_variables(self):
        status, objects = run(f'''tmpdir as T
file F name="$T/a.txt"
filename F as N
print "name is" $N
''')
        self.assertEqual(status, 0)
        folder = objects[0]["text"]
        self.assertEqual(objects[1]["text"], folder + "/a.txt")
        text = "name is " + folder + "/a.txt"
        self.assertEqual(objects[2], {"line": 4, "stmt": "print", "text": text, "textUtf8": text})
        self.assertFalse(os.path.exists(folder), "the temporary folder is removed at the end")

    def test_results_are_unsigned(self):
        status, objects = run('''file F name="x"
op F 74
''')
        self.assertEqual(status, 0)
        self.assertEqual(objects[0]["code"], 74)
        self.assertEqual(objects[0]["result"], 0)
        self.assertEqual(objects[0]["error"], 0)

    def test_import_prints_the_description_the_driver_wrote(self):
        with open(self.path, "wb") as f:
            f.write(b"x\r\n")
        status, objects = run(f'file F name="{self.path}" layout="A:string(3)" memo="M:memo(4)"\n'
                              'import F\n')
        self.assertEqual(status, 0)
        self.assertEqual([o["stmt"] for o in objects], ["import", "description"])
        self.assertEqual((objects[0]["code"], objects[0]["error"], objects[0]["text"]), (60, 0, ""))
        lines = objects[1]["text"].splitlines()
        self.assertIn('"Line"', lines[0])
        self.assertIn("size 255", lines[0])
        self.assertTrue(any('"M"' in line for line in lines[1:]), lines)

    def test_trace_option_logs_the_operations_of_every_file(self):
        log = os.path.join(self.folder.name, "trace.log")
        status, _ = run(f'file F name="{self.path}" create\n'
                        f'file G name="{self.path}.2" create\n'
                        'create F\ncreate G\n', "--trace", log)
        self.assertEqual(status, 0)
        with open(log, encoding="latin-1") as f:
            lines = f.read().splitlines()
        self.assertEqual(len([line for line in lines if "CREATE" in line]), 2, lines)

    def test_builder_without_a_terminal_leaves_the_driver_string(self):
        # Standard input is a pipe here, so the builder's window closes at once: not OK.
        status, objects = run('builder "/CLIP=OFF/TAB=4" as B\nprint $B\n')
        self.assertEqual(status, 0)
        self.assertEqual(objects[0], {"line": 1, "stmt": "builder", "input": "/CLIP=OFF/TAB=4",
                                      "ok": False, "text": "/CLIP=OFF/TAB=4"})
        self.assertEqual(objects[1]["text"], "/CLIP=OFF/TAB=4")
        result = subprocess.run([QORRUN, "--builder", "/QUICKSCAN=ON"], stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=60)
        self.assertEqual((result.returncode, result.stdout), (0, b'cancelled "/QUICKSCAN=ON"\n'))


if __name__ == "__main__":
    QORRUN = sys.argv.pop(1)
    unittest.main()
