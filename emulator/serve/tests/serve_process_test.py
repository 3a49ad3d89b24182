#!/usr/bin/env python3
# A real `quorvel-sim serve` process on 127.0.0.1, attacked as another local user would: the
# API token, no server-side file reached through a waveform, slow and idle connections, floods
# of UART input while paused, duplicate or empty Host/Origin headers, usage errors.
# The run options serve takes (--ain, --board, --uart0 on a pty, --gdb with and without
# --halted) on the real process, beside the page's API, and the refusal of the others.
# Every request loop is bounded in count and time; each case starts its own server.
import http.client
import json
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

SIM = sys.argv[1] if len(sys.argv) > 1 else "quorvel-sim"
IMAGE = sys.argv[2] if len(sys.argv) > 2 else "quorvel.elf"
READER_IMAGE = sys.argv[3] if len(sys.argv) > 3 else "uart_reader.elf"
LAUNCHPAD_IMAGE = sys.argv[4] if len(sys.argv) > 4 else "launchpad_mirror.elf"
FAULT_IMAGE = sys.argv[5] if len(sys.argv) > 5 else "bus_fault.elf"
GUARD = 60  # seconds: the outer bound of every wait on the process
BANNER = b"ADC ->\r\n  Input Pin: AIN3/PE0\r\n\r\n"
URL = re.compile(r"board view at http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+) ")


