"""A small Stratum pool for whole-program tests of tollard, Python standard library only.

It listens on loopback, answers mining.subscribe and mining.authorize, then sends
mining.set_difficulty and an eight-element M7 mining.notify, and judges every mining.submit by
rebuilding the 122-byte header and hashing it with the host M7 reference (build/m7hash;
hashlib lacks most of the M7 digests). On demand it makes server calls (client.reconnect,
client.get_version, client.show_message) and misbehaves: malformed, empty and split lines, two
lines in one segment, a long line without newline, a closed connection.

Given an ssl.SSLContext (tls_server_context() makes one from tls_certificate()'s files), the
pool serves Stratum inside TLS on its port.

Every wait is bounded in time; stop() closes the listener and every connection.
"""

import json
import os
import select
import socket
import ssl
import struct
import subprocess
import threading
import time

BIN_DIR = os.environ.get("TOLLARD_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
M7HASH = os.path.join(BIN_DIR, "m7hash")


def target_hi64(difficulty):
    """Bytes 24..31 of the share target the miner makes for a pool difficulty, as an integer:
    the difficulty is scaled by 2^-16, then the quotient 0xFFFF0000 / scaled difficulty lands
    in words 6 and 7, one word lower for each factor of 2^32 the difficulty was reduced by."""
    d = difficulty / 65536.0
    k = 6
    while d > 1.0 and k > 0:
        k -= 1
        d *= 2.3283064365386963e-10
    q = 4294901760.0 / d
    m = 1 << 63 if q != q or q >= 2.0 ** 64 else int(q) % (1 << 64)
    if m == 0 and k == 6:
        return (1 << 64) - 1
    words = [0] * 8
    words[k] = m & 0xFFFFFFFF
    words[k + 1] = m >> 32
    return words[6] | words[7] << 32


def tls_certificate(directory, name, hosts):
    """Makes a self-signed certificate (its own CA) for hosts (IP addresses or DNS names) with
    the openssl command, valid for two days from now; returns (certificate file, key file) in
    directory, named after name."""
    cert = os.path.join(directory, name + ".crt")
    key = os.path.join(directory, name + ".key")
    names = ",".join(("IP:" if h.replace(".", "").isdigit() else "DNS:") + h for h in hosts)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-subj", "/CN=" + hosts[0], "-addext", "subjectAltName=" + names,
                    "-keyout", key, "-out", cert],
                   check=True, capture_output=True, timeout=30)
    return cert, key


