"""The pH band end to end on the simulator: a sensor resting above the high
threshold goes high at its first reading, unknown on the record that makes
it not answering, and high again at the first reading after; the records,
the status, the metrics and the log lines all agree."""
import json
import shutil
import subprocess
import sys
import unittest

from http_fixture import Poll, Simulator, eventually


class AlarmOnTheSimulator(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # pH 8.30 held still; silent for requests 10 to 14.
        cls.sim = Simulator("--fixed", "--set", "0=830", "--mute", "1:10:5")
        cls.poll = Poll(cls.sim, "--alarm-low", "6.5", "--alarm-high", "8.0", "--alarm-hysteresis", "0.1",
                        "--alarm-delay", "0.25", "--fail-after", "3", "--timeout", "40", "--retries", "0",
                        interval=100)
        eventually(lambda: len(cls.poll.records()) >= 25)

    @classmethod
    def tearDownClass(cls):
        cls.poll.stop()
        cls.sim.stop()

    def test_records_carry_the_state_last(self):
        records = self.poll.records()[:25]
        for r in records:
            self.assertEqual(list(r)[-1], "alarm", r)
        states = [r["alarm"] for r in records]
        errors = [r.get("error", "") for r in records]
        self.assertEqual(errors[:9], [""] * 9)
        self.assertEqual(errors[9:14], ["timeout"] * 5)
        # The first reading decides without the delay; two timeouts keep the
        # state, the third makes the sensor not answering.
        self.assertEqual(states, ["high"] * 11 + ["unknown"] * 3 + ["high"] * 11)

    def test_status_metrics_and_log_agree(self):
        st = self.poll.status()
        self.assertEqual(st["alarm"], {"low": 6.5, "high": 8, "hysteresis": 0.1, "delay_s": 0.25})
        self.assertEqual(st["addresses"][0]["alarm"], "high")
        self.assertEqual(st["addresses"][0]["last"]["alarm"], "high")
        text = self.poll.get("/metrics")[2].decode()
        if shutil.which("promtool"):
            check = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True, text=True)
            self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        samples = dict(line.rsplit(" ", 1) for line in text.splitlines() if line and not line.startswith("#"))
        self.assertEqual(samples['ph_sensor_alarm{address="1"}'], "1")
        self.assertEqual(samples["ph_sensor_alarm_low"], "6.5")
        self.assertEqual(samples["ph_sensor_alarm_high"], "8")
        self.assertEqual(samples["ph_sensor_alarm_hysteresis"], "0.1")
        said = [line.split("ph-sensor-cli: ", 1)[1] for line in self.poll.errors().splitlines() if "alarm:" in line]
        self.assertEqual(said, ["alarm: address 1: unknown -> high at pH 8.30",
                                "alarm: address 1: high -> unknown (not answering)",
                                "alarm: address 1: unknown -> high at pH 8.30"])


class WithoutABand(unittest.TestCase):
    def test_records_and_status_have_no_alarm(self):
        sim = Simulator("--fixed")
        poll = Poll(sim, interval=100)
        try:
            eventually(lambda: len(poll.records()) >= 3)
            self.assertTrue(all("alarm" not in r for r in poll.records()))
            st = poll.status()
            self.assertNotIn("alarm", st)
            self.assertNotIn("alarm", st["addresses"][0])
            self.assertNotIn("ph_sensor_alarm", poll.get("/metrics")[2].decode())
        finally:
            poll.stop()
            sim.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
