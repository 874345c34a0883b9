"""poll --http under the loads that lock a server with a thread per
connection: 500 idle connections, 100 that send their header one byte a
second and 100 live streams, all at once. /metrics and /api/status still
answer within a second, every stream is fed, the poll keeps every tick,
slow headers are cut a few seconds after their first byte and silent
connections are closed. Also: the cap on live streams, the listener on
port 0 and on [::1] with its start-up line, and a prompt exit on SIGTERM."""
import http.client
import os
import resource
import selectors
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from http_fixture import CLI, Poll, Simulator, eventually

HEADER_DEADLINE = 4.0  # the server's, from the first byte
IDLE_CLOSE = 10.0      # the server's, for a connection that sends nothing


def raise_open_files(want=4096):
    # 700 sockets in this process and in the child (which inherits the
    # limit): Debian's soft limit is 1024, enough, but a smaller one would
    # fail the test for a reason that is not the server's.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != resource.RLIM_INFINITY and soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want if hard == resource.RLIM_INFINITY else min(want, hard), hard))


def timed_get(port, path):
    start = time.monotonic()
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    try:
        c.request("GET", path, headers={"Host": "localhost"})
        r = c.getresponse()
        r.read()
        return r.status, time.monotonic() - start
    finally:
        c.close()


def closed_by_peer(s):
    """True once the server has closed s (without blocking)."""
    try:
        while True:
            data = s.recv(65536, socket.MSG_DONTWAIT)
            if data == b"":
                return True
    except (BlockingIOError, InterruptedError):
        return False
    except OSError:
        return True


class Loads(unittest.TestCase):
    def test_idle_slow_and_streaming_clients_at_once(self):
        raise_open_files()
        sim = Simulator("--address", "1")
        poll = Poll(sim, "--http-clients", "128", interval=100)
        sockets = []
        try:
            eventually(lambda: poll.status()["records"] >= 5)
            port = poll.port
            idle, idle_opened = [], {}
            for _ in range(500):
                s = socket.create_connection(("127.0.0.1", port))
                idle_opened[s] = time.monotonic()
                idle.append(s)
            sockets += idle
            slow = [socket.create_connection(("127.0.0.1", port)) for _ in range(100)]
            sockets += slow
            header = b"GET /api/status HTTP/1.1\r\nHost: localhost\r\nX-Slow: " + b"a" * 200
            streams = []
            for _ in range(100):
                s = socket.create_connection(("127.0.0.1", port))
                s.sendall(b"GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n")
                s.setblocking(False)
                streams.append(s)
            sockets += streams
            received = {s: b"" for s in streams}
            watch = selectors.DefaultSelector()
            for s in streams:
                watch.register(s, selectors.EVENT_READ)

            slow_first = None
            slow_cut = {}
            answers = []
            sent = 0
            until = time.monotonic() + 7.0
            next_byte = time.monotonic()
            next_ask = time.monotonic() + 0.5
            while time.monotonic() < until:
                now = time.monotonic()
                if now >= next_byte:
                    # One byte a second on each slow connection.
                    for s in slow:
                        if s not in slow_cut:
                            try:
                                s.send(header[sent:sent + 1])
                            except OSError:
                                slow_cut[s] = now
                    if slow_first is None:
                        slow_first = now
                    sent += 1
                    next_byte += 1.0
                    for s in slow:
                        if s not in slow_cut and closed_by_peer(s):
                            slow_cut[s] = now
                if now >= next_ask:
                    answers.append(("/metrics",) + timed_get(port, "/metrics"))
                    answers.append(("/api/status",) + timed_get(port, "/api/status"))
                    next_ask += 0.5
                for key, _ in watch.select(0.05):
                    try:
                        data = key.fileobj.recv(65536)
                    except BlockingIOError:
                        continue
                    if data:
                        received[key.fileobj] += data
                    else:
                        watch.unregister(key.fileobj)
            for s in slow:
                if s not in slow_cut and closed_by_peer(s):
                    slow_cut[s] = time.monotonic()

            self.assertGreaterEqual(len(answers), 20)
            self.assertEqual([a for a in answers if a[1] != 200 or a[2] >= 1.0], [],
                             "answers over a second or not 200 under load")
            # Every stream answered and fed while the load went on.
            fed = [r for r in received.values() if r.startswith(b"HTTP/1.1 200") and r.count(b"event: status") >= 5]
            self.assertEqual(len(fed), 100, "streams that got no data or too little")
            # Slow headers cut by a total from their first byte, whatever
            # the bytes between.
            self.assertEqual(len(slow_cut), 100, "slow senders still connected after 7 s")
            after = sorted(t - slow_first for t in slow_cut.values())
            self.assertGreaterEqual(after[0], HEADER_DEADLINE - 1.0)
            self.assertLessEqual(after[-1], HEADER_DEADLINE + 2.0)
            # Idle connections are no load, and are closed in their time:
            # a close seen at t happened at t or before, so one seen less
            # than the idle time after its open was too early.
            seen_closed = {}
            until = time.monotonic() + IDLE_CLOSE + 5
            while len(seen_closed) < len(idle) and time.monotonic() < until:
                for s in idle:
                    if s not in seen_closed and closed_by_peer(s):
                        seen_closed[s] = time.monotonic()
                time.sleep(0.2)
            self.assertEqual(len(seen_closed), len(idle), "idle connections never closed")
            early = [t - idle_opened[s] for s, t in seen_closed.items() if t - idle_opened[s] < IDLE_CLOSE - 1.0]
            self.assertEqual(early, [], "idle connections closed too early")

            # The poll kept every tick: no gap in seq, no overrun.
            records = poll.records()
            self.assertGreater(len(records), 100)
            self.assertEqual([r["seq"] for r in records], list(range(1, len(records) + 1)))
            self.assertEqual([r for r in records if "error" in r], [])
            self.assertIsNone(poll.proc.poll())
        finally:
            for s in sockets:
                s.close()
            code = poll.stop()
            sim.stop()
        self.assertEqual(code, 0)


