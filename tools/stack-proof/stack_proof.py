#!/usr/bin/env python3
"""Worst-case stack depth of the quorvel image, by analysis, beside the emulator's measurement.

Frame sizes come from the compiler's -fstack-usage files (.su) next to the objects; functions
without one (assembly, libgcc) are sized from their disassembly. The call graph comes from the
linked image's disassembly (bl, and branches that leave a function: tail calls). The worst case
is the deepest thread-mode chain from main, plus the exception frame that an interrupt taken
from thread mode stacks, plus the deepest chain of the interrupt handler. Invariants: every
function reachable from a root has a known, static frame; an indirect call, a recursion or a
dynamic frame on a reachable path is an error, never a guess. Exit 1 when the analysed or the
measured depth exceeds the stack region, 2 when the analysis cannot be made.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

TOOLS = {"objdump": "arm-none-eabi-objdump", "readelf": "arm-none-eabi-readelf",
         "nm": "arm-none-eabi-nm", "filt": "arm-none-eabi-c++filt"}

BASIC_FRAME = 32      # r0-r3, r12, lr, pc, xPSR
EXTENDED_FRAME = 104  # basic frame + s0-s15, FPSCR and the reserved word
ALIGN_PAD = 4         # the core realigns SP to 8 bytes on entry


class ProofError(Exception):
    """The analysis cannot be made: the image or the objects say something it cannot bound."""


def run(tool, *args):
    result = subprocess.run([TOOLS[tool], *args], capture_output=True, text=True, check=False)
    if result.returncode != 0:
        raise ProofError(f"{TOOLS[tool]} {' '.join(args)}: {result.stderr.strip()}")
    return result.stdout


# ---------------------------------------------------------------------------------------------
# The image: function symbols (with the source file of local ones) and their instructions.

class Function:
    def __init__(self, name, address, size, source, local):
        self.name = name          # mangled symbol name
        self.address = address    # Thumb bit cleared
        self.size = size
        self.source = source      # basename of the source of a local symbol, else None
        self.local = local
        self.instructions = []    # (address, mnemonic, operands)
        self.frame = None         # bytes
        self.frame_origin = ""    # ".su" or "disassembly"
        self.unbounded = None     # why SP cannot be tracked through it, if it cannot
        self.display = name

    def contains(self, address):
        return self.address <= address < self.address + self.size


def read_functions(elf):
    functions = []
    source = None
    for line in run("readelf", "-sW", elf).splitlines():
        fields = line.split()
        if len(fields) < 8 or not fields[0].endswith(":"):
            continue
        value, size, kind, bind, name = fields[1], fields[2], fields[3], fields[4], fields[7]
        if kind == "FILE":
            source = name[:-4] if name.endswith(".obj") else name
            continue
        if kind != "FUNC":
            continue
        address = int(value, 16) & ~1
        functions.append(Function(name, address, int(size, 0), source if bind == "LOCAL" else None,
                                  bind == "LOCAL"))
    functions.sort(key=lambda f: f.address)
    # Assembly symbols without a .size end where the next function starts.
    for current, following in zip(functions, functions[1:]):
        if current.size == 0:
            current.size = following.address - current.address
    demangled = run("filt", *[f.name for f in functions]).splitlines() if functions else []
    for function, pretty in zip(functions, demangled):
        function.display = pretty
    return functions


INSN = re.compile(r"^\s*([0-9a-f]+):\s+([a-z][a-z0-9.]*)\s*(.*?)\s*$")


def read_instructions(elf, functions):
    by_address = {f.address: f for f in functions}
    current = None
    for line in run("objdump", "-d", "--no-show-raw-insn", elf).splitlines():
        header = re.match(r"^([0-9a-f]+) <(.+)>:$", line)
        if header:
            current = by_address.get(int(header.group(1), 16))
            continue
        match = INSN.match(line)
        if not match or current is None:
            continue
        address = int(match.group(1), 16)
        if not current.contains(address):
            continue
        mnemonic, operands = match.group(2), match.group(3).split("@")[0].strip()
        if mnemonic in (".word", ".short", ".byte"):
            continue
        current.instructions.append((address, mnemonic, operands))


def read_vectors(elf, count=155):
    words = []
    for line in run("objdump", "-s", "-j", "RESET", elf).splitlines():
        match = re.match(r"^\s*([0-9a-f]+)\s+((?:[0-9a-f]{1,8}\s?){1,4})", line)
        if not match or not line.startswith(" "):
            continue
        for chunk in match.group(2).split():
            if len(chunk) == 8:
                words.append(int.from_bytes(bytes.fromhex(chunk), "little"))
    return words[:count]


# ---------------------------------------------------------------------------------------------
# Stack effects of single instructions.

CONDITIONS = ("eq", "ne", "cs", "hs", "cc", "lo", "mi", "pl", "vs", "vc", "hi", "ls", "ge", "lt",
              "gt", "le", "al")


def base_mnemonic(mnemonic):
    """Mnemonic without width suffix and condition code: 'popeq.w' -> 'pop'."""
    core = mnemonic.split(".")[0]
    for cond in CONDITIONS:
        if core.endswith(cond) and core[:-2] in ("push", "pop", "b", "bl", "bx", "blx", "ldm",
                                                   "ldmia", "stmdb", "vpush", "vpop", "add",
                                                   "sub", "ldr", "mov", "str", "stmfd",
                                                   "ldmfd"):
            return core[:-2]
    return core


def register_count(operands):
    """Registers named in '{r4, r5-r7, lr}' (s/d registers count 4/8 bytes each)."""
    match = re.search(r"\{([^}]*)\}", operands)
    if not match:
        raise ProofError(f"no register list in '{operands}'")
    total = 0
    for item in match.group(1).split(","):
        item = item.strip()
        width = 8 if item.startswith("d") else 4
        if "-" in item:
            low, high = item.split("-")
            total += (int(high[1:]) - int(low[1:]) + 1) * width
        else:
            total += width
    return total


def immediate(operands):
    match = re.search(r"#(-?\d+)", operands)
    return int(match.group(1)) if match else None


def stack_effect(mnemonic, operands):
    """Bytes the instruction moves SP down (positive) or up (negative); None when it writes SP
    in a way that cannot be bounded statically."""
    base = base_mnemonic(mnemonic)
    ops = operands.replace(" ", "")
    if base in ("push", "vpush"):
        return register_count(operands)
    if base in ("pop", "vpop"):
        return -register_count(operands)
    if base in ("stmdb", "stmfd") and ops.startswith("sp!"):
        return register_count(operands)
    if base in ("ldmia", "ldm", "ldmfd") and ops.startswith("sp!"):
        return -register_count(operands)
    if base in ("sub", "subw", "add", "addw") and re.match(r"^sp,(sp,)?#", ops):
        amount = immediate(operands)
        return amount if base.startswith("sub") else -amount
    if base == "str" and re.search(r"\[sp,#-(\d+)\]!", ops):
        return int(re.search(r"\[sp,#-(\d+)\]!", ops).group(1))
    if base == "ldr" and re.match(r"^[a-z0-9]+,\[sp\],#\d+", ops):
        return -int(re.search(r"\],#(\d+)", ops).group(1))
    if re.match(r"^sp,", ops) and base not in ("str", "strd", "ldr", "ldrd", "cmp", "cmn", "tst"):
        return None  # mov sp, rN / add sp, rN and the like
    return 0


def writes_pc_indirectly(mnemonic, operands):
    base = base_mnemonic(mnemonic)
    ops = operands.replace(" ", "")
    if base in ("blx", "bx") and re.match(r"^(r\d+|ip|fp|sl|sb)$", ops):
        return True
    if base == "mov" and ops.startswith("pc,"):
        return True
    if base == "ldr" and ops.startswith("pc,") and "[sp]" not in ops:
        return True
    return False


def is_return(mnemonic, operands):
    base = base_mnemonic(mnemonic)
    ops = operands.replace(" ", "")
    if base in ("pop", "ldmia", "ldm", "ldmfd") and "pc" in ops:
        return True
    if base == "bx" and ops == "lr":
        return True
    if base == "ldr" and ops.startswith("pc,[sp]"):
        return True
    return False


BRANCH = re.compile(r"^(b|bl|blx|cbz|cbnz|b[a-z]{2})(\.[wn])?$")


def branch_target(mnemonic, operands):
    if not BRANCH.match(mnemonic):
        return None
    match = re.search(r"(?:^|,)\s*([0-9a-f]+)\s*<", operands)
    return int(match.group(1), 16) if match else None


# ---------------------------------------------------------------------------------------------
# Per-function frames and calls.

def scan(function, by_address, functions):
    """Walks the instructions in address order, tracking SP below the entry value. A return or a
    branch out of the function ends a path; the code after it runs with the frame the epilogue
    released, so the offset goes back to where the epilogue began. Returns (largest offset,
    calls as (callee, offset at the call, kind))."""
    offset, largest = 0, 0
    epilogue_from = None
    calls = []
    for address, mnemonic, operands in function.instructions:
        effect = stack_effect(mnemonic, operands)
        if effect is None:
            # Fatal only when a chain goes through it (the run-time start-up moves SP on purpose).
            function.unbounded = (f"{function.display} at {address:#x}: '{mnemonic} {operands}' "
                                  "sets SP to a value the analysis cannot bound")
            effect = 0
        if writes_pc_indirectly(mnemonic, operands):
            calls.append((None, offset, f"indirect '{mnemonic} {operands}' at {address:#x}"))
        if effect < 0 and epilogue_from is None:
            epilogue_from = offset
        offset += effect
        if effect > 0:
            epilogue_from = None
        largest = max(largest, offset)
        target = branch_target(mnemonic, operands)
        ends_path = is_return(mnemonic, operands)
        if target is not None and not function.contains(target):
            callee = by_address.get(target)
            if callee is None:
                raise ProofError(f"{function.display} at {address:#x} branches to {target:#x}, "
                                 "which is not the start of a function")
            is_call = base_mnemonic(mnemonic) in ("bl", "blx")
            calls.append((callee, offset, "call" if is_call else "tail call"))
            ends_path = ends_path or (not is_call and mnemonic.split(".")[0] == "b")
        if ends_path and epilogue_from is not None:
            offset, epilogue_from = epilogue_from, None
    return largest, calls


def parse_su(path):
    entries = []
    with open(path, encoding="utf-8") as handle:
        for line in handle:
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 3:
                continue
            where, size, qualifier = parts
            fields = where.split(":")
            if len(fields) < 4:
                continue
            entries.append({"source": fields[0], "line": int(fields[1]), "name": ":".join(fields[3:]),
                            "bytes": int(size), "qualifier": qualifier})
    return entries


def plain_name(text):
    """'void {anonymous}::SetEnable(uint32_t, bool)' and '(anonymous namespace)::SetEnable(
    unsigned long, bool)' both become '{anonymous}::SetEnable'; None when no name is left (GCC
    prints only ')' for some variadic functions)."""
    text = text.replace("(anonymous namespace)", "{anonymous}")
    head = text.split("(")[0].strip()
    name = head.split(" ")[-1] if head else ""
    return name if re.match(r"^[A-Za-z_{][\w:{}~]*$", name) else None


def assign_su_frames(functions, objects_dir):
    """Gives each function of the image the .su frame of its object. Names are matched within
    each object; an entry whose name GCC mangled beyond use is matched by elimination."""
    by_key = {}
    for function in functions:
        key = (function.source, function.name) if function.local else (None, function.name)
        by_key.setdefault(key, []).append(function)
    matched = 0
    for root, _dirs, files in os.walk(objects_dir):
        if os.sep + "CMakeFiles" + os.sep in root + os.sep and re.search(r"CMakeFiles/\d", root):
            continue  # compiler identification
        for file in sorted(files):
            if not file.endswith(".su"):
                continue
            obj = os.path.join(root, file[:-3] + ".obj")
            if not os.path.exists(obj):
                obj = os.path.join(root, file[:-3] + ".o")
            if not os.path.exists(obj):
                continue
            entries = parse_su(os.path.join(root, file))
            symbols = []
            for line in run("nm", "--defined-only", obj).splitlines():
                fields = line.split()
                if len(fields) == 3 and fields[1] in "TtWw":
                    symbols.append((fields[2], fields[1] in "tw"))
            if not symbols:
                continue
            pretty = run("filt", *[s[0] for s in symbols]).splitlines()
            pending = {}
            for (mangled, local), shown in zip(symbols, pretty):
                pending.setdefault(plain_name(shown), []).append((mangled, local))
            unnamed = []
            for entry in entries:
                name = plain_name(entry["name"])
                candidates = pending.get(name) if name else None
                if candidates and len(candidates) == 1:
                    entry["symbol"] = candidates.pop()
                    del pending[name]
                elif candidates:
                    raise ProofError(f"{entry['source']}:{entry['line']}: '{name}' is overloaded; "
                                     "cannot tell its frames apart")
                else:
                    unnamed.append(entry)
            left = [item for items in pending.values() for item in items]
            if len(unnamed) == 1 and len(left) == 1:
                unnamed[0]["symbol"] = left[0]
            elif unnamed and left:
                raise ProofError(f"{obj}: cannot match .su entries "
                                 f"{[e['name'] for e in unnamed]} to symbols")
            source = os.path.basename(entries[0]["source"]) if entries else None
            for entry in entries:
                if "symbol" not in entry:
                    continue
                mangled, local = entry["symbol"]
                for function in by_key.get((source if local else None, mangled), []):
                    if entry["qualifier"] != "static":
                        function.frame = None
                        function.frame_origin = f"{entry['qualifier']} (.su)"
                    else:
                        function.frame = entry["bytes"]
                        function.frame_origin = ".su"
                    matched += 1
    return matched


# ---------------------------------------------------------------------------------------------
# Worst-case chains.

class Graph:
    def __init__(self, functions):
        self.functions = functions
        self.by_address = {f.address: f for f in functions}
        self.by_name = {}
        for function in functions:
            self.by_name.setdefault(function.name, function)
        self.calls = {}
        self.notes = []
        for function in functions:
            largest, calls = scan(function, self.by_address, functions)
            self.calls[function.address] = calls
            if function.frame_origin == "":
                function.frame = largest
                function.frame_origin = "disassembly"
            elif function.frame is not None and largest > function.frame:
                self.notes.append(f"{function.display}: disassembly shows {largest} bytes, .su "
                                  f"{function.frame}; using {largest}")
                function.frame = largest

    def deepest(self, root):
        """(bytes, chain of (function, bytes at its entry)) for the deepest path from root."""
        memo = {}

        def visit(function, trail):
            if function.address in trail:
                loop = trail[trail.index(function.address):] + [function.address]
                cycle = " -> ".join(self.by_address[a].display for a in loop)
                raise ProofError(f"recursion through {cycle}: no static bound")
            if function.address in memo:
                return memo[function.address]
            if function.unbounded:
                raise ProofError(function.unbounded)
            if function.frame is None:
                raise ProofError(f"{function.display}: frame is {function.frame_origin}")
            best, best_chain = function.frame, [(function, function.frame, "")]
            for callee, offset, kind in self.calls[function.address]:
                if callee is None:
                    raise ProofError(f"{function.display}: {kind}: no static call graph")
                at = function.frame if kind == "call" else offset
                depth, chain = visit(callee, trail + [function.address])
                if at + depth > best:
                    best = at + depth
                    best_chain = [(function, at, kind)] + chain
            memo[function.address] = (best, best_chain)
            return memo[function.address]

        return visit(root, [])

    def reachable(self, root):
        seen, todo = set(), [root]
        while todo:
            function = todo.pop()
            if function.address in seen:
                continue
            seen.add(function.address)
            todo.extend(c for c, _o, _k in self.calls[function.address] if c is not None)
        return [self.by_address[a] for a in sorted(seen)]


def first_fp_instruction(functions):
    for function in functions:
        for address, mnemonic, operands in function.instructions:
            if mnemonic.startswith("v"):
                return function, address, f"{mnemonic} {operands}"
    return None


# ---------------------------------------------------------------------------------------------
# Measurement on the emulator.

def measure(sim, elf, waveform, duration):
    with tempfile.TemporaryDirectory() as folder:
        summary_path = os.path.join(folder, "summary.json")
        result = subprocess.run([sim, "--ain3", waveform, "--duration", duration, "--uart0", "none",
                                 "--summary", summary_path, elf],
                                capture_output=True, text=True, check=False)
        if result.returncode != 0 or not os.path.exists(summary_path):
            raise ProofError(f"emulator run failed ({result.returncode}): {result.stderr.strip()}")
        with open(summary_path, encoding="utf-8") as handle:
            summary = json.load(handle)
    used = summary.get("stack_high_water_bytes")
    if used is None:
        raise ProofError("emulator summary has no stack_high_water_bytes")
    return int(used)


def chain_lines(chain):
    lines = []
    for function, at, kind in chain:
        step = f"{function.frame:5d}  {function.display}  ({function.frame_origin}"
        if kind == "tail call":
            step += f"; tail-calls with {at} bytes kept"
        lines.append(step + ")")
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("elf", help="the linked image")
    parser.add_argument("--objects", help="target build folder with the .su files "
                        "(default: the ELF's folder)")
    parser.add_argument("--region", type=int, default=256, help="stack region in bytes")
    parser.add_argument("--thread-root", default="main")
    parser.add_argument("--handler", action="append",
                        help="interrupt handler that can preempt thread mode (repeatable; default "
                             "ADC0Sequence0Handler)")
    parser.add_argument("--sim", help="quorvel-sim to measure the high-water with")
    parser.add_argument("--measure-input", default="triangle:0:3.3:2",
                        help="AIN3 waveform of the measuring run")
    parser.add_argument("--measure-duration", default="4s")
    parser.add_argument("--measured", type=int, help="a high-water measured elsewhere, in bytes")
    args = parser.parse_args()
    handlers = args.handler or ["ADC0Sequence0Handler"]
    objects = args.objects or os.path.dirname(os.path.abspath(args.elf))

    try:
        functions = read_functions(args.elf)
        read_instructions(args.elf, functions)
        matched = assign_su_frames(functions, objects)
        if matched == 0:
            raise ProofError(f"no .su files for the image's functions under {objects}: build the "
                             "target with -fstack-usage")
        graph = Graph(functions)
        root = graph.by_name.get(args.thread_root)
        if root is None:
            raise ProofError(f"no function {args.thread_root} in {args.elf}")
        thread_bytes, thread_chain = graph.deepest(root)

        reset = graph.by_address.get(read_vectors(args.elf)[1] & ~1)
        thread_code = graph.reachable(reset) if reset else []
        fp = first_fp_instruction(thread_code + graph.reachable(root))
        frame = (EXTENDED_FRAME if fp else BASIC_FRAME) + ALIGN_PAD

        vectors = read_vectors(args.elf)
        handler_results = []
        for name in handlers:
            handler = graph.by_name.get(name)
            if handler is None:
                raise ProofError(f"no handler {name} in {args.elf}")
            slots = [n for n, word in enumerate(vectors) if n > 0 and (word & ~1) == handler.address]
            if not slots:
                raise ProofError(f"{name} is in no vector of the table")
            handler_results.append((handler, slots, *graph.deepest(handler)))
    except ProofError as error:
        print(f"stack-proof: {error}", file=sys.stderr)
        return 2

    worst_handler = max(handler_results, key=lambda item: item[2])
    total = thread_bytes + frame + worst_handler[2]
    print(f"stack proof of {args.elf} (stack region {args.region} bytes)")
    print(f"thread mode, deepest chain from {args.thread_root}: {thread_bytes} bytes")
    for line in chain_lines(thread_chain):
        print("  " + line)
    if fp:
        function, address, text = fp
        print(f"exception entry from thread mode: {frame} bytes (extended frame {EXTENDED_FRAME} + "
              f"{ALIGN_PAD} alignment; FP context active after '{text}' in {function.display} at "
              f"{address:#x})")
    else:
        print(f"exception entry from thread mode: {frame} bytes (basic frame {BASIC_FRAME} + "
              f"{ALIGN_PAD} alignment; no FP instruction in thread mode)")
    for handler, slots, depth, chain in handler_results:
        print(f"handler {handler.display} (vector {', '.join(map(str, slots))}): {depth} bytes")
        for line in chain_lines(chain):
            print("  " + line)
    for note in graph.notes:
        print(f"note: {note}")
    verdict = "within" if total <= args.region else "EXCEEDS"
    print(f"worst case by analysis: {thread_bytes} + {frame} + {worst_handler[2]} = {total} bytes "
          f"of {args.region} ({verdict} the region, {args.region - total} bytes left)")

    measured = args.measured
    if args.sim:
        try:
            measured = measure(args.sim, args.elf, args.measure_input, args.measure_duration)
        except ProofError as error:
            print(f"stack-proof: {error}", file=sys.stderr)
            return 2
    status = 0 if total <= args.region else 1
    if measured is not None:
        where = f" ({args.measure_input} for {args.measure_duration})" if args.sim else ""
        verdict = "within" if measured <= args.region else "EXCEEDS"
        print(f"measured high-water on the emulator{where}: {measured} bytes of {args.region} "
              f"({verdict} the region)")
        if measured > total:
            print("stack-proof: the measurement exceeds the analysis: the analysis missed a path",
                  file=sys.stderr)
            status = 1
        if measured > args.region:
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
