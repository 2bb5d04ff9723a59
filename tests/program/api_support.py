"""What the tests of the monitoring API share: a running tollard whose log is collected, its
configuration file with the API members, the port from its start-up line, and plain HTTP
requests to it (loopback only, bounded in time)."""

import http.client
import json
import os
import re
import signal
import subprocess
import tempfile
import threading
import time

import harness

PROGRAM = harness.program("tollard")
STAMP = re.compile(r"^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] ")
LISTENING = re.compile(r"^API listening on http://(127\.0\.0\.1|\[::1\]):(\d+)/$")
REQUEST_LIMIT = 20.0  # seconds for one answer, generous for a sanitizer build on two cores
# Seconds to wait for shares: the miner mines at idle priority, and beside other tests on a
# loaded machine under a sanitizer a share can take long; a working miner's come in seconds.
SHARE_LIMIT = 120.0


class Miner:
    """A running tollard; its log lines (stamps removed) are collected as they come."""

    def __init__(self, args, config):
        handle, self.config_path = tempfile.mkstemp(prefix="tollard-api-", suffix=".json")
        with os.fdopen(handle, "w") as f:
            json.dump(config, f)
        self.process = subprocess.Popen([PROGRAM] + args + ["-c", self.config_path], stdin=subprocess.DEVNULL,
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

    def wait_log(self, pattern, limit=30.0):
        """The first log line matching the regular expression, or None after limit seconds."""
        deadline = time.monotonic() + limit
        with self.changed:
            while True:
                for line in self.lines:
                    if re.search(pattern, line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or (self.process.poll() is not None and not self.reader.is_alive()):
                    return None
                self.changed.wait(min(left, 0.2))

    def log(self):
        with self.changed:
            return list(self.lines)

    def api_port(self, limit=30.0):
        line = self.wait_log(LISTENING.pattern, limit)
        return int(LISTENING.match(line).group(2)) if line else None

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
        self.process.wait(timeout=30)
        self.reader.join(timeout=5)
        self.process.stderr.close()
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
