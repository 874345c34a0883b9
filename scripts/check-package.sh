#!/usr/bin/env bash
# Run by hand (as root; not part of the test command): installs the
# package with apt-get in a fresh Debian 12 folder made by debootstrap,
# starts the installed tool there offscreen against the installed
# simulator, removes the package and checks that every file dpkg -L listed
# is gone. Needs a Debian mirror (PH_MIRROR, default: this machine's).
#   sudo bash scripts/check-package.sh [PACKAGE.deb]
# PH_KEEP_ROOT=1 keeps the folder (PH_CHECK_ROOT names it).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ "$(id -u)" -ne 0 ]; then
  echo "check-package: run it as root (debootstrap and chroot need it)" >&2
  exit 1
fi

DEB="${1:-}"
if [ -z "$DEB" ]; then DEB="$(bash "$ROOT/scripts/package.sh" | tail -n 1)"; fi
DEB="$(readlink -f "$DEB")"
[ -f "$DEB" ] || { echo "check-package: no package at $DEB" >&2; exit 1; }

command -v debootstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends debootstrap
MIRROR="${PH_MIRROR:-$(sed -n 's/^URIs: *\([^ ]*\/debian\)$/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)}"
MIRROR="${MIRROR:-http://deb.debian.org/debian}"
CH="${PH_CHECK_ROOT:-$(mktemp -d /var/tmp/ph-check-package-XXXXXX)}"

mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[$i]}" 2>/dev/null || umount -l "${mounted[$i]}" || true; done
  rm -f "$CH.apt.log" "$CH.files"
  # /dev is bound in there: never delete through a mount that stayed.
  if grep -q " $CH/" /proc/mounts; then
    echo "check-package: mounts left under $CH, not removing it" >&2
  elif [ "${PH_KEEP_ROOT:-0}" != 1 ]; then
    rm -rf --one-file-system "$CH"
  fi
}
trap cleanup EXIT
in_root() { chroot "$CH" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

echo "== debootstrap bookworm into $CH from $MIRROR"
if [ ! -x "$CH/usr/bin/apt-get" ]; then
  debootstrap --variant=minbase bookworm "$CH" "$MIRROR" >"$CH.debootstrap.log" 2>&1 \
    || { tail -n 20 "$CH.debootstrap.log" >&2; echo "check-package: debootstrap failed" >&2; exit 1; }
fi
rm -f "$CH.debootstrap.log"
mount -t proc proc "$CH/proc" && mounted+=("$CH/proc")
mount --bind /dev "$CH/dev" && mounted+=("$CH/dev")
mount --bind /dev/pts "$CH/dev/pts" && mounted+=("$CH/dev/pts")

echo "== apt-get install $(basename "$DEB")"
cp "$DEB" "$CH/tmp/"
# apt's own chatter goes to a log, shown when a step fails.
apt_step() {
  if ! in_root env DEBIAN_FRONTEND=noninteractive "$@" >"$CH.apt.log" 2>&1; then
    tail -n 30 "$CH.apt.log" >&2
    echo "check-package: '$*' failed" >&2
    exit 1
  fi
  grep -E '^(Setting up ph-sensor-tool|Removing ph-sensor-tool|[0-9]+ upgraded)' "$CH.apt.log" || true
}
apt_step apt-get update -q
apt_step apt-get install -y -q "/tmp/$(basename "$DEB")"
in_root dpkg -L ph-sensor-tool >"$CH.files"

echo "== the installed tool, offscreen, against the installed simulator"
cat >"$CH/tmp/run-tool.sh" <<'INNER'
set -eu
export XDG_CONFIG_HOME=/tmp/cfg XDG_RUNTIME_DIR=/tmp/run
mkdir -p -m 700 /tmp/run
ph-sensor-sim --fixed --link COM1 >/tmp/sim.out 2>&1 &
sim=$!
for _ in $(seq 1 100); do grep -q '^slave: ' /tmp/sim.out && break; sleep 0.1; done
slave="$(sed -n 's/^slave: //p' /tmp/sim.out)"
[ -n "$slave" ] || { cat /tmp/sim.out; exit 1; }
[ "$(readlink /tmp/cfg/ph-sensor-tool/COM1)" = "$slave" ] || { echo "no COM1 link in the config folder"; exit 1; }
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
in_root sh /tmp/run-tool.sh

echo "== apt-get remove"
apt_step apt-get remove -y -q ph-sensor-tool
left=0
while IFS= read -r f; do
  [ -n "$f" ] && [ "$f" != /. ] || continue
  if [ -e "$CH$f" ] && [ ! -d "$CH$f" ]; then echo "left behind: $f" >&2; left=1; fi
done <"$CH.files"
for d in /usr/share/ph-sensor-tool /usr/share/doc/ph-sensor-tool; do
  if [ -e "$CH$d" ]; then echo "left behind: $d" >&2; left=1; fi
done
rm -f "$CH.files"
[ "$left" = 0 ] || { echo "check-package: FAILED, files left after remove" >&2; exit 1; }
echo "check-package: ok: installed, ran, removed cleanly ($(basename "$DEB"), Debian $(cat "$CH/etc/debian_version"))"
