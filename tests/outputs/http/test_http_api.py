"""poll --http: the JSON endpoints against the --output records of the same
run, the metrics through promtool, the fixed routes and the safe-by-default
headers, and a listener that cannot bind."""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
from datetime import datetime

from http_fixture import Poll, Simulator, eventually, free_port


class JsonEndpoints(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Address 2 is quiet for a while: its error counts and state.
        cls.sim = Simulator("--address", "1,2", "--mute", "2:3:4")
        cls.poll = Poll(cls.sim, "--fail-after", "3", "--timeout", "40", "--retries", "0", addresses="1,2",
                        interval=100)
        eventually(lambda: cls.poll.status()["records"] >= 30)

    @classmethod
    def tearDownClass(cls):
        cls.poll.stop()
        cls.sim.stop()

    def test_status_against_the_output(self):
        st = self.poll.status()
        self.assertEqual(st["port"], self.sim.path)
        self.assertIs(st["port_open"], True)
        self.assertIsNone(st["broker"])
        datetime.fromisoformat(st["started"])
        written = self.poll.records()
        self.assertEqual(st["run"], written[0]["run"])
        by_address = {a["address"]: a for a in st["addresses"]}
        self.assertEqual(sorted(by_address), [1, 2])
        for address, a in by_address.items():
            mine = [r for r in written if r["address"] == address]
            # The status is read after the file: it has at least as many.
            self.assertGreaterEqual(a["records"], len(mine))
            self.assertGreaterEqual(a["last"]["seq"], mine[-1]["seq"])
            self.assertEqual(set(a["last"]) - {"ph", "raw_voltage", "analysis_voltage", "error"},
                             {"time", "address", "run", "seq"})
        self.assertEqual(by_address[1]["state"], "ok")
        self.assertEqual(by_address[1]["errors"], {})
        self.assertEqual(by_address[2]["errors"], {"timeout": 4})
        self.assertEqual(by_address[2]["state"], "ok")  # it answered again

    def test_records_equal_the_output_line_for_line(self):
        with open(self.poll.output) as f:
            lines = [line for line in f if line.endswith("\n")]
        mine = [line for line in lines if json.loads(line)["address"] == 2]
        status, headers, body = self.poll.get("/api/records?address=2&limit=10000")
        self.assertEqual(status, 200)
        self.assertEqual(headers.get("transfer-encoding"), "chunked")
        served = body.decode().splitlines(keepends=True)
        self.assertEqual(served[:len(mine)], mine)
        errors = [json.loads(line) for line in served if "error" in json.loads(line)]
        self.assertEqual([e["error"] for e in errors], ["timeout"] * 4)

    def test_since_and_limit(self):
        written = [r for r in self.poll.records() if r["address"] == 1]
        pivot = written[10]
        for since in (pivot["time"], pivot["time"].replace("+", "%2B")):
            body = self.poll.get("/api/records?address=1&limit=5&since=" + since)[2].decode()
            got = [json.loads(line) for line in body.splitlines()]
            self.assertEqual([r["seq"] for r in got], [r["seq"] for r in written[10:15]])
        thin = self.poll.get("/api/records?address=1&points=7")[2].decode().splitlines()
        self.assertLessEqual(len(thin), 7)
        self.assertGreaterEqual(len(thin), 4)
        seqs = [json.loads(line)["seq"] for line in thin]
        self.assertEqual(seqs, sorted(seqs))
        for query, word in (("address=9", "address"), ("address=x", "address"), ("", "address"),
                            ("address=1&since=yesterday", "since"), ("address=1&limit=0", "limit"),
                            ("address=1&points=0", "points")):
            status, _, body = self.poll.get("/api/records?" + query)
            self.assertEqual(status, 400, query)
            self.assertTrue(body.decode().startswith(word + ":"), body)

    def test_metrics_pass_promtool_and_tell_the_status(self):
        status, headers, body = self.poll.get("/metrics")
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "text/plain; version=0.0.4; charset=utf-8")
        text = body.decode()
        if shutil.which("promtool"):
            check = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True, text=True)
            self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        samples = {}
        for line in text.splitlines():
            if line and not line.startswith("#"):
                name, value = line.rsplit(" ", 1)
                samples[name] = float(value)
        self.assertEqual(samples['ph_sensor_records_total{address="2",result="timeout"}'], 4)
        self.assertEqual(samples['ph_sensor_up{address="1"}'], 1)
        self.assertEqual(samples["ph_sensor_port_open"], 1)
        self.assertIn('ph_sensor_ph{address="2"}', samples)
        self.assertNotIn("ph_sensor_broker_connected", samples)
        self.assertAlmostEqual(samples["process_start_time_seconds"], time.time(), delta=600)


