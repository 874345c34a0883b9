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

            state = lambda a: driver.execute_script("return document.querySelector('#sensor-%d .state').textContent" % a)
            self.assertTrue(eventually(lambda: state(2) == "not-answering", 30, 0.1), state(2))
            self.assertEqual((state(1), state(3)), ("ok", "ok"))
            if os.environ.get("PH_SCREENSHOT"):
                driver.set_window_size(1100, 760)
                time.sleep(1)
                driver.save_screenshot(os.environ["PH_SCREENSHOT"])
            self.assertTrue(eventually(lambda: state(2) == "ok", 30, 0.1), state(2))
            port = driver.execute_script("return document.getElementById('process').dataset.portOpen")
            self.assertEqual(port, "true")
        finally:
            driver.quit()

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
        finally:
            driver.quit()


if __name__ == "__main__":
    if webdriver is None or not shutil.which("chromium") or not shutil.which("chromedriver"):
        print("SKIP: chromium, chromium-driver or python3-selenium is not installed")
        sys.exit(SKIP)
    unittest.main(verbosity=2)
