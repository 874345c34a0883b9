#!/usr/bin/env bash
# Run by hand (as root; not part of the test command): the README's two
# commands on a machine that has nothing. Makes a pristine Debian 12
# (debootstrap minbase; nothing added but the /etc/hosts that an install
# writes, ::1 included), clones this repository's HEAD into it and runs,
# under systemd-nspawn with the host's network, first the run command
# (with Qt's offscreen display: the simulator starts, the window comes up
# on COM1 and is stopped with SIGTERM, which must take the simulator with
# it) and the README's recipe for the command-line tool against the
# simulator, then the test command, whole. Ends with "check-fresh: ok";
# anything else exits non-zero with the log's tail.
#   sudo bash scripts/check-fresh.sh
# Uncommitted changes are not in the clone: commit first. Needs a Debian
# mirror (PH_MIRROR, default: this machine's). The base is cached in
# PH_FRESH_BASE (default /var/tmp/ph-check-fresh-base) and copied for each
# run; PH_KEEP_ROOT=1 keeps the run's folder. PH_FRESH_TIMEOUT (s, default
# 5400) bounds the whole run inside.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
say() { echo "check-fresh: $*" >&2; }
. "$ROOT/scripts/lib/debian-folder.sh"
need_root "debootstrap and systemd-nspawn"

need=()
command -v debootstrap >/dev/null || need+=(debootstrap)
command -v systemd-nspawn >/dev/null || need+=(systemd-container)
command -v git >/dev/null || need+=(git)
if [ ${#need[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}" >/dev/null
fi
if [ -n "$(git -C "$ROOT" status --porcelain --untracked-files=no)" ]; then
  say "note: uncommitted changes are not checked (the clone holds HEAD, $(git -C "$ROOT" rev-parse --short HEAD))"
fi

MIRROR="$(debian_mirror)"
BASE="${PH_FRESH_BASE:-/var/tmp/ph-check-fresh-base}"
CH="$(mktemp -d /var/tmp/ph-check-fresh-XXXXXX)"
LOG="$CH.log"
cleanup() {
  if [ "${PH_KEEP_ROOT:-0}" = 1 ] && ! grep -q " $CH/" /proc/mounts; then
    say "kept $CH"
  else
    remove_unless_mounted "$CH"
  fi
}
trap cleanup EXIT

debian_base "$BASE" "$MIRROR" "" usr/bin/apt-get
cp -a "$BASE/." "$CH/"
# What the Debian installer writes: localhost on both families.
cat >"$CH/etc/hosts" <<'HOSTS'
127.0.0.1	localhost
127.0.1.1	ph-fresh

# The following lines are desirable for IPv6 capable hosts
::1     localhost ip6-localhost ip6-loopback
ff02::1 ip6-allnodes
ff02::2 ip6-allrouters
HOSTS

# The commit checked, as it was when cloned: HEAD may move meanwhile.
REV="$(git -C "$ROOT" rev-parse --short HEAD)"
echo "== clone of $REV into the pristine Debian 12"
git clone -q --no-hardlinks "$ROOT" "$CH/root/ph-sensor-tool"
install -m 0755 "$ROOT/scripts/check-fresh-inside.sh" "$CH/root/check-fresh-inside.sh"

echo "== systemd-nspawn (the host's network): the run command, the recipe, the test command"
set +e
timeout "${PH_FRESH_TIMEOUT:-5400}" systemd-nspawn --register=no --keep-unit -q --as-pid2 -D "$CH" \
    --machine=ph-fresh --setenv=LANG=C.UTF-8 --chdir=/root/ph-sensor-tool \
    /bin/bash /root/check-fresh-inside.sh >"$LOG" 2>&1 </dev/null
rc=$?
set -e
# The inside's verdict is its last "check-fresh:" line; systemd-nspawn may
# still say something of its own after it as the container goes, and its
# terminal ends the inside's lines in CR LF.
if [ "$rc" != 0 ] || ! tr -d '\r' <"$LOG" | grep '^check-fresh: ' | tail -n 1 | grep -qx 'check-fresh: ok'; then
  tail -n 60 "$LOG" >&2
  [ "$rc" != 124 ] || say "stopped after ${PH_FRESH_TIMEOUT:-5400} s"
  say "FAILED (systemd-nspawn exit $rc; the whole log is $LOG)"
  trap - EXIT
  cleanup
  exit 1
fi
# ctest colours its summary; the colours and the CRs go for the summary.
tr -d '\r' <"$LOG" | sed 's/\x1b\[[0-9;]*m//g' |
  grep -E '^(== |ok:|[0-9]+% tests passed|The following tests did not run|	[0-9]+ - )' || true
rm -f "$LOG"
echo "check-fresh: ok ($REV, Debian $(cat "$CH/etc/debian_version"), $(nproc) cores)"
