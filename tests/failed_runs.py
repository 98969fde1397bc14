#!/usr/bin/env python3
"""Runs of the built Vendrel_c (Linux) that fail once writing has begun:
each must end with its code and one line on standard error, or by the
signal that stopped it, and leave every output as it was (ReWrite and
AppEnd alike) with no new file beside it. A full disk (a 1 MiB tmpfs
mounted here, when this process may mount one), a file size limit, a
memory limit with a 200 MiB line, an output FIFO that nobody reads,
standard output redirected to the input or the other output (refused),
an output folder made immutable mid-run (root: chattr +i),
signals mid-run (with a consumer of standard output that does not read,
so the run is caught inside a write) and during the keeps, SIGPIPE (quiet),
SIGKILL, which leaves the new file behind and the output whole (a later run
names that file and keeps it), and a folder whose path is longer than
PATH_MAX. Large inputs are written in pieces to /dev/shm."""
import argparse
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ASCII_LINE = b"an ordinary line of text\n"
HIGH_LINE = b"caf\xe9 au lait\r\n"
OLD_M, OLD_N = b"old mask\n", b"old nomask\n"


def write_input(path, megabytes, high_every):
    """About `megabytes` MiB of lines, every `high_every`-th one failing the
    default filter, written in pieces."""
    piece = b"".join(HIGH_LINE if i % high_every == 0 else ASCII_LINE for i in range(40000))
    with open(path, "wb") as f:
        written = 0
        while written < megabytes << 20:
            f.write(piece)
            written += len(piece)


class Folder:
    def __init__(self, root, name):
        self.path = os.path.join(root, name)
        shutil.rmtree(self.path, ignore_errors=True)
        os.makedirs(self.path)

    def put(self, name, data):
        with open(os.path.join(self.path, name), "wb") as f:
            f.write(data)

    def read(self, name):
        path = os.path.join(self.path, name)
        return open(path, "rb").read() if os.path.exists(path) else None

    def names(self):
        return sorted(os.listdir(self.path))


def new_files(folder):
    return [n for n in folder.names() if ".vendrel-" in n]


def check_unchanged(problems, folder, expected_names):
    for name, old in (("mask.txt", OLD_M), ("nomask.txt", OLD_N)):
        if name in expected_names and folder.read(name) != old:
            got = folder.read(name)
            problems.append(f"{name} changed: {len(got) if got is not None else 'missing'} bytes")
    if folder.names() != sorted(expected_names):
        problems.append(f"the folder holds {folder.names()}, expected {sorted(expected_names)}")


def check_line(problems, stderr, start):
    lines = stderr.decode("latin-1").splitlines()
    if len(lines) != 1 or not lines[0].startswith(start):
        problems.append(f"said {lines!r}, expected one line starting {start!r}")


def limit(kind, value):
    def set_limit():
        resource.setrlimit(kind, (value, value))
    return set_limit


def run(program, folder, args, timeout=300, **options):
    return subprocess.run([program] + args, cwd=folder.path, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout, **options)


def file_size_limit(program, work, big):
    """ulimit -f: the write past the limit fails (SIGXFSZ is ignored)."""
    problems = []
    for modes in ([], ["/OMA", "/ONA"], ["/ONA"]):
        folder = Folder(work, "size-limit")
        folder.put("mask.txt", OLD_M)
        folder.put("nomask.txt", OLD_N)
        done = run(program, folder, ["/I=" + big] + modes, preexec_fn=limit(resource.RLIMIT_FSIZE, 200 * 1024))
        where = f"ulimit -f 200 {modes}: "
        if done.returncode != 6:
            problems.append(where + f"exit {done.returncode}, expected 6")
        check_line(problems, done.stderr, "Vendrel_c: cannot write the ")
        if b"File too large" not in done.stderr:
            problems.append(where + f"said {done.stderr!r}, without the reason")
        check_unchanged(problems, folder, ["mask.txt", "nomask.txt"])
    return problems


