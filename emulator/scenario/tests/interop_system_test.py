#!/usr/bin/env python3
"""System tests of quorvel-sim's interop endpoints with real clients on the real firmware image:
gdb-multiarch over the GDB stub (breakpoints, steps, Ctrl-C, a refused second client), socat on
UART0 over TCP and on a pty, the PNG chart, and option errors.

usage: interop_system_test.py QUORVEL_SIM FIRMWARE_ELF [unittest arguments]
"""
import os
import queue
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

SIM = ""
ELF = ""
BANNER = b"ADC ->\r\n  Input Pin: AIN3/PE0\r\n\r\n"
GUARD = 120  # seconds: a hung run fails instead of blocking CI


class Sim:
    """quorvel-sim in the background, its stderr lines collected as they come."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([SIM, *args, ELF], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for raw in self.proc.stderr:
            self.lines.put(raw.decode(errors="replace"))
        self.lines.put(None)

    def wait_for(self, pattern):
        """The first match of `pattern` in stderr, waiting for it."""
        regex = re.compile(pattern)
        for line in self.seen:
            if m := regex.search(line):
                return m
        while True:
            line = self.lines.get(timeout=GUARD)
            if line is None:
                raise AssertionError(f"quorvel-sim ended before {pattern!r}: {self.seen}")
            self.seen.append(line)
            if m := regex.search(line):
                return m

    def finish(self):
        """Exit status, stdout and all of stderr once quorvel-sim has ended."""
        out = self.proc.stdout.read()
        self.proc.wait(timeout=GUARD)
        while (line := self.lines.get(timeout=GUARD)) is not None:
            self.seen.append(line)
        self.proc.stdout.close()
        self.proc.stderr.close()
        return self.proc.returncode, out.decode(errors="replace"), "".join(self.seen)


def run_gdb(port, commands):
    script = ["set pagination off", "set confirm off", f"file {ELF}",
              f"target remote :{port}"] + commands
    with tempfile.NamedTemporaryFile("w", suffix=".gdb", delete=False) as f:
        f.write("\n".join(script) + "\n")
        path = f.name
    try:
        done = subprocess.run(["gdb-multiarch", "-nx", "-batch", "-x", path],
                              capture_output=True, text=True, timeout=GUARD)
    finally:
        os.unlink(path)
    return done.stdout + done.stderr


def values(output, name):
    """Values printed by `printf "NAME=%u\\n", ...` lines, in order."""
    return [int(v, 0) for v in re.findall(rf"^{name}=(\S+)$", output, re.MULTILINE)]


@unittest.skipUnless(shutil.which("gdb-multiarch"), "gdb-multiarch is not installed")
class GdbOnFirmware(unittest.TestCase):
    def test_break_read_step_continue_kill(self):
        sim = Sim("--gdb", "0", "--halted", "--uart0", "none", "--duration", "3s",
                  "--ain3", "1.0")
        port = sim.wait_for(r"gdb: listening on 127\.0\.0\.1:(\d+)").group(1)
        refuse = ("shell python3 -c \"import socket; s=socket.create_connection(('127.0.0.1', "
                  f"{port})); s.settimeout(10); print('SECOND=' + str(len(s.recv(64))))\"")
        out = run_gdb(port, [
            'printf "PC=%#x\\n", $pc',
            'printf "RESET=%#x\\n", &Reset_Handler',
            'printf "SP=%#x\\n", $sp',
            "break ADC0Sequence0Handler",      # after its prologue, if it has one
            "continue",
            'printf "AT=%#x\\n", $pc',
            'printf "HANDLER=%#x\\n", &ADC0Sequence0Handler',
            'printf "IPSR=%#x\\n", $xpsr & 0x1ff',
            'printf "SUM=%u\\n", *(unsigned int*)&sum',
            'printf "FLAG=%u\\n", *(unsigned char*)&flag',
            'printf "FPSCR=%#x\\n", $fpscr',
            'printf "CONTROL=%#x\\n", $control',
            'printf "UARTCTL=%#x\\n", *(unsigned int*)0x4000C030',
            refuse,
            "stepi",
            'printf "STEPPED=%#x\\n", $pc',
            'printf "R0=%#x\\n", $r0',
            'printf "CLEAR=%#x\\n", &ADCIntClear',
            "continue",
            'printf "SUM=%u\\n", *(unsigned int*)&sum',
            'printf "VALUE=%u\\n", *(int*)&value',
            "kill",
        ])
        code, _, err = sim.finish()
        # A Thumb function's address may carry bit 0; the PC never does.
        self.assertEqual(values(out, "PC"), [values(out, "RESET")[0] & ~1], out)
        self.assertEqual(values(out, "SP"), [0x20000198], out)
        # gdb puts the breakpoint after the prologue (at the entry when there is none): the core
        # stops exactly there, both times.
        handler = values(out, "HANDLER")[0]
        planted = int(re.search(r"Breakpoint 1 at (0x[0-9a-f]+)", out).group(1), 16)
        self.assertGreaterEqual(planted, handler, out)
        self.assertEqual(values(out, "AT"), [planted], out)
        # gdb names the address only when the stop is not at the start of a source line.
        self.assertEqual(len(re.findall(
            rf"Breakpoint 1, (?:{planted:#010x} in )?ADC0Sequence0Handler", out)), 2, out)
        self.assertEqual(values(out, "IPSR"), [30], out)  # ADC0 sequencer 0 is vector 30
        self.assertEqual(values(out, "SUM"), [0, 8 * 999], out)
        self.assertEqual(values(out, "FLAG"), [0], out)
        self.assertEqual(values(out, "FPSCR"), [0x03000000], out)
        self.assertEqual(values(out, "UARTCTL")[0] & 0x301, 0x301, out)  # UARTEN TXE RXE
        self.assertEqual(values(out, "VALUE"), [999], out)
        # One instruction: the next one in the handler (2 or 4 bytes on), or, when the stop was at
        # the call itself, the first of ADCIntClear(ADC0_BASE, 0).
        stepped = values(out, "STEPPED")[0]
        clear = values(out, "CLEAR")[0] & ~1
        if stepped == clear:
            self.assertEqual(values(out, "R0"), [0x40038000], out)
        else:
            self.assertIn(stepped - planted, (2, 4), out)
        self.assertEqual(values(out, "SECOND"), [0], out)  # the second client got only a close
        self.assertIn("refused a second debugger", err)
        self.assertIn("killed the machine", err)
        self.assertEqual(code, 0, err)


    def test_ctrl_c_halts_the_running_core(self):
        # A run far longer than the test: only the interrupt can stop it.
        sim = Sim("--gdb", "0", "--halted", "--uart0", "none", "--duration", "10000000s",
                  "--ain3", "1.0")
        port = sim.wait_for(r"gdb: listening on 127\.0\.0\.1:(\d+)").group(1)
        out = run_gdb(port, [
            # Ctrl-C as a user gives it: SIGINT to gdb while "continue" waits for the target.
            "python import os, signal, threading; "
            "threading.Timer(1.0, lambda: os.kill(os.getpid(), signal.SIGINT)).start()",
            "continue",
            'printf "PC=%#x\\n", $pc',
            'printf "VALUE=%u\\n", *(int*)&value',
            "kill",
        ])
        code, _, err = sim.finish()
        self.assertIn("Program received signal SIGINT", out)
        self.assertLess(values(out, "PC")[0], 0x40000, out)  # somewhere in the image
        self.assertEqual(values(out, "VALUE"), [999], out)
        self.assertEqual(code, 0, err)


@unittest.skipUnless(shutil.which("gdb-multiarch") and shutil.which("socat"),
                     "gdb-multiarch or socat is not installed")
class UartOverTcp(unittest.TestCase):
    def test_both_directions_paced_and_frozen_while_halted(self):
        sim = Sim("--uart0", "tcp:0", "--gdb", "0", "--halted", "--duration", "3s",
                  "--ain3", "1.0")
        uart = sim.wait_for(r"UART0: 127\.0\.0\.1:(\d+)").group(1)
        client = subprocess.Popen(["socat", "-", f"TCP:127.0.0.1:{uart}"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        port = sim.wait_for(r"gdb: listening on 127\.0\.0\.1:(\d+)").group(1)
        signals = tempfile.mkdtemp()

        def type_when_told():
            # The client types when the debugger says so, while the core is halted.
            for name, text in (("go1", b"hello"), ("go2", b"abcdefghijklmnopqrst")):
                while not os.path.exists(os.path.join(signals, name)):
                    threading.Event().wait(0.01)
                client.stdin.write(text)
                client.stdin.flush()

        typist = threading.Thread(target=type_when_told, daemon=True)
        typist.start()
        fr = 'printf "FR=%#x\\n", *(unsigned int*)0x4000C018'
        rsr = 'printf "RSR=%#x\\n", *(unsigned int*)0x4000C004'
        # Each reading enters the handler twice, 80 us apart (the batch of the reading pass
        # completes during the hold): two continues go from one reading to the next, 0.6 s.
        out = run_gdb(port, [
            "break *ADC0Sequence0Handler",
            "continue",                                  # the first batch, 1.5 ms in
            f"shell touch {signals}/go1; sleep 1",       # "hello" waits in the socket
            fr,
            "continue", "continue",                      # the next reading: received
            fr, rsr,
            f"shell touch {signals}/go2; sleep 1",       # twenty more bytes
            "continue", "continue",
            fr, rsr,
            "delete",
            "detach",
        ])
        code, stdout, err = sim.finish()
        typist.join(timeout=GUARD)
        client.stdin.close()
        received = client.stdout.read()
        client.wait(timeout=GUARD)
        shutil.rmtree(signals)
        self.assertEqual(code, 0, err)
        frs = values(out, "FR")
        rsrs = values(out, "RSR")
        self.assertEqual(len(frs), 3, out)
        self.assertTrue(frs[0] & 0x10, f"halted: the receive FIFO stays empty\n{out}")
        self.assertFalse(frs[1] & 0x10, f"after the run the bytes are in\n{out}")
        self.assertFalse(frs[1] & 0x40, out)   # five bytes: not full
        self.assertEqual(rsrs[0] & 0x8, 0, out)  # no overrun yet
        self.assertTrue(frs[2] & 0x40, out)    # 25 bytes into 16 entries: full
        self.assertEqual(rsrs[1] & 0x8, 0x8, out)  # and the overrun flagged
        self.assertTrue(received.startswith(BANNER + b"999\r\n"), received)
        self.assertIn("client connected", err)


@unittest.skipUnless(shutil.which("socat"), "socat is not installed")
class UartOnPty(unittest.TestCase):
    def test_client_reads_console_bytes_exactly(self):
        sim = Sim("--uart0", "pty", "--duration", "1.3s", "--ain3", "1.0")
        path = sim.wait_for(r"UART0: (/dev/pts/\d+)").group(1)
        client = subprocess.Popen(["socat", "-u", f"{path},raw,echo=0", "STDOUT"],
                                  stdout=subprocess.PIPE)
        code, stdout, err = sim.finish()
        received, _ = client.communicate(timeout=GUARD)
        self.assertEqual(code, 0, err)
        self.assertEqual(received, BANNER + b"999\r\n" * 3)
        # A client that opens the pty before the run starts is never waited for, so the
        # waiting notice is optional; the pty it named must be the one the client read.
        self.assertIn(f"UART0: {path}", err)
        # The timeline still goes to stdout: the second reading comes after the 0.6 s hold.
        self.assertRegex(stdout, r"\[\s+0\.60\d+ s\] 999")


@unittest.skipUnless(shutil.which("gnuplot"), "gnuplot is not installed")
class PlotOfRun(unittest.TestCase):
    def test_png_of_a_triangle_run(self):
        with tempfile.TemporaryDirectory() as tmp:
            png = os.path.join(tmp, "run.png")
            sim = Sim("--uart0", "none", "--duration", "4s", "--ain3", "triangle:0:3.3:4",
                      "--plot", png)
            code, _, err = sim.finish()
            self.assertEqual(code, 0, err)
            with open(png, "rb") as f:
                head = f.read(24)
            self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual(struct.unpack(">II", head[16:24]), (1200, 800))

    def test_unwritable_plot_is_refused_before_the_run(self):
        sim = Sim("--uart0", "none", "--duration", "10ms", "--plot", "/nonexistent/run.png")
        code, _, err = sim.finish()
        self.assertEqual(code, 2, err)
        self.assertIn("--plot", err)


class OptionErrors(unittest.TestCase):
    def test_malformed_options_exit_two_before_running(self):
        cases = [
            (["--uart1", "tcp:notaport"], "is not tcp:PORT"),
            (["--uart2", "serial"], "is not one of pty, tcp:PORT, tcp:ADDRESS:PORT"),
            (["--halted"], "--halted needs --gdb"),
            (["--vcd", "/tmp/x.vcd", "--vcd-pins", "PA9"], "--vcd-pins: 'PA9'"),
            (["--gdb", "0", "--gdb-bind", "nowhere"], "not an IPv4 address"),
            (["--scenario", "/nonexistent.yaml"], "cannot read scenario file"),
        ]
        for args, message in cases:
            sim = Sim(*args)
            code, _, err = sim.finish()
            self.assertEqual(code, 2, f"{args}: {err}")
            self.assertIn(message, err, args)


if __name__ == "__main__":
    SIM, ELF = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
