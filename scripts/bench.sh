#!/usr/bin/env bash
# Builds the benchmarks (RelWithDebInfo, in build/bench), runs them all and
# writes bench/results.md: one table of figures beside their goals, which
# docs/performance.md carries. The raw `key value` output of every run is kept in
# build/bench/results/.
#
#   scripts/bench.sh [--soak] [--ticks N] [--requests N] [--soak-seconds N] [--broker-seconds N] [--table]
#                    [--gateway] [--record]
#
# --ticks      polls of the 50 ms cadence run, offscreen and under Xvfb (2000)
# --requests   round trips per client in the latency run (2000)
# --soak       also the long runs, 600 s each: the clean 50 ms loop for its
#              resident size, and bench_soak over a faulty line
# --broker-seconds  length of the poll --mqtt run into a broker (60; --soak: 600)
# --table      run nothing: write the table again from the last results
# --gateway    run only the gateway's benchmark and rewrite only its table
# --record     run only the record's cost (bench_record_cost) and rewrite only
#              its table; PH_BENCH_BEFORE=/path/to/an/older/ph-sensor-cli runs
#              that one beside the current tool in the same rounds
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${PH_BENCH_BUILD_DIR:-$ROOT/build/bench}"
RESULTS="$BUILD/results"
TICKS=2000
REQUESTS=2000
SOAK=0
SOAK_SECONDS=600
BROKER_SECONDS=""
TABLE_ONLY=0
GATEWAY_ONLY=0
RECORD_ONLY=0

while [ $# -gt 0 ]; do
  case "$1" in
    --soak) SOAK=1 ;;
    --ticks) TICKS="$2"; shift ;;
    --requests) REQUESTS="$2"; shift ;;
    --soak-seconds) SOAK_SECONDS="$2"; shift ;;
    --broker-seconds) BROKER_SECONDS="$2"; shift ;;
    --table) TABLE_ONLY=1 ;;
    --gateway) GATEWAY_ONLY=1 ;;
    --record) RECORD_ONLY=1 ;;
    *) echo "usage: $0 [--soak] [--ticks N] [--requests N] [--soak-seconds N] [--broker-seconds N] [--table] [--gateway] [--record]" >&2; exit 2 ;;
  esac
  shift
done

