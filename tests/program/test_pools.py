"""Whole-program tests of backup pools (the configuration file's "pools"): failover after
failed attempts in a row, the return to the first pool, shares only to the pool that issued
their job, a TLS pool and a getwork node as backups, and the end after -r rounds.

Every pool and node listens on loopback only; every run is bounded in time and killed at the
end of its test. Each test pool has job ids, headers and an extranonce1 of its own, so a share
that reached another pool than the one whose job it solved would be judged invalid there.
"""

import json
import re
import shutil
import tempfile
import time
import unittest

import harness
from api_support import LISTENING, summary, wait_until
from getwork_server import getwork_server
from stratum_pool import Job, StratumPool, free_port, tls_certificate, tls_server_context
from test_stratum import SHARE_LIMIT, Miner, PoolTest

M7HASH = harness.program("m7hash")
RETRIES = 2  # failover-retries
PAUSE = 1    # -R
RETURN = 3   # failover-return
# Seconds beyond RETRIES x PAUSE that a switch may take on a loaded machine under the
# sanitizers: the failed attempts on loopback are refused at once.
SLACK = 20
DIFFICULTY = 0.5  # about 33,000 hashes a share
NODE_TARGET = "ff" * 24 + "0000000000000200"  # the same for the getwork node: hi64 below 2^49


class BackupTest(PoolTest):
    def start_pool(self, name, port=0, ssl_context=None):
        pool = StratumPool(port=port, ssl_context=ssl_context)
        self.addCleanup(pool.stop)
        pool.difficulty = DIFFICULTY
        pool.extranonce1 = {"a": "0a000001", "b": "0b000002", "c": "0c000003"}[name[0]]
        seed = sum(ord(c) for c in name)
        pool.job = Job("%s-job" % name, seed=seed)
        pool.jobs = {pool.job.job_id: pool.job}
        return pool

    def start_with_pools(self, main, backups, *extra, retries=RETRIES, back_after=RETURN, members=None):
        config = {"pools": backups, "failover-retries": str(retries), "failover-return": str(back_after)}
        config.update(members or {})
        config_path = self.write_config(json.dumps(config))
        return self.start_miner(main, "-R", str(PAUSE), "-c", config_path, *extra)

    def shares(self, pool, count, limit=SHARE_LIMIT):
        records = pool.wait_for(lambda: len(pool.share_records) >= count and list(pool.share_records), limit)
        self.assertIsNotNone(records, "fewer than %d shares at %s" % (count, pool.url))
        return records

    def assert_all_valid(self, *pools):
        for pool in pools:
            with pool.lock:
                records = list(pool.share_records)
            self.assertEqual([r for r in records if not r["valid"]], [], pool.url)

    def wait_switch(self, miner, line, started, bound):
        found = miner.wait_log("^" + re.escape(line) + "$", bound + 10)
        self.assertIsNotNone(found, "\n".join(miner.log()[-30:]))
        self.assertLess(time.monotonic() - started, bound, "the switch came too late")

    def accepted_count(self, miner):
        counts = [int(m.group(1)) for m in (re.match(r"^accepted: (\d+)/", l) for l in miner.log()) if m]
        return counts[-1] if counts else 0


