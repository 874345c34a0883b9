#!/usr/bin/env bash
# Installs what is missing, builds out of tree and runs the whole test
# suite: the normal build, the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, and a short bounded fuzz run.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${PH_BUILD_DIR:-$ROOT/build}"
JOBS="$(nproc)"

bash "$ROOT/scripts/install-deps.sh"

echo "== build and test"
cmake -S "$ROOT" -B "$BUILD/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD/release" -j "$JOBS"
QT_QPA_PLATFORM=offscreen ctest --test-dir "$BUILD/release" -j "$JOBS" --output-on-failure --timeout 300

echo "== headless build: the command-line tool, the simulator and their tests, no display libraries"
cmake -S "$ROOT" -B "$BUILD/headless" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPH_BUILD_GUI=OFF
cmake --build "$BUILD/headless" -j "$JOBS"
for p in "$BUILD"/headless/bin/*; do
  if readelf -d "$p" | grep -E 'NEEDED.*libQt6(Gui|Widgets|OpenGL)'; then
    echo "headless build: $p needs a display library" >&2
    exit 1
  fi
done
[ -x "$BUILD/headless/bin/ph-sensor-cli" ] && [ -x "$BUILD/headless/bin/ph-sensor-sim" ] \
  || { echo "headless build: ph-sensor-cli or ph-sensor-sim missing" >&2; exit 1; }
ctest --test-dir "$BUILD/headless" -j "$JOBS" --output-on-failure --timeout 300

if [ "${PH_SKIP_SANITIZERS:-0}" != 1 ]; then
  echo "== sanitizers (address, undefined, float-cast-overflow)"
  cmake -S "$ROOT" -B "$BUILD/asan" -DCMAKE_BUILD_TYPE=Debug -DPH_SANITIZE=ON
  cmake --build "$BUILD/asan" -j "$JOBS"
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  QT_QPA_PLATFORM=offscreen ctest --test-dir "$BUILD/asan" -j "$JOBS" --output-on-failure --timeout 600
fi

if [ "${PH_SKIP_FUZZ:-0}" != 1 ] && [ -x "$ROOT/scripts/fuzz-smoke.sh" ]; then
  echo "== bounded fuzz run"
  bash "$ROOT/scripts/fuzz-smoke.sh" "$BUILD/fuzz"
fi
