"""Whole-program tests of Stratum inside TLS (stratum+ssl://, stratum+tls://) against the test
pool serving TLS with a certificate made for the run (stratum_pool.tls_certificate).

Every run binds loopback only, is bounded in time and is killed at the end of its test.
"""

import json
import os
import shutil
import tempfile
import unittest

from stratum_pool import EndlessLinePool, StratumPool, TunnelProxy, tls_certificate, tls_server_context
from test_stratum import SHARE_LIMIT, PoolTest, check_endless_line

PASSWORD = "tls-secret-7Q"


class TlsTest(PoolTest):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.mkdtemp(prefix="tollard-tls-")
        # "pool" names the address the miner dials; "other" is trusted when given, but names
        # another host.
        cls.files = {"pool": tls_certificate(cls.directory, "pool", ["127.0.0.1", "localhost"]),
                     "other": tls_certificate(cls.directory, "other", ["other.example"])}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.directory, ignore_errors=True)

    def start_tls_pool(self, certificate="pool"):
        pool = StratumPool(ssl_context=tls_server_context(*self.files[certificate]))
        self.addCleanup(pool.stop)
        return pool

    def trust(self, certificate="pool"):
        """The options that give certificate's file as the CA file (cert has no letter)."""
        return ["-c", self.write_config(json.dumps({"cert": self.files[certificate][0]}))]

    def wait_valid_shares(self, pool, count, limit=SHARE_LIMIT):
        records = pool.wait_for(lambda: len(pool.share_records) >= count and list(pool.share_records), limit)
        self.assertIsNotNone(records, "fewer than %d shares" % count)
        return records


class SharesTest(TlsTest):
    def test_shares_found_over_tls_are_valid(self):
        pool = self.start_tls_pool()
        miner = self.start_miner(pool, *self.trust())
        records = self.wait_valid_shares(pool, 3)
        self.assertEqual([r["valid"] for r in records], [True] * len(records), records)
        self.assertIsNotNone(miner.wait_log(r"^accepted: 3/3 \(100\.00%\)"))
        connection = pool.current()
        self.assertTrue(connection.tls_version.startswith("TLS"), connection.tls_version)
        self.probe(pool, 7, connection)


class HeldBytesTest(TlsTest):
    def test_lines_the_tls_layer_already_holds_are_read_without_a_wait(self):
        pool = self.start_tls_pool()
        pool.difficulty = 1 << 30  # no shares, so no verdict makes the socket readable again
        miner = self.start_miner(pool, *self.trust())
        connection = self.probe(pool, 20)
        # One TLS record of some 6 kB with two lines: the first read of the miner takes 2044
        # bytes of it and libcurl keeps the rest, which no poll of the socket announces.
        message = {"id": None, "method": "client.show_message", "params": ["m" * 6000]}
        probe = {"id": 21, "method": "client.get_version", "params": []}
        connection.send_bytes((json.dumps(message) + "\n" + json.dumps(probe) + "\n").encode())
        answer = pool.wait_line(connection, lambda v: v.get("id") == 21 and "method" not in v, 5.0)
        self.assertEqual(answer, {"id": 21, "error": None, "result": "veltrum/2.4-vdl"})
        self.assertIsNotNone(miner.wait_log(r"^MESSAGE FROM SERVER: mmmm"))


class TrustTest(TlsTest):
    def test_a_certificate_not_trusted_is_a_failed_connection(self):
        cases = [
            ("no CA file: the self-signed certificate is in no system store", "pool", [],
             "self-signed certificate"),
            ("trusted, but issued for another host name", "other", self.trust("other"),
             "subject name"),
        ]
        for what, served, options, reason in cases:
            with self.subTest(what):
                pool = self.start_tls_pool(served)
                miner = self.start_miner(pool, "-R", "1", *options)
                untrusted = r"^Stratum TLS: certificate of 127\.0\.0\.1 not trusted: .*" + reason
                self.assertIsNotNone(miner.wait_log(untrusted), miner.log())
                self.assertIsNotNone(miner.wait_log(r"^\.\.\.retry after 1 seconds$"))
                self.assertIsNotNone(miner.wait_log(untrusted, count=2), miner.log())
                self.assertIsNone(miner.process.poll())
                with pool.lock:
                    self.assertEqual([c.lines for c in pool.connections if c.lines], [])
                miner.stop()