def tls_server_context(cert, key):
    """A server-side TLS context that presents cert."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


def m7_hash_hi64(header):
    """hash_hi64 of a 122-byte header, from the host M7 reference."""
    done = subprocess.run([M7HASH, header.hex()], capture_output=True, timeout=30, check=True)
    return int(done.stdout.split()[-1], 16)


class Job:
    """One M7 job as the pool sends it in mining.notify."""

    def __init__(self, job_id, seed=1, hdr_e=200000, hdr_f="0004", hdr_d="00000000539a3f10", clean=True):
        self.job_id = job_id
        self.hdr_a = bytes((seed * 7 + i) % 256 for i in range(32)).hex()
        self.hdr_b = bytes((seed * 11 + 3 * i) % 256 for i in range(32)).hex()
        self.hdr_c = bytes((seed * 13 + 5 * i) % 256 for i in range(32)).hex()
        self.hdr_e = hdr_e
        self.hdr_f = hdr_f
        self.hdr_d = hdr_d
        self.clean = clean

    def params(self):
        return [self.job_id, self.hdr_a, self.hdr_b, self.hdr_c, self.hdr_e, self.hdr_f, self.hdr_d, self.clean]

    def header(self, extranonce1, extranonce2, ntime, nonce):
        """The header a miner hashed for this job, from the submitted fields."""
        nonce_field = (extranonce1 + extranonce2 + bytes(8))[:8]
        nonce_field = nonce_field[:4] + struct.pack("<I", nonce)
        return (bytes.fromhex(self.hdr_a) + bytes.fromhex(self.hdr_b) + bytes.fromhex(self.hdr_c) +
                bytes.fromhex(ntime)[::-1] + struct.pack("<q", self.hdr_e) + nonce_field +
                bytes.fromhex(self.hdr_f)[::-1])


class Connection:
    """One miner connection: what it sent, and how to write to it."""

    def __init__(self, pool, sock, number):
        self.pool = pool
        self.sock = sock
        self.number = number
        # Inside TLS: the version agreed (None until the handshake is done, and for plain TCP),
        # or why the handshake failed. One TLS session must not be read and written at once,
        # so io_lock serialises both.
        self.tls = isinstance(sock, ssl.SSLSocket)
        self.tls_version = None
        self.tls_error = None
        self.io_lock = threading.Lock()
        self.lines = []        # text lines received, in order
        self.closed = False
        self.send_lock = threading.Lock()
        self.subscribes = 0
        self.muted = False     # when set, send() drops what it is given (send_bytes still sends)
        self.paused = False    # when set, nothing is read: the miner's sends pile up and stall
        self.pending_difficulty = 1.0
        self.live_jobs = set()  # job ids notified here and not voided by a clean notify since

    def _write(self, data, limit=None):
        try:
            if self.tls:
                with self.io_lock:
                    self._send_all(data, limit)
            else:
                self._send_all(data, limit)
        except (OSError, ValueError):
            pass

    def _send_all(self, data, limit):
        """sendall within the socket's 0.2 s, or within limit seconds when given."""
        if limit is None:
            self.sock.sendall(data)
            return
        self.sock.settimeout(limit)
        try:
            self.sock.sendall(data)
        finally:
            self.sock.settimeout(0.2)

    def receive(self):
        """What came (b"" when the peer closed); socket.timeout when nothing came in 0.2 s."""
        if not self.tls:
            return self.sock.recv(65536)
        # Wait outside the lock, so that sends are not held up; bytes the TLS layer already
        # decrypted show in pending(), not in select().
        with self.io_lock:
            if self.sock.pending():
                return self.sock.recv(65536)
        if not select.select([self.sock], [], [], 0.2)[0]:
            raise socket.timeout()
        with self.io_lock:
            return self.sock.recv(65536)

    def send_bytes(self, data, limit=None):
        """Sends raw bytes, muted or not; a long text needs a limit in seconds for the whole of
        it (the socket's own time-out is 0.2 s, after which the rest is lost)."""
        with self.send_lock:
            self._write(data, limit)

    def send_long(self, data, limit=60.0):
        """Sends raw bytes, muted or not, for up to limit seconds: a slow reader (a sanitizer
        build) may take longer than the socket's 0.2 s time-out to make room. True when all went."""
        deadline = time.monotonic() + limit
        view = memoryview(data)
        with self.send_lock:
            while view and time.monotonic() < deadline:
                try:
                    if self.tls:
                        with self.io_lock:
                            sent = self.sock.send(view[:65536])
                    else:
                        sent = self.sock.send(view[:65536])
                except socket.timeout:
                    continue
                except (OSError, ValueError):
                    return False
                view = view[sent:]
        return not view

    def send(self, message):
        """Sends one JSON value (or a text taken as it is) as one line, unless muted."""
        text = message if isinstance(message, str) else json.dumps(message)
        with self.send_lock:
            if not self.muted:
                self._write(text.encode() + b"\n")
                if isinstance(message, dict):
                    self._note_difficulty(message)

    def _note_difficulty(self, message):
        """Follows the difficulty the miner gives each job: a mining.set_difficulty is pending
        (1 after a subscription) until a mining.notify, whose job then has it."""
        params = message.get("params")
        if message.get("method") == "mining.set_difficulty":
            self.pending_difficulty = params[0]
        elif message.get("method") == "mining.notify":
            self.pool.note_job_difficulty(params[0], self.pending_difficulty)
            with self.pool.lock:
                if len(params) > 7 and params[7] is True:
                    self.live_jobs = set()
                self.live_jobs.add(params[0])

    def mute(self):
        """From now on send() sends nothing: no reply can end a line the test leaves open."""
        with self.send_lock:
            self.muted = True

    def close(self):
        self.closed = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


