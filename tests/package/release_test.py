#!/usr/bin/env python3
"""The packages as scripts/package releases them. The sources are copied
twice, into folders of different names and depths, and each copy makes its
packages from clean trees; the two .deb and the two .zip must be the same
bytes. Then one set is looked at as a distribution would: lintian reports
no error and no warning; the .deb's files belong to root, carry the sources'
time and are compressed as gzip -9n makes them; Vendrel_c is a PIE with
full RELRO, BIND_NOW, a stack protector and checked calls; the zip is one
folder with both programs and CRLF documents, the programs hardened and
without a build time."""
import argparse
import gzip
import io
import os
import re
import shutil
import subprocess
import sys
import tarfile
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe_header  # noqa: E402

VERSION = "0.12"
DEB = f"vendrel_{VERSION}_amd64.deb"
TOP = f"vendrel-{VERSION}-win32"
ZIP = TOP + ".zip"
DEB_FILES = ["./usr/bin/Vendrel_c", "./usr/share/bash-completion/completions/Vendrel_c",
             "./usr/share/doc/vendrel/README.md.gz",
             "./usr/share/doc/vendrel/changelog.gz", "./usr/share/doc/vendrel/copyright",
             "./usr/share/man/man1/Vendrel_c.1.gz"]
DEB_FILES = sorted(DEB_FILES + ["./usr/bin/vendrel-dask", "./usr/share/man/man1/vendrel-dask.1.gz"])
ZIP_FILES = [f"{TOP}/", f"{TOP}/LICENSE.txt", f"{TOP}/README.txt", f"{TOP}/Vendrel.exe", f"{TOP}/Vendrel_c.exe"]


def run(command, **kw):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=900, **kw)


def copy_sources(source, target):
    listed = run(["git", "-C", source, "ls-files", "-z", "--cached", "--others", "--exclude-standard"])
    if listed.returncode != 0:
        sys.exit(f"git ls-files: {listed.stderr.decode()}")
    for name in sorted(set(listed.stdout.decode().split("\0")) - {""}):
        path = os.path.join(source, name)
        if os.path.isfile(path):  # a deleted but still listed file is left out
            os.makedirs(os.path.dirname(os.path.join(target, name)), exist_ok=True)
            shutil.copy2(path, os.path.join(target, name))


def build(source, target, epoch):
    copy_sources(source, target)
    env = dict(os.environ, SOURCE_DATE_EPOCH=str(epoch))
    done = run([os.path.join(target, "scripts/package")], env=env)
    if done.returncode != 0:
        sys.exit(f"scripts/package in {target} failed:\n{done.stdout.decode()}\n{done.stderr.decode()}")
    return os.path.join(target, "build/packages")


def check_built_programs(problems, trees):
    """scripts/package builds what it ships and nothing else: no tests, no
    benchmark tools."""
    built = []
    for folder, dirs, files in os.walk(trees):
        dirs[:] = [d for d in dirs if d not in ("CMakeFiles", "cpack", "zip_stage")]
        for name in files:
            path = os.path.join(folder, name)
            if name.endswith(".exe") or (os.access(path, os.X_OK) and open(path, "rb").read(4) == b"\x7fELF"):
                built.append(os.path.relpath(path, trees))
    if sorted(built) != ["native/Vendrel_c", "windows/Vendrel.exe", "windows/Vendrel_c.exe"]:
        problems.append(f"scripts/package built {sorted(built)}")


def check_lintian(problems, deb):
    done = run(["lintian", "--pedantic", "--info", deb])
    report = done.stdout.decode(errors="replace")
    print("lintian:", report.strip() or "(nothing)")
    bad = [line for line in report.splitlines() if re.match(r"[EW]: ", line)]
    if bad or done.returncode not in (0, 2) and done.stderr.strip() and "root privileges" not in done.stderr.decode():
        problems.append(f"lintian: {bad or done.stderr.decode()}")


def gzip_n9(problems, name, data):
    # RFC 1952: method 8, flags (FNAME is 0x08), MTIME, XFL 2 for the best compression.
    if data[:3] != b"\x1f\x8b\x08" or data[3] & 0x08 or data[4:8] != b"\0\0\0\0" or data[8] != 2:
        problems.append(f"{name}: not as gzip -9n writes it (header {data[:10].hex()})")


def check_deb(problems, deb, epoch, work):
    fields = run(["dpkg-deb", "-f", deb]).stdout.decode()
    description = fields[fields.index("Description:"):].splitlines()
    extended = [line for line in description[1:] if line.startswith(" ")]
    if len(extended) < 2 or any(len(line) > 80 for line in extended):
        problems.append(f"extended description {extended!r}")
    tar = tarfile.open(fileobj=io.BytesIO(run(["dpkg-deb", "--fsys-tarfile", deb]).stdout))
    members = tar.getmembers()
    names = [m.name for m in members]
    if names != sorted(names):
        problems.append(f"the .deb's entries are not sorted: {names}")
    if sorted(m.name for m in members if m.isfile()) != DEB_FILES:
        problems.append(f"the .deb holds {names}")
    for m in members:
        if (m.uid, m.gid, m.uname, m.gname) != (0, 0, "root", "root") or m.mtime != epoch:
            problems.append(f"{m.name}: owner {m.uname}:{m.gname} ({m.uid}:{m.gid}), time {m.mtime}, not root at {epoch}")
        if m.name.endswith(".gz"):
            data = tar.extractfile(m).read()
            gzip_n9(problems, m.name, data)
            if m.name.endswith("changelog.gz") and not gzip.decompress(data).startswith(f"vendrel ({VERSION}) ".encode()):
                problems.append(f"changelog.gz begins {gzip.decompress(data)[:40]!r}")
    copyright_text = tar.extractfile("./usr/share/doc/vendrel/copyright").read().decode()
    if not copyright_text.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/") \
            or "Permission is hereby granted, free of charge" not in copyright_text:
        problems.append("copyright: not the MIT text in Debian's format")
    root = os.path.join(work, "deb")
    run(["dpkg", "-x", deb, root])
    check_elf(problems, os.path.join(root, "usr/bin/Vendrel_c"))
    return os.path.join(root, "usr/bin/Vendrel_c")


