"""Whole-program test of /metrics with a real Prometheus (Debian's prometheus package): tollard
in benchmark mode serves the API on loopback, a Prometheus of its own (its own configuration
and data folder, on a free loopback port) scrapes it every second, and its query API must show
the scrape up and tollard_hashes_total growing. promtool check metrics must find nothing to
say about the text. Both programs are killed at the end; the run is bounded."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

import harness
from api_support import PROGRAM, Miner, request, wait_until
from stratum_pool import StratumPool, free_port

PROMETHEUS = shutil.which("prometheus")
PROMTOOL = shutil.which("promtool")
LIMIT = 90  # seconds for Prometheus to start and scrape twice, generous on a loaded machine


class PrometheusTest(unittest.TestCase):
    def start_prometheus(self, target):
        folder = tempfile.mkdtemp(prefix="tollard-prometheus-")
        self.addCleanup(shutil.rmtree, folder, True)
        config = os.path.join(folder, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                    "scrape_configs:\n  - job_name: tollard\n    static_configs:\n"
                    "      - targets: ['%s']\n" % target)
        port = free_port()
        log = open(os.path.join(folder, "log"), "w")
        self.addCleanup(log.close)
        process = subprocess.Popen([PROMETHEUS, "--config.file=" + config, "--storage.tsdb.path=" + folder + "/data",
                                    "--web.listen-address=127.0.0.1:%d" % port],
                                   stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)

        def stop():
            process.kill()
            process.wait(timeout=30)
        self.addCleanup(stop)
        return port

    def query(self, port, expression):
        """The instant vector of expression as [(labels, value)], or None when Prometheus cannot answer yet."""
        url = "http://127.0.0.1:%d/api/v1/query?%s" % (port, urllib.parse.urlencode({"query": expression}))
        try:
            with urllib.request.urlopen(url, timeout=10) as answer:
                data = json.load(answer)
        except OSError:
            return None
        if data.get("status") != "success":
            return None
        return [(r["metric"], float(r["value"][1])) for r in data["data"]["result"]]

    def test_prometheus_scrapes_the_hashes_growing(self):
        self.assertIsNotNone(PROMETHEUS, "prometheus not found (Debian's prometheus package)")
        self.assertIsNotNone(PROMTOOL, "promtool not found (Debian's prometheus package)")
        miner = Miner([], {"benchmark": True, "threads": "2", "api-listen": "127.0.0.1:0"})
        self.addCleanup(miner.stop)
        api_port = miner.api_port()
        self.assertIsNotNone(api_port, miner.log())
        port = self.start_prometheus("127.0.0.1:%d" % api_port)

        up = wait_until(lambda: self.query(port, 'up{job="tollard"} == 1'), LIMIT)
        self.assertTrue(up, "Prometheus never scraped tollard")
        first = wait_until(lambda: self.query(port, "sum(tollard_hashes_total)"), LIMIT)
        self.assertTrue(first, "no tollard_hashes_total")
        grown = wait_until(lambda: (lambda r: r if r and r[0][1] > first[0][1] else None)(
            self.query(port, "sum(tollard_hashes_total)")), LIMIT)
        self.assertTrue(grown, "the hashes did not grow in Prometheus")
        devices = self.query(port, "tollard_hashes_total")
        self.assertEqual(sorted(m["device"] for m, _ in devices), ["0", "1"])
        self.assertEqual(self.query(port, "tollard_build_info")[0][0]["version"], "2.4")

    def test_promtool_finds_nothing_to_say(self):
        self.assertIsNotNone(PROMTOOL, "promtool not found (Debian's prometheus package)")
        # Against the test pool, so that every family has samples, the latency histogram too.
        pool = StratumPool()
        self.addCleanup(pool.stop)
        pool.difficulty = 0.125
        miner = Miner(["-o", pool.url, "-u", "w", "-p", "x", "-t", "1"], {"api-listen": "127.0.0.1:0"})
        self.addCleanup(miner.stop)
        api_port = miner.api_port()
        self.assertIsNotNone(api_port, miner.log())
        self.assertIsNotNone(wait_until(lambda: b"tollard_share_latency_seconds_count 0\n" not in
                                        request(api_port, "/metrics")[2], 120), "no share answered")
        status, head, text = request(api_port, "/metrics")
        self.assertEqual(status, 200)
        self.assertEqual(head["content-type"], "text/plain; version=0.0.4; charset=utf-8")
        check = subprocess.run([PROMTOOL, "check", "metrics"], input=text, capture_output=True, timeout=60)
        self.assertEqual((check.returncode, check.stdout + check.stderr), (0, b""), text.decode())


def main():
    return harness.run_module(__name__, required=(PROGRAM,), workers=2)


if __name__ == "__main__":
    sys.exit(main())
