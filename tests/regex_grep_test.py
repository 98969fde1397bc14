#!/usr/bin/env python3
"""The regular-expression filter (/E) against an independent engine: for a
table of patterns over a file of lines, Vendrel_c's MaskOut must be what
`grep -E` prints and its NoMaskOut what `grep -vE` prints, in UTF-8
(C.UTF-8, Vendrel_c's default) and in bytes (LC_ALL=C, /U-), case-sensitive
and with /C+ against `grep -i`. The file holds no CR and no empty line, so
that a grep line and a Vendrel_c record are the same bytes.

Where this project's rule differs from grep's, the cases are by hand: CR,
CR LF and lone CR line ends (^ and $ at the text's ends, never beside a
line end byte), and the documented RE2 differences (\\w, [[:alpha:]] and
\\d are ASCII only; grep's are the locale's).

The list filter (/F) the same way against `grep -F -f` (and `grep -F -i
-f` with /C+): lists of a few strings, of metacharacters, of 10,000
strings, an empty list; a list with CR LF line ends and empty lines
against grep given the same list cleaned (grep keeps a CR in its strings,
and an empty line matches every line there); the line ends by hand."""
import argparse
import os
import subprocess
import sys

LINES = [
    b"2026-12-24 10:00:01 ERROR disk full on /var",
    b"2026-12-24 10:00:02 INFO started",
    b"2026-12-24 10:00:03 FATAL cannot recover",
    b"2026-12-24 10:00:04 warning: error rate 3%",
    b"call 555-1234 or 555-98765",
    b"x\x00y NUL inside, then ERROR",
    b"caf\xc3\xa9 au lait",
    b"CAF\xc3\x89 NOIR",
    b"lone \xe9 byte",
    b"\xff\xfe broken start",
    b"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab",
    b"abab",
    b"failed",
    b"it failed twice",
    b"failed at last, not failed$",
    b"tab\there",
    b"  leading blanks",
    b"trailing blanks  ",
    b"a.b*c+d?e(f)g[h]i{j}k|l^m$n\\o",
    b"\xe2\x82\xac 12,50",
]

# Patterns as both engines read them alike (ERE and RE2 agree here).
PATTERNS = [
    rb"ERROR|FATAL", rb"^2026", rb"failed$", rb"^failed$", rb"[0-9]{3}-[0-9]{4}", rb"[0-9]{3}-[0-9]{4}$",
    rb"(a|aa)*b", rb"^(ab)+$", rb"a+b", rb"x.y", rb"caf.", rb"^caf. ", rb"^.{4} ", rb"[^a-z ]{4}",
    rb"\.b\*c", rb"\$n", rb"\\o$", rb"\(f\)", rb"[[]h[]]", rb"^ +l", rb" +$", rb"	", rb"e.r", rb"^$",
    rb"^", rb"error", rb"(INFO|warning):?", rb"^[^ ]+ [^ ]+ [A-Z]+ ", "é".encode(), "€".encode(),
    rb"^.{1,3} ", rb"b{2,}", rb"(b|c)?d", rb"z*", rb"[abc]{3}$",
]

# With case folding (grep -i, /C+); ASCII and é, which both fold alike.
FOLDED = [rb"error", rb"^caf", "é".encode(), rb"FAILED", rb"[a-c]{3}b$", rb"^ca[fg]. n"]

# What RE2 documents and grep in a UTF-8 locale does otherwise: a pattern,
# a text, whether /E matches and whether grep -E does.
DIFFERENCES = [
    (rb"^caf\w ", "café x".encode(), False, True),        # \w is [0-9A-Za-z_]
    (rb"^caf[[:alpha:]] ", "café x".encode(), False, True),  # POSIX classes are ASCII
    (rb"^(a)\1$", b"aa", None, True),                       # no back-references: refused
]


# Lists of strings, one a line, that grep -F -f reads alike (no CR, no
# empty line).
LISTS = [
    b"ERROR\nFATAL\n",
    b"failed\n",
    b"555-1234\nnone of these\n",
    b"a.b*c+d?e(f)g\n$n\n\\o\n",
    b"(a|aa)*b\n",
    b"x\x00y\n",
    b"NUL inside\n",
    "café\n€\n".encode(),
    b"b\n",
    b"no such line\nnor this",
]

