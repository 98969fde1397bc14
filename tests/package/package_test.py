#!/usr/bin/env python3
"""The packages as a user gets them: CPack makes the .deb (native tree) and
the target zip_package the .zip (Windows tree) from the built tree; the
.deb is unpacked with dpkg -x and the .zip with zipfile, and the programs
run from there: Vendrel_c splits a sample, the manual renders, and
(Windows) Vendrel.exe opens its window and closes again. (release_test.py
checks the packages that scripts/package makes for release.)"""
import argparse
import glob
import gzip
import os
import shutil
import subprocess
import sys
import zipfile

SAMPLE = b"plain\r\ncaf\xc3\xa9\nERROR one\n\nlast"
MASK = b"plain\r\nERROR one\n\nlast"
NOMASK = b"caf\xc3\xa9\n"
VERSION = "0.12"
DOCUMENTS_LINUX = ["usr/bin/Vendrel_c", "usr/share/man/man1/Vendrel_c.1.gz", "usr/share/doc/vendrel/README.md.gz",
                   "usr/share/doc/vendrel/changelog.gz", "usr/share/doc/vendrel/copyright",
                   "usr/share/bash-completion/completions/Vendrel_c"]


def run(command, **kw):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300, **kw)


def make_package(args, generator, work):
    if generator == "DEB":
        out = os.path.join(work, "packages")
        done = run([args.cpack, "-G", generator, "--config", os.path.join(args.build, "CPackConfig.cmake"), "-B", out])
    else:
        out = os.path.join(args.build, "packages")
        shutil.rmtree(out, ignore_errors=True)
        done = run(["cmake", "--build", args.build, "--target", "zip_package"])
    if done.returncode != 0:
        sys.exit(f"making the {generator} package failed:\n{done.stdout.decode()}\n{done.stderr.decode()}")
    found = glob.glob(os.path.join(out, "*." + generator.lower()))
    if len(found) != 1:
        sys.exit(f"cpack made {found!r}")
    return found[0]


def split_sample(problems, command, folder, env=None):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "notes.txt"), "wb") as f:
        f.write(SAMPLE)
    done = run(command + ["/I=notes.txt", "/M=ascii.txt", "/N=other.txt"], cwd=folder, env=env)
    if done.returncode != 0:
        problems.append(f"the split exited {done.returncode}: {done.stderr!r}")
    for name, data in (("ascii.txt", MASK), ("other.txt", NOMASK)):
        path = os.path.join(folder, name)
        got = open(path, "rb").read() if os.path.exists(path) else None
        if got != data:
            problems.append(f"{name} holds {got!r}, expected {data!r}")


def check_files(problems, root, names):
    for name in names:
        if not os.path.isfile(os.path.join(root, name)):
            problems.append(f"{name} missing under {root}")


def deb(args, work, problems):
    package = make_package(args, "DEB", work)
    if os.path.basename(package) != f"vendrel_{VERSION}_amd64.deb" and not os.path.basename(package).startswith(f"vendrel_{VERSION}_"):
        problems.append(f"package named {os.path.basename(package)}")
    fields = run(["dpkg-deb", "-f", package, "Package", "Version", "Depends"]).stdout.decode()
    print(fields.strip())
    # dpkg-shlibdeps finds the C library (and the C++ one unless linked in).
    if "Version: " + VERSION not in fields or "libc6" not in fields:
        problems.append(f"control fields {fields!r}")
    # No placeholder for a site the project does not have, and a description
    # that says what the default mode does.
    control = run(["dpkg-deb", "-f", package]).stdout.decode()
    if "Homepage:" in control:
        problems.append("the package names a Homepage")
    if "By default each" not in control or "appends each line" in control:
        problems.append(f"the description does not say that outputs are replaced by default: {control!r}")
    root = os.path.join(work, "root")
    done = run(["dpkg", "-x", package, root])
    if done.returncode != 0:
        problems.append(f"dpkg -x: {done.stderr!r}")
        return
    check_files(problems, root, DOCUMENTS_LINUX)
    readme = os.path.join(root, "usr/share/doc/vendrel/README.md.gz")
    if os.path.isfile(readme):
        text = gzip.open(readme).read().decode("utf-8")
        for source_only in ("DEVELOPING.md", "scripts/", "build/", "<!--"):
            if source_only in text:
                problems.append(f"the installed README names {source_only!r}, which the package does not hold")
    program = os.path.join(root, "usr/bin/Vendrel_c")
    version = run([program, "--version"]).stdout.decode()
    if not version.startswith(f"Vendrel_c {VERSION} (0.1.2.8)\nCopyright (C) 2026 The Vendrel team\n"):
        problems.append(f"--version printed {version!r}")
    split_sample(problems, [program], os.path.join(work, "split"))
    env = dict(os.environ, MANPAGER="cat", PAGER="cat", MANWIDTH="80", LANG="C.UTF-8")
    page = run(["man", "-l", os.path.join(root, "usr/share/man/man1/Vendrel_c.1.gz")], env=env)
    text = page.stdout.decode("utf-8", "replace")
    for needed in ("NAME", "EXIT STATUS", "Vendrel_c - split the lines", f"Vendrel {VERSION}"):
        if needed not in text:
            problems.append(f"man -l shows no {needed!r} (exit {page.returncode}, {page.stderr!r})")
    # The same tree through cmake --install, as the README gives it.
    prefix = os.path.join(work, "prefix")
    done = run(["cmake", "--install", args.build, "--prefix", prefix])
    if done.returncode != 0:
        problems.append(f"cmake --install: {done.stderr!r}")
    check_files(problems, prefix, [n.replace("usr/", "", 1) for n in DOCUMENTS_LINUX])


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def zip_(args, work, problems):
    package = make_package(args, "ZIP", work)
    top = f"vendrel-{VERSION}-win32"
    if os.path.basename(package) != top + ".zip":
        problems.append(f"package named {os.path.basename(package)}")
    with zipfile.ZipFile(package) as z:
        names = sorted(z.namelist())
        print("\n".join(names))
        z.extractall(os.path.join(work, "unpacked"))
    expected = sorted(f"{top}/{n}" for n in ("LICENSE.txt", "README.txt", "Vendrel.exe", "Vendrel_c.exe"))
    if [n for n in names if not n.endswith("/")] != expected:
        problems.append(f"zip holds {names!r}, expected {expected!r}")
    folder = os.path.join(work, "unpacked", top)
    runner = [os.path.abspath(args.runner)]
    split_sample(problems, runner + [os.path.join(folder, "Vendrel_c.exe")], os.path.join(work, "split"))
    done = run(runner + [os.path.abspath(args.probe), windows_path(os.path.join(folder, "Vendrel.exe"))])
    print(done.stdout.decode(errors="replace").strip())
    if done.returncode != 0 or b"window: " not in done.stdout:
        problems.append(f"Vendrel.exe: probe exited {done.returncode}: {done.stdout!r} {done.stderr!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kind", choices=["deb", "zip"])
    parser.add_argument("--build", required=True, help="the CMake build tree")
    parser.add_argument("--cpack", default="cpack")
    parser.add_argument("--work", required=True)
    parser.add_argument("--runner", help="zip: how to run a Windows program")
    parser.add_argument("--probe", help="zip: window_probe.exe")
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    problems = []
    (deb if args.kind == "deb" else zip_)(args, args.work, problems)
    for p in problems:
        print("FAIL " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
