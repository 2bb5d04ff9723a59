"""Small hostile upstreams for whole-program tests of tollard and for memory measurements,
Python standard library only. Each listens on 127.0.0.1, bounds every wait in time and is
stopped by stop().

- TinyDifficultyPool: a Stratum pool that sets a difficulty at which every hash is a share and
  answers each submission with true, unjudged (and, given lines_per_second, reads no faster).
- EndlessBodyNode: a getwork node whose reply body (chunked) never ends.
"""

import json
import socket
import threading
import time


class _Server:
    def __init__(self):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        self.stopped = threading.Event()
        self.lock = threading.Lock()
        self.threads = []
        self.accepter = threading.Thread(target=self._accept, daemon=True)

    def start(self):
        self.accepter.start()
        return self

    def _accept(self):
        while not self.stopped.is_set():
            try:
                sock, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            sock.settimeout(0.2)
            thread = threading.Thread(target=self._serve_safely, args=(sock,), daemon=True)
            self.threads.append(thread)
            thread.start()

    def _serve_safely(self, sock):
        try:
            self.serve(sock)
        except OSError:
            pass
        finally:
            sock.close()

    def stop(self):
        self.stopped.set()
        self.listener.close()
        self.accepter.join(timeout=5)
        for thread in self.threads:
            thread.join(timeout=5)


class TinyDifficultyPool(_Server):
    JOB = ["t1", "11" * 32, "22" * 32, "33" * 32, 200000, "0004", "00000000539a3f10", True]

    def __init__(self, difficulty=1e-300, lines_per_second=None):
        super().__init__()
        self.url = "stratum+tcp://127.0.0.1:%d" % self.port
        self.difficulty = difficulty
        self.lines_per_second = lines_per_second
        self.submits = 0

    def serve(self, sock):
        pending = b""
        # A slow upstream reads no faster than lines_per_second lines, with a small burst: a
        # credit that grew while the miner was slow (start-up, a loaded machine) would let the
        # pool catch up with any backlog at once.
        burst = max(1.0, (self.lines_per_second or 0) / 10)
        credit, last = burst, time.monotonic()
        while not self.stopped.is_set():
            if self.lines_per_second:
                now = time.monotonic()
                credit, last = min(burst, credit + (now - last) * self.lines_per_second), now
                allowed = int(credit)
            else:
                allowed = 1 << 30
            if allowed <= 0:
                time.sleep(0.01)
                continue
            if b"\n" not in pending:
                try:
                    data = sock.recv(65536)
                except socket.timeout:
                    continue
                if not data:
                    return
                pending += data
            while b"\n" in pending and allowed > 0:
                line, pending = pending.split(b"\n", 1)
                allowed -= 1
                if self.lines_per_second:
                    credit -= 1
                self._answer(sock, line)

    def _answer(self, sock, line):
        try:
            request = json.loads(line)
        except ValueError:
            return
        method, request_id = request.get("method"), request.get("id")
        out = []
        if method == "mining.subscribe":
            out.append({"id": request_id, "error": None,
                        "result": [[["mining.notify", "s1"]], "f0000001", 4]})
        elif method == "mining.authorize":
            out.append({"id": request_id, "result": True, "error": None})
            out.append({"id": None, "method": "mining.set_difficulty", "params": [self.difficulty]})
            out.append({"id": None, "method": "mining.notify", "params": self.JOB})
        elif method == "mining.submit":
            with self.lock:
                self.submits += 1
            out.append({"id": request_id, "result": True, "error": None})
        if out:
            sock.sendall(b"".join(json.dumps(o).encode() + b"\n" for o in out))


class EndlessBodyNode(_Server):
    """Answers every request with a status 200 chunked body that opens a JSON object and then
    sends white space, 64 KiB a chunk, until the client hangs up."""

    def __init__(self):
        super().__init__()
        self.url = "http://127.0.0.1:%d/" % self.port
        self.requests = 0
        self.sent = 0  # body bytes sent, over all requests

    def serve(self, sock):
        request = b""
        while b"\r\n\r\n" not in request:
            try:
                data = sock.recv(4096)
            except socket.timeout:
                if self.stopped.is_set():
                    return
                continue
            if not data:
                return
            request += data
        with self.lock:
            self.requests += 1
        sock.settimeout(5)
        opening = b'{"result": '
        sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
                     b"Connection: close\r\n\r\n" + b"%x\r\n" % len(opening) + opening + b"\r\n")
        chunk = b"%x\r\n" % 65536 + b" " * 65536 + b"\r\n"
        while not self.stopped.is_set():
            sock.sendall(chunk)
            with self.lock:
                self.sent += 65536


def resident_kib(pid):
    """The process's resident memory (VmRSS) in KiB; 0 once it has ended."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0
