#!/bin/bash
# The part of scripts/check-service.sh that runs inside the booted
# container, as root, with the package installed. Every step says PASS or
# FAIL; the last line is "check-service: ok" only when none failed.
set -u
PKG="${PH_PACKAGE:-ph-sensor-cli}"
PREFIX=ph-sensor/check/line1
LOG=/var/log/ph-sensor/line1.json
failed=()
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failed+=("$1"); }
# wait_for SECONDS COMMAND...: true once COMMAND succeeds.
wait_for() {
  local end=$((SECONDS + $1)); shift
  until "$@"; do [ "$SECONDS" -lt "$end" ] || return 1; sleep 0.2; done
}
journal() { journalctl -q --no-pager -o cat -u "$1" | tail -n "${2:-15}" | sed 's/^/    journal: /'; }
prop() { systemctl show -P "$2" "$1"; }

systemctl --version | head -n 1
echo "Debian $(cat /etc/debian_version)"

# --- The broker: a login, on loopback only.
mosquitto_passwd -c -b /etc/mosquitto/passwd ph-logger check-secret
chown mosquitto: /etc/mosquitto/passwd 2>/dev/null || true
cat >/etc/mosquitto/conf.d/check.conf <<'EOF'
listener 1883 127.0.0.1
allow_anonymous false
password_file /etc/mosquitto/passwd
EOF
systemctl restart mosquitto
wait_for 10 systemctl -q is-active mosquitto || { fail broker "mosquitto did not start"; journal mosquitto; }
mosquitto_sub -h 127.0.0.1 -u ph-logger -P check-secret -v -t "$PREFIX/#" >/root/broker.log 2>&1 &
pids=($!)

# --- The simulator on a pseudo-terminal, reachable by the service's group.
mkdir -p /run/ph-sim
start_sim() {  # NAME: a simulator whose line is linked at /run/ph-sim/NAME
  ph-sensor-sim --fixed --link "/run/ph-sim/$1" >"/root/sim-$1.out" 2>&1 &
  pids+=($!)
  wait_for 10 grep -qs '^slave: ' "/root/sim-$1.out" || { cat "/root/sim-$1.out"; return 1; }
  local slave; slave="$(sed -n 's/^slave: //p' "/root/sim-$1.out")"
  chgrp dialout "$slave" && chmod 0660 "$slave"
}
start_sim line1 || fail simulator "the simulator did not start"

# --- The configuration and the password credential, as docs/logger-service.md has them.
install -d /etc/ph-sensor-tool
conf() {  # NAME PORT
  cat >"/etc/ph-sensor-tool/logger-$1.conf" <<EOF
port=$2
address=1
interval=200
format=json
output=/var/log/ph-sensor/$1.json
mqtt=127.0.0.1:1883
username=ph-logger
topic-prefix=ph-sensor/check/$1
client-id=ph-check-$1
EOF
  install -m 0600 /dev/null "/etc/ph-sensor-tool/logger-$1.password"
  echo check-secret >"/etc/ph-sensor-tool/logger-$1.password"
}
conf line1 /run/ph-sim/line1

echo "== systemd-analyze security"
systemd-analyze security --no-pager ph-sensor-logger@line1.service | tail -n 1

# Records of the current run in the log file; seq of the last one.
count() { grep -c '"seq"' "$LOG" 2>/dev/null || echo 0; }
runs() { sed -n 's/.*"run": "\([0-9a-f]*\)".*/\1/p' "$LOG" | uniq; }
# Every run's seq numbers go 1, 2, 3, ... across the rotated file and the
# current one, with no gap.
seq_unbroken() {
  cat "$LOG.1" "$LOG" 2>/dev/null |
  awk '{ match($0, /"run": "[0-9a-f]*"/); r = substr($0, RSTART, RLENGTH);
         match($0, /"seq": [0-9]*/); s = substr($0, RSTART + 7, RLENGTH - 7) + 0;
         if (s != last[r] + 1) { print "seq " s " after " last[r] " in " r; bad = 1 }
         last[r] = s }
       END { exit bad }'
}

echo "== records at the broker and in the log file"
systemctl start ph-sensor-logger@line1
if wait_for 20 sh -c "[ \$(grep -c '\"seq\"' $LOG 2>/dev/null || echo 0) -ge 5 ]" \
   && wait_for 10 grep -qs "^$PREFIX/1 {.*\"ph\": 7.00" /root/broker.log; then
  pass "records in $LOG ($(count)) and at the broker ($(grep -c "^$PREFIX/1 " /root/broker.log))"
else
  fail records "no records (log file: $(count), broker: $(grep -c "^$PREFIX/1 " /root/broker.log))"
  journal ph-sensor-logger@line1
fi
grep -q "^$PREFIX/status online" /root/broker.log && pass "status online" || fail online "no online status"

