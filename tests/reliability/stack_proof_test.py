"""Unit tests of the stack proof's pure logic: the stack effect of single Thumb instructions,
the walk through a function (epilogues, tail calls, indirect calls), the worst-case chain over a
small call graph, and the matching of .su names to symbols."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools", "stack-proof"))
import stack_proof as sp  # noqa: E402


def function(name, address, lines):
    f = sp.Function(name, address, 0x40, None, False)
    f.instructions = [(address + 2 * i, m, o) for i, (m, o) in enumerate(lines)]
    return f


class StackEffect(unittest.TestCase):
    def test_table(self):
        cases = [
            ("push", "{r3, r4, r5, lr}", 16),
            ("push.w", "{r4, r5, r6, r7, r8, r9, sl, fp, lr}", 36),
            ("stmdb", "sp!, {r4, r5, r6, r7, r8, lr}", 24),
            ("vpush", "{d8-d9}", 16),
            ("vpush", "{s16-s17}", 8),
            ("sub", "sp, #36", 36),
            ("sub.w", "sp, sp, #256", 256),
            ("str.w", "lr, [sp, #-4]!", 4),
            ("pop", "{r3, r4, r5, pc}", -16),
            ("popeq", "{r4, pc}", -8),
            ("ldmia.w", "sp!, {r4, r5, lr}", -12),
            ("add", "sp, #12", -12),
            ("ldr.w", "lr, [sp], #4", -4),
            ("ldr", "r3, [sp, #4]", 0),
            ("str", "r6, [sp, #12]", 0),
            ("movs", "r3, #0", 0),
            ("mov", "sp, r1", None),
        ]
        for mnemonic, operands, effect in cases:
            with self.subTest(mnemonic=mnemonic, operands=operands):
                self.assertEqual(sp.stack_effect(mnemonic, operands), effect)

    def test_indirect_and_returns(self):
        self.assertTrue(sp.writes_pc_indirectly("blx", "r3"))
        self.assertTrue(sp.writes_pc_indirectly("bx", "r2"))
        self.assertFalse(sp.writes_pc_indirectly("bx", "lr"))
        self.assertTrue(sp.is_return("bx", "lr"))
        self.assertTrue(sp.is_return("pop", "{r4, pc}"))
        self.assertFalse(sp.is_return("pop", "{r4, lr}"))


class Walk(unittest.TestCase):
    def test_tail_call_after_epilogue_keeps_no_frame(self):
        callee = function("callee", 0x100, [("bx", "lr")])
        caller = function("caller", 0x200, [
            ("push", "{r3, lr}"), ("bl", "100 <callee>"),
            ("ldmia.w", "sp!, {r3, lr}"), ("b.w", "100 <callee>")])
        by_address = {0x100: callee, 0x200: caller}
        largest, calls = sp.scan(caller, by_address, [callee, caller])
        self.assertEqual(largest, 8)
        self.assertEqual([(c.name, o, k) for c, o, k in calls],
                         [("callee", 8, "call"), ("callee", 0, "tail call")])

    def test_code_after_a_return_keeps_the_frame(self):
        f = function("f", 0x100, [
            ("push", "{r4, lr}"), ("cbz", "r0, 10a <f+0xa>"), ("pop", "{r4, pc}"),
            ("sub", "sp, #8"), ("add", "sp, #8"), ("pop", "{r4, pc}")])
        largest, _ = sp.scan(f, {0x100: f}, [f])
        self.assertEqual(largest, 16)


class Deepest(unittest.TestCase):
    def graph(self, functions):
        graph = sp.Graph(functions)
        return graph

    def test_chain_adds_the_caller_frames(self):
        leaf = function("leaf", 0x300, [("sub", "sp, #40"), ("add", "sp, #40"), ("bx", "lr")])
        mid = function("mid", 0x200, [("push", "{r4, lr}"), ("bl", "300 <leaf>"), ("pop", "{r4, pc}")])
        top = function("top", 0x100, [("push", "{r3, r4, r5, lr}"), ("bl", "200 <mid>"),
                                      ("bl", "300 <leaf>"), ("pop", "{r3, r4, r5, pc}")])
        depth, chain = self.graph([top, mid, leaf]).deepest(top)
        self.assertEqual(depth, 16 + 8 + 40)
        self.assertEqual([f.name for f, _a, _k in chain], ["top", "mid", "leaf"])

    def test_recursion_and_indirect_calls_have_no_bound(self):
        a = function("a", 0x100, [("push", "{lr}"), ("bl", "200 <b>"), ("pop", "{pc}")])
        b = function("b", 0x200, [("push", "{lr}"), ("bl", "100 <a>"), ("pop", "{pc}")])
        with self.assertRaisesRegex(sp.ProofError, "recursion through a -> b -> a"):
            self.graph([a, b]).deepest(a)
        c = function("c", 0x100, [("push", "{lr}"), ("blx", "r3"), ("pop", "{pc}")])
        with self.assertRaisesRegex(sp.ProofError, "indirect"):
            self.graph([c]).deepest(c)

    def test_stack_pointer_moves_are_fatal_only_on_a_chain(self):
        start = function("start", 0x100, [("mov", "sp, r0"), ("bl", "200 <main>")])
        main = function("main", 0x200, [("push", "{r4, lr}"), ("pop", "{r4, pc}")])
        graph = self.graph([start, main])
        self.assertEqual(graph.deepest(main)[0], 8)
        with self.assertRaisesRegex(sp.ProofError, "sets SP"):
            graph.deepest(start)


class Names(unittest.TestCase):
    def test_plain_name(self):
        cases = [
            ("void {anonymous}::SetEnable(uint32_t, uint32_t, bool)", "{anonymous}::SetEnable"),
            ("(anonymous namespace)::SetEnable(unsigned long, unsigned long, bool)",
             "{anonymous}::SetEnable"),
            ("int main()", "main"),
            ("ADC0Sequence0Handler", "ADC0Sequence0Handler"),
            (")", None),
        ]
        for text, name in cases:
            with self.subTest(text=text):
                self.assertEqual(sp.plain_name(text), name)


if __name__ == "__main__":
    unittest.main()