class FailoverTest(BackupTest):
    def test_the_next_pool_takes_over_and_the_first_one_is_mined_again_once_back(self):
        first = self.start_pool("a1")
        port = first.port
        second = self.start_pool("b1")
        miner = self.start_with_pools(first, [{"url": second.url}])
        self.shares(first, 1)
        self.assertIsNotNone(miner.wait_log(r"^accepted: 1/1 "))
        before = self.accepted_count(miner)

        first.stop()
        stopped = time.monotonic()
        self.wait_switch(miner, "switching to pool 2 of 2: %s" % second.url, stopped, RETRIES * PAUSE + SLACK)
        self.shares(second, 1)
        # The counts go on: the first verdict of the backup is not "1/1" again.
        self.assertIsNotNone(miner.wait_log(r"^accepted: %d/" % (before + 1)), miner.log()[-10:])

        back = self.start_pool("a2", port=port)
        restarted = time.monotonic()
        self.wait_switch(miner, "pool 1 is back, switching to it", restarted, RETURN + SLACK)
        self.shares(back, 2)
        # The backup's connection is closed, and it gets nothing more.
        self.assertTrue(second.wait_for(lambda: all(c.closed for c in second.connections), 10))
        with second.lock:
            sent_to_backup = len(second.share_records)
        self.shares(back, 4)
        with second.lock:
            self.assertEqual(len(second.share_records), sent_to_backup)
        self.assert_all_valid(first, second, back)
        # One session each: the background tries of the first pool did not mine there.
        self.assertEqual(miner.count(r"^switching to pool "), 1)

    def test_answers_to_shares_sent_before_the_return_still_count(self):
        first = self.start_pool("a1")
        port = first.port
        second = self.start_pool("b1")
        miner = self.start_with_pools(first, [{"url": second.url}])
        self.shares(first, 1)
        first.stop()
        self.shares(second, 1)
        # Shares keep coming to the backup, their verdicts held back, when the first pool returns.
        with second.lock:
            second.hold_answers = True
            already = len(second.share_records)
        self.shares(second, already + 1)
        back = self.start_pool("a2", port=port)
        self.assertIsNotNone(miner.wait_log(r"^pool 1 is back, switching to it$", RETURN + SLACK))
        counted = self.accepted_count(miner)
        held = second.release_answers()
        self.assertGreater(held, 0)
        # The old connection is read for them before it is closed; the first pool is mined after.
        self.assertTrue(second.wait_for(lambda: all(c.closed for c in second.connections), 15))
        self.shares(back, 1)
        log = miner.log()
        after = log[log.index("pool 1 is back, switching to it"):]
        restart = after.index("Starting Stratum on %s" % back.url)
        # Every held verdict (and any of a share the pool was still judging) is counted there.
        verdicts = [l for l in after[:restart] if l.startswith("accepted: ")]
        self.assertGreaterEqual(len(verdicts), held, after[:restart + 1])
        total = counted + len(verdicts)
        self.assertTrue(verdicts[-1].startswith("accepted: %d/%d " % (total, total)), verdicts)
        self.assert_all_valid(second, back)

    def test_a_dead_backup_is_passed_over_for_the_one_after_it(self):
        first = self.start_pool("a1")
        dead = "stratum+tcp://127.0.0.1:%d" % free_port()
        third = self.start_pool("c1")
        miner = self.start_with_pools(first, [{"url": dead}, {"url": third.url, "user": "worker3"}], back_after=300)
        self.shares(first, 1)
        first.stop()
        stopped = time.monotonic()
        self.wait_switch(miner, "switching to pool 2 of 3: %s" % dead, stopped, RETRIES * PAUSE + SLACK)
        self.wait_switch(miner, "switching to pool 3 of 3: %s" % third.url, stopped, 2 * RETRIES * PAUSE + SLACK)
        records = self.shares(third, 2)
        self.assert_all_valid(first, third)
        # The backup's own user, the main pool's password.
        authorize = third.wait_line(third.current(), lambda v: v.get("method") == "mining.authorize")
        self.assertEqual(authorize["params"], ["worker3", "x"])
        self.assertEqual({r["job_id"] for r in records}, {"c1-job"})


