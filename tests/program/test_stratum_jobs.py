"""Whole-program tests of the Stratum job life cycle against the test pool (stratum_pool.py):
which shares go out while the pool keeps sending jobs.

Every run binds loopback only, is bounded in time and is killed at the end of its test.
"""

import time
import unittest

import test_stratum
from stratum_pool import Job
from test_stratum import SHARE_LIMIT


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

    def test_a_job_sent_again_after_others_brings_no_share_twice(self):
        # Pools send jobs again: job 1, then 2, then 1 with the same content. The miner goes on
        # with the extranonce2 values it has not handed out, so it scans new headers, and no
        # share reaches the pool twice. The extranonces are short enough that extranonce2 lies
        # in the hashed part of the header (from byte 112: two bytes of extranonce1, two of
        # extranonce2, then the scanned nonce).
        pool = self.start_pool()
        pool.difficulty = 1
        pool.extranonce1 = "0800"
        pool.extranonce2_size = 2
        first = pool.job
        miner = self.start_miner(pool)
        connection = pool.current()
        self.assertIsNotNone(connection)

        def shares_of(job_id, since):
            return pool.wait_for(lambda: len([r for r in pool.share_records[since:] if r["job_id"] == job_id]) >= 2,
                                 SHARE_LIMIT)

        self.assertIsNotNone(shares_of(first.job_id, 0))
        for job in (Job("job2", seed=2), first, Job("job2", seed=2), first):
            with pool.lock:
                since = len(pool.share_records)
            pool.notify(job, connection)
            self.assertIsNotNone(shares_of(job.job_id, since), job.job_id)
        self.probe(pool, 500, connection)
        with pool.lock:
            shares = list(pool.share_records)
        self.assertEqual([r for r in shares if not r["valid"]], [])
        self.assertEqual(miner.count(r"^accepted: .*\(booooo\)$"), 0)


if __name__ == "__main__":
    unittest.main()
