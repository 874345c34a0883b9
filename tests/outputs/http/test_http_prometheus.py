"""A real Prometheus, with its own configuration and storage on 127.0.0.1 at
a free port, scrapes poll --http every second; its query API then has
ph_sensor_ph for each address and a rising ph_sensor_records_total. A
packaged Prometheus service (on 9090) is neither used nor touched."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

from http_fixture import SKIP, Poll, Simulator, eventually, free_port


def query(port, expr):
    url = "http://127.0.0.1:%d/api/v1/query?query=%s" % (port, urllib.parse.quote(expr))
    try:
        with urllib.request.urlopen(url, timeout=5) as r:
            body = json.load(r)
    except OSError:
        return []
    return body["data"]["result"] if body.get("status") == "success" else []


class RealPrometheus(unittest.TestCase):
    def test_scraped_every_second(self):
        sim = Simulator("--address", "1,2,3")
        poll = Poll(sim, addresses="1,2,3", interval=100)
        folder = tempfile.mkdtemp(prefix="ph-prom-")
        port = free_port()
        with open(os.path.join(folder, "prometheus.yml"), "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                    "scrape_configs:\n  - job_name: ph-sensor\n    static_configs:\n"
                    "      - targets: ['127.0.0.1:%d']\n" % poll.port)
        log = open(os.path.join(folder, "log"), "w+")
        prom = subprocess.Popen(["prometheus", "--config.file=" + os.path.join(folder, "prometheus.yml"),
                                 "--storage.tsdb.path=" + os.path.join(folder, "data"),
                                 "--web.listen-address=127.0.0.1:%d" % port], stdout=log, stderr=log)
        try:
            phs = eventually(lambda: len(query(port, "ph_sensor_ph")) == 3 and query(port, "ph_sensor_ph"), 60, 0.5)
            log.seek(0)
            self.assertTrue(phs, "no ph_sensor_ph for three addresses; prometheus said:\n" + log.read()[-3000:])
            self.assertEqual(sorted(r["metric"]["address"] for r in phs), ["1", "2", "3"])
            for r in phs:
                self.assertAlmostEqual(float(r["value"][1]), 7.0, delta=3)
            expr = 'ph_sensor_records_total{address="1",result="ok"}'
            first = float(query(port, expr)[0]["value"][1])
            rising = eventually(lambda: query(port, expr) and float(query(port, expr)[0]["value"][1]) > first + 5,
                                30, 0.5)
            self.assertTrue(rising, "ph_sensor_records_total did not rise")
            up = query(port, 'up{job="ph-sensor"}')
            self.assertEqual(up[0]["value"][1], "1")
        finally:
            prom.terminate()
            try:
                prom.wait(20)
            except subprocess.TimeoutExpired:
                prom.kill()
                prom.wait()
            log.close()
            poll.stop()
            sim.stop()
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    if not shutil.which("prometheus"):
        print("SKIP: prometheus is not installed")
        sys.exit(SKIP)
    unittest.main(verbosity=2)