def check_elf(problems, program):
    header = run(["readelf", "-h", program]).stdout.decode()
    dynamic = run(["readelf", "-d", program]).stdout.decode()
    segments = run(["readelf", "-lW", program]).stdout.decode()
    symbols = run(["readelf", "--dyn-syms", "-W", program]).stdout.decode()
    wanted = {
        "PIE": "DYN (Position-Independent Executable file)" in header and re.search(r"FLAGS_1.*\bPIE\b", dynamic),
        "RELRO": "GNU_RELRO" in segments,
        "BIND_NOW": re.search(r"\(FLAGS\).*\bBIND_NOW\b", dynamic) or re.search(r"FLAGS_1.*\bNOW\b", dynamic),
        "stack protector": "__stack_chk_fail" in symbols,
        "_FORTIFY_SOURCE": re.search(r"\b__\w+_chk\b", symbols.replace("__stack_chk_fail", "")),
        "no executable stack": re.search(r"GNU_STACK.* RW  ", segments),
    }
    missing = [name for name, present in wanted.items() if not present]
    print(f"{program}: " + ("hardened" if not missing else "missing " + ", ".join(missing)))
    if missing:
        problems.append(f"Vendrel_c lacks {', '.join(missing)}")
    # devscripts' own judge where it is installed. Control flow protection
    # needs every linked object marked, and Debian 12's C start files are
    # not, so no program built here (dpkg's own included) has the mark.
    if shutil.which("hardening-check"):
        done = run(["hardening-check", "--nocfprotection", program])
        print(done.stdout.decode(errors="replace").strip())
        if done.returncode != 0:
            problems.append("hardening-check: " + done.stdout.decode(errors="replace"))


def check_zip(problems, package, epoch):
    with zipfile.ZipFile(package) as z:
        infos = z.infolist()
        names = [i.filename for i in infos]
        if names != ZIP_FILES:
            problems.append(f"the zip holds {names}, expected {ZIP_FILES}")
        stamp = time.gmtime(epoch)[:6]
        for i in infos:
            if i.date_time != tuple(stamp[:5]) + (stamp[5] // 2 * 2,) or i.extra:
                problems.append(f"{i.filename}: dated {i.date_time}, extra {i.extra!r}")
        for name in ("README.txt", "LICENSE.txt"):
            text = z.read(f"{TOP}/{name}") if f"{TOP}/{name}" in names else b""
            if b"\r\n" not in text or text.count(b"\n") != text.count(b"\r\n") or text.count(b"\r") != text.count(b"\r\n"):
                problems.append(f"{name}: line ends are not all CRLF")
        readme = z.read(f"{TOP}/README.txt").decode("ascii", "replace") if f"{TOP}/README.txt" in names else ""
        for needed in ("Vendrel.exe", "Vendrel_c.exe", "Exit codes", "start /wait"):
            if needed not in readme:
                problems.append(f"README.txt does not mention {needed!r}")
        if "empty the file first" in readme:
            problems.append("README.txt says that ReWrite empties the file first; it replaces it at the end")
        for name in ("Vendrel.exe", "Vendrel_c.exe"):
            if f"{TOP}/{name}" in names:
                path = os.path.join(os.path.dirname(package), name)
                with open(path, "wb") as f:
                    f.write(z.read(f"{TOP}/{name}"))
                _, found = pe_header.problems(path, stamps=(0, epoch))
                problems.extend(f"{name}: {p}" for p in found)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    epoch = os.environ.get("SOURCE_DATE_EPOCH") or run(["git", "-C", args.source, "log", "-1", "--format=%ct"]).stdout.decode().strip()
    epoch = int(epoch)
    problems = []
    first = build(args.source, os.path.join(args.work, "one/vendrel"), epoch)
    second = build(args.source, os.path.join(args.work, "a second copy/of/the sources"), epoch)
    for name in (DEB, ZIP):
        a, b = (os.path.join(folder, name) for folder in (first, second))
        if not (os.path.isfile(a) and os.path.isfile(b)):
            problems.append(f"{name} missing: {os.listdir(first)} {os.listdir(second)}")
        elif open(a, "rb").read() != open(b, "rb").read():
            problems.append(f"{name}: the two builds differ")
        else:
            print(f"{name}: the same {os.path.getsize(a)} bytes from both builds")
    if not problems:
        check_built_programs(problems, os.path.join(first, "..", "package"))
        check_lintian(problems, os.path.join(first, DEB))
        check_deb(problems, os.path.join(first, DEB), epoch, args.work)
        check_zip(problems, os.path.join(first, ZIP), epoch)
        # The programs before the strip: the canaries and checked calls.
        for name in ("Vendrel.exe", "Vendrel_c.exe"):
            _, found = pe_header.problems(os.path.join(first, "..", "package", "windows", name), need_symbols=True)
            problems.extend(f"{name} as linked: {p}" for p in found)
    for p in problems:
        print("FAIL " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
