#!/usr/bin/env bash
# What a key typed into the call field and into the QTH field costs in the program's real window,
# against a key typed into a bare <input> in a second window of the same size and compositing
# mode in the same run: the window on a virtual display with the real backend, on logbooks of
# 2 000 and 100 000 contacts (or the counts given), keys typed with xdotool at 25 ms a key. A
# burst types three texts (VANTREL_BENCH_TEXTS), each followed by a pause of 1.2 s
# (VANTREL_BENCH_PAUSE), in which the station panel names the call, and erased with ctrl+a
# BackSpace, then a pause of 1 s (VANTREL_BENCH_ERASE_PAUSE) for the erasing's own work. A key's
# cost counts the typed keys only, each text to the end of its pause; the erasing pair, from it
# to the next text, is reported apart (without compositing, emptying a focused field redraws the
# whole view, which costs the bare field several ordinary keys and a busy form little more than
# one), and so is every key with the pair counted as two, as measured before. The pause after
# the pair is as long as the panel's emptying (0.3 s after the field's) and the shell's note of
# the pixels drawn (every 0.5 s) take. A round (R rounds, default 7) is the bare field, the QTH
# field, the bare field again and the call field, each program field with the same keys as the
# bare field typed just before it:
#   - CPU time of the web process of the view typed in and, apart, of the shell (which holds the
#     backend and draws both windows), from the scheduler's account of their threads
#     (/proc/<pid>/task/*/schedstat, in nanoseconds), from the first key until all are idle
#     again, less what they spent over as long a stretch just before the burst (after the
#     click's own work has settled); divided by the keys typed (the pair: by the pairs);
#   - the pixels GTK drew of the view typed in, a typed key and a pair (what the page repaints);
#   - the last key of a call → the first frame in which the station panel names that call.
# Each text of the call field is another worked station. The session's first call, which also
# loads the path map, is timed apart, one call, and so is the call after it. Medians and the
# ratios to the bare field at the end, both the ratio of the medians and the median (and range)
# of each round's ratio to the bare field typed just before it, steadier on a loaded machine,
# whose load moves between rounds; the shell's time less the bare field's in the same way; the
# load average before and after each logbook's rounds. VANTREL_BENCH_PERF=<file> also records a
# perf profile of the first timed call burst into <file>.<N>. VANTREL_BENCH_CPUS=<list> (taskset's
# form, e.g. 12-14) keeps the shell, its web processes, the window manager and the display's
# server on those processors: steadier rounds on a machine that does other work meanwhile. A
# logbook takes some 15 to 30 minutes on a loaded machine. Build first:
#
#   ninja -C build vantrel-call-key-bench vantrel-request
#   bash bench/call_key_bench.sh [R] [N…]
#
# Needs Xvfb and xdotool (openbox, when installed, manages the windows); runs in a private
# keyring session and reaches only loopback.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-7}"
# Texts typed a burst, each with its pause and erased again; the pause in seconds.
per_round="${VANTREL_BENCH_TEXTS:-3}"
PAUSE="${VANTREL_BENCH_PAUSE:-1.2}"
# After the erasing pair, before the next text: its own work done first.
ERASE_PAUSE="${VANTREL_BENCH_ERASE_PAUSE:-1.0}"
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

