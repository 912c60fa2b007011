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
an include climbs with "../" anywhere, when the modules of src/ and platform/
include each other in a circle, or when a source of src/ defines functions of
another module's header. A module is a header and the source of the same name
counted as one; a source of src/ without a header of its own counts with the
module whose functions it defines (NetworkDns.cpp with Network), so that the
graph of includes is the graph of definitions and no circle hides in a
source that includes what its header does not. CI runs it first.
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


MODULE_FOLDERS = ["src", "platform"]
# A declaration at any depth: "class Network {", "namespace Shell {",
# "struct UsageBlock {" (not a forward declaration).
DECLARES = re.compile(r'^\s*(?:class|struct|namespace)\s+(\w+)\b[^;]*$', re.M)
# A definition outside any class body, written from the first column with its
# name qualified: "void Command::Wait(int seconds) {", "std::string Kernel::user;".
DEFINES = re.compile(r'^(?![ \t#/}]|using\b|namespace\b|return\b)[^\n(){}=;]*?\b(\w+)::~?\w+\s*(?:\(|=|;|\{)', re.M)


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read()


def definers(paths):
    """Each name a header of src/ alone declares, with its module."""
    owners = {}
    for path in paths:
        if path.endswith(".h"):
            for name in set(DECLARES.findall(read(path))):
                owners.setdefault(name, set()).add(os.path.splitext(path)[0])
    return {name: mods.pop() for name, mods in owners.items() if len(mods) == 1}


def modules(paths, problems):
    """Each file's module: its own name without the extension, or for a
    source of src/ without a header, the module whose functions it defines."""
    system = [p for p in paths if p.startswith("src" + os.sep)]
    owner = definers(system)
    module = {p: os.path.splitext(p)[0] for p in paths}
    for path in system:
        if not path.endswith(".cpp"):
            continue
        own = os.path.splitext(path)[0]
        defined = {owner[n] for n in DEFINES.findall(read(path)) if n in owner} - {own}
        if os.path.isfile(os.path.join(ROOT, own + ".h")):
            problems += [f"{path}: defines functions of {m}.h; a header's functions live in its own source"
                         for m in sorted(defined)]
        elif len(defined) == 1:
            module[path] = defined.pop()
        elif defined:
            problems.append(f"{path}: defines functions of {', '.join(sorted(defined))}; give each its own source")
    return module


def check():
    problems = []
    paths = list(sources())
    for path in paths:
        problems += [f"{path}: includes \"{n}\" through \"../\"; spell it from the repository root"
                     for n in includes(path) if "../" in n or n.startswith("..")]
    checked = [p for p in paths if p.split(os.sep)[0] in MODULE_FOLDERS]
    module = modules(checked, problems)
    graph = {}
    for path in checked:
        edges = graph.setdefault(module[path], set())
        for n in includes(path):
            target = os.path.normpath(n)
            if target in module and module[target] != module[path]:
                edges.add(module[target])
    for group in circles(graph):
        problems.append("modules include each other in a circle: " + ", ".join(group))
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
