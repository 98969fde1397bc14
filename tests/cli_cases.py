#!/usr/bin/env python3
"""Vendrel_c's command line as a table of cases, run against the built
program (natively, or through a runner such as scripts/wine-run).

Each case gives the arguments, the exit code, what the two output files
must hold afterwards and, for the native program, the one line it writes to
standard error. Every case starts in a fresh folder holding input.txt (the
default input) and old mask.txt/nomask.txt files, so that a refusal that
touches a file shows. Natively, every case that does not end with 0 must
write exactly one line to standard error (a refused command line then a
second, the pointer to --help), and no case but --help, --version and an
output named /dev/stdout writes to standard output."""
import argparse
import collections
import random
import os
import re
import shutil
import subprocess
import sys

INPUT = b"plain line\r\nnon-ascii \xe9\nabc\nabcde\n\n\r\nxyz\nx\x00y\nlast-no-eol"
OLD_M, OLD_N = b"old mask\n", b"old nomask\n"
UNTOUCHED = (OLD_M, OLD_N)

ASCII_M = b"plain line\r\nabc\nabcde\n\n\r\nxyz\nx\x00y\nlast-no-eol"
ASCII_N = b"non-ascii \xe9\n"

Case = collections.namedtuple("Case", "name argv code outputs files says stdout only stdin stdout_to present waits")

# The engine fills the run's report (the failing step, its file, the
# system's code, the files left) on its own branch of work: until then a
# failed run says only its result's plain line, and the lines of the cases
# marked `waits` are not compared. To be removed once it does.
REPORT_FILLED = True


def case(name, argv, code, outputs, files=None, says=None, stdout=b"", only=None, stdin=b"", stdout_to=None,
         present=None, waits=False):
    """files: other files and their bytes afterwards (None: must not exist);
    says: the native program's line on standard error (a list: its lines);
    only: "native" or "windows" for a case of one system; stdin: the bytes
    of its standard input (a pipe); stdout_to: "full" for a standard output
    on /dev/full, "closed" for none at all; present: more files and their
    bytes before the run; waits: its line words the run's report."""
    return Case(name, argv, code, outputs, files or {}, says, stdout, only, stdin, stdout_to, present or {}, waits)


P = "Vendrel_c: "
TRY_HELP = "Try 'Vendrel_c --help' for more information."
NOT_OPTION = "not an option (an option begins with '/' or '-')"
IN_USE = "in use: another run holds it, or this run names it twice"
VERSION_TEXT = (b"Vendrel_c 0.12 (0.1.2.8)\n"
                b"Copyright (C) 2026 The Vendrel team\n"
                b"License MIT: <https://opensource.org/licenses/MIT>.\n"
                b"This is free software: you are free to change and redistribute it.\n"
                b"There is NO WARRANTY, to the extent permitted by law.\n")
# The regular expressions run in both trees (the Windows one links its own
# RE2, cmake/VendrelRe2.cmake).
REGEX = None
LONG = "y" * 300  # 301 bytes and the terminator: a byte count of 256 to 511
# The records that hold neither abc nor xyz.
LIST_N = b"plain line\r\nnon-ascii \xe9\nx\x00y\nlast-no-eol"
# 40,000 strings of ten letters: more than RE2's memory limit holds as one set.
LETTERS = random.Random(1)
BIG_LIST = b"".join(bytes(LETTERS.choices(b"ABCDEFGHIJKLMNOPQRSTUVWXYZ", k=10)) + b"\n" for _ in range(40000))
KILLED = P + "a file left by a run that was killed: '{}' (it holds the old or the new bytes of '{}'; delete it when " \
             "you no longer need it)"

