#!/usr/bin/env python3
"""Fails when the headers of two units depend on each other, directly or
through others. A unit is a header and its source file of the same stem
(a public header under include/ and its source under src/ are one unit);
an edge runs from unit A to unit B when A's header or source includes B's
header. Two classes that use each other only in their source files (an
order context that builds packages, a package that reads its context) are
no fault; a circle that runs through a header is: neither header can then
be understood, or changed, without the other. Only the project's own
headers count.

    scripts/check-include-cycles.py [ROOT]
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.M)
DIRS = ("include", "src", "platform")


def units(root):
    """Maps a header's file name to its unit, and a unit to its files."""
    header_unit, files = {}, {}
    for top in DIRS:
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in names:
                stem, ext = os.path.splitext(name)
                if ext not in (".hpp", ".h", ".cpp"):
                    continue
                unit = stem
                files.setdefault(unit, []).append(os.path.join(folder, name))
                if ext in (".hpp", ".h"):
                    header_unit[name] = unit
    return header_unit, files


def edges(header_unit, files):
    """The unit graph, and the edges that start in a header."""
    graph, from_header = {}, set()
    for unit, paths in files.items():
        targets = set()
        for path in paths:
            with open(path, encoding="utf-8", errors="replace") as f:
                for included in INCLUDE.findall(f.read()):
                    other = header_unit.get(os.path.basename(included))
                    if other is not None and other != unit:
                        targets.add(other)
                        if not path.endswith(".cpp"):
                            from_header.add((unit, other))
        graph[unit] = targets
    return graph, from_header


def cycles(graph):
    """Strongly connected components of more than one unit (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(graph.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    header_unit, files = units(root)
    graph, from_header = edges(header_unit, files)
    found = [c for c in cycles(graph)
             if any((a, b) in from_header for a in c for b in c)]
    for component in found:
        print("units that include each other: " + ", ".join(component))
    if not found:
        print("no include cycles among %d units" % len(files))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
