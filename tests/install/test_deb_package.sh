#!/usr/bin/env bash
# scripts/package.sh on the build tree under test, into a scratch folder:
# the package's file list, its control fields, stripped programs, and
# lintian. Nothing is installed on this machine.
#   test_deb_package.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD="$1"
SRC="$2"
ID=org.phsensortool.PhSensorTool
T="$(mktemp -d "${TMPDIR:-/tmp}/deb-package-XXXXXX")"
trap 'rm -rf "$T"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# shellcheck source=expected_files.sh
. "$(dirname "${BASH_SOURCE[0]}")/expected_files.sh"

deb="$(bash "$SRC/scripts/package.sh" "$BUILD" "$T/out" | tail -n 1)"
[ -f "$deb" ] || fail "package.sh did not end with the package's path (got '$deb')"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")"
[ "$(basename "$deb")" = "ph-sensor-tool_${version}_$(dpkg --print-architecture).deb" ] || fail "package name $deb"

# File list, from dpkg-deb -c: the programs and their man pages, the
# desktop files, and what Debian wants in the doc folder.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | LC_ALL=C sort >"$T/got"
expected_files "$SRC" usr/ "" >"$T/want"
diff -u "$T/want" "$T/got" || fail "package file list differs (- expected, + in the package)"
dpkg-deb -c "$deb" | awk '{ print $2 }' | grep -vqx 'root/root' && fail "files not owned by root"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Version)" = "$version" ] || fail "Version $(field Version), project $version"
[ "$(field Maintainer)" = "ph-sensor-tool developers <maintainers@phsensortool.org>" ] \
  || fail "Maintainer $(field Maintainer)"
field Depends | grep -q 'libqt6widgets6 (>=' || fail "Depends lacks the Qt libraries: $(field Depends)"
field Depends | grep -q 'libqt6serialport6 (>=' || fail "Depends lacks Qt SerialPort: $(field Depends)"
[ "$(field Recommends)" = fonts-noto-cjk ] || fail "Recommends $(field Recommends)"

dpkg-deb -x "$deb" "$T/x"
for p in "$T"/x/usr/bin/*; do
  file "$p" | grep -q ', stripped' || fail "$p is not stripped: $(file "$p")"
done
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  "$T/x/usr/share/doc/ph-sensor-tool/copyright" || fail "copyright is not machine-readable"
zcat "$T/x/usr/share/doc/ph-sensor-tool/changelog.gz" | head -n 1 | grep -q "^ph-sensor-tool ($version)" \
  || fail "changelog does not start with this version"

# The unit is written while CPack stages the package: it must still name
# the program where the package puts it, not the staging folder.
unit="$T/x/usr/lib/systemd/system/ph-sensor-logger@.service"
grep -q '^ExecStart=/usr/bin/ph-sensor-cli poll ' "$unit" || fail "the unit's $(grep '^ExecStart' "$unit")"
[ -x "$T/x/usr/bin/ph-sensor-cli" ] || fail "the program the unit runs is not in the package"

# The maintainer scripts that tell systemd, and the conffile.
for script in postinst prerm postrm; do
  dpkg-deb --ctrl-tarfile "$deb" | tar -tv "./$script" | grep -q '^-rwxr-xr-x root/root' \
    || fail "no executable $script in the package"
done
[ "$(dpkg-deb -I "$deb" conffiles)" = /etc/logrotate.d/ph-sensor-cli ] \
  || fail "conffiles: $(dpkg-deb -I "$deb" conffiles)"

lintian --allow-root --fail-on error "$deb" || fail "lintian reports errors"
echo "deb package: ok ($deb)"
