"""Whole-program tests of the Stratum job life cycle against the test pool (stratum_pool.py):
which shares go out while the pool keeps sending jobs, and a send the pool stops reading.

Every run binds loopback only, is bounded in time and is killed at the end of its test.
"""

import array
import fcntl
import json
import termios
import time
import unittest

import test_stratum
import test_stratum_tls
from stratum_pool import Job
from test_stratum import SHARE_LIMIT

SEND_LIMIT = 10  # seconds the miner gives a line it has begun to send


class JobLifeTest(test_stratum.PoolTest):
    def test_shares_of_jobs_many_newer_non_clean_jobs_replaced_reach_the_pool(self):
        # Bursts of non-clean jobs, faster than a miner's scan ends: a miner is still scanning
        # a job dozens of notifies after it came, and the pool takes its shares all the same.
        pool = self.start_pool()
        pool.difficulty = 1
        miner = self.start_miner(pool, "-t", "2", "-D")
        connection = pool.current()
        self.assertIsNotNone(connection)
        self.assertIsNotNone(miner.wait_log(r"^accepted: 1/1 ", limit=SHARE_LIMIT))
        order = [pool.job.job_id]  # job ids in the order of their first notify
        # Jobs a burst (more than the 32 the miner once kept), and in all: well inside the 1024
        # it keeps now.
        burst, most = 40, 600

        def age(record):
            """Notifies of newer jobs between the share's job and the one the pool sent last."""
            if record["job_id"] not in order or record["newest_job"] not in order:
                return 0
            return order.index(record["newest_job"]) - order.index(record["job_id"])

        def old_shares():
            with pool.lock:
                return [r for r in pool.share_records if age(r) >= burst]

        deadline = time.monotonic() + SHARE_LIMIT
        while len(old_shares()) < 3 and time.monotonic() < deadline:
            if len(order) < most:
                for _ in range(burst):
                    job = Job("b%d" % len(order), seed=len(order) + 2, clean=False)
                    order.append(job.job_id)
                    pool.notify(job, connection)
            time.sleep(0.5)
        self.probe(pool, 500, connection)
        self.assertEqual(miner.count(r"^DEBUG: stale work detected, discarding$"), 0)
        self.assertGreaterEqual(len(old_shares()), 1)
        with pool.lock:
            shares = list(pool.share_records)
        self.assertTrue(all(r["valid"] and r["answer"] == "true" for r in shares),
                        [r for r in shares if not r["valid"]])


class StalledSendTest(test_stratum_tls.TlsTest):
    """A TLS pool that stops reading while the miner sends: a line begun inside the TLS session
    is finished once the pool reads again, or the connection is given up."""

    def big_query(self, pool, connection, call_id):
        """A version query whose id is call_id and 6 MB more, so that the answer is more than
        the buffers on the way hold (4 MB at most for the miner's send, by Linux's defaults)
        while the pool does not read; returns once the miner has begun to answer."""
        call_id = "%s-%s" % (call_id, "x" * (6 << 20))
        line = json.dumps({"id": call_id, "method": "client.get_version", "params": []}) + "\n"
        connection.send_bytes(line.encode(), limit=60)
        waiting = array.array("i", [0])
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            fcntl.ioctl(connection.sock.fileno(), termios.FIONREAD, waiting)
            if waiting[0] > 0:
                break
            time.sleep(0.1)
        return call_id

    def answered(self, pool, connection, first_id, limit=30.0):
        """True once a version query is answered on connection; one is sent each second, as a
        query that comes while the miner's socket is full gets no answer."""
        deadline = time.monotonic() + limit
        call_id = first_id
        while time.monotonic() < deadline:
            pool.call("client.get_version", [], call_id, connection)
            if pool.wait_line(connection, lambda v, i=call_id: isinstance(v, dict) and v.get("id") == i and
                              "method" not in v, 1.0):
                return True
            call_id += 1
        return False

    def test_a_stalled_line_is_finished_when_the_pool_reads_again_or_the_connection_is_dropped(self):
        pool = self.start_tls_pool()
        pool.difficulty = 1 << 30  # no shares: only the answers go out
        miner = self.start_miner(pool, *self.trust())
        connection = self.probe(pool, 600)
        with pool.lock:
            before = len(connection.lines)
        connection.paused = True
        big_id = self.big_query(pool, connection, "a")
        time.sleep(1)
        connection.paused = False
        # The answer comes whole, every line after it too, and the session carries new ones.
        self.assertTrue(self.answered(pool, connection, 601), "the session no longer answers")
        with pool.lock:
            lines = connection.lines[before:]
        broken = []
        for line in lines:
            try:
                json.loads(line)
            except ValueError:
                broken.append(line[:80])
        self.assertEqual(broken, [])
        self.assertEqual(json.loads(lines[0])["id"], big_id)
        self.assertFalse(connection.closed)

        # A pool that never reads again: the miner gives the connection up and comes back.
        connection.paused = True
        self.big_query(pool, connection, "b")
        self.assertIsNotNone(miner.wait_log(r"^Stratum: a line could not be sent in %d seconds, dropping the "
                                            r"connection$" % SEND_LIMIT, limit=SEND_LIMIT + 30))
        again = pool.authorized(1, limit=30)
        self.assertIsNotNone(again)
        self.probe(pool, 700, again)


if __name__ == "__main__":
    unittest.main()