class StreamCap(unittest.TestCase):
    def test_live_streams_beyond_the_cap_get_503_and_a_freed_slot_is_taken(self):
        sim = Simulator("--address", "1")
        poll = Poll(sim, "--http-clients", "2", interval=100)
        try:
            def stream():
                s = socket.create_connection(("127.0.0.1", poll.port), timeout=5)
                s.sendall(b"GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n")
                return s, s.recv(4096)
            first, second = stream(), stream()
            self.assertTrue(first[1].startswith(b"HTTP/1.1 200 OK\r\n"), first[1])
            self.assertTrue(second[1].startswith(b"HTTP/1.1 200 OK\r\n"), second[1])
            third = stream()
            self.assertTrue(third[1].startswith(b"HTTP/1.1 503 Service Unavailable\r\n"), third[1])
            self.assertIn(b"X-Frame-Options: DENY\r\n", third[1])
            third[0].close()
            # The page and the metrics are never what the cap refuses.
            self.assertEqual(poll.get("/metrics")[0], 200)
            first[0].close()
            again = eventually(lambda: (lambda s: (s[0].close(), s[1])[1])(stream()).startswith(b"HTTP/1.1 200"), 5,
                               0.2)
            self.assertTrue(again, "a closed stream's slot was never freed")
            second[0].close()
        finally:
            poll.stop()
            sim.stop()


def start(sim, where):
    """poll --http WHERE; its process and its first stderr line."""
    folder = tempfile.mkdtemp(prefix="ph-http-listen-")
    err = open(os.path.join(folder, "stderr"), "w+")
    proc = subprocess.Popen([CLI, "poll", "--port", sim.path, "--interval", "100", "--output", os.devnull,
                             "--http", where], stdout=subprocess.DEVNULL, stderr=err)

    def first_line():
        err.seek(0)
        text = err.read()
        return text.split("\n", 1)[0] if "\n" in text else None
    line = eventually(lambda: first_line() or proc.poll() is not None, 20)
    proc.stderr_file = err
    return proc, first_line() if line else None


def stop(proc):
    """SIGTERM; the exit code and the seconds to exit."""
    begun = time.monotonic()
    proc.send_signal(signal.SIGTERM)
    code = proc.wait(15)
    took = time.monotonic() - begun
    proc.stderr_file.close()
    return code, took


def ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


class Listening(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = Simulator("--address", "1")

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def check(self, where, family, host, shown):
        proc, line = start(self.sim, where)
        try:
            self.assertIsNotNone(line, "no start-up line")
            self.assertRegex(line, r"^http: http://%s:[0-9]+/$" % shown.replace("[", r"\[").replace("]", r"\]"))
            port = int(line.rsplit(":", 1)[1].rstrip("/"))
            self.assertGreater(port, 0)
            c = http.client.HTTPConnection(host, port, timeout=5)
            c.request("GET", "/api/status", headers={"Host": shown + ":%d" % port})
            r = c.getresponse()
            self.assertEqual((r.status, r.getheader("Content-Type")), (200, "application/json; charset=utf-8"))
            r.read()
            c.close()
        finally:
            code, _ = stop(proc)
        self.assertEqual(code, 0)

    def test_port_0_takes_a_free_port_and_the_line_names_it(self):
        self.check("127.0.0.1:0", socket.AF_INET, "127.0.0.1", "127.0.0.1")
        self.check(":0", socket.AF_INET, "127.0.0.1", "127.0.0.1")

    @unittest.skipUnless(ipv6_loopback(), "this machine has no IPv6 loopback")
    def test_an_ipv6_listener(self):
        self.check("[::1]:0", socket.AF_INET6, "::1", "[::1]")


class Exit(unittest.TestCase):
    # The process stops within 100 ms of SIGTERM (bench/bench_http_cpu.py
    # measures it); the bound here leaves room for a loaded machine and a
    # sanitizer build while still failing a poll timeout or a join on a
    # sleeping worker, which took 0.5 to 1.5 s.
    BOUND = 0.3

    def test_sigterm_is_prompt_with_or_without_a_page_or_streams(self):
        sim = Simulator("--address", "1")
        try:
            for streams in (0, 1, 20):
                proc, line = start(sim, "127.0.0.1:0")
                port = int(line.rsplit(":", 1)[1].rstrip("/"))
                open_ = []
                for _ in range(streams):
                    s = socket.create_connection(("127.0.0.1", port), timeout=5)
                    s.sendall(b"GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n")
                    self.assertTrue(s.recv(100).startswith(b"HTTP/1.1 200"))
                    open_.append(s)
                if streams:
                    page = socket.create_connection(("127.0.0.1", port), timeout=5)  # a header half sent
                    page.sendall(b"GET / HTTP/1.1\r\n")
                    open_.append(page)
                time.sleep(1.0)
                code, took = stop(proc)
                for s in open_:
                    s.close()
                self.assertEqual(code, 0, streams)
                self.assertLess(took, self.BOUND, "%d streams: %.3f s to exit" % (streams, took))
        finally:
            sim.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