def memory_limit(program, work, shm):
    """ulimit -v with a line of 200 MiB: out of memory (7), nothing changed."""
    problems = []
    long_line = os.path.join(shm, "long-line.txt")
    with open(long_line, "wb") as f:
        f.write(b"first line\n")
        for _ in range(200):
            f.write(b"x" * (1 << 20))
        f.write(b"\nlast line\n")
    try:
        for modes in ([], ["/OMA"], ["/E=x+y|^first", "/ONA"]):
            folder = Folder(work, "memory-limit")
            folder.put("mask.txt", OLD_M)
            folder.put("nomask.txt", OLD_N)
            done = run(program, folder, ["/I=" + long_line] + modes,
                       preexec_fn=limit(resource.RLIMIT_AS, 400000 * 1024))
            if done.returncode != 7:
                problems.append(f"ulimit -v {modes}: exit {done.returncode}, expected 7")
            check_line(problems, done.stderr, "Vendrel_c: out of memory")
            check_unchanged(problems, folder, ["mask.txt", "nomask.txt"])
    finally:
        os.remove(long_line)
    # RE2 takes its memory with new: under a limit that lets the program
    # start but not compile a large pattern, its std::bad_alloc is caught
    # and the check refuses with 7, before any file is opened.
    folder = Folder(work, "memory-limit-pattern")
    folder.put("input.txt", b"a\n")
    folder.put("mask.txt", OLD_M)
    folder.put("nomask.txt", OLD_N)
    done = run(program, folder, ["/E=\\pL{300}"], preexec_fn=limit(resource.RLIMIT_AS, 40000 * 1024))
    if done.returncode != 7:
        problems.append(f"ulimit -v with a large pattern: exit {done.returncode}, expected 7")
    check_line(problems, done.stderr, "Vendrel_c: /E=\\pL{300}: not enough memory to compile the pattern")
    check_unchanged(problems, folder, ["input.txt", "mask.txt", "nomask.txt"])
    return problems


def full_disk(program, work):
    """A 1 MiB tmpfs: the new files do not fit beside the old ones."""
    mount_point = tempfile.mkdtemp(prefix="full-disk-", dir=work)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", mount_point],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if mounted.returncode != 0:
        print("SKIP full disk: cannot mount a tmpfs here: " + mounted.stdout.decode(errors="replace").strip())
        os.rmdir(mount_point)
        return []
    problems = []
    try:
        source = os.path.join(work, "two-mib.txt")
        write_input(source, 2, 10)
        for modes in ([], ["/OMA", "/ONA"], ["/OMA"]):
            for name in os.listdir(mount_point):
                os.remove(os.path.join(mount_point, name))
            folder = Folder.__new__(Folder)
            folder.path = mount_point
            # Old outputs of 300 KiB each: the room left is less than a run needs.
            old_m, old_n = OLD_M + b"m" * (300 << 10), OLD_N + b"n" * (300 << 10)
            folder.put("mask.txt", old_m)
            folder.put("nomask.txt", old_n)
            done = run(program, folder, ["/I=" + source] + modes)
            where = f"full disk {modes}: "
            if done.returncode != 6:
                problems.append(where + f"exit {done.returncode}, expected 6")
            check_line(problems, done.stderr, "Vendrel_c: cannot write the ")
            if b"No space left on device" not in done.stderr:
                problems.append(where + f"said {done.stderr!r}, without the reason")
            if folder.read("mask.txt") != old_m or folder.read("nomask.txt") != old_n:
                problems.append(where + "an old output changed")
            if folder.names() != ["mask.txt", "nomask.txt"]:
                problems.append(where + f"left {folder.names()}")
        # With room for old and new, the same run is done.
        for name in os.listdir(mount_point):
            os.remove(os.path.join(mount_point, name))
        small = os.path.join(work, "small.txt")
        with open(small, "wb") as f:
            f.write(ASCII_LINE * 12000)  # about 300 KiB
        folder.put("mask.txt", OLD_M)
        done = run(program, folder, ["/I=" + small, "/ONN"])
        if done.returncode != 0 or folder.read("mask.txt") != ASCII_LINE * 12000 or folder.names() != ["mask.txt"]:
            problems.append(f"with room on the disk: exit {done.returncode}, {done.stderr!r}")
    finally:
        subprocess.run(["umount", mount_point])
        os.rmdir(mount_point)
    return problems