class Server:
    def __init__(self, *options, image=IMAGE):
        self.proc = subprocess.Popen(
            [SIM, "serve", "--port", "0", *options, image],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.err_seen = ""
        line = self.proc.stdout.readline()
        match = URL.search(line)
        if not match:
            self.proc.kill()
            raise AssertionError(f"no address with a token in {line!r}")
        self.port = int(match.group(1))
        self.token = match.group(2)
        self.host = f"127.0.0.1:{self.port}"

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()

    def stderr_line(self, pattern, timeout=GUARD):
        """Reads stderr until a line matches `pattern`; returns the match."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while True:
            for line in self.err_seen.split("\n")[:-1]:
                if m := regex.search(line):
                    return m
            if time.monotonic() > deadline:
                raise AssertionError(f"no {pattern!r} on stderr: {self.err_seen!r}")
            ready, _, _ = select.select([self.proc.stderr], [], [], 0.5)
            if ready:
                chunk = os.read(self.proc.stderr.fileno(), 4096)
                if not chunk:
                    raise AssertionError(f"serve ended before {pattern!r}: {self.err_seen!r}")
                self.err_seen += chunk.decode(errors="replace")

    def state(self):
        """The state as last published; there is one from the moment the address is printed."""
        status, body = self.request("GET", "/api/state")
        if status != 200:
            raise AssertionError(f"state: {status} {body}")
        state = json.loads(body)
        if state is None:
            raise AssertionError("the API answered before the session published a state")
        return state

    def wait_state(self, predicate, timeout=GUARD):
        deadline = time.monotonic() + timeout
        while True:
            s = self.state()
            if predicate(s):
                return s
            if time.monotonic() > deadline:
                raise AssertionError(f"state never satisfied the condition: {s}")
            time.sleep(0.05)

    def rss_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def request(self, method, path, body=None, headers=None, token=True, timeout=5):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        all_headers = {"Content-Type": "application/json"}
        if token:
            all_headers["X-Quorvel-Token"] = self.token
        all_headers.update(headers or {})
        try:
            conn.request(method, path, body=body, headers=all_headers)
            res = conn.getresponse()
            return res.status, res.read().decode("utf-8", "replace")
        finally:
            conn.close()

    def control(self, message, **kwargs):
        return self.request("POST", "/api/control", json.dumps(message), **kwargs)

    def raw(self, data, timeout=5):
        """Sends bytes as they are and returns what came back before the server closed."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as s:
            s.sendall(data)
            reply = b""
            try:
                while chunk := s.recv(65536):
                    reply += chunk
            except socket.timeout:
                pass
            return reply.decode("utf-8", "replace")


class ServerCase(unittest.TestCase):
    options = ("--paused",)

    def setUp(self):
        self.server = Server(*self.options)

    def tearDown(self):
        self.server.close()


class Token(ServerCase):
    def test_the_api_needs_the_printed_token(self):
        s = self.server
        self.assertGreaterEqual(len(s.token), 32)
        for path in ("/api/state", "/api/events"):
            status, body = s.request("GET", path, token=False)
            self.assertEqual(status, 403, path)
            self.assertIn("token", body)
        status, _ = s.request("GET", "/api/state", token=False,
                              headers={"X-Quorvel-Token": "0" * len(s.token)})
        self.assertEqual(status, 403)
        status, _ = s.request("GET", "/api/state", token=False,
                              headers={"X-Quorvel-Token": s.token[:-1]})
        self.assertEqual(status, 403)
        status, _ = s.control({"cmd": "run"}, token=False)
        self.assertEqual(status, 403)
        status, state = s.request("GET", "/api/state")
        self.assertEqual(status, 200)
        self.assertFalse(json.loads(state)["running"])  # the refused "run" changed nothing
        status, _ = s.request("GET", f"/api/state?token={s.token}", token=False)
        self.assertEqual(status, 200)
        # The page itself is public: it holds no secret, and it reads the token from its URL.
        status, page = s.request("GET", "/", token=False)
        self.assertEqual(status, 200)
        self.assertNotIn(s.token, page)

    def test_each_run_has_its_own_token(self):
        other = Server("--paused")
        try:
            self.assertNotEqual(other.token, self.server.token)
            status, _ = other.request("GET", "/api/state", token=False,
                                      headers={"X-Quorvel-Token": self.server.token})
            self.assertEqual(status, 403)
        finally:
            other.close()


class NoFileDisclosure(ServerCase):
    def test_a_waveform_cannot_name_a_file_on_the_server(self):
        with tempfile.NamedTemporaryFile("w", suffix=".csv", delete=False) as f:
            f.write("time,volts\nTOPSECRET-LINE-2\n0,1\n")
            path = f.name
        try:
            for setting in (f"csv:{path}", f"csv:{path}+noise:0.1", "csv:/etc/shadow",
                            "csv:/proc/self/environ"):
                status, body = self.server.control({"cmd": "ain3", "waveform": setting})
                self.assertEqual(status, 400, setting)
                self.assertNotIn("TOPSECRET", body)
                self.assertIn("file", json.loads(body)["error"])
        finally:
            os.unlink(path)
        status, state = self.server.request("GET", "/api/state")
        self.assertEqual(json.loads(state)["input"], "triangle:0:3.3:4")

    def test_csv_content_from_the_page_is_taken_bounded(self):
        status, body = self.server.control({"cmd": "ain3", "csv": "time,volts\n0,0.5\n1,2.5\n"})
        self.assertEqual((status, body), (200, '{"ok":true}'))
        status, body = self.server.control({"cmd": "ain3", "csv": "time,volts\nSECRET,x\n"})
        self.assertEqual(status, 400)
        self.assertNotIn("SECRET", body)
        self.assertIn("line 2", body)
        big = "".join(f"{i},1.0\n" for i in range(20000))  # about 150 KB
        status, body = self.server.control({"cmd": "ain3", "csv": big})
        self.assertIn(status, (400, 413))


class Starvation(ServerCase):
    def probe(self, count=6):
        answered = 0
        for _ in range(count):
            try:
                status, _ = self.server.request("GET", "/api/state", timeout=3)
                answered += status == 200
            except OSError:
                pass
        return answered

    def test_slow_and_idle_connections_do_not_freeze_the_api(self):
        held = []
        try:
            for i in range(60):  # fewer than the 64 it serves at once
                s = socket.create_connection(("127.0.0.1", self.server.port), timeout=5)
                if i % 2 == 0:  # half of them start a request and never finish its header
                    s.sendall(f"GET /api/state HTTP/1.1\r\nHost: {self.server.host}\r\n".encode())
                held.append(s)
            time.sleep(0.2)
            self.assertEqual(self.probe(), 6)
        finally:
            for s in held:
                s.close()

    def test_connections_beyond_the_bound_get_a_clear_refusal(self):
        held = []
        refused = ""
        try:
            for _ in range(100):  # the server serves 64 at once
                s = socket.create_connection(("127.0.0.1", self.server.port), timeout=5)
                s.sendall(f"GET /api/state HTTP/1.1\r\nHost: {self.server.host}\r\n".encode())
                held.append(s)
            # Past the bound, a complete request is answered at once with 503 and a reason.
            refused = self.server.raw(
                f"GET /api/state HTTP/1.1\r\nHost: {self.server.host}\r\n"
                f"X-Quorvel-Token: {self.server.token}\r\n\r\n".encode(), timeout=3)
        finally:
            for s in held:
                s.close()
        self.assertIn("503", refused.split("\r\n", 1)[0])
        self.assertIn("too many connections", refused)
        time.sleep(0.3)
        self.assertEqual(self.probe(3), 3)

    def test_a_stalled_request_is_dropped_after_a_short_read_timeout(self):
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=15) as s:
            s.sendall(b"GET /api/state HTTP/1.1\r\n")
            start = time.monotonic()
            try:
                s.recv(100)  # the server closes (or answers 408) without waiting for more
            except ConnectionResetError:
                pass
            self.assertLess(time.monotonic() - start, 4.5)


    def test_a_request_trickling_in_is_dropped_after_its_budget(self):
        request = f"GET /api/state HTTP/1.1\r\nHost: {self.server.host}\r\nX-Pad: {'a' * 40}"
        start = time.monotonic()
        closed_after = None
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=5) as s:
            for byte in request.encode():  # one byte every 0.25 s, never the blank line
                try:
                    s.sendall(bytes([byte]))
                except OSError:
                    closed_after = time.monotonic() - start
                    break
                s.settimeout(0.25)
                try:
                    if s.recv(100) == b"":
                        closed_after = time.monotonic() - start
                        break
                except socket.timeout:
                    pass
                except OSError:
                    closed_after = time.monotonic() - start
                    break
        self.assertIsNotNone(closed_after, "a request arriving a byte at a time held its worker")
        self.assertLess(closed_after, 10)


