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

With --check it changes nothing and fails (status 1, naming the files) when
an include climbs with "../" anywhere, or when the modules of src/ (a header
and the source of the same name counted as one) include each other in a
circle. CI runs it first.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ["src", "platform", "tests", "bench"]
OLD_ROOTS = ["", "platform", "src"]
INCLUDE = re.compile(r'^(\s*#\s*include\s*)"([^"]+)"', re.M)
QUOTED = re.compile(r'^#include "[^"]+"$')
INCLUDE_NAME = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.M)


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


def sources():
    """Every C++ file of the checked folders, from the repository root."""
    for folder in FOLDERS:
        for dirpath, _, names in os.walk(os.path.join(ROOT, folder)):
            for n in sorted(names):
                if n.endswith((".cpp", ".h")):
                    yield os.path.relpath(os.path.join(dirpath, n), ROOT)


def includes(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return INCLUDE_NAME.findall(f.read())


def circles(graph):
    """The strongly connected groups of more than one module (or a module
    that includes itself), by Tarjan's algorithm, each sorted."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(graph.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1 or v in graph.get(v, ()):
                found.append(sorted(group))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)
    return found


def check():
    problems = []
    graph = {}
    for path in sources():
        names = includes(path)
        problems += [f"{path}: includes \"{n}\" through \"../\"; spell it from the repository root"
                     for n in names if "../" in n or n.startswith("..")]
        if path.startswith("src" + os.sep):
            module = os.path.splitext(path)[0]
            edges = graph.setdefault(module, set())
            for n in names:
                if n.startswith("src/"):
                    target = os.path.splitext(os.path.normpath(n))[0]
                    if target != module:
                        edges.add(target)
    for group in circles(graph):
        problems.append("src/ modules include each other in a circle: " + ", ".join(group))
    for p in problems:
        print(p)
    return 1 if problems else 0


def main():
    if sys.argv[1:] == ["--check"]:
        return check()
    if sys.argv[1:]:
        raise SystemExit("usage: includes.py [--check]")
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
