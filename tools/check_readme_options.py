#!/usr/bin/env python3
"""Holds the README's option tables to what quorvel-sim --help prints.

Each table follows a line that names the help command it mirrors (`quorvel-sim --help` or
`quorvel-sim serve --help`). Every option the help lists must stand in the table's first column,
and the table names no option the help does not list. Exit status 1 on any difference.

Usage: check_readme_options.py README QUORVEL_SIM
       check_readme_options.py --self-test
"""
import re
import subprocess
import sys

OPTION = re.compile(r"--[a-z0-9][a-z0-9-]*")
# The help line of one option: indented, optionally "-h,", then the long name.
HELP_LINE = re.compile(r"^\s+(?:-[a-zA-Z],)?(--[a-z0-9][a-z0-9-]*)")


def help_options(help_text):
    return {m.group(1) for line in help_text.splitlines() if (m := HELP_LINE.match(line))}


def table_options(readme_text, help_command):
    """Options in the first column of the table after the line that names help_command."""
    lines = readme_text.splitlines()
    marker = f"`{help_command}`"
    start = next((i for i, line in enumerate(lines) if marker in line and "lists" in line), None)
    if start is None:
        raise ValueError(f"no line naming {marker} before an option table")
    options = set()
    in_table = False
    for line in lines[start + 1:]:
        if line.startswith("|"):
            in_table = True
            first_column = line.split("|")[1]
            options.update(OPTION.findall(first_column))
        elif in_table:
            break
    if not in_table:
        raise ValueError(f"no table after the line naming {marker}")
    return options


def differences(readme_text, help_command, help_text):
    documented = table_options(readme_text, help_command)
    listed = help_options(help_text)
    problems = [f"{help_command}: {o} is in --help but not in the README's table"
                for o in sorted(listed - documented)]
    problems += [f"{help_command}: the README's table names {o}, which --help does not list"
                 for o in sorted(documented - listed)]
    return problems


def self_test():
    readme = ("Every option, as `tool --help` lists them:\n\n| option | what |\n|---|---|\n"
              "| `--a`, `--b PATH` | x |\n| `--c` | uses `--zzz` in the text |\n\nafter\n"
              "| `--late` | a later table |\n")
    help_text = "Options:\n  -h,--help   help\n  --a TEXT  a\n  --b TEXT=x  b\n  --c  c\n"
    cases = [
        (readme, help_text, ["tool --help: --help is in --help but not in the README's table"]),
        (readme.replace("| `--c` |", "| `--help`, `--c` |"), help_text, []),
        (readme.replace("| `--c` |", "| `--help`, `--c`, `--gone` |"), help_text,
         ["tool --help: the README's table names --gone, which --help does not list"]),
    ]
    failed = 0
    for text, helped, expected in cases:
        got = differences(text, "tool --help", helped)
        if got != expected:
            print(f"self-test: expected {expected}, got {got}")
            failed += 1
    try:
        table_options("no table here", "tool --help")
        print("self-test: a README without the table was accepted")
        failed += 1
    except ValueError:
        pass
    return 1 if failed else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    readme_path, program = argv[1], argv[2]
    with open(readme_path, encoding="utf-8") as f:
        readme = f.read()
    problems = []
    for command, args in (("quorvel-sim --help", ["--help"]),
                          ("quorvel-sim serve --help", ["serve", "--help"])):
        result = subprocess.run([program, *args], capture_output=True, text=True, check=False)
        if result.returncode != 0:
            problems.append(f"{command} exited {result.returncode}")
            continue
        try:
            problems += differences(readme, command, result.stdout)
        except ValueError as error:
            problems.append(str(error))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
