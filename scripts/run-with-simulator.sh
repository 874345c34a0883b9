#!/usr/bin/env bash
# Builds the tool and runs it against the simulated sensor on COM1, so it
# can be tried without hardware. The simulator stops when the window
# closes, and takes its COM1 link with it. It builds only what it runs
# (the window and the simulator) and ph-sensor-cli, which the README's
# next steps use (no tests, no benchmarks), in a folder of its own, so the
# test command's build keeps its tests.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
BUILD="build/run"
BIN="$BUILD/bin"

bash scripts/install-deps.sh --run
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build "$BUILD" -j"$(nproc)" --target ph-sensor-tool ph-sensor-sim ph-sensor-cli

# Without a display Qt stops with a toolkit message; say what is missing
# before anything is started.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run-with-simulator: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "The tool is a desktop program. Run this from a desktop session, or under a" >&2
  echo "virtual display:  xvfb-run -a bash scripts/run-with-simulator.sh" >&2
  echo "(The build is done: $BIN/ph-sensor-tool and $BIN/ph-sensor-sim.)" >&2
  exit 2
fi

SIM_OUT="$(mktemp)"
SIM_PID=""
stop_simulator() {
  if [ -n "$SIM_PID" ]; then
    kill "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
  fi
  rm -f "$SIM_OUT"
}
trap stop_simulator EXIT

"$BIN/ph-sensor-sim" --link "$BIN/COM1" "$@" >"$SIM_OUT" &
SIM_PID=$!

# The first line names the line once the COM1 link is in place.
for _ in $(seq 1 100); do
  if grep -q '^slave: ' "$SIM_OUT"; then break; fi
  if ! kill -0 "$SIM_PID" 2>/dev/null; then
    wait "$SIM_PID" || true
    SIM_PID=""
    echo "run-with-simulator: the simulator did not start (see its message above)." >&2
    exit 1
  fi
  sleep 0.1
done
if ! grep -q '^slave: ' "$SIM_OUT"; then
  echo "run-with-simulator: the simulator did not report its line." >&2
  exit 1
fi
echo "Simulated sensor at address 1 on COM1 ($(sed -n 's/^slave: //p' "$SIM_OUT"))."

# An operator's own settings are kept; a first run gets COM1 at 9600.
if [ ! -e "$BIN/comm.set" ]; then
  printf '1,9600\r\n' >"$BIN/comm.set"
elif ! grep -q '^1,' "$BIN/comm.set"; then
  echo "Note: $BIN/comm.set selects another port; pick COM1 in the window to reach the simulator."
fi

"$BIN/ph-sensor-tool"
