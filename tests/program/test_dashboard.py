"""The dashboard page of the running program, in headless Chromium.

Runs $TOLLARD_BIN_DIR/tollard in benchmark mode with its API on a free loopback port and a
token, reads the port from the start-up line, and loads the page with the token in the
address's fragment, as the README tells users: the rate appears, the plot gets points, the
console stays clean and no request leaves the host. The page's script on canned answers (nulls,
hostile text, a phone's width, the token form) is test_dashboard_page.py.
"""

import json
import os
import re
import secrets
import select
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

import browser
import harness

PROGRAM = harness.program("tollard")
START_LIMIT = 30   # seconds for the start-up line on a busy machine
SHOW_LIMIT = 50    # seconds for a rate and a history sample (one at least every 10 s) to show
START_LINE = re.compile(r"API listening on http://127\.0\.0\.1:(\d+)/$")
RATE = r"\d+(\.\d+)? [kMGTP]?H/s"
SKIPPED = 77  # the exit status that CTest reports as a skipped test


def has_api_server():
    """Whether this build of tollard has the API server at all (the start-up line's text)."""
    with open(PROGRAM, "rb") as f:
        return b"API listening on" in f.read()


class running_miner:
    """tollard in benchmark mode on one thread with the API on, until stop()."""

    def __init__(self, token):
        handle, self.config = tempfile.mkstemp(suffix=".json")
        with os.fdopen(handle, "w") as f:
            json.dump({"benchmark": True, "api-listen": "127.0.0.1:0", "api-token": token}, f)
        self.process = subprocess.Popen([PROGRAM, "-c", self.config, "-t", "1", "-s", "1"], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.err = b""

    def port(self):
        """The port of the start-up line, or None when it did not come in time."""
        deadline = time.monotonic() + START_LIMIT
        fd = self.process.stderr.fileno()
        while time.monotonic() < deadline:
            for line in self.err.decode(errors="replace").split("\n")[:-1]:
                match = START_LINE.search(line)
                if match:
                    return int(match.group(1))
            ready, _, _ = select.select([fd], [], [], 0.1)
            if ready:
                chunk = os.read(fd, 1 << 16)
                if not chunk:
                    return None
                self.err += chunk
        return None

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stderr.close()
        os.unlink(self.config)


def get(url, token=None):
    request = urllib.request.Request(url, headers={"Authorization": "Bearer " + token} if token else {})
    with urllib.request.urlopen(request, timeout=10) as response:
        return response.read()


class dashboard(unittest.TestCase):
    def test_the_page_of_a_running_miner(self):
        token = secrets.token_urlsafe(18)
        miner = running_miner(token)
        self.addCleanup(miner.stop)
        port = miner.port()
        self.assertIsNotNone(port, miner.err.decode(errors="replace")[-4000:])
        base = "http://127.0.0.1:%d/" % port

        # The page needs no token and is the one the build embedded; the data does.
        with open(os.path.join(harness.BIN_DIR, "embedded", "tollard_dashboard.html"), "rb") as f:
            self.assertEqual(get(base), f.read())
        with self.assertRaises(urllib.error.HTTPError) as refused:
            get(base + "api/summary")
        self.assertEqual(refused.exception.code, 401)

        driver = browser.start()
        self.addCleanup(driver.quit)
        driver.get(base + "#token=" + token)
        try:
            browser.wait_for(driver, lambda d: re.fullmatch(RATE, browser.metric(d, "hashrate").text)
                             and int(browser.metric(d, "hashrate-plot").get_attribute("data-points") or 0) >= 1,
                             SHOW_LIMIT)
        except Exception:
            self.fail("no rate or no plot: %r, %s points; %s" % (
                browser.metric(driver, "hashrate").text, browser.metric(driver, "hashrate-plot").get_attribute("data-points"),
                browser.console_problems(driver)))
        points = browser.metric(driver, "hashrate-plot").find_element(browser.By.TAG_NAME, "polyline").get_attribute("points")
        self.assertRegex(points, r"^\d+(\.\d)?,\d+(\.\d)?( \d+(\.\d)?,\d+(\.\d)?)+$")
        self.assertNotIn(token, driver.current_url)
        self.assertEqual(browser.metric(driver, "status").text, "benchmark")

        # One row for each device of the summary, by name.
        summary = json.loads(get(base + "api/summary", token))
        self.assertEqual([r[1] for r in browser.rows(driver, "devices")],
                         [d["name"] + (" (%s)" % d["bus_id"] if d.get("bus_id") else "") for d in summary["devices"]])

        self.assertEqual([e["message"] for e in browser.console_problems(driver)], [])
        self.assertEqual(browser.foreign(browser.requested_urls(driver)), [])
        self.assertIsNone(miner.process.poll(), "the miner runs on")


def main():
    if not os.access(PROGRAM, os.X_OK):
        print("tollard not found at %s" % PROGRAM)
        print("0 passed, 1 failed")
        return 1
    if not has_api_server():
        print("skipped: this tollard has no API server (it never says \"API listening on\")")
        return SKIPPED
    problem = browser.missing()
    if problem:
        print(problem)
        print("0 passed, 1 failed")
        return 1
    return harness.run_module(__name__)


if __name__ == "__main__":
    sys.exit(main())
