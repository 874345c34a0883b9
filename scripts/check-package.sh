#!/usr/bin/env bash
# Run by hand (as root; not part of the test command): installs the
# packages with apt-get in fresh Debian 12 folders made by debootstrap.
# Each package alone in a folder of its own (it runs there, and only it
# and its dependencies come in: the command-line tool without any display
# library), then all three together (the installed window against the
# installed simulator, the command-line tool reading it through the same
# COM1), then the upgrade from the one ph-sensor-tool package of 1.0.0.
# After each, apt-get remove must leave none of the files dpkg -L listed.
# Needs a Debian mirror (PH_MIRROR, default: this machine's).
#   sudo bash scripts/check-package.sh [DIR]   DIR holds ph-sensor-{tool,cli,sim}_*.deb
#                                              (default: scripts/package.sh builds them)
# The upgrade starts from PH_OLD_DEB, or from the package the newest 1.0.0
# commit (along first parents) of this repository builds. The debootstrap'ed base is cached in
# PH_CHECK_BASE (default /var/tmp/ph-check-package-base) and copied for
# each case.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
say() { echo "check-package: $*" >&2; }
. "$ROOT/scripts/lib/debian-folder.sh"
need_root "debootstrap and chroot"

DIR="$(debs_dir "${1:-}")"
TOOL="$(deb_of ph-sensor-tool)"
CLI="$(deb_of ph-sensor-cli)"
SIM="$(deb_of ph-sensor-sim)"

command -v debootstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends debootstrap
MIRROR="$(debian_mirror)"
BASE="${PH_CHECK_BASE:-/var/tmp/ph-check-package-base}"
WORK="$(mktemp -d /var/tmp/ph-check-package-XXXXXX)"
CH=""
APT_LOG="$WORK/apt.log"

cleanup() {
  unmount_all
  remove_unless_mounted "$WORK"
}
trap cleanup EXIT

# The package of the last commit still at 1.0.0, the one package there was.
old_deb() {
  if [ -n "${PH_OLD_DEB:-}" ]; then readlink -f "$PH_OLD_DEB"; return; fi
  # Along the first parents, so that on a branch merged into main the old
  # package is main's before the merge.
  local rev=""
  for r in $(git -C "$ROOT" rev-list --first-parent HEAD); do
    if git -C "$ROOT" show "$r:CMakeLists.txt" | grep -q '^project(ph_sensor_tool VERSION 1\.0\.0 '; then rev="$r"; break; fi
  done
  [ -n "$rev" ] || { say "no commit at version 1.0.0: give PH_OLD_DEB"; exit 1; }
  say "the 1.0.0 package from commit $(git -C "$ROOT" log -1 --format='%h %s' "$rev" | cut -c1-72)"
  mkdir -p "$WORK/old-src"
  git -C "$ROOT" archive "$rev" | tar -x -C "$WORK/old-src"
  bash "$WORK/old-src/scripts/package.sh" "$WORK/old-build" "$WORK/old-out" 2>"$WORK/old.log" | tail -n 1 \
    || { tail -n 20 "$WORK/old.log" >&2; say "the 1.0.0 package did not build"; exit 1; }
}

debian_base "$BASE" "$MIRROR" "" usr/bin/apt-get

