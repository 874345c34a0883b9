#!/usr/bin/env python3
"""CPU of poll --http at 50 ms with the page open in headless Chromium and a
scrape of /metrics every 5 s, beside the same poll without --http, in the
same run: simulators and polls side by side for the same span. A second
poll without --http shows how far two equal polls differ anyway. Prints
`key value` lines for scripts/bench.sh.

    bench_http_cpu.py --cli PATH --sim PATH [--seconds 60]
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "http"))
import http_fixture  # noqa: E402


def cpu_seconds(pid):
    """Run time of all the process's threads, to the nanosecond (schedstat),
    where utime and stime count 10 ms ticks."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0])
        except OSError:
            pass  # a thread that ended meanwhile
    return total / 1e9


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--sim", required=True)
    ap.add_argument("--seconds", type=float, default=60)
    a = ap.parse_args()
    http_fixture.CLI, http_fixture.SIM = a.cli, a.sim
    from test_http_browser import browser  # noqa: E402

    folder = tempfile.mkdtemp(prefix="ph-bench-http-")
    sims = [http_fixture.Simulator("--address", "1") for _ in range(3)]
    served = http_fixture.Poll(sims[0], interval=50)
    plain = subprocess.Popen([a.cli, "poll", "--port", sims[1].path, "--interval", "50", "--format", "json",
                              "--output", os.path.join(folder, "plain.json")],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    control = subprocess.Popen([a.cli, "poll", "--port", sims[2].path, "--interval", "50", "--format", "json",
                                "--output", os.path.join(folder, "control.json")],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    driver = browser(os.path.join(folder, "chromium"))
    try:
        driver.get("http://127.0.0.1:%d/" % served.port)
        time.sleep(3)  # the page loaded and its stream open
        start = time.monotonic()
        c0 = (cpu_seconds(served.proc.pid), cpu_seconds(plain.pid), cpu_seconds(control.pid))
        next_scrape = start
        while time.monotonic() - start < a.seconds:
            if time.monotonic() >= next_scrape:
                urllib.request.urlopen("http://127.0.0.1:%d/metrics" % served.port, timeout=5).read()
                next_scrape += 5
            time.sleep(0.2)
        span = time.monotonic() - start
        c1 = (cpu_seconds(served.proc.pid), cpu_seconds(plain.pid), cpu_seconds(control.pid))
        with_pct = 100 * (c1[0] - c0[0]) / span
        without_pct = 100 * (c1[1] - c0[1]) / span
        control_pct = 100 * (c1[2] - c0[2]) / span
        points = driver.execute_script("return window.phPage.sensors.get(1).x.length")
        print("http.cpu.seconds %.0f" % span)
        print("http.cpu.with_pct %.2f" % with_pct)
        print("http.cpu.without_pct %.2f" % without_pct)
        print("http.cpu.ratio %.3f" % (with_pct / without_pct if without_pct > 0 else float("nan")))
        print("http.cpu.control_pct %.2f" % control_pct)
        print("http.cpu.page_points %d" % points)
    finally:
        driver.quit()
        served.stop()
        for p in (plain, control):
            p.send_signal(signal.SIGTERM)
            p.wait(15)
        for s in sims:
            s.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
