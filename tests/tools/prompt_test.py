#!/usr/bin/env python3
"""The interactive prompt, driven through a pseudo-terminal: each statement runs when it is
entered, a mistake is reported and the session goes on, the history recalls a statement (also
in the next run), Tab completes, help lists the statements (a screen at a time), Ctrl-C clears
the line, and Ctrl-D ends the run as a script's end does (the files released). A timed LOCK on
a terminal shows how long it has waited.

Usage: prompt_test.py QORRUN"""
import fcntl
import json
import os
import pty
import select
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

QORRUN = None
PROMPT = b"qorrun> "


def controlling():
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


class Terminal:
    def __init__(self, *arguments, state, pager="cat", rows=50):
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, 200, 0, 0))
        # The history goes to the test's own state folder; PAGER "" is the built-in pager.
        env = dict(os.environ, XDG_STATE_HOME=state, PAGER=pager)
        # The terminal becomes the runner's controlling terminal, so Ctrl-C sends SIGINT.
        self.process = subprocess.Popen([QORRUN, *arguments], stdin=slave, stdout=slave,
                                        stderr=slave, close_fds=True, preexec_fn=controlling,
                                        env=env)
        os.close(slave)
        self.seen = b""

    def read_until(self, needle, timeout=20):
        """Everything the terminal showed up to and including needle (from where the last
        read stopped)."""
        deadline = time.monotonic() + timeout
        while needle not in self.seen:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"{needle!r} not shown; the terminal shows {self.seen!r}")
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.master, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise AssertionError(f"{needle!r} not shown before the end: {self.seen!r}")
                self.seen += chunk
        at = self.seen.index(needle) + len(needle)
        shown, self.seen = self.seen[:at], self.seen[at:]
        return shown

    def send(self, data):
        os.write(self.master, data)

    def end(self):
        """Ctrl-D. The prompt is shown a moment before the line editor puts the terminal in
        its own mode, and a Ctrl-D that comes in between is not an end of input in that mode:
        a person never types that fast, so the key waits a little."""
        time.sleep(0.3)
        self.send(b"\x04")

    def enter(self, line):
        """Types a line and answers what it printed before the next prompt."""
        self.send(line.encode() + b"\r")
        return self.read_until(PROMPT)

    def close(self):
        """Waits for the end of the run (after Ctrl-D); a run that does not end fails the test
        with what the terminal showed last."""
        try:
            self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError(f"the run did not end; the terminal shows {self.seen!r}")
        finally:
            os.close(self.master)