class StratumPool:
    """The pool. Settings (attributes, may be changed between connections):
    extranonce1 (hex), extranonce2_size, session_id, difficulty, subscribe_errors (how many
    subscribe requests on each connection are answered with an error), authorize_result,
    send_job (set_difficulty and notify after authorize), reject_all (every share answered
    with an error array naming reject_reason), calls_before_authorize_reply (lines sent between the authorize
    request and its reply), error_object_every (n > 0: every n-th share is answered in JSON-RPC 2.0
    form, an error object and no "result", whatever its verdict), close_on_garbage (a
    connection whose first bytes cannot begin a JSON text is closed, as pools do that get
    something else than Stratum, for example a TLS handshake).

    Besides shares (connection number, params, valid, reason), share_records holds one dict per
    share: connection, job_id, valid, reason, hash_hi64 (None when not hashed), difficulty (the
    one the newest notify of its job carried when the share came), live (its job was notified on
    that connection and no clean notify voided it since), newest_job (the id of the job the pool
    notified last), answer ("true", "error" or "error-object") and time (time.monotonic() at
    arrival). hold_answers keeps share verdicts back until release_answers()."""

    def __init__(self, port=0, ssl_context=None):
        self.ssl_context = ssl_context
        self.close_on_garbage = False
        self.extranonce1 = "08000002"
        self.extranonce2_size = 4
        self.session_id = "sess-1"
        self.difficulty = 1
        self.subscribe_errors = 0
        self.authorize_result = True
        self.send_job = True
        self.reject_all = False
        self.reject_reason = "share refused by the test pool"
        self.calls_before_authorize_reply = []
        self.error_object_every = 0
        self.hold_answers = False  # when set: share verdicts wait in held until release_answers()
        self.held = []             # (connection, verdict message)
        self.share_records = []
        self.job_latest_difficulties = {}  # job id -> the difficulty of its newest notify
        self.job = Job("job1")
        self.jobs = {self.job.job_id: self.job}
        self.connections = []
        self.shares = []  # (connection number, params, valid, reason)
        self.job_difficulties = {}  # job id -> the lowest difficulty any notify of it carried
        self.seen_shares = set()
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        self.stopping = False
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(8)
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        self.url = "stratum+%s://127.0.0.1:%d" % ("ssl" if ssl_context else "tcp", self.port)
        self.threads = [threading.Thread(target=self._accept, daemon=True)]
        self.threads[0].start()

    # --- waiting ---------------------------------------------------------------------------

    def wait_for(self, predicate, limit=10.0):
        """Waits until predicate() (called under the pool's lock) is true; returns its value, or
        None after limit seconds."""
        deadline = time.monotonic() + limit
        with self.changed:
            while True:
                value = predicate()
                if value:
                    return value
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.changed.wait(min(left, 0.2))

    def current(self, limit=10.0):
        """The newest open connection that has been authorized."""
        return self.wait_for(lambda: next((c for c in reversed(self.connections)
                                           if not c.closed and any("mining.authorize" in l for l in c.lines)), None),
                             limit)

    def authorized(self, number, limit=10.0):
        """Connection number (0 for the first) once the miner has asked to authorize on it."""
        return self.wait_for(lambda: len(self.connections) > number and
                             any("mining.authorize" in l for l in self.connections[number].lines) and
                             self.connections[number], limit)

    def wait_line(self, connection, predicate, limit=10.0):
        """The first line received on connection that satisfies predicate(decoded value)."""
        def find():
            for line in connection.lines:
                try:
                    value = json.loads(line)
                except ValueError:
                    continue
                if predicate(value):
                    return value
            return None
        return self.wait_for(find, limit)

    # --- jobs and calls --------------------------------------------------------------------

    def notify(self, job, connection=None):
        with self.lock:
            self.jobs[job.job_id] = job
            self.job = job
        (connection or self.current()).send({"id": None, "method": "mining.notify", "params": job.params()})

    def call(self, method, params, call_id=None, connection=None):
        (connection or self.current()).send({"id": call_id, "method": method, "params": params})

    # --- serving ---------------------------------------------------------------------------

    def note_job_difficulty(self, job_id, difficulty):
        with self.lock:
            known = self.job_difficulties.get(job_id)
            self.job_difficulties[job_id] = difficulty if known is None else min(known, difficulty)
            self.job_latest_difficulties[job_id] = difficulty

    def _accept(self):
        while not self.stopping:
            try:
                sock, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            sock.settimeout(0.2)
            if self.ssl_context:
                # The handshake is made by the connection's own thread, in bounded time.
                sock = self.ssl_context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
            with self.changed:
                connection = Connection(self, sock, len(self.connections))
                self.connections.append(connection)
                self.changed.notify_all()
            thread = threading.Thread(target=self._serve, args=(connection,), daemon=True)
            self.threads.append(thread)
            thread.start()

    def _handshake(self, connection):
        """Makes the TLS handshake of connection; False (the reason noted) when it failed."""
        try:
            connection.sock.settimeout(5)
            connection.sock.do_handshake()
            connection.sock.settimeout(0.2)
        except (OSError, ValueError) as e:
            with self.changed:
                connection.tls_error = str(e)
                self.changed.notify_all()
            return False
        with self.changed:
            connection.tls_version = connection.sock.version()
            self.changed.notify_all()
        return True

    def _serve(self, connection):
        pending = b""
        first = True
        if connection.tls and not self._handshake(connection):
            connection.closed = True
        while not self.stopping and not connection.closed:
            if connection.paused:
                time.sleep(0.05)
                continue
            try:
                data = connection.receive()
            except socket.timeout:
                continue
            except (OSError, ValueError):
                break
            if not data:
                break
            if first and self.close_on_garbage and not data.lstrip()[:1] in (b"{", b"["):
                break
            first = False
            pending += data
            while b"\n" in pending:
                raw, pending = pending.split(b"\n", 1)
                line = raw.decode(errors="replace")
                with self.changed:
                    connection.lines.append(line)
                    self.changed.notify_all()
                self._answer(connection, line)
        with self.changed:
            connection.closed = True
            self.changed.notify_all()
        connection.sock.close()

    def _answer(self, connection, line):
        try:
            request = json.loads(line)
        except ValueError:
            return
        if not isinstance(request, dict):
            return
        method = request.get("method")
        request_id = request.get("id")
        if method == "mining.subscribe":
            connection.subscribes += 1
            connection.pending_difficulty = 1.0
            if connection.subscribes <= self.subscribe_errors:
                connection.send({"id": request_id, "result": None, "error": [20, "try again", None]})
                return
            connection.send({"id": request_id, "error": None, "result": [
                [["mining.set_difficulty", "d-1"], ["mining.notify", self.session_id]],
                self.extranonce1, self.extranonce2_size]})
        elif method == "mining.authorize":
            for call in self.calls_before_authorize_reply:
                connection.send(call)
            connection.send({"id": request_id, "result": self.authorize_result, "error": None})
            if self.authorize_result and self.send_job:
                connection.send({"id": None, "method": "mining.set_difficulty", "params": [self.difficulty]})
                connection.send({"id": None, "method": "mining.notify", "params": self.job.params()})
        elif method == "mining.submit":
            params = request.get("params")
            arrival = time.monotonic()
            valid, reason, hi64 = self._judge_share(params)
            job_id = params[1] if isinstance(params, list) and len(params) > 1 else None
            with self.changed:
                number = len(self.shares) + 1
                if self.error_object_every > 0 and number % self.error_object_every == 0:
                    answer = "error-object"
                else:
                    answer = "true" if valid and not self.reject_all else "error"
                self.shares.append((connection.number, params, valid, reason))
                self.share_records.append({
                    "connection": connection.number, "job_id": job_id, "valid": valid, "reason": reason,
                    "hash_hi64": hi64, "difficulty": self.job_latest_difficulties.get(job_id, self.difficulty),
                    "live": job_id in connection.live_jobs, "newest_job": self.job.job_id, "answer": answer,
                    "time": arrival})
                self.changed.notify_all()
            if answer == "error-object":
                verdict = {"id": request_id, "error": {"code": 21, "message": "Job not found (=stale)"}}
            elif answer == "true":
                verdict = {"id": request_id, "result": True, "error": None}
            else:
                verdict = {"id": request_id, "result": None, "error": [23, reason or self.reject_reason, None]}
            with self.lock:
                if self.hold_answers:
                    self.held.append((connection, verdict))
                    return
            connection.send(verdict)

    def release_answers(self):
        """Sends every held verdict, in order, and answers at once from then on; returns how many."""
        with self.lock:
            self.hold_answers = False
            held, self.held = self.held, []
        for connection, verdict in held:
            connection.send(verdict)
        return len(held)

    def _judge(self, params):
        """(valid, reason) of a mining.submit's params: [user, job id, extranonce2, time, nonce]."""
        return self._judge_share(params)[:2]

    def _judge_share(self, params):
        """(valid, reason, hash_hi64 or None) of a mining.submit's params."""
        hi64 = None
        try:
            _, job_id, extranonce2, ntime, nonce = params
            with self.lock:
                job = self.jobs.get(job_id)
            if job is None:
                return False, "job not found", hi64
            if len(extranonce2) != 2 * self.extranonce2_size or ntime != job.hdr_d or len(nonce) != 8:
                return False, "malformed share", hi64
            key = (job_id, extranonce2, nonce)
            with self.lock:
                duplicate = key in self.seen_shares
                self.seen_shares.add(key)
            if duplicate:
                return False, "duplicate share", hi64
            header = job.header(bytes.fromhex(self.extranonce1), bytes.fromhex(extranonce2), ntime, int(nonce, 16))
            # A share meets the difficulty its job was sent with (the easiest one, when the job
            # was sent more than once).
            with self.lock:
                difficulty = self.job_difficulties.get(job_id, self.difficulty)
            hi64 = m7_hash_hi64(header)
            if hi64 >= target_hi64(difficulty):
                return False, "low difficulty share", hi64
            return True, None, hi64
        except (ValueError, TypeError, subprocess.SubprocessError):
            return False, "malformed share", hi64

    def stop(self):
        self.stopping = True
        try:
            self.listener.close()
        except OSError:
            pass
        with self.lock:
            connections = list(self.connections)
        for connection in connections:
            if not connection.closed:
                connection.close()
        for thread in self.threads:
            thread.join(timeout=2)


