"""The CUDA programs on a machine without a usable GPU driver.

Each of tollard-rdc, tollard-ptx and tollard-sass that was built, started in benchmark mode,
must stop at device selection: exactly one line "GPUassert: <runtime text> scrapvane 490" on
standard error, and the runtime's error code as exit status (35 here: no driver). The programs
are the ones in $TOLLARD_BIN_DIR; when none was built there is nothing to test.
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

BIN_DIR = os.path.abspath(os.environ.get("TOLLARD_BIN_DIR", "build"))
PROGRAMS = ["tollard-rdc", "tollard-ptx", "tollard-sass"]
NO_DRIVER = 35  # the runtime's code when no driver can serve it
GPU_ASSERT = re.compile(r"^GPUassert: (.+) scrapvane 490$")


def built_programs():
    return [p for p in PROGRAMS if os.access(os.path.join(BIN_DIR, p), os.X_OK)]


def run_benchmark(program):
    """Starts program with a configuration file {"benchmark": true}; returns the finished process."""
    with tempfile.TemporaryDirectory() as directory:
        config = os.path.join(directory, "bench.json")
        with open(config, "w") as f:
            f.write('{"benchmark": true}\n')
        return subprocess.run([os.path.join(BIN_DIR, program), "-c", config], capture_output=True,
                              text=True, timeout=60, cwd=directory)


class CudaProgramsTest(unittest.TestCase):
    texts = {}

    def check_stops_at_device_selection(self, program):
        try:
            result = run_benchmark(program)
        except subprocess.TimeoutExpired:
            self.fail(f"{program} still ran after 60 seconds (subprocess.run killed it)")
        reports = [line for line in result.stderr.splitlines() if "GPUassert" in line]
        self.assertEqual(len(reports), 1, f"one GPUassert report expected:\n{result.stderr}")
        match = GPU_ASSERT.match(reports[0])
        self.assertIsNotNone(match, reports[0])
        self.assertEqual(result.returncode, NO_DRIVER, result.stderr)
        self.texts[program] = match.group(1)

    def test_all_report_the_same_runtime_text(self):
        for program in built_programs():
            if program not in self.texts:
                self.check_stops_at_device_selection(program)
        self.assertLessEqual(len(set(self.texts.values())), 1, self.texts)


for _program in PROGRAMS:
    def _test(self, program=_program):
        if program not in built_programs():
            self.skipTest(f"{program} was not built")
        self.check_stops_at_device_selection(program)
    setattr(CudaProgramsTest, "test_" + _program.replace("-", "_") + "_stops_at_device_selection", _test)


if __name__ == "__main__":
    if not built_programs():
        print(f"no CUDA program was built in {BIN_DIR}: nothing to test")
        print("0 passed, 0 failed")
        sys.exit(0)
    outcome = unittest.main(exit=False, verbosity=2).result
    failed = len(outcome.failures) + len(outcome.errors)
    print(f"{outcome.testsRun - failed - len(outcome.skipped)} passed, {failed} failed")
    sys.exit(1 if failed else 0)
