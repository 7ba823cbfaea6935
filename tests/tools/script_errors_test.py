#!/usr/bin/env python3
"""qorrun's exit statuses: 2 with "line N: what is wrong" for script errors (found before the
run, or when a statement cannot run, which stops the run), 1 for failed expectations (each
reported with its line; the run goes on), 0 otherwise; and the command line's own errors.

Usage: script_errors_test.py QORRUN"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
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
            ('print "a"\n\nnext G\n', "<stdin>:3: unknown file G"),
            ('print "a"\nfile F\nget F "x"\n', "<stdin>:3: operand 1 is a string"),
            ('print "a"\nfile F name="x\n', "<stdin>:2: unterminated string"),
            ('print "a"\nfile F layout="A:nope"\n', "<stdin>:2: layout: unknown type 'nope'"),
            ('print "a"\nfile F\nrecord F "\\q"\n', "<stdin>:3: unknown escape"),
            ('file F\nrepeat 2 file G\n', "<stdin>:2: repeat cannot declare a file"),
            ('file F\nrepeat print "x" until error\n', "<stdin>:2: repeat ... until error needs an operation"),
            ('file F\nrepeat next F until\n', "<stdin>:2: wrong operands: repeat N STATEMENT"),
            ('file F\nrepeat 3\n', "<stdin>:2: wrong operands: repeat N STATEMENT"),
            ('file F\nrepeat 2 next G\n', "<stdin>:2: unknown file G"),
            # A negative count would wrap round to a count no run ever reaches.
            ('file F\nrepeat -1 next F\n', "<stdin>:2: repeat takes a count of 0 or more, not -1"),
            ('file F\nrepeat next F until error max -5\n',
             "<stdin>:2: repeat takes a count of 0 or more, not -5"),
            ('file F\nrepeat 2 repeat 2 nxt F\n', "<stdin>:2: unknown statement 'nxt'"),
            ('file F\nmap F "x"\n', "<stdin>:2: wrong operands: map F [FROM [COUNT]]"),
            ('file F\nmap G\n', "<stdin>:2: unknown file G"),
            # Wrapped round, a negative FROM maps nothing and a negative COUNT everything.
            ('file F\nmap F -1\n', "<stdin>:2: map takes a FROM of 0 or more, not -1"),
            ('file F\nmap F 1 -1\n', "<stdin>:2: map takes a COUNT of 0 or more, not -1"),
            ('file F\nmap F 4294967297\n',
             "<stdin>:2: map takes a FROM of at most 4294967295, not 4294967297"),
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
        self.assertIn('<stdin>:3: $N holds the text "a/b", not a number', err)
        self.assertIn("2 filename F as N", out)
        self.assertNotIn("not reached", out)

        # Pointers, lengths, seconds and indexes are 32-bit: a wider number is not cut to its
        # low bits (get F 4294967297 read pointer 1). A snapshot handle may be wider.
        for statement, message in [("get F 4294967297", "get takes a 32-bit number, not 4294967297"),
                                   ("put F 1 -2147483649", "put takes a 32-bit number, not -2147483649"),
                                   ("lock F 99999999999", "lock takes a 32-bit number, not 99999999999"),
                                   ("prop F 29462 $N", "prop takes a 32-bit number, not 4294967296")]:
            with self.subTest(statement=statement):
                status, out, err = run('file F name="x"\n%s\nprint "not reached"\n' % statement,
                                       "--set", "N=4294967296")
                self.assertEqual(status, 2)
                self.assertIn("<stdin>:2: " + message, err)
                self.assertNotIn("not reached", out)

        # A freed snapshot handle points at memory given back: using it again would read or
        # free it twice (heap corruption, a crash under the sanitizers), so it stops the run.
        for second in ("restore F $S", "freesnapshot F $S", "repeat 2 freesnapshot F $S"):
            script = ('tmpdir as T\nwrite "$T/f" "a\\r\\n"\nfile F name="$T/f"\nopen F\n'
                      'snapshot F as S\nfreesnapshot F $S\n%s\nprint "not reached"\n' % second)
            with self.subTest(second=second):
                status, out, err = run(script)
                self.assertEqual(status, 2)
                self.assertRegex(err, r"<stdin>:7: the snapshot \d+ was freed on line 6 and cannot "
                                      r"be used again")
                self.assertNotIn("not reached", out)

        # A count from a variable is checked when the repeat runs.
        status, out, err = run('file F name="x"\nrepeat $N pointer F\n', "--set", "N=-3")
        self.assertEqual(status, 2)
        self.assertIn("<stdin>:2: repeat takes a count of 0 or more, not -3", err)
        status, out, err = run('file F name="x"\nmap F 1 $N\n', "--set", "N=-2")
        self.assertEqual(status, 2)
        self.assertIn("<stdin>:2: map takes a COUNT of 0 or more, not -2", err)

        status, out, err = run('file F name="x" record=4 layout="A:string(8)"\n')
        self.assertEqual(status, 2)
        self.assertIn("<stdin>:1: record=4 is shorter than the layout (8 bytes)", err)

        status, out, err = run('file F name="x"\nfield F NOPE "v"\n')
        self.assertEqual(status, 2)
        self.assertIn("<stdin>:2: file F has no field NOPE", err)

    def test_a_repeated_repeat_prints_each_statement_as_written(self):
        status, out, err = run('file F name="x"\nrepeat 2 repeat set F until error max 3\n')
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out.splitlines(), [
            "2 set F -> 37 File not open",
            "2 repeat set F until error max 3 -> ran 1 time; the last answered 37 File not open",
        ] * 2 + ["2 repeat 2 repeat set F until error max 3 -> ran 2 times"])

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
        self.assertIn("<stdin>:3: expectation failed: expect error 5: got error 0", err)
        self.assertIn("<stdin>:5: expectation failed: expect text \"t\": the operation gave no text", err)
        self.assertIn('<stdin>:7: expectation failed: expect record "abc": the record is "ab" +2 blanks', err)
        self.assertNotIn("<stdin>:4:", err)
        self.assertIn("3 expectations failed", err)
        self.assertIn("still running", out)

    def test_an_error_no_expect_checks_sets_the_exit_status(self):
        # An error is checked by an `expect error` after it (other expects of the same
        # operation may come between); anything else leaves it unchecked.
        checked = 'file F name="nowhere/x"\nopen F\nexpect text null\nexpect error 3\n'
        cases = [
            (checked, 0, ""),
            ('file F name="nowhere/x"\nopen F\nprint "after"\nnext F\n', 1,
             "<stdin>: 2 statements answered an error that no expect checked: lines 2, 4\n"),
            # The last run of repeat N counts; until error ends with its error by design.
            ('file F name="x"\nrepeat 2 next F\n', 1,
             "<stdin>: 1 statement answered an error that no expect checked: line 2\n"),
            ('file F name="x"\nrepeat next F until error\nrepeat 2 repeat set F until error\n',
             0, ""),
            # A failed expectation is still 1, with its own report.
            ('file F name="x"\nnext F\nexpect error 5\n', 1,
             "<stdin>:3: expectation failed: expect error 5: got error 37 (File not open)\n"
             "1 expectation failed\n"),
        ]
        for script, status, err in cases:
            with self.subTest(script=script):
                got = run(script)
                self.assertEqual((got[0], got[2]), (status, err))

    def test_strict_ends_the_run_at_the_first_unchecked_error(self):
        with tempfile.TemporaryDirectory() as folder:
            data = os.path.join(folder, "d.txt")
            body = (f'file F name="{data}" create\ncreate F\nopen F\nrecord F "kept"\nadd F\n'
                    'next F\nexpect error 33\nget F 99\nprint "not reached"\n')
            for arguments, script in ((["--strict"], body), ([], "set strict\n" + body)):
                with self.subTest(arguments=arguments):
                    status, out, err = run(script, *arguments)
                    line = 8 + (0 if arguments else 1)
                    self.assertEqual(status, 1)
                    self.assertEqual(err, f"<stdin>:{line}: stopped: the statement answered 33 "
                                     "Record not available and no expect error checks it (strict)\n")
                    self.assertNotIn("not reached", out)
                    # The files were released: the confirmed ADD is on the disk.
                    with open(data, "rb") as f:
                        self.assertEqual(f.read(), b"kept\r\n")
            # The last statement is checked too, and a file named strict keeps `set strict`.
            self.assertEqual(run('file F name="x"\nnext F\n', "--strict")[0], 1)
            status, out, err = run('file strict name="x"\nset strict\nexpect error 37\n')
            self.assertEqual((status, err), (0, ""))

    def test_switches_the_driver_ignores_are_told_once_per_text(self):
        script = ('file F name="x" driver="/TABS=4 /TAB=2"\n'
                  'file G name="y" driver="/TABS=4 /TAB=2"\n'
                  'repeat 2 send F "CLIP=maybe"\nsend F "TAB"\nsend F "IMPORTFILE"\n')
        status, out, err = run(script)
        self.assertEqual([line for line in err.splitlines() if "warning" in line],
                         ["<stdin>:1: warning: /TABS=4 names no switch: the driver ignores it",
                          "<stdin>:3: warning: CLIP=maybe is neither ON nor OFF: the driver ignores it"])
        status, out, err = run(script, "--json")
        objects = [json.loads(line) for line in out.splitlines()]
        self.assertEqual(objects[0], {"line": 1, "stmt": "warnings", "file": "F",
                                      "warnings": ["/TABS=4 names no switch: the driver ignores it"]})
        sends = [o for o in objects if o["stmt"] == "send"]
        self.assertEqual(sends[0]["warnings"], ["CLIP=maybe is neither ON nor OFF: the driver ignores it"])
        self.assertEqual([("warnings" in o) for o in sends], [True, False, False, False])
        with tempfile.TemporaryDirectory() as folder:
            data = os.path.join(folder, "d.txt")
            with open(data, "wb") as f:
                f.write(b"a\n")
            for arguments in ([], ["--json"]):
                result = subprocess.run([QORRUN, "--map", data, "--driver-string=/ENDOFRECORD=1,10 /TABS=4",
                                         *arguments], capture_output=True, timeout=60)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stderr.decode(), "qorrun: warning: --driver-string: "
                                 "/TABS=4 names no switch: the driver ignores it\n")
            self.assertEqual(json.loads(result.stdout.splitlines()[0])["warnings"],
                             ["/TABS=4 names no switch: the driver ignores it"])

    def test_refusals_name_their_cause(self):
        with tempfile.TemporaryDirectory() as folder:
            data = os.path.join(folder, "d.txt")
            with open(data, "wb") as f:
                f.write(b"a\r\n")
            os.chmod(folder, 0o755)
            long_name = os.path.join(folder, "n" * 300)
            fifo = os.path.join(folder, "pipe")
            os.mkfifo(fifo)
            script = (f'file A name="{long_name}"\nopen A\n'
                      f'file B name="{folder}"\nopen B\n'
                      f'file C name="{data}"\nopen C 0x10\nfile D name="{data}"\nopen D 0x40\n'
                      f'file E name="{folder}/none/x"\nopen E\n'
                      f'release C\nopen D 0x40\n'
                      f'file G name="{fifo}"\nopen G 0x40\n')
            status, out, err = run(script)
            self.assertEqual(out.splitlines(), [
                "2 open A -> 45 Invalid file name (File name too long)",
                "4 open B -> 5 Access denied (is a folder, not a file)",
                "6 open C 0x10 -> 0 No error",
                "8 open D 0x40 -> 5 Access denied (another open's sharing forbids it)",
                "10 open E -> 3 Path not found",
                "11 release C -> 0 No error",
                "12 open D 0x40 -> 0 No error",
                "14 open G 0x40 -> 1 Not a regular file (a pipe, socket, terminal or other device)"])
            status, out, err = run(script, "--json")
            reasons = [json.loads(line).get("reason") for line in out.splitlines()]
            self.assertEqual(reasons, ["File name too long", "is a folder, not a file", None,
                                       "another open's sharing forbids it",
                                       None, None, None, None])
            # A file the user may not read (run as another user where the tests run as root).
            os.chmod(data, 0o600)
            as_other = (lambda: os.setuid(65534)) if os.getuid() == 0 else None
            if as_other is None:
                os.chmod(data, 0)
            with open(QORRUN, "rb") as runner:
                # The memory checker's wrapper writes its log where only root may.
                if as_other is not None and runner.read(4) != b"\x7fELF":
                    self.skipTest("another user cannot run the runner's wrapper")
            result = subprocess.run([QORRUN, "-"], input=f'file F name="{data}"\nopen F 0x40\n'.encode(),
                                    capture_output=True, timeout=60, preexec_fn=as_other)
            self.assertEqual(result.stdout.decode(),
                             "2 open F 0x40 -> 5 Access denied (Permission denied)\n")

    def test_a_pipe_is_refused_without_waiting(self):
        # No writer ever opens the pipe: an open or a map that waited for one would never end.
        with tempfile.TemporaryDirectory() as folder:
            pipe = os.path.join(folder, "p")
            os.mkfifo(pipe)
            script = (f'file F name="{pipe}"\nopen F\nnext F\n'
                      f'file M name="{pipe}"\nmap M\n')
            status, out, _ = run(script, "--json")
            objects = [json.loads(line) for line in out.splitlines()]
            self.assertEqual(status, 1)
            self.assertEqual([(o["stmt"], o["error"]) for o in objects],
                             [("open", 1), ("next", 37), ("map", 1)])
            self.assertEqual(objects[2]["reason"],
                             "1 Not a regular file (a pipe, socket, terminal or other device)")
            status, out, _ = run(f'file F name="{pipe}"\nopen F\nprint "after"\n', "--strict")
            self.assertEqual((status, out), (1, "2 open F -> 1 Not a regular file (a pipe, socket, "
                                                "terminal or other device)\n"))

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
        self.assertIn("<stdin>:2: expectation failed: expect dialog folder \"\": "
                      "the open-file dialog has not been shown", err)
        self.assertIn("<stdin>:4: expectation failed: expect description \"\": "
                      "the file has not been imported", err)
        self.assertIn('<stdin>:7: expectation failed: expect dialog folder "/elsewhere": '
                      'the dialog showed the folder ""', err)
        self.assertIn('<stdin>:8: expectation failed: expect dialog name "*.*": '
                      'the dialog showed the name "*.TXT;*.DOC"', err)
        self.assertIn('<stdin>:9: expectation failed: expect description has "\\"Memo\\"": '
                      'the description is "field 1 \\"Line\\"', err)
        self.assertNotIn("<stdin>:12:", err)
        self.assertNotIn("<stdin>:13:", err)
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
        self.assertIn("--driver=PATH", out)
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
        # A name without a folder is the file of the current folder, never one the loader
        # finds in the library folders (here the runner's own folder, which has the driver).
        with tempfile.TemporaryDirectory() as folder:
            # (Under the memory checker QORRUN is a wrapper and the libraries are in QOR_BIN_DIR.)
            library = os.path.join(os.environ.get("QOR_BIN_DIR", os.path.dirname(QORRUN)),
                                   "libqorrun.so")
            shutil.copy(library, os.path.join(folder, "libqorasc.so"))
            for arguments, env in ((["--driver", "libqorasc.so"], None),
                                   ([], dict(os.environ, QORASC_DRIVER="libqorasc.so"))):
                with self.subTest(arguments=arguments):
                    result = subprocess.run([QORRUN, *arguments, "-"], input=b'print "x"\n',
                                            capture_output=True, timeout=60, cwd=folder, env=env)
                    self.assertEqual(result.returncode, 2)
                    self.assertIn("cannot load the driver ./libqorasc.so", result.stderr.decode())
                    self.assertIn("has no registration record", result.stderr.decode())
        status, _, err = run(None, "--builder", "/CLIP=ON", "script.qor")
        self.assertEqual(status, 2)
        self.assertIn("--builder runs on its own", err)
        status, out, _ = run(None, "--version")
        self.assertEqual((status, out.splitlines()[0]), (0, "qorrun 1.0.0"))
        self.assertIn("Copyright (c) 2026 The qorasc developers\nLicence: MIT.", out)
        # --help ends with where the documentation is: in a build tree, the sources' files
        # and where an install puts them (tools/package_test.sh checks an installed runner).
        status, out, _ = run(None, "--help")
        self.assertEqual(status, 0)
        self.assertRegex(out, r"\nDocumentation: docs/man/qorrun\.1 and README\.md of the sources "
                              r"\(installed, in /\S+/share/doc/qorasc\)\.\n$")

    def test_the_manual_page_describes_every_option(self):
        _, usage, _ = run(None, "--help")
        options = sorted(set(re.findall(r"--[a-z][a-z-]*", usage)))
        self.assertIn("--driver-string", options)
        page = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "man",
                            "qorrun.1")
        with open(page) as f:
            text = f.read()
        # Each option has an entry of its own: a tagged paragraph that starts with its name.
        entries = re.findall(r"^\.TP\n\.BI? ((?:\\-|[a-z])+)", text, re.MULTILINE)
        described = {entry.replace("\\-", "-") for entry in entries}
        self.assertEqual([o for o in options if o not in described], [])

    def test_an_installed_runner_finds_the_driver_in_its_prefix(self):
        with open(QORRUN, "rb") as f:
            if f.read(4) != b"\x7fELF":
                self.skipTest("the runner given is a wrapper: the copy needs the program itself")
        build = os.path.dirname(QORRUN)
        with tempfile.TemporaryDirectory() as prefix:
            bin_folder = os.path.join(prefix, "bin")
            os.mkdir(bin_folder)
            for name in ("qorrun", "libqorrun.so"):
                shutil.copy(os.path.join(build, name), bin_folder)
            installed = os.path.join(bin_folder, "qorrun")
            environment = {k: v for k, v in os.environ.items() if k != "QORASC_DRIVER"}
            result = subprocess.run([installed, "-"], input=b'print "x"\n', capture_output=True,
                                    env=environment, timeout=60)
            self.assertEqual(result.returncode, 2)
            message = result.stderr.decode()
            self.assertRegex(message, r"^qorrun: cannot load the driver " + re.escape(bin_folder) +
                             r"/(\.\./)+lib[^ ]*/qorrun/drivers/libqorasc.so: ")
            driver = message.split("cannot load the driver ")[1].split(": ")[0]
            os.makedirs(os.path.dirname(driver))
            shutil.copy(os.path.join(build, "libqorasc.so"), driver)
            result = subprocess.run([installed, "-"], input=b'print "x"\n', capture_output=True,
                                    env=environment, timeout=60)
            self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"x\n", b""))

    def test_usage_errors_are_one_line_and_a_pointer_to_help(self):
        cases = [
            (["--bogus"], "qorrun: unknown option --bogus"),
            (["--json=1"], "qorrun: --json takes no value"),
            (["--vers=2"], "qorrun: --version takes no value"),
            (["--dr=x"], "qorrun: ambiguous option --dr (--driver, --driver-string)"),
            (["--trace"], "qorrun: --trace needs a value"),
            (["--set", "1X=2"], "qorrun: --set takes NAME=VALUE"),
            (["--set", "NOEQUALS"], "qorrun: --set takes NAME=VALUE"),
            (["--record=0", "--map=x"], "qorrun: --record takes a length from 1 to 16777216"),
            (["--record=5"], "qorrun: --record and --driver-string go with --map"),
            (["--map=x", "script.qor"], "qorrun: --map runs on its own"),
            (["--map=x", "--strict"], "qorrun: --strict goes with a script"),
            (["a.qor", "b.qor"], "qorrun: only one script can run at a time"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                status, out, err = run(None, *arguments)
                self.assertEqual(status, 2)
                lines = err.splitlines()
                self.assertEqual(len(lines), 2, err)
                self.assertTrue(lines[0].startswith(message), err)
                self.assertEqual(lines[1], "Try 'qorrun --help'")
                self.assertEqual(out, "")
        # `--` ends the options: a script may be named like one.
        status, _, err = run(None, "--", "--json")
        self.assertEqual(status, 2)
        self.assertIn("cannot read --json: No such file or directory", err)

    def test_output_that_cannot_be_written_is_an_error(self):
        with tempfile.TemporaryDirectory() as folder:
            script = os.path.join(folder, "p.qor")
            with open(script, "w") as f:
                f.write('print "x"\n')
            for arguments in (["--help"], ["--version"], [script], ["--map", script]):
                with self.subTest(arguments=arguments), open("/dev/full", "wb") as full:
                    result = subprocess.run([QORRUN, *arguments], stdout=full,
                                            stderr=subprocess.PIPE, timeout=60)
                    self.assertEqual(result.returncode, 2)
                    self.assertIn(b"qorrun: cannot write the output: No space left on device",
                                  result.stderr)

    def test_scripts_that_cannot_be_read(self):
        with tempfile.TemporaryDirectory() as folder:
            status, _, err = run(None, folder)
            self.assertEqual((status, err), (2, f"qorrun: cannot read {folder}: it is a folder, not a script\n"))
            status, _, err = run(None, os.path.join(folder, "none.qor"))
            self.assertEqual(status, 2)
            self.assertIn("none.qor: No such file or directory", err)
            if os.geteuid() != 0:
                locked = os.path.join(folder, "locked.qor")
                with open(locked, "w") as f:
                    f.write('print "x"\n')
                os.chmod(locked, 0)
                status, _, err = run(None, locked)
                self.assertEqual(status, 2)
                self.assertIn("locked.qor: Permission denied", err)

    def test_a_trace_file_that_cannot_be_written_runs_nothing(self):
        with tempfile.TemporaryDirectory() as folder:
            for trace, reason in ((folder, "it is a folder"),
                                  (os.path.join(folder, "no", "t.log"), "No such file or directory")):
                with self.subTest(trace=trace):
                    status, out, err = run('print "ran"\n', "--trace=" + trace)
                    self.assertEqual((status, out), (2, ""))
                    self.assertEqual(err, f"qorrun: cannot write the trace file {trace}: {reason}\n")

    def test_messages_name_the_script_file_and_line(self):
        with tempfile.TemporaryDirectory() as folder:
            script = os.path.join(folder, "s.qor")
            with open(script, "w") as f:
                f.write('print "a"\nfile F name="x"\nnxet F\n')
            status, out, err = run(None, script)
            self.assertEqual((status, out), (2, ""))
            self.assertEqual(err, f"{script}:3: unknown statement 'nxet' (did you mean 'next'?)\n")
            with open(script, "w") as f:
                f.write('file F name="x"\nop F 74\nexpect error 5\n')
            status, _, err = run(None, script)
            self.assertEqual(status, 1)
            self.assertIn(f"{script}:3: expectation failed: expect error 5: got error 0", err)
        for word, suggestion in (("flsuh", "flush"), ("previos", "previous"), ("zzz", None),
                                 ("reapeat", "repeat"), ("NEXT", "next"), ("FLSUH", "flush")):
            with self.subTest(word=word):
                _, _, err = run(f'file F name="x"\n{word} F\n')
                if suggestion:
                    self.assertIn(f"(did you mean '{suggestion}'?)", err)
                else:
                    self.assertNotIn("did you mean", err)

    def test_repeat_tells_how_many_ran(self):
        with tempfile.TemporaryDirectory() as folder:
            script = f'''file F name="{folder}/r.txt" create
create F
open F
record F "x"
repeat 4 add F
set F
repeat next F until error
set F
repeat next F until error max 2
'''
            status, out, err = run(script)
            self.assertEqual((status, err), (0, ""))
            summaries = [line for line in out.splitlines() if " repeat " in line]
            self.assertEqual(summaries, [
                "5 repeat 4 add F -> ran 4 times",
                "7 repeat next F until error -> ran 5 times; the last answered 33 Record not available",
                "9 repeat next F until error max 2 -> ran 2 times; none answered an error"])
            status, out, _ = run(script, "--json")
            objects = [json.loads(line) for line in out.splitlines()]
            self.assertEqual([o for o in objects if o["stmt"] == "repeat"], [
                {"line": 5, "stmt": "repeat", "runs": 4, "stopped": False},
                {"line": 7, "stmt": "repeat", "runs": 5, "error": 33, "stopped": False},
                {"line": 9, "stmt": "repeat", "runs": 2, "error": 0, "stopped": False}])
            self.assertEqual(sum(o["stmt"] == "next" for o in objects), 7)
            # The NEXT that answered 33 left the record buffer as it was, and says so.
            failed = [o for o in objects if o["stmt"] == "next" and o["error"] == 33]
            self.assertEqual([o.get("recordUnchanged") for o in failed], [True])
            read = [o for o in objects if o["stmt"] == "next" and o["error"] == 0]
            self.assertNotIn("recordUnchanged", read[0])
            status, out, _ = run(script)
            self.assertIn("7 next F -> 33 Record not available | record unchanged\n", out)

    def test_set_gives_the_script_variables(self):
        status, out, err = run('print "[$WHO]" $N\nfile F name="$DIR/x.txt" record=$N\n',
                               "--set", "WHO=a b", "--set", "N=7", "--set", "DIR=/tmp", "--set", "N=8")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out, "[a b] 8\n")
        # Without --set the variable is unknown, found before the run.
        status, _, err = run('print $WHO\n')
        self.assertEqual(status, 2)
        self.assertIn("<stdin>:1: unknown variable $WHO", err)
        status, _, err = run('file F name="x" record=$N\n', "--set", "N=ten")
        self.assertEqual(status, 2)
        self.assertIn('<stdin>:1: $N holds the text "ten", not a number', err)

if __name__ == "__main__":
    QORRUN = sys.argv.pop(1)
    unittest.main()