class TunnelProxy:
    """A proxy on loopback that tunnels one TCP connection per client, asked for either with
    HTTP CONNECT or with SOCKS5 (no authentication); notes each target as "host:port", and in
    traffic every byte it relayed after the tunnel stood (both ways, in arrival order)."""

    def __init__(self):
        self.targets = []
        self.traffic = bytearray()
        self.stopping = False
        self.sockets = []
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        self.threads = [threading.Thread(target=self._accept, daemon=True)]
        self.threads[0].start()

    def _accept(self):
        while not self.stopping:
            try:
                client, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            thread = threading.Thread(target=self._tunnel, args=(client,), daemon=True)
            self.threads.append(thread)
            thread.start()

    @staticmethod
    def _read_exactly(sock, n):
        data = b""
        while len(data) < n:
            chunk = sock.recv(n - len(data))
            if not chunk:
                raise OSError("closed")
            data += chunk
        return data

    def _target(self, client):
        first = self._read_exactly(client, 1)
        if first == b"\x05":
            methods = self._read_exactly(client, 1)[0]
            self._read_exactly(client, methods)
            client.sendall(b"\x05\x00")
            _, command, _, kind = self._read_exactly(client, 4)
            if kind == 1:
                host = socket.inet_ntoa(self._read_exactly(client, 4))
            elif kind == 3:
                host = self._read_exactly(client, self._read_exactly(client, 1)[0]).decode()
            else:
                host = socket.inet_ntop(socket.AF_INET6, self._read_exactly(client, 16))
            port = struct.unpack(">H", self._read_exactly(client, 2))[0]
            return host, port, b"\x05\x00\x00\x01" + bytes(6)
        request = first
        while b"\r\n\r\n" not in request:
            request += self._read_exactly(client, 1)
        method, authority = request.split(b"\r\n")[0].decode().split()[:2]
        if method != "CONNECT":
            raise OSError("not a tunnel request")
        host, port = authority.rsplit(":", 1)
        return host.strip("[]"), int(port), b"HTTP/1.1 200 Connection established\r\n\r\n"

    def _tunnel(self, client):
        client.settimeout(10)
        try:
            host, port, answer = self._target(client)
            upstream = socket.create_connection((host, port), timeout=10)
        except OSError:
            client.close()
            return
        self.targets.append("%s:%d" % (host, port))
        self.sockets += [client, upstream]
        client.sendall(answer)
        for a, b in ((client, upstream), (upstream, client)):
            thread = threading.Thread(target=self._relay, args=(a, b), daemon=True)
            self.threads.append(thread)
            thread.start()

    def _relay(self, source, sink):
        source.settimeout(0.2)
        while not self.stopping:
            try:
                data = source.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                break
            if not data:
                break
            self.traffic += data
            try:
                sink.sendall(data)
            except OSError:
                break
        try:
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def stop(self):
        self.stopping = True
        self.listener.close()
        for thread in self.threads:
            thread.join(timeout=2)
        for sock in self.sockets:
            sock.close()


