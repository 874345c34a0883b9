#!/usr/bin/env bash
# The package's maintainer scripts, in a private mount namespace: /run is
# a fresh tmpfs (with or without /run/systemd/system, i.e. systemd running
# or a chroot) and /etc/systemd/system an empty one, and systemctl and
# deb-systemd-invoke are stand-ins that log their arguments. Each call
# must be the one debhelper's snippets make, none where systemd is not
# running, and every script must succeed when systemctl fails.
#   test_maintainer_scripts.sh SOURCE_DIR      (as root; re-executes itself)
set -euo pipefail
SRC="$1"
if [ "${PH_IN_NS:-}" != 1 ]; then
  if [ "$(id -u)" -ne 0 ] || ! command -v unshare > /dev/null; then
    echo "needs root and unshare for a private mount namespace: skipped"
    exit 77
  fi
  exec unshare --mount --propagation private env PH_IN_NS=1 bash "$0" "$@"
fi
fail() { echo "FAIL: $*" >&2; exit 1; }
D="$SRC/data/debian"
T="$(mktemp -d "${TMPDIR:-/tmp}/maint-XXXXXX")"
trap 'rm -rf "$T"' EXIT

mount -t tmpfs tmpfs /run
mkdir -p /etc/systemd/system 2>/dev/null || true
mount -t tmpfs tmpfs /etc/systemd/system
mkdir -p "$T/bin"
for tool in systemctl deb-systemd-invoke; do
  printf '#!/bin/sh\necho "%s $*" >> %s/calls\nexit "${PH_FAKE_RC:-0}"\n' "$tool" "$T" > "$T/bin/$tool"
  chmod +x "$T/bin/$tool"
done

# systemd? | script | arguments | the calls it must make ('-': none)
cases=(
  "no|postinst|configure|-"
  "no|postinst|configure 1.0.0|-"
  "no|prerm|remove|-"
  "no|postrm|remove|-"
  "yes|postinst|configure|systemctl --system daemon-reload"
  "yes|postinst|configure 1.0.0|systemctl --system daemon-reload;deb-systemd-invoke try-restart ph-sensor-logger@*.service"
  "yes|prerm|remove|deb-systemd-invoke stop ph-sensor-logger@*.service"
  "yes|prerm|upgrade 1.1.0|-"
  "yes|postrm|remove|systemctl --system daemon-reload;deb-systemd-invoke reset-failed ph-sensor-logger@*.service"
  "yes|postrm|upgrade 1.1.0|-"
)
for rc in 0 1; do
  for c in "${cases[@]}"; do
    IFS='|' read -r running script args want <<< "$c"
    rm -rf /run/systemd "$T/calls"
    [ "$running" = no ] || mkdir -p /run/systemd/system
    # shellcheck disable=SC2086  # the arguments are words
    PATH="$T/bin:$PATH" PH_FAKE_RC=$rc sh "$D/$script" $args > "$T/out" 2>&1 \
      || fail "$script $args (systemd: $running, systemctl exits $rc) failed: $(cat "$T/out")"
    got="$( [ -f "$T/calls" ] && paste -sd ';' "$T/calls" || echo -)"
    [ "$got" = "$want" ] || fail "$script $args (systemd: $running): calls '$got', expected '$want'"
  done
done

# A purge drops the links of enabled instances, in a chroot too, and
# only those.
mkdir -p /etc/systemd/system/multi-user.target.wants
ln -s /usr/lib/systemd/system/ph-sensor-logger@.service /etc/systemd/system/multi-user.target.wants/ph-sensor-logger@line1.service
ln -s /usr/lib/systemd/system/other.service /etc/systemd/system/multi-user.target.wants/other.service
rm -rf /run/systemd
PATH="$T/bin:$PATH" sh "$D/postrm" purge > "$T/out" 2>&1 || fail "postrm purge: $(cat "$T/out")"
[ ! -L /etc/systemd/system/multi-user.target.wants/ph-sensor-logger@line1.service ] || fail "purge left the enable link"
[ -L /etc/systemd/system/multi-user.target.wants/other.service ] || fail "purge removed another unit's link"
echo "maintainer scripts: ok"