@unittest.skipUnless(shutil.which("mosquitto") or os.path.exists("/usr/sbin/mosquitto"), "mosquitto is not installed")
class WithBroker(unittest.TestCase):
    """--http beside --mqtt: the broker's state in the status and metrics,
    connected, then lost with records queueing for it."""

    def test_broker_state(self):
        folder = tempfile.mkdtemp(prefix="ph-http-broker-")
        port = free_port()
        with open(os.path.join(folder, "mosquitto.conf"), "w") as f:
            f.write("listener %d 127.0.0.1\nallow_anonymous true\npersistence false\n" % port)
        broker = subprocess.Popen([shutil.which("mosquitto") or "/usr/sbin/mosquitto", "-c",
                                   os.path.join(folder, "mosquitto.conf")],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        sim = Simulator("--address", "1")
        poll = None
        try:
            poll = Poll(sim, "--mqtt", "127.0.0.1:%d" % port, interval=100)
            self.assertTrue(eventually(lambda: (poll.status()["broker"] or {}).get("connected")), poll.errors())
            metrics = poll.get("/metrics")[2].decode()
            self.assertIn("ph_sensor_broker_connected 1\n", metrics)
            self.assertIn("ph_sensor_broker_queue ", metrics)
            broker.terminate()
            broker.wait(10)
            lost = eventually(lambda: poll.status()["broker"]["connected"] is False and
                              poll.status()["broker"]["queued"] > 3)
            self.assertTrue(lost, poll.status()["broker"])
            self.assertIn("ph_sensor_broker_connected 0\n", poll.get("/metrics")[2].decode())
        finally:
            if poll:
                poll.stop()
            sim.stop()
            if broker.poll() is None:
                broker.kill()
                broker.wait()
            shutil.rmtree(folder, ignore_errors=True)


class SafeByDefault(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = Simulator("--address", "1")
        cls.poll = Poll(cls.sim, interval=200)

    @classmethod
    def tearDownClass(cls):
        cls.poll.stop()
        cls.sim.stop()

    def test_fixed_routes_only(self):
        for path, want in (("/", 200), ("/uplot.js", 200), ("/page.js", 200), ("/metrics", 200),
                           ("/index.html", 404), ("/api", 404), ("/api/status/x", 404), ("/../etc/passwd", 404),
                           ("/%2e%2e/%2e%2e/etc/passwd", 404), ("/api/records/../../../etc/passwd", 404)):
            self.assertEqual(self.poll.get(path)[0], want, path)
        page = self.poll.get("/")
        self.assertIn("script-src 'self'", page[1]["content-security-policy"])
        self.assertEqual(self.poll.get("/", method="POST")[0], 405)
        self.assertEqual(self.poll.get("/api/status", method="DELETE")[0], 405)
        head = self.poll.get("/api/status", method="HEAD")
        self.assertEqual((head[0], head[2]), (200, b""))

    def test_host_header_names_the_loopback_listener(self):
        port = self.poll.port
        for host, want in (("localhost:%d" % port, 200), ("127.0.0.1:%d" % port, 200), ("LOCALHOST", 200),
                           ("evil.example:%d" % port, 403), ("localhost.evil.example", 403),
                           ("127.0.0.1:%d" % (port + 1), 403), ("", 403)):
            self.assertEqual(self.poll.get("/api/status", {"Host": host})[0], want, host)

    def test_no_cross_origin_header_ever(self):
        for method, path in (("GET", "/api/status"), ("OPTIONS", "/api/status"), ("GET", "/metrics"),
                             ("GET", "/"), ("GET", "/nothing")):
            headers = self.poll.get(path, {"Origin": "http://evil.example",
                                           "Access-Control-Request-Method": "GET"}, method)[1]
            self.assertFalse([h for h in headers if h.startswith("access-control-")], (method, path, headers))


class Binding(unittest.TestCase):
    def test_a_listener_that_cannot_bind_is_exit_3_naming_address_and_cause(self):
        sim = Simulator("--address", "1")
        try:
            with socket.socket() as taken:
                taken.bind(("127.0.0.1", 0))
                taken.listen()
                port = taken.getsockname()[1]
                for where, cause in ((":%d" % port, "127.0.0.1:%d: Address already in use" % port),
                                     ("192.0.2.7:%d" % port, "192.0.2.7:%d: Cannot assign requested address" % port)):
                    r = subprocess.run([os.environ["PH_CLI"], "poll", "--port", sim.path, "--interval", "100",
                                        "--count", "3", "--http", where], capture_output=True, text=True, timeout=30)
                    self.assertEqual(r.returncode, 3, r.stderr)
                    self.assertIn("--http: cannot listen on " + cause, r.stderr)
                    self.assertNotIn("sent", r.stderr)  # it never started polling
        finally:
            sim.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
