# The files an install puts under its prefix, one a line, sorted; sourced
# by the install-tree and the package test. Every program has its man page
# and every page its program, so a test, benchmark or fuzz target that
# slipped into bin/ shows up as a difference. The configuration folder is
# etc/ under a prefix, but /etc itself for a /usr install (ETC_PREFIX).
#   expected_files SOURCE_DIR [PATH_PREFIX [ETC_PREFIX]]
expected_files() {
  local src="$1" p="${2:-}" id=org.phsensortool.PhSensorTool page name
  local e="${3-${p}}"
  {
    echo "${e}etc/logrotate.d/ph-sensor-cli"
    printf "$p%s\n" \
      "lib/systemd/system/ph-sensor-logger@.service" \
      "share/applications/$id.desktop" \
      "share/doc/ph-sensor-tool/README.md" \
      "share/doc/ph-sensor-tool/changelog.gz" \
      "share/doc/ph-sensor-tool/copyright" \
      "share/doc/ph-sensor-tool/ph-sensor-logger.conf.example" \
      "share/icons/hicolor/32x32/apps/$id.png" \
      "share/icons/hicolor/scalable/apps/$id.svg" \
      "share/metainfo/$id.metainfo.xml" \
      "share/ph-sensor-tool/installed"
    for page in "$src"/data/man/*.1; do
      name="$(basename "$page" .1)"
      echo "${p}bin/$name"
      echo "${p}share/man/man1/$name.1.gz"
    done
  } | LC_ALL=C sort
}
