#!/usr/bin/env python3
"""scripts/vendrel-dask on a local cluster of 4 worker processes, against
the built Vendrel_c: a 1 GiB file (written in pieces to /dev/shm) cut into
ranges that fall inside CR LF runs and long lines, and a folder of 20 files
of mixed line ends, give the outputs of one Vendrel_c run (for the folder,
of one run per file, in the byte order of the names); a worker process
killed mid-job changes nothing in them; a job ended by SIGTERM, a part
that fails on a full disk (a small tmpfs mounted under the outputs) and a
final step that fails there leave every output as it was and no part, and
so does a second rename that fails (the first output is put back);
refusals come before any part with Vendrel_c's codes, and a scheduler that
is not there gives 8."""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

OLD_M, OLD_N = b"old mask\n", b"old nomask\n"
# Lines of every layout: CR LF, LF CR, runs of both, CR alone, a long
# line, bytes above 0x7F (which fail the default filter).
PIECE_LINES = [b"an ordinary line\r\n", b"caf\xe9 au lait\n", b"\r\n\r\n\r\n", b"cr only\r",
               b"lf cr\n\r", b"x" * 5000 + b"\n", b"ERROR in \xc3\xa9t\xc3\xa9\r\r\n\n", b"short\n"]


def write_big(path, size):
    """`size` bytes of PIECE_LINES, in pieces, ending without a line end."""
    piece = b"".join(PIECE_LINES[(i * 7) % len(PIECE_LINES)] for i in range(4001))
    with open(path, "wb") as f:
        left = size - 4
        while left > 0:
            chunk = piece[:left]
            f.write(chunk)
            left -= len(chunk)
        f.write(b"last")


PART_SIZE = 100_000_007


def place_cuts(path, part_size):
    """At the job's cut points in turn: a record that begins exactly there,
    one that begins a byte before, a cut inside a CR LF run, a cut inside
    a line's text."""
    size = os.path.getsize(path)
    kinds = [(1, b"\nZ"), (2, b"\nY"), (1, b"\r\n\r"), (1, b"xyz")]
    with open(path, "r+b") as f:
        for k, cut in enumerate(range(part_size, size - 2, part_size)):
            before, text = kinds[k % len(kinds)]
            os.pwrite(f.fileno(), text, cut - before)


def same_files(a, b):
    if os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 22), fb.read(1 << 22)
            if x != y:
                return False
            if not x:
                return True


def attribute(path, name):
    try:
        return os.getxattr(path, name)
    except OSError:
        return None


def read(path):
    with open(path, "rb") as f:
        return f.read()


def put(path, data):
    with open(path, "wb") as f:
        f.write(data)


def leftovers(folder):
    return sorted(n for n in os.listdir(folder) if ".vendrel" in n)


