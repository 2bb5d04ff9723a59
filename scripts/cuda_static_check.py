"""The static check of a CUDA build's machine code: what the CPU device cannot show, since it
runs a block phase by phase and has no register file, no shared-memory limit and no local
memory. For every kernel of every architecture in the binary (cuobjdump -sass, -res-usage and
-elf of the fat binary):

- no EXIT before a barrier: a thread that leaves before a BAR.SYNC its block still reaches
  hangs or corrupts the block on a GPU (the shells put the bound test after their barriers);
- a launch bound (__launch_bounds__, EIATTR_MAX_THREADS) equal to the block size the batch
  launches the kernel with (the report's launch table), and registers x that block size within
  the register file (65,536 per block; registers are allocated 8 a thread, 256 a warp), so that
  no launch is refused for its registers;
- static shared memory within the 48 KiB a block gets without opt-in, and with the dynamic
  shared memory of its launch (gpu_model.DYNAMIC_SHARED) within the architecture's opt-in limit;
- no local memory: no stack frame, no spills.

    python3 scripts/cuda_static_check.py [--cuobjdump PATH] BINARY

Prints one line per architecture and kernel and every fault; exits 1 on a fault, 2 when the
binary cannot be read. Standard library only (and gpu_model.py beside it)."""
import argparse
import concurrent.futures
import glob
import os
import re
import shutil
import subprocess
import sys
import sysconfig

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gpu_model  # noqa: E402

REGISTER_FILE = 65536          # 32-bit registers a block may hold, every architecture of CUDA 13
REGISTER_UNIT = 256            # registers are allocated per warp in units of 256 (8 a thread)
STATIC_SHARED_LIMIT = 48 * 1024
# The 1 KiB a block's shared memory holds for the runtime from sm_80 on, which -res-usage
# counts into a kernel's SHARED on some of those architectures (sm_90 and newer) and not on
# others.
RUNTIME_SHARED = 1024


# The most shared memory a block may have with the kernel's opt-in (static and dynamic together,
# cudaDevAttrMaxSharedMemoryPerBlockOptin), by architecture; an architecture not listed gets the
# least of its generation's.
OPTIN_SHARED = {75: 64 * 1024, 80: 163 * 1024, 86: 99 * 1024, 87: 163 * 1024, 89: 99 * 1024, 90: 227 * 1024,
                100: 227 * 1024, 103: 227 * 1024, 120: 99 * 1024, 121: 99 * 1024}


def optin_shared_limit(arch):
    number = gpu_model.arch_number(arch)
    return OPTIN_SHARED.get(number, 64 * 1024 if number < 80 else 99 * 1024)


def shared_limit(arch):
    return STATIC_SHARED_LIMIT + (RUNTIME_SHARED if int(re.sub(r"\D", "", arch)) >= 80 else 0)
BARRIER = re.compile(r"^BAR(\.|$)")


def find_cuobjdump():
    """cuobjdump from PATH, the toolkit, the PyPI package nvidia-cuda-cuobjdump (site packages,
    or where scripts/install-deps.sh puts it), or None."""
    found = shutil.which("cuobjdump")
    if found:
        return found
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    candidates = ["/usr/local/cuda/bin/cuobjdump"]
    for root in (sysconfig.get_paths()["purelib"], os.path.join(cache, "tollard", "nvidia-tools")):
        candidates += sorted(glob.glob(os.path.join(root, "nvidia", "*", "bin", "cuobjdump")))
    return next((c for c in candidates if os.access(c, os.X_OK)), None)


def split_by_arch(text):
    """{arch: the text of its cubins} from cuobjdump output of a fat binary (one "arch = sm_NN"
    header per embedded cubin; several cubins of one architecture are joined)."""
    out = {}
    arch = None
    for line in text.splitlines(keepends=True):
        m = re.match(r"\s*arch = (sm_\d+\w*)", line)
        if m:
            arch = m.group(1)
            out.setdefault(arch, "")
        elif arch is not None:
            out[arch] += line
    return out


def parse_launch_bounds(elf_text):
    """{mangled kernel: max threads per block} from cuobjdump -elf (EIATTR_MAX_THREADS of the
    kernel's .nv.info section)."""
    bounds = {}
    kernel = None
    expect_value = False
    for line in elf_text.splitlines():
        m = re.match(r"^\.nv\.info\.(\S+)", line)
        if m:
            kernel = m.group(1)
            continue
        if "EIATTR_MAX_THREADS" in line:
            expect_value = True
            continue
        if expect_value and line.strip().startswith("Value:"):
            x, y, z = (int(v, 16) for v in line.split()[1:4])
            if kernel is not None:
                bounds[kernel] = x * y * z
            expect_value = False
    return bounds


