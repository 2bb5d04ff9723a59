"""Whole-program tests of tollard (the CPU build) against a getwork node of our own.

The node (getwork_server.py) hands out M7 work, judges every share with the build's m7hash,
advertises long polling or a Stratum server when asked, and fails on demand. Each run of
tollard is bounded in time and killed at the end of its test; the node listens on 127.0.0.1
only and is stopped after each test.
"""

import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import harness
from getwork_server import EASY_TARGET, NONE_TARGET, basic_credentials, getwork_server

PROGRAM = harness.program("tollard")
M7HASH = harness.program("m7hash")
GETWORK = '{"method": "getwork", "params": [], "id":0}\r\n'
STAMP = re.compile(r"\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] ")
RATE = r"\d+(\.\d\d)? khash/s"
SHARE_LIMIT = 120  # seconds for the first shares: a batch of the CPU build takes milliseconds, but the
# miner runs at idle priority and gets little of a machine that other tests keep busy
RESTART_LIMIT = 20  # seconds from new work to its first share; without a restart, about 60


class miner_run:
    """A running tollard whose standard error is read line by line in the background."""

    def __init__(self, args):
        self.process = subprocess.Popen([PROGRAM] + args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
        self.lines = []  # (monotonic time, text)
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for raw in self.process.stderr:
            with self.changed:
                self.lines.append((time.monotonic(), raw.decode(errors="replace").rstrip("\n")))
                self.changed.notify_all()
        with self.changed:
            self.changed.notify_all()

    def tail(self, count=40):
        """The last messages, for a failure report."""
        return "\n".join(self.messages()[-count:])

    def messages(self):
        """Every line so far without its time stamp (a line of a multi-line message as is)."""
        with self.changed:
            return [STAMP.sub("", text, count=1) for _, text in self.lines]

    def wait_for(self, pattern, limit, after=0):
        """Index of the first message from index after on that matches pattern, or None once limit
        seconds have passed (or the program has ended)."""
        deadline = time.monotonic() + limit
        with self.changed:
            while True:
                for i in range(after, len(self.lines)):
                    if re.search(pattern, STAMP.sub("", self.lines[i][1], count=1)):
                        return i
                remaining = deadline - time.monotonic()
                if remaining <= 0 or (not self.reader.is_alive() and self.process.poll() is not None):
                    return None
                self.changed.wait(min(remaining, 0.2))

    def time_of(self, index):
        with self.changed:
            return self.lines[index][0]

    def wait_exit(self, limit):
        try:
            status = self.process.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            return None
        self.reader.join(timeout=5)
        return status

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=20)
        self.reader.join(timeout=5)
        self.process.stderr.close()


