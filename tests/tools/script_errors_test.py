#!/usr/bin/env python3
"""qorrun's exit statuses: 2 with "line N: what is wrong" for script errors (found before the
run, or when a statement cannot run, which stops the run), 1 for failed expectations (each
reported with its line; the run goes on), 0 otherwise; and the command line's own errors.

Usage: script_errors_test.py QORRUN"""
import os
import subprocess
import sys
import unittest

QORRUN = None


def run(script, *arguments, env=None):
    result = subprocess.run([QORRUN, *arguments, "-"] if script is not None else [QORRUN, *arguments],
                            input=(script or "").encode(), capture_output=True, timeout=60,
                            env=env)
    return result.returncode, result.stdout.decode(), result.stderr.decode()


class ScriptErrors(unittest.TestCase):
    def test_script_errors_name_their_line_and_run_nothing(self):
        cases = [
            ('print "a"\n\nnext G\n', "line 3: unknown file G"),
            ('print "a"\nfile F\nget F "x"\n', "line 3: operand 1 is a string"),
            ('print "a"\nfile F name="x\n', "line 2: unterminated string"),
            ('print "a"\nfile F layout="A:nope"\n', "line 2: layout: unknown type 'nope'"),
            ('print "a"\nfile F\nrecord F "\\q"\n', "line 3: unknown escape"),
        ]
        for script, message in cases:
            with self.subTest(script=script):
                status, out, err = run(script)
                self.assertEqual(status, 2)
                self.assertIn(message, err)
                self.assertEqual(out, "", "a script with an error runs no statement")

    def test_a_statement_that_cannot_run_stops_the_run(self):
        status, out, err = run('''file F name="a/b"
filename F as N
get F $N
print "not reached"
''')
        self.assertEqual(status, 2)
        self.assertIn('line 3: $N holds the text "a/b", not a number', err)
        self.assertIn("2 filename F as N", out)
        self.assertNotIn("not reached", out)

        status, out, err = run('file F name="x" record=4 layout="A:string(8)"\n')
        self.assertEqual(status, 2)
        self.assertIn("line 1: record=4 is shorter than the layout (8 bytes)", err)

        status, out, err = run('file F name="x"\nfield F NOPE "v"\n')
        self.assertEqual(status, 2)
        self.assertIn("line 2: file F has no field NOPE", err)

    def test_failed_expectations_are_reported_and_the_run_goes_on(self):
        status, out, err = run('''file F name="x" record=4
op F 74
expect error 5
expect result 0
expect text "t"
record F "ab"
expect record "abc"
print "still running"
''')
        self.assertEqual(status, 1)
        self.assertIn("line 3: expectation failed: expect error 5: got error 0", err)
        self.assertIn("line 5: expectation failed: expect text \"t\": the operation gave no text", err)
        self.assertIn('line 7: expectation failed: expect record "abc": the record is "ab" +2 blanks', err)
        self.assertNotIn("line 4", err)
        self.assertIn("3 expectations failed", err)
        self.assertIn("still running", out)

    def test_failed_dialog_and_description_expectations(self):
        status, out, err = run('''file F name=""
expect dialog folder ""
op F 74
expect description ""
dialog choose "/tmp/qorrun-none/a.txt"
import F
expect dialog folder "/elsewhere"
expect dialog name "*.*"
expect description has "\\"Memo\\""
dialog cancel
import F
expect dialog folder "/tmp/qorrun-none"
expect description ""
''')
        self.assertEqual(status, 1)
        self.assertIn("line 2: expectation failed: expect dialog folder \"\": "
                      "the open-file dialog has not been shown", err)
        self.assertIn("line 4: expectation failed: expect description \"\": "
                      "the file has not been imported", err)
        self.assertIn('line 7: expectation failed: expect dialog folder "/elsewhere": '
                      'the dialog showed the folder ""', err)
        self.assertIn('line 8: expectation failed: expect dialog name "*.*": '
                      'the dialog showed the name "*.TXT;*.DOC"', err)
        self.assertIn('line 9: expectation failed: expect description has "\\"Memo\\"": '
                      'the description is "field 1 \\"Line\\"', err)
        self.assertNotIn("line 12", err)
        self.assertNotIn("line 13", err)
        self.assertIn("5 expectations failed", err)

    def test_expectations_that_hold(self):
        status, out, err = run('''file F name="x" record=4
op F 74
expect error 0
expect result 0
expect text null
record F "ab"
expect record "ab"
expect record F "ab  "
''')
        self.assertEqual((status, err), (0, ""))

    def test_command_line(self):
        status, out, _ = run(None, "--help")
        self.assertEqual(status, 0)
        self.assertIn("--driver PATH", out)
        self.assertIn("QORASC_DRIVER", out)
        status, _, err = run('print "x"\n', "--driver", "/nonexistent/libnothing.so")
        self.assertEqual(status, 2)
        self.assertIn("cannot load the driver /nonexistent/libnothing.so", err)
        # The environment names the driver unless --driver does.
        environment = dict(os.environ, QORASC_DRIVER="/nonexistent/libfromenv.so")
        status, _, err = run('print "x"\n', env=environment)
        self.assertEqual(status, 2)
        self.assertIn("cannot load the driver /nonexistent/libfromenv.so", err)
        driver = os.path.join(os.path.dirname(QORRUN), "libqorasc.so")
        status, out, _ = run('print "x"\n', "--driver", driver, env=environment)
        self.assertEqual((status, out), (0, "x\n"))
        status, _, err = run(None, "--builder", "/CLIP=ON", "script.qor")
        self.assertEqual(status, 2)
        self.assertIn("--builder runs on its own", err)
        status, _, err = run(None, "--bogus")
        self.assertEqual(status, 2)
        self.assertIn("unknown option --bogus", err)
        status, _, err = run(None, "/nonexistent/script.qor")
        self.assertEqual(status, 2)
        self.assertIn("cannot read /nonexistent/script.qor", err)


if __name__ == "__main__":
    QORRUN = sys.argv.pop(1)
    unittest.main()
