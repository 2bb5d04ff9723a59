#!/usr/bin/env python3
"""Long runs of tollard against hostile and unsteady pools, by hand (not part of the test suite):

    python3 tests/program/soak.py reconnect [--minutes 5] [--every 5]
    python3 tests/program/soak.py endless-line [--seconds 90]

reconnect: two miners, one against the test pool over plain TCP and one over TLS, for --minutes.
Every --every seconds each pool ends the miner's connection, in turn by closing it, by asking
for a reconnection (client.reconnect to itself), by going silent in the middle of a line and
then closing, and by sending a new clean job first; the miner connects again (-R 1) and mines
on. Each miner's resident memory, threads and open descriptors are sampled at every
reconnection; the run fails when they grow between the end of the warm-up and the end, when a
miner stops, when fewer reconnections than planned happened, or when any share the pools got
was invalid.

endless-line: two miners against a pool that sends one endless line without newline on every
connection (plain and TLS), for --seconds; the resident memory is sampled every second and
must stay under 125 MB.

The programs are taken from TOLLARD_BIN_DIR (default build/). Prints one line of figures per
miner; exit status 0 when every check held.
"""

import argparse
import json
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from stratum_pool import EndlessLinePool, Job, StratumPool, tls_certificate, tls_server_context  # noqa: E402
from test_stratum import Miner  # noqa: E402

MEMORY_BOUND_KIB = 125 * 1024
GROWTH_LIMIT_KIB = 1024  # resident memory a long run may gain after its warm-up


def process_figures(pid):
    """(resident KiB, threads, open descriptors) of a running process."""
    resident = threads = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                resident = int(line.split()[1])
            elif line.startswith("Threads:"):
                threads = int(line.split()[1])
    return resident, threads, len(os.listdir("/proc/%d/fd" % pid))


class Soak:
    def __init__(self):
        self.directory = tempfile.mkdtemp(prefix="tollard-soak-")
        self.cert, self.key = tls_certificate(self.directory, "pool", ["127.0.0.1"])
        self.config = os.path.join(self.directory, "tls.json")
        with open(self.config, "w") as f:
            json.dump({"cert": self.cert}, f)
        self.stoppable = []

    def miner(self, url, tls):
        args = ["-o", url, "-u", "soak", "-p", "x", "-t", "1", "-q", "-R", "1"]
        miner = Miner(args + (["-c", self.config] if tls else []))
        self.stoppable.append(miner)
        return miner

    def close(self):
        for thing in reversed(self.stoppable):
            thing.stop()
        shutil.rmtree(self.directory, ignore_errors=True)


def end_connection(pool, connection, round_number):
    """Ends the miner's connection in one of four ways; the miner then connects again."""
    kind = round_number % 4
    if kind == 0:
        connection.close()
    elif kind == 1:
        pool.call("client.reconnect", ["127.0.0.1", pool.port], None, connection)
    elif kind == 2:
        connection.send_bytes(b'{"id": null, "method": "mining.notify", "params": ["half')
        time.sleep(0.3)
        connection.close()
    else:
        pool.notify(Job("soak-%d" % round_number, seed=round_number, clean=True), connection)
        time.sleep(0.5)
        connection.close()


def reconnect_soak(arguments, soak):
    runs = []
    for tls in (False, True):
        pool = StratumPool(ssl_context=tls_server_context(soak.cert, soak.key) if tls else None)
        soak.stoppable.append(pool)
        runs.append({"name": "TLS" if tls else "plain", "pool": pool, "miner": soak.miner(pool.url, tls),
                     "samples": [], "rounds": 0})
    end = time.monotonic() + arguments.minutes * 60
    warm_up = time.monotonic() + min(60, arguments.minutes * 60 / 5)
    round_number = 0
    ok = True
    while time.monotonic() < end:
        time.sleep(arguments.every)
        for run in runs:
            pool, miner = run["pool"], run["miner"]
            connection = pool.current(limit=30)
            if connection is None or miner.process.poll() is not None:
                print("%s: no connection in round %d" % (run["name"], round_number))
                ok = False
                continue
            if time.monotonic() >= warm_up:
                run["samples"].append(process_figures(miner.process.pid))
            end_connection(pool, connection, round_number)
            pool.wait_for(lambda: connection.closed, limit=20)
            run["rounds"] += 1
        round_number += 1
    planned = int(arguments.minutes * 60 / arguments.every * 0.8)
    for run in runs:
        pool, miner, samples = run["pool"], run["miner"], run["samples"]
        with pool.lock:
            records = list(pool.share_records)
        invalid = [r for r in records if not r["valid"]]
        first, last = samples[0], samples[-1]
        peak = tuple(max(s[i] for s in samples) for i in range(3))
        print("%-5s %d reconnections, %d connections, %d shares (%d invalid); after warm-up -> end -> peak: "
              "resident %d -> %d -> %d KiB, threads %d -> %d -> %d, descriptors %d -> %d -> %d"
              % (run["name"], run["rounds"], len(pool.connections), len(records), len(invalid),
                 first[0], last[0], peak[0], first[1], last[1], peak[1], first[2], last[2], peak[2]))
        checks = {"the miner runs": miner.process.poll() is None,
                  "enough reconnections": run["rounds"] >= planned,
                  "shares came": len(records) > 0,
                  "every share valid": not invalid,
                  "memory flat": last[0] - first[0] < GROWTH_LIMIT_KIB,
                  "threads flat": last[1] <= first[1],
                  "descriptors flat": last[2] <= first[2]}
        for name, held in checks.items():
            if not held:
                print("%-5s FAILED: %s" % (run["name"], name))
                ok = False
    return ok


def endless_line_soak(arguments, soak):
    runs = []
    for tls in (False, True):
        pool = EndlessLinePool(tls_server_context(soak.cert, soak.key) if tls else None)
        soak.stoppable.append(pool)
        runs.append({"name": "TLS" if tls else "plain", "pool": pool, "miner": soak.miner(pool.url, tls), "peak": 0})
    end = time.monotonic() + arguments.seconds
    while time.monotonic() < end:
        time.sleep(1)
        for run in runs:
            if run["miner"].process.poll() is None:
                run["peak"] = max(run["peak"], process_figures(run["miner"].process.pid)[0])
    ok = True
    for run in runs:
        miner, pool = run["miner"], run["pool"]
        refused = miner.count("^Stratum line longer than")
        print("%-5s %d s of endless lines: %d connections, %d lines refused, %.1f MB sent, peak resident %d KiB"
              % (run["name"], arguments.seconds, pool.connections, refused, sum(pool.sent) / 1e6, run["peak"]))
        if miner.process.poll() is not None or run["peak"] >= MEMORY_BOUND_KIB or refused == 0:
            print("%-5s FAILED" % run["name"])
            ok = False
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("mode", choices=["reconnect", "endless-line"])
    parser.add_argument("--minutes", type=float, default=5.0)
    parser.add_argument("--every", type=float, default=5.0, help="seconds between reconnections")
    parser.add_argument("--seconds", type=int, default=90, help="length of the endless-line run")
    arguments = parser.parse_args()
    soak = Soak()
    try:
        ok = reconnect_soak(arguments, soak) if arguments.mode == "reconnect" else endless_line_soak(arguments, soak)
    finally:
        soak.close()
    print("soak: %s" % ("passed" if ok else "FAILED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
