#!/usr/bin/env bash
# Run by hand (as root; not part of the test command): the logger service
# under a real systemd. Makes a Debian 12 folder with debootstrap (systemd,
# dbus, mosquitto, logrotate), installs ph-sensor-cli and ph-sensor-sim
# there with apt-get,
# boots it with systemd-nspawn and, inside, runs a simulator on a
# pseudo-terminal and ph-sensor-logger@line1 with a configuration and a
# password credential, and checks what the service does: records at the
# broker and in its log file, a restart 5 s after a SIGKILL with no seq
# gap, a missing device waited for, log rotation, `offline` on stop, and
# apt-get remove stopping the instance and leaving no unit. Prints the
# `systemd-analyze security` figure. Never passes quietly: a boot that
# fails, a check that does not finish, or any failed step exits non-zero.
#   sudo bash scripts/check-service.sh [DIR]   DIR holds ph-sensor-{cli,sim}_*.deb
#                                              (default: scripts/package.sh builds them)
# Needs a Debian mirror (PH_MIRROR, default: this machine's). The
# debootstrap'ed base is cached in PH_SERVICE_BASE (default
# /var/tmp/ph-check-service-base) and copied for each run; PH_KEEP_ROOT=1
# keeps the run's folder. PH_BOOT_TIMEOUT (s, default 600) bounds the boot.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
say() { echo "check-service: $*" >&2; }
. "$ROOT/scripts/lib/debian-folder.sh"
need_root "debootstrap and systemd-nspawn"

DIR="$(debs_dir "${1:-}")"
CLI="$(deb_of ph-sensor-cli)"
SIM="$(deb_of ph-sensor-sim)"
DEB="$CLI"
PKG=ph-sensor-cli

need=()
command -v debootstrap >/dev/null || need+=(debootstrap)
command -v systemd-nspawn >/dev/null || need+=(systemd-container)
if [ ${#need[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}" >/dev/null
fi
MIRROR="$(debian_mirror)"
BASE="${PH_SERVICE_BASE:-/var/tmp/ph-check-service-base}"
CH="$(mktemp -d /var/tmp/ph-check-service-XXXXXX)"
APT_LOG="$CH.apt.log"

cleanup() {
  unmount_all
  rm -f "$APT_LOG"
  if [ "${PH_KEEP_ROOT:-0}" = 1 ] && ! grep -q " $CH/" /proc/mounts; then
    say "kept $CH"
  else
    remove_unless_mounted "$CH"
  fi
}
trap cleanup EXIT

debian_base "$BASE" "$MIRROR" systemd,systemd-sysv,dbus,mosquitto,mosquitto-clients,logrotate \
  lib/systemd/systemd usr/sbin/mosquitto
cp -a "$BASE/." "$CH/"

echo "== apt-get install $(basename "$CLI") $(basename "$SIM") (in a chroot: systemd is not running there)"
mount_for_apt
cp "$CLI" "$SIM" "$CH/tmp/"
apt_step apt-get update -q
apt_step apt-get install -y -q "/tmp/$(basename "$CLI")" "/tmp/$(basename "$SIM")"
unmount_all

# The check runs inside as a unit of its own once the system is up, and
# powers the container off whatever its outcome.
install -m 0755 "$ROOT/scripts/check-service-inside.sh" "$CH/root/check-service-inside.sh"
cat >"$CH/etc/systemd/system/ph-check.service" <<EOF
[Unit]
Description=logger service check
After=multi-user.target mosquitto.service
SuccessAction=poweroff-force
FailureAction=poweroff-force

[Service]
Type=oneshot
Environment=PH_PACKAGE=$PKG
ExecStart=/bin/sh -c '/root/check-service-inside.sh > /root/check.log 2>&1'
TimeoutStartSec=400
EOF
ln -s /etc/systemd/system/ph-check.service "$CH/etc/systemd/system/multi-user.target.wants/ph-check.service"
# A console login would only wait for a terminal nobody uses.
ln -sf /dev/null "$CH/etc/systemd/system/console-getty.service"
rm -f "$CH/etc/machine-id"

echo "== boot with systemd-nspawn --register=no --keep-unit -b"
set +e
timeout "${PH_BOOT_TIMEOUT:-600}" systemd-nspawn --register=no --keep-unit -b -q -D "$CH" \
    --private-network --console=pipe >"$CH.boot.log" 2>&1 </dev/null
boot=$?
set -e
if [ ! -f "$CH/root/check.log" ]; then
  tail -n 40 "$CH.boot.log" >&2
  rm -f "$CH.boot.log"
  if [ "$boot" = 124 ]; then
    say "FAILED: the container did not reach the check within ${PH_BOOT_TIMEOUT:-600} s (boot log above)"
  else
    say "FAILED: the container did not boot (systemd-nspawn exit $boot; boot log above)"
  fi
  exit 1
fi
rm -f "$CH.boot.log"
cat "$CH/root/check.log"
if ! tail -n 1 "$CH/root/check.log" | grep -q '^check-service: ok'; then
  [ "$boot" != 124 ] || say "the container was stopped after ${PH_BOOT_TIMEOUT:-600} s"
  say "FAILED ($(basename "$DEB"))"
  exit 1
fi
echo "check-service: ok ($(basename "$DEB"), Debian $(cat "$CH/etc/debian_version"), $(sed -n 's/^systemd \([0-9]*\).*/systemd \1/p' "$CH/root/check.log" | head -n 1))"
