"""The page in a real browser: headless Chromium through WebDriver (a live
stream never lets --virtual-time-budget finish), against a poll of three
simulated sensors, one of which goes quiet for a while. Writes the page's
screenshot to PH_SCREENSHOT (the README's picture) when that is set."""
import json
import os
import shutil
import sys
import tempfile
import time
import unittest
from datetime import datetime, timedelta, timezone

from http_fixture import SKIP, Poll, Simulator, eventually

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
except ImportError:
    webdriver = None

# Pixels of the pH line's colour (#1565c0) on the chart's canvas.
COUNT_LINE_PIXELS = """
const s = window.phPage && window.phPage.sensors.get(arguments[0]);
if (!s || !s.phChart) return -1;
const c = s.phChart.ctx.canvas, d = s.phChart.ctx.getImageData(0, 0, c.width, c.height).data;
let n = 0;
for (let i = 0; i < d.length; i += 4)
  if (Math.abs(d[i] - 0x15) < 40 && Math.abs(d[i + 1] - 0x65) < 40 && Math.abs(d[i + 2] - 0xc0) < 40 && d[i + 3] > 128) n++;
return n;
"""


def browser(folder, lang="en-US", size=(1280, 900)):
    o = webdriver.ChromeOptions()
    o.binary_location = shutil.which("chromium")
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--user-data-dir=" + folder, "--lang=" + lang,
                 "--window-size=%d,%d" % size):
        o.add_argument(flag)
    if os.geteuid() == 0:
        o.add_argument("--no-sandbox")
    o.add_experimental_option("prefs", {"intl.accept_languages": lang})
    if size[0] < 500:
        # A headless window is at least 500 pixels wide: a phone's screen
        # is emulated instead.
        o.add_experimental_option("mobileEmulation", {"deviceMetrics": {"width": size[0], "height": size[1],
                                                                        "pixelRatio": 3}})
    return webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=o)


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Address 2 goes quiet from its 40th request for 30 (at 200 ms:
        # from about 8 s to 14 s into the run).
        cls.sim = Simulator("--address", "1,2,3", "--mute", "2:40:30")
        cls.poll = Poll(cls.sim, "--timeout", "40", "--retries", "0", "--fail-after", "3", addresses="1,2,3",
                        interval=200)
        cls.folder = tempfile.mkdtemp(prefix="ph-chromium-")

    @classmethod
    def tearDownClass(cls):
        cls.poll.stop()
        cls.sim.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_live_page(self):
        driver = browser(os.path.join(self.folder, "en"))
        try:
            driver.get("http://127.0.0.1:%d/" % self.poll.port)
            # The chart has drawn points, in its canvas.
            drawn = eventually(lambda: driver.execute_script(COUNT_LINE_PIXELS, 1) > 50, 20, 0.2)
            self.assertTrue(drawn, "no pH line drawn")
            self.assertGreater(driver.execute_script("return window.phPage.sensors.get(1).x.length"), 3)

            # The shown pH is the last record's, and keeps up within a second.
            for _ in range(3):
                text, seq = driver.execute_script(
                    "const v = document.querySelector('#sensor-1 .ph-value'); return [v.textContent, +v.dataset.seq];")
                with open(self.poll.output) as f:
                    lines = [l for l in f if l.endswith("\n")]
                mine = [l for l in lines if json.loads(l)["address"] == 1]
                shown = [l for l in mine if json.loads(l)["seq"] == seq]
                self.assertEqual(len(shown), 1, (seq, text))
                # The record's text, two decimals as written.
                self.assertIn('"ph": %s,' % text, shown[0])
                self.assertLessEqual(json.loads(mine[-1])["seq"] - seq, 5, "the page lags behind the records")
                time.sleep(0.7)

            self.check_legend_axes_and_times(driver)

            state = lambda a: driver.execute_script("return document.querySelector('#sensor-%d .state').textContent" % a)
            self.assertTrue(eventually(lambda: state(2) == "not-answering", 30, 0.1), state(2))
            self.assertEqual((state(1), state(3)), ("ok", "ok"))
            # The silent one says why and since when, and counts its own errors.
            why = driver.execute_script("const w = document.querySelector('#sensor-2 .why');"
                                        "return [w.hidden, w.textContent, w.dataset.error]")
            self.assertFalse(why[0])
            self.assertEqual(why[2], "timeout")
            self.assertTrue(why[1].startswith("timeout since "), why[1])
            self.assertRegex(why[1], r"\d{1,2}:\d{2}:\d{2} [AP]M$")
            errors = lambda a: driver.execute_script("return document.querySelector('#sensor-%d .errors').textContent" % a)
            self.assertTrue(eventually(lambda: "timeout" in errors(2), 5, 0.1), errors(2))
            self.assertRegex(errors(2), r"^\d+ errors \(timeout \d+\)$")
            self.assertEqual(driver.execute_script("return document.querySelector('#sensor-1 .why').hidden"), True)
            if os.environ.get("PH_SCREENSHOT"):
                driver.set_window_size(1100, 760)
                time.sleep(1)
                driver.save_screenshot(os.environ["PH_SCREENSHOT"])
            self.assertTrue(eventually(lambda: state(2) == "ok", 30, 0.1), state(2))
            port = driver.execute_script("return document.getElementById('process').dataset.portOpen")
            self.assertEqual(port, "true")
        finally:
            driver.quit()

    def check_legend_axes_and_times(self, driver):
        # Away from the pointer the legend shows the last point, not dashes.
        legend = driver.execute_script(
            "return [...document.querySelectorAll('#sensor-1 .ph-chart .u-legend .u-value')].map(e => e.textContent)")
        self.assertEqual(len(legend), 2, legend)
        self.assertNotIn(legend[0], ("", "--"))
        self.assertRegex(legend[1], r"^\d+\.\d{2}$")
        # Two decimals at most on the pH axis.
        ticks = driver.execute_script("return window.phPage.sensors.get(1).phChart.axes[1]._values")
        self.assertTrue(ticks, ticks)
        for tick in ticks:
            self.assertRegex(tick, r"^-?\d+(\.\d{1,2})?$")
        # One time format, the browser's (en-US: 4:13:33 PM), for the large
        # value, the legend and the axis; never uPlot's own 4:13pm.
        big = driver.execute_script("return document.querySelector('#sensor-1 .ph-time').textContent")
        self.assertRegex(big, r"\d{1,2}:\d{2}:\d{2} [AP]M$")
        self.assertRegex(legend[0], r"\d{1,2}:\d{2}:\d{2} [AP]M$")
        axis = driver.execute_script("return window.phPage.sensors.get(1).phChart.axes[0]._values")
        self.assertTrue(axis)
        for tick in axis:
            self.assertRegex(tick, r"^\d{1,2}:\d{2}(:\d{2})? [AP]M$")

    def test_chinese_on_a_phone(self):
        driver = browser(os.path.join(self.folder, "zh"), "zh-CN", (390, 844))
        try:
            driver.get("http://127.0.0.1:%d/" % self.poll.port)
            self.assertTrue(eventually(lambda: driver.execute_script(COUNT_LINE_PIXELS, 1) > 20, 20, 0.2))
            self.assertEqual(driver.execute_script("return document.documentElement.lang"), "zh-CN")
            self.assertEqual(driver.find_element("id", "title").text, "pH 传感器记录")
            # Nothing wider than the phone's screen.
            wide = driver.execute_script("return document.documentElement.scrollWidth - window.innerWidth")
            self.assertLessEqual(wide, 0)
            # On the narrow chart the unit is the legend's: no axis label
            # beside the ticks.
            labels = driver.execute_script(
                "const s = window.phPage.sensors.get(1);"
                "return [s.phChart.axes[1].label || null, s.voltChart.axes[1].label || null]")
            self.assertEqual(labels, [None, None])
            # The browser's 24-hour time in Chinese, on the axis as on the value.
            axis = driver.execute_script("return window.phPage.sensors.get(1).phChart.axes[0]._values")
            for tick in axis:
                self.assertRegex(tick, r"^\d{2}:\d{2}(:\d{2})?$")
        finally:
            driver.quit()


class AlarmAndCalibration(unittest.TestCase):
    """A sensor above its band, calibrated 12 days ago with a due date of 14:
    the banner and the card's calibration line, on a desk and on a phone."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="ph-chromium-")
        record = os.path.join(cls.folder, "calibrations.jsonl")
        when = datetime.now(timezone.utc) - timedelta(days=12, hours=1)
        with open(record, "w") as f:
            f.write(json.dumps({"version": 1, "time": when.isoformat(timespec="milliseconds"), "address": 1,
                                "step": "slope", "buffers": [9.18, 4.01], "voltages": [1528, -2418], "old": {},
                                "new": {}, "verdict": "good", "result": "written"}) + "\n")
        cls.sim = Simulator("--address", "1,2", "--fixed", "--set", "1:0=830")
        cls.poll = Poll(cls.sim, "--alarm-low", "6.5", "--alarm-high", "8", "--calibration-record", record,
                        "--calibration-due", "14", addresses="1,2", interval=200)

    @classmethod
    def tearDownClass(cls):
        cls.poll.stop()
        cls.sim.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def check(self, driver):
        driver.get("http://127.0.0.1:%d/" % self.poll.port)
        banner = lambda: driver.execute_script("const b = document.getElementById('alarm'); return b.hidden ? '' : b.textContent")
        self.assertTrue(eventually(lambda: banner() != "", 20, 0.1), banner())
        self.assertEqual(banner(), "Address 1: pH high (above 8.00)")
        badge = driver.execute_script("const a = document.querySelector('#sensor-1 .alarm'); return [a.hidden, a.textContent]")
        self.assertEqual(badge, [False, "pH high"])
        self.assertTrue(driver.execute_script("return document.querySelector('#sensor-2 .alarm').hidden"))
        cal = lambda a: driver.execute_script("return document.querySelector('#sensor-%d .calibration').textContent" % a)
        self.assertEqual(cal(1), "calibrated 12 days ago · due in 2 days · verdict: good")
        self.assertEqual(cal(2), "no calibration on record")

    def test_on_a_desk_and_on_a_phone(self):
        for name, size in (("desk", (1280, 900)), ("phone", (390, 844))):
            with self.subTest(name):
                driver = browser(os.path.join(self.folder, name), size=size)
                try:
                    self.check(driver)
                    wide = driver.execute_script("return document.documentElement.scrollWidth - window.innerWidth")
                    self.assertLessEqual(wide, 0)
                finally:
                    driver.quit()


if __name__ == "__main__":
    if webdriver is None or not shutil.which("chromium") or not shutil.which("chromedriver"):
        print("SKIP: chromium, chromium-driver or python3-selenium is not installed")
        sys.exit(SKIP)
    unittest.main(verbosity=2)