class EndlessLinePool:
    """A hostile pool: on every connection (plain, or TLS with ssl_context) it waits for the
    first bytes the miner sends (its subscribe), then sends "x" without end and no newline, as
    fast as the miner takes it, until the miner goes. connections counts the connections,
    sent the bytes sent on each."""

    def __init__(self, ssl_context=None):
        self.ssl_context = ssl_context
        self.connections = 0
        self.sent = []
        self.stopping = False
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        self.url = "stratum+%s://127.0.0.1:%d" % ("ssl" if ssl_context else "tcp", self.port)
        self.threads = [threading.Thread(target=self._accept, daemon=True)]
        self.threads[0].start()

    def _accept(self):
        while not self.stopping:
            try:
                sock, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self.connections += 1
            self.sent.append(0)
            thread = threading.Thread(target=self._flood, args=(sock, len(self.sent) - 1), daemon=True)
            self.threads.append(thread)
            thread.start()

    def _flood(self, sock, number):
        block = b"x" * 65536
        try:
            sock.settimeout(10)
            if self.ssl_context:
                sock = self.ssl_context.wrap_socket(sock, server_side=True)
            sock.recv(4096)
            while not self.stopping:
                sock.sendall(block)
                self.sent[number] += len(block)
        except (OSError, ValueError):
            pass
        finally:
            sock.close()

    def stop(self):
        self.stopping = True
        self.listener.close()
        for thread in self.threads:
            thread.join(timeout=12)


def free_port():
    """A loopback port that nothing listens on (bound, then released)."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port
