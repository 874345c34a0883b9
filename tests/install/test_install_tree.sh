#!/usr/bin/env bash
# The install step into a scratch prefix: exactly the files an installed
# copy needs, valid desktop entry and metainfo, DESTDIR staging, and the
# simulator's bare --link going where the installed tool looks.
#   test_install_tree.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD="$1"
SRC="$2"
ID=org.phsensortool.PhSensorTool
T="$(mktemp -d "${TMPDIR:-/tmp}/install-tree-XXXXXX")"
SIM_PID=""
cleanup() {
  if [ -n "$SIM_PID" ]; then kill "$SIM_PID" 2>/dev/null || true; wait "$SIM_PID" 2>/dev/null || true; fi
  rm -rf "$T"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# shellcheck source=expected_files.sh
. "$(dirname "${BASH_SOURCE[0]}")/expected_files.sh"

cmake --install "$BUILD" --prefix "$T/p" >/dev/null
(cd "$T/p" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort) >"$T/got"

expected_files "$SRC" >"$T/want"
diff -u "$T/want" "$T/got" || fail "installed files differ from the expected list (- expected, + installed)"
for p in ph-sensor-tool ph-sensor-sim; do grep -qx "bin/$p" "$T/got" || fail "bin/$p not installed"; done

desktop-file-validate "$T/p/share/applications/$ID.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$T/p/share/metainfo/$ID.metainfo.xml" || fail "appstreamcli validate"
grep -qx "Icon=$ID" "$T/p/share/applications/$ID.desktop" || fail "desktop entry names another icon"
grep -q '^Name\[zh_CN\]=.*[^ -~]' "$T/p/share/applications/$ID.desktop" || fail "no Chinese Name[zh_CN]"
exec_name="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$T/p/share/applications/$ID.desktop")"
[ -x "$T/p/bin/$exec_name" ] || fail "Exec=$exec_name is not an installed program"
grep -q "<id>$ID</id>" "$T/p/share/metainfo/$ID.metainfo.xml" || fail "metainfo id"
grep -q "<launchable type=\"desktop-id\">$ID.desktop</launchable>" "$T/p/share/metainfo/$ID.metainfo.xml" \
  || fail "metainfo does not launch the desktop entry"
file "$T/p/share/icons/hicolor/32x32/apps/$ID.png" | grep -q 'PNG image data, 32 x 32' || fail "icon is not a 32 x 32 PNG"
for gz in "$T"/p/share/man/man1/*.gz "$T"/p/share/doc/*/changelog.gz; do
  gzip -t "$gz" || fail "$gz is not gzip"
done
for page in "$T"/p/share/man/man1/*.gz; do
  # man reports any roff fault on stderr.
  warnings="$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
  [ -z "$warnings" ] || fail "$page: $warnings"
done

# DESTDIR staging: every file under D, nothing at the prefix itself.
DESTDIR="$T/d" cmake --install "$BUILD" --prefix "$T/q" >/dev/null
[ ! -e "$T/q" ] || fail "DESTDIR install wrote to the prefix itself"
(cd "$T/d$T/q" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort) >"$T/staged"
diff -u "$T/want" "$T/staged" || fail "DESTDIR staging differs"
[ "$(cd "$T/d" && find . ! -type d | wc -l)" -eq "$(wc -l <"$T/want")" ] || fail "files outside the staged prefix"

# A bare --link COMn: the installed simulator (here the staged one, since
# the tree counts as installed wherever it sits) puts it in the operator's
# folder, creating that; a copy of the program file alone puts it beside
# itself.
start_sim() {  # program; waits for the line that says the link is there
  "$1" --link COM1 >"$T/sim.out" 2>&1 &
  SIM_PID=$!
  for _ in $(seq 1 100); do
    grep -q '^slave: ' "$T/sim.out" && return 0
    kill -0 "$SIM_PID" 2>/dev/null || break
    sleep 0.1
  done
  fail "simulator did not start: $(cat "$T/sim.out")"
}
stop_sim() { kill "$SIM_PID"; wait "$SIM_PID" || true; SIM_PID=""; }
slave() { sed -n 's/^slave: //p' "$T/sim.out"; }

export XDG_CONFIG_HOME="$T/cfg"
start_sim "$T/d$T/q/bin/ph-sensor-sim"
[ "$(readlink "$T/cfg/ph-sensor-tool/COM1")" = "$(slave)" ] || fail "installed simulator: no COM1 link in the config folder"
[ "$(stat -c %a "$T/cfg/ph-sensor-tool")" = 700 ] || fail "config folder is not private"
[ ! -e "$T/d$T/q/bin/COM1" ] || fail "installed simulator put COM1 beside itself"
stop_sim
[ ! -e "$T/cfg/ph-sensor-tool/COM1" ] || fail "link left behind"

mkdir "$T/portable"
cp "$T/p/bin/ph-sensor-sim" "$T/portable/"
start_sim "$T/portable/ph-sensor-sim"
[ "$(readlink "$T/portable/COM1")" = "$(slave)" ] || fail "portable simulator: no COM1 link beside it"
stop_sim
echo "install tree: ok"
