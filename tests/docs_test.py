#!/usr/bin/env python3
"""The manual page is clean roff (groff and mandoc say so), and the README,
the manual and --help name the same options and the README and the manual
the same exit codes, so that one of them cannot drift from the others
unseen. The README is the user's guide: it keeps the two commands that
build from source and points to the developers' guide for the rest, and
the manual points to it where the package puts it. The README as the
package installs it points only to what is installed. --help is grouped,
ends with examples and fits an 80-column terminal."""
import argparse
import gzip
import os
import re
import subprocess
import sys
import tempfile

# An option as the documents spell it; roff's \- is a plain minus here.
OPTION = re.compile(r"(?<![\w/])/(?:[IMNSEFR]=|[ACUP][+-]|O[MN][RAN]|L[NX]|V)|--help|--version")
NUMBER = re.compile(r"0x[0-9A-Fa-f]+|\b\d+\b")


def section(text, start, end):
    a = text.index(start)
    b = text.find(end, a + len(start))
    return text[a:b if b >= 0 else len(text)]


def roff_plain(text):
    return text.replace("\\-", "-").replace("\\(lq", '"').replace("\\(rq", '"')


def readme_parts(readme):
    part = section(readme, "## Vendrel_c\n", "\n## ")
    options = set()
    codes = []
    for line in part.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if not line.startswith("| ") or len(cells) != 2 or set(cells[0]) <= {"-"}:
            continue
        if cells[0].startswith("`"):
            options |= set(OPTION.findall(cells[0]))
        elif cells[0] not in ("Option", "Code"):
            codes.append((cells[0], set(NUMBER.findall(cells[1]))))
    return options, codes


def manual_parts(manual):
    text = roff_plain(manual)
    options = set()
    lines = section(text, ".SH OPTIONS", ".SH EXIT STATUS").splitlines()
    for prev, line in zip(lines, lines[1:]):
        if prev in (".TP", ".TQ"):
            options |= set(OPTION.findall(line))
    codes = []
    lines = section(text, ".SH EXIT STATUS", ".SH FILES").splitlines()
    for i, line in enumerate(lines):
        if line == ".TP":
            key = re.sub(r"^\.[BI] ", "", lines[i + 1])
            body = []
            for more in lines[i + 2:]:
                if more == ".TP":
                    break
                body.append(more)
            codes.append((key, set(NUMBER.findall(" ".join(body)))))
    return options, codes


def package_depends(program):
    """The package names of the Depends line that CPack writes: what
    dpkg-shlibdeps says of the program, run as CPack runs it (beside an
    empty debian/control)."""
    with tempfile.TemporaryDirectory() as work:
        os.makedirs(os.path.join(work, "debian"))
        open(os.path.join(work, "debian", "control"), "w").close()
        os.makedirs(os.path.join(work, "DEBIAN"))
        done = subprocess.run(["dpkg-shlibdeps", "--ignore-missing-info", "-O", os.path.abspath(program)], cwd=work,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=dict(os.environ, LC_ALL="C"))
    line = done.stdout.decode().strip()
    if done.returncode != 0 or not line.startswith("shlibs:Depends="):
        return None, f"dpkg-shlibdeps exited {done.returncode}: {line!r} {done.stderr.decode()!r}"
    line = line[len("shlibs:Depends="):]
    names = {re.sub(r"\(.*?\)|:any", "", choice).strip() for item in line.split(",") for choice in item.split("|")}
    return names, line


def declared_depends(source):
    """The packages that packaging/CMakeLists.txt adds to the Depends line
    beside what dpkg-shlibdeps finds (CPACK_DEBIAN_PACKAGE_DEPENDS)."""
    text = open(os.path.join(source, "packaging", "CMakeLists.txt"), encoding="utf-8").read()
    found = re.search(r"set\(CPACK_DEBIAN_PACKAGE_DEPENDS ([^)]*)\)", text)
    if not found:
        return set()
    return {re.sub(r"\(.*?\)", "", item).strip() for item in found.group(1).strip('"').split(",")}


def readme_needs(readme):
    """The packages that the README's sentence on what the package needs
    names in backticks."""
    part = section(readme, "## Install\n", "\n## ")
    found = re.search(r"The package needs (.*?\.)(?:\s|$)", " ".join(part.split()))
    return (set(re.findall(r"`([^`]+)`", found.group(1))), found.group(0).strip()) if found else (None, None)


