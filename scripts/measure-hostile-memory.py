#!/usr/bin/env python3
"""Resident memory of tollard against a hostile upstream of the tests (tests/program/
hostile_peers.py): the peak and last VmRSS over a run, sampled every half second.

    scripts/measure-hostile-memory.py tiny-difficulty [--seconds 40] [--threads 2] [--build build]
    scripts/measure-hostile-memory.py endless-body [--seconds 40] [--build build]
"""
import argparse
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "program"))
from hostile_peers import EndlessBodyNode, TinyDifficultyPool, resident_kib  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("peer", choices=["tiny-difficulty", "endless-body"])
    parser.add_argument("--seconds", type=float, default=40)
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--build", default="build")
    args = parser.parse_args()

    peer = (TinyDifficultyPool() if args.peer == "tiny-difficulty" else EndlessBodyNode()).start()
    command = [os.path.join(args.build, "tollard"), "-o", peer.url, "-u", "w", "-p", "x", "-q",
               "-t", str(args.threads), "-R", "1"]
    miner = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    lines = []
    reader = threading.Thread(target=lambda: lines.extend(l.decode(errors="replace").rstrip("\n")
                                                          for l in miner.stderr), daemon=True)
    reader.start()
    peak = 0
    start = time.monotonic()
    try:
        while time.monotonic() - start < args.seconds and miner.poll() is None:
            rss = resident_kib(miner.pid)
            peak = max(peak, rss)
            time.sleep(0.5)
        last = resident_kib(miner.pid)
    finally:
        miner.terminate()
        miner.wait(timeout=20)
        peer.stop()
    reader.join(timeout=5)
    print("%s, %.0f s: peak %.1f MB, last %.1f MB" % (args.peer, args.seconds, peak / 1024, last / 1024))
    if args.peer == "tiny-difficulty":
        print("submissions the pool took: %d" % peer.submits)
    else:
        print("requests: %d, body bytes sent: %d" % (peer.requests, peer.sent))
    notes = [l for l in lines if "accepted:" not in l and "hashes," not in l]
    print("\n".join(notes[:12]))


if __name__ == "__main__":
    main()
