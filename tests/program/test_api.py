"""Whole-program tests of the monitoring API (api-listen and api-token in the configuration
file) against the test pool (stratum_pool.py): the summary agrees with the console and the
pool, no answer holds a secret, methods and paths are refused as they should be, and idle
connections, slow writers and a huge header leave the server answering and the miner hashing.
Every server listens on loopback and is stopped at the end of its test."""

import json
import re
import socket
import sys
import threading
import time
import unittest

import harness
from api_support import PROGRAM, SHARE_LIMIT, Miner, request, summary, wait_until
from getwork_server import NONE_TARGET, getwork_server
from stratum_pool import M7HASH, Job, StratumPool

PASSWORD = "pa55-w0rd-secret"
TOKEN = "T0ken-7f3a9c-secret"
ACCEPTED = re.compile(r"^accepted: (\d+)/(\d+) ")


def console_counts(miner):
    """(A, T) of the console's last "accepted: A/T" line, or (0, 0)."""
    found = [m for m in map(ACCEPTED.match, miner.log()) if m]
    return (int(found[-1].group(1)), int(found[-1].group(2))) if found else (0, 0)


def agreeing_reading(miner, port, token, upstream_counts):
    """The console's (A, T), the summary, the metrics text and the upstream's (accepted, answered),
    read at a moment when nothing was answered meanwhile (the console the same before and after)
    and the console has logged every answer the upstream gave; None if none came in 60 s."""
    def read():
        before = console_counts(miner)
        s = summary(port, token)
        metrics = request(port, "/metrics", token=token)[2].decode()
        upstream = upstream_counts()
        after = console_counts(miner)
        if before != after or upstream[1] != after[1]:
            return None
        return after, s, metrics, upstream
    return wait_until(read, 60)