class WrongTransportTest(TlsTest):
    def test_a_client_of_the_other_transport_fails_clearly(self):
        tls_pool = self.start_tls_pool()
        plain_pool = self.start_pool()
        # A plain pool that gets a TLS handshake ends the connection, as pools do with bytes
        # that are no Stratum (ours would otherwise wait, and so would the handshake).
        plain_pool.close_on_garbage = True
        cases = [
            ("plain client on a TLS port", tls_pool.url.replace("stratum+ssl", "stratum+tcp"), [],
             r"^Stratum: the connection to 127\.0\.0\.1 ended before any answer to mining\.subscribe "
             r"\(is it a TLS port\? then use stratum\+ssl://\)$"),
            ("TLS client on a plain port", plain_pool.url.replace("stratum+tcp", "stratum+tls"), self.trust(),
             r"^Stratum TLS: handshake with 127\.0\.0\.1 failed \(is it a TLS port\?\): "),
        ]
        for what, url, options, line in cases:
            with self.subTest(what):
                miner = self.start_miner(url, "-R", "1", *options)
                self.assertIsNotNone(miner.wait_log(line), miner.log())
                self.assertIsNotNone(miner.wait_log(r"^\.\.\.retry after 1 seconds$"))
                self.assertIsNotNone(miner.wait_log(line, count=2), miner.log())
                self.assertIsNone(miner.process.poll())
                miner.stop()
        self.assertTrue(any(c.tls_error for c in tls_pool.connections))


class DumpTest(TlsTest):
    def test_the_password_is_in_no_dump(self):
        pool = self.start_tls_pool()
        miner = self.start_miner(pool, "-P", "-D", *self.trust(), password=PASSWORD)
        self.wait_valid_shares(pool, 1)
        self.assertIsNotNone(miner.wait_log(r"^accepted: 1/1"))
        authorize = pool.wait_line(pool.current(), lambda v: v.get("method") == "mining.authorize")
        self.assertEqual(authorize["params"], ["worker1", PASSWORD])
        log = miner.log()
        self.assertTrue(any(l.startswith("> ") and "mining.submit" in l for l in log), log[-5:])
        self.assertEqual([l for l in log if PASSWORD in l], [])


class ReconnectTest(TlsTest):
    def test_a_reconnection_stays_inside_tls(self):
        first = self.start_tls_pool()
        second = self.start_tls_pool()
        url = first.url.replace("stratum+ssl", "stratum+tls")
        miner = self.start_miner(url, *self.trust())
        self.probe(first, 11)
        first.call("client.reconnect", ["127.0.0.1", second.port])
        target = "stratum+tls://127.0.0.1:%d" % second.port
        self.assertIsNotNone(miner.wait_log("^Server requested reconnection to %s$" % target.replace("+", r"\+")))
        connection = self.probe(second, 12)
        self.assertTrue(connection.tls_version.startswith("TLS"), connection.tls_version)
        self.wait_valid_shares(second, 1)


class ProxyTest(TlsTest):
    def test_a_tls_connection_through_a_proxy(self):
        for scheme in ("http", "socks5"):
            with self.subTest(scheme=scheme):
                pool = self.start_tls_pool()
                proxy = TunnelProxy()
                self.addCleanup(proxy.stop)
                miner = self.start_miner(pool, "-x", "%s://127.0.0.1:%d" % (scheme, proxy.port), *self.trust(),
                                         password=PASSWORD)
                records = self.wait_valid_shares(pool, 1)
                self.assertTrue(records[0]["valid"], records)
                self.assertEqual(proxy.targets, ["127.0.0.1:%d" % pool.port])
                # The proxy relayed the session, and saw none of it in clear.
                traffic = bytes(proxy.traffic)
                self.assertGreater(len(traffic), 1000)
                for clear in (b"mining.subscribe", b"mining.submit", PASSWORD.encode()):
                    self.assertNotIn(clear, traffic)
                miner.stop()


class LineLimitTest(TlsTest):
    def test_an_endless_line_inside_tls_is_cut_at_the_limit(self):
        check_endless_line(self, EndlessLinePool(tls_server_context(*self.files["pool"])), *self.trust())


if __name__ == "__main__":
    unittest.main()
