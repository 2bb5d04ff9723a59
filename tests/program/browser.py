"""Headless Chromium under Selenium for the tests of the dashboard page: Debian's chromium,
chromium-driver and python3-selenium (scripts/install-deps.sh installs them).

The python3 first on PATH may not be Debian's and then cannot import Debian's selenium: the
script that imports this module is then run again by /usr/bin/python3."""

import json
import os
import sys
import urllib.parse

DEBIAN_PYTHON = "/usr/bin/python3"
DRIVER = "/usr/bin/chromedriver"
BROWSERS = ("/usr/lib/chromium/chromium", "/usr/bin/chromium")

try:
    import selenium  # noqa: F401
except ImportError:
    if os.path.realpath(sys.executable) != os.path.realpath(DEBIAN_PYTHON) and os.access(DEBIAN_PYTHON, os.X_OK):
        sys.stdout.flush()
        os.execv(DEBIAN_PYTHON, [DEBIAN_PYTHON, os.path.abspath(sys.argv[0])] + sys.argv[1:])
    print("selenium cannot be imported (Debian's python3-selenium: scripts/install-deps.sh installs it)")
    print("0 passed, 1 failed")
    sys.exit(1)

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

LOOPBACK_HOSTS = {"127.0.0.1", "localhost", "::1", "[::1]"}
PHONE = {"width": 390, "height": 844, "deviceScaleFactor": 2, "mobile": True}


def missing():
    """What is missing to run a browser, or None."""
    if not os.access(DRIVER, os.X_OK):
        return "%s not found (Debian's chromium-driver)" % DRIVER
    if not any(os.access(b, os.X_OK) for b in BROWSERS):
        return "chromium not found (Debian's chromium)"
    return None


def start(width=1280, height=900):
    """A headless Chromium that keeps its console and network logs; quit() it."""
    options = webdriver.ChromeOptions()
    options.binary_location = next(b for b in BROWSERS if os.access(b, os.X_OK))
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                 "--window-size=%d,%d" % (width, height), "--no-first-run", "--no-default-browser-check",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-extensions", "--disable-default-apps", "--metrics-recording-only",
                 "--password-store=basic", "--use-mock-keychain"):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    driver = webdriver.Chrome(service=Service(executable_path=DRIVER), options=options)
    driver.set_page_load_timeout(30)
    driver.set_script_timeout(30)
    return driver


def emulate_phone(driver):
    """The viewport of a phone 390 CSS pixels wide, from now on."""
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", PHONE)


def metric(driver, name):
    return driver.find_element(By.CSS_SELECTOR, '[data-metric="%s"]' % name)


def rows(driver, name):
    """The shown texts of the cells of each row (tr, or li items) in the element of
    data-metric name, read at once: the page's refresh replaces the rows."""
    return driver.execute_script("""
        const root = document.querySelector('[data-metric="' + arguments[0] + '"]');
        const rows = root.matches('tr') ? [root] : [...root.querySelectorAll('tr, li')];
        return rows.map(r => r.matches('li') ? r.innerText : [...r.children].map(c => c.innerText));""", name)


def wait_for(driver, condition, limit):
    """Waits until condition(driver) is true (returned), at most limit seconds."""
    return WebDriverWait(driver, limit, poll_frequency=0.2).until(lambda d: condition(d))


def console_problems(driver):
    """The console's warnings and errors since the last call (a CSP violation is an error)."""
    return [entry for entry in driver.get_log("browser") if entry.get("level") in ("SEVERE", "WARNING")]


def requested_urls(driver):
    """Every URL the page asked for since the last call: the network log's requests and the
    page's own resource timing."""
    urls = []
    for entry in driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message.get("method") == "Network.requestWillBeSent":
            urls.append(message["params"]["request"]["url"])
    urls += driver.execute_script("return performance.getEntriesByType('resource').map(e => e.name)")
    urls.append(driver.current_url)
    return urls


def foreign(urls):
    """The URLs that would leave the host: any but loopback HTTP(S) and data:/about:."""
    out = []
    for url in urls:
        parts = urllib.parse.urlsplit(url)
        if parts.scheme in ("data", "about", "blob"):
            continue
        if parts.scheme not in ("http", "https", "ws", "wss") or parts.hostname not in LOOPBACK_HOSTS:
            out.append(url)
    return out


def layout_problems(driver):
    """What does not fit the viewport's width: the page scrolling sideways, a card (or the
    header) reaching past the right edge, a table that must be scrolled."""
    return driver.execute_script("""
        const width = document.documentElement.clientWidth;
        const problems = [];
        if (document.documentElement.scrollWidth > width)
            problems.push('page is ' + document.documentElement.scrollWidth + ' px wide in ' + width);
        for (const node of document.querySelectorAll('header, .card')) {
            const box = node.getBoundingClientRect();
            if (box.width > 0 && (box.left < 0 || box.right > width + 0.5))
                problems.push((node.querySelector('h2') || node).textContent.trim().slice(0, 30) +
                              ': ' + box.left + '..' + box.right);
        }
        for (const node of document.querySelectorAll('.scroll'))
            if (node.scrollWidth > node.clientWidth)
                problems.push('a table needs ' + node.scrollWidth + ' px in ' + node.clientWidth);
        return problems;""")