class SummaryTest(BackupTest):
    """The monitoring API's summary lists both pools with each one's own counts, and shows the
    backup as the pool once the miner has switched to it."""

    def quiet(self, miner, pool, name):
        """No share the miner can find from now on: a clean job at a difficulty no hash meets.
        Waits until the miner has taken it: a share sent before then is still answered (and
        counted) after it, and one found after it is stale and goes nowhere, so that the
        counts are final once they agree."""
        restart = r"^Stratum requested work restart$"
        restarts = miner.count(restart)
        pool.call("mining.set_difficulty", [1e9])
        pool.notify(Job("%s-quiet" % name, seed=99, clean=True))
        self.assertIsNotNone(miner.wait_log(restart, SHARE_LIMIT, count=restarts + 1), miner.log()[-10:])

    def pool_counts(self, pool):
        with pool.lock:
            return {"accepted": sum(1 for r in pool.share_records if r["answer"] == "true"),
                    "rejected": sum(1 for r in pool.share_records if r["answer"] != "true")}

    def agreeing(self, port, pools):
        """The first summary whose pools' counts are what the test pools answered, or None;
        self.last_seen keeps the last pair compared, for the failure's message."""
        agreed_since = []
        def read():
            s = summary(port)
            listed = [{k: p[k] for k in ("accepted", "rejected", "stale")} for p in s["pools"]]
            answered = [self.pool_counts(pool) for pool in pools]
            self.last_seen = (listed, answered)
            if [{k: l[k] for k in ("accepted", "rejected")} for l in listed] != answered:
                agreed_since.clear()
                return None
            # Held for a second: a share already on its way is not missed on both sides at once.
            agreed_since.append(time.monotonic())
            return s if agreed_since[-1] - agreed_since[0] >= 1 else None
        return wait_until(read, 60)

    def test_both_pools_with_their_counts_and_the_backup_active_after_the_switch(self):
        first = self.start_pool("a1")
        second = self.start_pool("b1")
        miner = self.start_with_pools(first, [{"url": second.url, "user": "worker2", "pass": "b4ckup-secret"}],
                                      back_after=300, members={"api-listen": "127.0.0.1:0"})
        line = miner.wait_log(LISTENING.pattern, 30)
        self.assertIsNotNone(line, miner.log()[-10:])
        port = int(LISTENING.match(line).group(2))
        self.shares(first, 2)
        self.quiet(miner, first, "a1")
        before = self.agreeing(port, [first, second])
        self.assertIsNotNone(before, "the summary never agreed with the first pool: %s" % (self.last_seen,))
        self.assertEqual([p["active"] for p in before["pools"]], [True, False])
        self.assertEqual(before["pool"]["url"], first.url)

        first.stop()
        self.wait_switch(miner, "switching to pool 2 of 2: %s" % second.url, time.monotonic(),
                         RETRIES * PAUSE + SLACK)
        self.shares(second, 2)
        self.quiet(miner, second, "b1")
        after = self.agreeing(port, [first, second])
        self.assertIsNotNone(after, "the summary never agreed with both pools: %s\n%s" % (self.last_seen, "\n".join(miner.log()[-30:])))
        self.assertGreater(after["pools"][1]["accepted"], 0)
        self.assertEqual([(p["url"], p["protocol"], p["active"]) for p in after["pools"]],
                         [(first.url, "stratum", False), (second.url, "stratum", True)])
        # The pool is the backup, connected, at the difficulty it set last.
        shown = wait_until(lambda: (lambda s: s if s["pool"]["difficulty"] == 1e9 else None)(summary(port)), 30)
        self.assertIsNotNone(shown, "the backup's difficulty never showed")
        p = shown["pool"]
        self.assertEqual((p["url"], p["protocol"], p["tls"], p["connected"]), (second.url, "stratum", False, True))
        self.assertGreaterEqual(p["reconnects"], 1)
        self.assertGreaterEqual(p["connection_uptime"], 0)
        # The run's counts are the pools' together; no password shows.
        self.assertEqual(shown["shares"]["accepted"], sum(q["accepted"] for q in shown["pools"]))
        self.assertEqual(shown["shares"]["rejected"], sum(q["rejected"] for q in shown["pools"]))
        text = json.dumps(shown)
        self.assertNotIn("b4ckup-secret", text)
        self.assertNotIn("worker2", text)
        self.assert_all_valid(first, second)