# Lists with case folding (grep -F -i -f, /C+).
FOLDED_LISTS = [b"error\nfatal\n", "CAFÉ\n".encode(), b"FAILED\nTab\n", b"warning: ERROR\n"]


def ten_thousand():
    """10,000 strings: 9,997 numbered IDs that no line holds, and three that
    some do."""
    ids = [b"CUST-%07d" % (i * 7919 % 10000000) for i in range(9997)]
    return b"\n".join(ids[:5000] + [b"555-98765", b"INFO", b"blanks  "] + ids[5000:]) + b"\n"


def run_list(program, work, strings, lines_file, extra=()):
    list_file = os.path.join(work, "list.txt")
    with open(list_file, "wb") as f:
        f.write(strings)
    mask, nomask = os.path.join(work, "m"), os.path.join(work, "n")
    done = subprocess.run([program, b"/I=" + lines_file.encode(), b"/F=" + list_file.encode(),
                           b"/M=" + mask.encode(), b"/N=" + nomask.encode(), *extra], stderr=subprocess.PIPE)
    if done.returncode != 0:
        return done.returncode, done.stderr, None
    return 0, open(mask, "rb").read(), open(nomask, "rb").read()


def grep_list(strings, work, lines_file, options, locale):
    list_file = os.path.join(work, "grep-list.txt")
    with open(list_file, "wb") as f:
        f.write(strings)
    env = dict(os.environ, LC_ALL=locale)
    return subprocess.run(["grep", "-a", *options, "-f", list_file, lines_file], env=env,
                          stdout=subprocess.PIPE).stdout


def run(program, work, pattern, lines_file, extra=(), env=None):
    mask, nomask = os.path.join(work, "m"), os.path.join(work, "n")
    done = subprocess.run([program, b"/I=" + lines_file.encode(), b"/E=" + pattern, b"/M=" + mask.encode(),
                           b"/N=" + nomask.encode(), *extra], env=env, stderr=subprocess.PIPE)
    if done.returncode != 0:
        return done.returncode, done.stderr, None
    return 0, open(mask, "rb").read(), open(nomask, "rb").read()


