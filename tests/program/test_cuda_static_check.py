"""The static check of the CUDA machine code (scripts/cuda_static_check.py): first on small
pieces of cuobjdump output written here, one for each fault it must find, then on the built
tollard-sass, every architecture of it. The CPU device cannot show any of these faults: it runs
a block phase by phase (an EXIT before a barrier never hangs there), and has no register file,
shared-memory limit or local memory. When no tollard-sass was built in $TOLLARD_BIN_DIR, the
second part has nothing to check; when one was, cuobjdump must be found (scripts/install-deps.sh
installs it)."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import cuda_static_check as check  # noqa: E402

BIN_DIR = os.path.abspath(os.environ.get("TOLLARD_BIN_DIR", "build"))
KERNEL = "_Z6kernelv"
SHELL = ["S2R R0, SR_TID.X", "STS [R0], RZ", "BAR.SYNC.DEFER_BLOCKING 0x0", "ISETP.GE.AND P0, PT, R0, 0x10, PT",
         "@P0 EXIT", "STG.E [R2.64], R0", "EXIT", "BRA 0x70"]


def sass(lines):
    body = "\n".join(f"        /*{16 * i:04x}*/                   {text} ;" for i, text in enumerate(lines))
    return f"\t\tFunction : {KERNEL}\n{body}\n"


def resources(registers=40, stack=0, shared=1024, local=0):
    return (f" Function {KERNEL}:\n  REG:{registers} STACK:{stack} SHARED:{shared} LOCAL:{local} "
            "CONSTANT[0]:384 TEXTURE:0 SURFACE:0 SAMPLER:0\n")


def elf(bound=256):
    if bound is None:
        return f".nv.info.{KERNEL}\n\t<0x1>\n\tAttribute:\tEIATTR_REGCOUNT\n"
    return (f".nv.info.{KERNEL}\n\t<0x1>\n\tAttribute:\tEIATTR_MAX_THREADS\n\tFormat:\tEIFMT_SVAL\n"
            f"\tValue:\t{bound:#x} 0x1 0x1 \n")


def faults(code=SHELL, arch="sm_86", blocks=256, **kinds):
    bound = kinds.pop("bound", blocks)
    _, found = check.check_arch(arch, sass(code), resources(**kinds), elf(bound), {"kernel": {blocks}})
    return found


class Faults(unittest.TestCase):
    """Each fault in a kernel otherwise sound; the sound kernel passes."""

    def test_the_sound_shell_passes(self):
        self.assertEqual(faults(), [])
        # 128 registers at 512 threads fill the register file exactly (m7_tail); 121 round up
        # to 128.
        self.assertEqual(faults(blocks=512, registers=128), [])
        self.assertEqual(faults(blocks=512, registers=121), [])
        self.assertEqual(faults(arch="sm_75", shared=48 * 1024), [])
        self.assertEqual(faults(arch="sm_120", shared=49 * 1024), [])

    CASES = [
        ("an EXIT before the barrier", dict(code=["S2R R0, SR_TID.X", "ISETP.GE.AND P0, PT, R0, 0x10, PT", "@P0 EXIT",
                                                  "STS [R0], RZ", "BAR.SYNC 0x0", "EXIT"]), "before a barrier"),
        ("an EXIT between two barriers", dict(code=SHELL[:5] + ["BAR.SYNC.DEFER_BLOCKING 0x0", "EXIT"]),
         "before a barrier"),
        ("registers rounded up past the file", dict(blocks=512, registers=129), "registers"),
        ("registers past the file", dict(blocks=1024, registers=72), "registers"),
        ("no launch bound", dict(bound=None), "no launch bound"),
        ("a launch bound other than the block", dict(bound=512), "launched with [256]"),
        ("static shared memory past 48 KiB", dict(arch="sm_75", shared=48 * 1024 + 8), "shared memory"),
        ("past 48 KiB and the runtime's 1 KiB", dict(arch="sm_89", shared=49 * 1024 + 8), "shared memory"),
        ("a stack frame", dict(stack=8), "local memory"),
        ("local data", dict(local=16), "local memory"),
    ]

    def test_dynamic_shared_memory_within_each_architectures_opt_in(self):
        # 96 KiB of dynamic shared memory (Tiger's layout from sm_80 on) fits the opt-in of
        # sm_86 and sm_90, 64 KiB sm_75's; 96 KiB does not fit sm_75, nor 100 KiB sm_89.
        cases = [("sm_86", 96, []), ("sm_90", 96, []), ("sm_75", 64, []),
                 ("sm_75", 96, ["dynamic shared memory"]), ("sm_89", 100, ["dynamic shared memory"])]
        saved = dict(check.gpu_model.DYNAMIC_SHARED)
        try:
            for arch, kib, expected in cases:
                with self.subTest(arch=arch, kib=kib):
                    check.gpu_model.DYNAMIC_SHARED["kernel"] = lambda _, kib=kib: kib * 1024
                    found = faults(arch=arch, shared=0)
                    self.assertEqual(len(found), len(expected), found)
                    for text, fault in zip(expected, found):
                        self.assertIn(text, fault)
        finally:
            check.gpu_model.DYNAMIC_SHARED.clear()
            check.gpu_model.DYNAMIC_SHARED.update(saved)

    def test_each_fault_is_found(self):
        for label, kinds, text in self.CASES:
            with self.subTest(label):
                found = faults(**kinds)
                self.assertEqual(len(found), 1, found)
                self.assertIn(text, found[0])

    def test_a_kernel_outside_the_launch_table(self):
        _, found = check.check_arch("sm_86", sass(SHELL), resources(), elf(), {"other": {256}})
        self.assertEqual(found, ["sm_86 kernel: not in the report's launch table"])

    def test_fat_binary_text_splits_by_architecture(self):
        text = ("\nFatbin elf code:\n================\narch = sm_75\ncode version = [1,8]\n" + elf(128) +
                "\nFatbin elf code:\n================\narch = sm_89\n" + elf(512) +
                "\nFatbin elf code:\n================\narch = sm_89\n.nv.info._Z5otherv\n"
                "\tAttribute:\tEIATTR_MAX_THREADS\n\tFormat:\tEIFMT_SVAL\n\tValue:\t0x40 0x2 0x1 \n")
        parts = check.split_by_arch(text)
        self.assertEqual(sorted(parts), ["sm_75", "sm_89"])
        self.assertEqual(check.parse_launch_bounds(parts["sm_75"]), {KERNEL: 128})
        self.assertEqual(check.parse_launch_bounds(parts["sm_89"]), {KERNEL: 512, "_Z5otherv": 128})


def sass_architectures():
    """The build's TOLLARD_SASS_ARCHITECTURES as sm_NN names, or None without a cache."""
    try:
        with open(os.path.join(BIN_DIR, "CMakeCache.txt")) as cache:
            for line in cache:
                if line.startswith("TOLLARD_SASS_ARCHITECTURES:"):
                    return sorted("sm_" + re.match(r"\d+\w*?(?=-|$)", a).group(0)
                                  for a in line.split("=", 1)[1].strip().split(";") if a)
    except OSError:
        pass
    return None


class BuiltProgram(unittest.TestCase):
    def test_every_kernel_of_every_architecture(self):
        binary = os.path.join(BIN_DIR, "tollard-sass")
        if not os.access(binary, os.X_OK):
            self.skipTest("no tollard-sass built")
        cuobjdump = check.find_cuobjdump()
        self.assertIsNotNone(cuobjdump, "cuobjdump not found: scripts/install-deps.sh installs it")
        lines, found = check.check_binary(binary, cuobjdump)
        self.assertEqual(found, [])
        archs = sorted({line.split()[0] for line in lines})
        expected = sass_architectures()
        if expected is not None:
            self.assertEqual(archs, expected)
        kernels = {arch: {line.split()[1] for line in lines if line.split()[0] == arch} for arch in archs}
        for arch in archs:
            self.assertEqual(kernels[arch], set(check.launched_blocks()), arch)


if __name__ == "__main__":
    unittest.main()
