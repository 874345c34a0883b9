#!/bin/bash
# The rooms of src/ and the includes between them: every include between
# two rooms runs along an edge written down below (so no room reaches
# into one above it), no include loop runs between rooms or between
# files, and no top folder holds more than a third of src's lines.
# Usage: test_layering.sh SRC_DIR
set -u
src=${1:?usage: test_layering.sh SRC_DIR}
cd "$src" || exit 2

# The rooms from the bottom up; each line: ROOM: the rooms it may include.
# {protocol, instrument} < link < process < poll < {outputs, gateway} < cli,
# and the window (ui, app) beside the tool on protocol, link and process.
# The instrument (buffers, health, the calibration record) is plain C++
# like the protocol and includes nothing of the others.
allowed='
protocol:
instrument:
link/core: protocol
link/line: link/core protocol
link/port: link/core protocol
process: link/line
poll: protocol instrument link/line process
outputs/mqtt: poll instrument process
outputs/http: poll instrument process link/core
outputs: outputs/mqtt outputs/http poll instrument process
gateway: poll protocol link/core link/line process
cli: gateway outputs outputs/mqtt outputs/http poll instrument process link/core link/line protocol
ui: protocol link/core link/port
app: ui process link/core link/port
'

# The room of a path under src/: its top folder, or top/sub for the
# folders whose subfolders are rooms of their own.
room_of() {
    local p=$1 top rest sub
    top=${p%%/*}
    rest=${p#*/}
    case $top in
        link | outputs)
            sub=${rest%%/*}
            if [ "$sub" != "$rest" ]; then echo "$top/$sub"; else echo "$top"; fi ;;
        *) echo "$top" ;;
    esac
}

fail=0
loops=$(mktemp)
trap 'rm -f "$loops"' EXIT
files=$(find . -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) | sed 's|^\./||' | sort)
[ -n "$files" ] || { echo "no sources under $src"; exit 2; }

# Every quoted include: "FILE TARGET", the target as a path under src/.
includes=$(
    for f in $files; do
        dir=$(dirname "$f")
        sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$f" | while read -r inc; do
            case $inc in
                */*) t=$inc ;;
                *) t=$dir/$inc ;;
            esac
            # Generated files and headers from outside src/ have no room.
            [ -e "$t" ] || continue
            echo "$f $t"
        done
    done
)

room_edges=$(
    echo "$includes" | while read -r f t; do
        [ -n "$f" ] || continue
        a=$(room_of "$f")
        b=$(room_of "$t")
        [ "$a" != "$b" ] && echo "$a $b $f"
    done
)

# Each include between rooms is along an allowed edge.
while read -r a b f; do
    [ -n "$a" ] || continue
    may=$(echo "$allowed" | sed -n "s|^$a:||p")
    if ! echo " $may " | grep -q " $b "; then
        echo "FAIL: $f includes from $b, which $a may not include (allowed: ${may:- nothing})"
        fail=1
    fi
done <<<"$room_edges"

# No loop between rooms, none between files (a header and its source
# count as one file).
if ! echo "$room_edges" | awk 'NF { print $1, $2 }' | sort -u | tsort >/dev/null 2>"$loops"; then
    echo "FAIL: an include loop between rooms:"; cat "$loops"
    fail=1
fi
if ! echo "$includes" | awk 'NF { a = $1; b = $2; sub(/\.[a-z]+$/, "", a); sub(/\.[a-z]+$/, "", b);
                                  if (a != b) print a, b }' | sort -u | tsort >/dev/null 2>"$loops"; then
    echo "FAIL: an include loop between files:"; cat "$loops"
    fail=1
fi

# No top folder holds more than a third of the lines.
total=$(cat $files | wc -l)
for top in $(echo "$files" | cut -d/ -f1 | sort -u); do
    n=$(cat $(echo "$files" | grep "^$top/") | wc -l)
    printf '%-9s %6d lines  %3d %%\n' "$top" "$n" $((n * 100 / total))
    if [ $((n * 3)) -gt "$total" ]; then
        echo "FAIL: $top holds more than a third of src's $total lines"
        fail=1
    fi
done

echo "edges in use:"
echo "$room_edges" | awk 'NF { print "  " $1 " -> " $2 }' | sort -u
[ $fail -eq 0 ] && echo "layering: ok"
exit $fail
