#!/usr/bin/env bash
# What a key typed into the call field costs in the program's real window, against a key typed
# into the QTH field: the window on a virtual display with the real backend, on logbooks of 2 000
# and 100 000 contacts (or the counts given), keys typed with xdotool at 25 ms a key, R rounds
# of each field (default 3):
#   - CPU time of the shell (which holds the backend) and of its web process, from utime + stime
#     in /proc/<pid>/stat, from the first key until both are idle again, less what they spend
#     idle over as long; divided by the keys typed;
#   - the last key in the call field → the first frame in which the station panel names that call.
# Each round types another worked station. The session's first call, which also loads the path
# map, is timed apart. Medians and the call/QTH ratio at the end; VANTREL_BENCH_PERF=<file> also
# records a perf profile of the first timed call burst into <file>.<N>. Build first:
#
#   ninja -C build vantrel-call-key-bench vantrel-request
#   bash bench/call_key_bench.sh [R] [N…]
#
# Needs Xvfb and xdotool (openbox, when installed, manages the window); runs in a private
# keyring session and reaches only loopback.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-3}"
shift || true
counts=("$@")
[ "${#counts[@]}" -gt 0 ] || counts=(2000 100000)
shell="${VANTREL_BENCH_SHELL:-$here/build/vantrel-call-key-bench}"
runner="${VANTREL_BENCH_RUNNER:-$here/build/vantrel-request}"
. "$here/bench/window_session.sh"
window_require vantrel-call-key-bench
window_session "$0" "$rounds" "${counts[@]}"

# Stations worked 20 times each in every logbook, each with its own locator, so that the panel
# ends with their history, bands and map: a new one for each round, as in a log. The QTH text
# has as many keys.
CALLS=(SP3KEY OK1KEY DL3KEY EA3KEY)
LOCATORS=(JO82 JO70 JO62 JN11)
QTH="Poznan"
window_scratch call-key-bench

