"""The simulator and ph-sensor-cli poll --http as child processes, for the
tests of the listener. Paths come from PH_CLI and PH_SIM (CTest sets them)."""
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

CLI = os.environ.get("PH_CLI", "")
SIM = os.environ.get("PH_SIM", "")
SKIP = 77  # CTest's SKIP_RETURN_CODE for these tests


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def eventually(check, seconds=15.0, step=0.05):
    until = time.monotonic() + seconds
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > until:
            return value
        time.sleep(step)


class Simulator:
    def __init__(self, *args):
        self.proc = subprocess.Popen([SIM, *args], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline().strip()
        if not line.startswith("slave: "):
            raise RuntimeError("simulator said: " + line)
        self.path = line[len("slave: "):]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()


class Poll:
    """ph-sensor-cli poll --http 127.0.0.1:PORT, with its records in json to
    out.json in a scratch folder."""

    def __init__(self, sim, *args, addresses="1", interval=100, port=None, extra_http=None, env=None):
        self.dir = tempfile.mkdtemp(prefix="ph-http-")
        self.port = port or free_port()
        self.output = os.path.join(self.dir, "out.json")
        self.http = extra_http or "127.0.0.1:%d" % self.port
        self.args = [CLI, "poll", "--port", sim.path, "--address", addresses, "--interval", str(interval),
                     "--format", "json", "--output", self.output, "--http", self.http, *args]
        self.stderr = open(os.path.join(self.dir, "stderr"), "w+")
        self.proc = subprocess.Popen(self.args, stdout=subprocess.DEVNULL, stderr=self.stderr,
                                     env=dict(os.environ, **(env or {})))
        if not eventually(lambda: self.proc.poll() is not None or self.answers(), 20):
            raise RuntimeError("the listener never answered")

    def answers(self):
        try:
            return self.get("/api/status")[0] == 200
        except OSError:
            return False

    def get(self, path, headers=None, method="GET"):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            c.request(method, path, headers=headers or {})
            r = c.getresponse()
            return r.status, dict((k.lower(), v) for k, v in r.getheaders()), r.read()
        finally:
            c.close()

    def status(self):
        return json.loads(self.get("/api/status")[2])

    def records(self):
        """The --output file's records so far."""
        with open(self.output) as f:
            return [json.loads(line) for line in f if line.endswith("\n")]

    def rss_kib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def errors(self):
        self.stderr.flush()
        self.stderr.seek(0)
        return self.stderr.read()

    def stop(self):
        code = self.proc.poll()
        if code is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                code = self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                code = self.proc.wait()
        self.stderr.close()
        shutil.rmtree(self.dir, ignore_errors=True)
        return code
