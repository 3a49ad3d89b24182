#!/usr/bin/env python3
# The debugger on an RTOS-style image (images/rtos.S): two tasks on the process stack switched
# by SVC, SysTick and PendSV. Breakpoints are set and cleared while it runs, and stepping and
# continuing cross exception entry and return and the MSP/PSP switch; the run goes on after.
# Usage: rtos_debug_test.py QUORVEL_SIM RTOS_ELF NM
import os
import subprocess
import sys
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
STATE = 0x20000000


class RtosDebugging(unittest.TestCase):
    def setUp(self):
        self.s = Stub(sim=SIM, image=IMAGE)
        self.s.sock.sendall(b"+")
        self.s.command("qSupported:multiprocess+")

    def tearDown(self):
        self.s.close()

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


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
