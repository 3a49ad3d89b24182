#!/usr/bin/env python3
"""Checks the emulator's include graph: every quoted include of an emulator header is
path-qualified from the include root emulator/ ("core/machine.h"), names a file that exists, and
goes from a folder to the same folder or to a lower layer, never sideways or up.

Usage: check_layers.py ROOT      checks ROOT/emulator (and the tests and fuzz targets using it)
       check_layers.py --self-test
Exit 0 when clean, 1 with one line per offending include.
"""
import os
import re
import sys
import tempfile

# Lowest layer first. A folder may include from its own folder and from folders of lower rows;
# folders on one row are peers and must not include each other. A folder's tests/ belong to it.
LAYERS = [
    ["util"],        # header-only helpers
    ["seams"],       # interfaces between the core and the models, and the debugger's view
    ["models"],      # device models
    ["core"],        # CPU, NVIC, clock, run loop
    ["board"],       # core + models assembled, event log, run report
    ["endpoints"],   # host sockets, ptys, UART bridges
    ["trace", "oracle", "faults"],  # observers of and injections into the board
    ["gdb", "scenario"],  # the debugger stub, scenario files and their runner
    ["serve"],       # the browser view (a front end)
    ["cli"],         # the quorvel-sim command: wires everything
]
RANK = {folder: row for row, folders in enumerate(LAYERS) for folder in folders}

# Code outside emulator/ that includes emulator headers; it sits above every layer.
CLIENT_DIRS = ["tests/system", "tests/reliability", "fuzz/emulator"]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")


def sources(top):
    for directory, _, files in os.walk(top):
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(directory, name)


def check(root):
    emulator = os.path.join(root, "emulator")
    headers = {}
    for path in sources(emulator):
        headers.setdefault(os.path.basename(path), os.path.relpath(path, emulator))
    problems = []
    folders = sorted(d for d in os.listdir(emulator)
                     if any(True for _ in sources(os.path.join(emulator, d))))
    for folder in folders:
        if folder not in RANK:
            problems.append(f"emulator/{folder}/: folder has no layer in tools/check_layers.py")

    def check_file(path, own_folder):
        text = open(path, encoding="utf-8", errors="replace").read()
        shown = os.path.relpath(path, root)
        for match in INCLUDE.finditer(text):
            target = match.group(1)
            line = text.count("\n", 0, match.start()) + 1
            where = f"{shown}:{line}: \"{target}\""
            if "/" not in target:
                if target in headers:
                    problems.append(f"{where}: not path-qualified, write \"{headers[target]}\"")
                continue  # a header of the including folder outside emulator/ (fuzz_support.h)
            top = target.split("/", 1)[0]
            if top not in RANK:
                continue  # not an emulator header (driver-layer, utils/uartstdio.h, ...)
            if not os.path.isfile(os.path.join(emulator, target)):
                problems.append(f"{where}: no such file under emulator/")
                continue
            if own_folder is None or top == own_folder:
                continue
            if RANK[top] >= RANK[own_folder]:
                kind = "a peer" if RANK[top] == RANK[own_folder] else "a higher layer"
                problems.append(f"{where}: {own_folder}/ includes {top}/, {kind}")

    for folder in folders:
        for path in sources(os.path.join(emulator, folder)):
            check_file(path, folder if folder in RANK else None)
    for client in CLIENT_DIRS:
        top = os.path.join(root, client)
        if os.path.isdir(top):
            for path in sources(top):
                check_file(path, None)
    return problems


def self_test():
    """The checker must catch each kind of fault in a small tree, and pass a clean one."""
    cases = {
        "clean": ('models/a.h', '#include "seams/s.h"\n', 0),
        "upward": ('models/a.h', '#include "core/c.h"\n', 1),
        "peer": ('trace/t.h', '#include "faults/f.h"\n', 1),
        "unqualified": ('core/c.h', '#include "s.h"\n', 1),
        "missing": ('core/c.h', '#include "seams/gone.h"\n', 1),
    }
    failures = 0
    for name, (path, text, expected) in cases.items():
        with tempfile.TemporaryDirectory() as root:
            for folder in RANK:
                os.makedirs(os.path.join(root, "emulator", folder))
            for base in ["seams/s.h", "core/c.h", "faults/f.h"]:
                open(os.path.join(root, "emulator", base), "w").close()
            with open(os.path.join(root, "emulator", path), "w") as out:
                out.write(text)
            found = len(check(root))
            if found != expected:
                print(f"self-test {name}: {found} problems, expected {expected}")
                failures += 1
    print("self-test: " + ("FAIL" if failures else f"PASS ({len(cases)} cases)"))
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    problems = check(argv[1])
    for problem in problems:
        print(problem)
    if problems:
        print(f"check_layers: {len(problems)} offending includes")
        return 1
    print("check_layers: every include is qualified and goes down the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
