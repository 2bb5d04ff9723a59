"""A stand-in for the miner's API server that serves the built dashboard page and canned JSON,
for the tests of the page's script alone (tests/program/test_dashboard_page.py).

    python3 dashboard_fake.py BUILD_DIR

serves the realistic state of realistic_summary() on 127.0.0.1 until interrupted, to look at
the page by hand."""

import http.server
import json
import os
import re
import sys
import threading
import time


def built_page(bin_dir):
    """(page bytes, CSP header) as the build embedded them."""
    folder = os.path.join(bin_dir, "embedded")
    with open(os.path.join(folder, "tollard_dashboard.html"), "rb") as f:
        page = f.read()
    with open(os.path.join(folder, "tollard_dashboard.cpp")) as f:
        csp = re.search(r'tollard_dashboard_csp\[\] = "([^"]*)";', f.read()).group(1)
    return page, csp


class FakeMiner(http.server.ThreadingHTTPServer):
    """Serves "/", "/api/summary" and "/api/history" on 127.0.0.1 at any free port; with
    token set, the two API paths want "Authorization: Bearer TOKEN". Records every request."""

    daemon_threads = True

    def __init__(self, page, csp, summary, history, token=None):
        super().__init__(("127.0.0.1", 0), Handler)
        self.page, self.csp, self.summary, self.history, self.token = page, csp, summary, history, token
        self.requests = []  # (path, Authorization header or None)
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)
        self.thread.start()

    @property
    def url(self):
        return "http://127.0.0.1:%d/" % self.server_address[1]

    def stop(self):
        self.shutdown()
        self.server_close()
        self.thread.join(10)


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body, content_type, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        server = self.server
        path = self.path.split("?")[0]
        with server.lock:
            server.requests.append((path, self.headers.get("Authorization")))
            token, summary, history = server.token, server.summary, server.history
        if path == "/":
            return self.answer(200, server.page, "text/html; charset=utf-8",
                               [("Content-Security-Policy", server.csp), ("X-Content-Type-Options", "nosniff")])
        if path not in ("/api/summary", "/api/history"):
            return self.answer(404, b'{"error":"not found"}', "application/json")
        if token is not None and self.headers.get("Authorization") != "Bearer " + token:
            return self.answer(401, b'{"error":"unauthorized"}', "application/json",
                               [("WWW-Authenticate", "Bearer")])
        body = summary if path == "/api/summary" else history
        self.answer(200, json.dumps(body).encode(), "application/json")


def realistic_summary(now, devices=4):
    """A CPU build on four threads mining at a Stratum pool with a backup for four hours."""
    rates = [741200.0, 738900.0, 744100.0, 736500.0][:devices]
    return {
        "version": "2.4", "uptime": 15843, "hashes": 46701234567,
        "hashrate": {"total": {"10s": sum(rates), "60s": sum(rates) * 0.998, "15m": sum(rates) * 0.994},
                     "devices": [{"10s": r, "60s": r * 0.998, "15m": r * 0.994} for r in rates]},
        "shares": {"accepted": 412, "rejected": 3, "stale": 1, "invalid": 0,
                   "last_reject_reason": "low difficulty share", "last_share": now - 12, "expected": 420.6},
        "pool": {"url": "stratum+tcp://pool.example:3333", "protocol": "stratum", "tls": False, "connected": True,
                 "difficulty": 0.5, "connection_uptime": 15790, "reconnects": 1, "latency_ms": 38.4,
                 "pools": [{"url": "stratum+tcp://pool.example:3333", "protocol": "stratum", "active": True,
                            "accepted": 412, "rejected": 3},
                           {"url": "stratum+ssl://backup.example:3334", "protocol": "stratum", "active": False,
                            "accepted": 0, "rejected": 0}]},
        "devices": [{"index": i, "name": "CPU device %d" % i, "bus_id": None,
                     "hashrate": {"10s": r, "60s": r * 0.998, "15m": r * 0.994},
                     "accepted": 103 - i, "rejected": 1 if i < 3 else 0} for i, r in enumerate(rates)],
    }


def realistic_history(now, count=90):
    """count samples 10 s apart, oldest first, the rate wandering as on a shared machine."""
    samples = []
    for i in range(count):
        wobble = ((i * 37) % 11 - 5) * 9000.0 + (60000.0 if 30 <= i < 38 else 0.0)
        warming = 180000.0 if i < 4 else 0.0
        samples.append({"time": now - 10 * (count - 1 - i), "hashrate": 2960000.0 - warming + wobble,
                        "accepted": 412 * i // count, "rejected": 3 * i // count, "stale": 0})
    return {"interval": 10, "samples": samples}


if __name__ == "__main__":
    page, csp = built_page(sys.argv[1])
    now = int(time.time())
    fake = FakeMiner(page, csp, realistic_summary(now), realistic_history(now))
    print(fake.url, flush=True)
    try:
        fake.thread.join()
    except KeyboardInterrupt:
        fake.stop()