class MixedBackupTest(BackupTest):
    def setUp(self):
        # Made here: the module's tests run on several threads, without class set-ups.
        directory = tempfile.mkdtemp(prefix="tollard-pools-")
        self.addCleanup(shutil.rmtree, directory, True)
        self.certificate = tls_certificate(directory, "pool", ["127.0.0.1"])

    def test_a_tls_pool_and_a_getwork_node_as_backups(self):
        first = self.start_pool("a1")
        tls_pool = self.start_pool("b-tls", ssl_context=tls_server_context(*self.certificate))
        node = getwork_server(M7HASH).start()
        self.addCleanup(node.stop)
        miner = self.start_with_pools(first, [{"url": tls_pool.url, "cert": self.certificate[0]},
                                              {"url": node.url, "userpass": "rpcuser:rpcpass"}], back_after=300)
        self.shares(first, 1)

        first.stop()
        stopped = time.monotonic()
        self.wait_switch(miner, "switching to pool 2 of 3: %s" % tls_pool.url, stopped, RETRIES * PAUSE + SLACK)
        self.shares(tls_pool, 1)
        self.assertTrue(tls_pool.current().tls_version.startswith("TLS"))

        tls_pool.stop()
        stopped = time.monotonic()
        self.wait_switch(miner, "switching to pool 3 of 3: %s" % node.url, stopped, RETRIES * PAUSE + SLACK)
        self.assertTrue(node.wait_until(lambda: len(node.shares) >= 1, SHARE_LIMIT), "\n".join(miner.log()[-20:]))
        with node.lock:
            self.assertTrue(all(s["valid"] for s in node.shares), node.shares)
            fetch = next(r for r in node.requests if r["kind"] == "fetch")
        self.assertEqual(fetch["headers"].get("Authorization"), "Basic cnBjdXNlcjpycGNwYXNz")
        self.assert_all_valid(first, tls_pool)


class GetworkFirstTest(BackupTest):
    def start_node(self, port=0):
        node = getwork_server(M7HASH, target_hex=NODE_TARGET).start(port)
        self.addCleanup(node.stop)
        return node

    def test_a_getwork_node_as_first_pool_with_a_stratum_backup(self):
        node = self.start_node()
        port = node.port
        backup = self.start_pool("b1")
        # Work is fetched every second, so that a node that went away is noticed at once.
        miner = self.start_with_pools(node.url, [{"url": backup.url}], "-s", "1")
        self.assertTrue(node.wait_until(lambda: len(node.shares) >= 1, SHARE_LIMIT), "\n".join(miner.log()[-20:]))

        node.stop()
        stopped = time.monotonic()
        self.wait_switch(miner, "switching to pool 2 of 2: %s" % backup.url, stopped, RETRIES * PAUSE + 1 + SLACK)
        self.shares(backup, 1)

        back = self.start_node(port)
        restarted = time.monotonic()
        self.wait_switch(miner, "pool 1 is back, switching to it", restarted, RETURN + SLACK)
        self.assertTrue(back.wait_until(lambda: len(back.shares) >= 2, SHARE_LIMIT), "\n".join(miner.log()[-20:]))
        self.assertTrue(backup.wait_for(lambda: all(c.closed for c in backup.connections), 10))
        with backup.lock:
            sent_to_backup = len(backup.share_records)
        self.assertTrue(back.wait_until(lambda: len(back.shares) >= 4, SHARE_LIMIT))
        with backup.lock:
            self.assertEqual(len(backup.share_records), sent_to_backup)
        for n in (node, back):
            with n.lock:
                self.assertEqual([s for s in n.shares if not s["valid"]], [])
        self.assert_all_valid(backup)


