#!/usr/bin/env bash
# What a key typed into the call field and into the QTH field costs in the program's real window,
# against a key typed into a bare <input> in a second window of the same size and compositing
# mode in the same run: the window on a virtual display with the real backend, on logbooks of
# 2 000 and 100 000 contacts (or the counts given), keys typed with xdotool at 25 ms a key, R
# rounds of each field (default 5), the three interleaved:
#   - CPU time of the web processes and, apart, of the shell (which holds the backend and draws
#     the window), from utime + stime in /proc/<pid>/stat, from the first key until all are idle
#     again, less what they spend idle over as long; divided by the keys typed;
#   - the pixels GTK drew of the view typed in, a key (what the page repaints);
#   - the last key in the call field → the first frame in which the station panel names that call.
# Each round types another worked station. The session's first call, which also loads the path
# map, is timed apart. Medians and the ratios to the bare field at the end, both the ratio of the
# medians and the median of each round's ratio to the bare field typed just before it (steadier
# on a loaded machine, whose load moves between rounds), with the load average before and after
# each logbook's rounds; VANTREL_BENCH_PERF=<file>
# also records a perf profile of the first timed call burst into <file>.<N>. Build first:
#
#   ninja -C build vantrel-call-key-bench vantrel-request
#   bash bench/call_key_bench.sh [R] [N…]
#
# Needs Xvfb and xdotool (openbox, when installed, manages the windows); runs in a private
# keyring session and reaches only loopback.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-5}"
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
  window_logbook "$1" - "$2" "${CALLS[*]}" "${LOCATORS[*]}" <<'PY'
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

# The window with the bare field, opened by the benchmark's shell beside the program's.
bare_window() {
  xdotool search --all --onlyvisible --pid "$pid" --name '^vantrel-bare-field$' 2>/dev/null | head -n1
}

# The drawn pixels of view $1 ("main" or "bare") so far, from the shell's last damage note.
damage() {
  awk -v want="damage:$1:" 'index($1, want) == 1 { p = substr($1, length(want) + 1); sub(/^[0-9]+:/, "", p) } END { print p + 0 }' "$marks"
}

# Types $2 into field $1 ("call", "qth" or "bare", the field in the bare window) and appends what
# a key cost, less what the processes spend idle over as long, to $tmp/$3.$1.web (the web
# processes' CPU), .shell (the shell's) and .damage (the pixels GTK drew of that view).
measure() {
  local field="$1" text="$2" label="$3" before_web before_shell before_damage after_web after_shell waited start view=main
  if [ "$field" = bare ]; then
    view=bare
    window_front "$bare"
    xdotool mousemove --window "$bare" 40 34 click 1
  else
    window_front "$wid"
    click "$marks" "$wid" "$field"
  fi
  sleep 1.5
  local perf=""
  if [ -n "${VANTREL_BENCH_PERF:-}" ] && [ "$field" = call ] && [[ "$label" != *.first ]] && command -v perf >/dev/null; then
    # A profile of the first call burst: perf report -i <file> --no-children
    perf record -q -g -o "$VANTREL_BENCH_PERF.$label" -p "$pid${web// /,}" >/dev/null 2>&1 &
    perf=$!
    sleep 1
  fi
  before_web="$(ticks $web)"
  before_shell="$(ticks "$pid")"
  before_damage="$(damage "$view")"
  start="$(now_ms)"
  xdotool type --delay 25 "$text"
  waited="$(settle "$(awk -v r="$idle_rate" 'BEGIN { printf "%d", r * 1.5 + 2 }')" "$start")"
  after_web="$(ticks $web)"
  after_shell="$(ticks "$pid")"
  if [ -n "$perf" ]; then
    kill -INT "$perf" 2>/dev/null || true
    wait "$perf" 2>/dev/null || true
    unset VANTREL_BENCH_PERF
  fi
  per_key() {
    awk -v a="$1" -v b="$2" -v r="$3" -v w="$waited" -v hz="$hz" -v keys="${#text}" \
      'BEGIN { spent = (b - a) - r * w / 1000; if (spent < 0) spent = 0; printf "%.1f\n", spent * 1000 / hz / keys }'
  }
  per_key "$before_web" "$after_web" "$web_idle" >>"$tmp/$label.$field.web"
  per_key "$before_shell" "$after_shell" "$shell_idle" >>"$tmp/$label.$field.shell"
  awk -v a="$before_damage" -v b="$(damage "$view")" -v keys="${#text}" 'BEGIN { printf "%d\n", (b - a) / keys }' >>"$tmp/$label.$field.damage"
  # Emptied again, unmeasured, and idle again before the next round.
  xdotool key ctrl+a BackSpace
  settle "$(awk -v r="$idle_rate" 'BEGIN { printf "%d", r * 1.5 + 2 }')" "$(now_ms)" >/dev/null
}