def fifo_without_reader(program, work):
    """An output FIFO that no process reads is refused at once (it would
    wait for a reader for ever), and the other output is untouched."""
    problems = []
    folder = Folder(work, "fifo-output")
    folder.put("input.txt", ASCII_LINE + HIGH_LINE)
    folder.put("nomask.txt", OLD_N)
    os.mkfifo(os.path.join(folder.path, "fifo"))
    try:
        done = run(program, folder, ["/M=fifo"], timeout=30)
    except subprocess.TimeoutExpired:
        return ["a FIFO without a reader: the run waited"]
    if done.returncode != 5:
        problems.append(f"a FIFO without a reader: exit {done.returncode}, expected 5")
    check_line(problems, done.stderr, "Vendrel_c: cannot open the MaskOut file 'fifo': a FIFO that no process reads")
    if folder.read("nomask.txt") != OLD_N or folder.names() != ["fifo", "input.txt", "nomask.txt"]:
        problems.append(f"a FIFO without a reader: the folder holds {folder.names()}")
    return problems


def standard_output_taken(program, work):
    """Standard output redirected to the input or to the other output is
    refused (5) like any output naming those files: unlocked, the run
    appended its records to its own input, overwrote it, or lost MaskOut's
    records to the file that NoMaskOut's rename replaced."""
    problems = []
    for shell in ('"$0" /I=in.txt /M=- /N=nomask.txt >> in.txt', '"$0" /I=in.txt /M=mask.txt /N=- 1<>in.txt',
                  '"$0" /I=in.txt /M=- /N=nomask.txt >> nomask.txt'):
        folder = Folder(work, "standard-output-taken")
        data = ASCII_LINE * 100 + HIGH_LINE * 100
        folder.put("in.txt", data)
        folder.put("mask.txt", OLD_M)
        folder.put("nomask.txt", OLD_N)
        done = subprocess.run(["sh", "-c", shell, program], cwd=folder.path, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        where = shell.replace('"$0"', "Vendrel_c") + ": "
        if done.returncode != 5:
            problems.append(where + f"ended with {done.returncode}, expected 5")
        if b"in use" not in done.stderr:
            problems.append(where + f"said {done.stderr!r}")
        if folder.read("in.txt") != data:
            problems.append(where + "in.txt changed")
        check_unchanged(problems, folder, ["in.txt", "mask.txt", "nomask.txt"])
    return problems


def immutable_folder(program, work, slow_input):
    """MaskOut's folder made immutable mid-run (root, chattr +i): its keep
    fails, and so does removing its new file, which the line must name
    (it said nothing of it)."""
    folder = Folder(work, "immutable-folder")
    out = os.path.join(folder.path, "out")
    os.makedirs(out)
    with open(os.path.join(out, "mask.txt"), "wb") as f:
        f.write(OLD_M)
    if subprocess.run(["chattr", "+i", out], stderr=subprocess.DEVNULL).returncode != 0:
        print("SKIP an immutable folder: chattr +i is not permitted here")
        return []
    subprocess.run(["chattr", "-i", out], check=True)
    problems = []
    # NoMaskOut is a pipe that is read only once the folder is immutable.
    process = subprocess.Popen([program, "/I=" + slow_input, "/M=out/mask.txt", "/N=-"], cwd=folder.path,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        if not wait_for(lambda: any(".vendrel-" in n for n in os.listdir(out))):
            problems.append("an immutable folder: the run never made its new file")
        subprocess.run(["chattr", "+i", out], check=True)
        _, stderr = process.communicate(timeout=60)
        left = [n for n in os.listdir(out) if ".vendrel-" in n]
    finally:
        subprocess.run(["chattr", "-i", out])
    line = stderr.decode("latin-1")
    if process.returncode != 6 or len(left) != 1:
        problems.append(f"an immutable folder: ended with {process.returncode}, left {left}")
    elif not line.startswith("Vendrel_c: cannot replace the MaskOut file 'out/mask.txt'") or (
            f"left behind: the new file '{os.path.realpath(out)}/{left[0]}' for the MaskOut file" not in line):
        problems.append(f"an immutable folder: said {line!r}")
    if open(os.path.join(out, "mask.txt"), "rb").read() != OLD_M:
        problems.append("an immutable folder: mask.txt changed")
    return problems


def wait_for(predicate, seconds=30):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.002)
    return False


def stop_signals(program, work, big, slow_input):
    """A signal mid-run: the program dies by it, its outputs as they were."""
    problems = []
    # SIGQUIT dumps core once the run has undone its work: no core file here.
    no_core = lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # noqa: E731
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
        for modes in ([], ["/OMA"]):
            # Caught inside a write: standard output is a pipe nobody reads.
            folder = Folder(work, "signal-in-a-write")
            folder.put("mask.txt", OLD_M)
            process = subprocess.Popen([program, "/I=" + slow_input, "/N=/dev/stdout"] + modes, cwd=folder.path,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       preexec_fn=no_core)
            # Once the pipe is full and MaskOut has had its first records.
            started = wait_for(lambda: new_files(folder) or (modes and os.path.getsize(
                os.path.join(folder.path, "mask.txt")) > len(OLD_M)))
            time.sleep(0.2)
            process.send_signal(sig)
            _, stderr = process.communicate(timeout=60)
            where = f"{sig.name} in a write {modes}: "
            if not started:
                problems.append(where + "the run never began to write")
            if process.returncode != -sig:
                problems.append(where + f"ended with {process.returncode}, expected {-sig}")
            check_line(problems, stderr, "Vendrel_c: ")
            check_unchanged(problems, folder, ["mask.txt"])

            # Caught between reads of a large regular file.
            folder = Folder(work, "signal-between-reads")
            folder.put("mask.txt", OLD_M)
            folder.put("nomask.txt", OLD_N)
            process = subprocess.Popen([program, "/I=" + big] + modes, cwd=folder.path, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=no_core)
            started = wait_for(lambda: new_files(folder) or process.poll() is not None)
            process.send_signal(sig)
            _, stderr = process.communicate(timeout=60)
            where = f"{sig.name} between reads {modes}: "
            if not started or process.returncode == 0:
                print("SKIP " + where + "the run ended before the signal came")
                continue
            if process.returncode != -sig:
                problems.append(where + f"ended with {process.returncode}, expected {-sig}")
            check_unchanged(problems, folder, ["mask.txt", "nomask.txt"])

    # A signal ignored by whoever started the program (nohup) stays ignored.
    folder = Folder(work, "hangup-ignored")
    folder.put("mask.txt", OLD_M)
    process = subprocess.Popen([program, "/I=" + big, "/ONN"], cwd=folder.path, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
    wait_for(lambda: new_files(folder) or process.poll() is not None)
    process.send_signal(signal.SIGHUP)
    _, stderr = process.communicate(timeout=120)
    if process.returncode != 0 or stderr or folder.names() != ["mask.txt"] or folder.read("mask.txt") == OLD_M:
        problems.append(f"SIGHUP ignored at the start: ended with {process.returncode}, {stderr!r}, {folder.names()}")

    # SIGPIPE: the reader of standard output goes away.
    folder = Folder(work, "broken-pipe")
    folder.put("mask.txt", OLD_M)
    process = subprocess.Popen([program, "/I=" + slow_input, "/N=/dev/stdout", "/OMA"], cwd=folder.path,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    process.stdout.read(1000)
    process.stdout.close()
    stderr = process.stderr.read()
    process.wait(timeout=60)
    if process.returncode != -signal.SIGPIPE:
        problems.append(f"a closed pipe: ended with {process.returncode}, expected {-signal.SIGPIPE}")
    # Quiet, as cat or grep are when their reader goes away: nothing was left behind.
    if stderr:
        problems.append(f"a closed pipe: said {stderr!r}, expected nothing")
    check_unchanged(problems, folder, ["mask.txt"])

    # The same when the reader goes away while the run reads (head -1).
    folder = Folder(work, "broken-pipe-head")
    done = subprocess.run(["sh", "-c", '"$0" /I="$1" /M=- /ONN | head -1 > /dev/null', program, big],
                          cwd=folder.path, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120)
    if done.stderr or folder.names():
        problems.append(f"Vendrel_c /M=- | head -1: said {done.stderr!r}, left {folder.names()}")

    # SIGKILL cannot be caught: the new file stays, the output is whole.
    folder = Folder(work, "killed")
    folder.put("mask.txt", OLD_M)
    process = subprocess.Popen([program, "/I=" + slow_input, "/N=/dev/stdout"], cwd=folder.path,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    wait_for(lambda: new_files(folder))
    process.kill()
    process.communicate(timeout=60)
    left = new_files(folder)
    if folder.read("mask.txt") != OLD_M:
        problems.append("SIGKILL: mask.txt changed")
    if len(left) != 1 or not left[0].startswith(".mask.txt.vendrel-") or len(left[0]) != len(".mask.txt.vendrel-") + 6:
        problems.append(f"SIGKILL: left {left}, expected one .mask.txt.vendrel-XXXXXX")
        return problems

    # A later run on the same output names the killed run's file, keeps it,
    # and otherwise runs as usual.
    killed_bytes = folder.read(left[0])
    folder.put("small.txt", ASCII_LINE * 10)
    done = run(program, folder, ["/I=small.txt", "/ONN"])
    expected = (f"Vendrel_c: a file left by a run that was killed: '{left[0]}' (it holds the old or the new "
                "bytes of 'mask.txt'; delete it when you no longer need it)")
    if done.returncode != 0 or done.stderr.decode("latin-1").splitlines() != [expected]:
        problems.append(f"after SIGKILL, a later run: exit {done.returncode}, said {done.stderr!r}, "
                        f"expected {expected!r}")
    if folder.read(left[0]) != killed_bytes or folder.read("mask.txt") != ASCII_LINE * 10:
        problems.append(f"after SIGKILL, a later run: the folder holds {folder.names()}")
    if sorted(new_files(folder)) != left:
        problems.append(f"after SIGKILL, a later run left {new_files(folder)}")
    return problems


def another_programs_file(program, work, slow_input):
    """NoMaskOut was missing; during the run another program puts its own
    file at that name (mv x n), and the run is then stopped: the run must
    not remove that file (it deleted by name)."""
    problems = []
    folder = Folder(work, "another-programs-file")
    folder.put("mask.txt", OLD_M)
    # MaskOut is a pipe nobody reads: the run waits inside a write.
    process = subprocess.Popen([program, "/I=" + slow_input, "/M=/dev/stdout", "/N=n"], cwd=folder.path,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if not wait_for(lambda: os.path.exists(os.path.join(folder.path, "n"))):
        problems.append("another program's file: the run never made n")
    folder.put("x", b"OTHER\n")
    os.rename(os.path.join(folder.path, "x"), os.path.join(folder.path, "n"))
    process.send_signal(signal.SIGTERM)
    process.communicate(timeout=60)
    if process.returncode != -signal.SIGTERM or folder.read("n") != b"OTHER\n" or folder.read("mask.txt") != OLD_M:
        problems.append(f"another program's file: ended with {process.returncode}, n holds {folder.read('n')!r}")
    return problems


def signal_in_the_keeps(program, work):
    """A signal while the outputs are being kept (strace delivers it as the
    first or the second rename begins): the keeps finish, the outputs are
    the new ones, and the program then ends by that signal (it exited 0)."""
    if shutil.which("strace") is None or subprocess.run(
            ["strace", "-o", "/dev/null", "true"], stderr=subprocess.DEVNULL).returncode != 0:
        print("SKIP a signal in the keeps: strace cannot trace here")
        return []
    problems = []
    data = ASCII_LINE * 1000 + HIGH_LINE * 1000
    for rename in (1, 2):
        folder = Folder(work, "signal-in-the-keeps")
        folder.put("in.txt", data)
        folder.put("mask.txt", OLD_M)
        folder.put("nomask.txt", OLD_N)
        done = subprocess.run(["strace", "-f", "-o", "/dev/null", "-e", "trace=renameat2", "-e",
                               f"inject=renameat2:signal=SIGINT:when={rename}", program, "/I=in.txt"],
                              cwd=folder.path, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120)
        where = f"SIGINT as rename {rename} begins: "
        if done.returncode != -signal.SIGINT:
            problems.append(where + f"ended with {done.returncode}, expected {-signal.SIGINT} ({done.stderr!r})")
        if folder.read("mask.txt") != ASCII_LINE * 1000 or folder.read("nomask.txt") != HIGH_LINE * 1000:
            problems.append(where + "the outputs are not the new ones")
        if folder.names() != ["in.txt", "mask.txt", "nomask.txt"]:
            problems.append(where + f"left {folder.names()}")
    return problems


def long_path(program, work):
    """Outputs in a folder whose path is longer than PATH_MAX are protected
    like any other: a write that fails leaves them as they were (realpath
    failed there, and the run quietly wrote in place)."""
    problems = []
    base = Folder(work, "long-path")
    here = os.getcwd()
    os.chdir(base.path)
    try:
        for _ in range(20):
            os.mkdir("d" * 250)
            os.chdir("d" * 250)
        write_input("in.txt", 3, 10)
        with open("m", "wb") as f:
            f.write(OLD_M)
        done = subprocess.run([program, "/I=in.txt", "/M=m", "/N=n"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120,
                              preexec_fn=limit(resource.RLIMIT_FSIZE, 1024))
        names = sorted(os.listdir("."))
        if done.returncode != 6 or open("m", "rb").read() != OLD_M or names != ["in.txt", "m"]:
            problems.append(f"a path longer than PATH_MAX: exit {done.returncode}, m holds "
                            f"{len(open('m', 'rb').read())} bytes, the folder holds {names}")
        done = subprocess.run([program, "/I=in.txt", "/M=m", "/N=n"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        names = sorted(os.listdir("."))
        if done.returncode != 0 or open("m", "rb").read() == OLD_M or names != ["in.txt", "m", "n"]:
            problems.append(f"a path longer than PATH_MAX, no limit: exit {done.returncode}, {done.stderr!r}, {names}")
    finally:
        os.chdir(here)
        shutil.rmtree(base.path, ignore_errors=True)
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--sanitized", action="store_true",
                        help="the program is built with AddressSanitizer, which cannot start under ulimit -v")
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    shm = tempfile.mkdtemp(prefix="vendrel-failed-runs-", dir="/dev/shm" if os.path.isdir("/dev/shm") else work)
    try:
        big = os.path.join(shm, "big.txt")
        write_input(big, 300, 50)
        slow_input = os.path.join(shm, "slow.txt")
        write_input(slow_input, 40, 100)  # NoMaskOut's share fills a pipe after MaskOut had records
        problems = []
        memory = (lambda: memory_limit(program, work, shm)) if not args.sanitized else (
            lambda: print("SKIP memory limit: AddressSanitizer cannot start under ulimit -v") or [])
        for name, test in (("file size limit", lambda: file_size_limit(program, work, big)),
                           ("memory limit", memory),
                           ("full disk", lambda: full_disk(program, work)),
                           ("FIFO without a reader", lambda: fifo_without_reader(program, work)),
                           ("standard output taken", lambda: standard_output_taken(program, work)),
                           ("immutable folder", lambda: immutable_folder(program, work, slow_input)),
                           ("signals", lambda: stop_signals(program, work, big, slow_input)),
                           ("a signal in the keeps", lambda: signal_in_the_keeps(program, work)),
                           ("another program's file", lambda: another_programs_file(program, work, slow_input)),
                           ("a path longer than PATH_MAX", lambda: long_path(program, work))):
            found = test()
            print(("FAIL " if found else "ok   ") + name)
            for problem in found:
                print("     " + problem)
            problems += found
    finally:
        shutil.rmtree(shm, ignore_errors=True)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