class RedirectTest(BackupTest):
    def test_x_stratum_of_a_backup_node_holds_for_that_pool_only(self):
        first = self.start_pool("a1")
        port = first.port
        redirected = self.start_pool("c1")
        node = getwork_server(M7HASH, stratum_url=redirected.url, target_hex=NODE_TARGET).start()
        self.addCleanup(node.stop)
        miner = self.start_with_pools(first, [{"url": node.url}])
        self.shares(first, 1)

        first.stop()
        stopped = time.monotonic()
        self.wait_switch(miner, "switching to pool 2 of 2: %s" % node.url, stopped, RETRIES * PAUSE + SLACK)
        self.assertIsNotNone(miner.wait_log("^Starting Stratum on %s$" % re.escape(redirected.url), 20))
        self.shares(redirected, 1)

        back = self.start_pool("a2", port=port)
        self.assertIsNotNone(miner.wait_log(r"^pool 1 is back, switching to it$", RETURN + SLACK))
        self.shares(back, 1)
        self.assertTrue(redirected.wait_for(lambda: all(c.closed for c in redirected.connections), 10))
        with redirected.lock:
            sent = len(redirected.share_records)
        self.shares(back, 3)
        with redirected.lock:
            self.assertEqual(len(redirected.share_records), sent)
        self.assert_all_valid(first, redirected, back)
        with node.lock:
            self.assertEqual([s for s in node.shares if not s["valid"]], [])


    def test_client_reconnect_of_a_backup_holds_until_the_next_switch(self):
        first = self.start_pool("a1")
        port = first.port
        second = self.start_pool("b1")
        elsewhere = self.start_pool("c1")
        miner = self.start_with_pools(first, [{"url": second.url}])
        self.shares(first, 1)
        first.stop()
        self.shares(second, 1)
        second.call("client.reconnect", ["127.0.0.1", elsewhere.port])
        self.shares(elsewhere, 1)

        back = self.start_pool("a2", port=port)
        self.assertIsNotNone(miner.wait_log(r"^pool 1 is back, switching to it$", RETURN + SLACK))
        self.shares(back, 1)
        # The next turn of pool 2 goes to its own URL again.
        connections = len(second.connections)
        back.stop()
        self.assertIsNotNone(miner.wait_log("^switching to pool 2 of 2: %s$" % re.escape(second.url),
                                            RETRIES * PAUSE + SLACK, count=2))
        self.assertIsNotNone(second.authorized(connections, 20))
        with elsewhere.lock:
            self.assertEqual(len(elsewhere.connections), 1)
        self.assert_all_valid(first, second, elsewhere, back)


class RoundsTest(BackupTest):
    def test_the_program_ends_after_every_pool_failed_its_rounds(self):
        for rounds in (1, 2):
            with self.subTest(rounds=rounds):
                urls = ["stratum+tcp://127.0.0.1:%d" % free_port() for _ in range(2)]
                miner = self.start_with_pools(urls[0], [{"url": urls[1]}], "-r", str(rounds), back_after=300)
                self.assertEqual(miner.process.wait(timeout=2 * rounds * RETRIES * PAUSE + 60), 2)
                miner.reader.join(timeout=10)
                log = miner.log()
                # Every pool tried failover-retries times in each round, in list order.
                self.assertEqual(miner.count(r"^Stratum connection failed: "), 2 * rounds * RETRIES, log)
                switches = [l for l in log if l.startswith("switching to pool ")]
                expected = ["switching to pool %d of 2: %s" % (i % 2 + 1, urls[i % 2]) for i in range(1, 2 * rounds)]
                self.assertEqual(switches, expected)
                self.assertIn("every pool failed %d round%s in a row, terminating workio thread"
                              % (rounds, "" if rounds == 1 else "s"), log)
                self.assertEqual(log[-1], "workio thread dead, exiting.")


def main():
    return harness.run_module(__name__, required=(harness.program("tollard"), M7HASH), workers=4)


if __name__ == "__main__":
    raise SystemExit(main())
