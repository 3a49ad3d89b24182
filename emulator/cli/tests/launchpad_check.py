#!/usr/bin/env python3
"""The button-and-LED image on --board launchpad, pressed from the command line and from a
scenario: every LED change lands on the exact cycle. A button's level changes at exactly its
virtual time (16 MHz: 0.1 s is cycle 1,600,000); the handler's store to the red LED is its 9th
instruction (8 cycles after the edge), the store to the green LED comes 12 cycles in (11
instructions, one of them a taken branch); exception entry and the wake from WFI take no cycles
in the cycle model.

Usage: launchpad_check.py SIM IMAGE SCENARIO WORKDIR
"""
import json
import os
import subprocess
import sys

F = 16_000_000  # cycles per second at reset


def run(sim, args, events):
    result = subprocess.run([sim, "--board", "launchpad", "--events", events] + args,
                            capture_output=True, text=True, timeout=120)
    pins = []
    with open(events) as log:
        for line in log:
            event = json.loads(line)
            if event["type"] == "pin" and event["port"] == "F":
                pins.append((event["cycle"], f"PF{event['pin']}", event["level"]))
    return result, pins


def expect(what, got, wanted, failures):
    if got != wanted:
        failures.append(f"{what}:\n  got    {got}\n  wanted {wanted}")


def main(sim, image, scenario, workdir):
    os.makedirs(workdir, exist_ok=True)
    failures = []
    # The DIR store makes them outputs: reset block (cycles 0-6, the taken beq 2), two more
    # rounds of the ready poll (8-11, 12-14, ready at the third read), then two literal loads,
    # the LOCK store, movs, the CR store, movs: DIR is the instruction at cycle 21.
    leds_off = [(21, "PF1", 0), (21, "PF2", 0), (21, "PF3", 0)]

    # Command line: SW1 pressed at 0.1 s and 0.3 s (edges), SW2 held from 0.5 s to 0.6 s.
    result, pins = run(sim, ["--press", "SW1@0.1:0.05", "--press", "SW1@300ms:50ms",
                             "--pin", "PF0=0@0.5,z@0.6", "--duration", "1", image],
                       os.path.join(workdir, "command_line.jsonl"))
    expect("exit code (command line)", result.returncode, 0, failures)
    expect("LED changes (command line)", pins, leds_off + [
        (int(0.1 * F) + 8, "PF1", 1),
        (int(0.3 * F) + 8, "PF1", 0),
        (int(0.5 * F) + 12, "PF3", 1),
        (int(0.6 * F) + 12, "PF3", 0),
    ], failures)
    expect("timeline (command line)", result.stdout.splitlines()[3:], [
        "[    0.100001 s] PF1 -> high",
        "[    0.300001 s] PF1 -> low",
        "[    0.500001 s] PF3 -> high",
        "[    0.600001 s] PF3 -> low",
    ], failures)

    # Scenario: each step starts where the one before ended, so the times chain.
    result, pins = run(sim, ["--scenario", scenario, "--uart0", "none", image],
                       os.path.join(workdir, "scenario.jsonl"))
    expect("exit code (scenario)", result.returncode, 0, failures)
    if "scenario: PASS" not in result.stdout:
        failures.append("scenario did not pass:\n" + result.stdout + result.stderr)
    red_on = int(0.1 * F) + 8  # press at 0.1 s
    red_off = red_on + int(0.2 * F) + 8  # press 0.2 s after the red LED lit
    green_on = red_off + int(0.2 * F) + 12  # SW2 down 0.2 s after that
    green_off = green_on + int(0.099 * F) + 12  # let go after the 99 ms hold
    expect("LED changes (scenario)", pins, leds_off + [
        (red_on, "PF1", 1), (red_off, "PF1", 0), (green_on, "PF3", 1), (green_off, "PF3", 0),
    ], failures)

    for failure in failures:
        print("FAIL " + failure)
    print("launchpad buttons: " + ("FAIL" if failures else "PASS"))
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        print(__doc__.strip(), file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
