"""Whole-program test of the shares tollard finds: it mines against the test pool
(stratum_pool.py) at a low difficulty for a while with a few threads, and every share the pool
receives must be valid, none may come twice, and their number must agree with the hashes the
miner says it did, times the chance of a hash to be a share, within three standard deviations.

A miner that kept only the first hit of a batch, or skipped nonces between scans, falls short
of the count; one that scanned nonces twice sends duplicates.

TOLLARD_SHARES_SECONDS sets how long it mines at least (default 15); a longer run by hand
gives tighter figures, which the test prints. A slow build (a sanitizer's) mines on, up to
EXTRA_LIMIT seconds more, until enough shares are expected for the comparison to mean much.
"""

import math
import os
import re
import signal
import subprocess
import sys
import threading
import time
import unittest

import harness
from stratum_pool import M7HASH, StratumPool, target_hi64

PROGRAM = harness.program("tollard")
MINING_SECONDS = float(os.environ.get("TOLLARD_SHARES_SECONDS", "15"))
THREADS = 2
# One hash in 8192 is a share: about 0.98 per batch of the CPU build (8008 nonces), so that a
# good part of the shares share their batch with another one. The pool hashes each share in a
# program of its own; this keeps it well ahead of two miner threads.
DIFFICULTY = 0.125
EXTRA_LIMIT = 45
ENOUGH_SHARES = 400  # expected: three standard deviations are then 15 % of the count
DRAIN_LIMIT = 60  # seconds for the pool to judge what was sent before the miner stopped
HASHES_LINE = re.compile(r"^\[[^]]+\] thread (\d+): (\d+) hashes, [0-9.]+ khash/s$")


def hashes_done(log):
    """The hashes of every scan the miner finished, from its meter lines."""
    return sum(int(m.group(2)) for m in map(HASHES_LINE.match, log) if m)


class Miner:
    """A running tollard whose log lines are collected as they come."""

    def __init__(self, args):
        self.process = subprocess.Popen([PROGRAM] + args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
        self.lines = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.process.stderr:
            with self.lock:
                self.lines.append(raw.decode(errors="replace").rstrip("\n"))

    def log(self):
        with self.lock:
            return list(self.lines)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
        self.process.wait(timeout=30)
        self.reader.join(timeout=5)
        self.process.stderr.close()


class SharesTest(unittest.TestCase):
    def test_every_share_is_valid_and_sent_once_and_their_number_fits_the_hashes(self):
        pool = StratumPool()
        self.addCleanup(pool.stop)
        pool.difficulty = DIFFICULTY
        miner = Miner(["-o", pool.url, "-u", "worker1", "-p", "x", "-t", str(THREADS)])
        self.addCleanup(miner.stop)

        connection = pool.current(limit=20)
        self.assertIsNotNone(connection, "the miner never authorized")
        chance = target_hi64(DIFFICULTY) / 2.0 ** 64
        started = time.monotonic()
        while True:
            time.sleep(0.5)
            mined = time.monotonic() - started
            if mined >= MINING_SECONDS + EXTRA_LIMIT:
                break
            if mined >= MINING_SECONDS and hashes_done(miner.log()) * chance >= ENOUGH_SHARES:
                break
        self.assertIsNone(miner.process.poll(), "the miner ended on its own")
        miner.stop()
        # The pool reads on until the closed connection's last line and judges all of it.
        self.assertTrue(pool.wait_for(lambda: connection.closed, limit=DRAIN_LIMIT), "the pool did not drain")

        log = miner.log()
        hashes = hashes_done(log)
        with pool.lock:
            shares = list(pool.shares)
        invalid = [s for s in shares if not s[2]]
        self.assertEqual(invalid, [], "every share the pool got meets its target, none twice")
        keys = [(params[1], params[2], params[4]) for _, params, _, _ in shares]
        self.assertEqual(len(keys), len(set(keys)), "a nonce submitted twice")
        self.assertEqual([l for l in log if "does not validate on the host" in l], [])

        expected = hashes * chance
        sigma = math.sqrt(expected * (1 - chance))
        print("\n%d threads, %.0f s: %d hashes, %.1f shares expected, %d counted, sigma %.1f, %+.2f sigma"
              % (THREADS, mined, hashes, expected, len(shares), sigma,
                 (len(shares) - expected) / sigma if sigma else 0.0))
        self.assertGreater(expected, 50, "too few hashes for the comparison to mean anything")
        self.assertLessEqual(abs(len(shares) - expected), 3 * sigma)


def main():
    return harness.run_module(__name__, required=(PROGRAM, M7HASH))


if __name__ == "__main__":
    sys.exit(main())
