#!/usr/bin/env python3
# The GDB stub of a real `quorvel-sim --gdb` process, driven over 127.0.0.1 by a small remote
# protocol client: floods a hostile client can send (an endless packet, acknowledgements while
# the core runs, a storm of resend requests), the packet size it announces, many breakpoints,
# and the debugger writing PC. Each flood is bounded in size; every wait has a time limit.
import os
import re
import socket
import subprocess
import sys
import time
import unittest

SIM = sys.argv[1] if len(sys.argv) > 1 else "quorvel-sim"
IMAGE = sys.argv[2] if len(sys.argv) > 2 else "quorvel.elf"
MIB = 1 << 20
# Memory is measured as the program uses it, not as a sanitizer's quarantine of freed blocks.
ENV = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=16")


def checksum(payload: bytes) -> bytes:
    return b"%02x" % (sum(payload) & 0xFF)


def frame(payload: str) -> bytes:
    data = payload.encode()
    return b"$" + data + b"#" + checksum(data)


class Stub:
    def __init__(self, *options, sim=None, image=None, uart0="none"):
        self.proc = subprocess.Popen(
            [sim or SIM, "--gdb", "0", "--halted", "--duration", "1000s", "--uart0", uart0,
             *options, image or IMAGE],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=ENV)
        line = self.proc.stderr.readline()
        match = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
        if not match:
            self.proc.kill()
            raise AssertionError(f"no gdb port in {line!r}")
        self.sock = socket.create_connection(("127.0.0.1", int(match.group(1))), timeout=20)
        # As gdb does: an acknowledgement and the next packet must not wait for each other.
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buffer = b""

    def close(self):
        self.sock.close()
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=20)
        self.proc.stderr.close()

    def rss_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def reply(self, timeout=20):
        """The next packet's payload (acknowledgements skipped); acknowledges it."""
        deadline = time.monotonic() + timeout
        while True:
            match = re.search(rb"\$([^#$]*)#[0-9a-fA-F]{2}", self.buffer)
            if match:
                self.buffer = self.buffer[match.end():]
                self.sock.sendall(b"+")
                return match.group(1).decode()
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"no reply; have {self.buffer[-200:]!r}")
            self.sock.settimeout(left)
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError(f"closed; have {self.buffer[-200:]!r}")
            self.buffer += chunk

    def command(self, payload, timeout=20):
        self.sock.sendall(frame(payload))
        return self.reply(timeout)

    def kill_seconds(self, timeout=60):
        """Sends k and returns how long the stub took to end the run."""
        start = time.monotonic()
        self.sock.sendall(frame("k"))
        self.proc.wait(timeout=timeout)
        return time.monotonic() - start

    def reg(self, number):
        return int.from_bytes(bytes.fromhex(self.command(f"p{number:x}")), "little")

    def pc(self):
        return self.reg(15)


class StubCase(unittest.TestCase):
    def setUp(self):
        self.stub = Stub()
        self.stub.sock.sendall(b"+")
        self.assertIn("PacketSize=1000", self.stub.command("qSupported:multiprocess+"))

    def tearDown(self):
        self.stub.close()


class PacketSize(StubCase):
    def test_a_packet_without_end_costs_no_memory_and_k_is_served(self):
        before = self.stub.rss_kib()
        chunk = b"m" * MIB
        self.stub.sock.sendall(b"$")
        for _ in range(256):
            self.stub.sock.sendall(chunk)
        grown = self.stub.rss_kib() - before
        self.assertRegex(self.stub.command("?"), "^[ST]05")
        self.assertLess(grown, 32 * 1024, f"RSS grew by {grown} KiB")
        self.assertLess(self.stub.kill_seconds(), 10)

    def test_a_packet_over_the_announced_size_is_refused(self):
        self.stub.sock.sendall(frame("m0," + "0" * 0x1000))
        deadline = time.monotonic() + 10
        while b"-" not in self.stub.buffer and b"$" not in self.stub.buffer:
            self.stub.sock.settimeout(max(0.1, deadline - time.monotonic()))
            self.stub.buffer += self.stub.sock.recv(100)
        self.assertIn(b"-", self.stub.buffer)
        self.assertNotIn(b"$", self.stub.buffer)  # not served
        self.stub.buffer = b""
        self.assertRegex(self.stub.command("?"), "^[ST]05")  # and the stub goes on