CASES = [
    # defaults: input.txt -> mask.txt / nomask.txt, Allowed ASCII range
    case("no arguments", [], 0, (ASCII_M, ASCII_N)),
    case("/A+ alone is the default", ["/A+"], 0, (ASCII_M, ASCII_N)),
    case("dash prefix and lower case", ["-a+", "-i=input.txt", "-m=m2.txt"], 0, (OLD_M, ASCII_N), {"m2.txt": ASCII_M}),
    # refusals with the code of a byte
    case("/? gives the code of ?", ["/?"], 63, UNTOUCHED, says=P + "/?: unknown option '?'"),
    case("/i without = gives i", ["/i"], 105, UNTOUCHED, says=P + "/i: '=' and a path expected after 'i'"),
    case("/S= with no text gives S", ["/S="], 83, UNTOUCHED, says=P + "/S=: a text expected after '='"),
    case("/s gives s", ["/s"], 115, UNTOUCHED, says=P + "/s: '=' and a text expected after 's'"),
    case("/OMX gives X", ["/OMX"], 88, UNTOUCHED, says=P + "/OMX: unknown output mode 'X'"),
    case("/OX gives X", ["/OX"], 88, UNTOUCHED, says=P + "/OX: unknown output 'X'"),
    case("/LQ gives Q", ["/LQ5"], 81, UNTOUCHED, says=P + "/LQ5: unknown length bound 'Q'"),
    case("/Mx gives M", ["/Mx"], 77, UNTOUCHED, says=P + "/Mx: '=' and a path expected after 'M'"),
    case("/Z gives Z", ["/Z"], 90, UNTOUCHED, says=P + "/Z: unknown option 'Z'"),
    case("a long refused argument keeps its byte low", ["/OMX" + LONG], 88, UNTOUCHED,
         says=P + "/OMX" + LONG + ": unknown output mode 'X'"),
    # a control byte would read as a run result (2 to 7), or as STILL_ACTIVE (259)
    case("a control byte as the letter gives 1", ["/\x04"], 1, UNTOUCHED, says=P + "/\\x04: unknown option '\\x04'"),
    case("a control byte as the mode gives 1", ["/OM\x02"], 1, UNTOUCHED, says=P + "/OM\\x02: unknown output mode '\\x02'"),
    case("a long argument with 0x03 gives 1, never 259", ["/L\x03" + LONG], 1, UNTOUCHED,
         says=P + "/L\\x03" + LONG + ": unknown length bound '\\x03'"),
    case("0x1F gives 1", ["/O\x1f"], 1, UNTOUCHED, says=P + "/O\\x1F: unknown output '\\x1F'"),
    case("the blank keeps its code", ["/ "], 32, UNTOUCHED, says=P + "/ : unknown option ' '"),
    # refusals that have no byte of their own: never 0
    case("/a", ["/a"], 1, UNTOUCHED, says=P + "/a: '+' or '-' expected after 'a'"),
    case("/ alone", ["/"], 1, UNTOUCHED, says=P + "/: option letter missing"),
    case("-L alone", ["-L"], 1, UNTOUCHED, says=P + "-L: N or X expected after 'L'"),
    case("/O alone", ["/O"], 1, UNTOUCHED, says=P + "/O: M or N expected after 'O'"),
    case("/OM alone", ["/OM"], 1, UNTOUCHED, says=P + "/OM: R, A or N expected after 'OM'"),
    case("/A- with no set", ["/A-"], 1, UNTOUCHED, says=P + "Allowed filter with neither the ASCII range (/A+) nor a set"),
    case("/S= then /A- empties the set", ["/S=abc", "/A-"], 1, UNTOUCHED,
         says=P + "Allowed filter with neither the ASCII range (/A+) nor a set"),
    case("length with no bound", ["/LN0", "/LX0"], 1, UNTOUCHED, says=P + "Length filter without a bound (/LNn or /LXn, n above 0)"),
    case("/LN=5 reads 0: no bound", ["/LN=5"], 1, UNTOUCHED, says=P + "Length filter without a bound (/LNn or /LXn, n above 0)"),
    case("minimum above maximum", ["/LN5", "/LX3"], 1, UNTOUCHED, says=P + "Length filter with the minimum 5 above the maximum 3"),
    case("a bare word", ["/A+", "input.txt"], 1, UNTOUCHED, says=P + "'input.txt': " + NOT_OPTION),
    case("an empty argument", [""], 1, UNTOUCHED, says=P + "'': " + NOT_OPTION),
    case("first refusal wins", ["/?", "/i"], 63, UNTOUCHED, says=P + "/?: unknown option '?'"),
    case("refusal after valid options", ["/OMA", "/ONN", "/S=abc", "/X"], 88, UNTOUCHED, says=P + "/X: unknown option 'X'"),
    # filters
    case("substring", ["/S=abc"], 0, (b"abc\nabcde\n\n\r\n", b"plain line\r\nnon-ascii \xe9\nxyz\nx\x00y\nlast-no-eol")),
    case("substring stops at NUL", ["/S=y"], 0, (b"xyz\n", b"plain line\r\nnon-ascii \xe9\nabc\nabcde\n\n\r\nx\x00y\nlast-no-eol")),
    case("later /A+ drops the substring", ["/S=abc", "/A+"], 0, (ASCII_M, ASCII_N)),
    case("/A- set: only its bytes and NUL", ["/A-xyz"], 0, (b"xyz\nx\x00y\n", b"plain line\r\nnon-ascii \xe9\nabc\nabcde\n\n\r\nlast-no-eol")),
    case("/A+ with a high byte", ["/A+\xe9"], 0, (INPUT, b"")),
    case("exactly 5", ["/LN5", "/LX5"], 0, (b"abcde\n\n\r\n", b"plain line\r\nnon-ascii \xe9\nabc\nxyz\nx\x00y\nlast-no-eol")),
    case("max 3, lines end not counted", ["/LX3"], 0, (b"abc\nxyz\nx\x00y\n", b"plain line\r\nnon-ascii \xe9\nabcde\n\n\r\nlast-no-eol")),
    case("/LX4294967296 saturates: all short enough", ["/LX4294967296"], 0, (INPUT, b"")),
    case("/LN99999999999 saturates: none long enough", ["/LN99999999999"], 0, (b"", INPUT)),
    case("later bound overrides", ["/LX1", "/LX3", "/LN1"], 0, (b"abc\nxyz\nx\x00y\n", b"plain line\r\nnon-ascii \xe9\nabcde\n\n\r\nlast-no-eol")),
    # the regular expression: the whole text (past a NUL too), ^ and $ at its ends whatever its line end
    case("/E= alternation", ["/E=abc|xyz"], 0, (b"abc\nabcde\n\n\r\nxyz\n",
                                                b"plain line\r\nnon-ascii \xe9\nx\x00y\nlast-no-eol"), only=REGEX),
    case("/E= anchored at both ends", ["/E=^abc$"], 0, (b"abc\n", INPUT.replace(b"abc\n", b"", 1)), only=REGEX),
    case("/E= $ before CR LF", ["/E=ne$"], 0, (b"plain line\r\n", INPUT.replace(b"plain line\r\n", b"")), only=REGEX),
    case("/E= $ before a run of line ends", ["/E=de$"], 0, (b"abcde\n\n\r\n", INPUT.replace(b"abcde\n\n\r\n", b"")), only=REGEX),
    case("/E= . matches a NUL", ["/E=x.y"], 0, (b"x\x00y\n", INPUT.replace(b"x\x00y\n", b"")), only=REGEX),
    case("/E= sees past a NUL", ["/E=^x\\x00y$"], 0, (b"x\x00y\n", INPUT.replace(b"x\x00y\n", b"")), only=REGEX),
    case("/E= the last filter option holds", ["/E=abc", "/S=xyz"], 0, (b"xyz\n", INPUT.replace(b"xyz\n", b"")), only=REGEX),
    case("/S= then /E=", ["/S=xyz", "-e=^last"], 0, (b"last-no-eol", INPUT.replace(b"last-no-eol", b"")), only=REGEX),
    case("/E= case-sensitive by default", ["/E=ABC"], 0, (b"", INPUT), only=REGEX),
    case("/C+ before /E=", ["/C+", "/E=ABC"], 0, (b"abc\nabcde\n\n\r\n", INPUT.replace(b"abc\nabcde\n\n\r\n", b"")), only=REGEX),
    case("the last /C holds", ["/E=ABC", "/C+", "/c-"], 0, (b"", INPUT), only=REGEX),
    case("/C+ with Allowed changes nothing", ["/C+"], 0, (ASCII_M, ASCII_N)),
    case("/C+ with Length changes nothing", ["/LX3", "/C+x"], 0,
         (b"abc\nxyz\nx\x00y\n", b"plain line\r\nnon-ascii \xe9\nabcde\n\n\r\nlast-no-eol")),
    case("/U- a byte is a character", ["/E=ascii .$", "/U-"], 0, (b"non-ascii \xe9\n", INPUT.replace(b"non-ascii \xe9\n", b"")), only=REGEX),
    case("/U+ a lone 0xE9 is no character", ["/E=ascii .$", "/U+"], 0, (b"", INPUT), only=REGEX),
    case("/U- \\xE9 is the byte", ["/E=\\xE9", "/U-"], 0, (b"non-ascii \xe9\n", INPUT.replace(b"non-ascii \xe9\n", b"")), only=REGEX),
    case("/U+ \\xE9 is U+00E9", ["/E=\\xE9"], 0, (b"", INPUT), only="native"),
    case("Windows: bytes by default, \\xE9 is the byte", ["/E=\\xE9"], 0,
         (b"non-ascii \xe9\n", INPUT.replace(b"non-ascii \xe9\n", b"")), only="windows"),
    # refusals of the regular expression: every file as it was
    case("/E= with no pattern gives E", ["/E="], 69, UNTOUCHED, says=P + "/E=: a pattern expected after '='"),
    case("/e without = gives e", ["/e"], 101, UNTOUCHED, says=P + "/e: '=' and a pattern expected after 'e'"),
    case("/E= a pattern that does not compile", ["/E=("], 1, UNTOUCHED, says=P + "/E=(: bad pattern: missing ): ("),
    case("/E= an open class", ["-E=a[b"], 1, UNTOUCHED, says=P + "-E=a[b: bad pattern: missing ]: [b"),
    case("/E= no back-references", ["/E=(a)\\1"], 1, UNTOUCHED,
         says=P + "/E=(a)\\1: bad pattern: invalid escape sequence: \\1"),
    case("/E= no look-ahead", ["/E=a(?=b)"], 1, UNTOUCHED,
         says=P + "/E=a(?=b): bad pattern: invalid perl operator: (?="),
    case("/E= no \\C", ["/E=a\\Cb"], 1, UNTOUCHED, says=P + "/E=a\\Cb: bad pattern: \\C (any one byte) is not supported"),
    case("/E= a pattern too large for the memory limit (UTF-8: \\pL is large)", ["/E=\\pL{1000}", "/U+"], 1, UNTOUCHED,
         says=P + "/E=\\pL{1000}: bad pattern: pattern too large - compile failed"),
    case("/E= a byte that is no UTF-8", ["/E=\xe9"], 1, UNTOUCHED, says=P + "/E=\xe9: bad pattern: invalid UTF-8",
         only="native"),
    case("a bad pattern that is no longer the filter is not checked", ["/E=(", "/A+"], 0, (ASCII_M, ASCII_N)),
    case("/C without a sign", ["/C"], 1, UNTOUCHED, says=P + "/C: '+' or '-' expected after 'C'"),
    case("/u without a sign", ["/E=a", "/ux"], 1, UNTOUCHED, says=P + "/ux: '+' or '-' expected after 'u'"),
    case("/C+ folds the Substring's ASCII letters", ["/S=aBC", "/C+"], 0,
         (b"abc\nabcde\n\n\r\n", b"plain line\r\nnon-ascii \xe9\nxyz\nx\x00y\nlast-no-eol")),
    case("/C+ before /S= holds, and the search still stops at NUL", ["/c+", "/S=Y"], 0,
         (b"xyz\n", b"plain line\r\nnon-ascii \xe9\nabc\nabcde\n\n\r\nx\x00y\nlast-no-eol")),
    case("the last /C holds for Substring", ["/S=XYZ", "/C+", "/C-", "/S=Xyz", "/C+"], 0,
         (b"xyz\n", INPUT.replace(b"xyz\n", b""))),
    # the list of strings (/F=): read before any other file, every file as it was when it is refused
    case("/F= any of the list's strings", ["/F=ids.txt"], 0, (b"abc\nabcde\n\n\r\nxyz\n", LIST_N),
         present={"ids.txt": b"abc\r\n\r\nxyz\n"}),
    case("/F= the strings are literals", ["/F=ids.txt"], 0, (b"", INPUT), present={"ids.txt": b"x.y\nab+\n"}),
    case("/F= a NUL is a byte like any other", ["/F=ids.txt"], 0, (b"x\x00y\n", INPUT.replace(b"x\x00y\n", b"")),
         present={"ids.txt": b"\x00y\n"}),
    case("/F= an empty list passes nothing", ["/F=empty.txt"], 0, (b"", INPUT)),
    case("/C+ with /F=", ["/F=ids.txt", "/C+"], 0, (b"abc\nabcde\n\n\r\nxyz\n", LIST_N),
         present={"ids.txt": b"ABC\nXyZ"}),
    case("/U- with /F=: the list's bytes", ["/U-", "/F=ids.txt"], 0,
         (b"non-ascii \xe9\n", INPUT.replace(b"non-ascii \xe9\n", b"")), present={"ids.txt": b"\xe9\n"}),
    case("Windows: /F= bytes by default", ["/F=ids.txt"], 0,
         (b"non-ascii \xe9\n", INPUT.replace(b"non-ascii \xe9\n", b"")), present={"ids.txt": b"\xe9\n"},
         only="windows"),
    case("/F=- reads standard input", ["/F=-"], 0, (b"xyz\n", INPUT.replace(b"xyz\n", b"")), stdin=b"xyz\n",
         only="native"),
    case("a list that is no longer the filter is not read", ["/F=missing.txt", "/S=xyz"], 0,
         (b"xyz\n", INPUT.replace(b"xyz\n", b"")), {"missing.txt": None}),
    case("/F= with no path gives F", ["/F="], 70, UNTOUCHED, says=P + "/F=: a list file's path expected after '='"),
    case("/f without = gives f", ["/f"], 102, UNTOUCHED, says=P + "/f: '=' and a list file's path expected after 'f'"),
    case("/F= a missing list file", ["/F=missing.txt"], 2, UNTOUCHED, {"missing.txt": None},
         says=P + "cannot read the list file 'missing.txt': No such file or directory"),
    case("/F= a folder as the list", ["/F=."], 2, UNTOUCHED, says=P + "cannot read the list file '.': Is a directory"),
    case("/F=- with /I=-", ["/F=-", "/I=-"], 1, UNTOUCHED, stdin=b"abc\n",
         says=P + "the list file and the input cannot both be standard input", only="native"),
    case("/F= a line that is no UTF-8", ["/F=ids.txt"], 1, UNTOUCHED, present={"ids.txt": b"abc\r\n\r\n\xe9\n"},
         says=P + "/F=ids.txt: line 3: invalid UTF-8", only="native"),
    case("/F= a list too large for the memory limit", ["/F=big.txt"], 1, UNTOUCHED, present={"big.txt": BIG_LIST},
         says=P + "/F=big.txt: the list of 40000 strings is too large for the memory limit of 16 MiB"),
    # modes
    case("both None writes nothing", ["/OMN", "/ONN"], 0, UNTOUCHED),
    case("AppEnd both", ["/OMAppEnd", "/ONa"], 0, (OLD_M + ASCII_M, OLD_N + ASCII_N)),
    case("None for NoMaskOut", ["/ONNone"], 0, (ASCII_M, OLD_N)),
    case("/OMReWrite is /OMR", ["/OMA", "/OMReWrite"], 0, (ASCII_M, ASCII_N)),
    # ranges: the records that begin in [start, end), each whole; the byte
    # before start tells whether a record begins there
    case("/R= a range of two records", ["/R=12,28"], 0, (b"abc\n", b"non-ascii \xe9\n")),
    case("/R= a start inside a record takes the next one", ["/R=13,25"], 0, (b"abc\n", b"")),
    case("/R= a start inside a run of line ends", ["/R=34,38"], 0, (b"xyz\n", b"")),
    case("/R= the last record runs past end", ["/R=45,46"], 0, (b"last-no-eol", b"")),
    case("/R=start, to the input's end", ["/R=37,"], 0, (b"xyz\nx\x00y\nlast-no-eol", b"")),
    case("/R=0, is the whole input", ["/R=0,"], 0, (ASCII_M, ASCII_N)),
    case("/R= a range with no record empties ReWrite outputs", ["/R=3,12"], 0, (b"", b"")),
    case("/R= a range with no record leaves AppEnd outputs", ["/R=3,12", "/ONA"], 0, (b"", OLD_N)),
    case("/R= a range past the size holds no record", ["/R=100,200"], 0, (b"", b"")),
    case("/R= the largest start", ["/R=18446744073709551615,"], 0, (b"", b"")),
    case("/R= an empty input is still empty", ["/I=empty.txt", "/R=0,5"], 4, UNTOUCHED,
         says=P + "the input file 'empty.txt' is empty; no output was changed"),
    case("/R= on a stream is refused", ["/I=-", "/R=0,"], 3, UNTOUCHED, stdin=INPUT, only="native",
         says=P + "cannot know the size of the input file (standard input): not a regular file (a pipe or a device)"),
    case("/R= on a pipe by its name is refused", ["/I=/dev/stdin", "/R=5,9"], 3, UNTOUCHED, stdin=INPUT,
         only="native",
         says=P + "cannot know the size of the input file (standard input): not a regular file (a pipe or a device)"),
    *[case(f"malformed range {arg!r}", [arg], 1, UNTOUCHED,
           says=P + arg + ": a range expected: =start,end or =start, in bytes, start not above end")
      for arg in ["/R", "/R=", "/R=5", "/R=,5", "/R=a,5", "/R=-1,5", "/R=5,3", "/R=1,2x", "/R=1, 2",
                  "/R=18446744073709551616,", "/R=0,18446744073709551616"]],
    # paths and run results
    case("path keeps later =", ["/M=a=b.txt"], 0, (OLD_M, ASCII_N), {"a=b.txt": ASCII_M}),
    case("path with blanks", ["/N=my out.txt"], 0, (ASCII_M, OLD_N), {"my out.txt": ASCII_N}),
    case("empty input path", ["/I="], 2, UNTOUCHED, says=P + "cannot open the input file '': empty path",
         waits=True),
    case("missing input", ["/I=missing.txt"], 2, UNTOUCHED,
         says=P + "cannot open the input file 'missing.txt': No such file or directory", waits=True),
    case("a folder as the input", ["/I=."], 2, UNTOUCHED, says=P + "cannot open the input file '.': Is a directory",
         waits=True),
    case("empty input", ["/I=empty.txt"], 4, UNTOUCHED, says=P + "the input file 'empty.txt' is empty; no output was changed"),
    case("output is the input", ["/M=input.txt"], 5, (OLD_M, OLD_N), {"input.txt": INPUT},
         says=P + "cannot open the MaskOut file 'input.txt': " + IN_USE, waits=True),
    # a refused NoMaskOut leaves MaskOut, opened first, as it was
    case("both outputs one file", ["/N=mask.txt"], 5, UNTOUCHED,
         says=P + "cannot open the NoMaskOut file 'mask.txt': " + IN_USE, waits=True),
    case("empty output path", ["/N="], 5, UNTOUCHED, says=P + "cannot open the NoMaskOut file '': empty path", waits=True),
    case("NoMaskOut is the input", ["/N=input.txt"], 5, UNTOUCHED, {"input.txt": INPUT},
         says=P + "cannot open the NoMaskOut file 'input.txt': " + IN_USE, waits=True),
    case("an output in a missing folder", ["/M=out/m.txt"], 5, (OLD_M, OLD_N),
         says=P + "cannot open the MaskOut file 'out/m.txt': No such file or directory", waits=True),
    # a device that refuses every write: NoMaskOut, written first, is not
    # replaced either, for the run failed
    case("a write the system refuses", ["/M=/dev/full"], 6, UNTOUCHED,
         says=P + "cannot write the MaskOut file '/dev/full': No space left on device", only="native", waits=True),
    # A killed run's file beside an output is named, kept and not touched:
    # after a kill during the keeps it holds the only copy of the old bytes.
    case("a killed run's file beside MaskOut", [], 0, (ASCII_M, ASCII_N), {".mask.txt.vendrel-Ab12Cd": b"old\n"},
         present={".mask.txt.vendrel-Ab12Cd": b"old\n"}, only="native", waits=True,
         says=[KILLED.format(".mask.txt.vendrel-Ab12Cd", "mask.txt")]),
    case("a killed run's file in an output's folder", ["/N=out/n.txt"], 0, (ASCII_M, OLD_N),
         {"out/n.txt": ASCII_N, "out/.n.txt.vendrel-Zz9900": b"new\n"},
         present={"out/n.txt": b"", "out/.n.txt.vendrel-Zz9900": b"new\n"}, only="native", waits=True,
         says=[KILLED.format("out/.n.txt.vendrel-Zz9900", "out/n.txt")]),
    # the standard streams by name: a pipe is read to its end, standard
    # output written where it stands
    case("standard input, a pipe", ["/I=/dev/stdin"], 0, (ASCII_M, ASCII_N), stdin=INPUT, only="native"),
    case("standard input, an empty pipe", ["/I=/dev/stdin"], 4, UNTOUCHED,
         says=P + "the input file (standard input) is empty; no output was changed", only="native"),
    case("MaskOut to standard output", ["/M=/dev/stdout"], 0, (OLD_M, ASCII_N), stdout=ASCII_M, only="native"),
    # "-" for the standard streams (Linux); "./-" and, on Windows, "-" are files
    case("/I=- reads standard input", ["/I=-"], 0, (ASCII_M, ASCII_N), stdin=INPUT, only="native"),
    case("/M=- writes standard output", ["/M=-"], 0, (OLD_M, ASCII_N), stdout=ASCII_M, files={"-": None},
         only="native"),
    case("/N=- writes standard output", ["/N=-"], 0, (ASCII_M, OLD_N), stdout=ASCII_N, files={"-": None},
         only="native"),
    case("a pipe in and out", ["/I=-", "/S=abc", "/M=-", "/ONN"], 0, UNTOUCHED, stdin=INPUT, stdout=b"abc\nabcde\n\n\r\n",
         only="native"),
    case("both outputs on standard output", ["/M=-", "/N=-"], 5, UNTOUCHED, only="native",
         says=P + "MaskOut and NoMaskOut cannot both be standard output"),
    case("both outputs on standard output by its name", ["/M=/dev/stdout", "/N=-"], 5, UNTOUCHED, only="native",
         says=P + "MaskOut and NoMaskOut cannot both be standard output"),
    case("both -, one of them None", ["/M=-", "/N=-", "/ONN"], 0, UNTOUCHED, stdout=ASCII_M, only="native"),
    case("an empty standard input", ["/I=-", "/M=-"], 4, UNTOUCHED, stdin=b"", only="native",
         says=P + "the input file (standard input) is empty; no output was changed"),
    case("./- is a file called -", ["/M=./-"], 0, (OLD_M, ASCII_N), {"-": ASCII_M}),
    case("Windows: - is a file called -", ["/M=-"], 0, (OLD_M, ASCII_N), {"-": ASCII_M}, only="windows"),
    case("Windows: /I=- looks for a file called -", ["/I=-"], 2, UNTOUCHED, only="windows"),
    # /V: one line of counts after a run that ends done, the time as it was
    case("/V counts each output", ["/V"], 0, (ASCII_M, ASCII_N), only="native",
         says=re.compile(re.escape(P + f"MaskOut 6 records {len(ASCII_M)} bytes, NoMaskOut 1 records 12 bytes, ")
                         + r"\d+\.\d\d s")),
    case("/V names a None output dropped", ["/ONN", "/Vanything"], 0, (ASCII_M, OLD_N), only="native",
         says=re.compile(re.escape(P + f"MaskOut 6 records {len(ASCII_M)} bytes, NoMaskOut (dropped) 1 records 12 "
                                       "bytes, ") + r"\d+\.\d\d s")),
    case("/V says nothing after a failed run", ["/V", "/I=missing.txt"], 2, UNTOUCHED, only="native",
         says=P + "cannot open the input file 'missing.txt': No such file or directory"),
    case("/V says nothing after an empty input", ["/V", "/I=empty.txt"], 4, UNTOUCHED, only="native",
         says=P + "the input file 'empty.txt' is empty; no output was changed"),
    case("Windows: /V and /P+ are accepted and say nothing", ["/V", "/P+"], 0, (ASCII_M, ASCII_N), only="windows"),
    # /P: a run shorter than a second shows nothing, even with /P+
    case("/P+ on a short run", ["/P+"], 0, (ASCII_M, ASCII_N)),
    case("/P-", ["/P-x"], 0, (ASCII_M, ASCII_N)),
    case("/P without a sign", ["/P"], 1, UNTOUCHED, says=P + "/P: '+' or '-' expected after 'P'"),
    # the two arguments that answer on standard output (natively; Windows stays silent)
    case("--version", ["--version"], 0, UNTOUCHED, stdout=VERSION_TEXT, only="native"),
    case("--help", ["--help"], 0, UNTOUCHED, stdout=b"Usage: Vendrel_c [option]...\n", only="native"),
    # A usage or version that cannot be written is a failed write like any other.
    case("--version on a full disk", ["--version"], 6, UNTOUCHED, stdout_to="full", only="native",
         says=P + "cannot write standard output: No space left on device"),
    case("--help on a full disk", ["--help"], 6, UNTOUCHED, stdout_to="full", only="native",
         says=P + "cannot write standard output: No space left on device"),
    case("--version with standard output closed", ["--version"], 6, UNTOUCHED, stdout_to="closed", only="native",
         says=P + "cannot write standard output: Bad file descriptor"),
    case("--help with standard output closed", ["--help"], 6, UNTOUCHED, stdout_to="closed", only="native",
         says=P + "cannot write standard output: Bad file descriptor"),
    case("--help after a refusal is not looked at", ["/?", "--help"], 63, UNTOUCHED, says=P + "/?: unknown option '?'"),
    case("-h is no help", ["-h"], 104, UNTOUCHED, says=P + "-h: unknown option 'h'"),
    case("--Version is no version", ["--Version"], 45, UNTOUCHED, says=P + "--Version: unknown option '-'"),
    case("Windows: --help is 45", ["--help"], 45, UNTOUCHED, only="windows"),
    # Windows: an argument without an exact form in the code page (1252 under
    # the tests' Wine) is refused before any file is touched; a best-fit
    # look-alike would name another file or another text
    case("ā is no a", ["/M=\u0101.txt"], 1, UNTOUCHED, {"a.txt": b"keep me\n", "\u0101.txt": None}, only="windows"),
    case("full-width dots and slash are no ../", ["/M=\uff0e\uff0e\uff0fescaped.txt"], 1, UNTOUCHED,
         {"../escaped.txt": None}, only="windows"),
    case("the division slash is no /", ["/M=\u2215x.txt"], 1, UNTOUCHED, {"/x.txt": None}, only="windows"),
    case("Ж is no ?", ["/S=\u0416"], 1, UNTOUCHED, only="windows"),
    case("ā in a set is no a", ["/A-\u0101bc"], 1, UNTOUCHED, only="windows"),
    case("é has a form: é.txt", ["/M=\xe9.txt"], 0, (OLD_M, ASCII_N), {"\xe9.txt": ASCII_M}, only="windows"),
    # Windows: an output that names a device is no file on a disk; it is
    # refused before anything is emptied or created (else its records would
    # be thrown away, or sent to a serial port)
    case("nul.txt is the null device", ["/M=nul.txt"], 5, UNTOUCHED, {"nul.txt": None}, only="windows"),
    case("aux.log is a device", ["/M=aux.log"], 5, UNTOUCHED, {"aux.log": None}, only="windows"),
    case("com1.csv is a serial port", ["/M=com1.csv"], 5, UNTOUCHED, {"com1.csv": None}, only="windows"),
    case("NUL: with its colon", ["/M=NUL:"], 5, UNTOUCHED, only="windows"),
    case("the device namespace", ["/M=\\\\.\\NUL"], 5, UNTOUCHED, only="windows"),
    case("a device as an AppEnd NoMaskOut", ["/N=NUL.txt", "/OMA"], 5, UNTOUCHED, only="windows"),
    case("a device in a folder, two extensions", ["/N=.\\Nul.tar.gz"], 5, UNTOUCHED, only="windows"),
    case("a missing MaskOut is not left behind", ["/M=new.txt", "/N=nul"], 5, UNTOUCHED, {"new.txt": None},
         only="windows"),
    # Windows: Wine's Z: drive reaches /dev/full, whose every write fails:
    # the run fails and changes nothing, whatever the modes
    case("a write the system refuses, ReWrite", ["/N=Z:\\dev\\full"], 6, UNTOUCHED, only="windows"),
    case("a write the system refuses, AppEnd cut back", ["/M=Z:\\dev\\full", "/ONA"], 6, UNTOUCHED,
         only="windows"),
    case("a write the system refuses, MaskOut created", ["/M=new.txt", "/N=Z:\\dev\\full"], 6, UNTOUCHED,
         {"new.txt": None}, only="windows"),
]