class UartQueue(ServerCase):
    def test_input_beyond_the_receive_queue_is_refused_and_taken_again_once_read(self):
        chunk = "x" * 4096
        statuses = []
        errors = set()
        for _ in range(300):
            status, body = self.server.control({"cmd": "uart", "data": chunk})
            statuses.append(status)
            if status != 200:
                errors.add(json.loads(body)["error"])
        self.assertIn(200, statuses)
        self.assertIn(429, statuses, "no bound on the UART receive queue")
        self.assertEqual(statuses.index(429), statuses.count(200))  # refused only once full
        self.assertTrue(any("UART0 receive queue is full" in e for e in errors), errors)
        # Running, the firmware reads what waits (or drops it at its FIFO): room comes back.
        self.server.control({"cmd": "pace", "pace": "max"})
        self.server.control({"cmd": "run"})
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            status, _ = self.server.control({"cmd": "uart", "data": chunk})
            if status == 200:
                break
            time.sleep(0.2)
        self.assertEqual(status, 200)


class HeaderChecks(ServerCase):
    def test_duplicate_or_empty_host_and_origin_are_refused(self):
        s = self.server
        own = f"Host: {s.host}\r\n"
        token = f"X-Quorvel-Token: {s.token}\r\n"
        body = '{"cmd":"run"}'
        post = (f"POST /api/control HTTP/1.1\r\n{token}Content-Type: application/json\r\n"
                f"Content-Length: {len(body)}\r\nConnection: close\r\n")
        cases = {
            "two hosts": f"GET /api/state HTTP/1.1\r\n{own}{own}{token}Connection: close\r\n\r\n",
            "own and foreign host": f"GET /api/state HTTP/1.1\r\n{own}Host: evil.example\r\n"
                                    f"{token}Connection: close\r\n\r\n",
            "two origins": f"{post}{own}Origin: http://{s.host}\r\nOrigin: http://{s.host}\r\n"
                           f"\r\n{body}",
            "empty origin": f"{post}{own}Origin:\r\n\r\n{body}",
            "blank origin": f"{post}{own}Origin:  \r\n\r\n{body}",
        }
        for name, request in cases.items():
            reply = s.raw(request.encode())
            status = reply.split("\r\n", 1)[0]
            self.assertTrue(re.match(r"HTTP/1\.1 4\d\d", status), f"{name}: {status!r}")
        status, state = s.request("GET", "/api/state")
        self.assertFalse(json.loads(state)["running"])
        # The same request with one own Origin is taken.
        reply = s.raw(f"{post}{own}Origin: http://{s.host}\r\n\r\n{body}".encode())
        self.assertIn("200", reply.split("\r\n", 1)[0])


