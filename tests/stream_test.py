#!/usr/bin/env python3
"""Vendrel_c on the standard streams (Linux): /I=- reads standard input to
its end, /M=- and /N=- write standard output.

- A pipe longer than a 64 MiB chunk, written in pieces while the split runs,
  with lines of several MiB that span the program's reads, MaskOut on
  standard output and NoMaskOut in a file: both match what the generator
  sent each way (compared by hash, nothing held whole), and the run's
  memory stays within a run's four blocks.
- Standard input redirected from a regular file is read the same way, and
  so is a terminal (a pseudo-terminal, ended by Ctrl-D).
- The shell pipeline zcat log.gz | Vendrel_c /I=- /S=ERROR /M=- /ONN.
- A named FIFO as /I= whose writer comes after the run started is waited
  for (it was read as empty), and Ctrl-C while waiting ends the run by
  SIGINT with the outputs as they were.
- Standard input and output left non-blocking by the parent (as node
  does) are waited on, not failed with EAGAIN.
- A standard stream closed at the start stays closed for the run: an
  output file opened as descriptor 1 took NoMaskOut's records for /N=-,
  and a missing standard error would have taken the program's line."""
import argparse
import gzip
import hashlib
import os
import pty
import resource
import shutil
import subprocess
import sys
import signal
import threading
import time

MIB = 1 << 20
PASS_BLOCK = b"".join(b"ascii line %d\n" % i + b"crlf %d\r\n" % i + b"\n\n" for i in range(4000))
FAIL_BLOCK = b"".join(b"caf\xc3\xa9 %d\r\n" % i for i in range(3000))


def pieces():
    """(bytes, passes) pieces of the stream; every piece is whole records."""
    for round_ in range(24):
        for _ in range(20):
            yield PASS_BLOCK, True
            yield FAIL_BLOCK, False
        if round_ % 8 == 3:
            # A record of 3 MiB spans three 1 MiB reads; one of 2 MiB fails on its last byte.
            yield b"L" * (3 * MIB) + b"\r\n", True
            yield b"l" * (2 * MIB) + b"\xff\n", False
    yield b"last line without an end", True


