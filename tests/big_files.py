#!/usr/bin/env python3
"""Vendrel_c on real files of more than 4 GiB (scripts/test --big).

An input of 4 GiB + a bit is written to disk: one block of varied lines
repeated (whole records only, so its split repeats too), then a tail whose
last line has no line end. Each program (native, and the Windows one
through a runner such as scripts/wine-run) then
  1. splits it by length, and both outputs are checked by size and digest;
  2. copies it whole into MaskOut (every line passes, NoMaskOut None): a
     MaskOut of more than 4 GiB, checked against the input's digest;
  3. appends a small input onto that MaskOut (AppEnd): its size is the sum
     and its digest that of the input followed by the small one.
Natively, the peak resident memory of the split (GNU time) and of runs on
files of long lines (16, 100 and 200 MiB), on one processor, two and every
one, and from a pipe, is held against the README's rule (memory_rule).
Needs about 9 GiB of free disk under --work; skips with a message when
there is less."""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import time

GIB = 1 << 30
SIZE_AT_LEAST = 4 * GIB + 1024
NEEDED_FREE = 9 * GIB + GIB // 2
MAX_LENGTH = 40  # /LX40: texts of at most 40 bytes go to MaskOut


MIB = 1 << 20
TIME = "/usr/bin/time"


def memory_rule(longest):
    """The most a run may take, in bytes, as the README says: about 35 MiB
    with short lines, up to about 64 MiB with lines longer than the 1 MiB
    read piece, and with a line longer than 64 MiB the smallest of 128,
    256, 512 MiB ... that holds it, plus some 8 MiB."""
    if longest <= MIB:
        return 40 * MIB
    if longest < 64 * MIB:
        return 64 * MIB
    chunk = 64 * MIB
    while chunk <= longest:
        chunk *= 2
    return chunk + 8 * MIB


def peak_of(command, cwd, stdin=None):
    """Exit status and peak resident size in bytes of one run under GNU time."""
    done = subprocess.run([TIME, "-f", "%M"] + command, cwd=cwd, stdin=stdin, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, timeout=1800)
    return done.returncode, int(done.stderr.decode().strip().splitlines()[-1]) * 1024