class UsageErrors(unittest.TestCase):
    def test_usage_errors_are_one_line_with_the_program_prefix(self):
        for args in (["--bogus", IMAGE], [], ["--port", "99999", IMAGE], ["--pace", "3", IMAGE],
                     [IMAGE, "extra"]):
            run = subprocess.run([SIM, "serve", *args], capture_output=True, text=True,
                                 timeout=20)
            self.assertEqual(run.returncode, 2, args)
            lines = run.stderr.splitlines()
            self.assertEqual(len(lines), 1, f"{args}: {run.stderr!r}")
            self.assertTrue(lines[0].startswith("quorvel-sim serve: "), lines[0])
        run = subprocess.run([SIM, "serve", "--help"], capture_output=True, text=True, timeout=20)
        self.assertEqual(run.returncode, 0)
        self.assertIn("--port", run.stdout)

    def test_an_image_that_is_not_a_regular_file_is_refused_as_a_run_refuses_it(self):
        with tempfile.TemporaryDirectory() as folder:
            fifo = os.path.join(folder, "image.fifo")
            os.mkfifo(fifo)
            for path in (fifo, "/dev/null", folder):
                served = subprocess.run([SIM, "serve", "--port", "0", path], capture_output=True,
                                        text=True, timeout=20)
                ran = subprocess.run([SIM, "--duration", "1us", path], capture_output=True,
                                     text=True, timeout=20)
                self.assertEqual(ran.returncode, 2, ran.stderr)
                self.assertEqual(served.returncode, ran.returncode, f"{path}: {served.stderr!r}")
                self.assertEqual(served.stderr, ran.stderr.replace("quorvel-sim: ",
                                                                   "quorvel-sim serve: ", 1))
                self.assertEqual(served.stderr, f"quorvel-sim serve: {path}: is not a regular file\n")


def serve_usage(*args):
    return subprocess.run([SIM, "serve", *args], capture_output=True, text=True, timeout=20)


def read_for(fd, seconds, until=None):
    """What the pty gives within `seconds` (sooner once `until` is in it)."""
    received = b""
    end = time.monotonic() + seconds
    while time.monotonic() < end and not (until and until in received):
        ready, _, _ = select.select([fd], [], [], 0.1)
        if ready:
            received += os.read(fd, 4096)
    return received