# A fresh copy of the base, mounted for apt and the programs.
fresh_root() {  # NAME
  unmount_all
  CH="$WORK/$1"
  mkdir -p "$CH"
  cp -a "$BASE/." "$CH/"
  mount_for_apt
  apt_step apt-get update -q
}
install_debs() {  # DEB...: with apt-get, from /tmp in the folder
  local args=() d
  for d in "$@"; do cp "$d" "$CH/tmp/"; args+=("/tmp/$(basename "$d")"); done
  apt_step apt-get install -y -q "${args[@]}"
}
# Removes the packages and checks that none of their files stayed but
# the conffiles, which go with the purge.
remove_clean() {  # PACKAGE...
  local p f left=0
  : >"$WORK/files"
  : >"$WORK/conffiles"
  for p in "$@"; do
    in_root dpkg -L "$p" >>"$WORK/files"
    cat "$CH/var/lib/dpkg/info/$p.conffiles" >>"$WORK/conffiles" 2>/dev/null || true
  done
  apt_step apt-get remove -y -q "$@"
  while IFS= read -r f; do
    [ -n "$f" ] && [ "$f" != /. ] || continue
    grep -qxF "$f" "$WORK/conffiles" && continue
    if [ -e "$CH$f" ] && [ ! -d "$CH$f" ]; then echo "left behind: $f" >&2; left=1; fi
  done <"$WORK/files"
  apt_step dpkg --purge "$@"
  while IFS= read -r f; do
    if [ -e "$CH$f" ]; then echo "left behind after the purge: $f" >&2; left=1; fi
  done <"$WORK/conffiles"
  for p in "$@"; do
    for f in "/usr/share/$p" "/usr/share/doc/$p"; do
      if [ -e "$CH$f" ]; then echo "left behind: $f" >&2; left=1; fi
    done
  done
  [ "$left" = 0 ] || { say "FAILED: files left after removing $*"; exit 1; }
  echo "removed cleanly: $*"
}
installed() { in_root dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

# Scripts run inside: the simulator on COM1 of the operator's folder, and
# what each program does with it.
cat >"$WORK/start-sim.sh" <<'INNER'
export XDG_CONFIG_HOME=/tmp/cfg XDG_RUNTIME_DIR=/tmp/run
mkdir -p -m 700 /tmp/run
ph-sensor-sim --fixed --link COM1 >/tmp/sim.out 2>&1 &
sim=$!
for _ in $(seq 1 100); do grep -q '^slave: ' /tmp/sim.out && break; sleep 0.1; done
slave="$(sed -n 's/^slave: //p' /tmp/sim.out)"
[ -n "$slave" ] || { cat /tmp/sim.out; exit 1; }
[ "$(readlink /tmp/cfg/ph-sensor-tool/COM1)" = "$slave" ] || { echo "no COM1 link in the config folder"; exit 1; }
INNER
cat >"$WORK/run-tool.sh" <<'INNER'
set -eu
. /tmp/start-sim.sh
printf '1,9600\r\n' >/tmp/cfg/ph-sensor-tool/comm.set
QT_QPA_PLATFORM=offscreen ph-sensor-tool >/tmp/tool.out 2>&1 &
tool=$!
opened=0
for _ in $(seq 1 100); do
  if ls -l "/proc/$tool/fd" 2>/dev/null | grep -q -- "-> $slave\$"; then opened=1; break; fi
  kill -0 "$tool" 2>/dev/null || break
  sleep 0.1
done
kill "$tool" "$sim" 2>/dev/null || true
wait "$tool" "$sim" 2>/dev/null || true
if [ "$opened" != 1 ]; then echo "the installed tool did not open COM1 ($slave):"; cat /tmp/tool.out; exit 1; fi
echo "the installed tool opened COM1 -> $slave from /tmp/cfg/ph-sensor-tool"
INNER
cat >"$WORK/run-sim.sh" <<'INNER'
set -eu
. /tmp/start-sim.sh
kill "$sim"; wait "$sim" 2>/dev/null || true
echo "the installed simulator served $slave at COM1 of the operator's folder"
INNER
cat >"$WORK/run-cli.sh" <<'INNER'
set -eu
. /tmp/start-sim.sh
out="$(ph-sensor-cli read --port COM1 --format json 2>&1)" || { echo "ph-sensor-cli read: $out"; kill "$sim"; exit 1; }
kill "$sim"; wait "$sim" 2>/dev/null || true
echo "$out" | grep -q '"ph": 7.00' || { echo "ph-sensor-cli read gave: $out"; exit 1; }
echo "the installed command-line tool read COM1 -> $slave: $out"
INNER
run_inside() {  # SCRIPT
  cp "$WORK/start-sim.sh" "$WORK/$1" "$CH/tmp/"
  in_root sh "/tmp/$1" || { say "FAILED: $1"; exit 1; }
}

echo "== ph-sensor-sim alone"
fresh_root sim
install_debs "$SIM"
run_inside run-sim.sh
remove_clean ph-sensor-sim

echo "== ph-sensor-cli alone: no display libraries"
fresh_root cli
install_debs "$CLI"
for lib in libqt6gui6 libqt6widgets6; do
  if installed "$lib"; then say "FAILED: ph-sensor-cli alone brought in $lib"; exit 1; fi
done
in_root ph-sensor-cli ports --format json >/dev/null || { say "FAILED: ph-sensor-cli ports"; exit 1; }
[ -f "$CH/usr/lib/systemd/system/ph-sensor-logger@.service" ] || { say "FAILED: no logger unit"; exit 1; }
echo "ph-sensor-cli runs without libqt6gui6 or libqt6widgets6 installed"
remove_clean ph-sensor-cli

echo "== ph-sensor-tool alone"
fresh_root tool
install_debs "$TOOL"
installed ph-sensor-cli && { say "FAILED: ph-sensor-cli came with the window from nowhere"; exit 1; }
cat >"$CH/tmp/tool-alone.sh" <<'INNER'
export XDG_CONFIG_HOME=/tmp/cfg XDG_RUNTIME_DIR=/tmp/run
mkdir -p -m 700 /tmp/run
QT_QPA_PLATFORM=offscreen ph-sensor-tool >/tmp/tool.out 2>&1 &
tool=$!
sleep 2
if ! kill -0 "$tool" 2>/dev/null; then echo "the window did not stay up:"; cat /tmp/tool.out; exit 1; fi
kill "$tool"; wait "$tool" || true
echo "the installed window starts offscreen on its own"
INNER
in_root sh /tmp/tool-alone.sh || { say "FAILED: the window alone"; exit 1; }
remove_clean ph-sensor-tool

echo "== all three"
fresh_root all
install_debs "$TOOL" "$CLI" "$SIM"
run_inside run-tool.sh
run_inside run-cli.sh
remove_clean ph-sensor-tool ph-sensor-cli ph-sensor-sim

echo "== upgrade from the one package of 1.0.0"
OLD="$(old_deb)"
[ -f "$OLD" ] || { say "no 1.0.0 package ($OLD)"; exit 1; }
fresh_root upgrade
install_debs "$OLD"
echo "installed $(in_root dpkg-query -W -f='${Package} ${Version}' ph-sensor-tool)"
install_debs "$TOOL" "$CLI" "$SIM"
for p in ph-sensor-tool ph-sensor-cli ph-sensor-sim; do
  installed "$p" || { say "FAILED: $p not installed after the upgrade"; exit 1; }
done
in_root dpkg -S /usr/bin/ph-sensor-cli | grep -q '^ph-sensor-cli:' || { say "FAILED: /usr/bin/ph-sensor-cli not owned by ph-sensor-cli"; exit 1; }
run_inside run-tool.sh
run_inside run-cli.sh
remove_clean ph-sensor-tool ph-sensor-cli ph-sensor-sim

echo "check-package: ok: each alone, all three, and the upgrade from $(basename "$OLD"): installed, ran, removed cleanly ($(basename "$TOOL" | sed 's/^ph-sensor-tool_//; s/_.*//'), Debian $(cat "$BASE/etc/debian_version"))"
