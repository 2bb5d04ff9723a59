"""Whole-program tests of the command line and start-up of tollard.

Runs $TOLLARD_BIN_DIR/tollard with the Python standard library only; every run is bounded by a
time-out, and the runs that start the miner are killed once their start-up is checked.
"""

import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import time
import unittest

BIN_DIR = os.environ.get("TOLLARD_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
PROGRAM = os.path.join(BIN_DIR, "tollard")
HINT = "Try `tollard --help' for more information.\n"
RUN_LIMIT = 20  # seconds for any one run

HELP = (
    "Usage: tollard [OPTIONS]\n"
    "Options:\n"
    "  -a, --algo=ALGO       specify the algorithm to use\n"
    "                          scrypt    scrypt(1024, 1, 1)\n"
    "                          scrypt:N  scrypt(N, 1, 1)\n"
    "                          sha256d   SHA-256d\n"
    "                          m7        M7 PoW (default)\n"
    "  -o, --url=URL         URL of mining server\n"
    "  -O, --userpass=U:P    username:password pair for mining server\n"
    "  -u, --user=USERNAME   username for mining server\n"
    "  -p, --pass=PASSWORD   password for mining server\n"
    "      --cert=FILE       certificate for mining server using SSL\n"
    "  -x, --proxy=[PROTOCOL://]HOST[:PORT]  connect through a proxy\n"
    "  -t, --threads=N       number of miner threads (default: number of processors)\n"
    "  -r, --retries=N       number of times to retry if a network call fails\n"
    "                          (default: retry indefinitely)\n"
    "  -R, --retry-pause=N   time to pause between retries, in seconds (default: 30)\n"
    "  -T, --timeout=N       timeout for long polling, in seconds (default: none)\n"
    "  -s, --scantime=N      upper bound on time spent scanning current work when\n"
    "                          long polling is unavailable, in seconds (default: 5)\n"
    "      --coinbase-addr=ADDR  payout address for solo mining\n"
    "      --coinbase-sig=TEXT  data to insert in the coinbase when possible\n"
    "      --no-longpoll     disable long polling support\n"
    "      --no-getwork      disable getwork support\n"
    "      --no-gbt          disable getblocktemplate support\n"
    "      --no-stratum      disable X-Stratum support\n"
    "      --no-redirect     ignore requests to change the URL of the mining server\n"
    "  -q, --quiet           disable per-thread hashmeter output\n"
    "  -D, --debug           enable debug output\n"
    "  -P, --protocol-dump   verbose dump of protocol-level activities\n"
    "      --benchmark       run in offline benchmark mode\n"
    "  -c, --config=FILE     load a JSON-format configuration file\n"
    "  -V, --version         display version information and exit\n"
    "  -h, --help            display this help text and exit\n"
)

STARS = "*" * 54
STAMP = r"\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] "


def run(args, argv0=None):
    """Runs tollard to its end; returns (status, stdout, stderr)."""
    done = subprocess.run([argv0 if argv0 is not None else PROGRAM] + args, executable=PROGRAM,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=RUN_LIMIT)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


class started_program:
    """A tollard run that is left running: collects its output until a pattern shows up in
    standard error (or the time-out passes), then kills it."""

    def __init__(self, args):
        self.process = subprocess.Popen([PROGRAM] + args, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out = b""
        self.err = b""

    def wait_for(self, pattern, limit=10.0):
        """True once stderr matches pattern; reads stdout meanwhile."""
        deadline = time.monotonic() + limit
        streams = {self.process.stdout.fileno(): "out", self.process.stderr.fileno(): "err"}
        while time.monotonic() < deadline:
            if re.search(pattern, self.err.decode(errors="replace"), re.M):
                return True
            ready, _, _ = select.select(list(streams), [], [], 0.1)
            for fd in ready:
                chunk = os.read(fd, 65536)
                if not chunk:
                    del streams[fd]
                    continue
                if streams[fd] == "out":
                    self.out += chunk
                else:
                    self.err += chunk
            if not streams:
                break
        return bool(re.search(pattern, self.err.decode(errors="replace"), re.M))

    def running(self):
        return self.process.poll() is None

    def cmdline(self):
        with open("/proc/%d/cmdline" % self.process.pid, "rb") as f:
            return f.read()

    def thread_names(self):
        """The names of the process's threads, as a sorted list."""
        task = "/proc/%d/task" % self.process.pid
        names = []
        for tid in os.listdir(task):
            try:
                with open("%s/%s/comm" % (task, tid)) as f:
                    names.append(f.read().strip())
            except FileNotFoundError:
                pass
        return sorted(names)

    def stop(self):
        if self.running():
            self.process.send_signal(signal.SIGKILL)
        self.process.wait(timeout=RUN_LIMIT)
        self.process.stdout.close()
        self.process.stderr.close()


def write_config(test, text):
    handle, path = tempfile.mkstemp(prefix="tollard-cli-", suffix=".json")
    with os.fdopen(handle, "w") as f:
        f.write(text)
    test.addCleanup(os.unlink, path)
    return path


def expected_banner():
    lines = [STARS, "", "Vandrel-Grindwell v1.0.b2.beta", "Testing version, use it as your own risks.",
             "Credits:"]
    return lines


class no_url(unittest.TestCase):
    def test_two_lines_on_standard_error(self):
        for argv0 in (PROGRAM, "tollard", "./some/where/tollard"):
            status, out, err = run([], argv0)
            self.assertEqual(status, 1, argv0)
            self.assertEqual(out, "", argv0)
            self.assertEqual(err, "%s: no URL supplied\n%s" % (argv0, HINT), argv0)
        # An empty program name gives way to the program's own.
        self.assertEqual(run([], ""), (1, "", "tollard: no URL supplied\n" + HINT))

    def test_options_without_url_still_refused(self):
        status, out, err = run(["-t", "2", "-D"])
        self.assertEqual((status, out), (1, ""))
        self.assertEqual(err, "%s: no URL supplied\n%s" % (PROGRAM, HINT))


class help_and_version(unittest.TestCase):
    def test_help_text_byte_for_byte(self):
        for args in (["-h"], ["/h"], ["-Dh"], ["-t", "2", "-h", "-z"]):
            status, out, err = run(args)
            self.assertEqual((status, err), (0, ""), args)
            self.assertEqual(out, HELP, args)
        self.assertEqual(HELP.count("\n"), 34)

    def test_help_from_a_configuration_file(self):
        path = write_config(self, '{"help": true}')
        self.assertEqual(run(["-c", path]), (0, HELP, ""))

    def test_version(self):
        status, out, err = run(["-V"])
        self.assertEqual((status, err), (0, ""))
        self.assertRegex(out, r"\Aveltrum 2\.4\n built on (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                              r"[1-9]\d? \d{4}\n features:\nlibcurl/\S+[^\n]*\n\Z")


class option_errors(unittest.TestCase):
    def test_refusals(self):
        cases = [
            (["-z"], HINT),
            (["-a", "m7"], HINT),
            (["-t", "0", "-o", "host:1"], HINT),
            (["-s", "0"], HINT),
            (["-t"], HINT),
            (["--benchmark"], HINT),
            (["--url=http://host:1"], HINT),
            (["-z", "-h"], HINT),
            (["-o", "host:1", "extra"], "{0}: unsupported non-option argument -- 'extra'\n" + HINT),
            (["-", "extra"], "{0}: unsupported non-option argument -- 'extra'\n" + HINT),
            (["-o", "ftp://host:21"], "{0}: unknown protocol -- 'ftp://host:21'\n" + HINT),
            # Credentials in front of "://" are masked in the message as the others are.
            (["-o", "u:secret@h/x://y"], "{0}: unknown protocol -- 'u:x@h/x://y'\n" + HINT),
            (["-o", "u:secret@ftp://h"], "{0}: unknown protocol -- 'u:x@ftp://h'\n" + HINT),
            (["-o", "/path/only"], "{0}: invalid URL -- '/path/only'\n" + HINT),
            (["-O", "nocolon"], "{0}: invalid username:password pair -- 'nocolon'\n" + HINT),
            (["-c", "/nonexistent/tollard.json"],
             "{0}: unable to open /nonexistent/tollard.json: No such file or directory\n"),
        ]
        for args, expected in cases:
            status, out, err = run(args)
            self.assertEqual((status, out), (1, ""), args)
            self.assertEqual(err, expected.format(PROGRAM), args)

    def test_configuration_file_refusals(self):
        cases = [
            ('{"threads": 2}', "{0}: invalid argument for option 'threads'\n"),
            ('{"quiet": false}', "{0}: invalid argument for option 'quiet'\n"),
            ('{"config": "other.json"}', "{0}: {1}: option 'config' not allowed here\n"),
            ('[1]', "{0}: \n"),
            ('{"coinbase-sig": "%s"}' % ("s" * 101), "{0}: coinbase signature too long\n" + HINT),
        ]
        for text, expected in cases:
            path = write_config(self, text)
            status, out, err = run(["-c", path])
            self.assertEqual((status, out), (1, ""), text)
            self.assertEqual(err, expected.format(PROGRAM, path), text)

    def test_malformed_configuration_names_file_and_line(self):
        path = write_config(self, '{\n "threads": "2",\n}\n')
        status, out, err = run(["-c", path])
        self.assertEqual((status, out), (1, ""))
        self.assertRegex(err, r"\A%s: %s:3: [^\n]+\n\Z" % (re.escape(PROGRAM), re.escape(path)))


class start_up(unittest.TestCase):
    def start(self, args):
        program = started_program(args)
        self.addCleanup(program.stop)
        return program

    def check_banner(self, out):
        lines = out.split("\n")
        self.assertGreaterEqual(len(lines), 14, out)
        self.assertEqual(lines[:5], expected_banner())
        for i in (5, 6, 7):
            self.assertTrue(lines[i].startswith("\t") and len(lines[i]) > 1, lines[i])
        self.assertEqual(lines[8], "")
        self.assertTrue(lines[9].startswith("\t") and len(lines[9]) > 1, lines[9])
        self.assertEqual(lines[10:14], ["", STARS, "", ""])

    def test_stratum_url_starts_and_keeps_running(self):
        program = self.start(["-o", "stratum+tcp://127.0.0.1:1", "-t", "2"])
        self.assertTrue(program.wait_for(r"miner threads started"), program.err)
        self.assertTrue(program.running())
        # Besides the start message only the stratum thread's attempts on the URL are logged.
        err = program.err.decode()
        self.assertRegex(err, r"(?m)^%s2 miner threads started, using 'm7' algorithm\.$" % STAMP)
        self.assertRegex(err, r"\A(%s(2 miner threads started|Starting Stratum|Stratum connection failed|\.\.\.retry).*\n)+\Z" % STAMP)
        self.check_banner(program.out.decode())

    def test_thread_count_defaults_to_the_devices(self):
        # One miner per device; the CPU device has one per logical processor.
        count = min(max(os.sysconf("SC_NPROCESSORS_ONLN"), 1), 9999)
        program = self.start(["-o", "http://127.0.0.1:1"])
        self.assertTrue(program.wait_for(r"miner threads started"), program.err)
        self.assertIn("] %d miner threads started, using 'm7' algorithm." % count, program.err.decode())

    def test_benchmark_from_a_configuration_file_needs_no_url(self):
        path = write_config(self, '{"benchmark": true, "threads": "1"}')
        program = self.start(["-c", path])
        self.assertTrue(program.wait_for(r"miner threads started"), program.err)
        self.assertRegex(program.err.decode(), r"\A%s1 miner threads started, using 'm7' algorithm\.\n\Z" % STAMP)

    def test_threads_started_for_each_kind_of_upstream(self):
        # The workio thread always; the longpoll thread only for an HTTP URL; the stratum
        # thread unless benchmark mode or no-stratum; one miner (with its device) per thread.
        benchmark = write_config(self, '{"benchmark": true}')
        no_stratum = write_config(self, '{"no-stratum": true}')
        cases = [
            (["-o", "http://127.0.0.1:1"], ["longpoll", "stratum"]),
            (["-o", "stratum+tcp://127.0.0.1:1"], ["stratum"]),
            (["-c", benchmark], []),
            (["-c", no_stratum, "-o", "http://127.0.0.1:1"], ["longpoll"]),
        ]
        for args, upstream in cases:
            with self.subTest(args=args):
                program = started_program(["-t", "2"] + args)
                try:
                    self.assertTrue(program.wait_for(r"miner threads started"), program.err)
                    expected = sorted(["tollard", "workio", "miner 0", "miner 1", "device 0", "device 1"] + upstream)
                    deadline = time.monotonic() + RUN_LIMIT
                    while program.thread_names() != expected and time.monotonic() < deadline:
                        time.sleep(0.05)  # the devices start with their miners
                    self.assertEqual(program.thread_names(), expected)
                finally:
                    program.stop()

    def test_secrets_are_masked_in_the_process_arguments(self):
        program = self.start(["-t", "1", "-p", "hunter2", "-x", "socks5://pu:psecret@127.0.0.1:1",
                              "-o", "stratum+tcp://alice:secret@127.0.0.1:1"])
        self.assertTrue(program.wait_for(r"miner threads started"), program.err)
        arguments = program.cmdline()
        self.assertNotIn(b"hunter2", arguments)
        self.assertNotIn(b"secret", arguments)
        self.assertIn(b"\0x\0\0\0\0\0\0\0-x\0", arguments)
        self.assertIn(b"\0socks5://pu:x@127.0.0.1:1\0\0\0\0\0\0\0-o\0", arguments)
        self.assertIn(b"stratum+tcp://alice:x@127.0.0.1:1\0\0\0\0\0\0", arguments)


def main():
    if not os.access(PROGRAM, os.X_OK):
        print("tollard not found at %s" % PROGRAM)
        print("0 passed, 1 failed")
        return 1
    suite = unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
    passed = result.testsRun - failed - len(result.skipped)
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 and result.testsRun > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
