#!/usr/bin/env python3
"""qorrun releases every declared file whatever ends the run, tried with real processes: a
stop signal while a LOCK waits for another process, a write of its own output that fails (a
closed pipe, a full disk), and a memory failure. Each time a confirmed ADD still reaches the
disk. Also: each statement's output is written when the statement ends.

Usage: processes_test.py QORRUN"""
import os
import resource
import signal
import subprocess
import sys
import tempfile
import time
import unittest

QORRUN = None


def sanitized():
    with open(QORRUN, "rb") as f:
        return b"__asan_init" in f.read()


def wrapped():
    """The runner given is a script that starts it under a memory checker."""
    with open(QORRUN, "rb") as f:
        return f.read(4) != b"\x7fELF"


class Processes(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.data = os.path.join(self.folder.name, "data.txt")
        self.gate = os.path.join(self.folder.name, "gate.txt")

    def tearDown(self):
        self.folder.cleanup()

    def start(self, script, **options):
        return subprocess.Popen([QORRUN, "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, **options), script.encode()

    def spawn(self, script):
        process, text = self.start(script)
        process.stdin.write(text)
        process.stdin.close()
        return process

    def finish(self, process):
        out = process.stdout.read()
        err = process.stderr.read()
        process.wait(timeout=30)
        process.stdout.close()
        process.stderr.close()
        return out, err

    def wait_for_line(self, process, needle):
        """Reads the process's output until a line holds needle (the output of a statement
        must arrive when the statement ends, not at the end of the run)."""
        seen = []
        while True:
            line = process.stdout.readline().decode()
            self.assertNotEqual(line, "", f"the output ended before {needle!r}: {seen}")
            seen.append(line)
            if needle in line:
                return seen

    def holder(self):
        """A process that locks the gate file and then waits for ever on a second declaration
        of it (the two handles exclude each other), so the gate stays locked until the
        holder is stopped."""
        process = self.spawn(f'''file G name="{self.gate}" create
file H name="{self.gate}"
create G
share G
share H
lock G
print "holding"
lock H
''')
        self.wait_for_line(process, "holding")
        return process

    def test_a_stop_signal_ends_a_waiting_lock_and_the_run_releases_its_files(self):
        holder = self.holder()
        try:
            for sig, status in ((signal.SIGTERM, 143), (signal.SIGINT, 130)):
                with self.subTest(signal=sig):
                    if os.path.exists(self.data):
                        os.remove(self.data)
                    waiter = self.spawn(f'''file F name="{self.data}" create
file L name="{self.gate}"
create F
open F
record F "confirmed"
add F
share L
print "waiting"
lock L
print "not reached"
''')
                    self.wait_for_line(waiter, "waiting")
                    time.sleep(0.3)  # the LOCK has started to retry
                    waiter.send_signal(sig)
                    out, err = self.finish(waiter)
                    self.assertEqual(waiter.returncode, status, err)
                    self.assertIn(b"lock L -> 995 Operation aborted", out)
                    self.assertNotIn(b"not reached", out)
                    with open(self.data, "rb") as f:
                        self.assertEqual(f.read(), b"confirmed\r\n")
        finally:
            holder.send_signal(signal.SIGTERM)
            out, _ = self.finish(holder)
        self.assertEqual(holder.returncode, 143)
        self.assertIn(b"lock H -> 995", out)

    def test_a_stop_signal_ends_a_repeat_between_runs(self):
        process = self.spawn(f'''file F name="{self.data}" create
create F
open F
print "started"
repeat eof F until error
''')
        self.wait_for_line(process, "started")
        time.sleep(0.2)
        process.send_signal(signal.SIGINT)
        out, err = self.finish(process)
        self.assertEqual(process.returncode, 130, err)
        self.assertIn(b"repeat eof F until error -> ran ", out.splitlines()[-1])
        self.assertIn(b"stopped by a signal", out.splitlines()[-1])

    def added(self):
        return f'file F name="{self.data}" create\ncreate F\nopen F\nrecord F "kept"\nadd F\n'

    def test_a_failed_write_of_the_output_is_reported_and_the_files_released(self):
        # The reader goes away after the ADD; the output that follows is more than a pipe
        # holds, so a write of it fails (EPIPE): the run ends quietly, as `seq | head` does.
        process = self.spawn(self.added() + 'repeat 100000 print "some output"\n')
        self.wait_for_line(process, "add F")
        process.stdout.close()
        err = process.stderr.read()
        process.wait(timeout=30)
        process.stderr.close()
        self.assertEqual((process.returncode, err.decode()), (141, ""))
        with open(self.data, "rb") as f:
            self.assertEqual(f.read(), b"kept\r\n")
        if not os.path.exists("/dev/full"):
            return
        with open("/dev/full", "wb") as full:
            result = subprocess.run([QORRUN, "-"], input=b'print "x"\nprint "y"\n', stdout=full,
                                    stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr.decode(),
                         "qorrun: cannot write the output: No space left on device\n")

    def test_a_map_whose_reader_has_gone_ends_quietly(self):
        # `qorrun --map FILE | head -1`: more rows than a pipe holds follow the first line.
        with open(self.data, "wb") as f:
            f.write(b"line\r\n" * 200000)
        process = subprocess.Popen([QORRUN, "--map", self.data], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        process.stdout.readline()
        process.stdout.close()
        err = process.stderr.read()
        process.wait(timeout=60)
        process.stderr.close()
        self.assertEqual((process.returncode, err.decode()), (141, ""))

    def test_a_trace_cut_by_a_file_size_limit_is_reported(self):
        # The limit cuts the log after a few lines; the data file stays below it.
        trace = os.path.join(self.folder.name, "trace.log")

        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (400, 400))

        script = f'file F name="{self.data}" create\ncreate F\nopen F\nrepeat 30 eof F\n'
        result = subprocess.run([QORRUN, "--trace", trace, "-"], input=script.encode(),
                                capture_output=True, preexec_fn=limit, timeout=60)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertRegex(result.stderr.decode(),
                         r"^qorrun: the trace file .*trace.log lost \d+ lines: File too large\n$")
        self.assertLessEqual(os.path.getsize(trace), 400)
        self.assertIn(b"ran 30 times", result.stdout)

    def test_a_memory_failure_releases_the_files_then_reports(self):
        if sanitized() or wrapped():
            self.skipTest("the sanitizer's or memory checker's own reservations exceed any "
                          "address limit")
        # Declarations of 16 MB records until the address space (256 MB) runs out.
        script = self.added()
        script += "".join(f'file D{i} name="x{i}" record=16000000\n' for i in range(40))
        limit = 256 << 20
        result = subprocess.run(
            [QORRUN, "-"], input=script.encode(), capture_output=True, timeout=60,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertRegex(result.stderr.decode(), r"^<stdin>:\d+: out of memory\n$")
        with open(self.data, "rb") as f:
            self.assertEqual(f.read(), b"kept\r\n")


if __name__ == "__main__":
    QORRUN = sys.argv.pop(1)
    unittest.main()
