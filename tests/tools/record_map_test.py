#!/usr/bin/env python3
"""The record map (qorrun --map FILE and the statement map F): one row per record as NEXT
reads it, classified from its pointer, its bytes and the file's bytes, the counts, and the
hints for what hides or cuts records; names that are not regular files; ranges, the summary,
and the progress line on a terminal.

Usage: record_map_test.py QORRUN"""
import json
import os
import pty
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

QORRUN = None


def qorrun(*arguments, script=None, data=None):
    result = subprocess.run([QORRUN, *arguments],
                            input=data if data is not None else (script or "").encode(),
                            capture_output=True, timeout=60)
    return result.returncode, result.stdout.decode("latin-1"), result.stderr.decode()


def rows(path, *arguments):
    """The --json rows of a map and its counts object."""
    status, out, err = qorrun("--map", path, "--json", *arguments)
    assert status == 0, err
    objects = [json.loads(line) for line in out.split("\n") if line]
    return [(o["pointer"], o["fileBytes"], o["kept"], o["end"], o["cut"], o["skipped"], o["tabs"],
             o["text"]) for o in objects[:-1]], objects[-1]


class Folder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.tmp = os.path.join(self.folder.name, "tmp")
        os.mkdir(self.tmp)

    def tearDown(self):
        self.folder.cleanup()

    def file(self, name, data):
        path = os.path.join(self.folder.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def copies_left(self):
        return [name for name in os.listdir(self.tmp) if name.startswith("qorrun-map-")]


class RecordMap(Folder):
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
            (b"\n", "", "1 record of 1 byte; 1 LF byte seen: try /ENDOFRECORD=1,10"),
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
            "record  pointer  bytes  kept  end          text",
            '     1        1      5     3  marker       "one"',
            '     2        6     92    80  marker       "' + "w" * 80 + '"  (cut after 80, 10 skipped)',
            '     3       98      3     3  end of file  "end"',
            "3 records, 100 bytes: 2 ended by the marker, 0 by Ctrl-Z, 1 by the end of the file; "
            "1 cut, 0 with tabs expanded",
            "hint: 1 line longer than 80: try --record=LONGEST",
        ])
        status, out, err = qorrun("--map", os.path.join(self.folder.name, "none.txt"))
        self.assertEqual((status, out), (2, ""), "a file that cannot be opened has no map")
        self.assertIn("none.txt: 2 File not found", err)

    def test_text_beyond_ascii_is_readable_and_lossless(self):
        path = self.file("u.txt", b"caf\xc3\xa9\nna\xefve\n")
        arguments = ["--map", path, "--driver-string=/ENDOFRECORD=1,10"]
        for locale, shown in (("C.UTF-8", ['"café"', '"na\\xefve"']),
                              ("C", ['"caf\\xc3\\xa9"', '"na\\xefve"'])):
            with self.subTest(locale=locale):
                result = subprocess.run([QORRUN, *arguments], capture_output=True, timeout=60,
                                        env=dict(os.environ, LC_ALL=locale))
                texts = [line[line.index('"'):] for line in result.stdout.decode().splitlines()[2:4]]
                self.assertEqual(texts, shown)
        out = subprocess.run([QORRUN, *arguments, "--json"], capture_output=True,
                             timeout=60).stdout.decode()
        objects = [json.loads(line) for line in out.splitlines()[:2]]
        self.assertEqual([(o["text"], o.get("textUtf8"), o.get("textHex")) for o in objects],
                         [("caf\xc3\xa9", "café", None), ("na\xefve", None, "6e61ef7665")])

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


