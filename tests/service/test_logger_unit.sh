#!/usr/bin/env bash
# The logger unit as the project's install writes it: the build tree
# installed to a scratch prefix and staged under DESTDIR. The unit must
# name the program of the prefix it was installed to, that program must be
# there, and systemd must accept the unit as an instance, where
# systemd-analyze exists.
# Usage: test_logger_unit.sh BUILD_DIR SCRATCH_DIR CMAKE
set -euo pipefail
BUILD="$1"
WORK="$2"
CMAKE="$3"
UNIT=lib/systemd/system/ph-sensor-logger@.service
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$WORK"
mkdir -p "$WORK"

check_exec() {  # FILE PREFIX
  [ -f "$1" ] || fail "no unit at $1"
  local want="ExecStart=$2/bin/ph-sensor-cli poll --config /etc/ph-sensor-tool/logger-%i.conf --password-file \${CREDENTIALS_DIRECTORY}/password"
  grep -qxF "$want" "$1" || fail "$1: expected '$want', got: $(grep '^ExecStart' "$1")"
  ! grep -q '@[A-Z]*@' "$1" || fail "$1: a placeholder is left: $(grep '@[A-Z]*@' "$1")"
}

# Installed straight to a prefix given only at install time.
"$CMAKE" --install "$BUILD" --prefix "$WORK/prefix" > "$WORK/install.log"
check_exec "$WORK/prefix/$UNIT" "$WORK/prefix"
program="$(sed -n 's/^ExecStart=\([^ ]*\) .*/\1/p' "$WORK/prefix/$UNIT")"
[ -x "$program" ] || fail "ExecStart names $program, which is not an installed program"
# Every key of the example configuration is one the program takes.
example="$WORK/prefix/share/doc/ph-sensor-cli/ph-sensor-logger.conf.example"
"$program" poll --config "$example" --help > /dev/null 2> "$WORK/example.err" \
  || fail "the example configuration does not parse: $(cat "$WORK/example.err")"
for key in "LoadCredential=password:/etc/ph-sensor-tool/logger-%i.password" "DynamicUser=yes" \
           "SupplementaryGroups=dialout" "Restart=on-failure" "RestartSec=5" "StartLimitIntervalSec=0" \
           "RestartPreventExitStatus=2" "LogsDirectory=ph-sensor" "ReadWritePaths=-/run/lock" \
           "DeviceAllow=char-ttyS rw" "DeviceAllow=char-ttyUSB rw" "DeviceAllow=char-ttyACM rw" \
           "DeviceAllow=char-pts rw" "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6"; do
  grep -qxF "$key" "$WORK/prefix/$UNIT" || fail "missing: $key"
done
sed -n '/^\[Unit\]/,/^\[/p' "$WORK/prefix/$UNIT" | grep -qx 'StartLimitIntervalSec=0' \
  || fail "StartLimitIntervalSec belongs to [Unit]"

# Staged: the file lands under DESTDIR but names the final prefix.
DESTDIR="$WORK/stage" "$CMAKE" --install "$BUILD" --prefix /opt/ph-sensor-tool > "$WORK/stage.log"
check_exec "$WORK/stage/opt/ph-sensor-tool/$UNIT" /opt/ph-sensor-tool

if ! command -v systemd-analyze > /dev/null; then
  # 77: ctest's skip code for this test, so the summary shows it skipped.
  echo "systemd-analyze not present: unit verification skipped"
  exit 77
fi
mkdir -p "$WORK/verify"
ln -s "$WORK/prefix/$UNIT" "$WORK/verify/ph-sensor-logger@test.service"
# --man=no: the man page of a scratch prefix is not on the system's path.
systemd-analyze verify --man=no "$WORK/verify/ph-sensor-logger@test.service" > "$WORK/verify.log" 2>&1 \
  || { cat "$WORK/verify.log" >&2; fail "systemd-analyze verify refused the unit"; }
# The hardening stays: an exposure above 2.0 (1.5 as shipped, 8.4 before
# it was hardened) fails.
systemd-analyze security --offline=true --threshold=20 --no-pager \
    "$WORK/verify/ph-sensor-logger@test.service" > "$WORK/security.log" 2>&1 \
  || { tail -n 30 "$WORK/security.log" >&2; fail "systemd-analyze security: exposure above 2.0"; }
tail -n 1 "$WORK/security.log"
echo "unit installed, staged and verified"