class ApiTest(unittest.TestCase):
    def start(self, pool, token=TOKEN, threads=1):
        config = {"api-listen": "127.0.0.1:0"}
        if token:
            config["api-token"] = token
        miner = Miner(["-o", pool.url, "-u", "worker1", "-p", PASSWORD, "-t", str(threads)], config)
        self.addCleanup(miner.stop)
        port = miner.api_port()
        self.assertIsNotNone(port, "no start-up line: %s" % miner.log())
        return miner, port

    def start_pool(self):
        pool = StratumPool()
        self.addCleanup(pool.stop)
        return pool

    def test_summary_agrees_with_the_console_and_the_pool(self):
        pool = self.start_pool()
        pool.difficulty = 0.125      # one hash in 8192 is a share
        pool.error_object_every = 3  # and every third answer refuses it
        miner, port = self.start(pool)
        self.assertIsNotNone(pool.wait_for(lambda: len(pool.share_records) >= 6, SHARE_LIMIT), "too few shares")
        # A clean job no hash will meet: the shares stop, and the counts can settle.
        pool.call("mining.set_difficulty", [1e9])
        pool.notify(Job("job2", seed=2, clean=True))

        self.assertIsNotNone(wait_until(lambda: summary(port, TOKEN)["pool"]["difficulty"] == 1e9, 30),
                             "the pool's difficulty never showed")

        def pool_counts():
            with pool.lock:
                return (sum(1 for r in pool.share_records if r["answer"] == "true"), len(pool.share_records))
        reading = agreeing_reading(miner, port, TOKEN, pool_counts)
        self.assertIsNotNone(reading, "the console never caught up with the pool")
        (accepted, total), s, text, (pool_accepted, _) = reading
        self.assertEqual(accepted, pool_accepted)
        self.assertEqual(s["shares"]["accepted"], accepted)
        self.assertEqual(s["shares"]["rejected"], total - accepted)
        self.assertGreater(total - accepted, 0)
        self.assertIn("Job not found", s["shares"]["last_reject_reason"])
        self.assertEqual(sum(d["accepted"] for d in s["devices"]), accepted)
        self.assertEqual(sum(d["rejected"] for d in s["devices"]), total - accepted)
        self.assertGreater(s["shares"]["expected"], 0)
        self.assertIsInstance(s["shares"]["last_share"], int)
        self.assertGreater(s["hashes"], 0)
        p = s["pool"]
        self.assertEqual((p["url"], p["protocol"], p["tls"], p["connected"]), (pool.url, "stratum", False, True))
        self.assertEqual(p["reconnects"], 0)
        self.assertGreaterEqual(p["latency_ms"], 0)
        self.assertGreaterEqual(p["connection_uptime"], 0)
        self.assertEqual(len(s["devices"]), 1)
        self.assertEqual(s["devices"][0]["name"], "CPU device 0")
        self.assertIsNone(s["gpus"])

        self.assertIn('tollard_shares_total{result="accepted"} %d\n' % accepted, text)
        self.assertIn('tollard_shares_total{result="rejected"} %d\n' % (total - accepted), text)
        self.assertIn("tollard_pool_connected 1\n", text)
        self.assertIn("tollard_share_latency_seconds_count %d\n" % total, text)

    def test_no_secret_in_any_answer_and_every_refusal(self):
        pool = self.start_pool()
        miner, port = self.start(pool)
        self.assertIsNotNone(pool.current(30), "the miner never authorized")
        answers = []

        def check(path, status, method="GET", token=None, headers=None, body=None):
            got, head, content = request(port, path, method, token, headers, body)
            answers.append(json.dumps(head) + content.decode(errors="replace"))
            self.assertEqual(got, status, "%s %s" % (method, path))
            return head, content

        for path in ("/api/summary", "/api/history", "/metrics"):
            check(path, 401)
            check(path, 401, token=TOKEN[:-1])
            check(path, 401, token=TOKEN + "x")
            check(path, 401, headers={"Authorization": "Basic " + TOKEN})
            _, content = check(path, 200, token=TOKEN)
            self.assertGreater(len(content), 0)
            _, content = check(path, 200, "HEAD", token=TOKEN)
            self.assertEqual(content, b"")
        head, page = check("/", 200)  # the page asks for the token itself
        self.assertTrue(head["content-type"].startswith("text/html"))
        self.assertIn(b"<html", page)
        for path in ("/nope", "/api", "/api/summary/x", "/metrics.txt"):
            check(path, 404, token=TOKEN)
        for method in ("POST", "PUT", "DELETE", "PATCH", "OPTIONS"):
            head, _ = check("/api/summary", 405, method, token=TOKEN, body=b"{}" if method != "OPTIONS" else None)
            self.assertEqual(head.get("allow"), "GET, HEAD")
        check("/api/summary", 413, token=TOKEN, body=b"x" * 100)
        self.assertEqual(summary(port, TOKEN)["pool"]["url"], pool.url)
        for answer in answers:
            self.assertNotIn(PASSWORD, answer)
            self.assertNotIn(TOKEN, answer)
        self.assertEqual([l for l in miner.log() if TOKEN in l], [])

    def test_idle_connections_slow_writers_and_a_huge_header_leave_it_answering_and_hashing(self):
        pool = self.start_pool()
        pool.difficulty = 1e9  # hashing, never a share
        miner, port = self.start(pool)
        self.assertIsNotNone(pool.current(30), "the miner never authorized")
        first = wait_until(lambda: summary(port, TOKEN)["hashes"], 60)
        self.assertIsNotNone(first, "no hashes")

        idle = []
        for _ in range(300):
            s = socket.create_connection(("127.0.0.1", port), timeout=10)
            idle.append(s)
        self.addCleanup(lambda: [s.close() for s in idle])
        stop = threading.Event()
        self.addCleanup(stop.set)

        def slow_writer():
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
                    for byte in b"GET /api/summary HTTP/1.1\r\nHost: x\r\n":
                        if stop.wait(0.2):
                            return
                        s.send(bytes([byte]))
            except OSError:
                pass  # closed by the server's time limit: what it should do
        writers = [threading.Thread(target=slow_writer, daemon=True) for _ in range(20)]
        for w in writers:
            w.start()

        # One header of 1 MiB: refused, and the connection closed, without a 200.
        with socket.create_connection(("127.0.0.1", port), timeout=20) as s:
            try:
                s.sendall(b"GET /api/summary HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * (1 << 20) + b"\r\n\r\n")
            except OSError:
                pass  # the server may close before it has read it all
            try:
                answer = s.recv(4096)
            except OSError:
                answer = b""
        self.assertTrue(answer == b"" or answer.startswith(b"HTTP/1.1 431 "), answer[:100])

        # Still answering with all of them open, and the hashes still growing.
        later = summary(port, TOKEN)["hashes"]
        self.assertIsNotNone(wait_until(lambda: summary(port, TOKEN)["hashes"] > later, 60), "the miner stopped")
        self.assertIsNone(miner.process.poll())


class GetworkTest(unittest.TestCase):
    def test_summary_of_a_node(self):
        # One hash in 32768 meets this target: its top 64 bits are 2^49. Shares go out one at a
        # time over getwork, each judged by a program of the node's: more would queue up.
        node = getwork_server(M7HASH, target_hex="ff" * 24 + "0000000000000200").start()
        self.addCleanup(node.stop)
        node.reject_reason = None
        miner = Miner(["-o", node.url, "-O", "rpcuser:" + PASSWORD, "-t", "1", "-s", "1"], {"api-listen": "127.0.0.1:0"})
        self.addCleanup(miner.stop)
        port = miner.api_port()
        self.assertIsNotNone(port, miner.log())
        self.assertTrue(node.wait_until(lambda: len(node.shares) >= 3, SHARE_LIMIT), "too few shares")
        s = summary(port)
        p = s["pool"]
        self.assertEqual((p["url"], p["protocol"], p["tls"], p["connected"]), (node.url, "getwork", False, True))
        # Difficulty 1 is the target 0xffff0000 * 2^208, so 2^241 is a little less than 1/2.
        self.assertAlmostEqual(p["difficulty"], 0.5 * 65535 / 65536, places=9)
        # Work that nothing meets: the shares stop, and the counts settle.
        node.push_work(NONE_TARGET)

        def node_counts():
            with node.lock:
                return (sum(1 for r in node.shares if r["accepted"]), len(node.shares))
        reading = agreeing_reading(miner, port, None, node_counts)
        self.assertIsNotNone(reading, "the console never caught up with the node")
        (accepted, total), s, _, (node_accepted, _) = reading
        self.assertEqual(accepted, node_accepted)
        self.assertEqual((s["shares"]["accepted"], s["shares"]["rejected"]), (accepted, total - accepted))
        self.assertEqual(s["devices"][0]["accepted"], accepted)
        self.assertGreaterEqual(s["pool"]["latency_ms"], 0)
        for path in ("/api/summary", "/metrics", "/api/history", "/"):
            self.assertNotIn(PASSWORD.encode(), request(port, path)[2])


class StartTest(unittest.TestCase):
    def run_miner(self, config, *args):
        miner = Miner(list(args), config)
        self.addCleanup(miner.stop)
        return miner

    def test_benchmark_mode_serves_too(self):
        miner = self.run_miner({"benchmark": True, "threads": "2", "api-listen": "127.0.0.1:0"})
        port = miner.api_port()
        self.assertIsNotNone(port, miner.log())
        first = wait_until(lambda: summary(port)["hashes"], 60)  # no token: none needed on loopback
        self.assertIsNotNone(first)
        s = wait_until(lambda: (lambda v: v if v["hashes"] > first else None)(summary(port)), 60)
        self.assertIsNotNone(s, "the hashes did not grow")
        self.assertIsNone(s["pool"])
        self.assertEqual(len(s["devices"]), 2)
        s = wait_until(lambda: (lambda v: v if v["hashrate"]["total"]["10s"] else None)(summary(port)), 60)
        self.assertIsNotNone(s, "no 10 s rate")
        self.assertGreater(s["hashrate"]["total"]["10s"], 0)
        self.assertIsNone(s["hashrate"]["total"]["15m"])
        # Without a token, a name that is not the host's own is not served: a web page's own name
        # pointed at 127.0.0.1 must not let it read the rig's state through a browser.
        for host, status in (("evil.example", 403), ("evil.example:%d" % port, 403), ("localhost:%d" % port, 200),
                             ("127.0.0.1:%d" % port, 200), ("[::1]:%d" % port, 200)):
            self.assertEqual(request(port, "/api/summary", headers={"Host": host})[0], status, host)

    def test_ipv6_loopback_in_brackets(self):
        try:
            with socket.socket(socket.AF_INET6) as s:
                s.bind(("::1", 0))
        except OSError:
            self.skipTest("no IPv6 loopback here")
        miner = self.run_miner({"benchmark": True, "threads": "1", "api-listen": "[::1]:0"})
        line = miner.wait_log(r"^API listening on ")
        self.assertRegex(line or "", r"^API listening on http://\[::1\]:[1-9]\d*/$")
        port = int(line.rsplit(":", 1)[1].rstrip("/"))
        self.assertEqual(request(port, "/", host="::1")[0], 200)

    def test_refusals_at_start(self):
        cases = [
            # Not loopback, no token: a line that says so, and status 1, before any server.
            ({"benchmark": True, "api-listen": "0.0.0.0:0"},
             r"^API: listening on 0\.0\.0\.0:0 needs an api-token: it is not a loopback address$"),
            ({"benchmark": True, "api-listen": "[::]:0"}, r"needs an api-token"),
            ({"benchmark": True, "api-listen": "127.0.0.1:99999"}, r"invalid argument for option 'api-listen'$"),
            ({"benchmark": True, "api-listen": 4028}, r"invalid argument for option 'api-listen'$"),
            ({"benchmark": True, "api-listen": "127.0.0.1:0", "api-token": ""},
             r"invalid argument for option 'api-token'$"),
        ]
        for config, pattern in cases:
            miner = self.run_miner(config)
            self.assertEqual(miner.process.wait(timeout=30), 1, config)
            miner.reader.join(timeout=5)
            self.assertTrue(any(re.search(pattern, l) for l in miner.log()), (config, miner.log()))
            self.assertFalse(any(l.startswith("API listening") for l in miner.log()))


def main():
    return harness.run_module(__name__, required=(PROGRAM, M7HASH), workers=3)


if __name__ == "__main__":
    sys.exit(main())
