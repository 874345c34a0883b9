#!/usr/bin/env bash
# A short bounded fuzz run of every libFuzzer target, for the test run.
#
#   scripts/fuzz-smoke.sh BUILD_DIR
#
# Builds the targets with clang, libFuzzer and the sanitizers into
# BUILD_DIR, then runs each from the checked-in seeds plus the recorded
# regressions. Exits non-zero if any target crashes, leaks, trips a
# sanitizer or breaks one of its invariants; the failing input is kept in
# BUILD_DIR/fuzz-artifacts. The checked-in corpus is never written: the
# fuzzer grows a copy in a temporary directory.
#
# PH_FUZZ_SECONDS sets the time per target (default 20).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:?usage: fuzz-smoke.sh BUILD_DIR}"
SECONDS_PER_TARGET="${PH_FUZZ_SECONDS:-20}"
JOBS="$(nproc)"

# target:max_len. Reply blocks stay well under 512 bytes with their header;
# a number box or a comm.set line longer than a few hundred bytes adds
# nothing but slower runs.
TARGETS=(fuzz_reply_decoder:512 fuzz_number_text:256 fuzz_comm_set:128)

mkdir -p "$BUILD"
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -C "$ROOT/fuzz/sanitizers.cmake" \
  -DPH_FUZZ=ON -DPH_BUILD_GUI=OFF -DBUILD_TESTING=OFF >"$BUILD/fuzz-configure.log" 2>&1 ||
  { cat "$BUILD/fuzz-configure.log"; exit 1; }
names=()
for t in "${TARGETS[@]}"; do names+=("${t%%:*}"); done
cmake --build "$BUILD" -j "$JOBS" --target "${names[@]}"

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
ARTIFACTS="$BUILD/fuzz-artifacts"
LOGS="$BUILD/fuzz-logs"
mkdir -p "$ARTIFACTS" "$LOGS"

if command -v llvm-symbolizer >/dev/null; then export ASAN_SYMBOLIZER_PATH="$(command -v llvm-symbolizer)"; fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

failed=()
for t in "${TARGETS[@]}"; do
  name="${t%%:*}"
  maxlen="${t##*:}"
  bin="$BUILD/bin/$name"
  mkdir -p "$WORK/$name/corpus"
  cp -R "$ROOT/fuzz/corpus/$name/." "$WORK/$name/corpus/"
  # New finds go to the first directory only; the regressions are read,
  # so a recorded fault fails the run until it is fixed.
  dirs=("$WORK/$name/corpus")
  [ -d "$ROOT/fuzz/regressions/$name" ] && dirs+=("$ROOT/fuzz/regressions/$name")

  log="$LOGS/$name.log"
  status=0
  "$bin" -max_total_time="$SECONDS_PER_TARGET" -max_len="$maxlen" -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$WORK/$name/" "${dirs[@]}" >"$log" 2>&1 || status=$?

  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  cov="$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 || true)"
  if [ "$status" -eq 0 ]; then
    echo "fuzz $name: ok, ${execs:-?} executions in ${SECONDS_PER_TARGET}s, ${cov:-cov: ?}"
  else
    echo "fuzz $name: FAILED (exit $status) after ${execs:-?} executions; log: $log"
    grep -E 'ERROR|invariant broken|runtime error|SUMMARY|Test unit written' "$log" | head -n 20 || true
    for a in "$WORK/$name"/crash-* "$WORK/$name"/leak-* "$WORK/$name"/timeout-* "$WORK/$name"/oom-*; do
      [ -e "$a" ] || continue
      cp "$a" "$ARTIFACTS/$name-$(basename "$a")"
      echo "  input kept: $ARTIFACTS/$name-$(basename "$a")"
    done
    failed+=("$name")
  fi
done

if [ "${#failed[@]}" -ne 0 ]; then
  echo "fuzz: ${#failed[@]} target(s) failed: ${failed[*]}"
  exit 1
fi
echo "fuzz: all ${#TARGETS[@]} targets ok"
