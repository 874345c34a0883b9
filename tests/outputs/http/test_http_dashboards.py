"""The dashboard and the alerting rules shipped as examples: the rules pass
promtool, and every metric either of them uses is one a running poll
exports (read from its /metrics, with the alarm band and the calibrations
on, so that every family is there)."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from http_fixture import SKIP, Poll, Simulator

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "..", "..", "data", "dashboards")
DASHBOARD = os.path.join(EXAMPLES, "ph-sensor-grafana.json")
RULES = os.path.join(EXAMPLES, "ph-sensor-alerts.yml")
# Names in an expression that are the logger's: the rest are PromQL's own
# (rate, time, sum) or Prometheus's (up).
NAME = re.compile(r"\bph_sensor_[a-z_]+\b")


def dashboard_exprs():
    with open(DASHBOARD) as f:
        d = json.load(f)
    exprs = [t["expr"] for p in d["panels"] for t in p.get("targets", [])]
    exprs += [v["query"] for v in d["templating"]["list"] if v.get("type") == "query"]
    return exprs


def rule_exprs():
    with open(RULES) as f:
        text = f.read()
    return re.findall(r"^\s*expr:\s*(.+)$", text, re.M) + re.findall(r'query \\"(.+?)\\"', text)


class Examples(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="ph-dash-")
        sim = Simulator("--fixed")
        poll = Poll(sim, "--alarm-low", "6", "--alarm-high", "8", "--calibration-record",
                    os.path.join(cls.dir, "none.jsonl"), "--calibration-due", "30", interval=100)
        try:
            cls.metrics = poll.get("/metrics")[2].decode()
        finally:
            poll.stop()
            sim.stop()
        cls.exported = set(re.findall(r"^# TYPE (\S+) ", cls.metrics, re.M))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_rules_pass_promtool(self):
        check = subprocess.run(["promtool", "check", "rules", RULES], capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertIn("4 rules found", check.stdout)

    def test_every_metric_used_is_exported(self):
        for source, exprs in (("dashboard", dashboard_exprs()), ("rules", rule_exprs())):
            used = {n for e in exprs for n in NAME.findall(e)}
            self.assertTrue(used, source)
            self.assertEqual(used - self.exported, set(), "%s uses metrics the logger does not export" % source)
        # What the dashboard is for: pH, voltages, answers, alarm, calibration age.
        used = {n for e in dashboard_exprs() for n in NAME.findall(e)}
        for name in ("ph_sensor_ph", "ph_sensor_raw_voltage", "ph_sensor_analysis_voltage", "ph_sensor_records_total",
                     "ph_sensor_alarm", "ph_sensor_calibration_timestamp_seconds"):
            self.assertIn(name, used)


if __name__ == "__main__":
    if not shutil.which("promtool"):
        print("SKIP: promtool is not installed (Debian package prometheus)")
        sys.exit(SKIP)
    unittest.main(verbosity=2)
