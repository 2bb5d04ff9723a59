#!/usr/bin/env python3
"""Static throughput model of the GPU kernels, read from their machine code.

    python3 scripts/gpu_model.py [--json] ARCH:SASS_FILE:RESOURCE_FILE ...

SASS_FILE is what `cuobjdump -sass` prints for a cubin, RESOURCE_FILE what `cuobjdump
-res-usage` prints for the same cubin (scripts/gpu-throughput.sh makes both). Standard library
only. The model and its limits are written out in docs/gpu.md ("The static throughput report");
in short:

1. Instructions per thread. One representative thread (thread 100 of block 1, every kernel
   parameter of a full batch known) is walked through the SASS. Integer instructions whose
   sources are known (immediates, kernel parameters, the thread and block index, values
   computed from them) are evaluated, so every branch on a loop counter or a thread index is
   decided as the GPU decides it and loops run their real trip counts. A branch on a value
   loaded from memory cannot be decided: it falls through, unless DATA_BRANCHES names its
   kernel, and the report lists every such branch. Predicated-off instructions count (they
   issue).
2. Pipes. ALU: the integer pipe (IADD3, LOP3, SHF, PRMT, ISETP, LEA, SEL, MOV, ...), 64 lanes per
   SM and cycle on sm_86/sm_89. IMAD: the multiply-add pipe (every IMAD form; IMAD.WIDE and
   IMAD.HI count twice), 64 lanes. Memory: every load, store and atomic. Other: the rest
   (branches, uniform-datapath instructions, S2R, barriers, ...). Every instruction takes one
   of the SM's 128 issue lanes per cycle.
3. L1/shared wavefronts, per warp-wide instruction: a shared-memory access whose address comes
   from loaded data is a table lookup, scored by the layout of its kernel (TABLE_LAYOUTS) with
   32 uniformly random indexes; an address that depends only on the thread index is a linear
   access (32 consecutive words); an address that is the same for every thread is a broadcast
   (one wavefront). A wavefront serves 128 bytes and at most one distinct 32-bit word per bank
   (32 banks of 4 bytes); a warp's access takes max(bytes/128, the most distinct words asked
   of one bank) wavefronts, a 64-bit access taking two such phases (half-warps) and a 128-bit one
   four (quarter warps). Global accesses use the same rule with their addresses (linear or
   broadcast). A load from constant memory with a thread-dependent address is replayed once
   per distinct address (32 per warp).
4. SM-cycles per nonce = max(ALU/64, IMAD/64, all/128, wavefronts/32, constant replays/32),
   one thread being one nonce. ns per nonce = cycles / (SMs x GHz); MH/s = 1000 / ns.
5. Device memory, two figures. The no-cache floor: the distinct bytes each thread reads and
   writes at thread-dependent addresses (B/nonce counts every access, uniq B the distinct
   ones) over the card's bandwidth, as if the caches kept nothing between launches and lost
   nothing within one. And what reaches DRAM: the batch's launches (the digests and the tail,
   or in a build without the tail the launches it replaced), then the bitmap copy, replayed
   through an L2 of the card's size (set-associative LRU, 128-byte lines of 32-byte sectors,
   write-back), the L2's contents carried from launch to launch and from a previous batch. The
   batch's memory-aware figure is the sum over its launches of max(compute, DRAM time).
"""
import json
import multiprocessing
import random
import re
import sys

# Cards of the report: (name, arch, SMs, GHz, GB/s).
CARDS = [("RTX 4090", "sm_89", 128, 2.52, 1008.0), ("RTX 3080", "sm_86", 68, 1.71, 760.0)]

# Per-SM limits of the architectures the report knows: max warps, max blocks, registers,
# shared memory usable by blocks (bytes), shared memory the runtime reserves per block.
ARCH_LIMITS = {
    "sm_75": (32, 16, 65536, 65536, 0),
    "sm_80": (64, 32, 65536, 167936, 1024),
    "sm_86": (48, 16, 65536, 102400, 1024),
    "sm_87": (48, 16, 65536, 167936, 1024),
    "sm_89": (48, 24, 65536, 102400, 1024),
    "sm_90": (64, 32, 65536, 233472, 1024),
    "sm_120": (48, 32, 65536, 102400, 1024),
}

# Kernel parameter offsets in constant bank 0 start here (sm_75 ... sm_89).
PARAM_BASE = {"sm_75": 0x160, "sm_80": 0x160, "sm_86": 0x160, "sm_87": 0x160, "sm_89": 0x160}

# The representative thread and the launches of a batch: kernel (by its demangled name) ->
# a list of launches, each (label, block size, parameter words as (offset, bytes, value)).
# Offsets are from the parameter base; pointers are left unknown.
BATCH = 524288
REPRESENTATIVE_TID, REPRESENTATIVE_BLOCK = 100, 1


# A launch also names the batch buffers its pointer parameters point at ({parameter offset:
# buffer}), so that the L2 replay sees the tail read what the digest launches wrote. Digest d's
# buffer is "digest d" (m7_digest_index order: SHA-256, SHA-512, Keccak, Whirlpool, HAVAL,
# Tiger, RIPEMD); a pointer not named is a buffer of that launch alone.
def digest_launch(block, digest, output=24):
    return [("", block, [(0, 4, BATCH)], {output: f"digest {digest}"})]


def mul_launch(label, a_words, b_words, a, b, out):
    return (label, 512, [(0, 4, BATCH), (4, 4, a_words), (8, 4, b_words)], {16: a, 24: b, 32: out})


# The limit of the hit test is a share target's top 64 bits at difficulty 1.
DIFFICULTY_1_LIMIT = 0x00000000FFFF0000
M7_DIGESTS = 7

LAUNCHES = {
    "sha256_gpu_hash_32": digest_launch(256, 0),
    "sha512_gpu_hash_242": digest_launch(512, 1),
    "keccak512_gpu_hash_242": digest_launch(256, 2, output=32),
    "whirlpool512_gpu_hash_242": digest_launch(512, 3),
    "haval256_gpu_hash_242": digest_launch(256, 4),
    "tiger_gpu_hash_242": digest_launch(512, 5),
    "ripemd_gpu_hash_242": digest_launch(256, 6),
    # The batch's tail: threads, the seven digest pointers (8..63), the final hashes, the
    # bitmap, the limit.
    "m7_tail": [("", 512, [(0, 4, BATCH), (80, 8, DIFFICULTY_1_LIMIT)],
                 {**{8 + 8 * d: f"digest {d}" for d in range(M7_DIGESTS)}, 64: "final hash", 72: "bitmap"})],
    # The launches the tail replaced (the tree before it ran them; tests and benchmarks still do).
    "sha256_gpu_full": [("", 256, [(0, 4, BATCH)], {8: "product 1", 16: "final hash"})],
    "gpu_check": [("", 512, [(0, 4, BATCH), (24, 8, DIFFICULTY_1_LIMIT)], {8: "final hash", 16: "bitmap"})],
}
# The six products of the batch before the tail, in its driver's order (product_steps): which
# kernel, the word counts of its operands and its buffers.
PRODUCTS = [
    ("gpu_mulT4", mul_launch("8x8", 8, 8, "digest 1", "digest 2", "product 0")),
    ("gpu_mulT4", mul_launch("8x16", 8, 16, "digest 3", "product 0", "product 1")),
    ("gpu_mulT4", mul_launch("4x24", 4, 24, "digest 0", "product 1", "product 0")),
    ("gpu_mulT4", mul_launch("4x28", 4, 28, "digest 4", "product 0", "product 1")),
    ("gpu_mul", mul_launch("3x32", 3, 32, "digest 5", "product 1", "product 0")),
    ("gpu_mul", mul_launch("3x35", 3, 35, "digest 6", "product 0", "product 1")),
]