class Tools:
    def __init__(self, program, script, work):
        self.program, self.script, self.work = program, script, work

    def vendrel(self, args, **kw):
        return subprocess.run([self.program, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)

    def job_command(self, args, workers=4):
        return [self.script, "--workers", str(workers), "--vendrel", self.program, *args]

    def job(self, args, workers=4, **kw):
        return subprocess.run(self.job_command(args, workers), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=300, **kw)


def check_job(problems, what, done, code=0):
    lines = done.stderr.decode("utf-8", "replace").splitlines()
    if done.returncode != code:
        problems.append(f"{what}: exit {done.returncode}, expected {code}; said {lines}")
    elif code == 0 and lines:
        problems.append(f"{what}: said {lines} on a job that was done")
    elif code != 0 and len(lines) != 1:
        problems.append(f"{what}: said {lines}, expected one line")


def big_file(t, big, folder):
    """The 1 GiB file in 11 ranges, cut at a record's start, inside CR LF
    runs and inside lines; MaskOut's mode, ACL and attributes carried over."""
    problems = []
    whole_m, whole_n = os.path.join(folder, "whole-m"), os.path.join(folder, "whole-n")
    done = t.vendrel(["/I=" + big, "/M=" + whole_m, "/N=" + whole_n])
    if done.returncode != 0:
        return [f"the whole run: exit {done.returncode} {done.stderr!r}"]
    m, n = os.path.join(folder, "m.txt"), os.path.join(folder, "n.txt")
    put(m, OLD_M)
    put(n, OLD_N)
    os.chmod(m, 0o640)
    os.setxattr(m, "user.origin", b"kept")
    has_acl = subprocess.run(["setfacl", "-m", "u:65534:r", m], stderr=subprocess.DEVNULL).returncode == 0
    acl = os.getxattr(m, "system.posix_acl_access") if has_acl else None
    started = time.monotonic()
    done = t.job(["--part-size", str(PART_SIZE), "/I=" + big, "/M=" + m, "/N=" + n])
    took = time.monotonic() - started
    check_job(problems, "1 GiB, 11 ranges", done)
    if not same_files(m, whole_m) or not same_files(n, whole_n):
        problems.append("1 GiB: the outputs differ from one run's")
    st = os.stat(m)
    if st.st_mode & 0o777 != 0o640 or attribute(m, "user.origin") != b"kept":
        problems.append(f"1 GiB: MaskOut's mode {oct(st.st_mode)} or attribute not carried over")
    if has_acl and attribute(m, "system.posix_acl_access") != acl:
        problems.append("1 GiB: MaskOut's ACL not carried over")
    if not has_acl:
        print("     (no ACL on /dev/shm here: not checked)")
    if leftovers(folder):
        problems.append(f"1 GiB: left {leftovers(folder)}")
    print(f"     1 GiB in 11 ranges on 4 workers: {took:.1f} s")
    return problems


def kill_worker(t, big, folder):
    """A worker process killed (SIGKILL) while its Vendrel_c runs: the
    task runs again elsewhere, the outputs are one run's, the killed
    worker's child is gone and no part stays."""
    problems = []
    pattern = "/E=caf. au|ERROR"
    whole_m, whole_n = os.path.join(folder, "whole-em"), os.path.join(folder, "whole-en")
    done = t.vendrel([pattern, "/I=" + big, "/M=" + whole_m, "/N=" + whole_n])
    if done.returncode != 0:
        return [f"the whole run: exit {done.returncode} {done.stderr!r}"]
    m, n = os.path.join(folder, "em.txt"), os.path.join(folder, "en.txt")
    put(m, OLD_M)
    job = subprocess.Popen(t.job_command(["--part-size", "64M", pattern, "/I=" + big, "/M=" + m, "/OMA",
                                          "/N=" + n]),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    child = wait_for_part(job.pid, os.path.dirname(m))
    if child is None:
        job.kill()
        job.communicate()
        return ["no part's Vendrel_c was seen running"]
    worker = parent_of(child)
    part = [a[3:] for a in command_of(child) if a.startswith(b"/M=")][0]
    os.kill(worker, signal.SIGKILL)
    # Its Vendrel_c ends with the worker and removes its part itself.
    deadline = time.monotonic() + 10
    while alive(child) and time.monotonic() < deadline:
        time.sleep(0.01)
    if alive(child):
        problems.append(f"worker killed: its Vendrel_c (pid {child}) still runs")
    elif os.path.exists(part):
        problems.append(f"worker killed: its Vendrel_c ran on and left its part {part!r}")
    out, err = job.communicate(timeout=300)
    done = subprocess.CompletedProcess(job.args, job.returncode, out, err)
    check_job(problems, "worker killed", done)
    if read(m)[:len(OLD_M)] != OLD_M or not same_tail(m, len(OLD_M), whole_m) or not same_files(n, whole_n):
        problems.append("worker killed: the outputs differ from one run's (MaskOut appended to)")
    if leftovers(folder):
        problems.append(f"worker killed: left {leftovers(folder)}")
    return problems


def same_tail(path, offset, expected):
    if os.path.getsize(path) - offset != os.path.getsize(expected):
        return False
    with open(path, "rb") as f, open(expected, "rb") as e:
        f.seek(offset)
        while True:
            x, y = f.read(1 << 22), e.read(1 << 22)
            if x != y:
                return False
            if not x:
                return True


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            parent = parent_of(int(entry))
            if parent is not None:
                children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        for c in children.get(p, []):
            found.append(c)
            todo.append(c)
    return found


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
        return None


def command_of(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().split(b"\0")
    except OSError:
        return []


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def wait_for_part(job_pid, folder, seconds=60):
    """The pid of a part's Vendrel_c that writes into `folder`, once one runs."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        for pid in descendants(job_pid):
            argv = command_of(pid)
            if argv and argv[0].endswith(b"Vendrel_c") and any(
                    a.startswith(b"/M=" + os.fsencode(folder) + b"/.") for a in argv):
                return pid
        time.sleep(0.005)
    return None


def folder_of_files(t, root):
    """20 files of mixed line ends, a few cut in several ranges, an empty
    one, an unterminated last line before a file whose first record would
    have joined it (as cat would make it), names whose byte order is not
    their case-blind order."""
    problems = []
    inputs = os.path.join(root, "logs")
    os.makedirs(inputs)
    names = [f"f{i:02d}.log" for i in range(16)] + ["A.log", "Z.log", "a.log", "\xe9.log"]
    for i, name in enumerate(names):
        if i == 3:
            data = b""
        elif i == 5:
            data = b"ends without a line end"
        elif i == 6:
            data = b"\xe9 would have joined the line before\r\nnext\n"
        else:
            lines = [PIECE_LINES[(i + k) % len(PIECE_LINES)] for k in range(3 + i * 40)]
            data = b"".join(lines)
            if i % 4 == 1:
                data += b"no end"
        put(os.path.join(inputs, name), data)
    os.mkdir(os.path.join(inputs, "a-subfolder"))
    out = os.path.join(root, "out")
    os.makedirs(out)
    ordered = sorted(os.fsencode(n) for n in names)
    for filters in ([], ["/E=(?i)error|caf", "/C+"]):
        expected_m, expected_n = b"", b""
        for name in ordered:
            path = os.path.join(inputs, os.fsdecode(name))
            if os.path.getsize(path) == 0:
                continue
            done = t.vendrel(filters + ["/I=" + path, "/M=-", "/ONN"])
            expected_m += done.stdout
            done = t.vendrel(filters + ["/I=" + path, "/N=-", "/OMN"])
            expected_n += done.stdout
        m, n = os.path.join(out, "m.txt"), os.path.join(out, "n.txt")
        put(m, OLD_M)
        put(n, OLD_N)
        done = t.job(["--part-size", "40000", *filters, "/I=" + inputs, "/M=" + m, "/N=" + n, "/ONA"])
        check_job(problems, f"folder {filters}", done)
        if read(m) != expected_m or read(n) != OLD_N + expected_n:
            problems.append(f"folder {filters}: the outputs are not the per-file runs' in name order "
                            f"({len(read(m))}, {len(read(n))} bytes; expected {len(expected_m)}, "
                            f"{len(OLD_N) + len(expected_n)})")
        if sorted(os.listdir(out)) != ["m.txt", "n.txt"]:
            problems.append(f"folder {filters}: left {sorted(os.listdir(out))}")
    return problems


def cancelled(t, big, folder):
    """SIGTERM to the job, and SIGINT to its whole process group (as Ctrl-C
    at a terminal sends it), while its parts run: no output changes, no
    part stays, no part's Vendrel_c survives, nothing is said, and the job
    ends by that signal."""
    problems = []
    for sig, group in ((signal.SIGTERM, False), (signal.SIGINT, True)):
        what = f"{signal.Signals(sig).name} to the {'group' if group else 'job'}"
        m, n = os.path.join(folder, "cm.txt"), os.path.join(folder, "cn.txt")
        put(m, OLD_M)
        put(n, OLD_N)
        job = subprocess.Popen(t.job_command(["--part-size", "64M", "/E=caf. au|ERROR", "/I=" + big,
                                              "/M=" + m, "/N=" + n, "/ONA"]),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=group)
        child = wait_for_part(job.pid, folder)
        if child is None:
            job.kill()
            job.communicate()
            problems.append(f"{what}: no part's Vendrel_c was seen running")
            continue
        parts = [p for p in descendants(job.pid) if command_of(p)[:1] == command_of(child)[:1]]
        if group:
            os.killpg(job.pid, sig)
        else:
            job.send_signal(sig)
        _, err = job.communicate(timeout=120)
        if job.returncode != -sig:
            problems.append(f"{what}: ended with {job.returncode}")
        if err:
            problems.append(f"{what}: said {err.decode(errors='replace')[:300]!r}")
        deadline = time.monotonic() + 10  # a child's own clean-up, when its worker went first
        while any(alive(p) for p in parts) and time.monotonic() < deadline:
            time.sleep(0.01)
        survivors = [p for p in parts if alive(p) and command_of(p)[:1] == command_of(child)[:1]]
        if survivors:
            problems.append(f"{what}: parts' Vendrel_c still running: {survivors}")
        if read(m) != OLD_M or read(n) != OLD_N:
            problems.append(f"{what}: an output changed")
        if leftovers(folder):
            problems.append(f"{what}: left {leftovers(folder)}")
    return problems


def full_disk(t, work):
    """The outputs on a small tmpfs: with no room for a part, for the new
    file beside the old one, or for an append, the job fails with 6 and
    one line; the old outputs stay, no part or new file does."""
    mount_point = tempfile.mkdtemp(prefix="full-disk-", dir=work)
    problems = []
    source = os.path.join(work, "24-mib.txt")
    with open(source, "wb") as f:
        for _ in range(24):
            f.write(b"an ordinary line\n" * ((1 << 20) // 17) + b"x" * ((1 << 20) % 17))
    try:
        # 4 MiB: no part's MaskOut (4 MiB each) fits; 20 MiB: the parts
        # fit, the new MaskOut (24 MiB) beside the old one does not; 40 MiB
        # with MaskOut appended to: every part fits (kept until the end),
        # the append does not.
        for size, where, modes in (("4m", "a part", []), ("20m", "the join", []),
                                   ("40m", "the final step", ["/OMA"])):
            mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", mount_point],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if mounted.returncode != 0:
                return ["cannot mount a tmpfs for the full disk: " + mounted.stdout.decode(errors="replace")]
            try:
                m, n = os.path.join(mount_point, "m.txt"), os.path.join(mount_point, "n.txt")
                old_m = OLD_M + b"m" * (1 << 20)
                put(m, old_m)
                put(n, OLD_N)
                done = t.job(["--part-size", "4M", "/I=" + source, "/M=" + m, "/N=" + n, *modes])
                what = f"full disk in {where} {modes}"
                check_job(problems, what, done, 6)
                if b"No space left on device" not in done.stderr:
                    problems.append(f"{what}: said {done.stderr!r}, without the reason")
                if where == "a part" and b"part " not in done.stderr:
                    problems.append(f"{what}: said {done.stderr!r}, not a part's failure")
                if where == "the final step" and b"cannot write the MaskOut file" not in done.stderr:
                    problems.append(f"{what}: said {done.stderr!r}, not the append's failure")
                if read(m) != old_m or read(n) != OLD_N:
                    problems.append(f"{what}: an old output changed")
                if sorted(os.listdir(mount_point)) != ["m.txt", "n.txt"]:
                    problems.append(f"{what}: left {sorted(os.listdir(mount_point))}")
            finally:
                subprocess.run(["umount", mount_point])
    finally:
        os.rmdir(mount_point)
    return problems


def second_rename_fails(t, root):
    """MaskOut immutable (chattr +i), so that its rename fails after
    NoMaskOut's: NoMaskOut gets its old file back, the job fails with 6,
    nothing is left."""
    folder = os.path.join(root, "renames")
    os.makedirs(folder)
    source, m, n = (os.path.join(folder, x) for x in ("in.txt", "m.txt", "n.txt"))
    put(source, b"".join(PIECE_LINES) * 50)
    put(m, OLD_M)
    put(n, OLD_N)
    if subprocess.run(["chattr", "+i", m], stderr=subprocess.DEVNULL).returncode != 0:
        print("SKIP the second rename: chattr +i is not allowed here")
        return []
    try:
        done = t.job(["--part-size", "1000", "/I=" + source, "/M=" + m, "/N=" + n], workers=2)
    finally:
        subprocess.run(["chattr", "-i", m])
    problems = []
    check_job(problems, "second rename", done, 6)
    if b"cannot write the MaskOut file" not in done.stderr:
        problems.append(f"second rename: said {done.stderr!r}")
    if read(m) != OLD_M or read(n) != OLD_N:
        problems.append("second rename: an output changed (NoMaskOut not put back)")
    if sorted(os.listdir(folder)) != ["in.txt", "m.txt", "n.txt"]:
        problems.append(f"second rename: left {sorted(os.listdir(folder))}")
    return problems


def refusals(t, root):
    """Refused before any part runs, nothing changed: Vendrel_c's own
    refusals with its codes, the job's streams and ranges, an output with a
    second hard link or no regular file, a missing or empty input, a
    scheduler that is not there and a Python without Dask (8)."""
    problems = []
    folder = os.path.join(root, "refusals")
    os.makedirs(os.path.join(folder, "empty-folder"))
    put(os.path.join(folder, "in.txt"), b"one\ntwo\xe9\n")
    put(os.path.join(folder, "empty.txt"), b"")
    put(os.path.join(folder, "m.txt"), OLD_M)
    put(os.path.join(folder, "n.txt"), OLD_N)
    put(os.path.join(folder, "linked.txt"), OLD_N)
    os.link(os.path.join(folder, "linked.txt"), os.path.join(folder, "linked-2.txt"))
    before = sorted(os.listdir(folder))
    cases = [
        (["/OMX"], 88, "Vendrel_c: /OMX"),
        (["/E=("], 1, "Vendrel_c: /E=(: bad pattern"),
        (["/I=-"], 1, "vendrel-dask: /I=-"),
        (["/M=-"], 1, "vendrel-dask: /M=-"),
        (["/F=-"], 1, "vendrel-dask: /F=-"),
        (["/R=0,5"], 1, "vendrel-dask: /R=0,5"),
        (["--workers", "0"], 1, "vendrel-dask: --workers"),
        (["--colour"], 1, "vendrel-dask: --colour"),
        (["/I=missing.txt"], 2, "vendrel-dask: cannot open the input"),
        (["/I=empty.txt"], 4, "vendrel-dask: the input"),
        (["/I=empty-folder"], 4, "vendrel-dask: the input"),
        (["/N=linked.txt"], 5, "vendrel-dask: cannot open the NoMaskOut file 'linked.txt': it has a second"),
        (["/M=empty-folder"], 5, "vendrel-dask: cannot open the MaskOut file"),
        (["/M=in.txt"], 5, "vendrel-dask: cannot open the MaskOut file 'in.txt': in use"),
        (["/M=n.txt"], 5, "vendrel-dask: cannot open the MaskOut file 'n.txt': in use"),
        (["--scheduler", "tcp://127.0.0.1:9"], 8, "vendrel-dask: the cluster failed"),
    ]
    # Without Dask: Debian's python3 without its site packages (-S).
    cases.append((["(no Dask)"], 8, "vendrel-dask: Dask's distributed module is missing"))
    for args, code, start in cases:
        full = args + [a for a in ("/I=in.txt", "/M=m.txt", "/N=n.txt")
                       if not any(x.startswith(a[:3]) for x in args)]
        if args == ["(no Dask)"]:
            done = subprocess.run(["/usr/bin/python3", "-S", *t.job_command(full[1:], 1)], cwd=folder,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        else:
            done = t.job(full, workers=1, cwd=folder)
        lines = done.stderr.decode("utf-8", "replace").splitlines()
        # Vendrel_c's own refusal of its options comes with its pointer to
        # its --help (they are its options); nothing else adds a line.
        if lines[1:] == ["Try 'Vendrel_c --help' for more information."] and code not in (2, 3, 4, 5, 6, 7, 8):
            lines = lines[:1]
        if done.returncode != code or len(lines) != 1 or not lines[0].startswith(start):
            problems.append(f"{args}: exit {done.returncode}, said {lines}; expected {code} and {start!r}")
        if sorted(os.listdir(folder)) != before or read(os.path.join(folder, "m.txt")) != OLD_M:
            problems.append(f"{args}: the folder changed: {sorted(os.listdir(folder))}")
    return problems


def no_workers(t, work):
    """A scheduler that no worker joins: the job fails as the cluster (8)
    after --worker-wait, with one line, and changes nothing."""
    problems = []
    folder = os.path.join(work, "no-workers")
    os.makedirs(folder)
    put(os.path.join(folder, "in.txt"), b"a\nb\n")
    put(os.path.join(folder, "m.txt"), OLD_M)
    address_file = os.path.join(folder, "scheduler.json")
    scheduler = subprocess.Popen(["/usr/bin/python3", "/usr/bin/dask-scheduler", "--host", "127.0.0.1", "--port", "0",
                                  "--dashboard-address", ":0", "--scheduler-file", address_file],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        deadline = time.monotonic() + 60
        while not os.path.exists(address_file) and time.monotonic() < deadline:
            time.sleep(0.1)
        time.sleep(0.2)  # the file is written whole before it is read
        address = json.load(open(address_file))["address"]
        before = sorted(os.listdir(folder))
        started = time.monotonic()
        done = t.job(["--scheduler", address, "--worker-wait", "2", "/I=in.txt", "/M=m.txt", "/N=n.txt"],
                     workers=1, cwd=folder)
        took = time.monotonic() - started
        lines = done.stderr.decode("utf-8", "replace").splitlines()
        if done.returncode != 8 or len(lines) != 1 or "has no worker" not in lines[0]:
            problems.append(f"no workers: exit {done.returncode}, said {lines}")
        if took > 40:
            problems.append(f"no workers: the job took {took:.0f} s to give up")
        if sorted(os.listdir(folder)) != before or read(os.path.join(folder, "m.txt")) != OLD_M:
            problems.append(f"no workers: the folder changed: {sorted(os.listdir(folder))}")
    finally:
        os.killpg(scheduler.pid, signal.SIGTERM)
        scheduler.wait(timeout=30)
    return problems


# Run in each worker as it starts: what a worker closed mid-wait leaves
# behind, a failed future nobody asked for, collected at once.
STRAY_FUTURE = """
import asyncio, gc
_loop = asyncio.new_event_loop()
_stray = _loop.create_future()
_stray.set_exception(TimeoutError("Timeout"))
del _stray
gc.collect()
"""


def stray_messages(t, work):
    """Workers whose asyncio has an unretrieved failure to print: the job
    is done and says nothing (a failed job's one line is checked as that)."""
    problems = []
    folder = os.path.join(work, "stray")
    os.makedirs(folder)
    put(os.path.join(folder, "in.txt"), b"a\nerror b\n" * 1000)
    env = dict(os.environ, DASK_DISTRIBUTED__WORKER__PRELOAD=repr([STRAY_FUTURE]))
    done = t.job(["--part-size", "4000", "/E=error", "/I=in.txt", "/M=m.txt", "/N=n.txt"], workers=2,
                 cwd=folder, env=env)
    check_job(problems, "stray messages, done", done)
    if read(os.path.join(folder, "m.txt")) != b"error b\n" * 1000:
        problems.append("stray messages, done: a wrong MaskOut")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--only", help="only the cases whose name holds this text")
    args = parser.parse_args()
    t = Tools(os.path.abspath(args.program), os.path.abspath(args.script), os.path.abspath(args.work))
    shutil.rmtree(t.work, ignore_errors=True)
    os.makedirs(t.work)
    has_dask = subprocess.run(["/usr/bin/python3", "-c", "import distributed"], stderr=subprocess.DEVNULL)
    if has_dask.returncode != 0:
        print("FAIL Debian's python3-distributed is missing (scripts/setup installs it)")
        return 1
    shm = tempfile.mkdtemp(prefix="vendrel-dask-", dir="/dev/shm" if os.path.isdir("/dev/shm") else t.work)
    problems = []
    try:
        big = os.path.join(shm, "big.txt")
        write_big(big, 1 << 30)
        place_cuts(big, PART_SIZE)
        for name, test in (("refusals", lambda: refusals(t, t.work)),
                           ("a folder of 20 files", lambda: folder_of_files(t, t.work)),
                           ("1 GiB in ranges", lambda: big_file(t, big, shm)),
                           ("a worker killed mid-job", lambda: kill_worker(t, big, shm)),
                           ("the job ended by a signal", lambda: cancelled(t, big, shm)),
                           ("a full disk", lambda: full_disk(t, t.work)),
                           ("the second rename fails", lambda: second_rename_fails(t, t.work)),
                           ("a scheduler without workers", lambda: no_workers(t, t.work)),
                           ("workers' stray messages", lambda: stray_messages(t, t.work))):
            if args.only and args.only not in name:
                continue
            started = time.monotonic()
            found = test()
            print(("FAIL " if found else "ok   ") + f"{name} ({time.monotonic() - started:.1f} s)")
            for problem in found:
                print("     " + problem)
            problems += found
            for f in os.listdir(shm):
                if f != "big.txt":
                    os.remove(os.path.join(shm, f))
    finally:
        shutil.rmtree(shm, ignore_errors=True)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
