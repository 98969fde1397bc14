#!/usr/bin/env python3
"""The README as the package installs it: what only the source tree holds
(its scripts, its build folders, the developers' guide) is left out, and
the lines the README keeps for the installed copy in comments take its
place.

    <!-- source only -->      the lines up to the next
    <!-- end source only -->  are dropped, markers and all;
    <!-- installed: TEXT -->  becomes TEXT."""
import re
import sys

INSTALLED = re.compile(r"^<!-- installed: (.*) -->$")


def installed(text):
    out, dropping = [], False
    for line in text.splitlines(keepends=True):
        bare = line.rstrip("\n")
        if bare == "<!-- source only -->":
            if dropping:
                raise ValueError("a source-only block inside another")
            dropping = True
        elif bare == "<!-- end source only -->":
            if not dropping:
                raise ValueError("the end of a source-only block that did not begin")
            dropping = False
        elif not dropping:
            found = INSTALLED.match(bare)
            out.append(found.group(1) + "\n" if found else line)
    if dropping:
        raise ValueError("a source-only block without its end")
    # No run of blank lines where a block went.
    return re.sub(r"\n{3,}", "\n\n", "".join(out))


if __name__ == "__main__":
    source, target = sys.argv[1:3]
    with open(source, encoding="utf-8") as f:
        text = installed(f.read())
    with open(target, "w", encoding="utf-8") as f:
        f.write(text)
