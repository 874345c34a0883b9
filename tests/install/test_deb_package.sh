#!/usr/bin/env bash
# scripts/package.sh on the build tree under test, into a scratch folder:
# the three packages' file lists, their control fields (the upgrade from
# the one package of 1.0.0 included), stripped programs, the logger's
# maintainer scripts, and lintian. Nothing is installed on this machine.
#   test_deb_package.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD="$1"
SRC="$2"
T="$(mktemp -d "${TMPDIR:-/tmp}/deb-package-XXXXXX")"
trap 'rm -rf "$T"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# shellcheck source=expected_files.sh
. "$(dirname "${BASH_SOURCE[0]}")/expected_files.sh"

bash "$SRC/scripts/package.sh" "$BUILD" "$T/out" >"$T/paths"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")"
arch="$(dpkg --print-architecture)"
# The paths are the last lines, one package each.
[ "$(tail -n 3 "$T/paths")" = "$(printf "$T/out/%s_${version}_$arch.deb\n" ph-sensor-cli ph-sensor-sim ph-sensor-tool)" ] \
  || fail "package.sh did not end with the three packages' paths: $(tail -n 3 "$T/paths")"

for pkg in ph-sensor-tool ph-sensor-cli ph-sensor-sim; do
  deb="$T/out/${pkg}_${version}_$arch.deb"
  field() { dpkg-deb -f "$deb" "$1"; }
  # File list, from dpkg-deb -c: the program and its man page, what
  # Debian wants in the doc folder, and what belongs to this package.
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | LC_ALL=C sort >"$T/got"
  package_files "$pkg" usr/ "" >"$T/want"
  diff -u "$T/want" "$T/got" || fail "$pkg: file list differs (- expected, + in the package)"
  dpkg-deb -c "$deb" | awk '{ print $2 }' | grep -vqx 'root/root' && fail "$pkg: files not owned by root"

  [ "$(field Package)" = "$pkg" ] || fail "Package $(field Package) in $deb"
  [ "$(field Version)" = "$version" ] || fail "$pkg: Version $(field Version), project $version"
  [ "$(field Maintainer)" = "ph-sensor-tool developers <maintainers@phsensortool.org>" ] \
    || fail "$pkg: Maintainer $(field Maintainer)"

  dpkg-deb -x "$deb" "$T/x-$pkg"
  file "$T/x-$pkg/usr/bin/$pkg" | grep -q ', stripped' || fail "$pkg is not stripped: $(file "$T/x-$pkg/usr/bin/$pkg")"
  grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    "$T/x-$pkg/usr/share/doc/$pkg/copyright" || fail "$pkg: copyright is not machine-readable"
  zcat "$T/x-$pkg/usr/share/doc/$pkg/changelog.gz" | head -n 1 | grep -q "^$pkg ($version)" \
    || fail "$pkg: changelog does not start with this package and version"

  case "$pkg" in
    ph-sensor-tool)
      field Depends | grep -q 'libqt6widgets6 (>=' || fail "$pkg: Depends lacks the Qt widgets: $(field Depends)"
      [ "$(field Recommends)" = "ph-sensor-cli, fonts-noto-cjk" ] || fail "$pkg: Recommends $(field Recommends)"
      [ -z "$(field Breaks)" ] || fail "$pkg: Breaks $(field Breaks)" ;;
    *)
      # An upgrade from the one package of 1.0.0 hands its files over.
      for f in Breaks Replaces; do
        [ "$(field "$f")" = "ph-sensor-tool (<< 1.1.0)" ] || fail "$pkg: $f '$(field "$f")'"
      done ;;
  esac
done

# The command-line tool runs where there is no display.
deb="$T/out/ph-sensor-cli_${version}_$arch.deb"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "$depends" | grep -q 'libqt6serialport6 (>=' || fail "ph-sensor-cli: Depends lacks Qt SerialPort: $depends"
echo "$depends" | grep -qE 'libqt6(gui|widgets)6' && fail "ph-sensor-cli: Depends names display libraries: $depends"

# The unit is written while CPack stages the package: it must still name
# the program where the package puts it, not the staging folder.
unit="$T/x-ph-sensor-cli/usr/lib/systemd/system/ph-sensor-logger@.service"
grep -q '^ExecStart=/usr/bin/ph-sensor-cli poll ' "$unit" || fail "the unit's $(grep '^ExecStart' "$unit")"

# The maintainer scripts that tell systemd, and the conffile, in the
# command-line tool's package alone.
for script in postinst prerm postrm; do
  dpkg-deb --ctrl-tarfile "$deb" | tar -tv "./$script" | grep -q '^-rwxr-xr-x root/root' \
    || fail "no executable $script in ph-sensor-cli"
  for other in ph-sensor-tool ph-sensor-sim; do
    dpkg-deb --ctrl-tarfile "$T/out/${other}_${version}_$arch.deb" | tar -t | grep -qx "./$script" \
      && fail "$other has a $script"
  done
done
[ "$(dpkg-deb -I "$deb" conffiles)" = /etc/logrotate.d/ph-sensor-cli ] \
  || fail "conffiles: $(dpkg-deb -I "$deb" conffiles)"

# Clean: no error and no warning.
lintian --allow-root --fail-on error,warning "$T"/out/*.deb || fail "lintian reports errors or warnings"
echo "deb packages: ok ($(cd "$T/out" && ls ./*.deb | tr '\n' ' '))"