FAILED=()
if [ "$TABLE_ONLY" = 0 ]; then
  bash "$ROOT/scripts/install-deps.sh"
  # bench_cli counts the tool's system calls with strace; without it that
  # row stays empty.
  if ! command -v strace >/dev/null && [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends strace ||
      echo "strace not installed: the system-call figures are skipped" >&2
  fi
  # The protocol micro-benchmark needs Google Benchmark; the rest do not.
  if ! dpkg-query -W -f='${Status}' libbenchmark-dev 2>/dev/null | grep -q "install ok installed"; then
    if [ "$(id -u)" -eq 0 ]; then
      DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends libbenchmark-dev ||
        echo "libbenchmark-dev not installed: the protocol figures are skipped" >&2
    fi
  fi

  echo "== build ($BUILD)"
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DPH_BUILD_BENCH=ON >/dev/null
  if [ "$GATEWAY_ONLY" = 1 ]; then
    cmake --build "$BUILD" -j 4 --target bench_gateway
  elif [ "$RECORD_ONLY" = 1 ]; then
    cmake --build "$BUILD" -j 4 --target bench_record_cost
  else
    cmake --build "$BUILD" -j "$(nproc)"
  fi
  BIN="$BUILD/bin"
  mkdir -p "$RESULTS"

  # Runs one benchmark, keeps what it printed, shows it as it comes. A run
  # that fails (a lost reply makes the line benchmarks exit 1) is reported
  # and the others still run; its figures still go into the table.
  run() {
    local name="$1"
    shift
    echo "== $name"
    if ! "$@" 2> >(grep -v XDG_RUNTIME_DIR >&2) | tee "$RESULTS/$name.txt"; then
      FAILED+=("$name")
    fi
  }

  # Pinned to one core, as the clients it compares take turns on it.
  record_cost() {
    local before=()
    [ -n "${PH_BENCH_BEFORE:-}" ] && before=(--before "$PH_BENCH_BEFORE")
    run record taskset -c "$(($(nproc) - 1))" "$BIN/bench_record_cost" --rounds 5 --seconds 8 "${before[@]}"
  }
  if [ "$GATEWAY_ONLY" = 1 ]; then
    rm -f "$RESULTS"/gateway.txt
    run gateway "$BIN/bench_gateway" --requests 500 --seconds 20
  elif [ "$RECORD_ONLY" = 1 ]; then
    rm -f "$RESULTS"/record.txt
    [ -x "$BIN/bench_record_cost" ] && record_cost
  else
  rm -f "$RESULTS"/*.txt
  [ -x "$BIN/bench_protocol" ] && run protocol "$BIN/bench_protocol" --benchmark_format=csv
  # The shipped binary, with COM1 opened by its Load, beside the floor
  # windows, start by start.
  run startup env -u QT_QPA_PLATFORM xvfb-run -a "$BIN/bench_startup" 20
  run latency env QT_QPA_PLATFORM=offscreen "$BIN/bench_latency" --requests "$REQUESTS"
  run cadence-offscreen env QT_QPA_PLATFORM=offscreen "$BIN/bench_cadence" --ticks "$TICKS"
  run cadence-xvfb env -u QT_QPA_PLATFORM xvfb-run -a "$BIN/bench_cadence" --ticks "$TICKS"
  # The same loop with the window hidden: what polling costs without painting.
  run cadence-hidden env QT_QPA_PLATFORM=offscreen "$BIN/bench_cadence" --ticks 400 --hidden
  run stop env QT_QPA_PLATFORM=offscreen "$BIN/bench_stop" --rounds 20
  [ -x "$BIN/bench_cli" ] && run cli "$BIN/bench_cli" --cadence "$TICKS"
  [ -x "$BIN/bench_gateway" ] && run gateway "$BIN/bench_gateway" --requests 500 --seconds 20
  [ -x "$BIN/bench_record_cost" ] && record_cost
  if [ -z "$BROKER_SECONDS" ]; then [ "$SOAK" = 1 ] && BROKER_SECONDS="$SOAK_SECONDS" || BROKER_SECONDS=60; fi
  [ -x "$BIN/bench_broker" ] && run broker "$BIN/bench_broker" --seconds "$BROKER_SECONDS" --sample-seconds 60
  # poll --http: a full hour of history, and CPU with the page open.
  [ -x "$BIN/bench_http_history" ] && run http-history "$BIN/bench_http_history"
  run http-cpu /usr/bin/python3 "$ROOT/bench/bench_http_cpu.py" --cli "$BIN/ph-sensor-cli" --sim "$BIN/ph-sensor-sim" --seconds 120
  if [ "$SOAK" = 1 ]; then
    run cadence-long env QT_QPA_PLATFORM=offscreen "$BIN/bench_cadence" --seconds "$SOAK_SECONDS" --sample-seconds 60
    [ -x "$BIN/bench_soak" ] && run soak env QT_QPA_PLATFORM=offscreen "$BIN/bench_soak" --seconds "$SOAK_SECONDS"
  fi
  fi
fi

# ---- the table ----------------------------------------------------------
val() { # FILE KEY -> value, or "-"
  local f="$RESULTS/$1.txt"
  [ -f "$f" ] || { echo "-"; return; }
  awk -v k="$2" '$1 == k { print $2; found = 1; exit } END { if (!found) print "-" }' "$f"
}
proto() { # BENCHMARK -> "real_time unit" from Google Benchmark's csv
  local f="$RESULTS/protocol.txt"
  [ -f "$f" ] || { echo "-"; return; }
  awk -F, -v k="\"$1\"" '$1 == k { printf "%.0f %s", $3, $5; exit }' "$f"
}
ms() { # microseconds -> milliseconds, 2 decimals
  [ "$1" = "-" ] && { echo "-"; return; }
  awk -v v="$1" 'BEGIN { printf "%.2f", v / 1000 }'
}
mib() {
  [ "$1" = "-" ] && { echo "-"; return; }
  awk -v v="$1" 'BEGIN { printf "%.1f", v / 1024 }'
}
# verdict VALUE OP LIMIT -> yes / no / "-"
verdict() {
  if [ "$1" = "-" ] || [ "$3" = "-" ]; then echo "-"; return; fi
  awk -v a="$1" -v b="$3" -v op="$2" 'BEGIN {
    ok = (op == "<") ? (a < b) : (op == "<=") ? (a <= b) : (op == ">=") ? (a >= b) : (a == b)
    print ok ? "yes" : "**no**" }'
}

# Puts a table file between the markers of a document (docs/performance.md
# unless named): "<!-- NAME start -->" and
# "<!-- NAME end -->" markers; false when the file lacks them.
CopyIntoDocs() {
  local name="$1" table="$2" readme="${3:-$ROOT/docs/performance.md}"
  grep -q "^<!-- $name start -->\$" "$readme" && grep -q "^<!-- $name end -->\$" "$readme" || return 1
  awk -v table="$table" -v start="<!-- $name start -->" -v end="<!-- $name end -->" '
    $0 == start { print; while ((getline l < table) > 0) print l; skip = 1; next }
    $0 == end { skip = 0 }
    !skip { print }' "$readme" >"$readme.new" && mv "$readme.new" "$readme"
}

# The gateway's figures have a table and markers of their own, so
# that its benchmark can run alone (--gateway) without emptying the rest.
GATEWAY_TABLE="$RESULTS/gateway-table.md"
if [ -f "$RESULTS/gateway.txt" ]; then
  {
    echo "| Figure | Value | Goal | Met |"
    echo "| --- | --- | --- | --- |"
    f=gateway
    echo "| Gateway (serve), paced 9600, median: direct request / through the gateway (MODBUS TCP, same run) | $(ms "$(val $f gateway.latency.direct.median_us)") / $(ms "$(val $f gateway.latency.gateway.median_us)") ms | | |"
    echo "| Gateway: time added per request, median | $(ms "$(val $f gateway.latency.added.median_us)") ms | ≤ 1 ms | $(verdict "$(val $f gateway.latency.added.median_us)" "<=" 1000) |"
    echo "| Gateway, 8 clients on a 19200 line: requests per second / the wire's limit (frames and the master's gap; with the sensor's gap too) | $(val $f gateway.throughput.requests_per_s) / $(val $f gateway.throughput.wire_limit_per_s) ($(val $f gateway.throughput.wire_limit_two_gaps_per_s)) | | |"
    echo "| Gateway: requests failed or lost | $(val $f gateway.throughput.failed), $(val $f gateway.lost) | 0 | $(verdict "$(val $f gateway.lost)" "<=" 0) |"
    # The poll beside clients that ask what the line cannot answer in time.
    for c in "absent1:1 MODBUS TCP client asking an absent station" "absent8:8 such clients" \
             "absent1_nohold:1 such client, --serve-hold 0" "rtu1:1 RTU client asking an absent station (silence expected)" \
             "query_fuzz:address queries with random payloads (01 expected; the exact one answered)" \
             "slow:1 client asking a station 30 ms slower than the rest (it answers after the 41 ms wait), --serve-hold 0" \
             "slow_hold:the same, with the hold"; do
      k="gateway.load.${c%%:*}"
      echo "| Poll at 100 ms, paced 9600, ${c#*:}: poll records / overruns / not the poll's own reply | $(val $f "$k.records") / $(val $f "$k.overruns") / $(val $f "$k.not_own") | 0 overruns, 0 not own | $(verdict "$(val $f "$k.overruns")" "<=" 0) |"
      echo "| ... client requests / answered as expected / otherwise; late replies thrown away by the gateway / by the poll | $(val $f "$k.client_requests") / $(val $f "$k.client_expected") / $(val $f "$k.client_other"); $(val $f "$k.gateway_late") / $(val $f "$k.poll_late") | 0 otherwise, 0 by the poll | $(verdict "$(val $f "$k.client_other")" "<=" 0) |"
    done
  } >"$GATEWAY_TABLE"
  CopyIntoDocs "bench gateway" "$GATEWAY_TABLE" "$ROOT/docs/gateway.md" && echo "== gateway table copied into $ROOT/docs/gateway.md"
  cat "$GATEWAY_TABLE"
fi
# What a record costs, with its own table and markers for the same reason.
RECORD_TABLE="$RESULTS/record-table.md"
if [ -f "$RESULTS/record.txt" ]; then
  {
    f=record
    echo "| Figure | Value | Goal | Met |"
    echo "| --- | --- | --- | --- |"
    for out in pipe file; do
      [ "$out" = pipe ] && label="to a pipe" || label="to a regular file"
      tool=$(val $f record.cpu_us.tool.$out)
      mb=$(val $f record.cpu_us.mbpoll.$out)
      echo "| CPU per request, poll at 50 ms (paced 9600), records $label, median of $(val $f record.rounds) interleaved rounds: ph-sensor-cli / mbpoll / libmodbus loop | $tool / $mb / $(val $f record.cpu_us.libmodbus.$out) µs | ≤ mbpoll | $(verdict "$tool" "<=" "$mb") |"
      before=$(val $f record.cpu_us.before.$out)
      [ "$before" != "-" ] && echo "| The same, $label: the earlier ph-sensor-cli (PH_BENCH_BEFORE), same rounds | $before µs | | |"
    done
    for out in pipe file; do
      [ "$out" = pipe ] && label="to a pipe" || label="to a regular file"
      tool=$(val $f record.ir.tool.$out)
      echo "| User-space instructions per request (callgrind), records $label: ph-sensor-cli / mbpoll / libmodbus loop | $tool / $(val $f record.ir.mbpoll.$out) / $(val $f record.ir.libmodbus.$out) | ≤ 6100 (mbpoll's whole request) | $(verdict "$tool" "<=" 6100) |"
      before=$(val $f record.ir.before.$out)
      [ "$before" != "-" ] && echo "| The same, $label: the earlier ph-sensor-cli | $before | | |"
    done
  } >"$RECORD_TABLE"
  CopyIntoDocs "bench record" "$RECORD_TABLE" && echo "== record table copied into $ROOT/docs/performance.md"
  cat "$RECORD_TABLE"
fi
if [ "$GATEWAY_ONLY" = 1 ] || [ "$RECORD_ONLY" = 1 ]; then
  [ ${#FAILED[@]} -eq 0 ] || { echo "failed: ${FAILED[*]}" >&2; exit 1; }
  exit 0
fi

TABLE="$RESULTS/table.md"
{
  echo "| Figure | Value | Goal | Met |"
  echo "| --- | --- | --- | --- |"
  if [ -f "$RESULTS/protocol.txt" ]; then
    echo "| Decode one data reply | $(proto BM_DecodeDataReply) | | |"
    echo "| Build one data query | $(proto BM_BuildDataQuery) | | |"
    echo "| Check and decode one data reply (command-line tool) | $(proto BM_CheckDataReply) | | |"
  fi
  f=startup
  echo "| Start-up to the first paint at the X server (Xvfb), shipped binary with COM1 opened: tool / floor window, median | $(val $f startup.tool.median_ms) / $(val $f startup.floor.median_ms) ms | | |"
  echo "| Start-up, tool over floor window | $(val $f startup.tool_over_floor.ratio) × | ≤ 1.3 × | $(verdict "$(val $f startup.tool_over_floor.ratio)" "<=" 1.3) |"
  echo "| Memory 0.5 s after the first paint, tool: resident / proportional / private dirty | $(mib "$(val $f startup.tool.rss_kib)") / $(mib "$(val $f startup.tool.pss_kib)") / $(mib "$(val $f startup.tool.private_dirty_kib)") MiB | | |"
  echo "| Memory, floor window with the tool's fonts: resident / proportional / private dirty | $(mib "$(val $f startup.floor_fonts.rss_kib)") / $(mib "$(val $f startup.floor_fonts.pss_kib)") / $(mib "$(val $f startup.floor_fonts.private_dirty_kib)") MiB | | |"
  dirty_ratio=$(awk -v a="$(val $f startup.tool.private_dirty_kib)" -v b="$(val $f startup.floor_fonts.private_dirty_kib)" 'BEGIN { if (b > 0 && a != "-") printf "%.2f", a / b; else print "-" }')
  echo "| Private dirty, tool over that floor | $dirty_ratio × | ≤ 1.5 × | $(verdict "$dirty_ratio" "<=" 1.5) |"
  for line in pty paced9600; do
    [ "$line" = pty ] && label="pty" || label="paced 9600"
    f=latency.$line
    over=$(val latency $f.tool_over_floor.median_us)
    tool=$(val latency $f.tool.median_us)
    mbrt=$(val latency $f.mbpoll.median_us)
    echo "| Round trip, $label: floor median / p99 | $(ms "$(val latency $f.floor.median_us)") / $(ms "$(val latency $f.floor.p99_us)") ms | | |"
    echo "| Round trip, $label: libmodbus median / p99 | $(ms "$(val latency $f.libmodbus.median_us)") / $(ms "$(val latency $f.libmodbus.p99_us)") ms | | |"
    echo "| Round trip, $label: mbpoll write to reply (its printed lines) / libmodbus per request, median | $(ms "$mbrt") / $(ms "$(val latency $f.libmodbus.median_us)") ms | | |"
    echo "| Poll period, $label: mbpoll at its fastest (-l 10), median | $(ms "$(val latency $f.mbpoll.period_median_us)") ms | | |"
    echo "| Round trip, $label: tool, click to the reply painted, median / p99 | $(ms "$tool") / $(ms "$(val latency $f.tool.p99_us)") ms | ≤ mbpoll write to reply | $(verdict "$tool" "<=" "$mbrt") |"
    echo "| Tool over floor, $label, median | $(ms "$over") ms | < 1 ms | $(verdict "$over" "<" 1000) |"
    echo "| Replies wrong or lost, $label (floor, libmodbus, mbpoll, tool) | $(val latency $f.floor.bad), $(val latency $f.libmodbus.bad), $(val latency $f.mbpoll.bad), $(val latency $f.tool.bad) | 0 | |"
  done
  for p in offscreen xvfb; do
    f=cadence-$p
    echo "| 50 ms loop ($p, $(val $f cadence.tool.intervals) ticks): interval median / p99.9 | $(val $f cadence.tool.median_ms) / $(val $f cadence.tool.p99_9_ms) ms | | |"
    echo "| 50 ms loop ($p): ticks within 2 ms of 50 ms | $(val $f cadence.tool.within_2ms_pct) % | ≥ 99.9 % | $(verdict "$(val $f cadence.tool.within_2ms_pct)" ">=" 99.9) |"
    echo "| 50 ms loop ($p): bare C loop, median / p99.9 / within 2 ms | $(val $f cadence.floor.median_ms) / $(val $f cadence.floor.p99_9_ms) ms / $(val $f cadence.floor.within_2ms_pct) % | | |"
    echo "| 50 ms loop ($p): ticks missed | $(val $f cadence.tool.missed_ticks) | 0 | $(verdict "$(val $f cadence.tool.missed_ticks)" "=" 0) |"
    echo "| 50 ms loop ($p): replies lost (requests on the wire $(val $f cadence.requests_on_wire)) | $(val $f cadence.replies_lost) | 0 | $(verdict "$(val $f cadence.replies_lost)" "=" 0) |"
    cpu_limit=$(awk -v b="$(val $f cadence.floor_window.cpu_pct)" 'BEGIN { if (b != "-") printf "%.3f", 1.5 * b; else print "-" }')
    echo "| 50 ms loop ($p): CPU, tool / floor window / bare C poller | $(val $f cadence.tool.cpu_pct) / $(val $f cadence.floor_window.cpu_pct) / $(val $f cadence.floor.cpu_pct) % of a core | ≤ 1.5 × floor window ($cpu_limit %) | $(verdict "$(val $f cadence.tool.cpu_pct)" "<=" "$cpu_limit") |"
    echo "| 50 ms loop ($p): resident size at start / end | $(mib "$(val $f cadence.rss_start_kib)") / $(mib "$(val $f cadence.rss_end_kib)") MiB | flat | |"
    echo "| 50 ms loop ($p): of that, anonymous at start / end | $(mib "$(val $f cadence.rss_anon_start_kib)") / $(mib "$(val $f cadence.rss_anon_end_kib)") MiB | | |"
  done
  echo "| 50 ms loop, window hidden (nothing painted): CPU | $(val cadence-hidden cadence.tool.cpu_pct) % of a core | | |"
  if [ -f "$RESULTS/stop.txt" ]; then
    for sig in sigterm sigint sighup; do
      echo "| Exit after $(echo $sig | tr a-z A-Z) while polling, median / max ($(val stop stop.rounds) runs; SIGKILL floor $(val stop stop.sigkill.median_ms) ms) | $(val stop stop.$sig.median_ms) / $(val stop stop.$sig.max_ms) ms | < 1000 ms | $(verdict "$(val stop stop.$sig.max_ms)" "<" 1000) |"
    done
    echo "| Start-up to the port decided, comm.set regular / missing / a FIFO, median | $(val stop startup.regular.median_ms) / $(val stop startup.missing.median_ms) / $(val stop startup.fifo.median_ms) ms | | |"
    echo "| Stops with a wrong exit status or a lock file left, start-ups gone wrong | $(val stop stop.bad) | 0 | $(verdict "$(val stop stop.bad)" "=" 0) |"
  fi
  if [ -f "$RESULTS/cli.txt" ]; then
    echo "| CLI one-shot read, start-up included, median: ph-sensor-cli / mbpoll -1 | $(ms "$(val cli cli.oneshot.tool.median_us)") / $(ms "$(val cli cli.oneshot.mbpoll.median_us)") ms | ≤ mbpoll | $(verdict "$(val cli cli.oneshot.tool.median_us)" "<=" "$(val cli cli.oneshot.mbpoll.median_us)") |"
    echo "| CLI per request in a long poll, paced, median: ph-sensor-cli / mbpoll / libmodbus | $(ms "$(val cli cli.steady.tool.median_us)") / $(ms "$(val cli cli.steady.mbpoll.median_us)") / $(ms "$(val cli cli.steady.libmodbus.median_us)") ms | ≤ mbpoll | $(verdict "$(val cli cli.steady.tool.median_us)" "<=" "$(val cli cli.steady.mbpoll.median_us)") |"
    echo "| CLI CPU polling at 50 ms: ph-sensor-cli / mbpoll | $(val cli cli.cpu50.tool_pct) / $(val cli cli.cpu50.mbpoll_pct) % of a core | ≤ mbpoll | $(verdict "$(val cli cli.cpu50.tool_pct)" "<=" "$(val cli cli.cpu50.mbpoll_pct)") |"
    echo "| CLI CPU per request at 50 ms, same run: ph-sensor-cli / mbpoll / libmodbus | $(val cli cli.cpu_per_request.tool_us) / $(val cli cli.cpu_per_request.mbpoll_us) / $(val cli cli.cpu_per_request.libmodbus_us) µs | ≤ mbpoll | $(verdict "$(val cli cli.cpu_per_request.tool_us)" "<=" "$(val cli cli.cpu_per_request.mbpoll_us)") |"
    echo "| CLI system calls on the line per request (strace -P), ph-sensor-cli: poll / write / read / ioctl | $(val cli cli.syscalls_per_request.poll) / $(val cli cli.syscalls_per_request.write) / $(val cli cli.syscalls_per_request.read) / $(val cli cli.syscalls_per_request.ioctl) | 2 / 1 / 1 / 0 | |"
    echo "| CLI memory at 50 ms, RSS / Private_Dirty: ph-sensor-cli; mbpoll | $(mib "$(val cli cli.mem.tool.rss_kib)") / $(mib "$(val cli cli.mem.tool.private_dirty_kib)") MiB; $(mib "$(val cli cli.mem.mbpoll.rss_kib)") / $(mib "$(val cli cli.mem.mbpoll.private_dirty_kib)") MiB | | |"
    echo "| CLI cadence, $(val cli cli.cadence.records) records at 50 ms: offset from the grid median / p99 / p99.9 | $(val cli cli.cadence.abs_offset_median_ms) / $(val cli cli.cadence.abs_offset_p99_ms) / $(val cli cli.cadence.abs_offset_p99_9_ms) ms | ±2 ms for 99.9 % | $(verdict "$(val cli cli.cadence.within_2ms_pct)" ">=" 99.9) |"
  fi
  if [ -f "$RESULTS/broker.txt" ]; then
    f=broker
    echo "| poll --mqtt, 10 addresses at 19200, interval $(val $f broker.interval_ms) ms (wire $(val $f broker.wire_ms) ms): records per second to the broker / on the grid | $(val $f broker.mqtt.records_per_s) / $(val $f broker.mqtt.expected_per_s) | all of them | $(verdict "$(val $f broker.mqtt.missing)" "=" 0) |"
    echo "| poll --mqtt for $(val $f broker.mqtt.seconds) s: records missing at the far end, overruns | $(val $f broker.mqtt.missing), $(val $f broker.mqtt.overruns) | 0, 0 | |"
    echo "| poll --mqtt: CPU, into the broker / into a file only | $(val $f broker.mqtt.cpu_pct) / $(val $f broker.file.cpu_pct) % of a core | | |"
    echo "| poll --mqtt: resident size at start / end / peak (anonymous start / end) | $(mib "$(val $f broker.mqtt.rss_start_kib)") / $(mib "$(val $f broker.mqtt.rss_end_kib)") / $(mib "$(val $f broker.mqtt.rss_max_kib)") MiB ($(val $f broker.mqtt.anon_start_kib) / $(val $f broker.mqtt.anon_end_kib) KiB) | flat | $(verdict "$(val $f broker.mqtt.rss_max_kib)" "=" "$(val $f broker.mqtt.rss_start_kib)") |"
  fi
  if [ -f "$RESULTS/http-cpu.txt" ]; then
    f=http-cpu
    echo "| poll --http at 50 ms, page open in Chromium and /metrics scraped every 5 s, three polls at once, median of $(val $f http.cpu.rounds) rounds of $(val $f http.cpu.seconds) s: CPU with / without --http / a second poll without (same run) | $(val $f http.cpu.with_pct) / $(val $f http.cpu.without_pct) / $(val $f http.cpu.control_pct) % of a core ($(val $f http.cpu.ratio) ×) | ≤ 1.1 × | $(verdict "$(val $f http.cpu.ratio)" "<=" 1.1) |"
    echo "| the same, the polls and simulators pinned to one core | $(val $f http.cpu.pinned.with_pct) / $(val $f http.cpu.pinned.without_pct) / $(val $f http.cpu.pinned.control_pct) % of a core ($(val $f http.cpu.pinned.ratio) ×), $(val $f http.cpu.pinned.threads_with) threads | ≤ 1.1 × | $(verdict "$(val $f http.cpu.pinned.ratio)" "<=" 1.1) |"
    echo "| poll --http: SIGTERM to exit, median: no client / one stream / the page open | $(val $f http.exit.none_ms) / $(val $f http.exit.stream_ms) / $(val $f http.exit.page_ms) ms | ≤ 100 ms | $(verdict "$(val $f http.exit.worst_ms)" "<=" 100) |"
  fi
  if [ -f "$RESULTS/http-history.txt" ]; then
    f=http-history
    echo "| poll --http, history full: 10 addresses at 140 ms for an hour ($(val $f http.history.records_per_address) records each, filed faster than real time): resident added / one more hour on top | $(mib "$(val $f http.history.added_kib)") / $(awk -v a="$(val $f http.history.rss_two_hours_kib)" -v b="$(val $f http.history.rss_full_kib)" 'BEGIN { printf "%+.1f", (a - b) / 1024 }') MiB | ≤ 50 MiB, then flat | $(verdict "$(val $f http.history.added_kib)" "<=" 51200) |"
  fi
  if [ -f "$RESULTS/cadence-long.txt" ]; then
    f=cadence-long
    s=$(val $f cadence.seconds)
    echo "| 50 ms loop for $s s: resident size at start / peak | $(mib "$(val $f cadence.rss_start_kib)") / $(mib "$(val $f cadence.rss_max_kib)") MiB | flat | |"
    echo "| 50 ms loop for $s s: growth while polling, resident / anonymous / heap in use / heap taken | $(val $f cadence.rss_growth_while_polling_kib) / $(val $f cadence.rss_anon_growth_while_polling_kib) / $(val $f cadence.heap_in_use_growth_kib) / $(val $f cadence.heap_arena_growth_kib) KiB | flat | |"
    echo "| 50 ms loop for $s s: replies lost, CPU | $(val $f cadence.replies_lost), $(val $f cadence.tool.cpu_pct) % | 0 | |"
  fi
  if [ -f "$RESULTS/soak.txt" ]; then
    echo "| Soak over a faulty line ($(awk '$1 == "faults" { $1 = ""; print substr($0, 2) }' "$RESULTS/soak.txt")), $(val soak seconds) s: polls / replies lost | $(val soak polls) / $(val soak replies_lost) | | |"
    echo "| Soak: resident size at start / end / peak | $(mib "$(val soak rss_start_kib)") / $(mib "$(val soak rss_end_kib)") / $(mib "$(val soak rss_peak_kib)") MiB | flat | |"
  fi
} >"$TABLE"

OUT="$ROOT/bench/results.md"
{
  echo "# Benchmark figures"
  echo
  echo "Written by \`scripts/bench.sh\` on $(date -u +%Y-%m-%d), commit $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown);"
  echo "$(nproc) cores ($(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)), Qt $(pkg-config --modversion Qt6Core 2>/dev/null || echo '?')."
  echo "The simulator runs on a pseudo-terminal; \"paced\" means it answers after the wire time at 9600 baud"
  echo "(8 + 11 bytes, about 20 ms), as a real sensor does. The floor is a bare C client doing the same"
  echo "write and read; mbpoll and libmodbus are independent MODBUS masters on the same simulator."
  echo
  cat "$TABLE"
  echo
  echo "Round trips: $REQUESTS per client after 50 for warm-up, the clients taking turns request by request,"
  echo "each with a simulator of its own whose values wander. The tool's round trip is a click on the query"
  echo "button to the reply painted (the reply handler has written the boxes and the window's repaint has"
  echo "been flushed); mbpoll's is its request line to its reply line in -v output, one poll per run (-1);"
  echo "libmodbus's is its own modbus_read_registers call. CPU is the process's own (all threads) over the"
  echo "polling span; under Xvfb the X server's share is not in it. Resident sizes count the pages of"
  echo "shared libraries and fonts the process has touched; the anonymous part is the tool's own."
  echo "The floor window of the CPU figure is 828 x 654, grey 224 through its palette, with one 36-point"
  echo "label whose text changes on every tick, run in the same process after the tool's loop. Start-up"
  echo "runs the shipped binary (copied beside a comm.set for COM1 and a simulator behind COM1) and the"
  echo "floors in turn; each ends when the window's grey reaches the X server. Its memory is read from"
  echo "/proc/PID/smaps_rollup 0.5 s later."
} >"$OUT"
echo "== wrote $OUT"

# docs/performance.md carries the same table between its two markers: one source,
# no figures typed by hand.
CopyIntoDocs "bench table" "$TABLE" && echo "== table copied into $ROOT/docs/performance.md"
cat "$OUT"
if [ ${#FAILED[@]} -gt 0 ]; then
  echo "failed: ${FAILED[*]}" >&2
  exit 1
fi
