#!/usr/bin/env python3
# Floods the board view server and the GDB stub of one quorvel-sim build the way a hostile
# local client would, each flood repeated, and prints the process's RSS before and after each
# round (memory must stay flat), what the server answered, and how long `k` takes after many
# breakpoints. Only 127.0.0.1 is used; every loop is bounded.
#   tools/flood-report.py [QUORVEL_SIM] [IMAGE]     (defaults: the release build, our firmware)
import http.client
import json
import os
import re
import socket
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIM = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/release/emulator/quorvel-sim")
IMAGE = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "build/firmware/quorvel.elf")
ROUNDS = 3
MIB = 1 << 20


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def frame(payload):
    data = payload.encode()
    return b"$" + data + b"#" + b"%02x" % (sum(data) & 0xFF)


def serve_floods():
    proc = subprocess.Popen([SIM, "serve", "--port", "0", "--paused", IMAGE],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = proc.stdout.readline()
    match = re.search(r"http://127\.0\.0\.1:(\d+)/(?:\?token=([0-9a-f]+))?", line)
    port, token = int(match.group(1)), match.group(2) or ""
    headers = {"Content-Type": "application/json", "X-Quorvel-Token": token}

    def post(body, timeout=5):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
        try:
            conn.request("POST", "/api/control", json.dumps(body), headers)
            return conn.getresponse().status
        except OSError:
            return 0
        finally:
            conn.close()

    def probes(count=6):
        answered = 0
        for _ in range(count):
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=3)
            try:
                conn.request("GET", "/api/state", headers=headers)
                answered += conn.getresponse().status == 200
            except OSError:
                pass
            finally:
                conn.close()
        return answered

    try:
        print(f"serve: {SIM}")
        for round_ in range(ROUNDS):
            before = rss_mib(proc.pid)
            statuses = [post({"cmd": "uart", "data": "x" * 4096}) for _ in range(1000)]
            print(f"  round {round_ + 1}: 1000 UART posts of 4 KB while paused: RSS "
                  f"{before:.1f} -> {rss_mib(proc.pid):.1f} MiB; accepted {statuses.count(200)}, "
                  f"refused {len(statuses) - statuses.count(200)}")
        for slow, idle in ((14, 0), (0, 60), (40, 60)):
            for round_ in range(ROUNDS):
                before = rss_mib(proc.pid)
                held = []
                for i in range(slow + idle):
                    s = socket.create_connection(("127.0.0.1", port), timeout=5)
                    if i < slow:  # a request whose header never ends
                        s.sendall(f"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n".encode())
                    held.append(s)
                time.sleep(0.2)
                start = time.monotonic()
                answered = probes()
                took = time.monotonic() - start
                time.sleep(5.5)  # past the server's request budget, the connections still open
                later = probes()
                for s in held:
                    s.close()
                print(f"  round {round_ + 1}: {slow} slow + {idle} idle connections: /api/state "
                      f"answered {answered} of 6 probes in {took:.2f} s, {later} of 6 after 5.5 s; "
                      f"RSS {before:.1f} -> {rss_mib(proc.pid):.1f} MiB")
    finally:
        proc.terminate()
        proc.wait(timeout=20)


class Stub:
    def __init__(self):
        self.proc = subprocess.Popen(
            [SIM, "--gdb", "0", "--halted", "--duration", "1000s", "--uart0", "none", IMAGE],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        port = int(re.search(r":(\d+) ", self.proc.stderr.readline()).group(1))
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=60)
        self.sock.sendall(b"+")

    def answer(self, payload, timeout=60):
        self.sock.sendall(frame(payload))
        self.sock.settimeout(timeout)
        data = b""
        while not re.search(rb"\$[^#]*#..", data):
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            data += chunk
        self.sock.sendall(b"+")
        return data

    def kill(self, timeout=120):
        start = time.monotonic()
        self.sock.sendall(frame("k"))
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None
        finally:
            self.sock.close()
        return time.monotonic() - start


def flood_round(stub, name, flood, count, running, round_):
    if running:
        stub.sock.sendall(frame("c"))
    else:
        stub.sock.sendall(b"$")  # a packet that never ends
    before = rss_mib(stub.proc.pid)
    for _ in range(count):
        stub.sock.sendall(flood)
    if running:
        stub.sock.sendall(b"\x03")
    start = time.monotonic()
    reply = stub.answer("?", timeout=60)
    print(f"  {name}, round {round_ + 1}: RSS {before:.1f} -> {rss_mib(stub.proc.pid):.1f} MiB; "
          f"next packet answered {'in %.2f s' % (time.monotonic() - start) if reply else 'never'}")


def gdb_floods():
    print(f"gdb: {SIM}")
    for name, flood, running in (("256 MiB packet without '#'", b"m" * MIB, False),
                                 ("8 MiB of '+' while running", b"+" * MIB, True)):
        stub = Stub()
        stub.answer("qSupported")
        count = 256 if not running else 8
        for round_ in range(ROUNDS):
            try:
                flood_round(stub, name, flood, count, running, round_)
            except OSError as e:
                print(f"  {name}, round {round_ + 1}: the stub dropped the connection ({e})")
                break
        took = stub.kill()
        print(f"  k after the floods: {'%.2f s' % took if took is not None else 'not served'}")
    stub = Stub()
    stub.answer("?")
    for round_ in range(ROUNDS):
        stub.sock.sendall(b"-" * MIB)
        received = 0
        stub.sock.settimeout(3)
        try:
            while chunk := stub.sock.recv(1 << 16):
                received += len(chunk)
        except socket.timeout:
            pass
        print(f"  1 MiB of '-', round {round_ + 1}: {received} bytes sent back; RSS "
              f"{rss_mib(stub.proc.pid):.1f} MiB")
    stub.kill()
    for count in (1000, 2000, 4000, 8000):
        stub = Stub()
        stub.answer("QStartNoAckMode")
        stub.sock.sendall(frame("c"))  # run a little: the core has blocks to look through
        time.sleep(0.3)
        stub.sock.sendall(b"\x03")
        stub.sock.settimeout(30)
        stopped = b""
        while b"#" not in stopped:
            stopped += stub.sock.recv(1 << 16)
        for i in range(count):
            stub.sock.sendall(frame(f"Z0,{0x1000 + 2 * i:x},2"))
        replies = b""
        stub.sock.settimeout(120)
        while replies.count(b"#") < count:
            replies += stub.sock.recv(1 << 16)
        took = stub.kill()
        print(f"  k after {count} breakpoints: "
              f"{'%.3f s' % took if took is not None else 'not served in 120 s'}")


if __name__ == "__main__":
    serve_floods()
    gdb_floods()
