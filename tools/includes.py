#!/usr/bin/env python3
"""Spells every quoted include from the repository root.

Includes used to be written three ways: from the repository root
("platform/kit/Console.h"), from platform/ ("kit/Exception.h") or from src/ or
the including file's own folder ("Bytes.h", "Command.h"). This rewrites each
one to the path of the file it names, from the repository root, so that the
per-library include directories of CMakeLists.txt decide what a file may use,
and keeps each run of quoted includes in alphabetical order.
It resolves a name as the compiler did: first the including file's folder,
then the old roots. Run it from anywhere; it changes files in place and
lists them. Files already in the one spelling are left as they are.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ["src", "platform", "tests", "bench"]
OLD_ROOTS = ["", "platform", "src"]
INCLUDE = re.compile(r'^(\s*#\s*include\s*)"([^"]+)"', re.M)
QUOTED = re.compile(r'^#include "[^"]+"$')


def resolve(including, name):
    here = os.path.dirname(including)
    local = os.path.normpath(os.path.join(here, name))
    if os.path.isfile(os.path.join(ROOT, local)):
        return local
    found = {os.path.normpath(os.path.join(r, name)) for r in OLD_ROOTS
             if os.path.isfile(os.path.join(ROOT, r, name))}
    if len(found) != 1:
        raise SystemExit(f"{including}: cannot place \"{name}\" (candidates: {sorted(found)})")
    return found.pop()


def sort_blocks(text):
    """Each run of consecutive quoted includes in alphabetical order."""
    lines = text.split("\n")
    out, run = [], []
    for line in lines + [None]:
        if line is not None and QUOTED.match(line):
            run.append(line)
            continue
        out += sorted(run)
        run = []
        if line is not None:
            out.append(line)
    return "\n".join(out)


def main():
    changed = []
    for folder in FOLDERS:
        for dirpath, _, names in os.walk(os.path.join(ROOT, folder)):
            for n in sorted(names):
                if not n.endswith((".cpp", ".h")):
                    continue
                path = os.path.relpath(os.path.join(dirpath, n), ROOT)
                with open(os.path.join(ROOT, path), encoding="utf-8") as f:
                    text = f.read()
                new = sort_blocks(INCLUDE.sub(lambda m: f'{m.group(1)}"{resolve(path, m.group(2))}"', text))
                if new != text:
                    with open(os.path.join(ROOT, path), "w", encoding="utf-8") as f:
                        f.write(new)
                    changed.append(path)
    for path in changed:
        print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
