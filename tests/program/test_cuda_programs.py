"""The CUDA programs, started in benchmark mode without a thread count, on either kind of machine.

Without threads given, a CUDA program starts one miner per CUDA device, and at least one.
- On a machine without an NVIDIA driver (no /proc/driver/nvidia, no nvidia-smi) that one miner
  stops at device selection: exactly one line "GPUassert: <runtime text> scrapvane 490" on
  standard error and the runtime's error code as exit status (35: no driver). Every program
  reports the same runtime text. A program that started no miner would never stop, and fails
  here by its time limit.
- On a machine with a driver a program either starts mining (the start message names one
  miner per device, and it is still running, without a GPUassert report, a few seconds later)
  or stops at its GPU set-up with exactly one GPUassert report and a non-zero status.
The programs are the ones in $TOLLARD_BIN_DIR; when none was built there is nothing to test.
"""
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

BIN_DIR = os.path.abspath(os.environ.get("TOLLARD_BIN_DIR", "build"))
PROGRAMS = ["tollard-rdc", "tollard-ptx", "tollard-sass"]
NO_DRIVER = 35  # the runtime's code when no driver can serve it
DEVICE_SELECTION = re.compile(r"^GPUassert: (.+) scrapvane 490$")
GPU_ASSERT = re.compile(r"^GPUassert: (.+) (\S+) (\d+)$")
STARTED = re.compile(r"^\[[^]]+\] (\d+) miner threads started, using 'm7' algorithm\.$", re.M)
START_LIMIT = 60  # seconds until a program has started its miners or stopped
SETTLE = 3        # seconds a started program must keep running to count as mining


def driver_present():
    return os.path.exists("/proc/driver/nvidia") or shutil.which("nvidia-smi") is not None


def visible_device_count():
    """The number of GPUs nvidia-smi lists, or None when that cannot tell what the runtime sees."""
    if "CUDA_VISIBLE_DEVICES" in os.environ or shutil.which("nvidia-smi") is None:
        return None
    try:
        listed = subprocess.run(["nvidia-smi", "-L"], capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return None
    if listed.returncode != 0:
        return None
    return sum(1 for line in listed.stdout.splitlines() if line.startswith("GPU "))


def built_programs():
    return [p for p in PROGRAMS if os.access(os.path.join(BIN_DIR, p), os.X_OK)]


class benchmark_run:
    """program started with a configuration file {"benchmark": true}. wait() reads standard
    error until the program ends, or until it has logged its start and kept running SETTLE
    seconds more, or until START_LIMIT; the program is killed if it still runs then."""

    def __init__(self, program):
        self.directory = tempfile.TemporaryDirectory()
        config = os.path.join(self.directory.name, "bench.json")
        with open(config, "w") as f:
            f.write('{"benchmark": true}\n')
        self.process = subprocess.Popen([os.path.join(BIN_DIR, program), "-c", config],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, cwd=self.directory.name)
        self.err = b""
        self.status = None  # exit status, None while it runs

    def wait(self):
        deadline = time.monotonic() + START_LIMIT
        settled = None
        stream = self.process.stderr.fileno()
        try:
            while True:
                now = time.monotonic()
                if settled is None and STARTED.search(self.err.decode(errors="replace")):
                    settled = min(deadline, now + SETTLE)
                if now >= (settled if settled is not None else deadline):
                    break
                ready, _, _ = select.select([stream], [], [], 0.1)
                if ready:
                    chunk = os.read(stream, 65536)
                    if not chunk:
                        # The program is ending: standard error closes as the process exits.
                        self.status = self.process.wait(timeout=30)
                        break
                    self.err += chunk
        finally:
            if self.status is None:
                self.process.kill()
                self.process.wait(timeout=30)
            self.process.stderr.close()
            self.directory.cleanup()
        return self

    def text(self):
        return self.err.decode(errors="replace")

    def reports(self):
        return [line for line in self.text().splitlines() if "GPUassert" in line]


class CudaProgramsTest(unittest.TestCase):
    texts = {}

    def check_without_driver(self, program):
        run = benchmark_run(program).wait()
        self.assertIsNotNone(run.status, f"{program} still ran after {START_LIMIT} seconds:\n{run.text()}")
        reports = run.reports()
        self.assertEqual(len(reports), 1, f"one GPUassert report expected:\n{run.text()}")
        match = DEVICE_SELECTION.match(reports[0])
        self.assertIsNotNone(match, reports[0])
        self.assertEqual(run.status, NO_DRIVER, run.text())
        # The start message races the miner's report; when it made it, it names the one miner.
        started = STARTED.search(run.text())
        if started:
            self.assertEqual(started.group(1), "1", run.text())
        self.texts[program] = match.group(1)

    def check_with_driver(self, program):
        run = benchmark_run(program).wait()
        reports = run.reports()
        if run.status is not None:
            # Stopped: at its GPU set-up, with the runtime's code.
            self.assertEqual(len(reports), 1, f"{program} ended with status {run.status}:\n{run.text()}")
            self.assertRegex(reports[0], GPU_ASSERT)
            self.assertNotEqual(run.status, 0, run.text())
            return
        started = STARTED.search(run.text())
        self.assertIsNotNone(started, f"{program} neither started nor stopped in {START_LIMIT} seconds:\n{run.text()}")
        self.assertEqual(reports, [], run.text())
        devices = visible_device_count()
        if devices:
            self.assertEqual(int(started.group(1)), min(devices, 9999), run.text())

    def check(self, program):
        if driver_present():
            self.check_with_driver(program)
        else:
            self.check_without_driver(program)

    def test_all_report_the_same_runtime_text_without_a_driver(self):
        if driver_present():
            self.skipTest("an NVIDIA driver is present: the programs may stop at different steps")
        for program in built_programs():
            if program not in self.texts:
                self.check_without_driver(program)
        self.assertLessEqual(len(set(self.texts.values())), 1, self.texts)


for _program in PROGRAMS:
    def _test(self, program=_program):
        if program not in built_programs():
            self.skipTest(f"{program} was not built")
        self.check(program)
    setattr(CudaProgramsTest, "test_" + _program.replace("-", "_") + "_starts_one_miner_per_device", _test)


if __name__ == "__main__":
    if not built_programs():
        print(f"no CUDA program was built in {BIN_DIR}: nothing to test")
        print("0 passed, 0 failed")
        sys.exit(0)
    outcome = unittest.main(exit=False, verbosity=2).result
    failed = len(outcome.failures) + len(outcome.errors)
    print(f"{outcome.testsRun - failed - len(outcome.skipped)} passed, {failed} failed")
    sys.exit(1 if failed else 0)