def free_port():
    """A loopback port where nothing listens (bound once, then released)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def body_of(request):
    return request["body"]


class node_test(unittest.TestCase):
    def start_node(self, **settings):
        node = getwork_server(M7HASH, **settings).start()
        self.addCleanup(node.stop)
        return node

    def start_miner(self, node_url, *args):
        run = miner_run(["-o", node_url, "-t", "1"] + list(args))
        self.addCleanup(run.stop)
        return run

    def config(self, text):
        """A configuration file (the options without a letter exist only there)."""
        handle, path = tempfile.mkstemp(prefix="tollard-getwork-", suffix=".json")
        with os.fdopen(handle, "w") as f:
            f.write(text)
        self.addCleanup(os.unlink, path)
        return path

    def assert_in_order(self, messages, expected):
        """The expected messages appear in this order (others may come between them)."""
        at = 0
        for wanted in expected:
            while at < len(messages) and messages[at] != wanted:
                at += 1
            self.assertLess(at, len(messages), "missing in order: %r\n%s" % (wanted, "\n".join(messages)))
            at += 1


class mining(node_test):
    def test_fetches_mines_and_submits_shares_the_node_verifies(self):
        node = self.start_node(target_hex=EASY_TARGET)
        node.fail_next("fetch", status=500)
        node.fail_next("fetch", body='{"result": ')

        def reject_from_the_second_share(share):
            node.reject_reason = "stale-prevblk"
        node.on_share = reject_from_the_second_share

        run = self.start_miner(node.url, "-u", "alice", "-p", "secret", "-R", "1", "-D")
        accepted = run.wait_for(r"^accepted: 1/1 \(100\.00%%\), %s \(yay!!!\)$" % RATE, SHARE_LIMIT)
        self.assertIsNotNone(accepted, run.tail())
        rejected = run.wait_for(r"^accepted: 1/2 \(50\.00%%\), %s \(booooo\)$" % RATE, SHARE_LIMIT, accepted)
        self.assertIsNotNone(rejected, run.tail())
        reason = run.wait_for(r"^DEBUG: reject reason: ", 10, rejected + 1)
        self.assertEqual(reason, rejected + 1, run.tail())
        messages = run.messages()
        self.assertEqual(messages[reason], "DEBUG: reject reason: stale-prevblk")

        # Two failed fetches, each retried after the pause, then the work.
        self.assert_in_order(messages, [
            "HTTP request failed: The requested URL returned error: 500",
            "json_rpc_call failed, retry after 1 seconds",
            "json_rpc_call failed, retry after 1 seconds",
        ])
        self.assertTrue(any(m.startswith("JSON decode failed(1): ") for m in messages), messages)
        self.assertTrue(any(re.fullmatch(r"DEBUG: got new work in \d+ ms", m) for m in messages), messages)

        # The node found both shares to be real M7 solutions of its work.
        first, second = node.shares[0], node.shares[1]
        self.assertEqual((first["work"], first["valid"], first["accepted"]), (0, True, True))
        self.assertEqual((second["work"], second["valid"], second["accepted"]), (0, True, False))

        fetches = node.of_kind("fetch")
        self.assertGreaterEqual(len(fetches), 3)
        for request in fetches + node.of_kind("submit"):
            headers = request["headers"]
            self.assertEqual(headers.get("Authorization"), basic_credentials("alice", "secret"))
            self.assertEqual(headers.get("User-Agent"), "veltrum/2.4-vdl")
            self.assertEqual(headers.get("X-Mining-Extensions"), "midstate")
            self.assertEqual(headers.get("Content-Type"), "application/json")
            self.assertEqual(headers.get("Content-Length"), str(len(request["body"].encode())))
            self.assertNotIn("Expect", headers)
            self.assertNotIn("Transfer-Encoding", headers)
        self.assertEqual(fetches[0]["body"], GETWORK)
        self.assertEqual(node.of_kind("submit")[0]["body"],
                         '{"method": "getwork", "params": [ "%s" ], "id":1}\r\n' % first["header"])


    def test_a_share_the_node_refuses_with_an_error_is_judged_once_and_mining_goes_on(self):
        # Refusals as nodes send them: an error object with status 200, an error array with an
        # error status. Each is the share's verdict; sending the share again would hold every
        # fetch behind it.
        # About one nonce in 65536 hits: a few shares a second, every one of them refused.
        node = self.start_node(target_hex="ff" * 30 + "0000")
        node.submit_errors = [(200, {"code": -1, "message": "duplicate share"}),
                              (500, [23, "low difficulty share", None])]
        run = self.start_miner(node.url, "-R", "1", "-s", "1", "-D")
        self.assertTrue(node.wait_until(lambda: len(node.shares) >= 4, SHARE_LIMIT), run.tail())
        first_refusal = node.shares[0]["time"]
        # Work is fetched again after the refusals: nothing waits behind a refused share.
        self.assertTrue(node.wait_until(
            lambda: len([r for r in node.requests if r["kind"] == "fetch" and r["time"] > first_refusal]) >= 2, 20),
            run.tail())
        self.assertIsNotNone(run.wait_for(r"^accepted: 0/4 \(0\.00%%\), %s \(booooo\)$" % RATE, 10), run.tail())
        headers = [s["header"] for s in node.shares]
        self.assertEqual(len(headers), len(set(headers)), "a share was sent twice")
        self.assertTrue(all(s["valid"] for s in node.shares))
        messages = run.messages()
        self.assertIn("DEBUG: reject reason: duplicate share", messages)
        self.assertIn("DEBUG: reject reason: low difficulty share", messages)
        self.assertFalse([m for m in messages if m.startswith("...retry after")], run.tail())
        # One verdict per share, every one a rejection, counted without a gap.
        totals = [int(m.split()[1].split("/")[1]) for m in messages if re.match(r"^accepted: 0/\d+ .*\(booooo\)$", m)]
        self.assertEqual(totals, list(range(1, len(totals) + 1)), run.tail())
        self.assertLessEqual(len(totals), len(node.shares))
        self.assertFalse([m for m in messages if "(yay!!!)" in m])


class long_polling(node_test):
    def test_pushed_work_is_installed_and_restarts_the_miners(self):
        # Nothing hits the first work, so only the pushed work can bring a share, and without a
        # restart the miner would scan the first work for about a minute.
        node = self.start_node(long_poll_path="/LP", target_hex=NONE_TARGET)
        run = self.start_miner(node.url)
        self.assertIsNotNone(run.wait_for(r"^Long-polling activated for %sLP$" % re.escape(node.url), 20),
                             run.tail())
        self.assertTrue(node.wait_until(lambda: len([r for r in node.requests if r["kind"] == "longpoll"]) == 1, 10))
        # The first scan has measured the rate; the second one is bound to last until the work
        # is a minute old.
        self.assertIsNotNone(run.wait_for(r"^thread 0: \d+ hashes, %s$" % RATE, SHARE_LIMIT), run.tail())
        time.sleep(1)
        pushed_at = time.monotonic()
        node.push_work(EASY_TARGET)
        self.assertIsNotNone(run.wait_for(r"^LONGPOLL pushed new work$", 10), run.tail())
        # The running scan ends after its batch, and the new work hits at once.
        self.assertTrue(node.wait_until(lambda: any(s["work"] == 1 for s in node.shares), RESTART_LIMIT),
                        run.tail())
        share = next(s for s in node.shares if s["work"] == 1)
        self.assertTrue(share["valid"])
        self.assertLess(share["time"] - pushed_at, RESTART_LIMIT)
        self.assertEqual(len(node.of_kind("fetch")), 1)  # the work came by the long poll alone
        self.assertIsNotNone(run.wait_for(r"^accepted: 1/1 \(100\.00%%\), %s \(yay!!!\)$" % RATE, 10))

    def run_until_pushed_work_brings_a_share(self, submitold):
        """Mines easy work; the first share makes the node push new work with submitold. Returns
        the run, once a share of the new work has come, and the shares of the old work that the
        node received after its first."""
        node = self.start_node(long_poll_path="/LP", target_hex=EASY_TARGET)

        def push_on_first_share(share):
            if len(node.works) == 1:
                node.push_work(EASY_TARGET, submitold=submitold)
        node.on_share = push_on_first_share

        run = self.start_miner(node.url, "-D")
        self.assertTrue(node.wait_until(lambda: any(s["work"] == 1 for s in node.shares), SHARE_LIMIT), run.tail())
        return run, [s for s in node.shares[1:] if s["work"] == 0]

    def test_stale_shares_are_dropped(self):
        # The batch running when the new work came still ends in a share of the old work, which
        # the workio thread then finds stale.
        # Shares of the old work found before the long poll's answer was installed still go out
        # (how many depends on the machine's load), and every one of them is a real solution.
        run, late_old = self.run_until_pushed_work_brings_a_share(submitold=False)
        self.assertTrue(all(s["valid"] for s in late_old))
        self.assertIsNotNone(run.wait_for(r"^DEBUG: stale work detected, discarding$", 5), run.tail())

    def test_submitold_lets_stale_shares_through(self):
        run, late_old = self.run_until_pushed_work_brings_a_share(submitold=True)
        self.assertTrue(late_old, run.tail())
        self.assertTrue(all(s["valid"] for s in late_old))
        self.assertIsNone(run.wait_for(r"^DEBUG: stale work detected", 0))

    def test_a_long_poll_that_times_out_logs_nothing(self):
        node = self.start_node(long_poll_path="/LP", target_hex=NONE_TARGET)
        run = self.start_miner(node.url, "-T", "1", "-q")
        self.assertIsNotNone(run.wait_for(r"^Long-polling activated for ", 20), run.tail())
        self.assertTrue(node.wait_until(lambda: len([r for r in node.requests if r["kind"] == "longpoll"]) >= 3, 15))
        time.sleep(0.5)
        self.assertEqual(sorted(run.messages()), ["1 miner threads started, using 'm7' algorithm.",
                                                  "Long-polling activated for %sLP" % node.url])

    def test_http_404_on_the_long_poll_clears_it_pauses_and_waits_for_a_new_path(self):
        node = self.start_node(long_poll_path="/LP", target_hex=NONE_TARGET)
        node.long_poll_status = 404
        run = self.start_miner(node.url, "-R", "2", "-q")
        activated = "Long-polling activated for %sLP" % node.url
        first = run.wait_for("^%s$" % re.escape(activated), 20)
        self.assertIsNotNone(first, run.tail())
        again = run.wait_for("^%s$" % re.escape(activated), SHARE_LIMIT, first + 1)
        self.assertIsNotNone(again, run.tail())
        messages = run.messages()
        self.assertEqual(messages[first + 1:again],
                         ["HTTP request failed: The requested URL returned error: 404"])
        polls = node.of_kind("longpoll")
        self.assertGreaterEqual(len(polls), 1)
        # The path came again with a later fetch, and the thread paused before using it.
        between = [r for r in node.of_kind("fetch") if r["time"] > polls[0]["time"]]
        self.assertTrue(between, node.requests)
        self.assertGreaterEqual(run.time_of(again) - polls[0]["time"], 1.9)


UPSTREAM_FAILED = 2  # the exit status when the program stops because its upstream failed


class failing_upstream(node_test):
    def test_retries_zero_against_a_dead_port_ends_the_program(self):
        run = miner_run(["-o", "http://127.0.0.1:%d/" % free_port(), "-t", "1", "-r", "0"])
        self.addCleanup(run.stop)
        self.assertEqual(run.wait_exit(30), UPSTREAM_FAILED, run.tail())
        messages = run.messages()
        self.assertEqual(messages[-1], "workio thread dead, exiting.")
        self.assertEqual(messages[-2], "json_rpc_call failed, terminating workio thread")
        self.assertTrue(messages[-3].startswith("HTTP request failed: "), messages)
        self.assertNotIn("retry after", "\n".join(messages))

    def test_no_getwork_fails_every_attempt(self):
        node = self.start_node()
        run = self.start_miner(node.url, "-c", self.config('{"no-getwork": true}'), "-r", "1", "-R", "1")
        self.assertEqual(run.wait_exit(30), UPSTREAM_FAILED, run.tail())
        self.assertEqual([m for m in run.messages() if "miner threads started" not in m], [
            "No usable protocol",
            "json_rpc_call failed, retry after 1 seconds",
            "No usable protocol",
            "json_rpc_call failed, terminating workio thread",
            "workio thread dead, exiting.",
        ])
        self.assertEqual(len(node.of_kind("fetch")), 2)  # sent all the same

    def test_a_storm_of_http_500_ends_the_program_with_the_failure_status(self):
        node = self.start_node()
        for _ in range(3):
            node.fail_next("fetch", status=500)
        run = self.start_miner(node.url, "-r", "2", "-R", "1")
        self.assertEqual(run.wait_exit(30), UPSTREAM_FAILED, run.tail())
        self.assertEqual([m for m in run.messages() if "miner threads started" not in m], [
            "HTTP request failed: The requested URL returned error: 500",
            "json_rpc_call failed, retry after 1 seconds",
        ] * 2 + [
            "HTTP request failed: The requested URL returned error: 500",
            "json_rpc_call failed, terminating workio thread",
            "workio thread dead, exiting.",
        ])
        self.assertEqual(len(node.of_kind("fetch")), 3)

    def test_no_getwork_with_a_stratum_announcement_switches_to_stratum(self):
        pool = socket.socket()
        pool.bind(("127.0.0.1", 0))
        pool.listen(1)
        self.addCleanup(pool.close)
        node = self.start_node(long_poll_path="/LP")
        node.stratum_url = "stratum+tcp://127.0.0.1:%d" % pool.getsockname()[1]
        run = self.start_miner(node.url, "-c", self.config('{"no-getwork": true}'))
        self.assertTrue(node.wait_until(lambda: len(node.requests) >= 1, 20))
        time.sleep(3)
        self.assertIsNone(run.process.poll(), run.tail())
        text = "\n".join(run.messages())
        self.assertNotIn("No usable protocol", text)
        self.assertNotIn("json_rpc_call failed", text)
        self.assertNotIn("Long-polling activated", text)
        self.assertEqual([r["kind"] for r in node.requests], ["fetch"])  # miners no longer fetch

    def test_protocol_dump_shows_the_exchange_without_the_password(self):
        node = self.start_node()
        run = self.start_miner(node.url, "-P", "-u", "alice", "-p", "s3cret-pw")
        self.assertIsNotNone(run.wait_for(r"^JSON protocol response:$", 20), run.tail())
        run.stop()
        text = "\n".join(run.messages())
        self.assertIn("JSON protocol request:\n" + GETWORK, text)
        self.assertIn("> POST / HTTP/1.1\r", text)
        self.assertIn("\nAuthorization: Basic [masked]\r", text)
        self.assertIn("\n< HTTP/1.1 200 OK\r", text)
        self.assertNotIn("s3cret-pw", text)
        self.assertNotIn(basic_credentials("alice", "s3cret-pw").split()[1], text)


def main():
    return harness.run_module(__name__, required=(PROGRAM, M7HASH), workers=4)


if __name__ == "__main__":
    sys.exit(main())
