#!/usr/bin/env bash
# The logger unit as an install writes it: a project that installs it the
# way the real one does, installed to a prefix and staged under DESTDIR.
# The unit must name the program of the prefix it was installed to, and
# systemd must accept it as an instance, where systemd-analyze exists.
# Usage: test_logger_unit.sh SOURCE_DIR SCRATCH_DIR CMAKE
set -euo pipefail
SRC="$1"
WORK="$2"
CMAKE="$3"
UNIT=lib/systemd/system/ph-sensor-logger@.service
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$WORK"
mkdir -p "$WORK/project"
cat > "$WORK/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(unit_probe NONE)
install(SCRIPT "$SRC/data/systemd/install-unit.cmake")
CMAKE
"$CMAKE" -S "$WORK/project" -B "$WORK/build" > "$WORK/configure.log"

check_exec() {  # FILE PREFIX
  [ -f "$1" ] || fail "no unit at $1"
  local want="ExecStart=$2/bin/ph-sensor-cli poll --config /etc/ph-sensor-tool/logger-%i.conf --password-file \${CREDENTIALS_DIRECTORY}/password"
  grep -qxF "$want" "$1" || fail "$1: expected '$want', got: $(grep '^ExecStart' "$1")"
  ! grep -q '@[A-Z]*@' "$1" || fail "$1: a placeholder is left: $(grep '@[A-Z]*@' "$1")"
}

# Installed straight to a prefix given only at install time.
"$CMAKE" --install "$WORK/build" --prefix "$WORK/prefix" > "$WORK/install.log"
check_exec "$WORK/prefix/$UNIT" "$WORK/prefix"
grep -qxF "$WORK/prefix/$UNIT" "$WORK/build/install_manifest.txt" || fail "the unit is not in the install manifest"
for key in "LoadCredential=password:/etc/ph-sensor-tool/logger-%i.password" "DynamicUser=yes" \
           "SupplementaryGroups=dialout" "Restart=on-failure" "RestartSec=5" "StartLimitIntervalSec=0" \
           "RestartPreventExitStatus=2 4"; do
  grep -qxF "$key" "$WORK/prefix/$UNIT" || fail "missing: $key"
done
sed -n '/^\[Unit\]/,/^\[/p' "$WORK/prefix/$UNIT" | grep -qx 'StartLimitIntervalSec=0' \
  || fail "StartLimitIntervalSec belongs to [Unit]"

# Staged: the file lands under DESTDIR but names the final prefix.
DESTDIR="$WORK/stage" "$CMAKE" --install "$WORK/build" --prefix /opt/ph-sensor-tool > "$WORK/stage.log"
check_exec "$WORK/stage/opt/ph-sensor-tool/$UNIT" /opt/ph-sensor-tool

if ! command -v systemd-analyze > /dev/null; then
  echo "systemd-analyze not present: unit verification skipped"
  exit 0
fi
# The program itself comes with the command-line tool's install rule;
# until then a stand-in marks the path ExecStart must name.
mkdir -p "$WORK/prefix/bin"
if [ ! -x "$WORK/prefix/bin/ph-sensor-cli" ]; then
  printf '#!/bin/sh\nexit 0\n' > "$WORK/prefix/bin/ph-sensor-cli"
  chmod 755 "$WORK/prefix/bin/ph-sensor-cli"
fi
mkdir -p "$WORK/verify"
ln -s "$WORK/prefix/$UNIT" "$WORK/verify/ph-sensor-logger@test.service"
# --man=no: the man page of a scratch prefix is not on the system's path.
systemd-analyze verify --man=no "$WORK/verify/ph-sensor-logger@test.service" > "$WORK/verify.log" 2>&1 \
  || { cat "$WORK/verify.log" >&2; fail "systemd-analyze verify refused the unit"; }
echo "unit installed, staged and verified"
