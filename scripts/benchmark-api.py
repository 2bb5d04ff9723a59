#!/usr/bin/env python3
"""Whether serving the monitoring API costs hash rate: tollard's benchmark mode without a server
and with one polled 20 times a second (/api/summary, /metrics and /api/history in turn),
alternating, ROUNDS times SECONDS each. Each run's figure is the median of the "Total: ...
khash/s" lines of its second half; the closing lines give min and median of each kind.
Not a test: the machine's own noise decides what "the same" means.

    python3 scripts/benchmark-api.py [--rounds 4] [--seconds 20] [--threads N] [--build build]
"""

import argparse
import json
import os
import re
import signal
import statistics
import subprocess
import tempfile
import threading
import time
import urllib.request

TOTAL = re.compile(r"\] Total: ([0-9.]+) khash/s$")
LISTENING = re.compile(r"API listening on http://127\.0\.0\.1:(\d+)/")


def poll(port, stop, counts):
    paths = ["/api/summary", "/metrics", "/api/history"]
    i = 0
    next_time = time.monotonic()
    while not stop.is_set():
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, paths[i % 3]), timeout=5) as answer:
                answer.read()
            counts[0] += 1
        except OSError:
            counts[1] += 1
        i += 1
        next_time += 0.05
        stop.wait(max(0.0, next_time - time.monotonic()))


def server_cpu_seconds(pid):
    """CPU seconds used so far by the server's threads (libmicrohttpd's and the sampler)."""
    total = 0.0
    tasks = "/proc/%d/task" % pid
    for task in os.listdir(tasks):
        try:
            with open(os.path.join(tasks, task, "comm")) as f:
                name = f.read().strip()
            with open(os.path.join(tasks, task, "stat")) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if name.startswith("MHD") or name.startswith("api"):
            total += (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    return total


def run(program, seconds, threads, with_api):
    config = {"benchmark": True}
    if threads:
        config["threads"] = str(threads)
    if with_api:
        config["api-listen"] = "127.0.0.1:0"
    handle, path = tempfile.mkstemp(suffix=".json")
    with os.fdopen(handle, "w") as f:
        json.dump(config, f)
    process = subprocess.Popen([program, "-q", "-c", path], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    totals, stop, counts = [], threading.Event(), [0, 0]
    poller = None
    cpu = [0.0]

    def end():
        stop.set()  # the poller ends before the program does: no request meets a dying server
        if poller:
            poller.join()
        if with_api:
            cpu[0] = server_cpu_seconds(process.pid)
        process.send_signal(signal.SIGTERM)
    timer = threading.Timer(seconds, end)
    timer.start()
    for line in process.stderr:
        m = TOTAL.search(line)
        if m:
            totals.append(float(m.group(1)))
        m = LISTENING.search(line)
        if m and with_api:
            poller = threading.Thread(target=poll, args=(int(m.group(1)), stop, counts), daemon=True)
            poller.start()
    process.wait()
    timer.cancel()
    stop.set()
    if poller:
        poller.join()
    os.unlink(path)
    half = totals[len(totals) // 2:]
    return (statistics.median(half) if half else float("nan")), counts, cpu[0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--threads", type=int, default=0)
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    args = parser.parse_args()
    program = os.path.join(args.build, "tollard")
    results = {False: [], True: []}
    for r in range(args.rounds):
        for with_api in ((False, True) if r % 2 == 0 else (True, False)):
            rate, counts, cpu = run(program, args.seconds, args.threads, with_api)
            results[with_api].append(rate)
            extra = (", %d answers, %d failed, server threads %.3f CPU s (%.2f %% of one core)"
                     % (counts[0], counts[1], cpu, 100 * cpu / args.seconds) if with_api else "")
            print("round %d %-18s %8.0f khash/s%s" % (r + 1, "polled API" if with_api else "no server", rate, extra),
                  flush=True)
    for with_api in (False, True):
        v = results[with_api]
        print("%-18s min %8.0f  median %8.0f khash/s" % ("polled API" if with_api else "no server", min(v),
                                                         statistics.median(v)))


if __name__ == "__main__":
    main()
