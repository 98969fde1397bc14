#!/usr/bin/env python3
"""The bash completion file, loaded into a bash of its own: what it offers
for a few partial words, as bash would put them in place (the part after
the last word break, such as '=')."""
import argparse
import os
import subprocess
import sys
import tempfile

# The partial word, and the offers as bash gets them.
CASES = [
    ("/OM", ["/OMR", "/OMA", "/OMN"]),
    ("/on", ["/onr", "/ona", "/onn"]),
    ("/P", ["/P+", "/P-"]),
    ("/C", ["/C+", "/C-"]),
    ("/L", ["/LN", "/LX"]),
    ("/", ["/I=", "/M=", "/N=", "/OMR", "/OMA", "/OMN", "/ONR", "/ONA", "/ONN", "/A+", "/A-", "/S=", "/LN", "/LX",
           "/E=", "/F=", "/C+", "/C-", "/U+", "/U-", "/P+", "/P-", "/V", "/R="]),
    ("--v", ["--version"]),
    ("-e", ["-e="]),
    ("/Q", []),
    ("/S=ERR", []),      # a text is the user's own
    ("/R=0,", []),
    ("/I=lo", ["logs", "log.txt"]),      # after '=', bash replaces the name alone
    ("/N=logs/", ["logs/app.log", "logs/old.log"]),
    ("/f=ids", ["ids.txt"]),
    ("/M=nothing-here", []),
]

SCRIPT = r'''
source "$1"
function=$(complete -p Vendrel_c | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
shift
for word in "$@"; do
    COMP_LINE="Vendrel_c /A+ $word"
    COMP_POINT=${#COMP_LINE}
    COMP_WORDS=(Vendrel_c /A+ "$word")
    COMP_CWORD=2
    COMPREPLY=()
    "$function" Vendrel_c "$word" /A+
    printf '%s\0' "${#COMPREPLY[@]}" "${COMPREPLY[@]}"
done
'''


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--completion", required=True)
    args = parser.parse_args()
    problems = []
    with tempfile.TemporaryDirectory() as folder:
        os.makedirs(os.path.join(folder, "logs"))
        for name in ("log.txt", "ids.txt", "logs/app.log", "logs/old.log"):
            open(os.path.join(folder, name), "w").close()
        done = subprocess.run(["bash", "--norc", "--noprofile", "-c", SCRIPT, "bash",
                               os.path.abspath(args.completion)] + [w for w, _ in CASES],
                              cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0 or done.stderr:
        problems.append(f"bash exited {done.returncode}: {done.stderr.decode()!r}")
    fields = done.stdout.decode().split("\0")
    for word, expected in CASES:
        if not fields or not fields[0].isdigit():
            problems.append(f"{word!r}: no answer")
            break
        count = int(fields[0])
        offers, fields = fields[1:1 + count], fields[1 + count:]
        if sorted(offers) != sorted(expected):
            problems.append(f"{word!r}: offers {offers!r}, expected {expected!r}")
    for p in problems:
        print("FAIL " + p)
    print(f"{len(CASES)} words, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
