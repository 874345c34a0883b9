"""Due dates end to end: poll --http --calibration-record FILE
--calibration-due DAYS on the simulator, with the record file changed under
it (an append, then a replace by rename) while it runs."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest
from datetime import datetime, timedelta, timezone

from http_fixture import Poll, Simulator, eventually


def line(when, address, verdict="good", health=None):
    r = {"version": 1, "time": when.isoformat(timespec="milliseconds"), "address": address, "step": "slope",
         "buffers": [9.18, 4.01], "voltages": [1500, -2400], "old": {}, "new": {}, "verdict": verdict,
         "result": "written"}
    if health:
        r["health"] = health
    return json.dumps(r) + "\n"


class DueDates(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ph-cal-")
        self.record = os.path.join(self.dir, "calibrations.jsonl")
        self.now = datetime.now(timezone.utc)
        with open(self.record, "w") as f:
            f.write(line(self.now - timedelta(days=12), 1, "clean the electrode",
                         {"alkaline_percent": 93.1, "acidic_percent": 96.4}))
        self.sim = Simulator("--address", "1,2", "--fixed")
        self.poll = Poll(self.sim, "--calibration-record", self.record, "--calibration-due", "14", addresses="1,2",
                         interval=200)

    def tearDown(self):
        self.poll.stop()
        self.sim.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def by_address(self):
        return {a["address"]: a["calibration"] for a in self.poll.status()["addresses"]}

    def test_status_metrics_and_a_file_replaced_meanwhile(self):
        cal = self.by_address()
        self.assertEqual(cal[1]["state"], "ok")
        self.assertAlmostEqual(cal[1]["age_days"], 12, delta=0.01)
        self.assertAlmostEqual(cal[1]["due_in_days"], 2, delta=0.01)
        self.assertEqual(cal[1]["verdict"], "clean the electrode")
        self.assertEqual(cal[1]["slope_ratio"], {"alkaline": 0.931, "acidic": 0.964})
        self.assertEqual(datetime.fromisoformat(cal[1]["due_at"]) - datetime.fromisoformat(cal[1]["time"]),
                         timedelta(days=14))
        self.assertEqual(cal[2], {"time": None, "age_days": None, "due_at": None, "due_in_days": None,
                                  "state": "unknown", "verdict": None, "slope_ratio": {}})

        text = self.poll.get("/metrics")[2].decode()
        if shutil.which("promtool"):
            check = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True, text=True)
            self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        samples = dict(l.rsplit(" ", 1) for l in text.splitlines() if l and not l.startswith("#"))
        stamp = float(samples['ph_sensor_calibration_timestamp_seconds{address="1"}'])
        self.assertAlmostEqual(stamp, (self.now - timedelta(days=12)).timestamp(), delta=0.01)
        self.assertEqual(samples['ph_sensor_calibration_slope_ratio{address="1",half="alkaline"}'], "0.9310")
        self.assertEqual(samples['ph_sensor_calibration_overdue{address="1"}'], "0")
        self.assertNotIn('ph_sensor_calibration_timestamp_seconds{address="2"}', samples)

        # Address 2 overdue by a day: appended.
        with open(self.record, "a") as f:
            f.write(line(self.now - timedelta(days=15), 2))
        self.assertTrue(eventually(lambda: self.by_address()[2]["state"] == "overdue", 5), self.by_address())
        self.assertIn('ph_sensor_calibration_overdue{address="2"} 1', self.poll.get("/metrics")[2].decode())

        # Address 1 calibrated just now: the file replaced by a rename.
        fresh = self.record + ".new"
        with open(fresh, "w") as f:
            f.write(line(self.now, 1, "good"))
        os.rename(fresh, self.record)
        self.assertTrue(eventually(lambda: self.by_address()[1]["age_days"] < 0.01, 5), self.by_address())
        self.assertEqual(self.by_address()[1]["verdict"], "good")
        self.assertEqual(self.by_address()[2]["state"], "unknown")


if __name__ == "__main__":
    unittest.main(verbosity=2)