def run_stream(problems, program, folder):
    expected = {True: hashlib.sha256(), False: hashlib.sha256()}
    sizes = {True: 0, False: 0}
    process = subprocess.Popen([program, "/I=-", "/M=-", "/N=other.txt"], cwd=folder, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def feed():
        try:
            for data, passes in pieces():
                expected[passes].update(data)
                sizes[passes] += len(data)
                process.stdin.write(data)
        except BrokenPipeError:
            pass
        finally:
            process.stdin.close()

    writer = threading.Thread(target=feed)
    writer.start()
    got, got_size = hashlib.sha256(), 0
    while True:
        data = process.stdout.read(MIB)
        if not data:
            break
        got.update(data)
        got_size += len(data)
    writer.join()
    errors = process.stderr.read()
    code = process.wait(timeout=120)
    # The first child, so the children's peak is this run's: no more than a
    # run's four blocks of a chunk and 8 MiB, however long the stream.
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024
    if peak > 4 * 64 * MIB + 8 * MIB:
        problems.append(f"the stream's run peaked at {peak} bytes of memory")
    total = sizes[True] + sizes[False]
    print(f"a stream of {total} bytes: {sizes[True]} to standard output, {sizes[False]} to other.txt; "
          f"peak memory {peak} bytes")
    if total <= 64 * MIB:
        problems.append(f"the stream is only {total} bytes, no more than a chunk")
    if code != 0 or errors:
        problems.append(f"the stream: exit {code}, {errors!r}")
    if (got_size, got.hexdigest()) != (sizes[True], expected[True].hexdigest()):
        problems.append(f"standard output: {got_size} bytes, not the {sizes[True]} that pass")
    other = hashlib.sha256()
    if not os.path.exists(os.path.join(folder, "other.txt")):
        problems.append("other.txt was not written")
        return
    with open(os.path.join(folder, "other.txt"), "rb") as f:
        for data in iter(lambda: f.read(MIB), b""):
            other.update(data)
    if other.hexdigest() != expected[False].hexdigest():
        problems.append(f"other.txt: not the {sizes[False]} bytes that fail")


def run_redirected_file(problems, program, folder):
    data = b"one\r\ntw\xc3\xb6\nthree"
    with open(os.path.join(folder, "redirected.txt"), "wb") as f:
        f.write(data)
    with open(os.path.join(folder, "redirected.txt"), "rb") as stdin:
        done = subprocess.run([program, "/I=-", "/N=-", "/M=ascii.txt"], cwd=folder, stdin=stdin,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    path = os.path.join(folder, "ascii.txt")
    ascii_text = open(path, "rb").read() if os.path.exists(path) else None
    if (done.returncode, done.stdout, done.stderr, ascii_text) != (0, b"tw\xc3\xb6\n", b"", b"one\r\nthree"):
        problems.append(f"< file: exit {done.returncode}, out {done.stdout!r}, err {done.stderr!r}, ascii.txt {ascii_text!r}")


def run_terminal(problems, program, folder):
    master, slave = pty.openpty()
    process = subprocess.Popen([program, "/I=-", "/M=typed-ascii.txt", "/N=typed-other.txt"], cwd=folder,
                               stdin=slave, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    os.close(slave)
    # A canonical terminal hands over whole lines; Ctrl-D at a line's start is the end.
    os.write(master, b"typed line\ncaf\xc3\xa9\nlast\n\x04")
    try:
        out, err = process.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
        problems.append("a terminal: the run did not end at Ctrl-D")
    os.close(master)
    got = tuple(open(os.path.join(folder, n), "rb").read() if os.path.exists(os.path.join(folder, n)) else None
                for n in ("typed-ascii.txt", "typed-other.txt"))
    if (process.returncode, out, err, got) != (0, b"", b"", (b"typed line\nlast\n", b"caf\xc3\xa9\n")):
        problems.append(f"a terminal: exit {process.returncode}, out {out!r}, err {err!r}, files {got!r}")


def run_zcat(problems, program, folder):
    lines = [b"%d %s step %d\n" % (i, b"ERROR" if i % 7 == 0 else b"INFO", i) for i in range(20000)]
    with gzip.open(os.path.join(folder, "log.gz"), "wb") as f:
        f.writelines(lines)
    done = subprocess.run(["sh", "-c", 'zcat log.gz | "$0" /I=- /S=ERROR /M=- /ONN > errors.txt', program],
                          cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    got = open(os.path.join(folder, "errors.txt"), "rb").read()  # the shell made it
    wanted = b"".join(line for line in lines if b"ERROR" in line)
    if done.returncode != 0 or done.stderr or got != wanted:
        problems.append(f"zcat | Vendrel_c: exit {done.returncode}, {done.stderr!r}, {len(got)} bytes, "
                        f"expected {len(wanted)}")


def run_late_fifo_writer(problems, program, folder):
    fifo = os.path.join(folder, "late.fifo")
    if os.path.exists(fifo):
        os.remove(fifo)
    os.mkfifo(fifo)
    process = subprocess.Popen([program, "/I=late.fifo", "/M=fifo-ascii.txt", "/N=fifo-other.txt"], cwd=folder,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    time.sleep(0.3)
    try:
        # Opening blocks until the run has the FIFO open for reading.
        writer = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
    except OSError as e:
        problems.append(f"a FIFO with a late writer: the run did not wait for it ({e})")
        process.kill()
        process.communicate()
        return
    os.write(writer, b"plain\ncaf\xc3\xa9\n")
    os.close(writer)
    try:
        out, err = process.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
    got = tuple(open(os.path.join(folder, n), "rb").read() if os.path.exists(os.path.join(folder, n)) else None
                for n in ("fifo-ascii.txt", "fifo-other.txt"))
    if (process.returncode, out, err, got) != (0, b"", b"", (b"plain\n", b"caf\xc3\xa9\n")):
        problems.append(f"a FIFO with a late writer: exit {process.returncode}, out {out!r}, err {err!r}, "
                        f"files {got!r}")
    # Ctrl-C while the run waits for a writer: ended by SIGINT, nothing changed.
    for name in ("fifo-ascii.txt", "fifo-other.txt"):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(b"old\n")
    process = subprocess.Popen([program, "/I=late.fifo", "/M=fifo-ascii.txt", "/N=fifo-other.txt"], cwd=folder,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    time.sleep(0.3)
    process.send_signal(signal.SIGINT)
    try:
        out, err = process.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
    got = tuple(open(os.path.join(folder, n), "rb").read() for n in ("fifo-ascii.txt", "fifo-other.txt"))
    if process.returncode != -signal.SIGINT or got != (b"old\n", b"old\n"):
        problems.append(f"Ctrl-C while waiting for a FIFO's writer: exit {process.returncode}, err {err!r}, "
                        f"files {got!r}")


def run_nonblocking_streams(problems, program, folder):
    # The child's own ends of both pipes are non-blocking, as a parent such as node leaves them.
    in_read, in_write = os.pipe()
    out_read, out_write = os.pipe()
    os.set_blocking(in_read, False)
    os.set_blocking(out_write, False)
    process = subprocess.Popen([program, "/I=-", "/M=-", "/N=nb-other.txt"], cwd=folder, stdin=in_read,
                               stdout=out_write, stderr=subprocess.PIPE)
    os.close(in_read)
    os.close(out_write)
    passing = b"".join(b"line %d\n" % i for i in range(40000))
    failing = b"".join(b"caf\xc3\xa9 %d\n" % i for i in range(40000))
    sent = b"".join(b"line %d\n" % i + b"caf\xc3\xa9 %d\n" % i for i in range(40000))

    def feed():
        time.sleep(0.3)  # the run finds the pipe empty first
        try:
            with open(in_write, "wb") as f:
                f.write(sent)
        except BrokenPipeError:
            pass  # the run failed; reported below

    writer = threading.Thread(target=feed)
    writer.start()
    time.sleep(0.6)  # standard output's pipe fills before anyone reads it
    with open(out_read, "rb") as f:
        out = f.read()
    writer.join()
    try:
        err = process.communicate(timeout=60)[1]
    except subprocess.TimeoutExpired:
        process.kill()
        err = process.communicate()[1]
    path = os.path.join(folder, "nb-other.txt")
    other = open(path, "rb").read() if os.path.exists(path) else None
    if (process.returncode, err, out == passing, other == failing) != (0, b"", True, True):
        problems.append(f"non-blocking standard streams: exit {process.returncode}, err {err!r}, "
                        f"{len(out)} bytes out")

    # Ctrl-C while the run waits on a non-blocking empty pipe: ended by SIGINT, nothing changed.
    in_read, in_write = os.pipe()
    os.set_blocking(in_read, False)
    process = subprocess.Popen([program, "/I=-", "/M=nb-other.txt", "/ONN"], cwd=folder, stdin=in_read,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    os.close(in_read)
    os.write(in_write, b"a first line\n")
    time.sleep(0.3)
    process.send_signal(signal.SIGINT)
    try:
        process.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
    os.close(in_write)
    if process.returncode != -signal.SIGINT or open(path, "rb").read() != failing:
        problems.append(f"Ctrl-C on a non-blocking standard input: exit {process.returncode}")


CLOSED_INPUT = b"abc\nd\xe9f\nghi\nj\xffk\n"


def run_closed_streams(problems, program, work):
    """Each case: a shell line, its exit code, the files it leaves (None: missing)
    and how many lines it says on standard error (None: standard error is closed)."""
    mask, nomask = b"abc\nghi\n", b"d\xe9f\nj\xffk\n"
    cases = (
        ('"$0" /I=- /M=m.txt /N=- < in.txt >&-', 5, {"m.txt": b"OLD\n"}, 1),
        ('"$0" /I=- /M=m.txt /OMA /N=- < in.txt >&-', 5, {"m.txt": b"OLD\n"}, 1),
        ('"$0" /I=- /M=new.txt /N=- < in.txt >&-', 5, {"new.txt": None}, 1),
        ('"$0" /I=in.txt /M=m.txt /N=- <&- >&-', 5, {"m.txt": b"OLD\n"}, 1),
        ('"$0" /I=in.txt /M=- >&-', 5, {"m.txt": b"OLD\n"}, 1),
        ('"$0" /I=- /M=m.txt /ONN <&-', 2, {"m.txt": b"OLD\n"}, 1),
        ('"$0" /I=in.txt /M=m.txt /N=n.txt 2>&-', 0, {"m.txt": mask, "n.txt": nomask}, None),
        ('"$0" /I=in.txt /M=m.txt /N=n.txt <&- >&- 2>&-', 0, {"m.txt": mask, "n.txt": nomask}, None),
        ('"$0" /I=missing.txt /M=m.txt /N=n.txt 2>&-', 2, {"m.txt": b"OLD\n", "n.txt": None}, None),
        ('"$0" /I=- /M=m.txt /N=n.txt < in.txt 2>&-', 0, {"m.txt": mask, "n.txt": nomask}, None),
    )
    for shell, code, files, lines in cases:
        folder = os.path.join(work, "closed-streams")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        with open(os.path.join(folder, "in.txt"), "wb") as f:
            f.write(CLOSED_INPUT)
        with open(os.path.join(folder, "m.txt"), "wb") as f:
            f.write(b"OLD\n")
        done = subprocess.run(["sh", "-c", shell, program], cwd=folder, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60)
        where = shell.replace('"$0"', "Vendrel_c") + ": "
        said = done.stderr.decode("latin-1").splitlines()
        if done.returncode != code:
            problems.append(where + f"exit {done.returncode}, expected {code} ({said!r})")
        if lines is not None and len(said) != lines:
            problems.append(where + f"said {said!r}")
        if lines is None and done.stderr:
            problems.append(where + f"standard error was closed, yet it said {done.stderr!r}")
        for name, data in files.items():
            path = os.path.join(folder, name)
            got = open(path, "rb").read() if os.path.exists(path) else None
            if got != data:
                problems.append(where + f"{name} holds {got!r}, expected {data!r}")
        left = [n for n in os.listdir(folder) if n not in files and n not in ("in.txt", "m.txt")]
        if left:
            problems.append(where + f"left {left}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    problems = []
    run_stream(problems, program, args.work)
    run_redirected_file(problems, program, args.work)
    run_terminal(problems, program, args.work)
    run_zcat(problems, program, args.work)
    run_late_fifo_writer(problems, program, args.work)
    run_nonblocking_streams(problems, program, args.work)
    run_closed_streams(problems, program, args.work)
    for p in problems:
        print("FAIL " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