echo "== logrotate: the file renamed, SIGHUP, a new one"
logrotate -f /etc/logrotate.d/ph-sensor-cli
if [ -s "$LOG.1" ] && wait_for 10 grep -qs '"seq"' "$LOG"; then
  pass "rotated to $LOG.1, the logger writes a new $LOG"
else
  fail logrotate "after logrotate: $(ls -l /var/log/ph-sensor/ 2>&1 | tr '\n' ' ')"
  journal ph-sensor-logger@line1
fi

echo "== systemctl kill -s KILL: a restart after 5 s, the line back"
before="$(runs | wc -l)"
restarts="$(prop ph-sensor-logger@line1 NRestarts)"
killed=$SECONDS
systemctl kill -s KILL ph-sensor-logger@line1
sleep 1
state="$(prop ph-sensor-logger@line1 ActiveState)/$(prop ph-sensor-logger@line1 SubState)"
if wait_for 15 sh -c "[ \$(systemctl show -P NRestarts ph-sensor-logger@line1) -gt $restarts ]"; then
  after=$((SECONDS - killed))
  [ "$after" -ge 4 ] && pass "restarted $after s after the kill (in between: $state)" \
    || fail restart-delay "restarted after $after s, not 5 s"
else
  fail restart "no restart after the kill (state $state)"
fi
mark="$(count)"
if wait_for 20 sh -c "[ \$(grep -c '\"seq\"' $LOG) -ge $((mark + 5)) ]" && [ "$(runs | wc -l)" -gt "$before" ]; then
  pass "the restarted logger got its line back: records of a new run ($(count) in all)"
else
  fail line-back "the restarted logger got no records (state $(prop ph-sensor-logger@line1 ActiveState), restarts $(prop ph-sensor-logger@line1 NRestarts))"
  journal ph-sensor-logger@line1
fi
if gap="$(seq_unbroken)"; then pass "no seq gap in any run ($(runs | wc -l) runs)"; else fail seq-gap "$gap"; fi

echo "== a missing device at start: waiting, not failed"
conf line2 /run/ph-sim/line2
systemctl start ph-sensor-logger@line2
sleep 4
s2="$(prop ph-sensor-logger@line2 ActiveState)/$(prop ph-sensor-logger@line2 SubState)"
if [ "$s2" = active/running ] && [ "$(prop ph-sensor-logger@line2 NRestarts)" = 0 ]; then
  pass "without its device the logger is $s2, no restarts"
else
  fail missing-device "without its device: $s2, restarts $(prop ph-sensor-logger@line2 NRestarts)"
  journal ph-sensor-logger@line2
fi
start_sim line2 || fail simulator2 "the second simulator did not start"
if wait_for 40 grep -qs '"ph": 7.00' /var/log/ph-sensor/line2.json; then
  pass "the device once there, records arrive"
else
  fail device-appears "no records after the device appeared"
  journal ph-sensor-logger@line2
fi
systemctl stop ph-sensor-logger@line2

echo "== systemctl stop: offline"
systemctl stop ph-sensor-logger@line1
if wait_for 10 sh -c "grep '^$PREFIX/status ' /root/broker.log | tail -n 1 | grep -qx '$PREFIX/status offline'"; then
  pass "stop published offline ($(prop ph-sensor-logger@line1 ActiveState))"
else
  fail offline "last status: $(grep "^$PREFIX/status " /root/broker.log | tail -n 1)"
  journal ph-sensor-logger@line1
fi

echo "== apt-get remove: the instance stopped, no unit left"
systemctl start ph-sensor-logger@line1
wait_for 10 systemctl -q is-active ph-sensor-logger@line1 || fail restart-before-remove "line1 did not start again"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -q "$PKG" >/root/remove.log 2>&1 \
  || { tail -n 20 /root/remove.log; fail remove "apt-get remove failed"; }
# minbase has no procps: the process table read by hand.
running_cli() { grep -lx ph-sensor-cli /proc/[0-9]*/comm 2>/dev/null | cut -d/ -f3 | tr '\n' ' '; }
if [ -n "$(running_cli)" ]; then
  fail remove-stop "ph-sensor-cli still runs after the removal: pid $(running_cli)"
else
  pass "no logger runs after the removal"
fi
left="$(systemctl list-units --all --no-legend --plain 'ph-sensor-logger@*' | awk '{ print $1 }' | tr '\n' ' ')"
files="$(systemctl list-unit-files --no-legend 'ph-sensor-logger@*' | awk '{ print $1 }' | tr '\n' ' ')"
if [ -z "$left$files" ] && [ ! -e /usr/lib/systemd/system/ph-sensor-logger@.service ]; then
  pass "no logger unit known to systemd after the removal"
else
  fail remove-unit "left: units '$left', unit files '$files'"
fi

kill "${pids[@]}" 2>/dev/null
if [ ${#failed[@]} -eq 0 ]; then
  echo "check-service: ok"
else
  echo "check-service: FAILED: ${failed[*]}"
fi