class NamesThatAreNotFiles(Folder):
    LF = "--driver-string=/ENDOFRECORD=1,10"

    def test_standard_input_and_pipes_are_copied_first(self):
        env = dict(os.environ, TMPDIR=self.tmp)
        for name in ("-", "/dev/stdin"):
            with self.subTest(name=name):
                # stdin=PIPE: standard input is a pipe, as with `cat FILE | qorrun --map -`.
                result = subprocess.run([QORRUN, "--map", name, "--json", self.LF],
                                        input=b"one\ntwo\n", capture_output=True, env=env,
                                        timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
                counts = json.loads(result.stdout.splitlines()[-1])
                self.assertEqual((counts["records"], counts["bytes"]), (2, 8))
                self.assertIn(b"reading standard input into " + self.tmp.encode(), result.stderr)
                self.assertEqual(self.copies_left(), [])
        # A regular file as standard input is mapped as it is, without a copy.
        with open(self.file("in.txt", b"a\nb\nc\n"), "rb") as given:
            result = subprocess.run([QORRUN, "--map", "-", "--json", self.LF], stdin=given,
                                    capture_output=True, env=env, timeout=60)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(json.loads(result.stdout.splitlines()[-1])["records"], 3)

    def test_a_named_pipe_is_read_when_its_writer_comes(self):
        fifo = os.path.join(self.folder.name, "fifo")
        os.mkfifo(fifo)
        process = subprocess.Popen([QORRUN, "--map", fifo, "--json", self.LF],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=dict(os.environ, TMPDIR=self.tmp))
        # The runner names its copy before it waits for the writer.
        self.assertIn(b"reading " + fifo.encode(), process.stderr.readline())
        with open(fifo, "wb") as writer:
            writer.write(b"x\ny\nz\n")
        out, _ = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 0)
        self.assertEqual(json.loads(out.splitlines()[-1])["records"], 3)
        self.assertEqual(self.copies_left(), [])

    def test_a_stop_while_the_pipe_is_read_removes_the_copy(self):
        fifo = os.path.join(self.folder.name, "fifo")
        os.mkfifo(fifo)
        process = subprocess.Popen([QORRUN, "--map", fifo], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=dict(os.environ, TMPDIR=self.tmp))
        self.assertIn(b"reading", process.stderr.readline())
        self.assertEqual(len(self.copies_left()), 1)
        process.send_signal(2)
        out, _ = process.communicate(timeout=60)
        self.assertEqual((process.returncode, out, self.copies_left()), (130, b"", []))

    def test_what_cannot_be_mapped_is_refused_with_its_reason(self):
        sock = socket.socket(socket.AF_UNIX)
        sock_path = os.path.join(self.folder.name, "s")
        sock.bind(sock_path)
        self.addCleanup(sock.close)
        for name, reason in [(self.folder.name, "is a folder, not a file"),
                             (sock_path, "is a socket, not a regular file"),
                             ("/dev/zero", "is a character device, not a regular file")]:
            with self.subTest(name=name):
                status, out, err = qorrun("--map", name)
                self.assertEqual((status, out, err), (2, "", f"qorrun: cannot map {name}: {reason}\n"))
        # Standard input on a terminal would wait for a person: refused, not read.
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        result = subprocess.run([QORRUN, "--map", "-"], stdin=slave, capture_output=True,
                                timeout=60)
        os.close(slave)
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"standard input is a terminal", result.stderr)

    def test_the_hosts_reason_for_a_refusal_is_kept(self):
        big = os.path.join(self.folder.name, "big.txt")
        with open(big, "wb") as f:
            f.truncate(3 << 30)  # sparse: no disk is used
        status, out, err = qorrun("--map", big)
        self.assertEqual((status, out), (2, ""))
        self.assertEqual(err, f"qorrun: cannot map {big}: 5 Access denied (file is larger than "
                              "2147483647 bytes)\n")
        status, out, _ = qorrun("-", script=f'file F name="{big}"\nmap F\n')
        self.assertIn("cannot open it: 5 Access denied (file is larger than 2147483647 bytes)",
                      out)

    def test_refusals_give_the_reason_a_scripts_open_gives(self):
        long_name = os.path.join(self.folder.name, "n" * 271)
        status, out, err = qorrun("--map", long_name)
        self.assertEqual((status, out, err), (2, "", f"qorrun: cannot map {long_name}: 45 Invalid "
                                                     "file name (File name too long)\n"))
        data = self.file("d.txt", b"a\n")
        status, out, _ = qorrun("-", script=f'file C name="{data}"\nopen C 0x10\n'
                                            f'file M name="{data}"\nmap M\n')
        self.assertIn("cannot open it: 5 Access denied (another open's sharing forbids it)", out)
        os.chmod(data, 0o600)
        as_other = (lambda: os.setuid(65534)) if os.getuid() == 0 else None
        if as_other is None:
            os.chmod(data, 0)
        with open(QORRUN, "rb") as runner:
            # The memory checker's wrapper writes its log where only root may.
            if as_other is not None and runner.read(4) != b"\x7fELF":
                self.skipTest("another user cannot run the runner's wrapper")
        os.chmod(self.folder.name, 0o755)
        result = subprocess.run([QORRUN, "--map", data], capture_output=True, timeout=60,
                                preexec_fn=as_other)
        self.assertEqual((result.returncode, result.stderr.decode()),
                         (2, f"qorrun: cannot map {data}: 5 Access denied (Permission denied)\n"))


