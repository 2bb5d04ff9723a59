"""Unit tests of the dashboard page's script on canned data, in headless Chromium.

The page as the build embeds it ($TOLLARD_BIN_DIR/embedded/tollard_dashboard.html) is served by
a stand-in for the API server (dashboard_fake.py) with the Content-Security-Policy the program
sends; the tests set the JSON it answers and read the page by its data-metric attributes:
units of the rates, members that are null or absent, hostile text from a pool shown as text,
a phone's width, the token from the address's fragment or the form, and the refresh.
The page against the real program is test_dashboard.py.

TOLLARD_SCREENSHOT=FILE saves a picture of the realistic state (docs/dashboard.png).
"""

import os
import re
import sys
import time
import unittest

import browser
import dashboard_fake
import harness

REFRESH_LIMIT = 20  # seconds for the page to show new data (it refreshes every 5 s)
LOAD_LIMIT = 20


class page_test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.page, cls.csp = dashboard_fake.built_page(harness.BIN_DIR)
        cls.driver = browser.start()

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()

    def serve(self, summary, history, token=None):
        fake = dashboard_fake.FakeMiner(self.page, self.csp, summary, history, token)
        self.addCleanup(fake.stop)
        browser.console_problems(self.driver)
        browser.requested_urls(self.driver)
        return fake

    def load(self, url):
        self.driver.get(url)
        return browser.wait_for(self.driver, lambda d: d.execute_script("return document.readyState") == "complete",
                                LOAD_LIMIT)

    def text(self, name):
        return browser.metric(self.driver, name).text

    def wait_text(self, name, pattern, limit=LOAD_LIMIT):
        """Waits until the element's text matches pattern; returns the text."""
        try:
            browser.wait_for(self.driver, lambda d: re.fullmatch(pattern, self.text(name)), limit)
        except Exception:
            self.fail("%s: %r does not match %r" % (name, self.text(name), pattern))
        return self.text(name)

    def plot_points(self):
        """The polyline's points as (x, y) and the number of samples the plot says it drew."""
        plot = browser.metric(self.driver, "hashrate-plot")
        points = plot.find_element(browser.By.TAG_NAME, "polyline").get_attribute("points").split()
        return [tuple(float(v) for v in p.split(",")) for p in points], int(plot.get_attribute("data-points") or 0)

    def assert_clean(self, allowed=()):
        """No console warning or error but those matching allowed; no request off the host."""
        problems = [e["message"] for e in browser.console_problems(self.driver)
                    if not any(re.search(a, e["message"]) for a in allowed)]
        self.assertEqual(problems, [])
        self.assertEqual(browser.foreign(browser.requested_urls(self.driver)), [])

    def test_realistic_state(self):
        now = int(time.time())
        fake = self.serve(dashboard_fake.realistic_summary(now), dashboard_fake.realistic_history(now))
        self.load(fake.url)
        self.assertEqual(self.wait_text("hashrate", r".+/s"), "2.96 MH/s")
        shown = {name: self.text(name) for name in
                 ("hashrate-60s", "hashrate-15m", "hashes", "uptime", "accepted", "rejected", "stale", "invalid",
                  "expected", "accept-ratio", "last-reject-reason", "pool-url", "pool-state", "pool-protocol",
                  "pool-difficulty", "pool-connection-uptime", "pool-reconnects", "pool-latency", "status", "version")}
        self.assertEqual(shown, {
            "hashrate-60s": "2.95 MH/s", "hashrate-15m": "2.94 MH/s", "hashes": "46,701,234,567", "uptime": "4h 24m",
            "accepted": "412", "rejected": "3", "stale": "1", "invalid": "0", "expected": "420.6",
            "accept-ratio": "99.3 % accepted", "last-reject-reason": "low difficulty share",
            "pool-url": "stratum+tcp://pool.example:3333", "pool-state": "connected", "pool-protocol": "stratum, no TLS",
            "pool-difficulty": "0.5", "pool-connection-uptime": "4h 23m", "pool-reconnects": "1",
            "pool-latency": "38.4 ms", "status": "connected", "version": "2.4"})
        ago = re.fullmatch(r"\d\d:\d\d:\d\d \((\d+)s ago\)", self.text("last-share"))
        self.assertTrue(ago and int(ago.group(1)) >= 12, self.text("last-share"))
        devices = browser.rows(self.driver, "devices")
        self.assertEqual(len(devices), 4)
        self.assertEqual(devices[0], ["0", "CPU device 0", "741 kH/s", "740 kH/s", "737 kH/s", "103 / 1"])
        self.assertEqual(browser.rows(self.driver, "pools"), ["\u25cf stratum+tcp://pool.example:3333\nstratum, 412 accepted, 3 rejected",
                         "\u25cb stratum+ssl://backup.example:3334\nstratum, 0 accepted, 0 rejected"])

        # The plot: one point per sample, left to right in time, the fastest sample highest.
        points, drawn = self.plot_points()
        samples = dashboard_fake.realistic_history(now)["samples"]
        self.assertEqual((len(points), drawn), (90, 90))
        xs = [x for x, _ in points]
        self.assertEqual((xs[0], xs[-1]), (0.0, 600.0))
        self.assertEqual(xs, sorted(xs))
        ys = [y for _, y in points]
        fastest = max(range(90), key=lambda i: samples[i]["hashrate"])
        self.assertEqual(min(ys), ys[fastest])
        self.assertTrue(all(0 <= y <= 180 for y in ys), ys)
        self.assertEqual(self.text("plot-note"), "90 samples")
        self.assertEqual(self.text("plot-start"), "\u221214m 50s")
        self.assert_clean()
        shot = os.environ.get("TOLLARD_SCREENSHOT")
        if shot:
            height = self.driver.execute_script("return document.documentElement.scrollHeight")
            self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                        {"width": 1200, "height": height, "deviceScaleFactor": 1, "mobile": False})
            self.addCleanup(self.driver.execute_cdp_cmd, "Emulation.clearDeviceMetricsOverride", {})
            self.driver.save_screenshot(shot)

    def test_rates_get_units(self):
        now = int(time.time())
        summary = dashboard_fake.realistic_summary(now)
        cases = [(0.0, "0 H/s"), (512.4, "512 H/s"), (999.4, "999 H/s"), (999.6, "1.00 kH/s"),
                 (741234.0, "741 kH/s"), (999.7e3, "1.00 MH/s"), (2.96e6, "2.96 MH/s"), (12.34e9, "12.3 GH/s"),
                 (None, "\u2014")]
        summary["devices"] = [{"index": i, "name": "d%d" % i, "hashrate": {"10s": rate, "60s": None, "15m": None}}
                              for i, (rate, _) in enumerate(cases)]
        summary["devices"][0].update(accepted=7)
        fake = self.serve(summary, {"interval": 10, "samples": []})
        self.load(fake.url)
        self.wait_text("hashrate", r".+/s")
        self.assertEqual([(c[1], c[2], c[3], c[5]) for c in browser.rows(self.driver, "devices")],
                         [("d%d" % i, shown, "\u2014", "7 / \u2014" if i == 0 else "\u2014")
                          for i, (_, shown) in enumerate(cases)])
        self.assert_clean()

    def test_null_and_absent_members_then_the_refresh(self):
        # Benchmark mode before the first rate: no pool, every figure null or missing.
        summary = {"version": "2.4", "uptime": 3, "hashes": 0,
                   "hashrate": {"total": {"10s": None, "60s": None, "15m": None}, "devices": []},
                   "shares": {"accepted": 0, "rejected": 0, "last_reject_reason": None, "last_share": None},
                   "pool": {"url": None, "protocol": None, "tls": None, "connected": False, "difficulty": None},
                   "devices": [{"index": 0, "name": "CPU device 0", "bus_id": None,
                                "hashrate": {"10s": None, "60s": None, "15m": None}},
                               {"index": 1}]}
        fake = self.serve(summary, {"interval": 10, "samples": [{"time": 1, "hashrate": None}]})
        self.load(fake.url)
        self.wait_text("status", "benchmark")
        dash = "\u2014"
        self.assertEqual({n: self.text(n) for n in ("hashrate", "hashrate-10s", "accept-ratio", "stale", "invalid",
                                                    "expected", "last-share", "last-reject-reason", "pool-url",
                                                    "pool-state", "pool-difficulty", "pool-latency", "pool-reconnects")},
                         {"hashrate": dash, "hashrate-10s": dash, "accept-ratio": "no shares yet", "stale": dash, "invalid": dash,
                          "expected": dash, "last-share": dash, "last-reject-reason": dash, "pool-url": dash,
                          "pool-state": "no pool (benchmark)", "pool-difficulty": dash, "pool-latency": dash,
                          "pool-reconnects": dash})
        self.assertEqual([r[1] for r in browser.rows(self.driver, "devices")], ["CPU device 0", dash])
        self.assertEqual(self.plot_points(), ([], 0))
        self.assertEqual(self.text("plot-note"), "no samples yet")

        # The next refresh shows what the miner knows by then, a whole other shape included:
        # one sample, a bare summary.
        with fake.lock:
            fake.summary = {"hashrate": {"total": {"10s": None, "60s": 1530000.0}}, "pool": None, "devices": None}
            fake.history = {"interval": 10, "samples": [{"time": 1000, "hashrate": 1530000.0}]}
        self.assertEqual(self.wait_text("hashrate", r".+/s", REFRESH_LIMIT), "1.53 MH/s")
        browser.wait_for(self.driver, lambda d: self.plot_points()[1] == 1, REFRESH_LIMIT)
        points, _ = self.plot_points()
        self.assertEqual(points[0][0], 600.0)
        self.assertEqual((self.text("accepted"), self.text("accept-ratio")), (dash, dash))
        self.assertEqual(self.text("version"), "")

        # An answer of another shape altogether shows nothing; a miner that stops answering
        # is shown as such.
        with fake.lock:
            fake.summary = "not an object"
            fake.history = []
        self.wait_text("hashrate", dash, REFRESH_LIMIT)
        fake.stop()
        self.wait_text("status", "miner not answering", REFRESH_LIMIT)
        self.assert_clean(allowed=[r"ERR_CONNECTION_REFUSED"])

    def test_text_from_the_pool_is_shown_as_text(self):
        now = int(time.time())
        hostile = {
            "last_reject_reason": '<img src=x onerror="window.pwned=1">low diff</td></tr><script>window.pwned=2</script>',
            "url": 'stratum+tcp://"><svg onload="window.pwned=3">',
            "name": "<b>GPU</b> &amp; <i>x</i>",
            "gpu": '<iframe src="http://192.0.2.1/"></iframe>',
        }
        summary = dashboard_fake.realistic_summary(now, devices=1)
        summary["shares"]["last_reject_reason"] = hostile["last_reject_reason"]
        summary["pool"]["url"] = hostile["url"]
        summary["pool"]["pools"][0]["url"] = hostile["url"]
        summary["devices"][0]["name"] = hostile["name"]
        summary["gpus"] = [{"name": hostile["gpu"], "bus_id": "0000:01:00.0", "temperature": 61, "fan": None}]
        fake = self.serve(summary, dashboard_fake.realistic_history(now, 3))
        self.load(fake.url)
        self.wait_text("hashrate", r".+/s")
        self.assertEqual(self.text("last-reject-reason"), hostile["last_reject_reason"])
        self.assertEqual(self.text("pool-url"), hostile["url"])
        self.assertEqual(browser.rows(self.driver, "devices")[0][1], hostile["name"])
        self.assertEqual(browser.rows(self.driver, "gpus"), [[hostile["gpu"], "0000:01:00.0", "61", "\u2014"]])
        self.assertEqual(browser.rows(self.driver, "gpu-head"), [["name", "bus id", "temperature", "fan"]])
        # None of it became an element, and no script of it ran.
        self.assertEqual(self.driver.execute_script(
            "return document.querySelectorAll('main img, main svg:not([data-metric]), main b, main i, main iframe, main script').length"), 0)
        self.assertIsNone(self.driver.execute_script("return window.pwned === undefined ? null : window.pwned"))
        self.assert_clean()

    def test_phone_width(self):
        now = int(time.time())
        summary = dashboard_fake.realistic_summary(now)
        summary["pool"]["url"] = "stratum+tcp://a-pool-with-a-rather-long-host-name.example.com:3333"
        summary["shares"]["last_reject_reason"] = "job not found (the job id a pool sent minutes before)" * 2
        summary["pools"] = summary["pool"].pop("pools")  # the list beside the pool, not in it
        fake = self.serve(summary, dashboard_fake.realistic_history(now))
        browser.emulate_phone(self.driver)
        self.addCleanup(self.driver.execute_cdp_cmd, "Emulation.clearDeviceMetricsOverride", {})
        self.load(fake.url)
        self.wait_text("hashrate", r".+/s")
        self.assertEqual(self.driver.execute_script("return document.documentElement.clientWidth"), 390)
        self.assertEqual(browser.layout_problems(self.driver), [])
        # One column: every card starts at the same left edge, each below the one before.
        boxes = self.driver.execute_script(
            "return [...document.querySelectorAll('.card:not([hidden])')].map(c => c.getBoundingClientRect())"
            ".map(b => [b.left, b.top, b.bottom])")
        self.assertEqual(len({round(b[0]) for b in boxes}), 1, boxes)
        self.assertTrue(all(boxes[i][2] <= boxes[i + 1][1] for i in range(len(boxes) - 1)), boxes)
        # The big figures stay legible.
        size = self.driver.execute_script(
            "return parseFloat(getComputedStyle(document.querySelector('[data-metric=hashrate]')).fontSize)")
        self.assertGreaterEqual(size, 24)
        self.assertEqual(len(browser.rows(self.driver, "pools")), 2)
        self.assert_clean()

    def test_token_from_the_fragment_then_from_the_form(self):
        now = int(time.time())
        fake = self.serve(dashboard_fake.realistic_summary(now), dashboard_fake.realistic_history(now), token="s3cr3t/+=")
        # Asked for, without one.
        self.load(fake.url)
        self.wait_text("status", "token needed")
        self.assertTrue(self.driver.find_element(browser.By.CSS_SELECTOR, '[data-card="token"]').is_displayed())
        self.assertEqual(self.text("hashrate"), "\u2014")

        # From the fragment: sent with every request, kept in the tab, gone from the address.
        with fake.lock:
            fake.requests.clear()
        self.load(fake.url + "#token=s3cr3t%2F%2B%3D")
        self.wait_text("hashrate", r".+/s")
        self.assertNotIn("token", self.driver.current_url)
        self.assertFalse(self.driver.find_element(browser.By.CSS_SELECTOR, '[data-card="token"]').is_displayed())
        with fake.lock:
            api = [(p, a) for p, a in fake.requests if p.startswith("/api/")]
        self.assertEqual(sorted(set(api)), [("/api/history", "Bearer s3cr3t/+="), ("/api/summary", "Bearer s3cr3t/+=")])
        self.driver.get(fake.url)
        self.wait_text("hashrate", r".+/s")

        # A token the miner no longer takes: the page asks again, and the form's token serves.
        with fake.lock:
            fake.token = "another one"
        self.wait_text("status", "token needed", REFRESH_LIMIT)
        self.assertIn("refused", self.text("token-message"))
        field = self.driver.find_element(browser.By.CSS_SELECTOR, '[data-form="token"] input')
        field.send_keys("another one")
        self.driver.find_element(browser.By.CSS_SELECTOR, '[data-form="token"] button').click()
        self.wait_text("status", "connected")
        self.assertEqual(self.driver.execute_script("return sessionStorage.getItem('tollard-api-token')"), "another one")
        self.assert_clean(allowed=[r"status of 401"])


def main():
    problem = browser.missing()
    if problem:
        print(problem)
        print("0 passed, 1 failed")
        return 1
    page = os.path.join(harness.BIN_DIR, "embedded", "tollard_dashboard.html")
    if not os.path.exists(page):
        print("%s not found: the build embeds the page there" % page)
        print("0 passed, 1 failed")
        return 1
    return harness.run_module(__name__)


if __name__ == "__main__":
    sys.exit(main())
