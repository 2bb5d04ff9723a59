"""Whole-program tests of tollard against a Stratum pool of our own (stratum_pool.py).

Every run binds loopback only, is bounded in time and is killed at the end of its test. The
long run with hundreds of reconnections (memory flatness) runs only with
TOLLARD_LONG_TESTS=1.
"""

import json
import os
import re
import signal
import struct
import tempfile
import subprocess
import threading
import time
import unittest

from stratum_pool import EndlessLinePool, Job, StratumPool, TunnelProxy, free_port, target_hi64

BIN_DIR = os.environ.get("TOLLARD_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
PROGRAM = os.path.join(BIN_DIR, "tollard")
RUN_LIMIT = 30  # seconds for any one run
# Seconds to wait for shares. The miner mines at idle priority, so beside other tests on a
# loaded machine (a sanitizer build on two cores, with other pools hashing their shares) it
# may make a few khash/s, and a share at difficulty 1 (65,536 hashes) then takes half a
# minute; a working miner's shares come in seconds, and the waits end there.
SHARE_LIMIT = 120.0
STAMP = re.compile(r"^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] ")

SUBSCRIBE = '{"id": 1, "method": "mining.subscribe", "params": ["veltrum/2.4-vdl"]}'
SUBSCRIBE_RETRY = '{"id": 1, "method": "mining.subscribe", "params": []}'


class Miner:
    """A running tollard; its log lines (stamps removed) are collected as they come."""

    def __init__(self, args):
        self.process = subprocess.Popen([PROGRAM] + args, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.lines = []
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.process.stderr:
            line = raw.decode(errors="replace").rstrip("\n")
            with self.changed:
                self.lines.append(STAMP.sub("", line))
                self.changed.notify_all()
        with self.changed:
            self.changed.notify_all()

    def wait_log(self, pattern, limit=10.0, count=1):
        """The count-th log line matching the regular expression, or None after limit seconds."""
        deadline = time.monotonic() + limit
        with self.changed:
            while True:
                found = [l for l in self.lines if re.search(pattern, l)]
                if len(found) >= count:
                    return found[count - 1]
                left = deadline - time.monotonic()
                if left <= 0 or (self.process.poll() is not None and not self.reader.is_alive()):
                    return None
                self.changed.wait(min(left, 0.2))

    def log(self):
        with self.changed:
            return list(self.lines)

    def count(self, pattern):
        return sum(1 for l in self.log() if re.search(pattern, l))

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
        self.process.wait(timeout=RUN_LIMIT)
        self.reader.join(timeout=5)
        self.process.stderr.close()


class PoolTest(unittest.TestCase):
    def write_config(self, text):
        handle, path = tempfile.mkstemp(prefix="tollard-stratum-", suffix=".json")
        with os.fdopen(handle, "w") as f:
            f.write(text)
        self.addCleanup(os.unlink, path)
        return path

    def start_pool(self):
        pool = StratumPool()
        self.addCleanup(pool.stop)
        return pool

    def start_miner(self, pool, *extra, user="worker1", password="x"):
        args = ["-o", pool.url if isinstance(pool, StratumPool) else pool, "-u", user, "-p", password,
                "-t", "1", "-q"] + list(extra)
        miner = Miner(args)
        self.addCleanup(miner.stop)
        return miner

    def replies(self, pool, connection, call_id):
        with pool.lock:
            lines = list(connection.lines)
        found = []
        for line in lines:
            try:
                value = json.loads(line)
            except ValueError:
                continue
            if isinstance(value, dict) and "method" not in value and value.get("id") == call_id:
                found.append(line)
        return found

    def probe(self, pool, call_id, connection=None, limit=10.0):
        """Sends client.get_version with call_id and returns the connection it was answered on."""
        connection = connection or pool.current(limit)
        self.assertIsNotNone(connection, "no authorized connection")
        pool.call("client.get_version", [], call_id, connection)
        answer = pool.wait_line(connection, lambda v: isinstance(v, dict) and v.get("id") == call_id and
                                "method" not in v, limit)
        self.assertEqual(answer, {"id": call_id, "error": None, "result": "veltrum/2.4-vdl"})
        return connection


class SessionTest(PoolTest):
    def test_subscribe_and_authorize_lines_are_sent_byte_for_byte(self):
        pool = self.start_pool()
        miner = self.start_miner(pool)
        connection = pool.current()
        self.assertIsNotNone(connection)
        with pool.lock:
            lines = list(connection.lines)
        self.assertEqual(lines[0], SUBSCRIBE)
        self.assertEqual(lines[1], '{"id": 2, "method": "mining.authorize", "params": ["worker1", "x"]}')
        self.assertIsNotNone(miner.wait_log(r"^Starting Stratum on " + re.escape(pool.url) + "$"))
        # The first job is clean: every miner is told to drop what it scans.
        self.assertIsNotNone(miner.wait_log(r"^Stratum requested work restart$"))

    def test_user_and_password_reach_the_pool_as_given_and_the_dump_hides_the_password(self):
        pool = self.start_pool()
        user, password = 'we"ird\\user', 'pa"ss\\word'
        miner = self.start_miner(pool, "-P", user=user, password=password)
        connection = pool.current()
        self.assertIsNotNone(connection)
        authorize = pool.wait_line(connection, lambda v: v.get("method") == "mining.authorize")
        self.assertEqual(authorize["params"], [user, password])
        dumped = miner.wait_log(r'^> \{"id": 2, "method": "mining.authorize"')
        self.assertEqual(dumped, '> {"id": 2, "method": "mining.authorize", "params": '
                                 '["we\\"ird\\\\user", "********"]}')
        self.assertIsNotNone(miner.wait_log(r'^< \{"id": 2, "result": true'))
        self.assertFalse(any("word" in line for line in miner.log()), "the password shows in the log")

    def test_server_calls_before_the_authorize_reply_are_handled_first(self):
        pool = self.start_pool()
        pool.calls_before_authorize_reply = [
            {"id": None, "method": "mining.set_difficulty", "params": [8]},
            {"id": 5, "method": "client.get_version", "params": []},
        ]
        pool.send_job = False
        miner = self.start_miner(pool, "-D")
        connection = pool.current()
        self.assertIsNotNone(connection)
        self.assertIsNotNone(miner.wait_log(r"^Stratum difficulty set to 8$"))
        answer = pool.wait_line(connection, lambda v: v.get("id") == 5 and "method" not in v)
        self.assertEqual(answer, {"id": 5, "error": None, "result": "veltrum/2.4-vdl"})
        # The job that follows takes the difficulty announced before it: target 0xFFFF0000/8
        # in words 6 and 7.
        pool.notify(Job("job-d8"), connection)
        target = miner.wait_log(r"^DEBUG: stratum_gen_work target ")
        self.assertIsNotNone(target)
        self.assertEqual(target.split()[-1], "00" * 24 + struct.pack("<Q", target_hi64(8)).hex())
        self.assertEqual(miner.count("Stratum authentication failed"), 0)
        self.assertEqual(len([c for c in pool.connections]), 1)

    def test_a_failed_subscribe_is_retried_once_with_empty_parameters(self):
        pool = self.start_pool()
        pool.subscribe_errors = 1
        miner = self.start_miner(pool)
        connection = pool.current()
        self.assertIsNotNone(connection)
        with pool.lock:
            lines = list(connection.lines)
        self.assertEqual(lines[:2], [SUBSCRIBE, SUBSCRIBE_RETRY])
        self.assertTrue(lines[2].startswith('{"id": 2, "method": "mining.authorize"'))
        # Without debug the first failure is not logged.
        self.assertEqual(miner.count("JSON-RPC call failed"), 0)

    def test_a_subscribe_failing_twice_is_logged_and_retried_after_the_pause(self):
        pool = self.start_pool()
        pool.subscribe_errors = 2
        miner = self.start_miner(pool, "-R", "1")
        self.assertIsNotNone(miner.wait_log(r"^JSON-RPC call failed: \[$"))
        self.assertIsNotNone(miner.wait_log(r"^\.\.\.retry after 1 seconds$"))
        # The next connection gets through once the pool answers.
        pool.subscribe_errors = 0
        self.assertIsNotNone(pool.current())
        self.assertGreaterEqual(len(pool.connections), 2)

    def test_extranonces_larger_than_the_nonce_field_are_refused(self):
        pool = self.start_pool()
        pool.extranonce1 = "0102030405"  # 5 bytes, and 4 of extranonce2
        miner = self.start_miner(pool, "-R", "1")
        refused = r"^Stratum subscription refused: extranonce1 of 5 bytes and extranonce2 of 4 bytes do not fit"
        self.assertIsNotNone(miner.wait_log(refused, count=2))
        self.assertIsNotNone(miner.wait_log(r"^\.\.\.retry after 1 seconds$"))
        with pool.lock:
            first = list(pool.connections[0].lines)
        self.assertEqual(first, [SUBSCRIBE, SUBSCRIBE_RETRY])
        # A pool that mends its sizes gets the miner.
        pool.extranonce1 = "01020304"
        self.assertIsNotNone(pool.current())
        self.assertIsNone(miner.wait_log(r"^Stratum subscription refused", count=3, limit=0.5))

    def test_a_refused_authorization_is_retried_after_the_pause(self):
        pool = self.start_pool()
        pool.authorize_result = False
        miner = self.start_miner(pool, "-R", "1")
        self.assertIsNotNone(miner.wait_log(r"^Stratum authentication failed$"))
        self.assertIsNotNone(miner.wait_log(r"^\.\.\.retry after 1 seconds$"))
        self.assertIsNotNone(pool.wait_for(lambda: len(pool.connections) >= 2))

    def test_retries_2_without_a_pool_end_the_program_after_three_attempts(self):
        url = "stratum+tcp://127.0.0.1:%d" % free_port()
        miner = self.start_miner(url, "-r", "2", "-R", "1")
        status = miner.process.wait(timeout=RUN_LIMIT)
        miner.reader.join(timeout=5)
        self.assertEqual(status, 2)  # stopped because the upstream failed
        log = miner.log()
        self.assertEqual(miner.count(r"^Stratum connection failed: "), 3, log)
        self.assertEqual(miner.count(r"^\.\.\.retry after 1 seconds$"), 2, log)
        self.assertEqual(log[-2:], ["...terminating workio thread", "workio thread dead, exiting."])


class ServerCallTest(PoolTest):
    def test_reconnect_is_followed_to_the_new_address_with_the_session_id(self):
        pool, other = self.start_pool(), self.start_pool()
        miner = self.start_miner(pool)
        first = pool.current()
        self.assertIsNotNone(first)
        pool.call("client.reconnect", ["127.0.0.1", str(other.port), 0], None, first)
        self.assertIsNotNone(miner.wait_log(r"^Server requested reconnection to stratum\+tcp://127\.0\.0\.1:%d$"
                                            % other.port))
        moved = other.current()
        self.assertIsNotNone(moved)
        with other.lock:
            subscribe = moved.lines[0]
        self.assertEqual(subscribe, '{"id": 1, "method": "mining.subscribe", "params": ["veltrum/2.4-vdl", "sess-1"]}')
        self.assertTrue(pool.wait_for(lambda: first.closed))
        self.probe(other, 31, moved)

    def test_reconnect_is_only_logged_with_no_redirect(self):
        pool, other = self.start_pool(), self.start_pool()
        miner = self.start_miner(pool, "-c", self.write_config('{"no-redirect": true}'))
        first = pool.current()
        self.assertIsNotNone(first)
        pool.call("client.reconnect", ["127.0.0.1", other.port], None, first)
        self.assertIsNotNone(miner.wait_log(r"^Ignoring request to reconnect to stratum\+tcp://127\.0\.0\.1:%d$"
                                            % other.port))
        self.probe(pool, 32, first)
        self.assertFalse(first.closed)
        self.assertEqual(other.connections, [])

    def test_a_reconnect_to_something_that_is_not_a_host_is_refused(self):
        pool, other = self.start_pool(), self.start_pool()
        miner = self.start_miner(pool)
        first = pool.current()
        self.assertIsNotNone(first)
        for host, port in [("127.0.0.1/x@evil", other.port), ("127.0.0.1", 70000)]:
            pool.call("client.reconnect", [host, port], None, first)
        self.assertIsNotNone(miner.wait_log(r"^Stratum reconnect request refused", count=2))
        self.probe(pool, 33, first)
        self.assertEqual(other.connections, [])

    def test_get_version_is_answered_unless_its_id_is_null(self):
        pool = self.start_pool()
        self.start_miner(pool)
        connection = pool.current()
        self.assertIsNotNone(connection)
        pool.call("client.get_version", [], 7, connection)
        pool.call("client.get_version", [], None, connection)
        self.probe(pool, 8, connection)
        self.assertEqual(self.replies(pool, connection, 7), ['{"id": 7, "error": null, "result": "veltrum/2.4-vdl"}'])
        self.assertEqual(self.replies(pool, connection, None), [])

    def test_show_message_is_logged_and_answered_unless_its_id_is_null(self):
        pool = self.start_pool()
        miner = self.start_miner(pool)
        connection = pool.current()
        self.assertIsNotNone(connection)
        pool.call("client.show_message", ["hello miners"], 9, connection)
        pool.call("client.show_message", ["quiet\nline"], None, connection)
        self.assertIsNotNone(miner.wait_log(r"^MESSAGE FROM SERVER: hello miners$"))
        # A message cannot start a log line of its own.
        self.assertIsNotNone(miner.wait_log(r"^MESSAGE FROM SERVER: quiet\\x0aline$"))
        self.probe(pool, 10, connection)
        self.assertEqual(self.replies(pool, connection, 9), ['{"id": 9, "error": null, "result": true}'])
        self.assertEqual(self.replies(pool, connection, None), [])


class ShareTest(PoolTest):
    """Mining for real on the CPU build: every share the pool gets is checked with the host M7
    reference. At pool difficulty 1 about one hash in 65536 is a share."""

    def accepted_lines(self, miner):
        return [l for l in miner.log() if l.startswith("accepted: ")]

    def test_shares_the_pool_verifies_are_accepted(self):
        pool = self.start_pool()
        pool.difficulty = 1
        miner = self.start_miner(pool)
        self.assertIsNotNone(miner.wait_log(r"^accepted: 1/1 \(100\.00%\), [0-9.]+ khash/s \(yay!!!\)$",
                                            limit=SHARE_LIMIT))
        self.assertIsNotNone(miner.wait_log(r"^accepted: 3/3 \(100\.00%\), [0-9.]+ khash/s \(yay!!!\)$",
                                            limit=SHARE_LIMIT))
        with pool.lock:
            shares = list(pool.shares)
        self.assertGreaterEqual(len(shares), 3)
        self.assertTrue(all(valid for _, _, valid, _ in shares), [s for s in shares if not s[2]])
        user, job_id, extranonce2, ntime, nonce = shares[0][1]
        self.assertEqual((user, job_id, ntime), ("worker1", "job1", "00000000539a3f10"))
        self.assertRegex(extranonce2, r"^[0-9a-f]{8}$")
        self.assertRegex(nonce, r"^[0-9a-f]{8}$")

    def test_a_rejection_with_an_error_array_is_counted_with_its_reason_under_debug(self):
        pool = self.start_pool()
        pool.difficulty = 1
        pool.reject_all = True
        miner = self.start_miner(pool, "-D")
        self.assertIsNotNone(miner.wait_log(r"^accepted: 0/1 \(0\.00%\), [0-9.]+ khash/s \(booooo\)$", limit=SHARE_LIMIT))
        self.assertIsNotNone(miner.wait_log(r"^DEBUG: reject reason: share refused by the test pool$"))
        with pool.lock:
            shares = list(pool.shares)
        self.assertTrue(all(valid for _, _, valid, _ in shares), [s for s in shares if not s[2]])

    def test_a_new_job_is_mined_after_a_notify_and_the_old_jobs_shares_stop(self):
        pool = self.start_pool()
        pool.difficulty = 1
        miner = self.start_miner(pool)
        connection = pool.current()
        self.assertIsNotNone(connection)
        self.assertIsNotNone(miner.wait_log(r"^accepted: 1/1 ", limit=SHARE_LIMIT))
        pool.notify(Job("job2", seed=2, clean=True), connection)
        self.assertIsNotNone(miner.wait_log(r"^Stratum requested work restart$", count=2))
        self.assertTrue(pool.wait_for(lambda: any(s[1][1] == "job2" for s in pool.shares), limit=SHARE_LIMIT))
        with pool.lock:
            shares = list(pool.shares)
        first_new = next(i for i, s in enumerate(shares) if s[1][1] == "job2")
        # Stale shares of job1 are dropped by the miner once job2 is its work.
        self.assertTrue(all(s[1][1] == "job2" for s in shares[first_new:]), [s[1][1] for s in shares])
        self.assertTrue(all(valid for _, _, valid, _ in shares))

    def test_an_x_stratum_header_moves_a_running_http_miner_onto_the_pool(self):
        from getwork_server import getwork_server
        pool = self.start_pool()
        pool.difficulty = 1
        node = getwork_server(os.path.join(BIN_DIR, "m7hash"), stratum_url=pool.url).start()
        self.addCleanup(node.stop)
        miner = self.start_miner(node.url)
        self.assertIsNotNone(miner.wait_log(r"^Starting Stratum on " + re.escape(pool.url) + "$", limit=20))
        self.assertIsNotNone(pool.current())
        self.assertIsNotNone(miner.wait_log(r"^accepted: ", limit=SHARE_LIMIT))
        self.assertTrue(pool.wait_for(lambda: pool.shares, limit=SHARE_LIMIT))
        with pool.lock:
            shares = list(pool.shares)
        self.assertTrue(all(valid for _, _, valid, _ in shares))


class JobTableTest(PoolTest):
    """Which shares go out over Stratum: those of every job the pool has not voided, at the
    difficulty it last attached to the job; and every verdict the pool gives is counted."""

    GRACE = 0.3  # seconds after a probe's answer: a share checked just before it may still be on its way

    def settled(self, pool, connection, call_id):
        """Once the miner has handled every line sent before this call (it answers a probe only
        after them), and a moment more: the index of the next share the pool will get."""
        self.probe(pool, call_id, connection)
        time.sleep(self.GRACE)
        with pool.lock:
            return len(pool.share_records)

    def shares_from(self, pool, start, count, limit=SHARE_LIMIT):
        """The share records from index start on, once there are count of them (or after limit)."""
        pool.wait_for(lambda: len(pool.share_records) >= start + count, limit)
        with pool.lock:
            return pool.share_records[start:]

    def test_shares_of_jobs_left_live_by_non_clean_notifies_go_out_and_only_voided_ones_are_dropped(self):
        pool = self.start_pool()
        pool.difficulty = 1
        miner = self.start_miner(pool, "-D", "-R", "1")
        connection = pool.current()
        self.assertIsNotNone(connection)
        self.assertIsNotNone(miner.wait_log(r"^accepted: 1/1 ", limit=SHARE_LIMIT))
        # A new job every quarter of a second, none of them clean: every older job stays valid.
        # Sixteen at least, and more on a slow machine (a sanitizer build) until shares have
        # come, some of them of jobs that newer ones had replaced.
        def enough():
            with pool.lock:
                records = list(pool.share_records)
            return len(records) >= 6 and any(r["job_id"] != r["newest_job"] for r in records)
        # Never more jobs than the miner keeps live (32): past that the oldest are rightly
        # voided, and a share of one of them would be dropped as stale.
        deadline = time.monotonic() + SHARE_LIMIT
        n = 0
        while n < 16 or (not enough() and time.monotonic() < deadline):
            if n < 30:
                pool.notify(Job("n%d" % n, seed=n + 2, clean=False), connection)
                n += 1
            time.sleep(0.25 if n < 16 else 1.0)
        start = self.settled(pool, connection, 200)
        with pool.lock:
            shares = list(pool.share_records[:start])
        self.assertGreaterEqual(len(shares), 4)
        self.assertTrue(all(r["valid"] and r["answer"] == "true" for r in shares), shares)
        self.assertEqual(miner.count(r"^DEBUG: stale work detected, discarding$"), 0)
        # Shares of jobs that newer ones had replaced, but not voided, reached the pool.
        self.assertTrue(any(r["job_id"] != r["newest_job"] for r in shares), shares)

        # A clean job voids every other: from then on only its shares come.
        pool.notify(Job("c1", seed=40, clean=True), connection)
        start = self.settled(pool, connection, 201)
        after_clean = self.shares_from(pool, start, 2)
        self.assertGreaterEqual(len(after_clean), 2)
        self.assertTrue(all(r["job_id"] == "c1" and r["live"] and r["valid"] for r in after_clean), after_clean)

        # A new connection with another extranonce1: the pool sends c1 again, and no share
        # carries the old extranonce1.
        pool.extranonce1 = "08000003"
        connection.close()
        again = pool.authorized(1, limit=10)
        self.assertIsNotNone(again)
        start = self.settled(pool, again, 202)
        with pool.lock:
            on_new = [r for r in pool.share_records if r["connection"] == 1]
        on_new += [r for r in self.shares_from(pool, start, 2) if r not in on_new]
        self.assertGreaterEqual(len(on_new), 2)
        self.assertTrue(all(r["live"] and r["valid"] for r in on_new), on_new)

    def test_a_difficulty_rise_sent_with_the_same_job_id_is_in_force_at_once(self):
        pool = self.start_pool()
        pool.difficulty = 1
        miner = self.start_miner(pool, "-D")
        connection = pool.current()
        self.assertIsNotNone(connection)
        self.assertIsNotNone(miner.wait_log(r"^accepted: 2/2 ", limit=SHARE_LIMIT))
        pool.call("mining.set_difficulty", [8], None, connection)
        pool.notify(Job("job1", clean=False), connection)  # the same job, sent again
        start = self.settled(pool, connection, 300)
        # Shares at 8 come an eighth as often as the two above, which may take most of 20
        # seconds on a loaded machine under a sanitizer: wait as long for them.
        later = self.shares_from(pool, start, 2)
        self.assertGreaterEqual(len(later), 2)
        below = [r for r in later if r["hash_hi64"] is None or r["hash_hi64"] >= target_hi64(8)]
        self.assertEqual(below, [])
        self.assertTrue(all(r["difficulty"] == 8 and r["valid"] for r in later), later)

    def test_json_rpc_2_error_objects_are_counted_as_rejections(self):
        pool = self.start_pool()
        pool.difficulty = 1
        pool.error_object_every = 2
        miner = self.start_miner(pool, "-D")

        def counted():
            with pool.lock:
                answers = [r["answer"] for r in pool.share_records]
            lines = [l for l in miner.log() if l.startswith("accepted: ")]
            if len(answers) < 6 or not lines:
                return None
            shown = re.match(r"^accepted: (\d+)/(\d+) ", lines[-1])
            expected = (answers.count("true"), len(answers))
            return expected if (int(shown.group(1)), int(shown.group(2))) == expected else None

        deadline = time.monotonic() + SHARE_LIMIT
        result = None
        while result is None and time.monotonic() < deadline:
            result = counted()
            time.sleep(0.1)
        self.assertIsNotNone(result, [l for l in miner.log() if l.startswith("accepted: ")][-3:])
        self.assertIsNotNone(miner.wait_log(r"^DEBUG: reject reason: Job not found \(=stale\)$"))
        self.assertEqual(miner.count(r"\(booooo\)$"), miner.count(r"^DEBUG: reject reason: Job not found"))


class ProxyTest(PoolTest):
    def test_the_pool_is_reached_through_a_proxy(self):
        for scheme in ("http", "socks5", "socks5h"):
            with self.subTest(scheme=scheme):
                pool = self.start_pool()
                proxy = TunnelProxy()
                self.addCleanup(proxy.stop)
                miner = self.start_miner(pool, "-x", "%s://127.0.0.1:%d" % (scheme, proxy.port))
                connection = pool.current()
                self.assertIsNotNone(connection)
                self.assertEqual(proxy.targets, ["127.0.0.1:%d" % pool.port])
                self.probe(pool, 40, connection)
                miner.stop()


class MisbehaviourTest(PoolTest):
    def test_the_miner_survives_one_misbehaviour_after_another(self):
        pool = self.start_pool()
        # No shares: the verdict of one would come between the halves of a split line.
        pool.difficulty = 1 << 30
        miner = self.start_miner(pool, "-R", "5")
        connection = self.probe(pool, 100)

        connection.send_bytes(b"{this is not json\n")
        self.assertIsNotNone(miner.wait_log(r"^JSON decode failed\(1\): "))
        self.assertIs(self.probe(pool, 101), connection)

        connection.send_bytes(b"\n\n\n")
        self.assertIs(self.probe(pool, 102), connection)

        line = b'{"id": 103, "method": "client.get_version", "params": []}\n'
        connection.send_bytes(line[:20])
        time.sleep(0.3)
        connection.send_bytes(line[20:])
        self.assertTrue(pool.wait_line(connection, lambda v: v.get("id") == 103 and "method" not in v))

        connection.send_bytes(b'{"id": 104, "method": "client.get_version", "params": []}\n\n'
                              b'{"id": 105, "method": "client.get_version", "params": []}\n')
        self.assertTrue(pool.wait_line(connection, lambda v: v.get("id") == 105 and "method" not in v))
        self.assertEqual(len(self.replies(pool, connection, 104)), 1)
        self.assertFalse(connection.closed)

        # A line longer than the limit: the miner gives the connection up and comes back. (The
        # pool says nothing else meanwhile, or a share's verdict would end the line.)
        connection.mute()
        self.assertTrue(connection.send_long(b"x" * ((16 << 20) + 1)))
        self.assertIsNotNone(miner.wait_log(LINE_LIMIT_MESSAGE, limit=60), miner.log()[-6:])
        self.assertIsNotNone(miner.wait_log(r"^Stratum connection interrupted$"))
        started = time.monotonic()
        again = pool.authorized(1, limit=5)
        self.assertIsNotNone(again)
        self.assertLess(time.monotonic() - started, 5)
        self.probe(pool, 106, again)

        # A closed connection: the miner reconnects at once, offering its session id, and mines
        # at an easy difficulty again.
        pool.difficulty = 1
        again.close()
        third = pool.authorized(2, limit=5)
        self.assertIsNotNone(third)
        self.probe(pool, 107, third)
        with pool.lock:
            self.assertIn('"sess-1"', third.lines[0])
        # And the miner goes on mining: shares after all that, every one valid.
        count = len(pool.shares)
        self.assertTrue(pool.wait_for(lambda: len(pool.shares) > count, limit=SHARE_LIMIT))
        with pool.lock:
            shares = list(pool.shares)
        self.assertTrue(all(valid for _, _, valid, _ in shares), [s for s in shares if not s[2]])
        self.assertIsNone(miner.process.poll())


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def peak_resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def instrumented():
    """True for a sanitizer build, whose memory figures hold the sanitizer's own."""
    with open(PROGRAM, "rb") as f:
        data = f.read()
    return b"__asan_init" in data or b"__tsan_init" in data


LINE_LIMIT_MESSAGE = r"^Stratum line longer than 16777216 bytes without a newline: dropping the connection$"
MEMORY_BOUND_KIB = 125 * 1024


def check_endless_line(test, pool, *extra):
    """The miner against a pool that sends one endless line on every connection: each is cut at
    the line limit and dropped, the miner connects again, and its memory stays bounded."""
    test.addCleanup(pool.stop)
    miner = test.start_miner(pool.url, "-R", "1", *extra)
    test.assertIsNotNone(miner.wait_log(LINE_LIMIT_MESSAGE, limit=90, count=3), miner.log()[-8:])
    test.assertGreaterEqual(pool.connections, 3)
    test.assertIsNone(miner.process.poll())
    peak = peak_resident_kib(miner.process.pid)
    print("\npeak resident memory after 3 endless lines: %d KiB" % peak)
    if not instrumented():
        test.assertLess(peak, MEMORY_BOUND_KIB)
    # A refused line is no sign of a TLS port.
    test.assertEqual(miner.count("is it a TLS port"), 0, miner.log()[-8:])


class LineLimitTest(PoolTest):
    def test_an_endless_line_is_cut_at_the_limit(self):
        check_endless_line(self, EndlessLinePool())


@unittest.skipUnless(os.environ.get("TOLLARD_LONG_TESTS") == "1", "a long run: set TOLLARD_LONG_TESTS=1")
class LongRunTest(PoolTest):
    """Hundreds of reconnections (TOLLARD_RECONNECTIONS, default 600), each after some other
    server call or misbehaviour, with shares mined now and then; the miner's resident memory must
    not grow with them."""

    def test_memory_stays_flat_over_hundreds_of_reconnections(self):
        rounds = int(os.environ.get("TOLLARD_RECONNECTIONS", "600"))
        pool = self.start_pool()
        # With retries 0 the end of the pool ends the program normally, so that a leak checker
        # in the build gets to look at what is left.
        miner = self.start_miner(pool, "-R", "1", "-r", "0")
        warm_up = max(rounds // 10, 20)
        samples = []
        for n in range(rounds):
            connection = pool.current(limit=20)
            self.assertIsNotNone(connection, "round %d" % n)
            kind = n % 6
            if kind == 0:
                connection.send_bytes(b"{broken\n\n")
            elif kind == 1:
                pool.call("client.show_message", ["round %d" % n], n, connection)
            elif kind == 2:
                pool.notify(Job("job-%d" % n, seed=n, clean=bool(n % 4)), connection)
            elif kind == 3:
                pool.call("mining.set_difficulty", [0.5 + n % 7], None, connection)
            elif kind == 4:
                # The pool sends the miner back to itself.
                pool.call("client.reconnect", ["127.0.0.1", str(pool.port)], None, connection)
            else:
                # Half a line, then the connection ends.
                connection.send_bytes(b'{"id": 1, "method": "client.get_version"')
            if n % 50 == 25:
                # Now and then the miner mines long enough for a share on this connection.
                count = len(pool.shares)
                self.assertTrue(pool.wait_for(lambda: len(pool.shares) > count, limit=SHARE_LIMIT), "round %d" % n)
            if kind < 4:
                self.probe(pool, 100000 + n, connection)
            if kind != 4:
                connection.close()
            self.assertTrue(pool.wait_for(lambda: connection.closed, limit=20), "round %d" % n)
            if n == warm_up or n == rounds - 1:
                samples.append((n, resident_kib(miner.process.pid)))
        growth = samples[-1][1] - samples[0][1]
        print("\nresident memory after %d reconnections: %d KiB, after %d: %d KiB (growth %d KiB)"
              % (samples[0][0], samples[0][1], samples[-1][0], samples[-1][1], growth))
        self.assertIsNone(miner.process.poll())
        # A sanitizer's own bookkeeping grows with the run; TOLLARD_MEMORY_GROWTH_KIB allows for it.
        self.assertLess(growth, int(os.environ.get("TOLLARD_MEMORY_GROWTH_KIB", "1024")))
        with pool.lock:
            shares = list(pool.shares)
        self.assertGreaterEqual(len(shares), rounds // 50)
        self.assertTrue(all(valid for _, _, valid, _ in shares), [s for s in shares if not s[2]])
        pool.stop()
        self.assertEqual(miner.process.wait(timeout=RUN_LIMIT), 2)  # the pool is gone
        miner.reader.join(timeout=5)
        self.assertEqual(miner.log()[-2:], ["...terminating workio thread", "workio thread dead, exiting."])


if __name__ == "__main__":
    unittest.main()