run() {
  local folder="$1" label="$2" a b
  marks="$tmp/marks.$2"
  rm -f "$marks"
  window_start "$folder" "$marks"
  wid="$window"
  for _ in $(seq 100); do
    bare="$(bare_window)"
    [ -n "$bare" ] && break
    sleep 0.1
  done
  [ -n "$bare" ] || { echo "no bare-field window"; exit 1; }
  # The bare view's web process came after the program's.
  web=""
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
    [ "$(cat "/proc/$child/comm" 2>/dev/null)" = WebKitWebProces ] && web="$web $child"
  done
  a="$(ticks $web)"; b="$(ticks "$pid")"
  sleep 4
  web_idle="$(awk -v a="$a" -v b="$(ticks $web)" 'BEGIN { printf "%.2f", (b - a) / 4 }')"
  shell_idle="$(awk -v a="$b" -v b="$(ticks "$pid")" 'BEGIN { printf "%.2f", (b - a) / 4 }')"
  idle_rate="$(awk -v a="$web_idle" -v b="$shell_idle" 'BEGIN { printf "%.2f", a + b }')"
  # The first call of a session also loads the path map and builds its drawing context: timed
  # on its own, before the rounds.
  measure bare "$QTH" "$label.first"
  measure qth "$QTH" "$label.first"
  measure call "${CALLS[0]}" "$label.first"
  for round in $(seq "$rounds"); do
    measure bare "${CALLS[$((round % ${#CALLS[@]}))]}" "$label"
    measure qth "$QTH" "$label"
    measure call "${CALLS[$((round % ${#CALLS[@]}))]}" "$label"
  done
  # The last call key of each round → the panel naming the call (the first call apart).
  awk -v calls="${CALLS[*]}" 'BEGIN { n = split(calls, c, " "); for (i = 1; i <= n; i++) whole["shown:" c[i]] = 1 }
    $1 == "key:call" { last = $2 } ($1 in whole) && last { printf "%d\n", $2 - last; last = 0 }' "$marks" \
    >"$tmp/$label.shown.all"
  # VANTREL_BENCH_KEEP=<folder> keeps each logbook's marks file there.
  [ -n "${VANTREL_BENCH_KEEP:-}" ] && mkdir -p "$VANTREL_BENCH_KEEP" && cp "$marks" "$VANTREL_BENCH_KEEP/marks.$label"
  head -n1 "$tmp/$label.shown.all" >"$tmp/$label.first.shown"
  tail -n +2 "$tmp/$label.shown.all" >"$tmp/$label.shown"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
}

for n in "${counts[@]}"; do
  echo "preparing a logbook of $n contacts…"
  prepare "$tmp/log$n" "$n"
  load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
  run "$tmp/log$n" "$n"
  load_after="$(cut -d' ' -f1-3 /proc/loadavg)"
  list() { tr '\n' ' ' <"$1" | sed 's/ $//'; }
  med() { median '%.1f\n' <"$1"; }
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1f×", a / b; else print "-" }'; }
  # Each round's field against the bare field of the same round, the median of those.
  paired() {
    paste "$tmp/$n.$1.web" "$tmp/$n.bare.web" | awk '$2 > 0 { printf "%.3f\n", $1 / $2 }' | median '%.3f\n' |
      awk '$1 == "-" { print; next } { printf "%.1f×\n", $1 }'
  }
  for what in web shell damage; do
    eval "bare_$what=\$(med \"\$tmp/\$n.bare.\$what\")"
    eval "qth_$what=\$(med \"\$tmp/\$n.qth.\$what\")"
    eval "call_$what=\$(med \"\$tmp/\$n.call.\$what\")"
  done
  printf '%7d contacts, web process CPU a key: bare field %s ms (rounds: %s), QTH %s ms (%s), call %s ms (%s); call/bare %s, QTH/bare %s\n' \
    "$n" "$bare_web" "$(list "$tmp/$n.bare.web")" "$qth_web" "$(list "$tmp/$n.qth.web")" "$call_web" "$(list "$tmp/$n.call.web")" \
    "$(ratio "$call_web" "$bare_web")" "$(ratio "$qth_web" "$bare_web")"
  printf '%7s   each round against its own bare field (median): call %s, QTH %s; load average %s before, %s after\n' \
    "" "$(paired call)" "$(paired qth)" "$load_before" "$load_after"
  printf '%7s   shell CPU a key: bare field %s ms (%s), QTH %s ms (%s), call %s ms (%s); call less bare %s ms\n' \
    "" "$bare_shell" "$(list "$tmp/$n.bare.shell")" "$qth_shell" "$(list "$tmp/$n.qth.shell")" "$call_shell" "$(list "$tmp/$n.call.shell")" \
    "$(awk -v a="$call_shell" -v b="$bare_shell" 'BEGIN { printf "%.1f", a - b }')"
  printf '%7s   pixels drawn a key: bare field %s, QTH %s, call %s\n' "" "$bare_damage" "$qth_damage" "$call_damage"
  printf '%7s   last call key → panel %s ms (rounds: %s)\n' "" "$(median '%.1f\n' <"$tmp/$n.shown")" "$(list "$tmp/$n.shown")"
  printf '%7s   the first call of the session: web %s ms a key (%s the next calls), shell %s ms, QTH %s ms, bare %s ms; last call key → panel %s ms\n' \
    "" "$(list "$tmp/$n.first.call.web")" "$(ratio "$(list "$tmp/$n.first.call.web")" "$call_web")" "$(list "$tmp/$n.first.call.shell")" \
    "$(list "$tmp/$n.first.qth.web")" "$(list "$tmp/$n.first.bare.web")" "$(list "$tmp/$n.first.shown")"
done
