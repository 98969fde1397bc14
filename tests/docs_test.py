#!/usr/bin/env python3
"""The manual page is clean roff, and the README, the manual and --help name
the same options and the README and the manual the same exit codes, so
that one of them cannot drift from the others unseen. The README is the
user's guide: it keeps the two commands that build from source and points
to the developers' guide for the rest, and the manual points to it where
the package puts it."""
import argparse
import os
import re
import subprocess
import sys
import tempfile

# An option as the documents spell it; roff's \- is a plain minus here.
OPTION = re.compile(r"(?<![\w/])/(?:[IMNSE]=|[ACU][+-]|O[MN][RAN]|L[NX])|--help|--version")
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


def readme_needs(readme):
    """The packages that the README's sentence on what the package needs
    names in backticks."""
    part = section(readme, "## Install\n", "\n## ")
    found = re.search(r"The package needs (.*?\.)(?:\s|$)", " ".join(part.split()))
    return (set(re.findall(r"`([^`]+)`", found.group(1))), found.group(0).strip()) if found else (None, None)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--manual", required=True)
    parser.add_argument("--readme", required=True)
    parser.add_argument("--program", help="the native Vendrel_c, for --help")
    parser.add_argument("--depends", action="store_true",
                        help="the README names the packages that the program's .deb depends on")
    args = parser.parse_args()
    problems = []

    lint = subprocess.run(["groff", "-man", "-ww", "-z", args.manual], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if lint.returncode != 0 or lint.stderr:
        problems.append(f"groff -man -ww: {lint.stderr.decode(errors='replace')}")
    manual = open(args.manual, encoding="utf-8").read()
    for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES", "EXAMPLES", "NOTES", "SEE ALSO"):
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
        if "/I=-" not in usage or "/M=-" not in usage:
            problems.append("--help does not tell of - for the standard streams")
        numeric = sorted(int(k) for k, _ in readme_codes if k.isdigit())
        if f"{numeric[2]} to {numeric[-1]}" not in usage:
            problems.append(f"--help does not give the run results as {numeric[2]} to {numeric[-1]}")

    if args.depends:
        depends, line = package_depends(args.program)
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
