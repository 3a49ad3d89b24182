#!/usr/bin/env python3
# The debugger on an RTOS-style image (images/rtos.S): two tasks on the process stack switched
# by SVC, SysTick and PendSV, printing on the UART0 console. Breakpoints are set and cleared
# while it runs, and stepping and continuing cross exception entry and return (an SVC, and
# SysTick arriving in the middle of a step) and the MSP/PSP switch; the run and its console go
# on after. The same again from the real gdb-multiarch when it is installed.
# Usage: rtos_debug_test.py QUORVEL_SIM RTOS_ELF NM
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gdb_stub_process_test import Stub, frame  # noqa: E402

SIM, IMAGE, NM = sys.argv[1:4]
SYMBOLS = {}
for line in subprocess.run([NM, IMAGE], capture_output=True, text=True, check=True).stdout.split("\n"):
    fields = line.split()
    if len(fields) == 3:
        SYMBOLS[fields[2]] = int(fields[0], 16)

XPSR, MSP, PSP, CONTROL = 16, 34, 35, 39
HANDLERS = ("SVC_Handler", "PendSV_Handler", "SysTick_Handler")
STATE = 0x20000000


class RtosDebugging(unittest.TestCase):
    def setUp(self):
        self.console = tempfile.NamedTemporaryFile(prefix="quorvel-rtos-", suffix=".txt",
                                                   delete=False)
        self.console.close()
        self.s = Stub(sim=SIM, image=IMAGE, uart0="file:" + self.console.name)
        self.s.sock.sendall(b"+")
        self.s.command("qSupported:multiprocess+")

    def tearDown(self):
        self.s.close()
        os.unlink(self.console.name)

    def word(self, address):
        return int.from_bytes(bytes.fromhex(self.s.command(f"m{address:x},4")), "little")

    def state(self):
        return {name: self.word(STATE + offset) for name, offset in
                (("ticks", 0), ("task", 4), ("a", 0x10), ("b", 0x14), ("svc", 0x18))}

    def brk(self, name, insert=True):
        self.assertEqual(self.s.command(f"{'Z' if insert else 'z'}0,{SYMBOLS[name]:x},2"), "OK")

    def cont(self):
        reply = self.s.command("c", timeout=30)
        self.assertRegex(reply, r"^T05", "the run ended under a breakpoint")
        return self.s.pc()

    def step(self):
        self.assertRegex(self.s.command("s", timeout=30), r"^T05")
        return self.s.pc()

    def mode(self):
        """(exception number, on the process stack)"""
        ipsr = self.s.reg(XPSR) & 0x1FF
        sp = self.s.reg(13)
        on_psp = (self.s.reg(CONTROL) & 2) != 0 and ipsr == 0
        self.assertEqual(sp, self.s.reg(PSP if on_psp else MSP))
        return ipsr, on_psp

    def test_breakpoints_steps_and_continues_across_task_switches(self):
        s = self.s
        # Into PendSV (handler mode, main stack) again and again, switching tasks each time.
        self.brk("PendSV_Handler")
        tasks = []
        for _ in range(6):
            self.assertEqual(self.cont(), SYMBOLS["PendSV_Handler"])
            self.assertEqual(self.mode(), (14, False))
            tasks.append(self.state()["task"])
        self.assertEqual(set(tasks), {0, 1})
        self.brk("PendSV_Handler", insert=False)

        # Step out through the exception return: thread mode on the process stack, in a task.
        self.brk("PendSVReturn")
        self.assertEqual(self.cont(), SYMBOLS["PendSVReturn"])
        self.brk("PendSVReturn", insert=False)
        after = self.step()
        self.assertEqual(self.mode(), (0, True))
        self.assertTrue(SYMBOLS["TaskA"] <= after < SYMBOLS["PutChar"], hex(after))

        # Step into an SVC from a task: exception entry onto the main stack, the frame on PSP
        # holding the address after the svc.
        self.brk("TaskAYield")
        self.assertEqual(self.cont(), SYMBOLS["TaskAYield"])
        self.brk("TaskAYield", insert=False)
        psp = s.reg(PSP)
        self.assertEqual(self.step(), SYMBOLS["SVC_Handler"])
        self.assertEqual(self.mode(), (11, False))
        self.assertEqual(s.reg(PSP), psp - 32)
        self.assertEqual(self.word(psp - 32 + 24), SYMBOLS["TaskAYield"] + 2)
        while self.step() != SYMBOLS["PendSV_Handler"]:  # tail-chains into PendSV
            self.assertEqual(self.mode()[0], 11)

        # A breakpoint in the task that uses the FPU and yields by PENDSVSET; continue and
        # clear it several times while the tasks go on switching.
        before = self.state()
        for _ in range(5):
            self.brk("TaskBWork")
            self.assertEqual(self.cont(), SYMBOLS["TaskBWork"])
            self.assertEqual(self.mode(), (0, True))
            self.brk("TaskBWork", insert=False)
            self.brk("SysTick_Handler")
            self.assertEqual(self.cont(), SYMBOLS["SysTick_Handler"])
            self.assertEqual(self.mode()[0], 15)
            self.brk("SysTick_Handler", insert=False)
        after = self.state()
        self.assertGreater(after["b"], before["b"])
        self.assertGreater(after["ticks"], before["ticks"])

        # Interrupted while running with breakpoints set elsewhere, then with none at all.
        self.brk("Park")
        s.sock.sendall(frame("c"))
        s.sock.sendall(b"\x03")
        self.assertRegex(s.reply(timeout=30), r"^T02")
        self.brk("Park", insert=False)
        before = self.state()
        s.sock.sendall(frame("c"))

        time.sleep(0.5)
        s.sock.sendall(b"\x03")
        self.assertRegex(s.reply(timeout=30), r"^T02")
        after = self.state()
        self.assertGreater(after["a"], before["a"])
        self.assertGreater(after["b"], before["b"])
        self.assertGreater(after["svc"], before["svc"])
        self.assertIsNone(s.proc.poll(), "the run ended")
        self.check_console(after)

    def check_console(self, state):
        """Ends the run and reads the console: the tasks' characters and nothing else, as many
        as they printed (the last few may still have been in the transmit FIFO)."""
        self.s.kill_seconds()
        with open(self.console.name, "rb") as f:
            text = f.read()
        self.assertTrue(text, "nothing on the console")
        self.assertEqual(set(text) - set(b"AB\n"), set(), text[:80])
        self.assertTrue(0 <= state["a"] - text.count(b"A") <= 17, (state, text.count(b"A")))
        self.assertTrue(0 <= state["b"] - text.count(b"B") <= 17, (state, text.count(b"B")))
        self.assertLessEqual(abs(text.count(b"B") - text.count(b"\n")), 1)

    def test_a_step_that_an_interrupt_preempts_enters_the_handler(self):
        s = self.s
        # Stopped in task B (thread mode, process stack): step until SysTick comes due.
        self.brk("TaskBWork")
        self.assertEqual(self.cont(), SYMBOLS["TaskBWork"])
        self.brk("TaskBWork", insert=False)
        # Steps that enter a handler the tasks asked for (a yield pends PendSV, an SVC) are
        # gone through; the one that matters is a step in a task that SysTick pre-empts.
        for _ in range(20000):
            before = s.pc()
            psp = s.reg(PSP)
            in_task = self.mode() == (0, True)
            after = self.step()
            if in_task and self.mode()[0] != 0:
                # Whatever took the core out of the task, the step ends before the handler's
                # first instruction has run.
                self.assertIn(after, [SYMBOLS[h] for h in HANDLERS], hex(before))
                if after == SYMBOLS["SysTick_Handler"]:
                    break
        else:
            self.fail("no SysTick came in a task within 20000 steps")
        # The step ends at the handler's first instruction, on the main stack, with the
        # interrupted task's frame on its stack: its return address is where the step began or
        # the instruction after it.
        self.assertEqual(after, SYMBOLS["SysTick_Handler"])
        self.assertEqual(self.mode(), (15, False))
        frame_size = psp - s.reg(PSP)
        self.assertIn(frame_size, (32, 36, 104, 108), "a basic or an extended frame")
        stacked_pc = self.word(s.reg(PSP) + 24)
        self.assertTrue(before <= stacked_pc <= before + 4, (hex(before), hex(stacked_pc)))
        # On through the handler: its return tail-chains into PendSV, whose return lands in a
        # task on the process stack.
        seen = [after]
        while self.mode()[0] != 0:
            seen.append(self.step())
            self.assertLess(len(seen), 400, "still in handlers")
        self.assertIn(SYMBOLS["PendSV_Handler"], seen)
        self.assertEqual(self.mode(), (0, True))
        self.assertTrue(SYMBOLS["TaskA"] <= s.pc() < SYMBOLS["PutChar"], hex(s.pc()))
        # And the run goes on without the debugger's steps.
        before_state = self.state()
        s.sock.sendall(frame("c"))
        time.sleep(0.3)
        s.sock.sendall(b"\x03")
        self.assertRegex(s.reply(timeout=30), r"^T02")
        after_state = self.state()
        self.assertGreater(after_state["ticks"], before_state["ticks"])
        self.check_console(after_state)


