#!/usr/bin/env python3
"""Checks that every #include of the source tree points down the layer table.

The table is cmake/layers.txt: one line per folder with its layer number and
the folders whose libraries it links. A file may include from its own folder
and from any folder its library reaches through those links; every link must
point to a lower layer. The tests of tests/<folder>/ follow the rules of
<folder> (and may use tests/support/ and the tests of the folders below).

Prints one line per fault ("file:line: ...") and exits 1 when there is any.
Usage: check_layers.py [repository root]
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE = re.compile(r"\.(h|hpp|c|cc|cpp)$")
# Test folders that are not a library's suite, and the layer they stand on
# (browser: the web interface's pages, driven in a browser; lint: the lint
# of the pages' scripts).
TEST_EXTRA = {"helpers": "platform", "plugins": "sdk", "browser": "web", "lint": "web"}


def read_table(path):
    layers, links, faults = {}, {}, []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].split()
            if not line:
                continue
            if len(line) < 2 or not line[1].isdigit():
                faults.append(f"{path}:{number}: expected '<folder> <layer> <links>...'")
                continue
            layers[line[0]] = int(line[1])
            links[line[0]] = line[2:]
    for folder, deps in links.items():
        for dep in deps:
            if dep not in layers:
                faults.append(f"{path}: {folder} links {dep}, which is not in the table")
            elif layers[dep] >= layers[folder]:
                faults.append(f"{path}: {folder} (layer {layers[folder]}) links {dep} (layer {layers[dep]}), "
                              "which is not below it")
    return layers, links, faults


def reachable(links):
    reach = {}

    def visit(folder, seen):
        if folder in reach:
            return reach[folder]
        out = set()
        for dep in links.get(folder, []):
            if dep in seen:
                continue
            out.add(dep)
            out |= visit(dep, seen | {dep})
        reach[folder] = out
        return out

    for folder in links:
        visit(folder, {folder})
    return reach


def source_files(folder):
    for base, dirs, names in os.walk(folder):
        dirs.sort()
        for name in sorted(names):
            if SOURCE.search(name):
                yield os.path.join(base, name)


def check_file(root, path, own, allowed, allowed_tests, layers, faults):
    rel = os.path.relpath(path, root)
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = m.group(1)
            parts = target.split("/")
            if len(parts) < 2:
                continue  # a header of the same folder named without its folder
            top = parts[0]
            if top == "tests":
                sub = parts[1] if len(parts) > 2 else ""
                if allowed_tests is None:
                    faults.append(f"{rel}:{number}: includes {target}: code outside tests/ never includes tests")
                elif sub != "support" and sub not in allowed_tests:
                    faults.append(f"{rel}:{number}: includes {target}: the tests of {own} may use tests/support "
                                  f"and the tests of {', '.join(sorted(allowed_tests)) or 'no other folder'}")
                continue
            if top not in layers:
                if os.path.isdir(os.path.join(root, top)) and top not in ("bench", "data", "scripts", "cmake"):
                    faults.append(f"{rel}:{number}: includes {target}: folder {top}/ is not in cmake/layers.txt")
                continue
            if top != own and top not in allowed:
                where = f"layer {layers[top]}"
                faults.append(f"{rel}:{number}: includes {target} ({top}, {where}) but {own} "
                              f"(layer {layers[own]}) may only use {', '.join(sorted(allowed)) or 'nothing else'}")


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    layers, links, faults = read_table(os.path.join(root, "cmake", "layers.txt"))
    reach = reachable(links)
    for folder in layers:
        path = os.path.join(root, folder)
        if not os.path.isdir(path):
            continue
        for f in source_files(path):
            check_file(root, f, folder, reach[folder], None, layers, faults)
    tests = os.path.join(root, "tests")
    if os.path.isdir(tests):
        for sub in sorted(os.listdir(tests)):
            path = os.path.join(tests, sub)
            if not os.path.isdir(path) or sub == "support":
                continue
            own = TEST_EXTRA.get(sub, sub)
            if own not in layers:
                faults.append(f"tests/{sub}/: no folder {sub}/ in cmake/layers.txt for these tests")
                continue
            allowed = reach[own]
            allowed_tests = ({own} | allowed) & set(os.listdir(tests))
            for f in source_files(path):
                check_file(root, f, own, allowed, allowed_tests | {sub}, layers, faults)
    # A folder of code that the table does not name would escape the check.
    for top in sorted(os.listdir(root)):
        if top.startswith(".") or top in layers or top in ("tests", "bench", "data", "scripts", "cmake", "build") or not os.path.isdir(os.path.join(root, top)):
            continue
        if top.startswith("build"):
            continue
        if any(True for _ in source_files(os.path.join(root, top))):
            faults.append(f"{top}/: holds code but is not in cmake/layers.txt")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) point the wrong way", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