def snapshot(path):
    """What a file outside the case folder is before a run, to tell whether
    the run made or changed it."""
    try:
        st = os.stat(path)
        return (st.st_size, st.st_mtime_ns)
    except FileNotFoundError:
        return None


def run_case(work, program, runner, c):
    folder = os.path.join(work, "case")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for file_name, data in (("input.txt", INPUT), ("mask.txt", OLD_M), ("nomask.txt", OLD_N), ("empty.txt", b""),
                            ("a.txt", b"keep me\n"), *c.present.items()):
        os.makedirs(os.path.dirname(os.path.join(folder, file_name)), exist_ok=True)
        with open(os.path.join(folder, file_name), "wb") as f:
            f.write(data)
    outside = {name: snapshot(os.path.join(folder, name)) for name, data in c.files.items() if data is None}
    env = dict(os.environ)
    if runner:
        # Wine turns UTF-8 arguments into wide text, and the program converts
        # them to its ANSI code page (1252 here), where é is the byte 0xE9.
        env["LANG"] = env["LC_ALL"] = "C.UTF-8"
        command = runner + [program] + [a.encode("utf-8") for a in c.argv]
    else:
        # The bytes themselves, as a shell passes them; the system's reasons in English.
        env["LANG"] = env["LC_ALL"] = "C"
        command = [program] + [a.encode("latin-1") for a in c.argv]
    stdout, close_stdout = subprocess.PIPE, None
    if c.stdout_to == "full":
        stdout = open("/dev/full", "wb")
    elif c.stdout_to == "closed":
        def close_stdout():
            os.close(1)
    done = subprocess.run(command, cwd=folder, env=env, input=c.stdin, stdout=stdout,
                          stderr=subprocess.PIPE, timeout=120, preexec_fn=close_stdout)
    if stdout is not subprocess.PIPE:
        stdout.close()
    done.stdout = done.stdout or b""
    problems = []
    if done.returncode != c.code:
        problems.append(f"exit code {done.returncode}, expected {c.code}")
    if not runner:
        if c.stdout_to:
            pass  # nothing is read back from /dev/full or a closed descriptor
        elif c.argv == ["--help"]:
            if not done.stdout.startswith(c.stdout) or b"/S=text" not in done.stdout or b"/E=pattern" not in done.stdout:
                problems.append(f"printed {done.stdout!r} as the usage")
        elif done.stdout != c.stdout:
            problems.append(f"printed {done.stdout!r}, expected {c.stdout!r}")
        lines = done.stderr.decode("latin-1").splitlines()
        says = [c.says] if isinstance(c.says, (str, re.Pattern)) else c.says
        # A refused command line (1 or a byte's code, never a failed run's
        # 2 to 7) points to --help on a line of its own.
        if c.code == 1 or c.code > 7:
            if lines[-1:] != [TRY_HELP]:
                problems.append(f"said {lines!r}, without {TRY_HELP!r} at the end")
            lines = lines[:-1]
        if c.waits and not REPORT_FILLED:
            says = None
            if c.code == 0:
                lines = []  # the killed runs' files: not told yet
        if c.code == 0 and lines and says is None:
            problems.append(f"wrote {lines!r} to stderr on success")
        if c.code != 0 and says is None and (len(lines) != 1 or not lines[0].startswith(P)):
            problems.append(f"wrote {lines!r} to stderr, expected one line")
        if says is not None and len(says) == 1 and isinstance(says[0], re.Pattern):
            if len(lines) != 1 or not says[0].fullmatch(lines[0]):
                problems.append(f"said {lines!r}, expected {says[0].pattern!r}")
        elif says is not None and lines != says:
            problems.append(f"said {lines!r}, expected {says!r}")
    left = [name for name in os.listdir(folder) if ".vendrel-" in name and name not in c.present]
    if left:
        problems.append(f"left the new files {left}")
    mask, nomask = c.outputs
    expected_files = {"mask.txt": mask, "nomask.txt": nomask, **c.files}
    for file_name, data in expected_files.items():
        path = os.path.join(folder, file_name)
        if data is None:
            if snapshot(path) != outside[file_name]:
                problems.append(f"{os.path.normpath(path)} was made or changed")
            continue
        got = open(path, "rb").read() if os.path.exists(path) else None
        if got != data:
            problems.append(f"{file_name} holds {got!r}, expected {data!r}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--runner", default="")
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    runner = [os.path.abspath(args.runner)] if args.runner else []
    program = os.path.abspath(args.program)
    os.makedirs(args.work, exist_ok=True)
    failed = 0
    system = "windows" if runner else "native"
    cases = [c for c in CASES if c.only in (None, system)]
    for c in cases:
        problems = run_case(args.work, program, runner, c)
        if problems:
            failed += 1
            print(f"FAIL {c.name} {c.argv!r}: " + "; ".join(problems))
    waiting = [c.name for c in cases if c.waits and not runner and not REPORT_FILLED]
    if waiting:
        print(f"SKIP the lines of {len(waiting)} cases, until the engine fills the run's report: " + ", ".join(waiting))
    print(f"{len(cases) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