GDB = shutil.which("gdb-multiarch")


@unittest.skipUnless(GDB, "gdb-multiarch is not installed (tools/bootstrap.sh installs it)")
class RealGdb(unittest.TestCase):
    """gdb-multiarch itself (it steps over its own breakpoints, inserts and removes them at
    every stop) across the task switches, then detaches and the run goes on."""

    def test_breakpoints_steps_and_detach_across_task_switches(self):
        proc = subprocess.Popen(
            [SIM, "--gdb", "0", "--halted", "--duration", "1000s", "--uart0", "none", IMAGE],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        match = re.search(r"listening on 127\.0\.0\.1:(\d+)", proc.stderr.readline())
        if not match:
            proc.kill()
            self.fail("no gdb port")
        port = int(match.group(1))
        script = "\n".join([
            "set pagination off", "set confirm off",
            f"target remote :{port}",
            "break *PendSV_Handler", "continue", "continue", "continue",
            'printf "PENDSV ipsr=%d control=%d\\n", $xpsr & 0x1ff, $control & 2',
            "delete",
            "break *TaskBWork", "continue",
            'printf "TASKB ipsr=%d control=%d pc=%#x\\n", $xpsr & 0x1ff, $control & 2, $pc',
            "stepi", "stepi",
            'printf "STEPPED pc=%#x\\n", $pc',
            "delete",
            "break *SysTick_Handler", "continue",
            'printf "SYSTICK ipsr=%d\\n", $xpsr & 0x1ff',
            "delete",
            "tbreak *PendSVReturn", "continue", "stepi",
            'printf "RETURNED ipsr=%d control=%d pc=%#x\\n", $xpsr & 0x1ff, $control & 2, $pc',
            'printf "PASSES a=%d b=%d\\n", *(unsigned*)0x20000010, *(unsigned*)0x20000014',
            "detach", ""])
        with tempfile.NamedTemporaryFile("w", suffix=".gdb", delete=False) as f:
            f.write(script)
        try:
            out = subprocess.run([GDB, "-nx", "-batch", "-x", f.name, IMAGE],
                                 capture_output=True, text=True, timeout=120).stdout
            # Detached, the run goes on by itself until it is ended.
            time.sleep(0.3)
            still_running = proc.poll() is None
        finally:
            os.unlink(f.name)
            proc.kill()
            proc.wait(timeout=20)
            proc.stderr.close()
        self.assertTrue(still_running, "the run ended at detach")
        self.assertIn("PENDSV ipsr=14 control=0", out)
        match = re.search(r"TASKB ipsr=0 control=2 pc=(0x[0-9a-f]+)", out)
        self.assertTrue(match, out)
        self.assertEqual(int(match.group(1), 16), SYMBOLS["TaskBWork"])
        self.assertIn("STEPPED pc=", out)
        self.assertIn("SYSTICK ipsr=15", out)
        match = re.search(r"RETURNED ipsr=0 control=2 pc=(0x[0-9a-f]+)", out)
        self.assertTrue(match, out)
        self.assertTrue(SYMBOLS["TaskA"] <= int(match.group(1), 16) < SYMBOLS["PutChar"], out)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
