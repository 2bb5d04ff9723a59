#!/usr/bin/env python3
"""Writes the seed corpora fuzz/corpus/<target>/ from the cases of the unit tests.

Each seed is one input in the target's format (see the comment at the top of each
fuzz/<target>_fuzzer.cpp). Run it again after adding cases; it replaces the seed files it made
(named by their hash) and keeps the inputs of faults found (regression-*), which are seeds too."""
import hashlib
import json
import pathlib
import re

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
] + ['{"coinbase-addr": "%s"}' % a for a in addresses()] + [
    # Backup pools (tests/unit/app/test_config_pools.cpp).
    '{"failover-retries": "2", "failover-return": "15", "pools": [{"url": "stratum+tcp://b:2"}, '
    '{"url": "http://c:3", "user": "cu"}, {"url": "stratum+ssl://u2:s3cret@d:4", "cert": "d.pem"}, '
    '{"url": "e:5", "userpass": "eu:ep", "proxy": "socks4a://r:9", "pass": "p"}]}',
    '{"pools": {"url": "stratum+tcp://b:2"}}', '{"pools": ["stratum+tcp://b:2"]}', '{"pools": [{"user": "x"}]}',
    '{"pools": [{"url": "b:2", "password": "x"}]}', '{"pools": [{"url": "ftp://u:secret@b:2"}]}',
    '{"pools": [{"url": "b:2", "userpass": "nocolon"}]}', '{"failover-retries": "-1", "failover-return": true}',
]


# Bodies of tests/unit/net/test_http_client.cpp (integer widening, the success rule) and
# test_getwork.cpp; HTTP_HEADERS the header lines of the ScanHeader and JsonRpcCall tests.
HEADER = bytes((i * 7 + 3) & 0xFF for i in range(122)).hex()
TARGET = bytes(0xF0 - i for i in range(32)).hex()
RPC_BODIES = [
    '{"a":3000000000}', '{"a":2147483648,"b":1}', '{"a":2147483647}', '[99999999999999999999999]',
    '[0000000000003]', '[-3000000000]', '[12.5, 1e20, 30000000000e1, 3000000000.5]', '{"a":"3000000000"}',
    '{"a":"x\\"3000000000"}', '["\\\\", 3000000000]', '{"k3000000000":4000000000}', '[1,3000000000]',
    '["ab\\', '{"big": 3000000000, "max": 2147483647, "s": "3000000000"}',
    '{"result": null, "error": null, "id": 0}', '{"result": {"data": "00"}, "id": 0}',
    '{"result": false, "error": null}', '{"result": true, "error": {"code": -1, "message": "bad"}, "id": 1}',
    '{"result": null, "error": [21, "Job not found"]}', '{"result": 1, "error": "busy"}',
    '{"error": null, "id": 0}', '{"id": 0}', '[1, 2]', '{"result": 3000000000, "error": null, "id": "3000000000"}',
    '{"result": true}', '',
]
GETWORK_RESULTS = [
    '{"data": "%s", "target": "%s", "submitold": true, "hash1": "00"}' % (HEADER, TARGET),
    '{"data": "%s", "target": "%s"}' % (HEADER + "00" * 6, TARGET),
    '{"data": "%s", "target": "%s"}' % (HEADER[:242], TARGET),
    '{"target": "%s"}' % TARGET, 'null', '["%s"]' % HEADER, '{"data": 5, "target": "%s"}' % TARGET,
    '{"data": "%s", "target": "%s"}' % ("00" * 5 + "zz" + HEADER[14:], TARGET),
    '{"data": "%s", "target": 255}' % HEADER, '{"data": "%s"}' % HEADER,
    '{"data": "%s", "target": "%s00"}' % (HEADER, TARGET),
    '{"data": "%s", "target": "%s"}' % (" f" * 122, "+f" * 32),
]
HTTP_HEADERS = [
    ["X-Long-Polling: /lp\r\n", "X-Reject-Reason: stale\r\n", "X-Stratum: stratum+tcp://h:1\r\n"],
    ["x-long-polling: /a\r\n", "X-REJECT-REASON: b\r\n", "x-StRaTuM: c\r\n"],
    ["X-Long-Polling: \t /lp path \t\r\n"], ["X-Reject-Reason:low\n"], ["X-Long-Polling:\r\n", "X-Stratum:   \r\n"],
    ["X-Long-Polling /lp\r\n", "HTTP/1.1 200 OK\r\n"], [": X-Long-Polling\r\n"], ["X-Long-Polling:"],
    ["X-Reject-Reason: bad nonce"], ["X-Reject-Reason: first\r\n", "X-Reject-Reason: second\r\n"],
    ["X-Reject-Reason: first\r\n", "X-Reject-Reason: \r\n"],
    ["X-Stratum-Port: 1\r\n", "X-Stratu: 2\r\n", "Content-Type: x\r\n"], ["X-Stratum : stratum+tcp://h:1\r\n"],
    ["HTTP/1.1 200 OK\r\n", "Content-Type: application/json\r\n", "X-Reject-Reason:  high-hash \r\n",
     "X-Stratum: Stratum+TCP://pool.example:3333\r\n", "\r\n"],
]