class FailedReads(Folder):
    def test_a_map_cut_short_by_a_failed_read_is_not_a_success(self):
        with open(QORRUN, "rb") as runner:
            if not shutil.which("strace") or runner.read(4) != b"\x7fELF":
                self.skipTest("needs strace, and the runner itself rather than a wrapper")
        path = self.file("io.txt", b"a\nb\nc\n")
        # The leak check of a sanitizer build cannot run under ptrace.
        asan = os.environ.get("ASAN_OPTIONS")
        env = dict(os.environ, ASAN_OPTIONS=(asan + ":" if asan else "") + "detect_leaks=0")
        cut_short = 0
        # Every read from the Nth on fails, for each N: whichever read it hits (the loader's,
        # the open's, a record's or the map's own look at the bytes), the run either maps the
        # whole file or says it could not.
        for n in range(1, 16):
            result = subprocess.run(
                ["strace", "-f", "-o", "/dev/null", "-e", "trace=pread64",
                 "-e", f"inject=pread64:error=EIO:when={n}+", QORRUN, "--map", path, "--json",
                 "--driver-string=/ENDOFRECORD=1,10"], capture_output=True, env=env, timeout=60)
            if b"error while loading shared libraries" in result.stderr:
                continue  # the runner did not start
            with self.subTest(n=n):
                if result.returncode == 0:
                    counts = json.loads(result.stdout.splitlines()[-1])
                    self.assertEqual((counts["records"], counts["error"]), (3, 33))
                else:
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertRegex(result.stderr, rb"qorrun: (cannot map|the map of) ")
                    cut_short += b"stopped at error 5" in result.stderr
        self.assertGreater(cut_short, 0)


class Hints(Folder):
    def hints(self, data, *arguments):
        status, out, err = qorrun("--map", self.file("h.txt", data), "--json", *arguments)
        self.assertEqual(status, 0, err)
        return json.loads(out.splitlines()[-1])

    def test_what_hides_or_cuts_records_is_named(self):
        lf = "--driver-string=/ENDOFRECORD=1,10"
        cases = [
            # A Ctrl-Z that starts a line ends the file: the rest is named, with the switch.
            (b"one\n\x1atwo\nthree\nfour\n", [lf],
             ["15 bytes after the Ctrl-Z at pointer 5 are not read: try /CTRLZISEOF=OFF"]),
            (b"one\n\x1atwo\n", ["--driver-string=/ENDOFRECORD=1,10/CTRLZISEOF=OFF"], []),
            # After a record that a Ctrl-Z ended, the next Ctrl-Z starts a record: that one
            # ends the file.
            (b"ab\x1a\x1arest\n", [lf],
             ["5 bytes after the Ctrl-Z at pointer 4 are not read: try /CTRLZISEOF=OFF"]),
            # A final Ctrl-Z, or padding of them, hides nothing.
            (b"one\n\x1a", [lf], []),
            (b"one\n\x1a\x1a\x1a", [lf], []),
            (b"a\x00b\nc\x00\x00\n", [lf], ["3 NUL bytes in 2 records: the file looks binary"]),
            (b"x" * 90 + b"\n" + b"y" * 85 + b"\nz\n", [lf],
             ["2 lines longer than 80: try --record=LONGEST"]),
            # A line cut because the marker is not the file's line end: the line-end hint alone.
            (b"a\nb\n" * 30, [], ["1 record of 120 bytes; 60 LF bytes seen: try /ENDOFRECORD=1,10"]),
        ]
        for data, arguments, hints in cases:
            with self.subTest(data=data[:20], arguments=arguments):
                self.assertEqual(self.hints(data, *arguments)["hints"], hints)

    def test_a_binary_file_is_not_shown_as_a_short_text(self):
        data = bytes(range(256)) * 400 + b"\n\x1a" + b"rest\n" * 100
        counts = self.hints(data, "--driver-string=/ENDOFRECORD=1,10")
        self.assertEqual(counts["hints"][0],
                         "500 bytes after the Ctrl-Z at pointer 102,402 are not read: try "
                         "/CTRLZISEOF=OFF")
        self.assertIn("looks binary", counts["hints"][1])

    def test_mixed_line_ends_are_counted_by_kind(self):
        path = self.file("m.txt", b"a\r\nb\nc\rd\r\n")
        status, out, _ = qorrun("--map", path)
        self.assertIn("line ends seen: 2 CR LF, 1 LF, 1 CR", out.splitlines())
        counts = json.loads(qorrun("--map", path, "--json")[1].splitlines()[-1])
        self.assertEqual((counts["crlf"], counts["lf"], counts["cr"]), (2, 1, 1))

    def test_record_longest_cuts_no_line(self):
        # The widest line holds a tab: its width is what the driver stores, tabs expanded.
        path = self.file("w.txt", b"short\n" + b"t\t" + b"w" * 100 + b"\n" + b"z" * 95 + b"\n")
        status, out, _ = qorrun("--map", path, "--record=LONGEST",
                                "--driver-string=/ENDOFRECORD=1,10")
        self.assertEqual(status, 0)
        lines = out.splitlines()
        self.assertEqual(lines[0], f'map "{path}", records of 108 bytes')
        self.assertIn("; 0 cut, 1 with tabs expanded", lines[-1])
        status, out, _ = qorrun("--map", self.file("e.txt", b""), "--record=LONGEST")
        self.assertEqual((status, out.splitlines()[0]), (0, f'map "{self.folder.name}/e.txt", '
                                                            "records of 1 bytes"))


