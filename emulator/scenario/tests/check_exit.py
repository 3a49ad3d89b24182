#!/usr/bin/env python3
"""Runs a command and checks its exit status and that its output matches a regular expression.

usage: check_exit.py STATUS REGEX -- COMMAND...
"""
import re
import subprocess
import sys


def main() -> int:
    status = int(sys.argv[1])
    pattern = re.compile(sys.argv[2], re.MULTILINE)
    command = sys.argv[sys.argv.index("--") + 1:]
    done = subprocess.run(command, capture_output=True, text=True, timeout=300)
    output = done.stdout + done.stderr
    sys.stdout.write(output)
    if done.returncode != status:
        print(f"check_exit: exit status {done.returncode}, expected {status}")
        return 1
    if not pattern.search(output):
        print(f"check_exit: output does not match {sys.argv[2]!r}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
