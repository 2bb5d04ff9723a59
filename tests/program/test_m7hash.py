"""m7hash against the independent whole-M7 records of tests/data/m7.json, and its refusals."""
import json
import os
import subprocess
import sys
import unittest

BIN = os.path.join(os.environ.get("TOLLARD_BIN_DIR", "build"), "m7hash")
DATA = os.environ.get("TOLLARD_TEST_DATA",
                      os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data"))
DIGESTS = ["sha256", "sha512", "keccak512", "whirlpool", "haval256_5", "tiger192", "ripemd160"]


def run(*args):
    return subprocess.run([BIN, *args], capture_output=True, text=True, timeout=30)


class M7HashTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(os.path.join(DATA, "m7.json")) as f:
            cls.records = json.load(f)["records"]

    def test_prints_every_value_of_every_record(self):
        for record in self.records:
            with self.subTest(record["what"]):
                result = run(record["header"])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, "")
                expected = [record[d] for d in DIGESTS] + [
                    str(record["product_length"]), record["product"], record["final"], record["hash_hi64"]]
                self.assertEqual(result.stdout, "\n".join(expected) + "\n")

    def test_upper_case_hex_is_accepted(self):
        record = self.records[1]
        self.assertEqual(run(record["header"].upper()).stdout, run(record["header"]).stdout)

    def test_malformed_arguments_are_refused(self):
        good = self.records[0]["header"]
        cases = {
            "no argument": ([], "usage: m7hash"),
            "two arguments": ([good, good], "usage: m7hash"),
            "too short": ([good[:-2]], "244 hex digits, got 242"),
            "too long": ([good + "00"], "244 hex digits, got 246"),
            "odd length": ([good[:-1]], "244 hex digits, got 243"),
            "empty": ([""], "244 hex digits, got 0"),
            "not hex": ([good[:100] + "g" + good[101:]], "not a hex digit at position 101"),
            "space": ([" " + good[1:]], "not a hex digit at position 1"),
        }
        for what, (args, message) in cases.items():
            with self.subTest(what):
                result = run(*args)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, "")
                self.assertIn(message, result.stderr)


if __name__ == "__main__":
    outcome = unittest.main(exit=False, verbosity=2).result
    failed = len(outcome.failures) + len(outcome.errors)
    print(f"{outcome.testsRun - failed} passed, {failed} failed")
    sys.exit(1 if failed else 0)
