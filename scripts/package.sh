#!/usr/bin/env bash
# Builds the Debian packages with CPack (ph-sensor-tool, ph-sensor-cli,
# ph-sensor-sim; the last two only from a headless build) and prints their
# paths, one a line, as the last lines.
#   bash scripts/package.sh                  Release build in build/package
#   bash scripts/package.sh BUILD [OUT]      package an existing build tree
#                                            (the tests do), into OUT
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build/package}"
OUT="${2:-$BUILD}"

bash "$ROOT/scripts/install-deps.sh" >&2

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  # Debian's own build flags, hardening included, as a Debian build has.
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >&2
fi
cmake --build "$BUILD" -j "$(nproc)" >&2
mkdir -p "$OUT"
rm -f "$OUT"/ph-sensor-{tool,cli,sim}_*.deb
# CPack stages the install rules under OUT, strips the programs and asks
# dpkg-shlibdeps for the library dependencies.
cpack --config "$BUILD/CPackConfig.cmake" -B "$OUT" >&2
ls "$OUT"/ph-sensor-{tool,cli,sim}_*.deb 2>/dev/null