# Branches on loaded data, per kernel: plans, each the number of times each such branch (in
# program order of first sighting) is taken before it falls through, for kernels whose control
# flow follows their data and which DATA_VALUES does not cover. A kernel's code takes the plan
# that it uses up exactly: the walk under it meets as many data branches as the plan has
# entries, and takes each of them as often as planned (one plan per shape the kernel's code has
# had, so that --tree reads older trees right); the report fails when none fits. Empty when no
# kernel needs it.
DATA_BRANCHES = {
    # The tail computes its product in registers, so no DATA_VALUES entry can reach the branches
    # on it. For the typical product (300 bytes: the top word 37 with four significant bytes,
    # the hash far above the target), in order of first sighting: the all-zero product's exit
    # (not taken), product_length's loop over the top word's bytes (taken 3 times: bytes 2, 3
    # and 4 are significant, the fifth is not), then the final hash's blocks, then the hit
    # test's branch over the atomic OR of the thread's flag (taken: no hit). The blocks: as a
    # rolled loop, its back edge (5 blocks for 300 bytes with the padding and the length: taken
    # 4 times); unrolled, one branch past the rest before each of blocks 1 to 5 (blocks 1 to 4
    # are hashed: not taken; block 5 is not: taken). With the five blocks of fixed shape for
    # products of 297 to 303 bytes (sha256_five_blocks) only two: the branch to the general
    # padding (not taken: word 37 holds four bytes) and the hit test's.
    "m7_tail": [[0, 3, 4, 1], [0, 3, 0, 0, 0, 0, 1, 1], [0, 1]],
}


def fitting_plan(code, arch, block, params, kernel):
    """The plan of DATA_BRANCHES that the walk uses up exactly: as many data branches as the
    plan has entries, each taken as often as planned ([] for a kernel without plans)."""
    plans = DATA_BRANCHES.get(kernel)
    if not plans:
        return []
    seen = []
    for plan in plans:
        walker = Walker(code, arch, block, params, kernel, plan=plan)
        for _ in walker.walk():
            pass
        taken = sorted(walker.data_branch_counts.values())
        if len(taken) == len(plan) and all(times == plan[order] for order, times in taken):
            return plan
        seen.append(len(walker.data_branches))
    raise SystemExit(f"gpu_model: no plan of DATA_BRANCHES fits {kernel} on {arch} "
                     f"(plans of {[len(p) for p in plans]} branches met {seen} data branches)")

# What a batch's buffers typically hold, for kernels whose control flow follows their data:
# kernel -> f(pointer parameter offset, word index) giving the 64-bit word that the
# representative thread reads (None: unknown). Parameter offsets are from the parameter base.
M7_PRODUCT_WORDS = 38


def typical_product(offset, k):
    """sha256_gpu_full's input (parameter at 8): a product of the seven digests, 300 bytes,
    so word 37 holds its top four bytes and every word below is non-zero."""
    if offset != 8 or not 0 <= k < M7_PRODUCT_WORDS:
        return None
    return 0x5A17C3E1 if k == 37 else 0x9E3779B97F4A7C15 ^ k


def typical_hash(offset, k):
    """gpu_check's final hashes (parameter at 8): word 3 far above any share target."""
    return 0xF00DFACE12345678 if offset == 8 and k == 3 else None


DATA_VALUES = {"sha256_gpu_full": typical_product, "gpu_check": typical_hash}

# Shared-memory table layouts: kernel -> (bytes of shared memory the layout takes, entry bytes,
# address of entry x for lane l within one table). The layout's size must equal the kernel's
# static shared memory, so that a layout changed in the code without its entry here fails.
# A layout may hold several tables that the kernel reads equally often (Tiger's four S-boxes:
# each two lookups a round): address is then a list of one function per table, and a lookup
# costs the mean of theirs. A kernel whose layout differs by architecture has one per
# architecture (archs: the architectures it is for; None for the rest).
TABLE_LAYOUTS = {}

# Dynamic shared memory a launch gives a kernel (bytes, by architecture): -res-usage shows only
# the static part, so what the driver's launch adds is written here, where the layout's size
# and the occupancy count it.
DYNAMIC_SHARED = {}


def set_layout(kernel, shared_bytes, entry_bytes, address, note, archs=None):
    TABLE_LAYOUTS.setdefault(kernel, {})[tuple(archs) if archs else None] = (shared_bytes, entry_bytes, address, note)


def layout_of(kernel, arch):
    """The layout of kernel's tables on arch, or None."""
    layouts = TABLE_LAYOUTS.get(kernel, {})
    return next((v for k, v in layouts.items() if k and arch in k), layouts.get(None))


def dynamic_shared(kernel, arch):
    bytes_of = DYNAMIC_SHARED.get(kernel)
    return bytes_of(arch) if bytes_of else 0


def arch_number(arch):
    return int(re.sub(r"\D", "", arch))


# ---------------------------------------------------------------------------------------------
# Bank-conflict model

