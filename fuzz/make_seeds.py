#!/usr/bin/env python3
"""Writes the seed corpora fuzz/corpus/<target>/ from the cases of the unit tests.

Each seed is one input in the target's format (see the comment at the top of each
fuzz/<target>_fuzzer.cpp). Run it again after adding cases; it replaces the seed files of the
targets it knows and leaves the others alone."""
import hashlib
import json
import pathlib
import shutil

HERE = pathlib.Path(__file__).resolve().parent
DATA = HERE.parent / "tests" / "data"


def addresses():
    with open(DATA / "addresses.json") as f:
        return [a["address"] for a in json.load(f)["addresses"]]


# Command lines of tests/unit/app/test_option_scanner.cpp, test_option_switch.cpp and
# test_config_file.cpp, and the URL and proxy forms they check; "CONFIG" marks -c.
COMMAND_LINES = [
    ["-t4"], ["-t", "4"], ["-Dq"], ["/D", "/t2"], ["-Dt", "-5"], ["-p", "-D"], ["-Dohost:1", "-q"],
    ["-a", "m7"], ["-t"], ["-z"], ["-Dz"], ["-:"], ["/"], ["-D/"], ["--url=x"], ["--benchmark"],
    ["-"], ["-D", "-"], ["--", "-D"], ["-", "extra"], ["host", "-D"], [], ["-D", "extra"],
    ["-z", "-h"], ["-h"], ["-V"], ["-r", "x"], ["-r-1"], ["-r", " +12abc"], ["-r9999"], ["-R1"],
    ["-s", "9999"], ["-T99999"], ["-t2", "-t3"], ["-t", "0"], ["-t10000"], ["-s0"], ["-R0"],
    ["-r-2"], ["-T0"], ["-T100000"], ["-t99999999999999999999"], ["-t-4294967295"],
    ["-Dq", "/P", "-u", "worker", "-xsocks5://proxy:1080", "-o", "host:1"],
    ["-phunter2"], ["-p", "hunter2", "-p", ""], ["-psecret", "-u", "name"],
    ["-O", "nocolon"], ["-O", "u:"], ["-O", "u:a:b"], ["-O", "u:secret"], ["-O:pw"],
    ["-oalice:secret@pool:1"], ["-t", "1", "-o", "stratum+tcp://127.0.0.1:1"],
    ["-t", "7", "-s", "3", "-c", "CONFIG", "-s", "4"], ["-c", ""], ["-cCONFIG", "-D"],
] + [["-o", url] for url in [
    "pool.example:3333", "http://node:8332/", "https://node:443", "stratum+tcp://pool:3333",
    "STRATUM+TCP://pool:1", "alice:secret@pool:3333", "stratum+tcp://bob:pw@pool:1", "u:p@ss@host:1",
    "carol@pool:1", "dave:@pool:1", "http://pool.example:3333/worker@backup.example:80",
    "stratum+tcp://pool:3333/#a:b@evil:1", "pool:1?to=a:b@evil:2", "http://u:p@ss@host:1/a:b@c",
    "eve:pw@pool:1#x@y", "ftp://host:21", "ftp://u:pw@host", "u:secret@h/x://y", "u:secret@ftp://h",
    "u:s1@ftp://v:s2@h/p@q", "xhttp://host", "/only/a/path", "", "u:pw@", "u:pw@/path"]
] + [["-x", proxy] for proxy in [
    "socks4://h:1", "SOCKS5://h:1", "socks4a://h", "Socks5h://h", "http://h:3128", "h:3128",
    "socks4:/h", "socks5://pu:psecret@127.0.0.1:1", "pu:ps@proxy:3128", "http://a:p@ss@proxy:1/x@y",
    "socks5://pu@proxy:1", "socks5://pu:@proxy:1", "socks5://proxy:1/a:b@c", "u:secret@h/x://y"]
]

# Configuration files of tests/unit/app/test_config_file.cpp, and one per key and address.
CONFIG_FILES = [
    '{"threads": "2", "quiet": true, "benchmark": true, "retries": "x",\n'
    ' "pass": "secret", "cert": "ca.pem", "colour": "red", "no-stratum": true}',
    '{"user": "fileuser", "url": "a:urlpass@host:1", "pass": "filepass"}',
    '{"threads": "2", "scantime": "9"}',
    '{"threads": 2}', '{"quiet": false}', '{"debug": "yes"}', '{"url": null}', '{"benchmark": 1}',
    '{"config": 5}', '{"algo": "m7"}', '{"threads": "0"}', '{"url": "ftp://host"}',
    '{"config": "other.json", "threads": "2"}', '{\n  "threads": "2",\n}\n', '[1, 2]', '',
    '{"cert": "ca.pem", "user": "worker"}', '{"help": true, "quiet": true}', '{"version": true}',
    '{"no-gbt": true, "no-getwork": true, "no-longpoll": true, "no-redirect": true, "no-stratum": true}',
    '{"benchmark": true, "url": "stratum+tcp://pool:1"}',
    '{"url": "stratum+tcp://pool:1", "benchmark": true}',
    '{"proxy": "socks5h://u:p@h:1", "userpass": "u:p", "timeout": "30", "retry-pause": "5"}',
    '{"coinbase-sig": "' + "s" * 100 + '"}', '{"coinbase-sig": "' + "s" * 101 + '"}',
    '{"protocol-dump": true, "debug": true, "retries": "-1", "scantime": "1"}',
] + ['{"coinbase-addr": "%s"}' % a for a in addresses()]


def command_line_seed(arguments, config=b""):
    args = [a.replace("CONFIG", "x") for a in arguments]
    return config + b"".join(b"\0" + a.encode() for a in args)


def seeds():
    yield "command_line", [command_line_seed(a) for a in COMMAND_LINES] + [
        command_line_seed(["-c", "CONFIG"], c.encode()) for c in CONFIG_FILES[:6]]
    yield "config_file", [c.encode() for c in CONFIG_FILES]


def main():
    for target, inputs in seeds():
        folder = HERE / "corpus" / target
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        for data in inputs:
            (folder / hashlib.sha1(data).hexdigest()[:16]).write_bytes(data)
        print(f"{target}: {len(set(inputs))} seeds")


if __name__ == "__main__":
    main()