class Prompt(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.data = os.path.join(self.folder.name, "data.txt")
        self.state = os.path.join(self.folder.name, "state")

    def terminal(self, *arguments, **options):
        return Terminal(*arguments, state=self.state, **options)

    def editing_terminal(self):
        """A terminal at its first prompt, or a skip where the build has no line editing."""
        terminal = self.terminal()
        if b"no line editing" in terminal.read_until(PROMPT):
            terminal.end()
            terminal.close()
            self.skipTest("this build has no line editing")
        return terminal

    def tearDown(self):
        self.folder.cleanup()

    def test_statements_run_as_they_are_entered(self):
        terminal = self.terminal("--set", f"PATH={self.data}")
        editing = b"no line editing" not in terminal.read_until(PROMPT)
        # A declaration prints nothing (the terminal shows only what was typed).
        self.assertNotIn(b"->", terminal.enter('file F name="$PATH" create record=6'))
        self.assertIn(b"2 create F -> 0 No error", terminal.enter("create F"))
        self.assertIn(b"3 open F -> 0 No error", terminal.enter("open F"))
        terminal.enter('record F "first"')
        self.assertIn(b"add F -> 0 No error", terminal.enter("add F"))
        # A misspelt statement is reported with a suggestion; the session goes on.
        # Every line entered has its number, a rejected one too.
        self.assertIn(b"<stdin>:6: unknown statement 'nxet' (did you mean 'next'?)",
                      terminal.enter("nxet F"))
        self.assertIn(b"<stdin>:7: unknown file G", terminal.enter("next G"))
        # The history (mistakes included): three times up brings back `add F`, which runs again.
        if editing:
            self.assertIn(b"8 add F -> 0 No error", terminal.enter("\x1b[A" * 3))
        else:
            self.assertIn(b"8 add F -> 0 No error", terminal.enter("add F"))
        # Ctrl-C clears the line being typed: what follows is a statement of its own.
        terminal.send(b"print")
        terminal.send(b"\x03")
        terminal.read_until(PROMPT)
        shown = terminal.enter('print "after"')
        self.assertIn(b"\r\nafter\r\n", shown)
        self.assertNotIn(b"unknown", shown)
        terminal.enter("set F")
        self.assertIn(b'next F -> 0 No error | record "first" +1 blank', terminal.enter("next F"))
        shown = terminal.enter("help")
        for line in (b"next F", b"map F [FROM [COUNT]]", b"repeat N STATEMENT", b"help"):
            self.assertIn(line, shown)
        # Ctrl-D ends the run as a script's end does: the lines added reach the disk.
        terminal.end()
        terminal.close()
        self.assertEqual(terminal.process.returncode, 0)
        with open(self.data, "rb") as f:
            self.assertEqual(f.read(), b"first\r\nfirst\r\n")

    def test_a_failed_expectation_gives_the_exit_status_of_a_script(self):
        terminal = self.terminal()
        terminal.read_until(PROMPT)
        terminal.enter('file F name="x"')
        terminal.enter("op F 74")
        self.assertIn(b"<stdin>:3: expectation failed: expect error 5: got error 0",
                      terminal.enter("expect error 5"))
        terminal.end()
        terminal.close()
        self.assertEqual(terminal.process.returncode, 1)

    def test_a_timed_lock_shows_how_long_it_waited(self):
        gate = os.path.join(self.folder.name, "gate.txt")
        terminal = self.terminal()
        terminal.read_until(PROMPT)
        for line in (f'file G name="{gate}" create', f'file H name="{gate}"', "create G",
                     "share G", "share H", "lock G"):
            terminal.enter(line)
        terminal.send(b"lock H 2\r")
        shown = terminal.read_until(PROMPT, timeout=30)
        self.assertIn(b"waiting for the lock: 1 of 2 s", shown)
        self.assertIn(b"lock H 2 -> 32", shown)
        terminal.end()
        terminal.close()

    def test_the_history_is_kept_for_the_next_run(self):
        terminal = self.editing_terminal()
        terminal.enter('print "from the first run"')
        terminal.end()
        terminal.close()
        history = os.path.join(self.state, "qorrun", "history")
        self.assertEqual(os.stat(history).st_mode & 0o777, 0o600)
        terminal = self.terminal()
        terminal.read_until(PROMPT)
        self.assertIn(b"\r\nfrom the first run\r\n", terminal.enter("\x1b[A"))
        terminal.end()
        terminal.close()

    def test_tab_completes_keywords_files_and_switch_names(self):
        terminal = self.editing_terminal()
        terminal.enter(f'file Data name="{self.data}" create')
        self.assertIn(b"2 create Data -> 0 No error", terminal.enter("cre\tDa\t"))
        terminal.enter("open Data")
        self.assertIn(b'send Data "FILEBUFFERS=2" -> 0 No error',
                      terminal.enter('send Da\t"fileb\t2"'))
        # More than one fits: a second Tab lists them, the line stays as typed.
        terminal.send(b"c\t")
        self.assertIn(b"cat  clear  close  copy  create", terminal.read_until(PROMPT))
        terminal.send(b"\x15")  # Ctrl-U empties the line
        terminal.end()
        terminal.close()

    def test_help_fits_80_columns_and_keeps_every_word(self):
        def helped(*arguments):
            return subprocess.run([QORRUN, *arguments, "-"], input=b"help\n", capture_output=True,
                                  timeout=60).stdout.decode()
        entries = [json.loads(line) for line in helped("--json").splitlines()]
        page = helped().splitlines()
        self.assertEqual([line for line in page if len(line) > 80], [])
        # Each usage starts a line at column 2; what follows it, to the next usage, is its text.
        usages = [e["text"] for e in entries]
        starts = [i for i, line in enumerate(page) if line[2:].split("  ")[0] in usages
                  and not line.startswith("   ")]
        self.assertEqual(len(starts), len(entries))
        for entry, begin, end in zip(entries, starts, starts[1:] + [len(page)]):
            first = page[begin][2 + len(entry["text"]):]
            words = " ".join([first] + page[begin + 1:end]).split()
            self.assertEqual(words, entry["what"].split(), entry["text"])

    def test_help_pages_on_a_small_terminal(self):
        # The built-in pager: one screen, then a key for more; q skips the rest.
        terminal = self.terminal(pager="", rows=10)
        terminal.read_until(PROMPT)
        terminal.send(b"help\r")
        shown = terminal.read_until(b"--More--")
        self.assertIn(b"open F [MODE]", shown)
        self.assertNotIn(b"help  ", shown)
        terminal.send(b" ")
        shown = terminal.read_until(b"--More--")
        self.assertNotIn(b"open F [MODE]", shown)
        terminal.send(b"q")
        terminal.read_until(PROMPT)
        self.assertIn(b"\r\nafter help\r\n", terminal.enter('print "after help"'))
        # $PAGER when it is set.
        terminal.end()
        terminal.close()
        terminal = self.terminal(pager="sed s/^/paged:/", rows=10)
        terminal.read_until(PROMPT)
        self.assertIn(b"paged:  help ", terminal.enter("help"))
        terminal.end()
        terminal.close()


if __name__ == "__main__":
    QORRUN = sys.argv.pop(1)
    unittest.main()
