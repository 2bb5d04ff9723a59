"""Whole-program tests of tollard (the CPU build) against hostile upstreams of the tests' own
(hostile_peers.py): memory stays bounded, the program says what happens and goes on or ends
with the failure status. Each run is bounded in time and killed at the end of its test; the
peers listen on 127.0.0.1 only and are stopped after each test.

A sanitizer's quarantine keeps freed memory resident (256 MB by default under
AddressSanitizer), so the program runs with a small one here: the bound is on tollard's memory,
not on the quarantine's.
"""

import os
import re
import subprocess
import sys
import threading
import time
import unittest

import harness
from hostile_peers import EndlessBodyNode, TinyDifficultyPool, resident_kib

PROGRAM = harness.program("tollard")
STAMP = re.compile(r"^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] ")
RSS_LIMIT_KIB = 250 * 1024
START_LIMIT = 120  # seconds for the first shares on a loaded machine (see test_getwork.SHARE_LIMIT)
UPSTREAM_FAILED = 2


class quiet_miner:
    """A running tollard whose log is read in the background; the lines of accepted shares are
    only counted (at a tiny difficulty there are tens of thousands a second)."""

    def __init__(self, args):
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = "quarantine_size_mb=16:" + env.get("ASAN_OPTIONS", "")
        self.process = subprocess.Popen([PROGRAM] + args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, env=env)
        self.lines = []
        self.accepted = 0
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.process.stderr:
            text = STAMP.sub("", raw.decode(errors="replace").rstrip("\n"))
            with self.changed:
                if text.startswith("accepted: "):
                    self.accepted += 1
                else:
                    self.lines.append(text)
                self.changed.notify_all()
        with self.changed:
            self.changed.notify_all()

    def wait_for(self, pattern, limit):
        deadline = time.monotonic() + limit
        with self.changed:
            while True:
                for line in self.lines:
                    if re.search(pattern, line):
                        return line
                remaining = deadline - time.monotonic()
                if remaining <= 0 or self.process.poll() is not None and not self.reader.is_alive():
                    return None
                self.changed.wait(min(remaining, 0.2))

    def messages(self):
        with self.changed:
            return list(self.lines)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=20)
        self.reader.join(timeout=5)
        self.process.stderr.close()


class hostile_test(unittest.TestCase):
    def start(self, peer, *args):
        peer.start()
        self.addCleanup(peer.stop)
        miner = quiet_miner(["-o", peer.url, "-u", "w", "-p", "x", "-q"] + list(args))
        self.addCleanup(miner.stop)
        return miner

    def peak_rss_kib(self, miner, seconds):
        """The highest resident memory over seconds of the run, sampled every 0.2 s."""
        peak, deadline = 0, time.monotonic() + seconds
        while time.monotonic() < deadline and miner.process.poll() is None:
            peak = max(peak, resident_kib(miner.process.pid))
            time.sleep(0.2)
        return peak


class tiny_difficulty(hostile_test):
    def test_shares_faster_than_the_pool_takes_them_keep_memory_bounded_and_mining_goes_on(self):
        # The pool also reads slowly, so that the shares outrun it even when the miner (at idle
        # priority) gets little of a loaded machine; a send that finds no room is retried after
        # a second.
        pool = TinyDifficultyPool(difficulty=1e-300, lines_per_second=200)
        miner = self.start(pool, "-t", "2", "-R", "1")
        warning = r"^Stratum difficulty 1e-300 is implausibly low: nearly every hash is a share \(a fault at the pool\?\)$"
        self.assertIsNotNone(miner.wait_for(warning, START_LIMIT), "\n".join(miner.messages()))
        backlog = (r"^thread \d: shares are found faster than the upstream takes them: 4096 wait to be sent, "
                   r"further shares are not sent \(counted\) while that many wait; mining goes on$")
        self.assertIsNotNone(miner.wait_for(backlog, START_LIMIT), "\n".join(miner.messages()))
        with pool.lock:
            submits_then = pool.submits
        peak = self.peak_rss_kib(miner, 10)
        self.assertIsNone(miner.process.poll(), "\n".join(miner.messages()))
        self.assertLess(peak, RSS_LIMIT_KIB)
        with pool.lock:
            self.assertGreater(pool.submits, submits_then, "mining and sending went on")
        # Said once, whatever the number of shares left unsent since.
        self.assertEqual(sum(1 for m in miner.messages() if re.search(backlog, m)), 1)
        print("\ntiny difficulty: peak resident memory %.1f MB over 10 s after the backlog filled, "
              "%d submissions taken by the pool" % (peak / 1024, pool.submits))


class endless_getwork_body(hostile_test):
    def test_a_body_that_never_ends_fails_the_request_and_memory_stays_bounded(self):
        node = EndlessBodyNode()
        miner = self.start(node, "-t", "1", "-r", "2", "-R", "1")
        peak = self.peak_rss_kib(miner, 60)
        self.assertEqual(miner.process.wait(timeout=30), UPSTREAM_FAILED, "\n".join(miner.messages()))
        miner.reader.join(timeout=5)
        self.assertEqual([m for m in miner.messages() if "miner threads started" not in m], [
            "HTTP request failed: reply body larger than 16 MiB",
            "json_rpc_call failed, retry after 1 seconds",
        ] * 2 + [
            "HTTP request failed: reply body larger than 16 MiB",
            "json_rpc_call failed, terminating workio thread",
            "workio thread dead, exiting.",
        ])
        self.assertLess(peak, RSS_LIMIT_KIB)
        self.assertEqual(node.requests, 3)


def main():
    return harness.run_module(__name__, required=(PROGRAM,), workers=2)


if __name__ == "__main__":
    sys.exit(main())
