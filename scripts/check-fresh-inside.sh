#!/bin/bash
# Inside the pristine Debian 12 of check-fresh.sh, as root, in the clone:
# the README's commands as a new user types them. The last line is
# "check-fresh: ok" only when every step passed.
set -euo pipefail
say() { echo "check-fresh: $*"; }

# Children of a process, by name, from /proc (minbase has no ps).
child_named() {  # PPID NAME
  local d ppid comm
  for d in /proc/[0-9]*; do
    [ -r "$d/stat" ] || continue
    ppid="$(sed 's/^.*) [A-Za-z] \([0-9]*\).*/\1/' "$d/stat" 2>/dev/null)" || continue
    comm="$(cat "$d/comm" 2>/dev/null)" || continue
    if [ "$ppid" = "$1" ] && [ "$comm" = "$2" ]; then echo "${d#/proc/}"; return 0; fi
  done
  return 1
}

echo "== the run command: bash scripts/run-with-simulator.sh (Qt offscreen)"
RUN_OUT="$(mktemp)"
QT_QPA_PLATFORM=offscreen bash scripts/run-with-simulator.sh >"$RUN_OUT" 2>&1 &
RUN=$!
WINDOW=""
# Packages and the build come first: up to 40 minutes.
for _ in $(seq 1 24000); do
  if WINDOW="$(child_named "$RUN" ph-sensor-tool)"; then break; fi
  kill -0 "$RUN" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$WINDOW" ]; then
  cat "$RUN_OUT"
  say "FAILED: the run command did not bring the window up"
  exit 1
fi
sleep 3
kill -0 "$WINDOW" 2>/dev/null || { cat "$RUN_OUT"; say "FAILED: the window ended on its own"; exit 1; }
grep -q '^Simulated sensor at address 1 on COM1' "$RUN_OUT" || { cat "$RUN_OUT"; say "FAILED: no simulator on COM1"; exit 1; }
SIM="$(child_named "$RUN" ph-sensor-sim)" || { cat "$RUN_OUT"; say "FAILED: no simulator beside the window"; exit 1; }
kill -TERM "$WINDOW"
set +e
wait "$RUN"
rc=$?
set -e
[ "$rc" = 0 ] || { cat "$RUN_OUT"; say "FAILED: the run command ended with $rc after the window's SIGTERM"; exit 1; }
if kill -0 "$SIM" 2>/dev/null; then say "FAILED: the simulator outlived the window"; exit 1; fi
[ -x build/run/bin/ph-sensor-cli ] || { say "FAILED: the run command did not build ph-sensor-cli"; exit 1; }
echo "ok: window on COM1 beside the simulator, both gone after SIGTERM"

echo "== the recipe: ph-sensor-sim, then ph-sensor-cli read --port /dev/pts/N"
SIM_OUT="$(mktemp)"
build/run/bin/ph-sensor-sim >"$SIM_OUT" 2>&1 &
SIM=$!
PTY=""
for _ in $(seq 1 100); do
  PTY="$(sed -n 's/^slave: //p' "$SIM_OUT")"
  [ -n "$PTY" ] && break
  sleep 0.1
done
[ -n "$PTY" ] || { cat "$SIM_OUT"; kill "$SIM"; say "FAILED: the simulator named no pty"; exit 1; }
set +e
READ="$(build/run/bin/ph-sensor-cli read --port "$PTY" 2>&1)"
rc=$?
set -e
kill "$SIM"
wait "$SIM" 2>/dev/null || true
[ "$rc" = 0 ] || { echo "$READ"; say "FAILED: read --port $PTY ended with $rc"; exit 1; }
echo "$READ"
echo "ok: read --port $PTY"

echo "== the test command: bash scripts/test.sh"
bash scripts/test.sh
echo "check-fresh: ok"
