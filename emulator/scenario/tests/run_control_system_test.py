#!/usr/bin/env python3
"""System tests of how quorvel-sim runs and ends on the real firmware image: real-time pacing
with a pty client and a debugger attached at once, --pace and --duration forever, Ctrl-C with
every output finished, and the summary's speed figures. Every wait is bounded.

usage: run_control_system_test.py QUORVEL_SIM FIRMWARE_ELF [unittest arguments]
"""
import contextlib
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SIM = ""
ELF = ""
GUARD = 60  # seconds: a hung run fails instead of blocking CI


def start(*args):
    proc = subprocess.Popen([SIM, *args, ELF], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    proc.err_seen = b""  # stderr read so far by stderr_line
    return proc


@contextlib.contextmanager
def running(*args):
    """A started run, killed on the way out unless it has ended by then."""
    sim = start(*args)
    try:
        yield sim
    finally:
        if sim.poll() is None:
            sim.kill()
            sim.wait()


def stderr_line(proc, pattern, timeout=GUARD):
    """Reads stderr (unbuffered) until a line matches `pattern`; returns the match."""
    regex = re.compile(pattern)
    deadline = time.monotonic() + timeout
    scanned = 0
    while True:
        lines = proc.err_seen.decode(errors="replace").split("\n")
        for line in lines[scanned:-1]:
            if m := regex.search(line):
                proc.err_seen = "\n".join(lines[lines.index(line) + 1:]).encode()
                return m
        scanned = max(scanned, len(lines) - 1)
        if time.monotonic() > deadline:
            raise AssertionError(f"no {pattern!r} on stderr: {proc.err_seen!r}")
        ready, _, _ = select.select([proc.stderr], [], [], 0.5)
        if ready:
            chunk = os.read(proc.stderr.fileno(), 4096)
            if not chunk:
                raise AssertionError(f"quorvel-sim ended before {pattern!r}: {proc.err_seen!r}")
            proc.err_seen += chunk


def interrupt(proc):
    """Ctrl-C, then the exit status, stdout and stderr."""
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=GUARD)
    return (proc.returncode, out.decode(errors="replace"),
            (proc.err_seen + err).decode(errors="replace"))


class PtyAndDebuggerAtRealTime(unittest.TestCase):
    @unittest.skipUnless(shutil.which("gdb-multiarch"), "gdb-multiarch is not installed")
    def test_console_on_a_pty_and_gdb_attached_while_the_run_goes_on(self):
        with tempfile.TemporaryDirectory() as tmp:
            summary = os.path.join(tmp, "summary.json")
            # No --duration, no --pace, no --halted: the endpoints make it real time, no end.
            with running("--uart0", "pty", "--gdb", "0", "--ain3", "1.0",
                         "--summary", summary) as sim:
                pty = stderr_line(sim, r"UART0: (/dev/pts/\d+)").group(1)
                fd = os.open(pty, os.O_RDWR | os.O_NOCTTY)
                subprocess.run(["stty", "-F", pty, "raw", "-echo"], check=True, timeout=10)
                port = stderr_line(sim, r"gdb: listening on 127\.0\.0\.1:(\d+)").group(1)
                received = b""
                opened = time.monotonic()
                while time.monotonic() - opened < 2.0:
                    ready, _, _ = select.select([fd], [], [], 0.1)
                    if ready:
                        received += os.read(fd, 4096)
                # Real time: the banner and about one reading per 0.6 s hold, not 10 s at once.
                self.assertTrue(received.startswith(b"ADC ->\r\n"), received)
                readings = received.count(b"999\r\n")
                self.assertGreaterEqual(readings, 2, received)
                self.assertLessEqual(readings, 6, received)
                self.assertIsNone(sim.poll(), "the run ended on its own")
                # A debugger attaches to the running core, reads it and detaches.
                gdb = subprocess.run(
                    ["gdb-multiarch", "-nx", "-batch", "-ex", "set pagination off",
                     "-ex", f"file {ELF}", "-ex", f"target remote :{port}",
                     "-ex", 'printf "SP=%#x\\n", $sp', "-ex", "detach"],
                    capture_output=True, text=True, timeout=GUARD)
                self.assertRegex(gdb.stdout, r"SP=0x2000", gdb.stdout + gdb.stderr)
                # The console goes on after the debugger has left, and the run still has no end.
                more = b""
                resumed = time.monotonic()
                while b"999\r\n" not in more and time.monotonic() - resumed < 5:
                    ready, _, _ = select.select([fd], [], [], 0.1)
                    if ready:
                        more += os.read(fd, 4096)
                self.assertIn(b"999\r\n", more)
                self.assertIsNone(sim.poll(), "the run ended after the debugger left")
                os.close(fd)
                code, _, err = interrupt(sim)
            self.assertEqual(code, 130, err)
            with open(summary) as f:
                record = json.load(f)
            self.assertEqual(record["ended"], "interrupted")
            # Real time: virtual seconds close to the wall seconds the run lasted.
            self.assertGreater(record["virtual_seconds"], 0.5 * record["wall_seconds"] - 1)
            self.assertLess(record["virtual_seconds"], record["wall_seconds"] + 0.5)


