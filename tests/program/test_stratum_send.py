"""Whole-program test of a Stratum send that the pool stops reading, inside TLS against the test
pool's TLS mode (stratum_pool.py): the line is finished once the pool reads again, or the
connection is given up and made again.

Every run binds loopback only, is bounded in time and is killed at the end of its test. The
miner takes in a line of 6 MB here, which costs a sanitizer build some seconds.
"""

import array
import fcntl
import json
import termios
import time
import unittest

import test_stratum_tls

SEND_LIMIT = 10  # seconds the miner gives a line it has begun to send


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
