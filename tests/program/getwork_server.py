"""A getwork node of our own for the whole-program tests (Python standard library only).

Serves JSON-RPC getwork over HTTP on 127.0.0.1: hands out 122-byte M7 headers with a share
target, judges every submitted header with the host M7 reference (the m7hash tool of the
build), and can steer the miner with X-Long-Polling, X-Stratum and X-Reject-Reason. Long-poll
requests are held until new work is pushed (or a bound passes). Failures come on demand: an
HTTP status, a delay, or a body that is not JSON, for the next fetch, submission or long poll.

Every wait is bounded; stop() ends the server and releases held long polls.

    server = getwork_server(m7hash_path, long_poll_path="/LP")
    server.start()            # server.url is http://127.0.0.1:PORT/
    ...
    server.push_work(target_hex=EASY_TARGET, submitold=True)
    server.stop()
"""

import base64
import http.server
import json
import os
import select
import socket
import subprocess
import sys
import threading
import time

# Targets as getwork sends them: 32 bytes, eight little-endian 32-bit words, the top word last.
# A header hits when bytes 24..31 of its final hash, read little-endian, are below target bytes
# 24..31 read the same way. EASY: about one nonce in 16 hits. NONE: nothing ever hits.
EASY_TARGET = "ff" * 31 + "0f"
NONE_TARGET = "00" * 32

# Seconds a long poll is held at most. Longer than any test waits before it pushes: the miner
# runs at idle priority, so on a busy machine its first scan may take most of a minute, and a
# hold that ended unanswered before the push would send the program into its retry pause, its
# next poll then waiting for work newer than the pushed one.
HOLD_LIMIT = 120.0
HEADER_BYTES = 122


def target_hi64(target_hex):
    return int.from_bytes(bytes.fromhex(target_hex)[24:32], "little")


