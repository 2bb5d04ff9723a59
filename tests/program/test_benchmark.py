"""Whole-program tests of benchmark mode: the hash meter of every miner thread and the total.

Runs $TOLLARD_BIN_DIR/tollard with the shipped bench/benchmark.json and two miner threads, waits
(bounded in time) for the meter lines, then stops it with SIGINT as a user would.
"""

import os
import re
import select
import signal
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BIN_DIR = os.environ.get("TOLLARD_BIN_DIR", os.path.join(HERE, "..", "..", "build"))
PROGRAM = os.path.join(BIN_DIR, "tollard")
CONFIG = os.path.join(HERE, "..", "..", "bench", "benchmark.json")
WAIT_LIMIT = 90  # seconds for the meter lines to show up on a busy machine
STAMP = r"\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] "
RATE = r"(\d+(?:\.\d\d)?)"
THREAD_LINE = re.compile(r"^%sthread (\d+): (\d+) hashes, %s khash/s$" % (STAMP, RATE))
TOTAL_LINE = re.compile(r"^%sTotal: %s khash/s$" % (STAMP, RATE))


class benchmark_run:
    """tollard in benchmark mode, left running until stop()."""

    def __init__(self, args):
        self.process = subprocess.Popen([PROGRAM, "-c", CONFIG] + args, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.err = b""

    def lines(self):
        """The complete lines of standard error so far."""
        return self.err.decode(errors="replace").split("\n")[:-1]

    def read_until(self, done, limit):
        """Reads standard error until done(lines) holds or limit seconds have passed."""
        deadline = time.monotonic() + limit
        fd = self.process.stderr.fileno()
        while time.monotonic() < deadline and not done(self.lines()):
            ready, _, _ = select.select([fd], [], [], 0.1)
            if ready:
                chunk = os.read(fd, 1 << 20)
                if not chunk:
                    break
                self.err += chunk
        return done(self.lines())

    def stop(self):
        """SIGINT, as a user's Ctrl-C; the process must end by it."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        tail = self.process.stderr.read()
        if tail:
            self.err += tail
        self.process.stderr.close()
        return self.process.returncode


def miner_policies(pid):
    """The scheduling policy of every thread named "miner N" of process pid."""
    policies = {}
    task = "/proc/%d/task" % pid
    for tid in os.listdir(task):
        try:
            with open("%s/%s/comm" % (task, tid)) as f:
                name = f.read().strip()
            if name.startswith("miner "):
                policies[name] = os.sched_getscheduler(int(tid))
        except (FileNotFoundError, ProcessLookupError):
            pass
    return policies


def meter(lines):
    """(thread lines as (index, id, hashes, rate), total lines as (index, rate))."""
    threads, totals = [], []
    for i, line in enumerate(lines):
        m = THREAD_LINE.match(line)
        if m:
            threads.append((i, int(m.group(1)), int(m.group(2)), float(m.group(3))))
        m = TOTAL_LINE.match(line)
        if m:
            totals.append((i, float(m.group(1))))
    return threads, totals


class benchmark_mode(unittest.TestCase):
    def start(self, args):
        run = benchmark_run(args)
        self.addCleanup(lambda: run.process.poll() is None and run.stop())
        return run

    def test_per_thread_and_total_rates(self):
        run = self.start(["-t", "2", "-s", "2"])
        self.assertTrue(run.read_until(lambda lines: len(meter(lines)[1]) >= 2, WAIT_LIMIT), run.err[-4000:])
        self.assertIsNone(run.process.poll(), "benchmark mode runs until stopped")
        self.assertEqual(run.stop(), -signal.SIGINT)

        lines = run.lines()
        # The miners may log before the main thread's start line.
        started = [l for l in lines if re.match(r"^%s2 miner threads started, using 'm7' algorithm\.$" % STAMP, l)]
        self.assertEqual(len(started), 1)
        threads, totals = meter(lines)
        # Nothing else is logged: no fetch, no submission, no error.
        self.assertEqual(len(threads) + len(totals) + 1, len(lines), [l for l in lines if "khash/s" not in l])
        self.assertEqual({t[1] for t in threads}, {0, 1})
        for _, _, hashes, rate in threads:
            self.assertGreater(hashes, 0)
            self.assertGreater(rate, 0)
        # The total comes from the last thread, right after its own line (thread 0 stores its
        # rate before it logs, so its first line may come later): never more often than
        # thread 1 reports, and above thread 1's own rate.
        first_total = totals[0][0]
        self.assertTrue(any(t[0] < first_total and t[1] == 1 for t in threads))
        self.assertLessEqual(len(totals), len([t for t in threads if t[1] == 1]))
        for index, total in totals:
            own = [t for t in threads if t[1] == 1 and t[0] < index][-1]
            self.assertGreaterEqual(total, own[3], lines[own[0]:index + 1])

    def test_miners_run_at_normal_priority_only_in_benchmark_mode(self):
        # Benchmark mode measures speed; mining yields the processor to everything else.
        run = self.start(["-t", "2", "-s", "2", "-q"])
        self.assertTrue(run.read_until(lambda lines: len(meter(lines)[1]) >= 1, WAIT_LIMIT), run.err[-4000:])
        self.assertEqual(miner_policies(run.process.pid), {"miner 0": os.SCHED_OTHER, "miner 1": os.SCHED_OTHER})
        run.stop()

        # A miner of a getwork URL (nothing listens there) waits for work at idle priority,
        # while the workio thread pauses between its retries.
        mining = subprocess.Popen([PROGRAM, "-t", "2", "-o", "http://127.0.0.1:1", "-R", "60"],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 20
            policies = {}
            while time.monotonic() < deadline and mining.poll() is None:
                policies = miner_policies(mining.pid)
                if policies == {"miner 0": os.SCHED_IDLE, "miner 1": os.SCHED_IDLE}:
                    break
                time.sleep(0.05)
            self.assertEqual(policies, {"miner 0": os.SCHED_IDLE, "miner 1": os.SCHED_IDLE})
        finally:
            mining.kill()
            mining.wait()

    def test_quiet_logs_only_the_totals(self):
        run = self.start(["-t", "2", "-s", "2", "-q"])
        self.assertTrue(run.read_until(lambda lines: len(meter(lines)[1]) >= 2, WAIT_LIMIT), run.err[-4000:])
        self.assertEqual(run.stop(), -signal.SIGINT)
        lines = run.lines()
        threads, totals = meter(lines)
        self.assertEqual(threads, [])
        self.assertGreaterEqual(len(totals), 2)
        self.assertEqual(len(totals) + 1, len(lines), lines[:5])
        for _, total in totals:
            self.assertGreater(total, 0)


def main():
    if not os.access(PROGRAM, os.X_OK):
        print("tollard not found at %s" % PROGRAM)
        print("0 passed, 1 failed")
        return 1
    suite = unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
    passed = result.testsRun - failed - len(result.skipped)
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 and result.testsRun > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
