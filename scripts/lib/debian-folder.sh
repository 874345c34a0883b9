# shellcheck shell=bash
# Sourced by the checks run by hand as root (check-package.sh,
# check-service.sh): a Debian 12 folder made by debootstrap from a cached
# base, apt run inside it with its chatter kept to a log, and the mounts
# apt needs taken down before anything under them is deleted.
# The sourcing script defines say() first and sets CH (the folder apt
# runs in) and APT_LOG (where apt's output goes) before it calls them.

need_root() {  # WHAT: what needs root, for the message
  if [ "$(id -u)" -ne 0 ]; then
    say "run it as root ($1 need it)"
    exit 1
  fi
}

# DIR: the folder the packages are in, given or built by package.sh.
debs_dir() {  # [DIR]
  if [ -n "${1:-}" ]; then
    readlink -f "$1"
  else
    dirname "$(bash "$ROOT/scripts/package.sh" | tail -n 1)"
  fi
}
deb_of() {  # PACKAGE: its .deb in DIR
  local d
  d="$(ls "$DIR/$1"_*.deb 2>/dev/null | tail -n 1)"
  [ -n "$d" ] || { say "no $1_*.deb in $DIR"; exit 1; }
  echo "$d"
}

# PH_MIRROR, else this machine's Debian mirror, else the public one.
debian_mirror() {
  local m
  m="${PH_MIRROR:-$(sed -n 's/^URIs: *\([^ ]*\/debian\)$/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)}"
  echo "${m:-http://deb.debian.org/debian}"
}

# Makes the base unless every FILE is already in it; INCLUDE is
# debootstrap's --include list (may be empty).
debian_base() {  # BASE MIRROR INCLUDE FILE...
  local base="$1" mirror="$2" include="$3" f whole=1
  shift 3
  echo "== Debian 12 base in $base (from $mirror)"
  for f in "$@"; do [ -x "$base/$f" ] || whole=0; done
  [ "$whole" = 1 ] && return 0
  rm -rf --one-file-system "$base"
  debootstrap --variant=minbase ${include:+--include=$include} bookworm "$base" "$mirror" >"$base.log" 2>&1 \
    || { tail -n 20 "$base.log" >&2; rm -rf --one-file-system "$base"; say "debootstrap failed"; exit 1; }
  rm -f "$base.log"
}

in_root() { chroot "$CH" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

mounted=()
# /proc and /dev in CH, for apt and the programs it installs.
mount_for_apt() {
  mount -t proc proc "$CH/proc" && mounted+=("$CH/proc")
  mount --bind /dev "$CH/dev" && mounted+=("$CH/dev")
  mount --bind /dev/pts "$CH/dev/pts" && mounted+=("$CH/dev/pts")
}
unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[$i]}" 2>/dev/null || umount -l "${mounted[$i]}" || true; done
  mounted=()
}
# /dev is bound in there while apt runs: never delete through a mount
# that stayed.
remove_unless_mounted() {  # DIR
  if grep -q " $1/" /proc/mounts; then
    say "mounts left under $1, not removing it"
  else
    rm -rf --one-file-system "$1"
  fi
}

# apt's own chatter goes to APT_LOG, shown when a step fails; what it did
# to our packages is shown always.
apt_step() {
  if ! in_root env DEBIAN_FRONTEND=noninteractive "$@" >"$APT_LOG" 2>&1; then
    tail -n 30 "$APT_LOG" >&2
    say "FAILED: '$*'"
    exit 1
  fi
  grep -E '^(Setting up ph-sensor-|Removing ph-sensor-|Unpacking ph-sensor-|[0-9]+ upgraded)' "$APT_LOG" || true
}