class getwork_server:
    def __init__(self, m7hash, long_poll_path=None, stratum_url=None, target_hex=EASY_TARGET):
        self.m7hash = m7hash
        self.long_poll_path = long_poll_path  # sent as X-Long-Polling with every fetch
        self.stratum_url = stratum_url        # sent as X-Stratum with every fetch
        self.reject_reason = None             # when set: every share is rejected with this reason
        self.long_poll_status = None          # when set: long polls fail with this HTTP status
        self.on_share = None                  # called with each share record, outside the lock
        # When set: a list of (HTTP status, error member) answers, used in turn, one for each
        # share, which is then refused with that status and error whatever it is worth.
        self.submit_errors = None
        self.lock = threading.Condition()
        self.requests = []  # dicts: kind, path, headers, body, time
        self.shares = []    # dicts: header, work (index), valid, accepted, hash_hi64, time
        self.works = []     # dicts: header (bytes), target_hex, submitold
        self.failures = {"fetch": [], "submit": [], "longpoll": []}
        self.serial = 0
        self.stopped = False
        self.sockets = set()  # the open client connections, ended by stop()
        self.new_work(target_hex)

    # --- control, from the test ---

    def start(self, port=0):
        """Serves on port (0: a free one the system picks)."""
        handler = type("handler", (_handler,), {"node": self})
        self.httpd = _http_server(("127.0.0.1", port), handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.url = "http://127.0.0.1:%d/" % self.port
        self.thread = threading.Thread(target=self.httpd.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
        self.thread.start()
        return self

    def stop(self):
        with self.lock:
            self.stopped = True
            self.lock.notify_all()
        self.httpd.shutdown()
        self.httpd.server_close()
        # A kept-alive connection would otherwise go on being served: the node is gone for
        # its clients too.
        with self.lock:
            open_sockets = list(self.sockets)
        for sock in open_sockets:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        self.thread.join(timeout=5)

    def new_work(self, target_hex=EASY_TARGET, submitold=None):
        """Makes a new current work: hdr_a..hdr_c differ from every earlier work's."""
        with self.lock:
            self.serial += 1
            header = bytearray(os.urandom(96))
            header[0:4] = self.serial.to_bytes(4, "little")
            header += int(time.time()).to_bytes(8, "little")           # hdr_d
            header += (-self.serial).to_bytes(8, "little", signed=True)  # hdr_e
            header += os.urandom(4)                                     # nonce_lo
            header += bytes(4)                                          # nonce_hi
            header += (0x0107).to_bytes(2, "little")                    # hdr_f
            assert len(header) == HEADER_BYTES
            self.works.append({"header": bytes(header), "target_hex": target_hex, "submitold": submitold})
            self.lock.notify_all()
            return len(self.works) - 1

    def push_work(self, target_hex=EASY_TARGET, submitold=None):
        """New work, which every held long poll receives at once."""
        return self.new_work(target_hex, submitold)

    def fail_next(self, kind, status=None, delay=0.0, body=None):
        """The next request of kind ("fetch", "submit", "longpoll") is answered with status
        (an HTTP error), after delay seconds, or with body instead of the proper reply."""
        with self.lock:
            self.failures[kind].append({"status": status, "delay": delay, "body": body})

    def of_kind(self, kind):
        with self.lock:
            return [r for r in self.requests if r["kind"] == kind]

    def wait_until(self, condition, limit):
        """Waits up to limit seconds for condition() (called under the lock) to hold."""
        deadline = time.monotonic() + limit
        with self.lock:
            while not condition():
                remaining = deadline - time.monotonic()
                if remaining <= 0 or self.stopped:
                    return False
                self.lock.wait(min(remaining, 0.1))
            return True

    # --- the node ---

    def judge(self, header_hex):
        """The share record of a submitted header: valid when it is one of our works with only
        nonce_hi changed and its M7 hash is below that work's target."""
        try:
            header = bytes.fromhex(header_hex)
        except ValueError:
            header = b""
        with self.lock:
            work = next((i for i, w in enumerate(self.works)
                         if len(header) == HEADER_BYTES and w["header"][:116] == header[:116]
                         and w["header"][120:] == header[120:]), None)
            target = self.works[work]["target_hex"] if work is not None else None
        hash_hi64 = None
        if work is not None:
            done = subprocess.run([self.m7hash, header_hex], capture_output=True, text=True, timeout=30)
            if done.returncode == 0:
                hash_hi64 = int(done.stdout.split()[-1], 16)
        valid = hash_hi64 is not None and hash_hi64 < target_hi64(target)
        return {"header": header_hex, "work": work, "valid": valid, "hash_hi64": hash_hi64,
                "accepted": valid and self.reject_reason is None, "time": time.monotonic()}

    def work_result(self, index):
        work = self.works[index]
        result = {"data": work["header"].hex(), "target": work["target_hex"]}
        if work["submitold"] is not None:
            result["submitold"] = work["submitold"]
        return result


class _http_server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # A client that closes a kept-alive connection, or gives up on a held long poll, is
        # normal here; anything else is reported as usual.
        if not isinstance(sys.exc_info()[1], (ConnectionResetError, BrokenPipeError)):
            super().handle_error(request, client_address)


class _handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    node = None

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        with self.node.lock:
            self.node.sockets.add(self.connection)

    def finish(self):
        with self.node.lock:
            self.node.sockets.discard(self.connection)
        super().finish()

    def reply(self, status, body, headers=()):
        data = body.encode() if isinstance(body, str) else body
        try:
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            for name, value in headers:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(data)
        except OSError:  # the client has gone
            self.close_connection = True

    def do_POST(self):
        node = self.node
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode(errors="replace")
        try:
            request = json.loads(body)
            params = request.get("params") or []
        except (ValueError, AttributeError):
            request, params = None, []
        if params:
            kind = "submit"
        elif node.long_poll_path and self.path == node.long_poll_path:
            kind = "longpoll"
        else:
            kind = "fetch"
        with node.lock:
            node.requests.append({"kind": kind, "path": self.path, "headers": dict(self.headers.items()),
                                  "body": body, "time": time.monotonic()})
            failure = node.failures[kind].pop(0) if node.failures[kind] else None
            node.lock.notify_all()
        if failure:
            time.sleep(failure["delay"])
            if failure["status"]:
                return self.reply(failure["status"], "{}")
            if failure["body"] is not None:
                return self.reply(200, failure["body"])
        if request is None or request.get("method") != "getwork":
            return self.reply(200, json.dumps({"result": None, "error": {"code": -32601}, "id": None}))
        getattr(self, "serve_" + kind)(request, params)

    def serve_fetch(self, request, params):
        node = self.node
        headers = []
        if node.long_poll_path:
            headers.append(("X-Long-Polling", node.long_poll_path))
        if node.stratum_url:
            headers.append(("X-Stratum", node.stratum_url))
        with node.lock:
            result = node.work_result(len(node.works) - 1)
        self.reply(200, json.dumps({"result": result, "error": None, "id": request.get("id")}), headers)

    def serve_longpoll(self, request, params):
        node = self.node
        if node.long_poll_status:
            return self.reply(node.long_poll_status, "{}")
        with node.lock:
            known = len(node.works)
            deadline = time.monotonic() + HOLD_LIMIT
            while len(node.works) == known and not node.stopped and time.monotonic() < deadline:
                node.lock.wait(0.1)
                if self.client_gone():
                    break
            pushed = len(node.works) > known
            result = node.work_result(len(node.works) - 1)
        if not pushed or self.client_gone():
            self.close_connection = True  # unanswered: the client's time limit (or ours) ended it
            return
        self.reply(200, json.dumps({"result": result, "error": None, "id": request.get("id")}))

    def client_gone(self):
        readable, _, _ = select.select([self.connection], [], [], 0)
        if not readable:
            return False
        try:
            return self.connection.recv(1, socket.MSG_PEEK) == b""
        except OSError:
            return True

    def serve_submit(self, request, params):
        node = self.node
        share = node.judge(str(params[0]))
        with node.lock:
            node.shares.append(share)
            node.lock.notify_all()
        if node.on_share:
            node.on_share(share)
        if node.submit_errors:
            with node.lock:
                status, error = node.submit_errors[(len(node.shares) - 1) % len(node.submit_errors)]
            share["accepted"] = False
            return self.reply(status, json.dumps({"result": None, "error": error, "id": request.get("id")}))
        headers = []
        if not share["accepted"]:
            headers.append(("X-Reject-Reason", node.reject_reason or "high-hash"))
        self.reply(200, json.dumps({"result": share["accepted"], "error": None, "id": request.get("id")}), headers)


def basic_credentials(user, password):
    return "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
