#!/usr/bin/env bash
# The window's start-up to its first paint under callgrind, beside the
# start-up floor window: instructions from exec to the first paint flushed,
# the calls of the toolkit's text shaping, and every text shaped with the
# number of times it was (bench_first_paint's tally, by text and size).
#
#   bench/callgrind_first_paint.sh [BUILD_DIR]      (default build/bench)
#
# Needs valgrind and xvfb-run; each program runs under an X server of its
# own. Prints `key value` lines, then the tool's shaped texts.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build/bench}"
BIN="$BUILD/bin/bench_first_paint"
[ -x "$BIN" ] || { echo "no $BIN: build the bench_first_paint target" >&2; exit 2; }
WORK="$(mktemp -d "${TMPDIR:-/tmp}/ph-first-paint-XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

for who in tool floor; do
  env -u QT_QPA_PLATFORM xvfb-run -a -s "-screen 0 1280x1024x24" \
    valgrind --tool=callgrind --callgrind-out-file="$WORK/$who.out" "$BIN" "--$who" \
    >"$WORK/$who.txt" 2> >(grep -v -e XDG_RUNTIME_DIR -e '^==' >&2)
done

# Totals and call counts from callgrind's own file: the `calls=` lines under
# each callee name, summed over every call site.
python3 - "$WORK" <<'PY'
import re, sys
work = sys.argv[1]
watched = {
    "shape_text": "QTextEngine::shapeText(int) const",
    "shape_harfbuzz": "QTextEngine::shapeTextWithHarfbuzzNG(QScriptItem const&, unsigned short const*, int, QFontEngine*, QList<unsigned int> const&, bool, bool) const",
    "layout_line": "QTextEngine::shapeLine(QScriptLine const&)",
    "horizontal_advance": "QFontMetrics::horizontalAdvance(QString const&, int) const",
    "draw_text": "QPainter::drawText(QRect const&, int, QString const&, QRect*)",
    "draw_static_text": "QPainter::drawStaticText(QPointF const&, QStaticText const&)",
}
def read(path):
    names, calls, total, callee = {}, {}, 0, None
    ref = re.compile(r"^(c?fn)=\((\d+)\)(?: (.*))?$")
    with open(path, errors="replace") as f:
        for line in f:
            m = ref.match(line)
            if m:
                if m.group(3) is not None:
                    names[m.group(2)] = m.group(3)
                callee = names.get(m.group(2)) if m.group(1) == "cfn" else None
                continue
            if line.startswith("calls=") and callee:
                calls[callee] = calls.get(callee, 0) + int(line[6:].split()[0])
            elif line.startswith("summary:") or line.startswith("totals:"):
                total = int(line.split()[1])
    return total, calls
for who in ("tool", "floor"):
    total, calls = read(f"{work}/{who}.out")
    print(f"first_paint.{who}.instructions {total}")
    for key, name in watched.items():
        print(f"first_paint.{who}.calls.{key} {calls.get(name, 0)}")
    with open(f"{work}/{who}.txt") as f:
        for line in f:
            if line.startswith("shaped."):
                k, v = line.split()
                print(f"first_paint.{who}.{k} {v}")
t, _ = read(f"{work}/tool.out")
fl, _ = read(f"{work}/floor.out")
print(f"first_paint.tool_over_floor.instructions {t / fl:.2f}")
PY
echo "texts shaped before the tool's first paint (times, size in px, text):"
grep '^shaped [0-9]' "$WORK/tool.txt" | sort -k2,2nr -k3 | sed 's/^shaped /  /'