def open_pty(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    subprocess.run(["stty", "-F", path, "raw", "-echo"], check=True, timeout=10)
    return fd


class RunOptionsOfServe(unittest.TestCase):
    def test_run_options_serve_does_not_take_are_refused_by_name(self):
        for args in (["--duration", "5s"], ["--scenario=x.yaml"], ["--vcd", "run.vcd"],
                     ["--oracle"], ["--pin", "PF4=0"], ["--press", "SW1@0.1"],
                     ["--uart1", "pty"], ["--no-skip"], ["--summary", "s.json"],
                     ["--until-lines", "3"], ["--fault-irq-delay", "5"]):
            run = serve_usage(*args, IMAGE)
            self.assertEqual(run.returncode, 2, f"{args}: {run.stderr}")
            self.assertEqual(run.stderr.count("\n"), 1, run.stderr)
            self.assertIn(args[0].split("=")[0] + " is not an option of serve", run.stderr)

    def test_bad_values_of_the_options_it_takes_are_one_line_naming_them(self):
        for args, named in ((["--uart0", "raw"], "--uart0"), (["--uart0", "tcp:x"], "--uart0"),
                            (["--halted"], "--halted needs --gdb"),
                            (["--board", "bogus"], "--board"), (["--ain", "3=1.0"], "--ain3"),
                            (["--ain", "12=1.0"], "AIN12"), (["--ain", "0=sine:x"], "--ain"),
                            (["--gdb", "70000"], "--gdb")):
            run = serve_usage(*args, IMAGE)
            self.assertEqual(run.returncode, 2, f"{args}: {run.stderr}")
            self.assertEqual(run.stderr.count("\n"), 1, f"{args}: {run.stderr}")
            self.assertTrue(run.stderr.startswith("quorvel-sim serve: "), run.stderr)
            self.assertIn(named, run.stderr)

    def test_help_lists_the_run_options_it_takes_and_no_other(self):
        run = serve_usage("--help")
        self.assertEqual(run.returncode, 0)
        for option in ("--ain3", "--ain ", "--board", "--uart0", "--gdb ", "--gdb-bind",
                       "--halted", "--pace", "--paused", "--port"):
            self.assertIn(option, run.stdout)
        for option in ("--duration", "--scenario", "--vcd", "--pin", "--uart1", "--summary"):
            self.assertNotIn(option, run.stdout)

    def test_another_analog_input_is_taken(self):
        server = Server("--ain", "0=1.2", "--ain", "5=sine:1:0.5:10", "--ain3", "2.9")
        try:
            s = server.wait_state(lambda s: s["reading"] > 2600)  # the page's AIN3 still rules
            self.assertEqual(s["input"], "2.9")
        finally:
            server.close()


class Uart0Endpoint(unittest.TestCase):
    def test_a_pty_client_gets_the_banner_and_the_readings_the_page_gets(self):
        server = Server("--uart0", "pty", "--ain3", "1.0")
        fd = None
        try:
            path = server.stderr_line(r"UART0: (/dev/pts/\d+)").group(1)
            server.stderr_line(r"UART0: waiting for a client")
            time.sleep(0.5)
            s = server.state()
            self.assertEqual(s["t"], 0.0, "the board ran before the pty had a client")
            self.assertEqual(s["held"], f"waiting for a client on UART0 ({path})")
            fd = open_pty(path)
            received = read_for(fd, 10, until=BANNER + b"999\r\n")
            self.assertTrue(received.startswith(BANNER + b"999\r\n"), received)
            # The page's console has the same lines.
            server.wait_state(lambda s: s["reading"] == 999)
        finally:
            if fd is not None:
                os.close(fd)
            server.close()

    def test_bytes_from_the_pty_reach_the_firmware(self):
        server = Server("--uart0", "pty", image=READER_IMAGE)
        fd = None
        try:
            path = server.stderr_line(r"UART0: (/dev/pts/\d+)").group(1)
            fd = open_pty(path)
            server.wait_state(lambda s: s["t"] > 0.05)
            self.assertEqual(server.state()["uart0_input"], "none")
            os.write(fd, b"hello")
            # Nothing came from the page: only the pty's bytes can have been read.
            server.wait_state(lambda s: s["uart0_input"] == "reads", timeout=10)
        finally:
            if fd is not None:
                os.close(fd)
            server.close()


@unittest.skipUnless(shutil.which("gdb-multiarch"), "gdb-multiarch is not installed")
class DebuggerBesideThePage(unittest.TestCase):
    def gdb(self, port, *commands, image=IMAGE):
        argv = ["gdb-multiarch", "-nx", "-batch", "-ex", "set pagination off",
                "-ex", f"file {image}", "-ex", f"target remote :{port}"]
        for command in commands:
            argv += ["-ex", command]
        return subprocess.run(argv, capture_output=True, text=True, timeout=GUARD)

    def test_a_breakpoint_stops_the_board_the_page_shows_and_detach_lets_it_go_on(self):
        server = Server("--gdb", "0", "--ain3", "1.0")
        try:
            port = server.stderr_line(r"gdb: listening on 127\.0\.0\.1:(\d+)").group(1)
            server.wait_state(lambda s: s["reading"] == 999)  # no --halted: it runs at once
            # Stopped at the handler, the board's time stands still for the page too.
            stopped = subprocess.Popen(
                ["gdb-multiarch", "-nx", "-batch", "-ex", "set pagination off",
                 "-ex", f"file {IMAGE}", "-ex", f"target remote :{port}",
                 "-ex", "break ADC0Sequence0Handler", "-ex", "continue",
                 "-ex", 'printf "PC=%#x\\n", $pc', "-ex", "shell sleep 1.5",
                 "-ex", 'printf "SUM=%u\\n", (unsigned)sum',
                 "-ex", "delete", "-ex", "detach"],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            server.stderr_line(r"gdb: debugger connected")
            time.sleep(0.8)  # within the 1.5 s the debugger holds the core at the handler
            first = server.state()
            self.assertEqual(first["held"], "halted by the debugger")
            time.sleep(0.4)
            self.assertEqual(server.state()["t"], first["t"], "virtual time moved while halted")
            out, err = stopped.communicate(timeout=GUARD)
            self.assertIn("Breakpoint 1, ADC0Sequence0Handler", out, out + err)
            self.assertRegex(out, r"SUM=\d+", out + err)
            # Detached: the board and the page go on, and the run has no end.
            server.stderr_line(r"gdb: debugger detached")
            after = server.state()["t"]
            server.wait_state(lambda s: s["t"] > after + 0.5 and s["held"] == "")
            self.assertIsNone(server.proc.poll())
            # A second debugger may come later and read the core while the page runs.
            again = self.gdb(port, 'printf "SP=%#x\\n", $sp', "detach")
            self.assertRegex(again.stdout, r"SP=0x2000", again.stdout + again.stderr)
        finally:
            server.close()

    def test_halted_holds_the_board_until_a_debugger_lets_it_run(self):
        server = Server("--gdb", "0", "--halted", "--ain3", "2.9", "--uart0", "pty")
        fd = None
        try:
            port = server.stderr_line(r"gdb: listening on 127\.0\.0\.1:(\d+)").group(1)
            fd = open_pty(server.stderr_line(r"UART0: (/dev/pts/\d+)").group(1))
            time.sleep(0.8)
            s = server.state()
            self.assertEqual(s["t"], 0.0, "the core ran before the debugger came")
            self.assertEqual(s["held"], "waiting for a debugger (--halted)")
            done = self.gdb(port, 'printf "PC=%#x\\n", $pc', "stepi",
                            'printf "PC=%#x\\n", $pc', "detach")
            pcs = re.findall(r"PC=(0x[0-9a-f]+)", done.stdout)
            self.assertEqual(len(pcs), 2, done.stdout + done.stderr)
            self.assertNotEqual(pcs[0], pcs[1])  # one instruction ran
            # Detached: the board runs, the pty gets the banner and the page the reading.
            self.assertTrue(read_for(fd, 10, until=BANNER).startswith(BANNER))
            server.wait_state(lambda s: s["pa4"] and s["reading"] > 2600)
        finally:
            if fd is not None:
                os.close(fd)
            server.close()


    def test_a_reset_while_halted_keeps_the_debugger_and_its_breakpoints(self):
        server = Server("--gdb", "0", "--ain3", "1.0")
        try:
            port = server.stderr_line(r"gdb: listening on 127\.0\.0\.1:(\d+)").group(1)
            # The page's Reset, sent from inside the debugger while it holds the core at the
            # breakpoint (so that the reset cannot race the stop).
            with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as script:
                script.write(
                    "import http.client\n"
                    f"c = http.client.HTTPConnection('127.0.0.1', {server.port})\n"
                    "c.request('POST', '/api/control', '{\"cmd\": \"reset\"}', "
                    f"{{'X-Quorvel-Token': '{server.token}', "
                    "'Content-Type': 'application/json'})\n"
                    "print('RESET', c.getresponse().status)\n")
            try:
                done = self.gdb(port, "break ADC0Sequence0Handler", "continue",
                                f"shell {sys.executable} {script.name}", "shell sleep 0.5",
                                "continue", 'printf "SUM=%u\\n", (unsigned)sum', "delete",
                                "detach")
            finally:
                os.unlink(script.name)
            out = done.stdout + done.stderr
            self.assertIn("RESET 200", out)
            # Both stops are at the handler, the second on the board the reset built, which
            # had not summed anything yet.
            self.assertEqual(out.count("Breakpoint 1, ADC0Sequence0Handler"), 2, out)
            self.assertNotIn("SIGTRAP", out)
            self.assertIn("SUM=0", out)
            s = server.wait_state(lambda s: s["reading"] == 999 and s["held"] == "")
            self.assertEqual(s["generation"], 2)
        finally:
            server.close()


    def test_a_debugger_that_comes_after_a_fault_finds_the_core_parked(self):
        server = Server("--gdb", "0", image=FAULT_IMAGE)
        try:
            port = server.stderr_line(r"gdb: listening on 127\.0\.0\.1:(\d+)").group(1)
            server.wait_state(lambda s: s["parked"])
            for generation in (1, 2):
                done = self.gdb(port, "info symbol $pc", "detach", image=FAULT_IMAGE)
                self.assertIn("FaultISR", done.stdout, done.stdout + done.stderr)
                self.assertEqual(server.state()["generation"], generation)
                # The page's Reset builds a board that faults again; the stub serves on.
                server.control({"cmd": "reset"})
                server.wait_state(lambda s: s["generation"] == generation + 1 and s["parked"])
            self.assertIsNone(server.proc.poll())
        finally:
            server.close()


class LaunchpadBoard(unittest.TestCase):
    def test_the_buttons_drive_the_pins_and_the_state_names_the_board(self):
        server = Server("--board", "launchpad", image=LAUNCHPAD_IMAGE)
        try:
            s = server.wait_state(lambda s: "PF1" in s["pins"])
            self.assertEqual(s["board"], "launchpad")
            self.assertFalse(s["pins"]["PF1"])
            for button, led in (("SW1", "PF1"), ("SW2", "PF2")):
                status, _ = server.control({"cmd": "press", "button": button, "pressed": True})
                self.assertEqual(status, 200)
                server.wait_state(lambda s: s["pins"].get(led) is True, timeout=10)
                server.control({"cmd": "press", "button": button, "pressed": False})
                server.wait_state(lambda s: s["pins"].get(led) is False, timeout=10)
        finally:
            server.close()

    def test_the_quorvel_board_is_the_default(self):
        server = Server("--paused")
        try:
            self.assertEqual(server.state()["board"], "quorvel")
            # It has no buttons: a press is refused with a reason, and no pin moves.
            pins = server.state()["pins"]
            for button in ("SW1", "SW2"):
                status, body = server.control({"cmd": "press", "button": button,
                                               "pressed": True})
                self.assertEqual(status, 409, body)
                reply = json.loads(body)
                self.assertFalse(reply["ok"])
                self.assertIn(f"no button {button}", reply["error"])
            self.assertEqual(server.state()["pins"], pins)
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
