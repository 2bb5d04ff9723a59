"""The static throughput model (scripts/gpu_model.py) on small pieces of machine code written
here: loops run their trip counts, carries and 64-bit compares decide branches, memory
accesses are told apart by what their addresses depend on, and the bank-conflict model gives
the wavefronts its description promises."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import gpu_model  # noqa: E402

MASK32 = 0xFFFFFFFF


def sass(name, lines):
    """cuobjdump-style text for one kernel: one instruction per line, addresses 16 apart."""
    body = "\n".join(f"        /*{16 * i:04x}*/                   {text} ;" for i, text in enumerate(lines))
    return f"\t\tFunction : {name}\n{body}\n"


def walk(lines, params=((0, 4, gpu_model.BATCH),), kernel="k", block=256):
    code = gpu_model.parse_sass(sass(kernel, lines))[kernel]
    walker = gpu_model.Walker(code, "sm_86", block, list(params), kernel)
    return [(ins, access) for ins, access in walker.walk()]


def registers(lines):
    """The registers after walking these instructions (no prologue: every value a constant)."""
    code = gpu_model.parse_sass(sass("k", lines + ["EXIT"]))["k"]
    walker = gpu_model.Walker(code, "sm_86", 256, [(0, 4, gpu_model.BATCH)], "k")
    for _ in walker.walk():
        pass
    return {name: value for name, (value, _, _) in walker.regs.items()}


class Evaluation(unittest.TestCase):
    """Integer instructions evaluated as the GPU computes them, in the forms nvcc emits."""

    CASES = [
        # The immediate of IMAD.SHL is a multiplier: R2 * 8, not R2 << 8.
        ("IMAD.SHL by 8 is a multiply", ["MOV R2, 0x25", "IMAD.SHL.U32 R3, R2, 0x8, RZ"], "R3", 0x128),
        ("IMAD.IADD", ["MOV R2, 0x7", "MOV R4, 0x30", "IMAD.IADD R3, R2, 0x1, R4"], "R3", 0x37),
        ("IMAD.X adds its carry-in", ["MOV R2, 0xffffffff", "IADD3 R5, P1, R2, 0x1, RZ", "MOV R6, 0x4",
                                       "IMAD.X R3, RZ, RZ, R6, P1"], "R3", 5),
        ("IMAD.X without a carry", ["MOV R2, 0x1", "IADD3 R5, P1, R2, 0x1, RZ", "MOV R6, 0x4",
                                     "IMAD.X R3, RZ, RZ, R6, P1"], "R3", 4),
        # The sign of a negative index fills in: the first half of nvcc's signed division by 32.
        ("SHF.R.S32.HI of a negative word", ["MOV R2, 0xfffffff0", "SHF.R.S32.HI R3, RZ, 0x1f, R2"], "R3", MASK32),
        ("SHF.R.U32.HI", ["MOV R2, 0xfffffff0", "SHF.R.U32.HI R3, RZ, 0x1f, R2"], "R3", 1),
        ("SHF.L.U32 clamps at 32", ["MOV R2, 0x5", "MOV R4, 0x20", "SHF.L.U32 R3, R2, R4, RZ"], "R3", 0),
        ("SHF.L.U64.HI", ["MOV R2, 0x80000001", "SHF.L.U64.HI R3, R2, 0x4, RZ"], "R3", 0x8),
        ("SHF.L.W.U32.HI is a rotation", ["MOV R2, 0x80000001", "SHF.L.W.U32.HI R3, R2, 0x4, R2"], "R3", 0x18),
        ("SHF.R.U64 low word", ["MOV R2, 0x12345678", "MOV R4, 0x9abcdef0", "SHF.R.U64 R3, R2, 0x8, R4"], "R3",
         0xF0123456),
        ("LEA", ["MOV R2, 0x3", "MOV R4, 0x100", "LEA R3, R2, R4, 0x3"], "R3", 0x118),
        # A 64-bit pointer plus an index times 8: the low word's carry goes into the high word.
        ("LEA with LEA.HI.X", ["MOV R2, 0x20000001", "MOV R4, 0xfffffff8", "MOV R5, 0x7",
                               "LEA R6, P0, R2, R4, 0x3", "LEA.HI.X R7, R2, R5, RZ, 0x3, P0"], "R7", 0x9),
        ("LEA.HI of the signed division", ["MOV R2, 0xffffffff", "MOV R4, 0x40", "LEA.HI R3, R2, R4, RZ, 0x5"],
         "R3", 0x40 + 0x1F),
        # nvcc parks a predicate in a register (P2R) and tests it again later.
        ("P2R of P6", ["MOV R2, 0x3", "ISETP.NE.AND P6, PT, R2, RZ, PT", "MOV R4, 0x1",
                       "P2R R3, PR, R4, 0x40"], "R3", 0x41),
    ]

    def test_values(self):
        for what, lines, register, expected in self.CASES:
            with self.subTest(what):
                self.assertEqual(registers(lines).get(register), expected)

    def test_a_loop_bound_by_an_imad_shl_runs_its_real_trip_count(self):
        # nvcc's bytes-to-bits bound: 4 bytes are 32 bits, 8 trips of 4 bits; a shift by the
        # immediate would make the bound 4 << 8 and the loop 256 trips.
        loop = [
            "MOV R2, 0x4",
            "IMAD.SHL.U32 R3, R2, 0x8, RZ",
            "MOV R4, RZ",
            "IADD3 R4, R4, 0x4, RZ",          # 0x30
            "ISETP.GE.U32.AND P1, PT, R4, R3, PT",
            "@!P1 BRA 0x30",
        ]
        executed = walk(loop + ["EXIT"])
        self.assertEqual(sum(1 for ins, _ in executed if ins.opcode == "IADD3"), 8)


class BankModel(unittest.TestCase):
    def test_wavefronts_of_known_patterns(self):
        cases = [
            ("32 consecutive 32-bit words", [4 * lane for lane in range(32)], 4, 1),
            ("32 consecutive 64-bit words", [8 * lane for lane in range(32)], 8, 2),
            ("one address for all", [64] * 32, 4, 1),
            ("64-bit, 128 bytes apart: one bank pair", [128 * lane for lane in range(32)], 8, 32),
            ("32-bit, 128 bytes apart: one bank", [128 * lane for lane in range(32)], 4, 32),
            ("128-bit consecutive", [16 * lane for lane in range(32)], 16, 4),
        ]
        for what, addresses, width, expected in cases:
            with self.subTest(what):
                self.assertEqual(gpu_model.wavefronts(addresses, width), expected)

    def test_sixteen_interleaved_copies_never_conflict_and_one_copy_does(self):
        ideal = gpu_model.random_lookup_wavefronts(8, lambda x, lane: 8 * (16 * x + lane % 16), 8, trials=500)
        self.assertEqual(ideal, 2.0)
        single = gpu_model.random_lookup_wavefronts(8, lambda x, lane: 8 * x, 8, trials=2000)
        self.assertGreater(single, 5.5)
        self.assertLess(single, 6.2)


    def test_tigers_layouts_by_architecture(self):
        # 16 copies of S-boxes 1 and 2 (2 wavefronts) and 8 of 3 and 4 (about 4) from sm_80
        # on; 8 of all four on sm_75. The model before these layouts knew one per kernel.
        for arch, expected in (("sm_89", 3.0), ("sm_86", 3.0), ("sm_75", 4.0)):
            with self.subTest(arch=arch):
                shared, entry, address, _ = gpu_model.layout_of("tiger_gpu_hash_242", arch)
                self.assertEqual(shared, gpu_model.dynamic_shared("tiger_gpu_hash_242", arch))
                cost = gpu_model.random_lookup_wavefronts(entry, address, 8, trials=500)
                self.assertAlmostEqual(cost, expected, delta=0.05)


class Walk(unittest.TestCase):
    PROLOGUE = [
        "S2R R0, SR_TID.X",
        "S2R R1, SR_CTAID.X",
        "IMAD R0, R1, c[0x0][0x0], R0",
        "ISETP.GE.AND P0, PT, R0, c[0x0][0x160], PT",
        "@P0 EXIT",
    ]

    def test_a_counted_loop_runs_its_trip_count(self):
        # for (i = 0; i != 5; i++) body; the counter in a uniform register, as nvcc keeps it.
        loop = self.PROLOGUE + [
            "UMOV UR4, URZ",
            "IADD3 R2, R2, 0x1, RZ",          # 0x60: the body
            "UIADD3 UR4, UR4, 0x1, URZ",
            "UISETP.NE.AND UP0, UPT, UR4, 0x5, UPT",
            "PLOP3.LUT P0, PT, PT, PT, UP0, 0x80, 0x0",
            "@P0 BRA 0x60",
            "EXIT",
        ]
        executed = walk(loop)
        self.assertEqual(len(executed), 5 + 1 + 5 * 5 + 1)
        self.assertEqual(sum(1 for ins, _ in executed if ins.opcode == "IADD3"), 5)

    def test_a_loop_bound_by_a_parameter_runs_as_many_times_as_the_launch_says(self):
        loop = self.PROLOGUE + [
            "MOV R4, RZ",
            "IADD3 R4, R4, 0x1, RZ",          # 0x60
            "ISETP.GE.U32.AND P1, PT, R4, c[0x0][0x164], PT",
            "@!P1 BRA 0x60",
            "EXIT",
        ]
        for count in (1, 3, 7):
            with self.subTest(count=count):
                executed = walk(loop, params=((0, 4, gpu_model.BATCH), (4, 4, count)))
                self.assertEqual(sum(1 for ins, _ in executed if ins.opcode == "IADD3"), count)

    def test_a_carry_and_a_64_bit_compare_decide_a_branch(self):
        # 0x00000001_ffffffff + 1 == 0x00000002_00000000, so the branch over the add is taken.
        code = self.PROLOGUE + [
            "MOV R2, 0xffffffff",
            "MOV R3, 0x1",
            "IADD3 R2, P1, R2, 0x1, RZ",
            "IADD3.X R3, RZ, R3, RZ, P1, !PT",
            "ISETP.NE.U32.AND P2, PT, R2, RZ, PT",
            "ISETP.NE.AND.EX P2, PT, R3, 0x2, PT, P2",
            "@!P2 BRA 0xd0",
            "IADD3 R5, R5, 0x1, RZ",
            "EXIT",                           # 0xd0
        ]
        executed = walk(code)
        self.assertEqual([ins.opcode for ins, _ in executed][-2:], ["BRA", "EXIT"])

    def test_accesses_are_told_apart_by_what_their_addresses_depend_on(self):
        code = self.PROLOGUE + [
            "MOV R4, c[0x0][0x168]",
            "MOV R5, c[0x0][0x16c]",
            "LDG.E.64 R6, [R4.64]",           # the same for every thread: broadcast
            "IMAD.WIDE.U32 R8, R0, 0x8, R4",
            "LDG.E.64 R10, [R8.64]",          # thread t's word: linear
            "LOP3.LUT R12, R10, 0x7f8, RZ, 0xc0, !PT",
            "LDS.64 R14, [R12]",              # indexed by loaded data: a table lookup
            "STG.E.64 [R8.64+0x40], R14",     # a 64-bit store: its data is no part of its address
            "EXIT",
        ]
        kinds = [(ins.opcode, access[1]) for ins, access in walk(code) if access]
        self.assertEqual(kinds, [("LDG.E.64", "broadcast"), ("LDG.E.64", "linear"), ("LDS.64", "lookup"),
                                 ("STG.E.64", "linear")])

    def test_the_data_branches_take_the_plan_the_code_uses_up(self):
        # One kernel in two shapes, as the tail's final hash has had: a loop whose back edge
        # follows loaded data (planned: taken twice, three bodies), and the same unrolled with a
        # branch past the rest before each further body (planned: the first not taken, the
        # second taken: two bodies). Each shape takes the plan it uses up exactly; under the
        # other plan the rolled loop meets one branch where two are planned, and the unrolled
        # code takes its first branch once where twice is planned.
        load = ["MOV R4, c[0x0][0x168]", "MOV R5, c[0x0][0x16c]", "LDG.E R2, [R4.64]"]
        rolled = self.PROLOGUE + load + ["IADD3 R6, R6, 0x1, RZ", "ISETP.NE.AND P1, PT, R2, RZ, PT",
                                         "@P1 BRA 0x80", "EXIT"]
        unrolled = self.PROLOGUE + load + ["ISETP.NE.AND P1, PT, R2, RZ, PT", "IADD3 R6, R6, 0x1, RZ",
                                           "@!P1 BRA 0xe0", "IADD3 R6, R6, 0x1, RZ", "@!P1 BRA 0xe0",
                                           "IADD3 R6, R6, 0x1, RZ", "EXIT"]
        saved = dict(gpu_model.DATA_BRANCHES)
        try:
            gpu_model.DATA_BRANCHES["k"] = [[2], [0, 1]]
            for shape, code, plan, bodies in (("rolled", rolled, [2], 3), ("unrolled", unrolled, [0, 1], 2)):
                with self.subTest(shape):
                    kernel = gpu_model.parse_sass(sass("k", code))["k"]
                    params = [(0, 4, gpu_model.BATCH)]
                    self.assertEqual(gpu_model.fitting_plan(kernel, "sm_86", 256, params, "k"), plan)
                    walker = gpu_model.Walker(kernel, "sm_86", 256, params, "k", plan=plan)
                    self.assertEqual(sum(1 for ins, _ in walker.walk() if ins.opcode == "IADD3"), bodies)
            gpu_model.DATA_BRANCHES["k"] = [[3]]
            with self.assertRaises(SystemExit):
                gpu_model.fitting_plan(gpu_model.parse_sass(sass("k", unrolled))["k"], "sm_86", 256,
                                       [(0, 4, gpu_model.BATCH)], "k")
        finally:
            gpu_model.DATA_BRANCHES.clear()
            gpu_model.DATA_BRANCHES.update(saved)

    def test_the_tails_fixed_five_blocks_take_their_own_plan(self):
        # The tail's shape with the five blocks of fixed shape: a branch on the product's top
        # word to the general padding (with a data branch of its own, its length loop), then at
        # the join the hit test's branch over the flag's atomic OR. Of the tail's plans only the
        # one of two branches fits: the fixed blocks are walked, the general padding and the
        # atomic are not.
        load = ["MOV R4, c[0x0][0x168]", "MOV R5, c[0x0][0x16c]", "LDG.E R2, [R4.64]"]
        code = self.PROLOGUE + load + [
            "ISETP.NE.AND P1, PT, R2, RZ, PT",  # 0x80
            "@!P1 BRA 0xd0",
            "LOP3.LUT R6, R2, 0x80, RZ, 0xfc, !PT",  # the fixed blocks
            "IADD3 R6, R6, 0x1, RZ",
            "BRA 0x100",
            "SHF.R.U32.HI R2, RZ, 0x8, R2",  # 0xd0: the general padding
            "ISETP.NE.AND P1, PT, R2, RZ, PT",
            "@P1 BRA 0xd0",
            "ISETP.GE.U32.AND P2, PT, R2, 0x5, PT",  # 0x100: the hit test
            "@P2 BRA 0x130",
            "RED.E.OR.STRONG.GPU [R4.64], R2",
            "EXIT",  # 0x130
        ]
        kernel = gpu_model.parse_sass(sass("m7_tail", code))["m7_tail"]
        params = [(0, 4, gpu_model.BATCH)]
        plan = gpu_model.fitting_plan(kernel, "sm_86", 512, params, "m7_tail")
        self.assertEqual(plan, [0, 1])
        walked = [ins.opcode for ins, _ in gpu_model.Walker(kernel, "sm_86", 512, params, "m7_tail", plan=plan).walk()]
        self.assertIn("LOP3.LUT", walked)
        self.assertNotIn("SHF.R.U32.HI", walked)
        self.assertFalse(any(op.startswith("RED") for op in walked))


def launch(accesses, block=256, blocks_per_sm=1, kernel="k", label=""):
    """A launch as the L2 replay sees it: each access (buffer, row, column, stride, width, store)."""
    return {"kernel": kernel, "launch": label, "accesses": accesses, "block": block, "blocks_per_sm": blocks_per_sm}


class L2Replay(unittest.TestCase):
    LINE = gpu_model.L2_LINE

    def test_sectors_reach_dram_once_and_dirty_ones_on_eviction(self):
        l2 = gpu_model.L2(64 * gpu_model.L2_LINE * gpu_model.L2_WAYS)
        l2.touch_range(0, 4, False)                  # a 4-byte load: one sector
        self.assertEqual(l2.read_sectors, 1)
        l2.touch_range(0, 128, False)                # the rest of the line
        self.assertEqual(l2.read_sectors, 4)
        l2.touch_range(0, 128, False)                # a hit
        l2.touch_range(1 << 20, (1 << 20) + 256, True)  # stores fill whole sectors, read nothing
        l2.touch_range(1 << 20, (1 << 20) + 256, False)
        self.assertEqual((l2.read_sectors, l2.written_sectors), (4, 0))
        for line in range(64 * gpu_model.L2_WAYS * 4):  # four times the L2 of other lines
            l2.touch((1 << 30) // self.LINE + line, 0xF, False)
        self.assertEqual(l2.written_sectors, 8)       # the two dirty lines went back

    def test_what_a_launch_wrote_is_read_from_l2_only_when_it_fits(self):
        # One launch writes word 0 and 1 of a buffer per nonce, the next reads them: 16 bytes a
        # nonce, 64 KiB in a replayed batch of BATCH / SAMPLE nonces.
        write = launch([("b", 0, 0, 8, 8, True), ("b", 1, 0, 8, 8, True)])
        read = launch([("b", 0, 0, 8, 8, False), ("b", 1, 0, 8, 8, False)])
        nonces = gpu_model.BATCH // gpu_model.SAMPLE
        # With an L2 an eighth of the buffer the writing launch writes back seven eighths of its
        # 16 bytes (14) while it runs; the reader misses all 16 and writes back the last eighth.
        cases = [("an L2 four times the buffer", 4 * 16 * nonces, (0, 0)),
                 ("an L2 an eighth of it", 16 * nonces // 8, (14, 18))]
        for what, size, expected in cases:
            with self.subTest(what):
                l2, bases = gpu_model.L2(size), {}
                wrote = gpu_model.replay_launch(l2, bases, write, 8, nonces)
                got = gpu_model.replay_launch(l2, bases, read, 8, nonces)
                self.assertAlmostEqual(wrote, expected[0], delta=1)
                self.assertAlmostEqual(got, expected[1], delta=1)

    def test_an_unresolved_address_always_reaches_dram(self):
        l2 = gpu_model.L2(1 << 24)
        row = launch([(None, 0, 0, 8, 8, False), ("b", 0, 0, 8, 8, False)])
        nonces = gpu_model.BATCH // gpu_model.SAMPLE
        self.assertEqual(gpu_model.replay_launch(l2, {}, row, 8, nonces), 16)
        self.assertEqual(gpu_model.replay_launch(l2, {}, row, 8, nonces), 8)

    def test_a_walked_launch_gives_every_threads_address(self):
        # Thread t stores word 2 of its nonce (element 2n + t) into the buffer at parameter 8
        # and loads word 0 of the one at parameter 16, as the batch layout has it.
        code = Walk.PROLOGUE + [
            "IADD3 R2, R0, c[0x0][0x160], RZ",
            "IADD3 R2, R2, c[0x0][0x160], RZ",
            "IMAD.WIDE.U32 R4, R2, 0x8, c[0x0][0x168]",
            "STG.E.64 [R4.64], RZ",
            "IMAD.WIDE.U32 R6, R0, 0x8, c[0x0][0x170]",
            "LDG.E.64 R8, [R6.64]",
            "EXIT",
        ]
        kernel = gpu_model.parse_sass(sass("k", code))["k"]
        row = gpu_model.analyse("k", kernel, (32, 0, 0), "sm_86",
                                ("", 256, [(0, 4, gpu_model.BATCH)], {8: "out", 16: "in"}))
        self.assertEqual(row["accesses"], [("out", 2, 0, 8, 8, True), ("in", 0, 0, 8, 8, False)])

    def test_dynamic_shared_memory_counts_into_the_occupancy_and_the_layout(self):
        # A kernel without static shared memory that its launch gives 96 KiB: one block of 256
        # threads an SM on sm_86 (100 KiB for blocks, 1 KiB of them the runtime's), 8 warps; the
        # model that read -res-usage alone gave 48. Its table layout is checked against the sum.
        code = Walk.PROLOGUE + ["EXIT"]
        kernel = gpu_model.parse_sass(sass("dyn", code))["dyn"]
        launch = ("", 256, [(0, 4, gpu_model.BATCH)], {})
        gpu_model.DYNAMIC_SHARED["dyn"] = lambda arch: 96 * 1024
        try:
            row = gpu_model.analyse("dyn", kernel, (32, 0, 0), "sm_86", launch)
            self.assertEqual(row["warps_per_sm"], 8)
            self.assertEqual(row["shared_bytes"], 96 * 1024)
            gpu_model.set_layout("dyn", 32 * 1024, 8, lambda x, lane: 8 * x, "too small")
            with self.assertRaises(RuntimeError):
                gpu_model.analyse("dyn", kernel, (32, 0, 0), "sm_86", launch)
        finally:
            del gpu_model.DYNAMIC_SHARED["dyn"]
            gpu_model.TABLE_LAYOUTS.pop("dyn", None)

    def test_the_bitmap_copy_reads_each_groups_flag_words_alone(self):
        # copy_hit_flags moves the first 16 words (64 bytes) of each 512-nonce group's 128: an
        # eighth of a byte a nonce, where the whole buffer was 4. A launch that streams 64 bytes
        # a nonce of another buffer through an L2 far smaller evicts the bitmap first, so the
        # copy reads all it moves from DRAM.
        self.assertEqual(gpu_model.bitmap_copy_rows(1025), [(0, 64), (512, 64), (1024, 64)])
        self.assertEqual(gpu_model.BITMAP_BYTES_PER_NONCE, 0.125)
        stream = launch([("big", k, 0, 8, 8, False) for k in range(8)])
        saved = dict(gpu_model.L2_BYTES)
        try:
            gpu_model.L2_BYTES["RTX 4090"] = 64 * gpu_model.L2_LINE * gpu_model.L2_WAYS * gpu_model.SAMPLE
            copied = gpu_model.replay_batch([stream], "RTX 4090", 8)["bitmap copy"]
        finally:
            gpu_model.L2_BYTES.update(saved)
        self.assertAlmostEqual(copied, 0.125)

    def test_the_batch_is_the_digests_and_the_tail_when_the_build_has_it(self):
        digests = [launch([], kernel=k) for k in gpu_model.DIGESTS]
        replaced = [launch([], kernel=k, label=label) for k, label in
                    (n.partition(" ")[::2] for n in gpu_model.REPLACED)]
        tail = [launch([], kernel="m7_tail")]
        cases = [("with the tail", digests + tail + replaced, list(gpu_model.DIGESTS) + ["m7_tail"]),
                 ("without it", digests + replaced, list(gpu_model.DIGESTS) + gpu_model.REPLACED)]
        for what, rows, expected in cases:
            with self.subTest(what):
                self.assertEqual([gpu_model.launch_name(r) for r in gpu_model.batch_launches(rows)], expected)


if __name__ == "__main__":
    unittest.main()