# Lines of tests/unit/net/test_stratum_methods.cpp, test_stratum_transport.cpp,
# test_stratum_session.cpp and test_judge_stratum_reply.cpp.
HEX_A = bytes(range(32)).hex()


def notify(job, integer="200000", clean="true", a=HEX_A, f="0004", d="00000000539a3f10"):
    return ('{"id": null, "method": "mining.notify", "params": ["%s", "%s", "%s", "%s", %s, "%s", "%s", %s]}'
            % (job, a, "b" * 64, "c" * 64, integer, f, d, clean))


def call(method, params, id="null"):
    return '{"id": %s, "method": "%s", "params": %s}' % (id, method, params)


SERVER_CALLS = [
    notify("job-1"), notify("j1", "-1"), notify("j1", "-2147483648"), notify("j1", "4294967296"),
    notify("j2", "0"), notify("j2", "5.0"), notify("j2", '"5"'), notify("j2", f="000004"),
    notify("j2", d="0000000539a3f10"), notify("j2", a="a" * 63), notify("j2", a="a" * 65), notify("J1", clean="false"),
    call("mining.notify", '{"job": "j2"}'), call("mining.notify", "null"),
    call("mining.set_difficulty", "[8]"), call("mining.set_difficulty", "[0.5]"),
] + [call("mining.set_difficulty", p) for p in
     ["[0]", "[0.0]", "[-1]", "[-0.5]", '["8"]', "[null]", "[[8]]", "[]", "null", "8"]] + [
    call("client.reconnect", p) for p in
    ['["pool.example", "3333"]', '["pool.example", 4444, 0]', '["10.0.0.7", "3333abc"]', '["::1", 3333]',
     '["[fe80::1]", 3333]', "[]", "[5, 3333]", '["pool.example"]', '["pool.example", 0]', '["pool.example", "x"]',
     '["pool.example", 70000]', '["pool.example", -1]', '["pool.example/path", 3333]', '["user@pool.example", 3333]',
     '["pool.example:99", 3333]', '["pool example", 3333]', '["", 3333]']] + [
    call("client.get_version", "[]", "7"), call("client.get_version", "[]", "null"), '{"method": "client.get_version"}',
    call("client.show_message", '["pool maintenance at noon"]', "3"), call("client.show_message", '["quiet"]'),
    call("client.show_message", "[]", "4"),
    call("client.show_message", '["one\\n[2026-01-01 00:00:00] forged\\u001b[2J"]'),
    call("client.show_message", '[{"a": 1}]'), call("mining.ping", "[]", "1"), '{"id": 1, "method": 5, "params": []}',
]
REPLIES = [
    '{"id": 4, "result": true, "error": null}', '{"id": 4, "result": false, "error": null}', '{"id": 4, "result": 1}',
    '{"id": 4, "result": null, "error": [23, "low difficulty share", null]}', '{"id": 4, "result": null, "error": [23]}',
    '{"id": 4, "result": null, "error": [23, 5]}', '{"id": 4, "result": true, "error": [0, "noted"]}',
    '{"id": null, "result": true, "error": null}', '{"result": true, "error": null}',
    '{"id": 4, "error": [21, "stale", null]}', '{"id": 4}', '[4, true]', '{"method": "mining.set_difficulty"', '',
]
SUBSCRIBE_REPLIES = [
    '{"id": 1, "error": null, "result": [[["mining.set_difficulty", "a"], ["mining.notify", "b"]], "08000002", 4]}',
    '{"id": 1, "error": null, "result": [["mining.notify", "b"], "08000002", 4]}',
    '{"id": 1, "error": null, "result": [[["Mining.Notify", "c"]], "0800", 2]}',
    '{"id": 1, "error": null, "result": [[[1, "x"], ["mining.notify", "d"]], "0800", 2]}',
    '{"id": 1, "error": null, "result": [["x", ["mining.notify", "d"]], "0800", 2]}',
    '{"id": 1, "error": null, "result": [[], "08000002", 0]}', '{"id": 1, "error": null, "result": [[], "08000002", "4"]}',
    '{"id": 1, "error": null, "result": [[], "08000002", -4]}', '{"id": 1, "error": null, "result": [[], 8000002, 4]}',
    '{"id": 1, "error": null, "result": [[], "0800000201", 4]}', '{"id": 1, "error": null, "result": [[], "", 9]}',
    '{"id": 1, "result": null, "error": [20, "busy", null]}',
]
AUTHORIZE_REPLIES = [
    '{"id": 2, "result": true, "error": null}', '{"id": 2, "result": true}', '{"id": 2, "result": null, "error": null}',
    '{"id": 2, "result": false, "error": null}', '{"id": 2, "result": true, "error": [24, "unauthorized", null]}',
    '{"id": 7, "result": false}',
]
CUT = "\xff"  # a receive ends here