# A logbook of $2 contacts in folder $1 with an own locator, so the path map is drawn.
prepare() {
  window_logbook "$1" "$2" "${CALLS[*]}" "${LOCATORS[*]}" <<'PY'
import json, sys
from datetime import datetime, timedelta, timezone
n, keys, grids = int(sys.argv[1]), sys.argv[2].split(), sys.argv[3].split()
print(json.dumps({"command": "init", "name": "PC", "join_device": False, "logbook": "Bench", "listener": False}))
print(json.dumps({"command": "set_operating", "operating": {"station_callsign": "SP1ABC", "band": "20m", "mode": "CW", "my_gridsquare": "JO82LK"}}))
start = datetime(2024, 3, 1, tzinfo=timezone.utc)
bands = ["20m", "40m", "80m", "15m", "10m"]
def qso(i, call, grid):
    return {"station_callsign": "SP1ABC", "call": call, "operator": "SP1ABC",
            "start_utc": (start + timedelta(minutes=i)).strftime("%Y-%m-%dT%H:%M:%SZ"), "band": bands[i % 5],
            "mode": "CW" if i % 3 else "SSB", "submode": "", "frequency_hz": None, "rst_sent": "599", "rst_rcvd": "579",
            "gridsquare": grid, "my_gridsquare": "JO82LK", "references": [], "comment": "", "fields": {}}
def contact(i):
    every = max(1, n // (20 * len(keys)))
    if i % every == every - 1:
        k = i // every % len(keys)
        return qso(i, keys[k], grids[k])
    return qso(i, f"DL{i}XY", f"JO{i % 10}{i // 10 % 10}")
for at in range(0, n, 5000):
    batch = [contact(i) for i in range(at, min(n, at + 5000))]
    print(json.dumps({"fixture": "append", "qsos": batch}))
PY
}

# Types $2 into field $1 of window $3 and appends the ticks it cost, less idle ticks, to
# $tmp/$label.$1.
measure() {
  local field="$1" text="$2" wid="$3" label="$4" marks="$5" idle_rate="$6" before after waited start
  click "$marks" "$wid" "$field"
  sleep 1.5
  local perf=""
  if [ -n "${VANTREL_BENCH_PERF:-}" ] && [ "$field" = call ] && [[ "$label" != *.first ]] && command -v perf >/dev/null; then
    # A profile of the first call burst: perf report -i <file> --no-children
    perf record -q -g -o "$VANTREL_BENCH_PERF.$label" -p "$pid${web// /,}" >/dev/null 2>&1 &
    perf=$!
    sleep 1
  fi
  before="$(ticks)"
  start="$(now_ms)"
  xdotool type --delay 25 "$text"
  waited="$(settle "$(awk -v r="$idle_rate" 'BEGIN { printf "%d", r * 1.5 + 2 }')" "$start")"
  after="$(ticks)"
  if [ -n "$perf" ]; then
    kill -INT "$perf" 2>/dev/null || true
    wait "$perf" 2>/dev/null || true
    unset VANTREL_BENCH_PERF
  fi
  awk -v a="$before" -v b="$after" -v r="$idle_rate" -v w="$waited" -v hz="$hz" -v keys="${#text}" \
    'BEGIN { spent = (b - a) - r * w / 1000; if (spent < 0) spent = 0; printf "%.1f\n", spent * 1000 / hz / keys }' \
    >>"$tmp/$label.$field"
  # Emptied again, unmeasured, and idle again before the next round.
  xdotool key ctrl+a BackSpace
  settle "$(awk -v r="$idle_rate" 'BEGIN { printf "%d", r * 1.5 + 2 }')" "$(now_ms)" >/dev/null
}

run() {
  local folder="$1" label="$2" marks="$tmp/marks.$2" wid
  rm -f "$marks"
  window_start "$folder" "$marks"
  wid="$window"
  # The first call of a session also loads the path map and builds its drawing context: timed
  # on its own, before the rounds.
  measure qth "$QTH" "$wid" "$label.first" "$marks" "$idle_rate"
  measure call "${CALLS[0]}" "$wid" "$label.first" "$marks" "$idle_rate"
  for round in $(seq "$rounds"); do
    measure qth "$QTH" "$wid" "$label" "$marks" "$idle_rate"
    measure call "${CALLS[$((round % ${#CALLS[@]}))]}" "$wid" "$label" "$marks" "$idle_rate"
  done
  # The last call key of each round → the panel naming the call (the first call apart).
  awk -v calls="${CALLS[*]}" 'BEGIN { n = split(calls, c, " "); for (i = 1; i <= n; i++) whole["shown:" c[i]] = 1 }
    $1 == "key:call" { last = $2 } ($1 in whole) && last { printf "%d\n", $2 - last; last = 0 }' "$marks" \
    >"$tmp/$label.shown.all"
  head -n1 "$tmp/$label.shown.all" >"$tmp/$label.first.shown"
  tail -n +2 "$tmp/$label.shown.all" >"$tmp/$label.shown"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
}

for n in "${counts[@]}"; do
  echo "preparing a logbook of $n contacts…"
  prepare "$tmp/log$n" "$n"
  run "$tmp/log$n" "$n"
  qth="$(median '%.1f\n' <"$tmp/$n.qth")"
  key="$(median '%.1f\n' <"$tmp/$n.call")"
  shown="$(median '%.1f\n' <"$tmp/$n.shown")"
  list() { tr '\n' ' ' <"$1" | sed 's/ $//'; }
  printf '%7d contacts: call key %s ms CPU (rounds: %s), QTH key %s ms (rounds: %s), ratio %s; last call key → panel %s ms (rounds: %s)\n' \
    "$n" "$key" "$(list "$tmp/$n.call")" "$qth" "$(list "$tmp/$n.qth")" \
    "$(awk -v a="$key" -v b="$qth" 'BEGIN { printf "%.1f×", (b > 0 ? a / b : 0) }')" "$shown" "$(list "$tmp/$n.shown")"
  printf '%7s   the first call of the session: call key %s ms CPU, QTH key %s ms; last call key → panel %s ms\n' \
    "" "$(list "$tmp/$n.first.call")" "$(list "$tmp/$n.first.qth")" "$(list "$tmp/$n.first.shown")"
done