class CtrlC(unittest.TestCase):
    def test_every_output_is_finished_and_the_status_is_130(self):
        with tempfile.TemporaryDirectory() as tmp:
            paths = {name: os.path.join(tmp, name)
                     for name in ("run.vcd", "events.jsonl", "summary.json", "run.png")}
            plot = ["--plot", paths["run.png"]] if shutil.which("gnuplot") else []
            with running("--duration", "forever", "--pace", "1", "--ain3", "2.9",
                         "--vcd", paths["run.vcd"], "--events", paths["events.jsonl"],
                         "--summary", paths["summary.json"], *plot) as sim:
                time.sleep(1.0)
                code, out, err = interrupt(sim)
            self.assertEqual(code, 130, err)
            self.assertIn("interrupted", err)
            self.assertIn("2899", out)  # the timeline on stdout was flushed
            with open(paths["summary.json"]) as f:
                summary = json.load(f)
            self.assertEqual(summary["ended"], "interrupted")
            self.assertEqual(summary["exit_code"], 130)
            with open(paths["events.jsonl"]) as f:
                events = [json.loads(line) for line in f]  # no line cut short
            self.assertTrue(any(e["type"] == "uart_line" for e in events))
            with open(paths["run.vcd"]) as f:
                vcd = f.read()
            # The trace is closed at the time the run stopped, not cut mid-record.
            last = re.findall(r"^#(\d+)$", vcd, re.MULTILINE)[-1]
            self.assertAlmostEqual(int(last) * 1e-9, summary["virtual_seconds"], delta=1e-3)
            self.assertTrue(vcd.endswith("\n"))
            if plot:
                with open(paths["run.png"], "rb") as f:
                    self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_ctrl_c_while_waiting_for_a_pty_client(self):
        with running("--uart0", "pty") as sim:
            stderr_line(sim, r"waiting for a client")
            code, _, err = interrupt(sim)
        self.assertEqual(code, 130, err)


class Pace(unittest.TestCase):
    def run_for(self, *args):
        with tempfile.TemporaryDirectory() as tmp:
            summary = os.path.join(tmp, "summary.json")
            began = time.monotonic()
            done = subprocess.run([SIM, "--uart0", "none", "--summary", summary, *args, ELF],
                                  capture_output=True, text=True, timeout=GUARD)
            wall = time.monotonic() - began
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(summary) as f:
                return wall, json.load(f)

    def test_real_time_and_a_factor(self):
        wall, summary = self.run_for("--pace", "1", "--duration", "1s")
        self.assertGreaterEqual(wall, 0.95)
        # Pacing is waiting: the speed figures leave it out.
        self.assertGreater(summary["waiting_seconds"], 0.5)
        self.assertGreater(summary["realtime_ratio"], 2.0)
        wall, _ = self.run_for("--pace", "4", "--duration", "2s")
        self.assertGreaterEqual(wall, 0.45)

    def test_summary_counts_executed_and_skipped_apart(self):
        _, summary = self.run_for("--duration", "2s", "--ain3", "1.0")
        self.assertEqual(summary["executed_instructions"] + summary["skipped_instructions"],
                         summary["instructions"])
        self.assertGreater(summary["skipped_instructions"], summary["executed_instructions"])
        self.assertLess(summary["waiting_seconds"], 0.1)  # nothing to wait for

    def test_bad_factors_are_usage_errors(self):
        for pace in ("0", "-1", "fast", "1x", "nan", "inf"):
            done = subprocess.run([SIM, "--pace", pace, "--duration", "1ms", ELF],
                                  capture_output=True, text=True, timeout=GUARD)
            self.assertEqual(done.returncode, 2, pace)
            self.assertIn("--pace", done.stderr)
            self.assertEqual(done.stderr.count("\n"), 1, done.stderr)


def run_sim(args, timeout=GUARD, **kwargs):
    return subprocess.run([SIM, *args], capture_output=True, text=True, timeout=timeout,
                          **kwargs)