class Ranges(Folder):
    def test_record_numbers_and_pointers(self):
        path = self.file("r.txt", b"".join(b"line %d\n" % n for n in range(1, 11)))
        lf = "--driver-string=/ENDOFRECORD=1,10"

        def mapped(*arguments):
            status, out, err = qorrun("--map", path, "--json", lf, *arguments)
            self.assertEqual(status, 0, err)
            objects = [json.loads(line) for line in out.splitlines()]
            return [(o["record"], o["pointer"], o["text"]) for o in objects[:-1]], objects[-1]

        self.assertEqual(mapped("--from=9")[0], [(9, 57, "line 9"), (10, 64, "line 10")])
        self.assertEqual(mapped("--from=3", "--count=2")[0], [(3, 15, "line 3"), (4, 22, "line 4")])
        self.assertEqual(mapped("--from-pointer=15", "--count=1")[0], [(3, 15, "line 3")])
        # A pointer inside record 3 shows its rest first, under its number.
        self.assertEqual(mapped("--from-pointer=18", "--count=2")[0],
                         [(3, 18, "e 3"), (4, 22, "line 4")])
        for start, inside in (("--from-pointer=18", [True, False]), ("--from-pointer=15", [False, False])):
            _, out, _ = qorrun("--map", path, "--json", lf, start, "--count=2")
            self.assertEqual([json.loads(line)["inside"] for line in out.splitlines()[:-1]], inside)
        _, out, _ = qorrun("--map", path, lf, "--from-pointer=18", "--count=1")
        self.assertTrue(out.splitlines()[2].endswith('"e 3"  (the rest of the record)'), out)
        self.assertEqual(mapped("--count=0")[0], [])
        for past in ("--from=11", "--from=12"):
            rows, counts = mapped(past)
            self.assertEqual((rows, counts["hints"]), ([], ["the file has only 10 records"]))
        # A pointer past the last byte shows nothing, and says why.
        for past, hint in (("--from-pointer=72", "pointer 72 is past the end: the file has 71 bytes"),
                           ("--from-pointer=71", None)):
            rows, counts = mapped(past)
            self.assertEqual(counts["hints"], [hint] if hint else [])
        # The statement's FROM is a pointer; its rows are numbered from the file's start.
        script = f'file F name="{path}" driver="/ENDOFRECORD=1,10"\nmap F 22 1\n'
        _, out, _ = qorrun("--json", "-", script=script)
        self.assertEqual(json.loads(out.splitlines()[0])["record"], 4)

    def test_range_options_are_checked(self):
        cases = [
            (["--map=x", "--from=0"], "--from takes a number from 1 to 4294967295, not '0'"),
            (["--map=x", "--from-pointer=-1"], "--from-pointer takes a number from 1 to 4294967295, not '-1'"),
            (["--map=x", "--count=2x"], "--count takes a number from 0 to 18446744073709551615, not '2x'"),
            (["--map=x", "--from=2", "--from-pointer=3"], "--from and --from-pointer cannot go together"),
            (["--summary"], "--from, --from-pointer, --count and --summary go with --map"),
            (["--map=x", "--record=LONG"], "--record takes a length from 1 to 16777216 or LONGEST, not 'LONG'"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                status, _, err = qorrun(*arguments)
                self.assertEqual((status, err.splitlines()[0]), (2, "qorrun: " + message))

    def test_columns_stay_under_their_header(self):
        path = self.file("c.txt", b"a\r\n" + b"b" * 123456 + b"\r\n\tc\r\n")
        _, out, _ = qorrun("--map", path, "--record=100000")
        header, *rows = out.splitlines()[1:4]
        for label in ("record", "pointer", "bytes", "kept"):
            edge = header.index(label) + len(label)
            for row in rows:
                with self.subTest(label=label, row=row[:40]):
                    # Numbers end where their label ends.
                    self.assertNotEqual(row[edge - 1], " ")
                    self.assertEqual(row[edge], " ")
        self.assertEqual({row.index('"') for row in rows}, {header.index("text")})


class Summary(Folder):
    def test_the_summary_shows_the_shape_in_one_screen(self):
        data = b"".join(b"x" * n + b"\n" for n in [0, 1, 2, 3, 5, 9, 17, 17, 120]) + b"\tt\x00\n"
        path = self.file("s.txt", data)
        status, out, _ = qorrun("--map", path, "--summary", "--driver-string=/ENDOFRECORD=1,10")
        self.assertEqual(status, 0)
        self.assertEqual(out.splitlines()[1:], [
            "10 records, 187 bytes: 10 ended by the marker, 0 by Ctrl-Z, 0 by the end of the file; "
            "1 cut, 1 with tabs expanded",
            "line ends seen: 0 CR LF, 10 LF, 0 CR",
            "longest: record 9 at pointer 63, 120 bytes; widest 120 with tabs expanded",
            "tabs: 1 record holds tabs",
            "NUL bytes: 1 in 1 record",
            "Ctrl-Z: 0 records ended by one, 0 kept as data, none ends the file early",
            "record lengths (bytes before each record's end):",
            # Bars are scaled to the fullest bucket (3 records: 2, 3 and the tab line).
            "    0        " + "#" * 13 + " " * 27 + "  1",
            "    1        " + "#" * 13 + " " * 27 + "  1",
            "    2 -   3  " + "#" * 40 + "  3",
            "    4 -   7  " + "#" * 13 + " " * 27 + "  1",
            "    8 -  15  " + "#" * 13 + " " * 27 + "  1",
            "   16 -  31  " + "#" * 26 + " " * 14 + "  2",
            "   32 -  63  " + " " * 40 + "  0",
            "   64 - 127  " + "#" * 13 + " " * 27 + "  1",
            "hint: 1 NUL byte in 1 record: the file looks binary",
            "hint: 1 line longer than 80: try --record=LONGEST",
        ])
        counts = json.loads(qorrun("--map", path, "--summary", "--json",
                                   "--driver-string=/ENDOFRECORD=1,10")[1])
        self.assertEqual(counts["histogram"][2], {"from": 2, "to": 3, "records": 3})
        self.assertEqual((counts["longest"], counts["longestRecord"], counts["widest"]),
                         (120, 9, 120))


class ProgressLine(Folder):
    """The progress line, with its delay set to 0 so that it shows on the first record."""

    def run_with_stderr(self, arguments, terminal, script=None):
        env = dict(os.environ, QORRUN_PROGRESS_AFTER="0")
        if not terminal:
            result = subprocess.run([QORRUN, *arguments], input=(script or "").encode(),
                                    capture_output=True, env=env, timeout=60)
            return result.returncode, result.stderr
        master, slave = pty.openpty()
        process = subprocess.Popen([QORRUN, *arguments], stdin=subprocess.PIPE,
                                   stdout=subprocess.DEVNULL, stderr=slave, env=env)
        os.close(slave)
        shown = b""
        process.stdin.write((script or "").encode())
        process.stdin.close()
        while True:
            ready, _, _ = select.select([master], [], [], 60)
            if not ready:
                break
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
        os.close(master)
        return process.wait(timeout=60), shown

    def test_shown_on_a_terminal_only(self):
        path = self.file("p.txt", b"a\r\n" * 50)
        status, shown = self.run_with_stderr(["--map", path], True)
        self.assertEqual(status, 0)
        self.assertIn(b"\rmapping: 1 record, 3 of 150 bytes", shown)
        # Wiped at the end: the last thing on the line is blanks and a carriage return.
        self.assertTrue(shown.endswith(b" \r"), shown[-40:])
        script = f'file F name="{path}"\nopen F\nset F\nrepeat 3 next F\n'
        status, shown = self.run_with_stderr(["-"], True, script)
        self.assertEqual(status, 0)
        self.assertIn(b"\rrepeat: 1 of 3 runs", shown)
        for arguments, terminal, script in [(["--map", path], False, None),
                                            (["--map", path, "--json"], True, None),
                                            (["-"], False, script), (["--json", "-"], True, script)]:
            with self.subTest(arguments=arguments, terminal=terminal):
                status, shown = self.run_with_stderr(arguments, terminal, script)
                self.assertEqual((status, shown), (0, b""))


if __name__ == "__main__":
    QORRUN = sys.argv.pop(1)
    unittest.main()
