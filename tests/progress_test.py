#!/usr/bin/env python3
"""Vendrel_c's progress line and summary as a user sees them: standard
error on a pseudo-terminal of a given width (the program's controlling
terminal, so that Ctrl-C is a real one), read back through a small model of
the screen. Each run lasts a few seconds because its standard output (or
input) is a pipe that the test drains (or fills) slowly."""
import argparse
import fcntl
import os
import pty
import re
import signal
import struct
import subprocess
import sys
import termios
import threading
import time

LINE = b"a line of text that says ERROR now\n" + b"an ordinary line\r\n" * 3 + b"\n"
REPEAT = 400000  # about 24 MB
RATE = 8e6       # bytes a second through the slow pipe: a run of about 2.5 s
SIZED = re.compile(r"^(Vendrel_c: )?\d{1,2}% [\d.]+ (B|KiB|MiB|GiB) of [\d.]+ (B|KiB|MiB|GiB)(, |$)")
STREAM = re.compile(r"^(Vendrel_c: )?[\d.]+ (B|KiB|MiB|GiB)(, [\d.]+ (B|KiB|MiB|GiB)/s)?(, \d+:\d\d elapsed)?$")
SUMMARY = re.compile(r"^Vendrel_c: MaskOut (\(dropped\) )?(\d+) records (\d+) bytes, "
                     r"NoMaskOut (\(dropped\) )?(\d+) records (\d+) bytes, \d+\.\d\d s$")


class Screen:
    """Rows of text as a terminal shows them: printable bytes at the cursor,
    wrapping at the width; CR to the row's start, LF to the next row."""

    def __init__(self, columns):
        self.columns = columns
        self.rows = [[]]
        self.row = self.col = 0

    def feed(self, data):
        for b in data:
            if b == 0x0D:
                self.col = 0
            elif b == 0x0A:
                self.row += 1
                if self.row == len(self.rows):
                    self.rows.append([])
            elif 0x20 <= b < 0x7F or b >= 0x80:
                if self.col == self.columns:
                    self.col = 0
                    self.row += 1
                    if self.row == len(self.rows):
                        self.rows.append([])
                cells = self.rows[self.row]
                while len(cells) <= self.col:
                    cells.append(" ")
                cells[self.col] = chr(b)
                self.col += 1

    def text(self):
        return ["".join(r).rstrip() for r in self.rows]


def slow_reader(stream, rate, sink):
    start, got = time.monotonic(), 0
    while True:
        data = stream.read(65536)
        if not data:
            break
        got += len(data)
        sink.append(len(data))
        ahead = got / rate - (time.monotonic() - start)
        if ahead > 0:
            time.sleep(ahead)


def slow_writer(stream, data, rate):
    start = time.monotonic()
    try:
        for at in range(0, len(data), 1 << 20):
            stream.write(data[at:at + (1 << 20)])
            stream.flush()
            ahead = (at + (1 << 20)) / rate - (time.monotonic() - start)
            if ahead > 0:
                time.sleep(ahead)
    except BrokenPipeError:
        pass
    stream.close()


def run(program, folder, argv, columns=100, terminal=True, stdin_data=None, interrupt_after=None, drain=True):
    """Runs the program with standard error on a pseudo-terminal of
    `columns` (or on a pipe), standard output on a slow pipe and standard
    input, when given, fed slowly. Returns (code, what reached the
    terminal or the pipe, seconds)."""
    master = slave = None
    if terminal:
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))

    def controlling():
        if terminal:
            os.setsid()
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)

    start = time.monotonic()
    proc = subprocess.Popen([program] + argv, cwd=folder, stdin=subprocess.PIPE if stdin_data else subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=slave if terminal else subprocess.PIPE,
                            preexec_fn=controlling, env=dict(os.environ, LC_ALL="C"))
    said = bytearray()
    threads = []
    if terminal:
        os.close(slave)

        def read_terminal():
            while True:
                try:
                    data = os.read(master, 4096)
                except OSError:
                    break
                if not data:
                    break
                said.extend(data)
        threads.append(threading.Thread(target=read_terminal))
    else:
        threads.append(threading.Thread(target=lambda: said.extend(proc.stderr.read())))
    sink = []
    threads.append(threading.Thread(target=slow_reader, args=(proc.stdout, RATE if drain else 1e12, sink)))
    if stdin_data:
        threads.append(threading.Thread(target=slow_writer, args=(proc.stdin, stdin_data, RATE)))
    for t in threads:
        t.start()
    if interrupt_after is not None:
        time.sleep(interrupt_after)
        os.write(master, b"\x03")  # Ctrl-C, as typed
    code = proc.wait(timeout=120)
    seconds = time.monotonic() - start
    for t in threads:
        t.join(timeout=10)
    if master is not None:
        os.close(master)
    return code, bytes(said), seconds


def draws_of(said):
    """Each draw of the line in place: the text between two carriage
    returns (a line that ends there with a line end is no draw)."""
    parts = said.split(b"\r")
    return [p.decode().rstrip() for p, after in zip(parts, parts[1:] + [b"\n"])
            if p.strip() and b"\n" not in p and not after.startswith(b"\n")]


