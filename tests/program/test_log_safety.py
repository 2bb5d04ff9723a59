"""Whole-program tests of what a peer's text and the user's secrets do to tollard's console log.

A pool's text (reject reasons, messages, session ids) must reach the log escaped, one line each,
and a proxy's password must not reach it at all, not even in libcurl's trace. Every run binds
loopback only, is bounded in time and is killed at the end of its test.
"""

import base64
import re
import unittest

import harness
from stratum_pool import TunnelProxy
from test_stratum import PoolTest

PROGRAM = harness.program("tollard")


class log_safety(PoolTest):
    def test_a_proxy_password_never_reaches_the_stratum_trace(self):
        pool = self.start_pool()
        proxy = TunnelProxy()
        self.addCleanup(proxy.stop)
        miner = self.start_miner(pool, "-P", "-x", "http://alice:s3cret-pw@127.0.0.1:%d" % proxy.port)
        self.assertTrue(pool.authorized(0, limit=20), miner.log()[-20:])
        self.assertIsNotNone(miner.wait_log(r"^Proxy-Authorization: Basic \[masked\]", 10), miner.log()[-20:])
        log = "\n".join(miner.log())
        self.assertNotIn("s3cret-pw", log)
        self.assertNotIn(base64.b64encode(b"alice:s3cret-pw").decode(), log)
        self.assertNotIn(base64.b64encode(b"alice:s3cret-pw").decode().rstrip("="), log)

    def test_text_from_the_pool_is_escaped_and_stays_on_one_line(self):
        pool = self.start_pool()
        pool.session_id = "sess\x1b]0;owned\x07"
        pool.reject_all = True
        pool.reject_reason = "bad\x1b[2J\naccepted: 9/9 (100.00%)\u009b"
        miner = self.start_miner(pool, "-D")
        self.assertTrue(pool.authorized(0, limit=20), miner.log()[-20:])
        pool.call("client.show_message", ["hello\u009b\x1b[5m\r\nnext\x7f"], call_id=7)
        expected = [
            "Stratum session id: sess\\x1b]0;owned\\x07",
            "MESSAGE FROM SERVER: hello\\u009b\\x1b[5m\\x0d\\x0anext\\x7f",
            "DEBUG: reject reason: bad\\x1b[2J\\x0aaccepted: 9/9 (100.00%)\\u009b",
        ]
        for line in expected:
            self.assertIsNotNone(miner.wait_log("^%s$" % re.escape(line), 30), (line, miner.log()[-20:]))
        # Nothing of the pool's text began a line of its own.
        self.assertFalse([l for l in miner.log() if l.startswith(("accepted: 9/9", "next"))], miner.log()[-20:])


if __name__ == "__main__":
    raise SystemExit(harness.run_module(__name__, required=[PROGRAM]))