def wavefronts(addresses, width):
    """Wavefronts one warp-wide access of `width` bytes per thread takes at these addresses
    (addresses[lane]). A 64-bit access is served by half-warps and a 128-bit one by quarter
    warps, each phase on its own; within a phase every wavefront moves at most 128 bytes and
    at most one distinct 32-bit word per bank."""
    lanes_per_phase = 32 if width <= 4 else 128 // width
    total = 0
    for start in range(0, 32, lanes_per_phase):
        words = set()
        for a in addresses[start:start + lanes_per_phase]:
            for k in range(0, max(width, 4), 4):
                words.add((a + k) // 4)
        per_bank = {}
        for w in words:
            per_bank[w % 32] = per_bank.get(w % 32, 0) + 1
        total += max(-(-len(words) * 4 // 128), max(per_bank.values()))
    return total


def random_lookup_wavefronts(entry_bytes, address, width, trials=20000, seed=7):
    """Mean wavefronts of a warp's lookup at 32 independent uniform random entries; for a list
    of tables' addresses, the mean over the tables."""
    if isinstance(address, (list, tuple)):
        return sum(random_lookup_wavefronts(entry_bytes, a, width, trials, seed) for a in address) / len(address)
    rng = random.Random(seed)
    total = 0
    for _ in range(trials):
        total += wavefronts([address(rng.randrange(256), lane) for lane in range(32)], width)
    return total / trials


def linear_wavefronts(width):
    return wavefronts([lane * width for lane in range(32)], width)


# ---------------------------------------------------------------------------------------------
# SASS parsing

LINE = re.compile(r"/\*([0-9a-f]{4,})\*/\s+(@!?U?P[0-7T])?\s*([A-Z][A-Z0-9_.]*)\s*([^;]*);")


class Instruction:
    __slots__ = ("address", "guard", "opcode", "operands", "text")

    def __init__(self, address, guard, opcode, operands):
        self.address = address
        self.guard = guard
        self.opcode = opcode
        self.operands = [o.strip() for o in split_operands(operands)] if operands.strip() else []
        self.text = f"{guard + ' ' if guard else ''}{opcode} {operands.strip()}"


def split_operands(text):
    out, depth, cur = [], 0, ""
    for ch in text:
        if ch in "[(":
            depth += 1
        elif ch in "])":
            depth -= 1
        if ch == "," and depth == 0:
            out.append(cur)
            cur = ""
        else:
            cur += ch
    out.append(cur)
    return out


def parse_sass(text):
    """{mangled kernel name: [Instruction]} from cuobjdump -sass output."""
    kernels, current = {}, None
    for line in text.splitlines():
        m = re.match(r"\s*Function : (\S+)", line)
        if m:
            current = kernels.setdefault(m.group(1), [])
            continue
        m = LINE.search(line)
        if m and current is not None:
            current.append(Instruction(int(m.group(1), 16), m.group(2), m.group(3), m.group(4)))
    return kernels


def parse_resources(text):
    """{mangled kernel name: (registers, shared bytes, local bytes)} from cuobjdump -res-usage."""
    out = {}
    for m in re.finditer(r"Function (\S+):\s*\n\s*REG:(\d+) STACK:(\d+) SHARED:(\d+) LOCAL:(\d+)", text):
        out[m.group(1)] = (int(m.group(2)), int(m.group(4)), int(m.group(5)) + int(m.group(3)))
    return out


def demangle(name):
    m = re.match(r"_Z(\d+)", name)
    return name[len(m.group(0)):len(m.group(0)) + int(m.group(1))] if m else name


# ---------------------------------------------------------------------------------------------
# Pipes

ALU_OPS = {"IADD3", "LOP3", "SHF", "PRMT", "ISETP", "LEA", "SEL", "MOV", "PLOP3", "IMNMX", "IABS",
           "SGXT", "BMSK", "P2R", "R2P", "LOP", "SHL", "SHR", "IADD", "ISCADD", "FSEL", "CSET"}
MEMORY_OPS = {"LDG", "STG", "LDS", "STS", "LDC", "LD", "ST", "LDL", "STL", "ATOM", "ATOMS", "ATOMG",
              "RED", "LDSM", "LDGSTS"}


def pipe_of(opcode):
    base = opcode.split(".")[0]
    if base in ("IMAD", "IMUL", "IDP", "IMADSP", "IMNMX.MUL"):
        return "imad"
    if base in ALU_OPS:
        return "alu"
    if base in MEMORY_OPS:
        return "memory"
    return "other"


def imad_weight(opcode):
    return 2 if (".WIDE" in opcode or ".HI" in opcode) else 1


# ---------------------------------------------------------------------------------------------
# The walk of one thread

MASK = 0xFFFFFFFF
UNKNOWN = None


class Walker:
    """Walks one thread through a kernel, evaluating what it can. Registers hold (value or
    None, thread-dependent, data-dependent)."""

    def __init__(self, code, arch, block, params, kernel, tid=REPRESENTATIVE_TID, plan=()):
        self.code = code
        self.tid = tid
        self.by_address = {ins.address: i for i, ins in enumerate(code)}
        self.block = block
        self.params = {}
        base = PARAM_BASE.get(arch, 0x160)
        self.param_base = base
        for offset, size, value in params:
            for k in range(size // 4):
                self.params[base + offset + 4 * k] = (value >> (32 * k)) & MASK
        self.regs = {}
        self.preds = {}
        self.kernel = kernel
        self.plan = list(plan)
        self.data_branch_counts = {}
        self.data_branches = []

    # --- values
    def reg(self, name):
        if name in ("RZ", "URZ"):
            return (0, False, False)
        return self.regs.get(name, (UNKNOWN, False, False))

    def set_reg(self, name, value, tid, data):
        if name in ("RZ", "URZ"):
            return
        self.regs[name] = (None if value is None else value & MASK, tid, data)

    def operand(self, text):
        """(value, thread-dependent, data-dependent) of a source operand."""
        t = text.strip()
        neg = invert = False
        if t.startswith("-"):
            neg, t = True, t[1:]
        if t.startswith("~"):
            invert, t = True, t[1:]
        t = t.split(".reuse")[0]
        if t.startswith("|") and t.endswith("|"):
            t = t[1:-1]
        m = re.fullmatch(r"(U?R(?:Z|\d+))(\.[A-Z0-9.]+)?", t)
        if m:
            v = self.reg(m.group(1))
            value = v[0]
            if value is not None and m.group(2) and ".H1" in m.group(2):
                value >>= 16
            return (self.fix(value, neg, invert),) + v[1:]
        m = re.fullmatch(r"c\[0x0\]\[(0x[0-9a-f]+)\]", t)
        if m:
            offset = int(m.group(1), 16)
            if offset == 0x0:
                return (self.fix(self.block, neg, invert), False, False)  # blockDim.x
            if offset in (0x4, 0x8):
                return (self.fix(1, neg, invert), False, False)
            if offset == 0xc:
                return (self.fix(BATCH // self.block, neg, invert), False, False)
            value = self.params.get(offset)
            if value is None and offset >= self.param_base:
                # A parameter the launch table does not give is a pointer: each gets an
                # address range of its own (so accesses through it can be told apart).
                slot = (offset - self.param_base) // 8
                value = 0 if (offset - self.param_base) % 8 == 0 else (slot + 1) << 8
            return (self.fix(value, neg, invert), False, False)
        if t.startswith("c["):
            inner = re.findall(r"U?R\d+", t)
            tid = any(self.reg(r)[1] for r in inner)
            data = any(self.reg(r)[2] for r in inner)
            return (None, tid, data)
        m = re.fullmatch(r"(0x[0-9a-f]+|\d+)", t)
        if m:
            return (self.fix(int(t, 0), neg, invert), False, False)
        return (None, False, False)

    @staticmethod
    def fix(value, neg, invert):
        if value is None:
            return None
        if neg:
            value = -value
        if invert:
            value = ~value
        return value & MASK

    def pred(self, text):
        t = text.strip()
        neg = t.startswith("!")
        t = t.lstrip("!")
        if t in ("PT", "UPT"):
            v = True
        else:
            v = self.preds.get(t)
        if v is None:
            return None
        return (not v) if neg else v

    # --- dataflow of one instruction
    def execute(self, ins):
        op = ins.opcode
        base = op.split(".")[0]
        ops = ins.operands
        sources = []
        for n, o in enumerate(ops[1:]):
            pair = ".64" in o or ("WIDE" in op and n == len(ops) - 2) or (base in ("STG", "STS", "ST", "STL") and
                                                                         (".64" in op or ".128" in op))
            for r in re.findall(r"U?R\d+", o):
                sources.append(self.reg(r))
                if pair:
                    sources.append(self.reg(self.next_reg(r)))
        tid = any(s[1] for s in sources)
        data = any(s[2] for s in sources)
        if base == "S2R" or base == "S2UR" or base == "CS2R":
            special = ops[1] if len(ops) > 1 else ""
            value = {"SR_TID.X": self.tid, "SR_CTAID.X": REPRESENTATIVE_BLOCK,
                     "SRZ": 0, "SR_LANEID": self.tid % 32}.get(special)
            thread = special in ("SR_TID.X", "SR_CTAID.X", "SR_LANEID")
            self.set_reg(ops[0], value, thread, False)
            if base == "CS2R" and ".32" not in op:
                self.set_reg(self.next_reg(ops[0]), value, thread, False)
            return
        if base in ("LDG", "LDS", "LDC", "LD", "LDL", "ULDC", "ATOMS", "ATOMG", "ATOM", "LDSM"):
            width = self.width(op)
            value = None
            if base in ("ULDC", "LDC") and width <= 8:
                m = re.fullmatch(r"c\[0x0\]\[(0x[0-9a-f]+)\]", ops[1]) if len(ops) > 1 else None
                if m:
                    value = self.operand(ops[1])[0]
                    if width == 8:
                        hi = self.operand("c[0x0][%s]" % hex(int(m.group(1), 16) + 4))[0]
                        self.set_reg(ops[0], value, False, False)
                        self.set_reg(self.next_reg(ops[0]), hi, False, False)
                        return
            loaded_data = base not in ("ULDC", "LDC") or data
            words = [value] + [None] * (max(1, width // 4) - 1)
            if base == "LDG":
                words = self.data_words(ins, width) or words
            for k in range(max(1, width // 4)):
                r = ops[0]
                for _ in range(k):
                    r = self.next_reg(r)
                self.set_reg(r, words[k], tid, loaded_data)
            return
        if base in ("STG", "STS", "ST", "STL", "RED", "BAR", "BRA", "EXIT", "NOP", "BSSY", "BSYNC",
                    "WARPSYNC", "CALL", "RET", "DEPBAR", "MEMBAR", "ERRBAR", "CCTL"):
            return
        if base in ("ISETP", "UISETP"):
            self.compare(ins, tid, data)
            return
        if base in ("PLOP3", "UPLOP3"):
            self.plop3(ins)
            return
        pred_first = None
        if base in ("LOP3", "ULOP3") and ops and re.fullmatch(r"U?P[0-7T]", ops[0]):
            pred_first, ops = ops[0], ops[1:]  # LOP3.LUT P, R, ...: P is whether R is not zero
        dest = ops[0] if ops else ""
        if not re.fullmatch(r"U?R(Z|\d+)", dest.split(".")[0]):
            return
        if base in ("LEA", "ULEA"):
            self.lea(ins, tid, data)
            return
        if base == "P2R" and len(ops) == 4 and ops[1] == "PR":
            self.set_reg(ops[0].split(".")[0], self.predicates_to_register(ops), tid, data)
            return
        if base not in ("IADD3", "UIADD3") and len(ops) > 1 and re.fullmatch(r"U?P[0-7]", ops[1]):
            self.preds[ops[1]] = None  # a carry out that is not modelled
            ops = [ops[0]] + ops[2:]
        dest = dest.split(".")[0]
        if base == "IMAD" and ".WIDE" in op and len(ops) == 4:
            a, b = self.operand(ops[1])[0], self.operand(ops[2])[0]
            c = self.wide_operand(ops[3])
            value = None if None in (a, b, c) else (a * b + c) & 0xFFFFFFFFFFFFFFFF
            self.set_reg(dest, None if value is None else value & MASK, tid, data)
            self.set_reg(self.next_reg(dest), None if value is None else value >> 32, tid, data)
            return
        if base in ("IADD3", "UIADD3") and len(ops) > 1 and (".X" in op or re.fullmatch(r"!?U?P[0-7T]", ops[1])):
            self.add_with_carry(ins, tid, data)
            return
        vals = [self.operand(o)[0] for o in ops[1:]]
        value = self.evaluate(op, vals, ops)
        if pred_first is not None and pred_first not in ("PT", "UPT"):
            self.preds[pred_first] = None if value is None else value != 0
        if ("WIDE" in op or (base in ("MOV", "IMAD") and ".64" in op)) and True:
            self.set_reg(dest, value, tid, data)
            self.set_reg(self.next_reg(dest), None, tid, data)
            return
        self.set_reg(dest, value, tid, data)

    def wide_operand(self, text):
        """A 64-bit source: a register pair or a constant-bank pair."""
        t = text.split(".reuse")[0].strip()
        if t in ("RZ", "URZ"):
            return 0
        m = re.fullmatch(r"(U?R\d+)", t)
        if m:
            lo, hi = self.reg(t)[0], self.reg(self.next_reg(t))[0]
        else:
            m = re.fullmatch(r"c\[0x0\]\[(0x[0-9a-f]+)\]", t)
            if not m:
                value = self.operand(t)[0]
                return value
            lo = self.operand(t)[0]
            hi = self.operand("c[0x0][%s]" % hex(int(m.group(1), 16) + 4))[0]
        return None if lo is None or hi is None else lo | (hi << 32)

    def add_with_carry(self, ins, tid, data):
        """IADD3 with carry-out predicates (and, for .X, carry-in predicates at the end)."""
        ops = ins.operands
        dest = ops[0].split(".")[0]
        outs, rest = [], ops[1:]
        while rest and re.fullmatch(r"!?U?P[0-7T]", rest[0]):
            outs.append(rest.pop(0))
        terms, carries = rest[:3], rest[3:]
        vals = [self.operand(o)[0] for o in terms]
        cins = [self.pred(c) for c in carries] if ".X" in ins.opcode else []
        if None in vals or None in cins:
            self.set_reg(dest, None, tid, data)
            for o in outs:
                if o not in ("PT", "UPT"):
                    self.preds[o] = None
            return
        total = sum(vals) + sum(1 for c in cins if c)
        self.set_reg(dest, total & MASK, tid, data)
        carry = total >> 32
        for k, o in enumerate(outs):
            if o not in ("PT", "UPT"):
                self.preds[o] = bool((carry >> k) & 1) if k == 0 else carry >= 2

    @staticmethod
    def funnel_shift(op, lo, n, hi):
        """SHF.{L,R}[.W].{U32,S32,U64,S64}[.HI] d, lo, n, hi: the 64-bit funnel hi:lo shifted by
        n (wrapped to 31 with .W, else clamped: to 32 for the 32-bit forms, 64 for the 64-bit
        ones), d its high word with .HI, else its low word. The signed forms shift the sign in."""
        if None in (lo, n, hi):
            return None
        wide = ".U64" in op or ".S64" in op
        n = n & 31 if ".W" in op else min(n, 64 if wide else 32)
        funnel = (hi << 32) | lo
        if (".S32" in op or ".S64" in op) and hi & 0x80000000:
            funnel -= 1 << 64
        shifted = funnel << n if ".L" in op else funnel >> n
        return (shifted >> 32 if ".HI" in op else shifted) & MASK

    def predicates_to_register(self, ops):
        """P2R d, PR, b, mask: the bits of mask from P0..P6 (bit k is Pk), the others from b.
        nvcc parks predicates in registers this way and tests them again later."""
        b, mask = self.operand(ops[2])[0], self.operand(ops[3])[0]
        if b is None or mask is None:
            return None
        value = b & ~mask & MASK
        for k in range(7):
            if mask >> k & 1:
                p = self.preds.get(f"P{k}")
                if p is None:
                    return None
                value |= int(p) << k
        return value

    def lea(self, ins, tid, data):
        """LEA d, [P,] a, b, s is (a << s) + b with its carry out in P; LEA.HI d, [P,] a, b, c, s
        adds the high word of (c:a << s) to b, and LEA.HI.X also its carry-in predicate (the
        high half of a 64-bit pointer plus an index times 2^s)."""
        ops = ins.operands
        dest, rest = ops[0].split(".")[0], ops[1:]
        out = rest.pop(0) if rest and re.fullmatch(r"U?P[0-7T]", rest[0]) else None
        high = ".HI" in ins.opcode
        cin = 0
        if ".X" in ins.opcode:
            c = self.pred(rest.pop()) if rest else None
            cin = None if c is None else int(c)
        vals = [self.operand(o)[0] for o in rest]
        value = None
        if high and len(vals) == 4 and None not in vals and cin is not None:
            a, b, c, shift = vals
            value = b + ((((c << 32) | a) << shift) >> 32 & MASK) + cin
        elif not high and len(vals) == 3 and None not in vals and cin is not None:
            a, b, shift = vals
            value = ((a << shift) & MASK) + b + cin
        self.set_reg(dest, None if value is None else value & MASK, tid, data)
        if out is not None and out not in ("PT", "UPT"):
            self.preds[out] = None if value is None else value > MASK

    def data_words(self, ins, width):
        """The 32-bit words a global load reads, from the kernel's DATA_VALUES, when its
        address is known: word k of nonce index t of the buffer that pointer parameter p
        points at is DATA_VALUES[kernel](p, k)."""
        model = DATA_VALUES.get(self.kernel)
        access = self.access_kind(ins)
        if model is None or access is None or access[3] is None:
            return None
        address = access[3]
        slot = (address >> 40) - 1  # the synthetic pointers: parameter slot s at (s + 1) << 40
        element, rest = divmod(address & ((1 << 40) - 1), 8)
        thread = REPRESENTATIVE_BLOCK * self.block + self.tid
        if slot < 0 or (element - thread) % BATCH:
            return None
        value = model(8 * slot, (element - thread) // BATCH)
        if value is None:
            return None
        value >>= 8 * rest
        return [(value >> (32 * k)) & MASK for k in range(max(1, width // 4))]

    @staticmethod
    def next_reg(r):
        prefix = "UR" if r.startswith("UR") else "R"
        return f"{prefix}{int(r[len(prefix):]) + 1}"

    @staticmethod
    def width(op):
        for w, b in ((".128", 16), (".64", 8), (".U8", 1), (".S8", 1), (".U16", 2), (".S16", 2)):
            if w in op:
                return b
        return 4

    def evaluate(self, op, vals, ops):
        base = op.split(".")[0]
        try:
            if base in ("MOV", "UMOV"):
                return vals[0]
            if base in ("IADD3", "UIADD3"):
                return (vals[0] + vals[1] + vals[2]) & MASK
            if base == "IMAD" or base == "UIMAD":
                if ".MOV" in op:
                    return vals[2]
                if ".IADD" in op:
                    return (vals[0] + vals[2]) & MASK
                if ".HI" in op or ".WIDE" in op:
                    return None
                # IMAD.SHL.U32 d, a, 0x4, RZ is a * 4 (a shift by 2): the immediate is the
                # multiplier, as in every IMAD form. IMAD.X adds its carry-in predicate.
                carry = 0
                if ".X" in op:
                    c = self.pred(ops[4]) if len(ops) > 4 else None
                    if c is None:
                        return None
                    carry = int(c)
                return (vals[0] * vals[1] + vals[2] + carry) & MASK
            if base in ("SHF", "USHF"):
                return self.funnel_shift(op, vals[0], vals[1], vals[2])
            if base in ("LOP3", "ULOP3"):
                lut = vals[3]
                a, b, c = vals[0], vals[1], vals[2]
                r = 0
                for bit in range(32):
                    i = ((a >> bit) & 1) << 2 | ((b >> bit) & 1) << 1 | ((c >> bit) & 1)
                    r |= ((lut >> i) & 1) << bit
                return r
            if base in ("IMNMX", "UIMNMX"):
                p = self.pred(ops[3])
                if p is None:
                    return None
                a, b = vals[0], vals[1]
                if ".U32" not in op:
                    a = a - (1 << 32) if a & 0x80000000 else a
                    b = b - (1 << 32) if b & 0x80000000 else b
                return (min(a, b) if p else max(a, b)) & MASK
            if base in ("SEL", "USEL"):
                p = self.pred(ops[3])
                if p is None:
                    return None
                return vals[0] if p else vals[1]
        except (TypeError, IndexError):
            return None
        return None

    def compare(self, ins, tid, data):
        op, ops = ins.opcode, ins.operands
        parts = op.split(".")
        cmp = parts[1]
        unsigned = "U32" in parts
        combine = next((x for x in parts if x in ("AND", "OR", "XOR")), "AND")
        if "EX" in parts:  # the high half of a 64-bit compare; the low half's verdict comes last
            a, b = self.operand(ops[2])[0], self.operand(ops[3])[0]
            low = self.pred(ops[5]) if len(ops) > 5 else None
            result = None
            if a is not None and b is not None and low is not None:
                if not unsigned:
                    a = a - (1 << 32) if a & 0x80000000 else a
                    b = b - (1 << 32) if b & 0x80000000 else b
                result = {"EQ": a == b and low, "NE": a != b or low,
                          "LT": a < b or (a == b and low), "LE": a < b or (a == b and low),
                          "GT": a > b or (a == b and low), "GE": a > b or (a == b and low)}.get(cmp)
            chain = self.pred(ops[4]) if len(ops) > 4 else True
            if result is not None and chain is not None:
                result = {"AND": result and chain, "OR": result or chain, "XOR": result != chain}[combine]
            self.preds[ops[0]] = result
            if ops[1] not in ("PT", "UPT"):
                self.preds[ops[1]] = None if result is None else (not result)
            return
        a, b = self.operand(ops[2])[0], self.operand(ops[3])[0]
        chain = self.pred(ops[4]) if len(ops) > 4 else True
        result = None
        if a is not None and b is not None:
            if not unsigned:
                a = a - (1 << 32) if a & 0x80000000 else a
                b = b - (1 << 32) if b & 0x80000000 else b
            result = {"EQ": a == b, "NE": a != b, "LT": a < b, "LE": a <= b, "GT": a > b, "GE": a >= b}.get(cmp)
        if result is not None and chain is not None:
            result = {"AND": result and chain, "OR": result or chain, "XOR": result != chain}[combine]
        elif combine == "AND" and chain is False:
            result = False
        self.preds[ops[0]] = result
        if ops[1] not in ("PT", "UPT"):
            self.preds[ops[1]] = None if result is None else (not result)

    def plop3(self, ins):
        ops = ins.operands
        ins_p = [self.pred(o) for o in ops[2:5]]
        lut = int(ops[5], 0)
        result = None
        if None not in ins_p:
            i = (ins_p[0] << 2) | (ins_p[1] << 1) | ins_p[2]
            result = bool((lut >> i) & 1)
        self.preds[ops[0]] = result
        if ops[1] not in ("PT", "UPT"):
            self.preds[ops[1]] = None

    # --- the walk
    def walk(self, limit=5_000_000):
        """Yields (instruction, address info) for each instruction the thread executes."""
        pc, steps = 0, 0
        while pc < len(self.code):
            steps += 1
            if steps > limit:
                raise RuntimeError(f"{self.kernel}: no end after {limit} instructions")
            ins = self.code[pc]
            guard = True
            if ins.guard:
                guard = self.pred(ins.guard[1:])
            access = self.access_kind(ins)
            yield ins, access
            base = ins.opcode.split(".")[0]
            if base == "EXIT":
                if guard is None or guard:
                    if guard is None:
                        pass  # a thread exit on unknown data: the representative thread stays
                    else:
                        return
                pc += 1
                continue
            if guard is not False:
                self.execute(ins)
            if base in ("BRA", "CALL", "JMP"):
                target = int(ins.operands[-1].strip("`()"), 16) if ins.operands else None
                taken = guard
                if len(ins.operands) > 1 and re.fullmatch(r"!?U?P[0-7T]", ins.operands[0]):
                    also = self.pred(ins.operands[0])  # BRA P, target: taken only when P holds too
                    if also is False:
                        taken = False
                    elif taken is not None and also is None:
                        taken = None
                if taken is None:
                    taken = self.data_branch(ins, target)
                if taken and target is not None:
                    pc = self.by_address[target]
                    continue
            pc += 1

    def data_branch(self, ins, target):
        order = self.data_branch_counts.setdefault(ins.address, [len(self.data_branch_counts), 0])
        plan = self.plan
        index = order[0]
        times = plan[index] if index < len(plan) else 0
        if ins.address not in [a for a, _ in self.data_branches]:
            self.data_branches.append((ins.address, ins.text))
        if order[1] < times:
            order[1] += 1
            return True
        return False

    def access_kind(self, ins):
        """For memory instructions: (space, kind, width) with kind linear/broadcast/lookup."""
        base = ins.opcode.split(".")[0]
        if base not in MEMORY_OPS:
            return None
        width = self.width(ins.opcode)
        addr_operand = next((o for o in ins.operands if o.startswith("[") or o.startswith("c[")), "")
        regs = re.findall(r"U?R\d+", addr_operand)
        tid = any(self.reg(r)[1] for r in regs if not r.startswith("U"))
        data = any(self.reg(r)[2] for r in regs if not r.startswith("U"))
        space = {"LDS": "shared", "STS": "shared", "ATOMS": "shared", "LDSM": "shared",
                 "LDC": "constant"}.get(base, "global")
        kind = "lookup" if data else ("linear" if tid else "broadcast")
        address = None
        m = re.fullmatch(r"\[(R\d+)\.64(?:\+(0x[0-9a-f]+|-0x[0-9a-f]+))?\]", addr_operand.replace(" ", ""))
        if space == "global" and m:
            lo, hi = self.reg(m.group(1))[0], self.reg(self.next_reg(m.group(1)))[0]
            if lo is not None and hi is not None:
                address = ((hi << 32) | lo) + (int(m.group(2), 16) if m.group(2) else 0)
        return (space, kind, width, address)


# ---------------------------------------------------------------------------------------------
# One kernel

def analyse(kernel, code, resources, arch, launch):
    label, block, params, buffers = launch
    walker = Walker(code, arch, block, params, kernel, plan=fitting_plan(code, arch, block, params, kernel))
    trace = []
    counts = {"alu": 0, "imad": 0, "memory": 0, "other": 0}
    issued = 0
    shared_wave = global_wave = 0.0
    const_replays = 0
    lookups = 0
    memory_bytes = 0
    distinct = set()
    unresolved = 0
    layout = layout_of(kernel, arch)
    lookup_cost = {}
    for ins, access in walker.walk():
        pipe = pipe_of(ins.opcode)
        counts[pipe] += imad_weight(ins.opcode) if pipe == "imad" else 1
        issued += 1
        if access is None:
            continue
        space, kind, width, address = access
        if space == "global" and kind != "broadcast":
            if address is None:
                unresolved += width
            else:
                distinct.update(range(address, address + width))
            trace.append((address, width, ins.opcode.split(".")[0] in STORE_OPS))
        if space == "constant":
            if kind != "broadcast":
                const_replays += 32
            continue
        if kind == "lookup":
            if space == "shared":
                if layout is None:
                    raise RuntimeError(f"{kernel}: table lookups but no layout in TABLE_LAYOUTS")
                if width not in lookup_cost:
                    lookup_cost[width] = random_lookup_wavefronts(layout[1], layout[2], width)
                shared_wave += lookup_cost[width]
                lookups += 1
            else:
                global_wave += 32 * width / 32  # a gather: one sector per thread
                memory_bytes += width
        elif kind == "linear":
            w = linear_wavefronts(width)
            if space == "shared":
                shared_wave += w
            else:
                global_wave += w
                memory_bytes += width
        else:
            if space == "shared":
                shared_wave += 1
            else:
                global_wave += 1
    regs, shared, local = resources
    shared += dynamic_shared(kernel, arch)
    if layout is not None and layout[0] != shared:
        raise RuntimeError(f"{kernel}: layout says {layout[0]} bytes of shared memory, the kernel has {shared}")
    max_warps, max_blocks, reg_file, smem, smem_reserved = ARCH_LIMITS[arch]
    warps_per_block = -(-block // 32)
    regs_per_warp = -(-max(regs, 1) // 8) * 8 * 32
    by_regs = reg_file // (regs_per_warp * warps_per_block)
    by_smem = smem // (shared + smem_reserved) if shared else max_blocks
    blocks = min(max_warps // warps_per_block, by_regs, by_smem, max_blocks)
    wave = shared_wave + global_wave
    terms = {
        "alu": counts["alu"] / 64,
        "imad": counts["imad"] / 64,
        "issue": issued / 128,
        "wavefronts": wave / 32,
        "constant": const_replays / 32,
    }
    cycles = max(terms.values())
    return {
        "kernel": kernel,
        "launch": label,
        "arch": arch,
        "instructions": issued,
        "alu": counts["alu"],
        "imad": counts["imad"],
        "memory": counts["memory"],
        "other": counts["other"],
        "registers": regs,
        "local_bytes": local,
        "shared_bytes": shared,
        "warps_per_sm": blocks * warps_per_block,
        "lookups": lookups,
        "lookup_wavefronts": {str(k): round(v, 3) for k, v in lookup_cost.items()},
        "shared_wavefronts_per_warp": round(shared_wave, 1),
        "global_wavefronts_per_warp": round(global_wave, 1),
        "constant_replays_per_warp": const_replays,
        "memory_bytes": memory_bytes,
        "distinct_bytes": len(distinct) + unresolved,
        "terms": {k: round(v, 2) for k, v in terms.items()},
        "limit": max(terms, key=terms.get),
        "cycles": cycles,
        "data_branches": walker.data_branches,
        "block": block,
        "blocks_per_sm": blocks,
        "accesses": thread_accesses(trace, global_trace(code, arch, block, params, kernel, REPRESENTATIVE_TID + 1),
                                    buffers, kernel, label, block),
    }


STORE_OPS = {"STG", "ST", "RED", "ATOM", "ATOMG"}


def global_trace(code, arch, block, params, kernel, tid):
    """The global accesses at thread-dependent addresses of thread tid of the representative
    block, in program order: [(address or None, width, store)]."""
    walker = Walker(code, arch, block, params, kernel, tid=tid, plan=fitting_plan(code, arch, block, params, kernel))
    return [(a[3], a[2], ins.opcode.split(".")[0] in STORE_OPS) for ins, a in walker.walk()
            if a is not None and a[0] == "global" and a[1] != "broadcast"]


def thread_accesses(trace, neighbour, buffers, kernel, label, block):
    """Each global access of any thread t as (buffer, row, column, stride, width, store): the
    address is buffer + row * 8n + column + stride * t in a batch of n nonces (word j of the
    batch layout: row j, stride 8). The stride is what the next thread's walk adds to the
    address; an address the walk could not resolve is (None, ...): it always reaches DRAM."""
    out = []
    same = len(trace) == len(neighbour)
    for k, (address, width, store) in enumerate(trace):
        if address is None:
            out.append((None, 0, 0, width, width, store))
            continue
        other = neighbour[k][0] if same else None
        stride = other - address if other is not None else width
        slot, offset = (address >> 40) - 1, address & ((1 << 40) - 1)
        start = offset - stride * (REPRESENTATIVE_BLOCK * block + REPRESENTATIVE_TID)
        buffer = buffers.get(8 * slot, f"{kernel} {label} parameter {8 * slot}")
        row, column = divmod(start, 8 * BATCH)
        out.append((buffer, row, column, stride, width, store))
    return out


def card_figures(row):
    out = {}
    for name, _, sms, ghz, bandwidth in CARDS:
        ns = row["cycles"] / (sms * ghz)
        floor = row["distinct_bytes"] / bandwidth  # bytes / (GB/s) = ns
        out[name] = {"ns": ns, "mhs": 1000 / ns, "memory_floor_ns": floor}
    return out


# ---------------------------------------------------------------------------------------------
# What reaches DRAM: an L2 replay of the batch

# L2 of the report's cards, and its geometry: 128-byte lines of four 32-byte sectors, 16 ways.
L2_BYTES = {"RTX 4090": 72 << 20, "RTX 3080": 5 << 20}
L2_LINE, L2_SECTOR, L2_WAYS = 128, 32, 16
# The replay runs a batch SAMPLE times smaller on an L2 SAMPLE times smaller with SAMPLE times
# fewer blocks resident at once: every ratio that decides a hit (a batch's buffers to the L2, the
# resident threads' footprint to the L2) is the full batch's, and the set index is a hash, so
# a 1/SAMPLE slice of the sets behaves as the whole. Scaled, the whole report runs in seconds.
SAMPLE = 16
# The host link the bitmap copy crosses (PCIe 4.0 x16, what a transfer of megabytes gets).
PCIE_GB_S = 25.0
SECTOR_BITS = [bin(m).count("1") for m in range(16)]


class L2:
    """Set-associative, LRU, write-back and write-allocate: a store fills its sectors without
    reading them (every store here writes whole sectors), a load reads the sectors it misses,
    an evicted line writes back its dirty sectors. Sets are picked by a hash of the line's
    address, as the GPU's address hashing spreads the batch layout's power-of-two rows."""

    def __init__(self, size):
        self.count = max(1, size // (L2_LINE * L2_WAYS))
        self.sets = [{} for _ in range(self.count)]  # dicts keep insertion order: oldest first
        self.read_sectors = self.written_sectors = 0

    def touch(self, line, sectors, store):
        entries = self.sets[((line * 0x9E3779B97F4A7C15) & 0xFFFFFFFFFFFFFFFF) % self.count]
        entry = entries.pop(line, None)
        if entry is None:
            entry = [0, 0]
            if len(entries) >= L2_WAYS:
                oldest = next(iter(entries))
                self.written_sectors += SECTOR_BITS[entries.pop(oldest)[1]]
        entries[line] = entry
        if store:
            entry[0] |= sectors
            entry[1] |= sectors
        else:
            self.read_sectors += SECTOR_BITS[sectors & ~entry[0]]
            entry[0] |= sectors

    def touch_range(self, lo, hi, store):
        """Bytes lo..hi-1, line by line."""
        for line in range(lo // L2_LINE, (hi - 1) // L2_LINE + 1):
            start = line * L2_LINE
            first = (max(lo, start) - start) // L2_SECTOR
            last = (min(hi, start + L2_LINE) - 1 - start) // L2_SECTOR
            self.touch(line, ((1 << (last + 1)) - 1) ^ ((1 << first) - 1), store)


def buffer_base(bases, buffer):
    """Each buffer at its own address range (64 GiB apart, any batch fits)."""
    return bases.setdefault(buffer, len(bases) << 36)


def replay_launch(l2, bases, row, sms, nonces):
    """One launch over a batch of `nonces`: blocks in order, as many at once as fit on the
    card's SMs (scaled by SAMPLE); the blocks at once run each access in step, warp by warp.
    Returns DRAM bytes per nonce (reads of missed sectors, write-backs of evicted ones, and
    every access whose address the walk could not resolve)."""
    accesses, unresolved = [], 0
    for access in row["accesses"]:
        if access[0] is None:
            unresolved += access[4]
        elif not accesses or accesses[-1] != access:  # a re-read at once stays in L1
            accesses.append(access)
    block = row["block"]
    warps_per_block = block // 32
    blocks = nonces // block
    wave = max(1, round(sms * row["blocks_per_sm"] / SAMPLE))
    before = l2.read_sectors + l2.written_sectors
    for first in range(0, blocks, wave):
        warps = range(first * warps_per_block, min(blocks, first + wave) * warps_per_block)
        for buffer, buffer_row, column, stride, width, store in accesses:
            base = buffer_base(bases, buffer) + buffer_row * 8 * nonces + column
            for w in warps:
                lo = base + stride * 32 * w
                if 0 < stride <= L2_SECTOR:
                    l2.touch_range(lo, lo + 31 * stride + width, store)
                else:
                    for lane in range(32):
                        l2.touch_range(lo + stride * lane, lo + stride * lane + width, store)
    return ((l2.read_sectors + l2.written_sectors - before) * L2_SECTOR) / nonces + unresolved


def replay_batch(rows, card, sms):
    """DRAM bytes per nonce of each launch of a batch and of the bitmap copy after them, in a
    batch that follows another (the L2 as the previous batch left it), keyed by launch index;
    "bitmap copy" for the copy."""
    nonces = BATCH // SAMPLE
    l2, bases = L2(L2_BYTES[card] // SAMPLE), {}
    out = {}
    for batch in range(2):
        for k, row in enumerate(rows):
            out[k] = replay_launch(l2, bases, row, sms, nonces)
        before = l2.read_sectors + l2.written_sectors
        bitmap = buffer_base(bases, "bitmap")
        for offset, length in bitmap_copy_rows(nonces):
            l2.touch_range(bitmap + offset, bitmap + offset + length, False)
        out["bitmap copy"] = (l2.read_sectors + l2.written_sectors - before) * L2_SECTOR / nonces
    return out


# The batch copies the flag words of its hit bitmap to the host (copy_hit_flags, a row copy):
# of each group of 512 nonces, 128 words (512 bytes) apart, the first 16 words (64 bytes).
BITMAP_GROUP_NONCES, BITMAP_GROUP_BYTES, BITMAP_ROW_BYTES = 512, 512, 64
BITMAP_BYTES_PER_NONCE = BITMAP_ROW_BYTES / BITMAP_GROUP_NONCES


def bitmap_copy_rows(nonces):
    """(byte offset in the bitmap buffer, bytes) of each row the bitmap copy of a batch of
    nonces reads."""
    groups = -(-nonces // BITMAP_GROUP_NONCES)
    return [(g * BITMAP_GROUP_BYTES, BITMAP_ROW_BYTES) for g in range(groups)]


# ---------------------------------------------------------------------------------------------

def launches_of(kernel):
    if kernel in ("gpu_mul", "gpu_mulT4"):
        return [p for p in PRODUCTS if p[0] == kernel] and [p[1] for p in PRODUCTS if p[0] == kernel]
    return LAUNCHES.get(kernel, [("", 256, [(0, 4, BATCH)], {})])


ORDER = ["sha256_gpu_hash_32", "sha512_gpu_hash_242", "keccak512_gpu_hash_242", "whirlpool512_gpu_hash_242",
         "haval256_gpu_hash_242", "tiger_gpu_hash_242", "ripemd_gpu_hash_242", "m7_tail", "gpu_mul", "gpu_mulT4",
         "sha256_gpu_full", "gpu_check"]
DIGESTS = ORDER[:7]
# The tail replaced these launches; a build without it runs them after the digests.
REPLACED = ["gpu_mulT4 8x8", "gpu_mulT4 8x16", "gpu_mulT4 4x24", "gpu_mulT4 4x28", "gpu_mul 3x32", "gpu_mul 3x35",
            "sha256_gpu_full", "gpu_check"]


def launch_name(row):
    return row["kernel"] + (f" {row['launch']}" if row["launch"] else "")


def batch_launches(rows):
    """The launches a batch makes, in order: the seven digests, then the tail when the build has
    it, else the six products, the final hash and the check."""
    by_name = {launch_name(r): r for r in rows}
    tail = ["m7_tail"] if "m7_tail" in by_name else REPLACED
    return [by_name[n] for n in DIGESTS + tail if n in by_name]


def card_replay(job):
    rows, card, sms = job
    return replay_batch(batch_launches(rows), card, sms)


def batch_figures(rows, drams):
    """Per card: each batch launch's compute and DRAM time (drams[card]: what replay_batch gave),
    and the batch's sums."""
    chosen = batch_launches(rows)
    out = {"launches": [launch_name(r) for r in chosen], "cards": {}}
    for name, _, sms, ghz, bandwidth in CARDS:
        dram = drams[name]
        per = []
        for k, r in enumerate(chosen):
            compute = r["cycles"] / (sms * ghz)
            memory = dram[k] / bandwidth
            r.setdefault("dram", {})[name] = {"bytes_per_nonce": round(dram[k], 1), "ns": memory}
            per.append((compute, memory))
        copy_bytes = dram["bitmap copy"]
        compute = sum(c for c, _ in per)
        aware = sum(max(c, m) for c, m in per) + copy_bytes / bandwidth
        floors = sum(max(c, r["distinct_bytes"] / bandwidth) for (c, _), r in zip(per, chosen))
        out["cards"][name] = {
            "compute_ns": compute, "compute_mhs": 1000 / compute,
            "dram_bytes_per_nonce": round(sum(dram[k] for k in range(len(chosen))) + copy_bytes, 1),
            "memory_aware_ns": aware, "memory_aware_mhs": 1000 / aware,
            "no_cache_floor_ns": floors, "no_cache_floor_mhs": 1000 / floors,
            "bitmap_copy_dram_bytes_per_nonce": round(copy_bytes, 2),
            "bitmap_copy_pcie_ns": BITMAP_BYTES_PER_NONCE / PCIE_GB_S,
        }
    return out


def main(argv):
    as_json = "--json" in argv
    inputs = [a for a in argv if a != "--json"]
    rows = []
    for entry in inputs:
        arch, sass_file, res_file = entry.split(":")
        with open(sass_file) as f:
            kernels = parse_sass(f.read())
        with open(res_file) as f:
            resources = parse_resources(f.read())
        for mangled, code in kernels.items():
            name = demangle(mangled)
            for launch in launches_of(name):
                rows.append(analyse(name, code, resources[mangled], arch, launch))
    rows.sort(key=lambda r: (r["arch"], ORDER.index(r["kernel"]) if r["kernel"] in ORDER else 99))
    archs = sorted({r["arch"] for r in rows})
    jobs = [([r for r in rows if r["arch"] == arch], card, sms) for arch in archs for card, _, sms, _, _ in CARDS]
    with multiprocessing.Pool(min(len(jobs), 4)) as pool:  # the replays are independent
        replays = pool.map(card_replay, jobs)
    batches = {}
    for arch in archs:
        drams = {job[1]: dram for job, dram in zip(jobs, replays) if job[0] and job[0][0]["arch"] == arch}
        batches[arch] = batch_figures([r for r in rows if r["arch"] == arch], drams)
    if as_json:
        for r in rows:
            del r["accesses"]
        print(json.dumps({"launches": rows, "batches": batches}, indent=1))
        return 0
    print_table(rows, batches)
    return 0


def print_table(rows, batches):
    archs = sorted({r["arch"] for r in rows})
    for arch in archs:
        mine = [r for r in rows if r["arch"] == arch]
        in_batch = {launch_name(r) for r in batch_launches(mine)}
        print(f"== {arch}")
        print(f"{'kernel':<30}{'instr':>7}{'ALU':>7}{'IMAD':>6}{'mem':>5}{'other':>6}{'regs':>5}{'warps':>6}"
              f"{'lookups':>8}{'wf/lk':>6}{'wf/warp':>8}{'cycles':>8} {'limit':<10}"
              f"{'4090 ns':>8}{'MH/s':>7}{'3080 ns':>8}{'MH/s':>7}{'B/nonce':>8}{'uniq B':>8}{'floor 4090/3080 ns':>19}")
        for r in mine:
            figures = card_figures(r)
            name = launch_name(r) + ("" if name_in(r, in_batch) else " *")
            wf = "/".join(f"{v:.2f}" for v in r["lookup_wavefronts"].values()) or "-"
            floor = f"{figures['RTX 4090']['memory_floor_ns']:.4f}/{figures['RTX 3080']['memory_floor_ns']:.4f}"
            print(f"{name:<30}{r['instructions']:>7}{r['alu']:>7}{r['imad']:>6}{r['memory']:>5}{r['other']:>6}"
                  f"{r['registers']:>5}{r['warps_per_sm']:>6}{r['lookups']:>8}{wf:>6}"
                  f"{r['shared_wavefronts_per_warp'] + r['global_wavefronts_per_warp']:>8.0f}"
                  f"{r['cycles']:>8.1f} {r['limit']:<10}"
                  f"{figures['RTX 4090']['ns']:>8.4f}{figures['RTX 4090']['mhs']:>7.0f}"
                  f"{figures['RTX 3080']['ns']:>8.4f}{figures['RTX 3080']['mhs']:>7.0f}{r['memory_bytes']:>8}{r['distinct_bytes']:>8}{floor:>19}")
            if r["local_bytes"]:
                print(f"  !! {name}: {r['local_bytes']} bytes of local memory (spills or stack)")
            for address, text in r["data_branches"]:
                print(f"  .. {name}: branch on loaded data at {address:#06x} ({text}), walked as "
                      f"{'planned in DATA_BRANCHES' if r['kernel'] in DATA_BRANCHES else 'falling through'}")
        if any(not name_in(r, in_batch) for r in mine):
            print("  * not a launch of this build's batch (replaced by m7_tail; kept for tests and benchmarks)")
        print_batch(mine, batches[arch])
        print()


def name_in(row, names):
    return launch_name(row) in names


def print_batch(rows, batch):
    """The batch's launches against DRAM (the L2 replay), then the digest stage and the whole
    batch: compute only, with each launch at least its no-cache floor (uniq B over the
    bandwidth), and memory-aware (each launch the longer of its compute and its DRAM time)."""
    chosen = batch_launches(rows)
    print(f"batch launches against DRAM (L2 replay: {', '.join(f'{c} {L2_BYTES[c] >> 20} MiB' for c in L2_BYTES)}):")
    print(f"  {'launch':<28}" + "".join(f"{c + ' compute ns':>20}{'DRAM B/nonce':>14}{'DRAM ns':>9}{'bound':>9}"
                                        for c, *_ in CARDS))
    for r in chosen:
        line = f"  {launch_name(r):<28}"
        for name, _, sms, ghz, bandwidth in CARDS:
            compute, dram = r["cycles"] / (sms * ghz), r["dram"][name]
            line += (f"{compute:>20.4f}{dram['bytes_per_nonce']:>14.1f}{dram['ns']:>9.4f}"
                     f"{'DRAM' if dram['ns'] > compute else 'compute':>9}")
        print(line)
    line = f"  {'bitmap copy (memcpy)':<28}"
    for name, *_ , bandwidth in CARDS:
        card = batch["cards"][name]
        line += f"{'-':>20}{card['bitmap_copy_dram_bytes_per_nonce']:>14.1f}{card['bitmap_copy_dram_bytes_per_nonce'] / bandwidth:>9.4f}{'DRAM':>9}"
    print(line)
    digest_rows = [r for r in chosen if r["kernel"] in DIGESTS]
    for title, picked in (("digest stage", digest_rows), ("whole batch", chosen)):
        cycles = sum(r["cycles"] for r in picked)
        line = f"{title} ({len(picked)} launches): {cycles:.1f} SM-cycles per nonce"
        for name, _, sms, ghz, bandwidth in CARDS:
            ns = cycles / (sms * ghz)
            floors = sum(max(r["cycles"] / (sms * ghz), r["distinct_bytes"] / bandwidth) for r in picked)
            aware = sum(max(r["cycles"] / (sms * ghz), r["dram"][name]["ns"]) for r in picked)
            if title == "whole batch":
                aware += batch["cards"][name]["bitmap_copy_dram_bytes_per_nonce"] / bandwidth
            line += (f"; {name} {ns:.4f} ns, {1000 / ns:.0f} MH/s (no-cache floors {1000 / floors:.0f} MH/s;"
                     f" memory-aware {aware:.4f} ns, {1000 / aware:.0f} MH/s)")
        print(line)
    names = ", ".join(launch_name(r) for r in chosen)
    print(f"  the batch: {names}, the bitmap copy")
    for name, *_ in CARDS:
        card = batch["cards"][name]
        print(f"  {name}: {card['dram_bytes_per_nonce']:.1f} DRAM bytes per nonce; the bitmap copy also takes "
              f"{card['bitmap_copy_pcie_ns']:.3f} ns per nonce over the host link ({BITMAP_BYTES_PER_NONCE} bytes at "
              f"{PCIE_GB_S:.0f} GB/s, not in the figures)")


# Layouts of the kernels' tables (see TABLE_LAYOUTS). 8 tables of 256 64-bit entries, each
# table 2 KiB and aligned to 2 KiB, entry x of a table at 8x: every lane reads any bank pair.
# Whirlpool: table 0 only, 16 copies interleaved (entry x of copy c at 8 * (16x + c)), lane l
# reading copy l mod 16: each half-warp's 16 lanes own one bank pair each.
set_layout("whirlpool512_gpu_hash_242", 32768, 8, lambda x, lane: 8 * (16 * x + lane % 16),
           "table 0 in 16 interleaved copies, the others by rotation")
# Tiger: the S-boxes in dynamic shared memory (tiger_shared_bytes in gpu/cuda_tiger.cu), in
# regions of 256 rows of 16 slots, entry x of slot s of region r at 8 * (4096r + 16x + s): from
# sm_80 on three regions (96 KiB), S-boxes 1 and 2 each a region of 16 copies (lane l reads
# slot l mod 16), 3 and 4 sharing the third, 8 copies each (slots l mod 8 and 8 + l mod 8); on
# sm_75 (64 KiB at most) two regions, each two S-boxes in 8 copies.
DYNAMIC_SHARED["tiger_gpu_hash_242"] = lambda arch: 98304 if arch_number(arch) >= 80 else 65536


def tiger_sbox(region, first_slot, copies):
    return lambda x, lane: 8 * (4096 * region + 16 * x + first_slot + lane % copies)


set_layout("tiger_gpu_hash_242", 98304, 8,
           [tiger_sbox(0, 0, 16), tiger_sbox(1, 0, 16), tiger_sbox(2, 0, 8), tiger_sbox(2, 8, 8)],
           "S-boxes 1 and 2 in 16 interleaved copies, 3 and 4 in 8 (96 KiB dynamic)")
set_layout("tiger_gpu_hash_242", 65536, 8,
           [tiger_sbox(0, 0, 8), tiger_sbox(0, 8, 8), tiger_sbox(1, 0, 8), tiger_sbox(1, 8, 8)],
           "4 S-boxes in 8 interleaved copies (64 KiB dynamic)", archs=["sm_75"])

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
