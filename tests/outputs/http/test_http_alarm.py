"""The pH band end to end on the simulator: a sensor resting above the high
threshold goes high at its first reading, unknown on the record that makes
it not answering, and high again at the first reading after; the records,
the status, the metrics and the log lines all agree."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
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


class AlarmOnAMovingElectrode(unittest.TestCase):
    """The simulator's electrode moved between solutions through its watched
    file: above the band, into the hysteresis zone, back inside. With a delay
    of 0.95 s on a 100 ms grid the alarm goes on at the tenth record after the
    first reading above 8.00, holds while the readings stay within 0.2 of the
    threshold, and goes off at the tenth record after the first reading at or
    below 7.80."""

    def test_on_and_off_at_the_right_records(self):
        folder = tempfile.mkdtemp(prefix="ph-electrode-")
        electrode = os.path.join(folder, "electrode")

        def move(solution):
            # Replaced whole, as the simulator's watch expects a full file.
            with open(electrode + ".new", "w") as f:
                f.write("solution %s\n" % solution)
            os.rename(electrode + ".new", electrode)

        move(7)
        sim = Simulator("--fixed", "--electrode-file", electrode)
        poll = Poll(sim, "--alarm-high", "8.0", "--alarm-hysteresis", "0.2", "--alarm-delay", "0.95", interval=100)
        try:
            time.sleep(1.0)
            move(9.0)     # reads about 8.5: high after the delay
            time.sleep(2.0)
            move(8.1)     # about 7.85: inside the band, not 0.2 back
            time.sleep(1.5)
            move(7.5)     # about 7.4: ok after the delay
            time.sleep(2.0)
            records = poll.records()
        finally:
            poll.stop()
            sim.stop()
            shutil.rmtree(folder, ignore_errors=True)
        self.assertTrue(all("error" not in r for r in records), [r for r in records if "error" in r])
        ph = [r["ph"] for r in records]
        states = [r["alarm"] for r in records]
        above = next(i for i, v in enumerate(ph) if v > 8.0)
        self.assertTrue(all(v > 8.0 for v in ph[above:above + 11]), ph[above:above + 11])
        self.assertEqual(states[:above + 10], ["ok"] * (above + 10), list(zip(ph, states)))
        self.assertEqual(states[above + 10], "high", list(zip(ph, states)))
        back = next(i for i in range(above, len(ph)) if ph[i] <= 7.8)
        held = [i for i in range(above + 10, back) if ph[i] <= 8.0]
        self.assertGreaterEqual(len(held), 10, "no readings in the hysteresis zone: %s" % ph)
        self.assertTrue(all(7.8 < ph[i] for i in held), ph)
        self.assertEqual(states[above + 10:back + 10], ["high"] * (back - above), list(zip(ph, states)))
        self.assertEqual(set(states[back + 10:]), {"ok"}, list(zip(ph, states)))
        self.assertGreater(len(states) - (back + 10), 3)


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