def stratum_seeds():
    """(lines target, session target) seeds."""
    lines = [(l + "\n") for l in SERVER_CALLS + REPLIES]
    lines += ["\xfe" + call("client.reconnect", '["pool.example", "3333"]') + "\n" + notify("j1") + "\n",
              "\n".join([notify("j1"), call("mining.set_difficulty", "[8]"), notify("j2", clean="false"), REPLIES[0],
                         REPLIES[3], call("client.get_version", "[]", "7"), notify("j2")]) + "\n",
              "first\nsecond\n", "first\n\nsecond\n", "\n\n\nfirst\n\n\nsecond\n\n", '{"id": 4}\r\nnext\n',
              "x" * 2046 + "\n", "y" * 4088 + CUT + "z\n", '{"id": 1, ' + CUT + '"result": true}\nnext',
              "\n\n" + CUT + "\nreal\n", "partial", REPLIES[0] + "\n" + CUT + "\n\n" + notify("j3")[:40] + CUT +
              notify("j3")[40:] + "\n"]
    # The line limit of the fake pool (fake_pool_line_limit, 1024 bytes): a line at it, one past it
    # (whole, cut, and without a newline), and lines with a zero byte (tests/unit/net/test_stratum_limits.cpp).
    at_limit = '{"id": 4, "result": "' + "a" * (1024 - 23) + '"}'
    lines += [at_limit + "\n" + notify("j4") + "\n", "b" * 1025 + "\n" + notify("j4") + "\n",
              REPLIES[0] + "\n" + "c" * 600 + CUT + "c" * 425 + CUT + "\n", "d" * 2044 + CUT + "d" * 2044,
              '{"id": 1}\n{"a"\0: 1}\n{"id": 2}\n', "\0" + '{"x"' + CUT + ': 1}\n{"id": 3}\n',
              "\0\n" + notify("j5") + "\n"]
    subscribed = SUBSCRIBE_REPLIES[0] + "\n"
    sessions = [r + "\n" + a + "\n" + notify("j1") + "\n" for r in SUBSCRIBE_REPLIES for a in AUTHORIZE_REPLIES[:1]]
    sessions += [subscribed + a + "\n" for a in AUTHORIZE_REPLIES]
    sessions += [SUBSCRIBE_REPLIES[-1] + "\n" + subscribed + AUTHORIZE_REPLIES[0] + "\n" + notify("j1") + "\n",
                 subscribed + call("mining.set_difficulty", "[8]") + "\n" + call("client.get_version", "[]", "9") +
                 "\n" + AUTHORIZE_REPLIES[0] + "\n" + "\n".join(SERVER_CALLS[:3] + REPLIES[:4]) + "\n"]
    # latin-1 keeps the cut and redirect bytes (0xFF, 0xFE) single bytes.
    return [t.encode("latin-1") for t in lines], [t.encode("latin-1") for t in sessions]


def command_line_seed(arguments, config=b""):
    args = [a.replace("CONFIG", "x") for a in arguments]
    return config + b"".join(b"\0" + a.encode() for a in args)


def seeds():
    yield "command_line", [command_line_seed(a) for a in COMMAND_LINES] + [
        command_line_seed(["-c", "CONFIG"], c.encode()) for c in CONFIG_FILES[:6]]
    yield "config_file", [c.encode() for c in CONFIG_FILES]
    headers = ["".join(h) for h in HTTP_HEADERS]
    yield "http_header", [h.encode() for h in headers]
    yield "rpc_reply", [b.encode() for b in RPC_BODIES] + [
        (h + "\n" + b).encode() for h in headers[::3] for b in RPC_BODIES[14:18]]
    yield "getwork", [('{"result": %s, "error": null, "id": 0}' % r).encode() for r in GETWORK_RESULTS] + [
        ('{"result": %s}' % r).encode() for r in GETWORK_RESULTS[:2]]
    lines, sessions = stratum_seeds()
    yield "stratum_lines", lines
    yield "stratum_session", sessions


def main():
    for target, inputs in seeds():
        folder = HERE / "corpus" / target
        folder.mkdir(parents=True, exist_ok=True)
        # The seeds made here go; inputs kept from faults found (regression-*) stay.
        for old in folder.iterdir():
            if re.fullmatch(r"[0-9a-f]{16}", old.name):
                old.unlink()
        for data in inputs:
            (folder / hashlib.sha1(data).hexdigest()[:16]).write_bytes(data)
        print(f"{target}: {len(set(inputs))} seeds")


if __name__ == "__main__":
    main()