def long_lines(path, length, total):
    """Lines of `length` bytes (LF included), written in pieces."""
    piece = b"y" * MIB
    with open(path, "wb") as f:
        for _ in range(total // length):
            rest = length - 1
            while rest:
                n = min(rest, MIB)
                f.write(piece[:n])
                rest -= n
            f.write(b"\n")


def memory_runs(native, work, big, problems):
    """The split of the big input and runs on long lines against the rule."""
    roads = [("one processor", ["taskset", "-c", "0"]), ("two", ["taskset", "-c", "0,1"]), ("every one", [])]
    cases = [(big, 4096)]
    for length, total in ((16 * MIB, 128 * MIB), (100 * MIB, 300 * MIB), (200 * MIB, 400 * MIB)):
        path = os.path.join(work, f"lines-{length // MIB}.txt")
        long_lines(path, length, total)
        cases.append((path, length))
    for path, longest in cases:
        bound = memory_rule(longest)
        runs = [(name, road + [native, "/I=" + path, "/M=m.txt", "/N=n.txt", "/A+"], None) for name, road in roads]
        runs.append(("from a pipe", [native, "/I=-", "/M=m.txt", "/N=n.txt", "/A+"], path))
        for name, command, piped in runs:
            if piped:
                with open(piped, "rb") as f:
                    code, peak = peak_of(command, work, stdin=f)
            else:
                code, peak = peak_of(command, work)
            label = f"memory of {os.path.basename(path)} ({name})"
            print(f"  {label}: exit {code}, {peak / MIB:.0f} MiB (at most {bound / MIB:.0f})", flush=True)
            if code != 0 or peak > bound:
                problems.append(f"{label}: exit {code}, peak {peak / MIB:.1f} MiB, the rule says at most {bound / MIB:.0f}")
        for name in ("m.txt", "n.txt"):
            os.remove(os.path.join(work, name))
        if path != big:
            os.remove(path)


def block():
    """About 1 MiB of records; starts with a text byte and ends with LF."""
    ends = [b"\n", b"\r\n", b"\r", b"\r\n\r\n", b"\n\n\r"]
    lines, i = [], 0
    size = 0
    while size < (1 << 20):
        length = (i * 53) % 97
        text = bytes([0x61 + i % 26]) * length
        if i % 7 == 3:
            text = text[: length // 2] + b"\xe9\x00" + text[length // 2:]
        line = text + ends[i % 5]
        if i == 0:
            line = b"first" + line
        lines.append(line)
        size += len(line)
        i += 1
    data = b"".join(lines)
    return data if data.endswith(b"\n") else data + b"\n"


def split(data):
    """The reference: records are a text and its whole run of CR and LF."""
    mask, nomask = [], []
    i, n = 0, len(data)
    while i < n:
        j = i
        while j < n and data[j] not in b"\r\n":
            j += 1
        k = j
        while k < n and data[k] in b"\r\n":
            k += 1
        (mask if j - i <= MAX_LENGTH else nomask).append(data[i:k])
        i = k
    return b"".join(mask), b"".join(nomask)


def file_digest(path):
    h = hashlib.sha1()
    with open(path, "rb") as f:
        while True:
            chunk = f.read(16 << 20)
            if not chunk:
                break
            h.update(chunk)
    return h.hexdigest()


class Expected:
    def __init__(self):
        self.whole = hashlib.sha1()
        self.mask = hashlib.sha1()
        self.nomask = hashlib.sha1()
        self.size = self.mask_size = self.nomask_size = 0

    def add(self, data):
        m, n = split(data)
        self.whole.update(data)
        self.mask.update(m)
        self.nomask.update(n)
        self.size += len(data)
        self.mask_size += len(m)
        self.nomask_size += len(n)


def make_input(path):
    expected = Expected()
    b = block()
    bm, bn = split(b)
    repeats = SIZE_AT_LEAST // len(b)
    with open(path, "wb") as f:
        for _ in range(repeats):
            f.write(b)
            expected.whole.update(b)
            expected.mask.update(bm)
            expected.nomask.update(bn)
        expected.size = repeats * len(b)
        expected.mask_size = repeats * len(bm)
        expected.nomask_size = repeats * len(bn)
        # The tail takes the input past 4 GiB + 1 KiB; its last line has no
        # line end.
        tail = b[: SIZE_AT_LEAST - expected.size + 5000]
        tail = tail[: tail.rfind(b"\n") + 1] + b"last line, no line end"
        f.write(tail)
        expected.add(tail)
    assert os.path.getsize(path) == expected.size > SIZE_AT_LEAST
    return expected


def run(command, cwd, label):
    started = time.time()
    done = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=1800)
    print(f"  {label}: exit {done.returncode} in {time.time() - started:.0f} s", flush=True)
    return done.returncode


def check(problems, label, path, size, digest):
    got_size = os.path.getsize(path) if os.path.exists(path) else None
    if got_size != size:
        problems.append(f"{label}: {path} has {got_size} bytes, expected {size}")
        return
    got = file_digest(path)
    if got != digest:
        problems.append(f"{label}: {path} has digest {got}, expected {digest}")


def program_runs(name, command, work, expected, small, problems):
    print(f"{name}:", flush=True)
    for f in ("mask.txt", "nomask.txt"):
        if os.path.exists(os.path.join(work, f)):
            os.remove(os.path.join(work, f))
    mask, nomask = os.path.join(work, "mask.txt"), os.path.join(work, "nomask.txt")

    code = run(command + ["/I=big.txt", "/M=mask.txt", "/N=nomask.txt", f"/LX{MAX_LENGTH}"], work, "split by length")
    if code != 0:
        problems.append(f"{name}: the split ended with {code}")
    check(problems, f"{name} split", mask, expected.mask_size, expected.mask.hexdigest())
    check(problems, f"{name} split", nomask, expected.nomask_size, expected.nomask.hexdigest())
    os.remove(nomask)

    code = run(command + ["/I=big.txt", "/M=mask.txt", "/ONN", "/LX4294967295"], work, "copy into MaskOut")
    if code != 0:
        problems.append(f"{name}: the copy ended with {code}")
    check(problems, f"{name} copy", mask, expected.size, expected.whole.hexdigest())
    if os.path.exists(nomask):
        problems.append(f"{name}: NoMaskOut was None, yet {nomask} exists")

    code = run(command + ["/I=small.txt", "/M=mask.txt", "/OMA", "/ONN", "/LX4294967295"], work,
               "AppEnd onto the MaskOut of more than 4 GiB")
    if code != 0:
        problems.append(f"{name}: the AppEnd run ended with {code}")
    appended = expected.whole.copy()
    appended.update(small)
    check(problems, f"{name} AppEnd", mask, expected.size + len(small), appended.hexdigest())
    os.remove(mask)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--native", required=True)
    parser.add_argument("--windows")
    parser.add_argument("--runner", default="")
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    for f in os.listdir(work):
        os.remove(os.path.join(work, f))
    free = shutil.disk_usage(work).free
    if free < NEEDED_FREE:
        print(f"big-file runs SKIPPED: {free / GIB:.1f} GiB free under {work}, they need {NEEDED_FREE / GIB:.1f} GiB")
        return 0

    started = time.time()
    expected = make_input(os.path.join(work, "big.txt"))
    small = b"appended\r\nafter 4 GiB\n\xe9 last"
    with open(os.path.join(work, "small.txt"), "wb") as f:
        f.write(small)
    print(f"input: {expected.size} bytes written in {time.time() - started:.0f} s", flush=True)

    problems = []
    program_runs("native", [os.path.abspath(args.native)], work, expected, small, problems)
    memory_runs(os.path.abspath(args.native), work, os.path.join(work, "big.txt"), problems)
    if args.windows:
        runner = [os.path.abspath(args.runner)] if args.runner else []
        program_runs("windows", runner + [os.path.abspath(args.windows)], work, expected, small, problems)
    for f in os.listdir(work):
        os.remove(os.path.join(work, f))
    for p in problems:
        print("FAIL " + p)
    print(f"big-file runs: {'FAILED' if problems else 'passed'} in {time.time() - started:.0f} s")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