def grep(pattern, lines_file, options, locale):
    env = dict(os.environ, LC_ALL=locale)
    return subprocess.run(["grep", "-a", *options, "-e", pattern, lines_file], env=env,
                          stdout=subprocess.PIPE).stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    program = os.path.abspath(args.program)
    lines_file = os.path.join(args.work, "lines.txt")
    with open(lines_file, "wb") as f:
        f.write(b"\n".join(LINES) + b"\n")
    problems = []
    checked = 0

    def compare(pattern, extra, grep_options, locale, mode):
        nonlocal checked
        code, mask, nomask = run(program, args.work, pattern, lines_file, extra)
        if code != 0:
            problems.append(f"{mode} {pattern!r}: exit {code}: {mask!r}")
            return
        want_mask = grep(pattern, lines_file, ["-E", *grep_options], locale)
        want_nomask = grep(pattern, lines_file, ["-vE", *grep_options], locale)
        if mask != want_mask or nomask != want_nomask:
            problems.append(f"{mode} {pattern!r}: MaskOut {mask!r} NoMaskOut {nomask!r}, grep {want_mask!r} / "
                            f"{want_nomask!r}")
        checked += 1

    for pattern in PATTERNS:
        compare(pattern, [], [], "C.UTF-8", "UTF-8")
        # In bytes a pattern's own bytes are the characters, as for grep in the C locale.
        compare(pattern, [b"/U-"], [], "C", "bytes")
    for pattern in FOLDED:
        compare(pattern, [b"/C+"], ["-i"], "C.UTF-8", "UTF-8, /C+")

    def compare_list(strings, extra, grep_options, locale, mode, grep_strings=None):
        nonlocal checked
        code, mask, nomask = run_list(program, args.work, strings, lines_file, extra)
        name = f"{mode} list {strings[:60]!r}"
        if code != 0:
            problems.append(f"{name}: exit {code}: {mask!r}")
            return
        given = strings if grep_strings is None else grep_strings
        want_mask = grep_list(given, args.work, lines_file, ["-F", *grep_options], locale)
        want_nomask = grep_list(given, args.work, lines_file, ["-vF", *grep_options], locale)
        if mask != want_mask or nomask != want_nomask:
            problems.append(f"{name}: MaskOut {mask!r} NoMaskOut {nomask!r}, grep {want_mask!r} / {want_nomask!r}")
        checked += 1

    for strings in LISTS + [ten_thousand(), b""]:
        compare_list(strings, [], [], "C.UTF-8", "UTF-8")
        compare_list(strings, [b"/U-"], [], "C", "bytes")
    for strings in FOLDED_LISTS:
        compare_list(strings, [b"/C+"], ["-i"], "C.UTF-8", "UTF-8, /C+")
    # The list's own line ends are stripped and its empty lines name
    # nothing; grep would look for "ERROR\r", and its empty string is in
    # every line.
    compare_list(b"\r\nERROR\r\n\r\n\r\nstarted\r\n\n", [], [], "C.UTF-8", "CR LF and empty lines,",
                 grep_strings=b"ERROR\nstarted\n")
    if grep_list(b"ERROR\n\nstarted\n", args.work, lines_file, ["-vF"], "C.UTF-8") != b"":
        problems.append("grep -F -f: an empty line of the list no longer matches every line")

    for pattern, text, ours, theirs in DIFFERENCES:
        with open(os.path.join(args.work, "one.txt"), "wb") as f:
            f.write(text + b"\n")
        one = os.path.join(args.work, "one.txt")
        code, mask, _ = run(program, args.work, pattern, one)
        got = None if code == 1 else bool(mask)
        grep_got = bool(grep(pattern, one, ["-E"], "C.UTF-8"))
        if got != ours or grep_got != theirs:
            problems.append(f"difference {pattern!r} on {text!r}: /E {got}, grep {grep_got}; "
                            f"documented /E {ours}, grep {theirs}")
        checked += 1

    # Line ends by hand, for a pattern and for a list: the text never holds
    # its line end, whatever it is, and a list's strings never hold one.
    for name, runner, data, wanted, want_mask in [
        ("CR LF", run, b"one\r\ntwo\r\n", b"^one$", b"one\r\n"),
        ("lone CR", run, b"one\rtwo\rthree", b"^two$", b"two\r"),
        ("CR CR LF run", run, b"a1\r\r\nb2\n\r", b"2$", b"b2\n\r"),
        ("CR is no character of the text", run, b"ab\rcd\n", b"b.c", b""),
        ("a record that starts with its line end", run, b"\r\nx\n", b"^$", b"\r\n"),
        ("no line end at the end", run, b"x\ryz", b"^yz$", b"yz"),
        ("list, CR LF", run_list, b"one\r\ntwo\r\n", b"one\n", b"one\r\n"),
        ("list, lone CR", run_list, b"one\rtwo\rthree", b"two\n", b"two\r"),
        ("list, CR CR LF run", run_list, b"a1\r\r\nb2\n\r", b"b2\n", b"b2\n\r"),
        ("list, a lone CR in the list ends its string", run_list, b"ab\rcd\nxx\n", b"b\rc", b"ab\rcd\n"),
        ("list, a record that starts with its line end", run_list, b"\r\nx\n", b"x", b"x\n"),
        ("list, no line end at the end", run_list, b"x\ryz", b"yz", b"yz"),
    ]:
        one = os.path.join(args.work, "ends.txt")
        with open(one, "wb") as f:
            f.write(data)
        code, mask, nomask = runner(program, args.work, wanted, one)
        if code != 0 or mask != want_mask or len(mask + nomask) != len(data):
            problems.append(f"{name}: exit {code}, MaskOut {mask!r}, NoMaskOut {nomask!r}; expected MaskOut "
                            f"{want_mask!r}")
        checked += 1

    for p in problems:
        print("FAIL " + p)
    print(f"{checked - len(problems)} passed, {len(problems)} failed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
