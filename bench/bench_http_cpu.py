#!/usr/bin/env python3
"""CPU of poll --http at 50 ms with the page open in headless Chromium and a
scrape of /metrics every 5 s, beside the same poll without --http, in the
same run: simulators and polls side by side for the same span. A second
poll without --http shows how far two equal polls differ anyway. The three
polls run once unpinned and once pinned, with their simulators, to one
core (the browser and the scraper stay off it), each in rounds that
rotate the order the polls start in; medians are printed. Then the time from SIGTERM
to exit of poll --http: with the page open, with one live stream, with no
client. Prints `key value` lines for scripts/bench.sh.

    bench_http_cpu.py --cli PATH --sim PATH [--seconds 60] [--rounds 3] [--core N] [--exits 5]
"""
import argparse
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "outputs", "http"))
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


def threads(pid):
    return len(os.listdir("/proc/%d/task" % pid))


def terminate(proc):
    """SIGTERM; milliseconds until the process has gone."""
    begun = time.monotonic()
    proc.send_signal(signal.SIGTERM)
    proc.wait(15)
    return (time.monotonic() - begun) * 1000


def measure(a, driver, folder, prefix, core, turn):
    """One round; `turn` says which of the three starts first, so that a
    start order the machine favours is spread over the roles."""
    everywhere = os.sched_getaffinity(0)
    if core is not None:
        # Children started from here inherit the core, every thread of theirs.
        os.sched_setaffinity(0, {core})
    try:
        sims = [http_fixture.Simulator("--address", "1") for _ in range(3)]
        order = [(turn + i) % 3 for i in range(3)]
        started = {}
        for role in order:
            if role == 0:
                started[0] = http_fixture.Poll(sims[0], interval=50)
            else:
                name = "plain" if role == 1 else "control"
                started[role] = subprocess.Popen([a.cli, "poll", "--port", sims[role].path, "--interval", "50",
                                                  "--format", "json",
                                                  "--output", os.path.join(folder, prefix + name + ".json")],
                                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        served, plain, control = started[0], started[1], started[2]
    finally:
        os.sched_setaffinity(0, everywhere)
    result = {}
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
        result = {"seconds": span, "with_pct": with_pct, "without_pct": without_pct, "control_pct": control_pct,
                  "ratio": with_pct / without_pct if without_pct > 0 else float("nan"),
                  "control_ratio": control_pct / without_pct if without_pct > 0 else float("nan"),
                  "page_points": points, "threads_with": threads(served.proc.pid),
                  "threads_without": threads(plain.pid)}
        if core is None:
            result["exit_page_ms"] = terminate(served.proc)
        driver.get("about:blank")
    finally:
        served.stop()
        for p in (plain, control):
            if p.poll() is None:
                terminate(p)
        for s in sims:
            s.stop()
    return result


def setting(a, driver, folder, prefix, core):
    """Medians over the rounds of one setting."""
    rounds = [measure(a, driver, folder, prefix, core, turn) for turn in range(a.rounds)]
    key = "http.cpu." + prefix
    print("%srounds %d" % (key, len(rounds)))
    for name, form in (("seconds", "%.0f"), ("with_pct", "%.3f"), ("without_pct", "%.3f"), ("ratio", "%.3f"),
                       ("control_pct", "%.3f"), ("control_ratio", "%.3f"), ("page_points", "%d"),
                       ("threads_with", "%d"), ("threads_without", "%d")):
        print(("%s%s " + form) % (key, name, statistics.median(r[name] for r in rounds)))
    print("%sratios %s" % (key, ",".join("%.3f" % r["ratio"] for r in rounds)))
    if core is None:
        print("http.exit.page_ms %.1f" % statistics.median(r["exit_page_ms"] for r in rounds))


def exits(a, rounds):
    """Median milliseconds from SIGTERM to exit, no client and one stream."""
    sim = http_fixture.Simulator("--address", "1")
    out = {"none": [], "stream": []}
    try:
        for _ in range(rounds):
            for kind in out:
                p = subprocess.Popen([a.cli, "poll", "--port", sim.path, "--interval", "50", "--output", os.devnull,
                                      "--http", "127.0.0.1:0"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                     text=True)
                port = int(p.stderr.readline().strip().rsplit(":", 1)[1].rstrip("/"))
                s = None
                if kind == "stream":
                    s = socket.create_connection(("127.0.0.1", port), timeout=5)
                    s.sendall(b"GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n")
                    s.recv(100)
                time.sleep(1.0)
                out[kind].append(terminate(p))
                p.stderr.close()
                if s:
                    s.close()
    finally:
        sim.stop()
    print("http.exit.none_ms %.1f" % statistics.median(out["none"]))
    print("http.exit.stream_ms %.1f" % statistics.median(out["stream"]))
    print("http.exit.worst_ms %.1f" % max(out["none"] + out["stream"]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--sim", required=True)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--core", type=int, default=None, help="the core to pin to (the last one the bench may use)")
    ap.add_argument("--exits", type=int, default=5, help="rounds of the exit times")
    ap.add_argument("--rounds", type=int, default=3, help="rounds of each setting, medians reported")
    a = ap.parse_args()
    http_fixture.CLI, http_fixture.SIM = a.cli, a.sim
    from test_http_browser import browser  # noqa: E402

    core = a.core if a.core is not None else max(os.sched_getaffinity(0))
    folder = tempfile.mkdtemp(prefix="ph-bench-http-")
    # The browser first, so that it is never on the pinned core.
    others = os.sched_getaffinity(0) - {core}
    everywhere = os.sched_getaffinity(0)
    if others:
        os.sched_setaffinity(0, others)
    driver = browser(os.path.join(folder, "chromium"))
    os.sched_setaffinity(0, everywhere)
    try:
        setting(a, driver, folder, "", None)
        setting(a, driver, folder, "pinned.", core)
        print("http.cpu.pinned.core %d" % core)
    finally:
        driver.quit()
        shutil.rmtree(folder, ignore_errors=True)
    if a.exits:
        exits(a, a.exits)


if __name__ == "__main__":
    main()
