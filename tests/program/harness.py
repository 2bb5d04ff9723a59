"""What every whole-program test script shares: where the built programs are, and a runner
that refuses to pass when a program is missing or nothing ran, optionally running the tests of
a module on several threads (each test then brings its own servers and program)."""

import concurrent.futures
import os
import sys
import time
import unittest

BIN_DIR = os.environ.get("TOLLARD_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))


def program(name):
    return os.path.join(BIN_DIR, name)


def _flatten(suite):
    tests, pending = [], [suite]
    while pending:
        item = pending.pop(0)
        if isinstance(item, unittest.TestSuite):
            pending[:0] = list(item)
        else:
            tests.append(item)
    return tests


def _run_concurrently(tests, workers):
    """Runs the tests on workers threads and reports them in their order. Returns (passed, failed)."""
    def run_one(test):
        result = unittest.TestResult()
        started = time.monotonic()
        test(result)
        return test, result, time.monotonic() - started

    passed = failed = 0
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        for test, result, seconds in pool.map(run_one, tests):
            problems = result.failures + result.errors
            ok = not problems and not result.unexpectedSuccesses
            skipped = bool(result.skipped)
            print("%s ... %s (%.1f s)" % (test.id(), "skipped" if skipped else "ok" if ok else "FAIL", seconds))
            for _, text in problems:
                print(text)
            if skipped:
                continue
            passed, failed = (passed + 1, failed) if ok else (passed, failed + 1)
    return passed, failed


def run_module(module_name, required=(), workers=1):
    """Runs every test of the module; exit status 0 only when all passed and at least one ran."""
    for path in required:
        if not os.access(path, os.X_OK):
            print("%s not found" % path)
            print("0 passed, 1 failed")
            return 1
    suite = unittest.defaultTestLoader.loadTestsFromModule(sys.modules[module_name])
    if workers > 1:
        passed, failed = _run_concurrently(_flatten(suite), workers)
    else:
        result = unittest.TextTestRunner(verbosity=2).run(suite)
        failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
        passed = result.testsRun - failed - len(result.skipped)
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 and passed > 0 else 1