def check(problems, name, ok, detail):
    if not ok:
        problems.append(f"{name}: {detail}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    folder = os.path.abspath(args.work)
    os.makedirs(folder, exist_ok=True)
    data = LINE * REPEAT
    with open(os.path.join(folder, "in.txt"), "wb") as f:
        f.write(data)
    with open(os.path.join(folder, "small.txt"), "wb") as f:
        f.write(LINE * 10)
    mask_records, mask_bytes = REPEAT, len(b"a line of text that says ERROR now\n") * REPEAT
    problems = []

    # A sized input on a terminal: the line in place, within the width,
    # at most ten draws a second, blanked at the end, then the summary.
    for columns in (100, 30):
        name = f"terminal of {columns} columns"
        code, said, seconds = run(program, folder, ["/I=in.txt", "/S=ERROR", "/N=-", "/V"], columns)
        screen = Screen(columns)
        screen.feed(said)
        rows = [r for r in screen.text() if r]
        check(problems, name, code == 0, f"exit {code}")
        check(problems, name, seconds > 1.5, f"the run took only {seconds:.2f} s; the test needs more")
        draws = draws_of(said)
        check(problems, name, 2 <= len(draws) <= 10 * seconds + 2, f"{len(draws)} draws in {seconds:.1f} s")
        check(problems, name, draws and all(len(d) <= columns - 1 for d in draws),
              f"a draw wider than {columns - 1}: {max(draws, key=len) if draws else None!r}")
        check(problems, name, draws and all(SIZED.match(d) for d in draws), f"draws {draws[:3]!r}")
        if columns >= 80:
            check(problems, name, any(" left" in d and "/s" in d and "elapsed" in d for d in draws),
                  f"no rate, elapsed and left in {draws[:3]!r}")
        # What stays on the screen: the summary alone (wrapped in a narrow
        # window, as any line is).
        match = SUMMARY.match("".join(r.ljust(columns) for r in rows[:-1]) + rows[-1] if rows else "")
        check(problems, name, match, f"the screen at the end: {rows!r}")
        if match:
            check(problems, name, (int(match.group(2)), int(match.group(3))) == (mask_records, mask_bytes),
                  f"counts {rows!r}")

    # A stream: bytes and the rate, no share.
    name = "standard input on a terminal"
    code, said, seconds = run(program, folder, ["/I=-", "/S=ERROR", "/M=-", "/ONN"], 100, stdin_data=data, drain=False)
    draws = draws_of(said)
    check(problems, name, code == 0 and draws and all(STREAM.match(d) for d in draws), f"exit {code}, draws {draws[:3]!r}")
    screen = Screen(100)
    screen.feed(said)
    check(problems, name, [r for r in screen.text() if r] == [], f"left on the screen: {screen.text()!r}")

    # Not a terminal: nothing unless /P+, then whole lines, one a second at most.
    name = "/P+ into a pipe"
    code, said, seconds = run(program, folder, ["/I=in.txt", "/S=ERROR", "/N=-", "/P+"], terminal=False)
    lines = said.decode().splitlines()
    check(problems, name, code == 0 and b"\r" not in said and lines and all(SIZED.match(x) for x in lines),
          f"exit {code}, wrote {said[:300]!r}")
    check(problems, name, len(lines) <= seconds + 1, f"{len(lines)} lines in {seconds:.1f} s")
    for name, argv, terminal in (("no /P into a pipe", [], False), ("/P- on a terminal", ["/P-"], True)):
        code, said, seconds = run(program, folder, ["/I=in.txt", "/S=ERROR", "/N=-"] + argv, terminal=terminal)
        check(problems, name, code == 0 and said == b"", f"exit {code}, wrote {said[:200]!r}")
    # A run shorter than a second shows nothing.
    name = "a short run on a terminal"
    code, said, seconds = run(program, folder, ["/I=small.txt", "/S=ERROR", "/N=-"], drain=False)
    check(problems, name, code == 0 and said == b"", f"exit {code}, wrote {said!r}")

    # Ctrl-C while the line shows: the run fails and changes nothing, and
    # the terminal holds the failure's line alone.
    name = "Ctrl-C"
    with open(os.path.join(folder, "mask.txt"), "wb") as f:
        f.write(b"old\n")
    code, said, seconds = run(program, folder, ["/I=in.txt", "/S=ERROR", "/N=-", "/V"], 60, interrupt_after=1.6)
    screen = Screen(60)
    screen.feed(said)
    rows = [r for r in screen.text() if r]
    check(problems, name, code == -signal.SIGINT, f"exit {code}")
    check(problems, name, b"\r" in said, "no progress line was drawn before the Ctrl-C")
    check(problems, name, "".join(rows).startswith("Vendrel_c: cannot") and "".join(rows).count("Vendrel_c") == 1
          and "%" not in "".join(rows), f"the screen at the end: {rows!r}")
    check(problems, name, open(os.path.join(folder, "mask.txt"), "rb").read() == b"old\n", "mask.txt changed")

    for p in problems:
        print("FAIL " + p)
    print(f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