class InputAndOutputChecks(unittest.TestCase):
    """Options are checked before the first instruction: exit 2 and one line naming the option."""

    def test_usage_errors_are_one_line_before_the_run(self):
        with tempfile.TemporaryDirectory() as tmp:
            scenario = os.path.join(tmp, "s.yaml")
            with open(scenario, "w") as f:
                f.write("steps:\n  - wait_line: {match: x, uart: 4294967296, within: 1s}\n")
            cases = [
                (["--ain", "12=1.0"], "AIN0-AIN11"),
                (["--ain", "99=1.0"], "AIN0-AIN11"),
                (["--ain3", "4.0"], "--ain3"),
                (["--ain3", "-1"], "--ain3"),
                (["--ain", "5=3.4"], "--ain"),
                (["--uart0", "serial"], "timeline, raw, file:PATH, none, pty, tcp:PORT, "
                                        "tcp:ADDRESS:PORT"),
                (["--uart1", "serial"], "pty, tcp:PORT, tcp:ADDRESS:PORT"),
                (["--plot", "/nonexistent/run.png"], "--plot"),
                (["--summary", "/nonexistent/s.json"], "--summary"),
                (["--events", "/nonexistent/e.jsonl"], "--events"),
                (["--vcd", "/nonexistent/run.vcd"], "--vcd"),
                (["--uart0", "file:/nonexistent/u.txt"], "--uart0"),
                (["--duration", "1.2e12"], "--duration"),
                (["--fault-irq-delay", "-1"], "--fault-irq-delay"),
                (["--fault-irq-delay", "99999999999999999999999"], "--fault-irq-delay"),
                (["--scenario", scenario], "uart"),
            ]
            for args, message in cases:
                done = run_sim([*args, "--duration" if "--duration" not in args else "--pace",
                                "10s" if "--duration" not in args else "max", ELF])
                self.assertEqual(done.returncode, 2, f"{args}: {done.stderr}")
                self.assertIn(message, done.stderr, args)
                self.assertEqual(done.stderr.count("\n"), 1, f"{args}: {done.stderr}")
                self.assertTrue(done.stderr.startswith("quorvel-sim: "), done.stderr)
                self.assertEqual(done.stdout, "", f"{args}: the run started")

    def test_a_waveform_beyond_the_pin_is_clamped_with_one_warning(self):
        done = run_sim(["--ain3", "sine:2.5:1.5:50", "--duration", "1s", "--uart0", "none",
                        ELF])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr.count("clamped"), 1, done.stderr)

    def test_version(self):
        done = run_sim(["--version"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertRegex(done.stdout, r"^quorvel-sim [0-9.]+ \(unicorn [0-9.]+\)\n$")

    def test_an_image_that_is_a_fifo_is_refused_at_once(self):
        with tempfile.TemporaryDirectory() as tmp:
            fifo = os.path.join(tmp, "image.elf")
            os.mkfifo(fifo)
            done = run_sim(["--duration", "1ms", fifo], timeout=20)
            self.assertEqual(done.returncode, 2, done.stderr)
            self.assertIn("not a regular file", done.stderr)


class FailedWrites(unittest.TestCase):
    """An output that cannot be written is exit 4 with one line, never a silent success."""

    @unittest.skipUnless(os.path.exists("/dev/full"), "no /dev/full")
    def test_full_device(self):
        for args in (["--events", "/dev/full"], ["--summary", "/dev/full"],
                     ["--uart0", "file:/dev/full"], ["--vcd", "/dev/full"]):
            done = run_sim([*args, "--duration", "0.1s", ELF])
            self.assertEqual(done.returncode, 4, f"{args}: {done.stderr}")
            self.assertEqual(done.stderr.count("\n"), 1, f"{args}: {done.stderr}")
            self.assertIn(args[0], done.stderr)

    def test_closed_stdout(self):
        done = subprocess.run(f"exec >&- ; exec '{SIM}' --duration 0.1s '{ELF}'", shell=True,
                              capture_output=False, stderr=subprocess.PIPE, text=True,
                              timeout=GUARD)
        self.assertEqual(done.returncode, 4, done.stderr)
        self.assertIn("stdout", done.stderr)


class ServeOptions(unittest.TestCase):
    def test_run_options_that_serve_does_not_take_are_named(self):
        for args in (["--duration", "5s"], ["--scenario=x.yaml"], ["--vcd", "run.vcd"],
                     ["--oracle"], ["--uart1", "pty"], ["--pin", "PF4=0"]):
            done = run_sim(["serve", *args, ELF], timeout=20)
            self.assertEqual(done.returncode, 2, f"{args}: {done.stderr}")
            self.assertEqual(done.stderr.count("\n"), 1, done.stderr)
            self.assertTrue(done.stderr.startswith("quorvel-sim serve: "), done.stderr)
            self.assertIn(args[0].split("=")[0] + " is not an option of serve", done.stderr)
            self.assertNotIn(ELF, done.stderr)  # the image is not what is wrong


if __name__ == "__main__":
    SIM, ELF = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