class Floods(StubCase):
    def test_acknowledgements_while_running_are_not_kept(self):
        before = self.stub.rss_kib()
        self.stub.sock.sendall(frame("c"))
        chunk = b"+" * MIB
        for _ in range(8):
            self.stub.sock.sendall(chunk)
        self.stub.sock.sendall(b"\x03")
        self.assertRegex(self.stub.reply(timeout=30), r"^T02")
        grown = self.stub.rss_kib() - before
        self.assertLess(grown, 32 * 1024, f"RSS grew by {grown} KiB")
        self.assertLess(self.stub.kill_seconds(), 10)

    def test_a_storm_of_resend_requests_is_not_answered_in_full(self):
        self.assertRegex(self.stub.command("?"), "^[ST]05")
        self.stub.sock.sendall(b"-" * MIB)
        received = 0
        self.stub.sock.settimeout(2)
        try:
            while chunk := self.stub.sock.recv(65536):
                received += len(chunk)
        except socket.timeout:
            pass
        self.assertLess(received, 64 * 1024, "the last reply was sent again once per '-'")
        self.stub.sock.sendall(b"+")
        self.assertLess(self.stub.kill_seconds(), 10)

    def test_packets_sent_while_running_are_bounded(self):
        self.stub.sock.sendall(frame("c"))
        for _ in range(64):
            self.stub.sock.sendall(frame("m0,4") * 4096)
        self.stub.sock.sendall(b"\x03")
        deadline = time.monotonic() + 30
        # The stop reply comes; of the 262,144 packets, few are served afterwards.
        while "T02" not in self.stub.buffer.decode(errors="replace"):
            self.stub.sock.settimeout(max(0.1, deadline - time.monotonic()))
            self.stub.buffer += self.stub.sock.recv(65536)
        self.assertLess(self.stub.kill_seconds(), 10)


class Breakpoints(unittest.TestCase):
    def kill_after(self, count):
        stub = Stub()
        try:
            stub.sock.sendall(b"+")
            stub.command("QStartNoAckMode")
            # Run a little first, so that the core has translated blocks to look through.
            stub.sock.sendall(frame("c"))
            time.sleep(0.3)
            stub.sock.sendall(b"\x03")
            stub.reply()
            for i in range(count):
                stub.sock.sendall(frame(f"Z0,{0x1000 + 2 * i:x},2"))
            for _ in range(count):
                self.assertEqual(stub.reply(), "OK")
            return stub.kill_seconds()
        finally:
            stub.close()

    def test_kill_after_many_breakpoints_grows_about_linearly(self):
        # Times in one run compared as a ratio: a linear clean-up takes about 8x for 8x the
        # breakpoints, a quadratic one 64x and a cubic one 512x.
        small = min(self.kill_after(1000) for _ in range(2))
        large = self.kill_after(8000)
        print(f"k after 1000 breakpoints: {small:.3f} s, after 8000: {large:.3f} s",
              file=sys.stderr)
        self.assertLess(large, max(24 * small, 0.5))


class WritePc(StubCase):
    def test_the_debugger_sets_pc_with_p_and_g_packets(self):
        s = self.stub
        start = s.pc()
        self.assertEqual(s.command("s")[:3], "T05")
        after_one = s.pc()
        s.command("s")
        s.command("s")
        self.assertNotEqual(s.pc(), start)
        # set $pc / jump: a P packet, then a step runs from there again.
        self.assertEqual(s.command("Pf=" + start.to_bytes(4, "little").hex()), "OK")
        self.assertEqual(s.pc(), start)
        s.command("s")
        self.assertEqual(s.pc(), after_one)
        # G: every register at once, PC among them.
        registers = s.command("g")
        pc_field = slice(15 * 8, 16 * 8)
        changed = registers[:pc_field.start] + start.to_bytes(4, "little").hex() + \
            registers[pc_field.stop:]
        self.assertEqual(s.command("G" + changed), "OK")
        self.assertEqual(s.pc(), start)
        # An address the core cannot run from is refused.
        self.assertRegex(s.command("Pf=" + (0x50000000).to_bytes(4, "little").hex()), "^E")
        self.assertEqual(s.pc(), start)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