def installed_readme_problems(text, build):
    """The README as the package installs it: no file of the source tree,
    links that lead somewhere, and every /usr/ path it names installed
    (cmake --install of the build tree into a scratch prefix)."""
    problems = []
    for source_only in ("DEVELOPING.md", "scripts/", "build/", "install_manifest", "(`LICENSE`)", "<!--"):
        if source_only in text:
            problems.append(f"the installed README still names {source_only!r}")
    anchors = {re.sub(r"[^\w\- ]", "", h.strip().lower()).replace(" ", "-")
               for h in re.findall(r"^#+ (.*)$", text, re.M)}
    for target in re.findall(r"\]\(([^)]*)\)", text):
        if target.startswith("#"):
            if target[1:] not in anchors:
                problems.append(f"the installed README links to {target}, a heading it does not have")
        elif not re.match(r"https?://", target):
            problems.append(f"the installed README links to {target!r}, which is not installed")
    if build:
        with tempfile.TemporaryDirectory() as prefix:
            done = subprocess.run(["cmake", "--install", build, "--prefix", prefix], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
            if done.returncode != 0:
                return problems + [f"cmake --install: {done.stderr.decode()!r}"]
            paths = set(re.findall(r"/usr/[\w./-]*[\w/]", text))
            for path in sorted(paths):
                if not os.path.exists(os.path.join(prefix, path[len("/usr/"):])):
                    problems.append(f"the installed README names {path}, which the package does not install")
            if len(paths) < 3:
                problems.append(f"the installed README names only {sorted(paths)} under /usr/")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--manual", required=True)
    parser.add_argument("--readme", required=True)
    parser.add_argument("--program", help="the native Vendrel_c, for --help")
    parser.add_argument("--depends", action="store_true",
                        help="the README names the packages that the program's .deb depends on")
    parser.add_argument("--mandoc", help="mandoc, for its lint")
    parser.add_argument("--installed-readme", help="the README.md.gz that the package installs")
    parser.add_argument("--build", help="the build tree, installed into a scratch prefix")
    args = parser.parse_args()
    problems = []

    lint = subprocess.run(["groff", "-man", "-ww", "-z", args.manual], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if lint.returncode != 0 or lint.stderr:
        problems.append(f"groff -man -ww: {lint.stderr.decode(errors='replace')}")
    # mandoc's lint: style messages too (a line over 80 bytes is one).
    if not args.mandoc:
        problems.append("no mandoc to lint the manual with (scripts/setup installs it)")
    else:
        lint = subprocess.run([args.mandoc, "-Tlint", "-W", "style", args.manual], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
        said = (lint.stdout + lint.stderr).decode(errors="replace").strip()
        if lint.returncode != 0 or said:
            problems.append(f"mandoc -Tlint: {said}")
    manual = open(args.manual, encoding="utf-8").read()
    for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES", "EXAMPLES", "NOTES", "BUGS",
                    "SEE ALSO"):
        if f".SH {heading}\n" not in manual:
            problems.append(f"the manual has no {heading} section")

    readme = open(args.readme, encoding="utf-8").read()
    developing = os.path.join(os.path.dirname(os.path.abspath(args.readme)), "DEVELOPING.md")
    for needed in ("scripts/demo", "scripts/test", "](DEVELOPING.md)", "dpkg -i", "dpkg -r", "/I=-", "/M=-"):
        if needed not in readme:
            problems.append(f"the README does not show {needed!r}")
    if re.search(r"\bsudo\b", readme):
        problems.append("the README says sudo, where everything runs as root")
    if not os.path.isfile(developing):
        problems.append("no DEVELOPING.md beside the README")
    if "/usr/share/doc/vendrel/" not in section(roff_plain(open(args.manual, encoding="utf-8").read()), ".SH SEE ALSO", "\n.SH "):
        problems.append("the manual's SEE ALSO does not name /usr/share/doc/vendrel/")
    # The regular expression: the example in all three, and RE2's
    # differences from grep -E where the syntax is told.
    for what, text in (("README", readme), ("manual", roff_plain(manual))):
        for needed in ("ERROR|FATAL", "back-reference", "look-ahead", "16 MiB"):
            if needed not in text:
                problems.append(f"the {what} does not tell {needed!r} for /E")
    # Records are no lines: a count of them is /V's, never wc -l's.
    for what, text in (("README", readme), ("manual", roff_plain(manual))):
        if re.search(r"\|\s*wc -l\s*$", text, re.M):
            problems.append(f"the {what} counts records with wc -l")
        if "/OMN /ONN /V" not in text:
            problems.append(f"the {what} has no example that counts with /V")
    if args.installed_readme:
        problems += installed_readme_problems(gzip.open(args.installed_readme).read().decode("utf-8"), args.build)
    readme_options, readme_codes = readme_parts(readme)
    manual_options, manual_codes = manual_parts(manual)
    # A table the parsers no longer find would compare equal to another.
    for what, found in (("README options", readme_options), ("README exit codes", readme_codes),
                        ("manual options", manual_options), ("manual exit codes", manual_codes)):
        if len(found) < 5:
            problems.append(f"{what}: only {len(found)} rows found; has the table's layout changed?")
    if readme_options != manual_options:
        problems.append(f"options: README only {sorted(readme_options - manual_options)}, "
                        f"manual only {sorted(manual_options - readme_options)}")
    if [k for k, _ in readme_codes] != [k for k, _ in manual_codes]:
        problems.append(f"exit codes: README {[k for k, _ in readme_codes]}, manual {[k for k, _ in manual_codes]}")
    else:
        # The numbers each row gives (example codes, 0x20) must agree too.
        for (key, a), (_, b) in zip(readme_codes, manual_codes):
            if a != b:
                problems.append(f"exit code {key}: README gives {sorted(a)}, manual {sorted(b)}")

    if args.program:
        usage = subprocess.run([args.program, "--help"], stdout=subprocess.PIPE).stdout.decode("latin-1")
        help_options = set(OPTION.findall(usage)) | {"--help", "--version"}
        if help_options != readme_options:
            problems.append(f"--help: only there {sorted(help_options - readme_options)}, "
                            f"missing {sorted(readme_options - help_options)}")
        if "ERROR|FATAL" not in usage:
            problems.append("--help shows no /E example")
        wide = [line for line in usage.splitlines() if len(line) > 79]
        if wide:
            problems.append(f"--help has lines wider than 79 columns: {wide!r}")
        groups = ["Input and outputs:", "Modes:", "Filters", "Other options:", "Examples:"]
        at = [usage.find("\n" + g) for g in groups]
        if -1 in at or at != sorted(at):
            problems.append(f"--help is not grouped as {groups!r}")
        examples = usage[usage.find("\nExamples:"):]
        for needed in ("ERROR|FATAL", "/F=ids.txt", "/C+", "/OMN /N=-", "/V", "/I=- "):
            if needed not in examples:
                problems.append(f"--help's examples show no {needed!r}")
        for needed in ("/E=", "/F=path", "/C+", "/U+", "/P+", "/V", "/R=start,end"):
            if needed not in usage:
                problems.append(f"--help does not list {needed!r}")
        if "/I=-" not in usage or "/M=-" not in usage:
            problems.append("--help does not tell of - for the standard streams")
        numeric = sorted(int(k) for k, _ in readme_codes if k.isdigit())
        if f"{numeric[2]} to {numeric[-1]}" not in usage:
            problems.append(f"--help does not give the run results as {numeric[2]} to {numeric[-1]}")

    if args.depends:
        depends, line = package_depends(args.program)
        if depends is not None:
            extra = declared_depends(os.path.dirname(os.path.abspath(args.readme)))
            depends |= extra
            line = ", ".join(sorted(extra) + [line])
        needs, sentence = readme_needs(readme)
        if depends is None:
            problems.append(line)
        elif needs is None:
            problems.append("the README's Install section has no sentence \"The package needs ...\"")
        elif needs != depends:
            problems.append(f"the README says {sentence!r}, the package's Depends is {line!r}")
        else:
            print(f"Depends: {line}")

    print(f"options {sorted(readme_options)}; exit codes {[k for k, _ in readme_codes]}")
    for p in problems:
        print("FAIL " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
