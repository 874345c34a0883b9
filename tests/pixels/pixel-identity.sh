#!/usr/bin/env bash
# Screenshots of the window at fixed states, from a base revision and from
# the working tree, compared pixel by pixel. A change meant to make the
# window cheaper passes only when every state is identical.
#
#   tests/pixels/pixel-identity.sh BASE_REVISION
#
# The base is checked out into a scratch worktree and gets this folder's
# screenshot program, so both take the same states; both are built
# (RelWithDebInfo) and run under their own Xvfb.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BASE_REV="${1:?usage: $0 BASE_REVISION}"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/ph-pixels-XXXXXX")"
cleanup() {
  git -C "$ROOT" worktree remove --force "$WORK/base" >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

git -C "$ROOT" worktree add --detach "$WORK/base" "$BASE_REV" >/dev/null
if [ ! -f "$WORK/base/tests/pixels/CMakeLists.txt" ]; then
  printf 'if(PH_BUILD_GUI)\n  add_subdirectory(pixels)\nendif()\n' >>"$WORK/base/tests/CMakeLists.txt"
fi
mkdir -p "$WORK/base/tests/pixels"
cp "$ROOT/tests/pixels/window_screens.cpp" "$ROOT/tests/pixels/CMakeLists.txt" "$WORK/base/tests/pixels/"

build() { # SOURCE BUILD
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$2" -j6 --target window_screens >/dev/null
}
build "$WORK/base" "$WORK/base-build"
build "$ROOT" "$ROOT/build/pixels"

shots() { # BUILD OUT
  env -u QT_QPA_PLATFORM xvfb-run -a -s "-screen 0 1280x1024x24" "$1/bin/window_screens" --save "$2" \
    2> >(grep -v XDG_RUNTIME_DIR >&2)
}
shots "$WORK/base-build" "$WORK/before"
shots "$ROOT/build/pixels" "$WORK/after"
QT_QPA_PLATFORM=offscreen "$ROOT/build/pixels/bin/window_screens" --compare "$WORK/before" "$WORK/after" \
  2> >(grep -v XDG_RUNTIME_DIR >&2)
