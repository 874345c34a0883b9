#!/usr/bin/env bash
# The three programs' help, version and man pages agree: every option a
# program's help shows (for ph-sensor-cli, the command list's and each
# command's) is in its page and every option of the page is in the help;
# --version prints the name and the project version; each page's footer
# carries that version and a date, and its SEE ALSO names the other two;
# the package description, the metainfo and the changelog name all three.
# The help is read from the built programs, so the check follows whatever
# options they have.
# Usage: test_man_pages.sh BIN_DIR SOURCE_DIR VERSION
set -euo pipefail
BIN="$1"
SRC="$2"
VERSION="$3"
PROGRAMS=(ph-sensor-tool ph-sensor-cli ph-sensor-sim)
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

options_in() { grep -o -- '--[a-z0-9][a-z0-9-]*' | sort -u; }
# Roff writes a dash as \- ; a page's options are the --words it shows.
page_options() { sed 's/\\-/-/g' "$1" | grep -v '^\.\\"' | options_in; }

help_of() {
  local program="$1"
  env -u DISPLAY -u WAYLAND_DISPLAY "$BIN/$program" --help
  if [ "$program" = ph-sensor-cli ]; then
    local commands
    commands=$("$BIN/$program" --help | sed -n '/^commands:/,/^[^ ]/{/^  /p}' | awk '{ print $1 }')
    [ -n "$commands" ] || fail "ph-sensor-cli --help lists no commands"
    for c in $commands; do
      "$BIN/$program" "$c" --help || fail "ph-sensor-cli $c --help failed"
    done
  fi
}

for program in "${PROGRAMS[@]}"; do
  page="$SRC/data/man/$program.1"
  [ -f "$page" ] || { fail "no man page $page"; continue; }

  out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$BIN/$program" --version) || fail "$program --version exits $?"
  [ "$out" = "$program $VERSION" ] || fail "$program --version says '$out', expected '$program $VERSION'"

  help_options=$(help_of "$program" | options_in)
  man_options=$(page_options "$page")
  missing_in_page=$(comm -23 <(echo "$help_options") <(echo "$man_options"))
  missing_in_help=$(comm -13 <(echo "$help_options") <(echo "$man_options"))
  [ -z "$missing_in_page" ] || fail "$program: in the help, not in $page:" $missing_in_page
  [ -z "$missing_in_help" ] || fail "$program: in $page, not in the help:" $missing_in_help

  th=$(grep -m1 '^\.TH ' "$page")
  echo "$th" | grep -Eq "^\.TH [A-Z-]+ 1 [0-9]{4}-[0-9]{2}-[0-9]{2} \"ph-sensor-tool $VERSION\"" \
    || fail "$page: the footer carries no date and version $VERSION: $th"
  see_also=$(sed -n '/^\.SH SEE ALSO/,/^\.SH/p' "$page")
  for other in "${PROGRAMS[@]}"; do
    [ "$other" = "$program" ] && continue
    echo "$see_also" | grep -q "^\.BR $other (1)" || fail "$page: SEE ALSO does not name $other(1)"
  done
done

for program in "${PROGRAMS[@]}"; do
  grep -q "<binary>$program</binary>" "$SRC/data/org.phsensortool.PhSensorTool.metainfo.xml.in" \
    || fail "the metainfo's <provides> lacks $program"
  grep -q "$program" "$SRC/data/changelog.in" || fail "the changelog does not name $program"
  # Each program has a package of its own, whose description names it.
  component=$(case "$program" in ph-sensor-tool) echo TOOL;; ph-sensor-cli) echo CLI;; *) echo SIM;; esac)
  sed -n "/CPACK_DEBIAN_${component}_DESCRIPTION\$/,/)/p" "$SRC/cmake/packaging.cmake" | grep -q "$program" \
    || fail "the $program package's description does not name $program"
done

# The configuration's page names every key the program takes from a file,
# and no other: the keys are the options of every command's help but the
# three that mean nothing in a file.
conf_page="$SRC/data/man/ph-sensor-logger.conf.5"
if [ -f "$conf_page" ]; then
  program_keys=$(help_of ph-sensor-cli | options_in | sed 's/^--//' | grep -vx -e config -e help -e version)
  page_keys=$(sed 's/\\-/-/g' "$conf_page" | sed -n 's/^\.BI "\([a-z0-9-]*\)=".*/\1/p' | sort -u)
  missing=$(comm -23 <(echo "$program_keys") <(echo "$page_keys"))
  extra=$(comm -13 <(echo "$program_keys") <(echo "$page_keys"))
  [ -z "$missing" ] || fail "keys the program takes, not in $conf_page:" $missing
  [ -z "$extra" ] || fail "keys in $conf_page the program does not take:" $extra
  grep -Eq "^\.TH PH-SENSOR-LOGGER\.CONF 5 [0-9]{4}-[0-9]{2}-[0-9]{2} \"ph-sensor-tool $VERSION\"" "$conf_page" \
    || fail "$conf_page: the footer carries no date and version $VERSION"
  # Read whole first: grep -q ends at its first match, and under pipefail
  # the writer it leaves behind would fail the check now and then.
  grep -q '^\.BR ph-sensor-cli (1)' <<<"$(sed 's/\\-/-/g' "$conf_page")" || fail "$conf_page: SEE ALSO does not name ph-sensor-cli(1)"
  grep -q '^\.BR ph-sensor-logger.conf (5)' <<<"$(sed 's/\\-/-/g' "$SRC/data/man/ph-sensor-cli.1")" \
    || fail "ph-sensor-cli.1 does not name ph-sensor-logger.conf(5)"
else
  fail "no configuration page $conf_page"
fi

[ "$failed" = 0 ] || exit 1
echo "help, versions and man pages agree for ${PROGRAMS[*]} and the configuration's keys"
