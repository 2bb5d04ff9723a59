"""What the tests of the monitoring API share: a running tollard whose log is collected, its
configuration file with the API members, the port from its start-up line, and plain HTTP
requests to it (loopback only, bounded in time)."""

import http.client
import json
import os
import re
import tempfile
import time

import test_stratum
from test_stratum import PROGRAM, SHARE_LIMIT  # noqa: F401 (for the API tests)

LISTENING = re.compile(r"^API listening on http://(127\.0\.0\.1|\[::1\]):(\d+)/$")
REQUEST_LIMIT = 20.0  # seconds for one answer, generous for a sanitizer build on two cores


class Miner(test_stratum.Miner):
    """A running tollard with the configuration file config; its log is collected as the
    Stratum tests' miner collects it."""

    def __init__(self, args, config):
        handle, self.config_path = tempfile.mkstemp(prefix="tollard-api-", suffix=".json")
        with os.fdopen(handle, "w") as f:
            json.dump(config, f)
        super().__init__(list(args) + ["-c", self.config_path])

    def wait_log(self, pattern, limit=30.0, count=1):
        return super().wait_log(pattern, limit, count)

    def api_port(self, limit=30.0):
        line = self.wait_log(LISTENING.pattern, limit)
        return int(LISTENING.match(line).group(2)) if line else None

    def stop(self):
        super().stop()
        os.unlink(self.config_path)


def request(port, path, method="GET", token=None, headers=None, body=None, host="127.0.0.1"):
    """(status, headers as a dict with lower-case names, body bytes) of one request."""
    connection = http.client.HTTPConnection(host, port, timeout=REQUEST_LIMIT)
    try:
        sent = dict(headers or {})
        if token is not None:
            sent["Authorization"] = "Bearer " + token
        connection.request(method, path, body=body, headers=sent)
        answer = connection.getresponse()
        return answer.status, {k.lower(): v for k, v in answer.getheaders()}, answer.read()
    finally:
        connection.close()


def summary(port, token=None):
    status, _, body = request(port, "/api/summary", token=token)
    assert status == 200, status
    return json.loads(body)


def wait_until(predicate, limit):
    """predicate()'s first true value, or None after limit seconds."""
    deadline = time.monotonic() + limit
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(0.2)
