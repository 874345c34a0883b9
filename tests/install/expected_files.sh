# The files an install puts under its prefix, one a line, sorted; sourced
# by the install-tree and the package test. Each program has its man page
# and its package (share/doc/<package>, share/<package>/installed), so a
# test, benchmark or fuzz target that slipped into bin/ shows up as a
# difference. The configuration folder is etc/ under a prefix, but /etc
# itself for a /usr install (ETC_PREFIX).
#   package_files PACKAGE [PATH_PREFIX [ETC_PREFIX]]     one package's files
#   expected_files SOURCE_DIR [PATH_PREFIX [ETC_PREFIX]] all three packages'
# The source tree's docs/, which every package carries.
DOCS_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/docs"

package_files() {
  local pkg="$1" p="${2:-}" id=org.phsensortool.PhSensorTool
  local e="${3-${p}}"
  {
    printf "$p%s\n" \
      "bin/$pkg" \
      "share/man/man1/$pkg.1.gz" \
      "share/$pkg/installed" \
      "share/doc/$pkg/README.md" \
      "share/doc/$pkg/changelog.gz" \
      "share/doc/$pkg/copyright"
    # The README's documents, each package with all of them.
    local doc
    for doc in "$DOCS_DIR"/*.md; do
      printf "$p%s\n" "share/doc/$pkg/docs/$(basename "$doc")"
    done
    case "$pkg" in
      ph-sensor-tool)
        printf "$p%s\n" \
          "share/applications/$id.desktop" \
          "share/icons/hicolor/32x32/apps/$id.png" \
          "share/icons/hicolor/scalable/apps/$id.svg" \
          "share/metainfo/$id.metainfo.xml" ;;
      ph-sensor-cli)
        echo "${e}etc/logrotate.d/ph-sensor-cli"
        printf "$p%s\n" \
          "lib/systemd/system/ph-sensor-logger@.service" \
          "lib/sysusers.d/ph-sensor-cli.conf" \
          "lib/tmpfiles.d/ph-sensor-cli.conf" \
          "share/doc/ph-sensor-cli/examples/ph-sensor-alerts.yml" \
          "share/doc/ph-sensor-cli/examples/ph-sensor-grafana.json" \
          "share/doc/ph-sensor-cli/ph-sensor-logger.conf.example" \
          "share/man/man5/ph-sensor-logger.conf.5.gz" ;;
    esac
  } | LC_ALL=C sort
}

expected_files() {
  local src="$1" page
  # Every man page belongs to a program of the same name.
  for page in "$src"/data/man/*.1; do
    package_files "$(basename "$page" .1)" "${2:-}" "${3-${2:-}}"
  done | LC_ALL=C sort
}