def launched_blocks():
    """{kernel (demangled): the block sizes the batch, tests and benchmarks launch it with}."""
    blocks = {}
    for kernel, launches in gpu_model.LAUNCHES.items():
        blocks.setdefault(kernel, set()).update(launch[1] for launch in launches)
    for kernel, launch in gpu_model.PRODUCTS:
        blocks.setdefault(kernel, set()).add(launch[1])
    return blocks


def exit_before_barrier(code):
    """The first EXIT (predicated or not) at an address below the kernel's last barrier, or
    None. An EXIT after the last barrier in program order can leave no barrier unreached."""
    barriers = [ins.address for ins in code if BARRIER.match(ins.opcode)]
    if not barriers:
        return None
    last = max(barriers)
    return next((ins for ins in code if ins.opcode == "EXIT" and ins.address < last), None)


def block_registers(registers, threads):
    per_warp = -(-registers * 32 // REGISTER_UNIT) * REGISTER_UNIT
    return per_warp * -(-threads // 32)


def check_arch(arch, sass_text, resource_text, elf_text, blocks=None):
    """(lines to print, faults) for one architecture's kernels."""
    blocks = launched_blocks() if blocks is None else blocks
    code = gpu_model.parse_sass(sass_text)
    resources = {}
    for m in re.finditer(r"Function (\S+):\s*\n\s*REG:(\d+) STACK:(\d+) SHARED:(\d+) LOCAL:(\d+)", resource_text):
        resources[m.group(1)] = tuple(int(m.group(k)) for k in (2, 3, 4, 5))
    bounds = parse_launch_bounds(elf_text)
    lines, faults = [], []
    for mangled in sorted(resources):
        name = gpu_model.demangle(mangled)
        registers, stack, shared, local = resources[mangled]
        bound = bounds.get(mangled)
        lines.append(f"{arch:7} {name:28} regs {registers:3} bound {bound or '-':>4} shared {shared:6} "
                     f"stack {stack} local {local}")

        def fault(text):
            faults.append(f"{arch} {name}: {text}")

        if mangled not in code:
            fault("no machine code")
        else:
            early = exit_before_barrier(code[mangled])
            if early is not None:
                fault(f"EXIT at /*{early.address:04x}*/ before a barrier")
        if bound is None:
            fault("no launch bound (__launch_bounds__)")
        else:
            if name in blocks and blocks[name] != {bound}:
                fault(f"launch bound {bound}, but launched with {sorted(blocks[name])} threads a block")
            used = block_registers(registers, bound)
            if used > REGISTER_FILE:
                fault(f"{registers} registers x {bound} threads take {used} of {REGISTER_FILE} registers")
        if name not in blocks:
            fault("not in the report's launch table")
        if shared > shared_limit(arch):
            fault(f"{shared} bytes of static shared memory, above {shared_limit(arch)}")
        dynamic = gpu_model.dynamic_shared(name, arch)
        if dynamic and shared + dynamic > optin_shared_limit(arch):
            fault(f"{shared} bytes of static and {dynamic} of dynamic shared memory, above the opt-in's "
                  f"{optin_shared_limit(arch)}")
        if stack or local:
            fault(f"local memory: {stack} bytes of stack, {local} of local data")
    if not resources:
        faults.append(f"{arch}: no kernels")
    return lines, faults


def cuobjdump_text(cuobjdump, *arguments):
    done = subprocess.run([cuobjdump, *arguments], capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join([cuobjdump, *arguments])}: {done.stderr.strip()}")
    return done.stdout


def check_binary(binary, cuobjdump):
    """(lines, faults) for every architecture of a fat binary. The SASS is read one
    architecture at a time, in parallel (most of the time is cuobjdump's disassembly)."""
    resources = split_by_arch(cuobjdump_text(cuobjdump, "-res-usage", binary))
    elves = split_by_arch(cuobjdump_text(cuobjdump, "-elf", binary))
    if not resources:
        return [], [f"{binary}: no machine code (a PTX-only build?)"]
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        sass = dict(zip(resources, pool.map(
            lambda arch: cuobjdump_text(cuobjdump, "-sass", "-arch", arch, binary), resources)))
    lines, faults = [], []
    for arch in resources:
        arch_lines, arch_faults = check_arch(arch, sass[arch], resources[arch], elves.get(arch, ""))
        lines += arch_lines
        faults += arch_faults
    return lines, faults


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cuobjdump")
    parser.add_argument("binary")
    args = parser.parse_args(argv)
    cuobjdump = args.cuobjdump or find_cuobjdump()
    if not cuobjdump:
        print("cuda_static_check: cuobjdump not found (pip install nvidia-cuda-cuobjdump)", file=sys.stderr)
        return 2
    try:
        lines, faults = check_binary(args.binary, cuobjdump)
    except RuntimeError as error:
        print(f"cuda_static_check: {error}", file=sys.stderr)
        return 2
    print("\n".join(lines))
    for f in faults:
        print(f"FAULT {f}")
    print(f"{len(lines)} kernels checked, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