# Types each of the texts $2 (split at spaces) into field $1 ("call", "qth" or "bare", the field
# in the bare window), each followed by a pause as long as an operator's, in which the station
# panel names the call, and erased again (ctrl+a BackSpace). Appends what a typed key cost to
# $tmp/$3.$1.web (the web process's CPU), .shell (the shell's) and .damage (the pixels GTK drew of
# that view), what an erasing pair cost to .erase and .erase_damage, and what a key cost with
# the pair counted as two keys to .all, less what the processes spent idle over a stretch as
# long as the burst just before it; a program field's round also appends its ratios to the bare
# field typed just before it (.ratio, typed keys; .all_ratio) and its shell time less the bare
# field's (.extra).
measure() {
  local field="$1" texts="$2" label="$3" view=main keys=0 text
  local idle_from_web idle_from_shell idle_from before_web before_shell before_damage after_web waited start span
  # Only the web process of the view typed in: the other's idle work (the program's clock) is
  # no part of the key, only noise in it.
  local typed_in="$main_web"
  if [ "$field" = bare ]; then
    view=bare
    typed_in="$bare_web"
    window_front "$bare"
    xdotool mousemove --window "$bare" 40 34 click 1
  else
    window_front "$wid"
    click "$marks" "$wid" "$field"
  fi
  # The click's own work done before the idle stretch begins.
  settle "$quiet_ticks" "$(now_ms)" >/dev/null
  local perf=""
  if [ -n "${VANTREL_BENCH_PERF:-}" ] && [ "$field" = call ] && [[ "$label" != *.first ]] && command -v perf >/dev/null; then
    # A profile of the first call burst: perf report -i <file> --no-children
    perf record -q -g -o "$VANTREL_BENCH_PERF.$label" -p "$pid${web// /,}" >/dev/null 2>&1 &
    perf=$!
    sleep 1
  fi
  # Idle over as long as this field's last burst took (a first guess before it), just before
  # this one: the machine's load moves within a minute, a rate taken once goes stale.
  span="${spans[$field]:-$((3000 * $(wc -w <<<"$texts") + 2000))}"
  idle_from_web="$(cpu_us $typed_in)"
  idle_from_shell="$(cpu_us "$pid")"
  idle_from="$(now_ms)"
  sleep "$(awk -v s="$span" 'BEGIN { printf "%.3f", s / 1000 }')"
  before_web="$(cpu_us $typed_in)"
  before_shell="$(cpu_us "$pid")"
  before_damage="$(damage "$view")"
  start="$(now_ms)"
  local idle_ms=$((start - idle_from))
  # The typed keys and the erasing pair apart: the CPU and the pixels from the first key of a
  # text to the end of its pause are the typed keys', from the erasing to the next text (or,
  # for the last, until all are idle) the pair's.
  local at at_web at_shell at_damage typed_ms=0 typed_web=0 typed_shell=0 typed_damage=0 typed_keys=0 erases=0
  local erase_ms=0 erase_web=0 erase_shell=0 erase_damage=0
  at="$start" at_web="$before_web" at_shell="$before_shell" at_damage="$before_damage"
  # Adds what passed since the last reading to the typed keys ($1 = typed) or to the pair.
  split_at() {
    local t w s d
    t="$(now_ms)" w="$(cpu_us $typed_in)" s="$(cpu_us "$pid")" d="$(damage "$view")"
    if [ "$1" = typed ]; then
      typed_ms=$((typed_ms + t - at)) typed_web=$((typed_web + w - at_web))
      typed_shell=$((typed_shell + s - at_shell)) typed_damage=$((typed_damage + d - at_damage))
    else
      erase_ms=$((erase_ms + t - at)) erase_web=$((erase_web + w - at_web))
      erase_shell=$((erase_shell + s - at_shell)) erase_damage=$((erase_damage + d - at_damage))
    fi
    at="$t" at_web="$w" at_shell="$s" at_damage="$d"
  }
  local n=0
  for text in $texts; do
    n=$((n + 1))
    xdotool type --delay 25 "$text"
    sleep "$PAUSE"
    split_at typed
    xdotool key --delay 25 ctrl+a BackSpace
    keys=$((keys + ${#text} + 2))
    typed_keys=$((typed_keys + ${#text}))
    erases=$((erases + 1))
    # The erasing's own work done before the next text begins.
    if [ "$n" -lt "$(wc -w <<<"$texts")" ]; then
      sleep "$ERASE_PAUSE"
      split_at erase
    fi
  done
  waited="$(settle "$quiet_ticks" "$start")"
  split_at erase
  after_web="$at_web"
  spans[$field]="$waited"
  if [ -n "$perf" ]; then
    kill -INT "$perf" 2>/dev/null || true
    wait "$perf" 2>/dev/null || true
    unset VANTREL_BENCH_PERF
  fi
  # What the part spent ($1 µs over $2 ms) less the idle rate measured before the burst
  # ($3 µs over idle_ms), in ms for each of $4 keys (or pairs).
  per_key() {
    awk -v spent="$1" -v ms="$2" -v idle="$3" -v im="$idle_ms" -v n="$4" \
      'BEGIN { spent -= idle * ms / im; if (spent < 0) spent = 0; printf "%.2f\n", spent / 1000 / n }'
  }
  local web_key shell_key idle_web=$((before_web - idle_from_web)) idle_shell=$((before_shell - idle_from_shell))
  web_key="$(per_key "$typed_web" "$typed_ms" "$idle_web" "$typed_keys")"
  shell_key="$(per_key "$typed_shell" "$typed_ms" "$idle_shell" "$typed_keys")"
  echo "$web_key" >>"$tmp/$label.$field.web"
  echo "$shell_key" >>"$tmp/$label.$field.shell"
  awk -v d="$typed_damage" -v keys="$typed_keys" 'BEGIN { printf "%d\n", d / keys }' >>"$tmp/$label.$field.damage"
  # The erasing pair, a pair, and every key with the pair counted as two (as measured before).
  per_key "$erase_web" "$erase_ms" "$idle_web" "$erases" >>"$tmp/$label.$field.erase"
  awk -v d="$erase_damage" -v n="$erases" 'BEGIN { printf "%d\n", d / n }' >>"$tmp/$label.$field.erase_damage"
  local all_key
  all_key="$(per_key $((after_web - before_web)) "$waited" "$idle_web" "$keys")"
  echo "$all_key" >>"$tmp/$label.$field.all"
  if [ "$field" = bare ]; then
    bare_web_key="$web_key"
    bare_shell_key="$shell_key"
    bare_all_key="$all_key"
  else
    awk -v a="$web_key" -v b="$bare_web_key" 'BEGIN { if (b > 0) printf "%.3f\n", a / b }' >>"$tmp/$label.$field.ratio"
    awk -v a="$all_key" -v b="$bare_all_key" 'BEGIN { if (b > 0) printf "%.3f\n", a / b }' >>"$tmp/$label.$field.all_ratio"
    awk -v a="$shell_key" -v b="$bare_shell_key" 'BEGIN { printf "%.2f\n", a - b }' >>"$tmp/$label.$field.extra"
  fi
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
  # The bare view's web process came after the program's: the last one started.
  web=""
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
    [ "$(cat "/proc/$child/comm" 2>/dev/null)" = WebKitWebProces ] && web="$web $child"
  done
  # Field 22 of its stat, the start time, is the 20th word after the name.
  bare_web="$(for p in $web; do echo "$(sed 's/^.*) //' /proc/"$p"/stat | awk '{ print $20 }') $p"; done | sort -n | tail -n1 | cut -d' ' -f2)"
  main_web="$(for p in $web; do [ "$p" = "$bare_web" ] || printf '%s ' "$p"; done)"
  [ -n "$main_web" ] || { echo "no web process of the program's own"; exit 1; }
  window_pin
  # What the two spend doing nothing, only to tell when they are idle again after a burst.
  a="$(ticks)"
  sleep 4
  quiet_ticks="$(awk -v a="$a" -v b="$(ticks)" 'BEGIN { printf "%d", (b - a) / 4 * 1.5 + 2 }')"
  unset spans
  declare -gA spans=()
  # The first call of a session also loads the path map and builds its drawing context: timed
  # on its own, one call, before the rounds, and so is the call after it.
  measure bare "${CALLS[0]}" "$label.first"
  measure qth "$QTH" "$label.first"
  measure call "${CALLS[0]}" "$label.first"
  measure call "${CALLS[1]}" "$label.next"
  local calls qths
  for round in $(seq "$rounds"); do
    calls=""
    qths=""
    for k in $(seq 0 $((per_round - 1))); do
      calls="$calls ${CALLS[$(((round + k) % ${#CALLS[@]}))]}"
      qths="$qths $QTH"
    done
    # Each program field beside a bare field typed just before it, with the same keys.
    measure bare "$qths" "$label"
    measure qth "$qths" "$label"
    measure bare "$calls" "$label"
    measure call "$calls" "$label"
  done
  # The last call key of each round → the panel naming the call (the first call apart).
  awk -v calls="${CALLS[*]}" 'BEGIN { n = split(calls, c, " "); for (i = 1; i <= n; i++) whole["shown:" c[i]] = 1 }
    $1 == "key:call" { last = $2 } ($1 in whole) && last { printf "%d\n", $2 - last; last = 0 }' "$marks" \
    >"$tmp/$label.shown.all"
  # VANTREL_BENCH_KEEP=<folder> keeps each logbook's marks file there.
  [ -n "${VANTREL_BENCH_KEEP:-}" ] && mkdir -p "$VANTREL_BENCH_KEEP" && cp "$marks" "$VANTREL_BENCH_KEEP/marks.$label"
  sed -n 1p "$tmp/$label.shown.all" >"$tmp/$label.first.shown"
  sed -n 2p "$tmp/$label.shown.all" >"$tmp/$label.next.shown"
  tail -n +3 "$tmp/$label.shown.all" >"$tmp/$label.shown"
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
  # The median of a field's per-round ratios to the bare field typed just before it, and their
  # range.
  paired() {
    local m
    m="$(median '%.3f\n' <"$tmp/$n.$1")"
    [ "$m" = - ] && { echo -; return; }
    sort -n "$tmp/$n.$1" | awk -v m="$m" '{ v[NR] = $1 } END { printf "%.1f× (%.1f–%.1f×)\n", m, v[1], v[NR] }'
  }
  for what in web shell damage erase erase_damage all; do
    eval "bare_$what=\$(med \"\$tmp/\$n.bare.\$what\")"
    eval "qth_$what=\$(med \"\$tmp/\$n.qth.\$what\")"
    eval "call_$what=\$(med \"\$tmp/\$n.call.\$what\")"
  done
  printf '%7d contacts, web process CPU a typed key (the erasing pair apart): bare field %s ms (rounds: %s), QTH %s ms (%s), call %s ms (%s); call/bare %s, QTH/bare %s\n' \
    "$n" "$bare_web" "$(list "$tmp/$n.bare.web")" "$qth_web" "$(list "$tmp/$n.qth.web")" "$call_web" "$(list "$tmp/$n.call.web")" \
    "$(ratio "$call_web" "$bare_web")" "$(ratio "$qth_web" "$bare_web")"
  printf '%7s   each round against the bare field typed just before it (median, range): call %s, QTH %s; load average %s before, %s after\n' \
    "" "$(paired call.ratio)" "$(paired qth.ratio)" "$load_before" "$load_after"
  printf '%7s   the erasing pair (ctrl+a BackSpace), web process CPU a pair: bare field %s ms (%s), QTH %s ms (%s), call %s ms (%s); pixels a pair: bare %s, QTH %s, call %s\n' \
    "" "$bare_erase" "$(list "$tmp/$n.bare.erase")" "$qth_erase" "$(list "$tmp/$n.qth.erase")" "$call_erase" "$(list "$tmp/$n.call.erase")" \
    "$bare_erase_damage" "$qth_erase_damage" "$call_erase_damage"
  printf '%7s   every key with the pair counted as two keys: bare field %s ms, QTH %s ms, call %s ms; call/bare %s, QTH/bare %s; each round: call %s, QTH %s\n' \
    "" "$bare_all" "$qth_all" "$call_all" "$(ratio "$call_all" "$bare_all")" "$(ratio "$qth_all" "$bare_all")" "$(paired call.all_ratio)" "$(paired qth.all_ratio)"
  printf '%7s   shell CPU a key: bare field %s ms (%s), QTH %s ms (%s), call %s ms (%s); call less the bare field before it %s ms (%s)\n' \
    "" "$bare_shell" "$(list "$tmp/$n.bare.shell")" "$qth_shell" "$(list "$tmp/$n.qth.shell")" "$call_shell" "$(list "$tmp/$n.call.shell")" \
    "$(median '%.2f\n' <"$tmp/$n.call.extra")" "$(list "$tmp/$n.call.extra")"
  printf '%7s   pixels drawn a typed key: bare field %s, QTH %s, call %s\n' "" "$bare_damage" "$qth_damage" "$call_damage"
  printf '%7s   last call key → panel %s ms (calls: %s)\n' "" "$(median '%.1f\n' <"$tmp/$n.shown")" "$(list "$tmp/$n.shown")"
  printf '%7s   the first call of the session: web %s ms a key, the call after it %s ms (first/next %s); shell %s ms, next %s ms; QTH %s ms, bare %s ms; last call key → panel %s ms, next %s ms\n' \
    "" "$(list "$tmp/$n.first.call.web")" "$(list "$tmp/$n.next.call.web")" "$(ratio "$(list "$tmp/$n.first.call.web")" "$(list "$tmp/$n.next.call.web")")" \
    "$(list "$tmp/$n.first.call.shell")" "$(list "$tmp/$n.next.call.shell")" \
    "$(list "$tmp/$n.first.qth.web")" "$(list "$tmp/$n.first.bare.web")" "$(list "$tmp/$n.first.shown")" "$(list "$tmp/$n.next.shown")"
done
