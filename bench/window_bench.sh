#!/usr/bin/env bash
# The program's window on a virtual display with the real backend, started on an empty logbook
# and on one of N contacts (default 100000), R rounds each (default 3):
#   - window mapped → the frame painted (the top bar), against window → the document started
#     (WebKit's own start, which no page can beat);
#   - window mapped → the log's first rows painted (the operating screen's recent contacts, or
#     its empty note), against the same `rows` request answered by the request runner alone;
#   - on the large logbook: Enter in the call field → an empty, focused call field again, keys
#     typed with xdotool at 25 ms a key, against a typed key → its letter painted.
# Medians and ratios at the end. Build first:
#
#   ninja -C build vantrel-window-bench vantrel-request
#   bash bench/window_bench.sh [N] [R]
#
# Needs Xvfb and xdotool (openbox, when installed, manages the window); runs in a private
# keyring session and reaches only loopback.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
contacts="${1:-100000}"
rounds="${2:-3}"
shell="${VANTREL_BENCH_SHELL:-$here/build/vantrel-window-bench}"
runner="${VANTREL_BENCH_RUNNER:-$here/build/vantrel-request}"
. "$here/bench/window_session.sh"
window_require vantrel-window-bench
window_session "$0" "$@"
window_scratch window-bench

# A logbook of $2 contacts in folder $1, its operating context ready to log with; the window
# opens 1200 × 1150, so the recent contacts show without scrolling.
prepare() {
  window_logbook "$1" "$2"
}

# The runner alone: milliseconds for the recent contacts' `rows` request, the first one after
# the snapshot in a fresh process, as the shell's page sends it; median of three processes.
runner_rows() {
  /usr/bin/python3 - "$runner" "$1" <<'PY'
import json, statistics, subprocess, sys, time
def first_rows():
    p = subprocess.Popen([sys.argv[1], "--data", sys.argv[2]], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    def ask(request):
        started = time.monotonic()
        p.stdin.write(json.dumps(request) + "\n")
        p.stdin.flush()
        while True:
            line = p.stdout.readline()
            if not line or not line.startswith('{"event"'):
                return (time.monotonic() - started) * 1000
    ask({"command": "snapshot"})
    took = ask({"command": "rows", "page": "active", "query": "", "sort": "time", "descending": True, "offset": 0, "limit": 60})
    p.stdin.close()
    p.wait()
    return took
print(round(statistics.median(first_rows() for _ in range(3))))
PY
}

# The time of the first mark $2 in file $1, or nothing.
mark() { awk -v name="$2" '$1 == name { print $2; exit }' "$1"; }
ms() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%d", b - a }'; }

# One start on folder $1, awaiting mark $4 for the rows; $2 is "enter" to time logging at typing
# speed once they show, then a language change there and back (bench/language_bench.sh times it
# on its own). Appends "window→frame
# window→rows start→window start→frame start→document" in milliseconds to $tmp/starts.$3, the
# Enter times to $tmp/enter, key echoes to $tmp/echo and the language changes to $tmp/language.
start() {
  local folder="$1" marks="$tmp/marks"
  rm -f "$marks"
  echo "exec $(date +%s%3N)" >"$marks"
  VANTREL_DATA="$folder" VANTREL_BENCH_MARKS="$marks" "$shell" >"$tmp/shell.out" 2>&1 &
  pid=$!
  if ! await_marks "$marks" 1 120 "$4"; then
    echo "no rows within 120 s"; cat "$marks" 2>/dev/null; tail -5 "$tmp/shell.out"
    exit 1
  fi
  local exec window frame rows document
  exec="$(mark "$marks" exec)"
  window="$(mark "$marks" window)"
  frame="$(mark "$marks" frame)"
  rows="$(mark "$marks" "$4")"
  document="$(mark "$marks" document)"
  echo "$(ms "$window" "$frame") $(ms "$window" "$rows") $(ms "$exec" "$window") $(ms "$exec" "$frame") $(ms "$exec" "$document")" \
    >>"$tmp/starts.$3"
  printf '  %-6s start → window %4d ms; window → frame %4d ms, → rows %5d ms; start → document %4d ms\n' "$3" \
    "$(ms "$exec" "$window")" "$(ms "$window" "$frame")" "$(ms "$window" "$rows")" "$(ms "$exec" "$document")"
  if [ -n "${VANTREL_BENCH_VERBOSE:-}" ]; then
    awk -v w="$window" '{ printf "    %-24s %6d\n", $1, $2 - w }' "$marks"
  fi
  if [ "$2" = enter ]; then
    local wid
    wid="$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n1)"
    xdotool windowactivate --sync "$wid" >/dev/null 2>&1 || xdotool windowfocus "$wid" >/dev/null 2>&1 || true
    sleep 2
    click "$marks" "$wid" call
    sleep 0.5
    for k in 1 2 3 4 5; do
      xdotool type --delay 25 "SP${k}BEN"
      sleep 1.5
      xdotool key Return
      if ! await_marks "$marks" "$k" 30 ready; then
        echo "  Enter $k: the call field did not come back empty and focused within 30 s"
        break
      fi
      sleep 1
    done
    paste <(awk '$1 == "enter" { print $2 }' "$marks") <(awk '$1 == "ready" { print $2 }' "$marks") |
      awk 'NF == 2 { printf "%d\n", $2 - $1 }' >>"$tmp/enter"
    paste <(awk '$1 == "keydown" { print $2 }' "$marks") <(awk '$1 == "echo" { print $2 }' "$marks") |
      awk 'NF == 2 { printf "%d\n", $2 - $1 }' >>"$tmp/echo"
    echo "  Enter → ready form: $(tr '\n' ' ' <"$tmp/enter")ms; key → letter: $(median <"$tmp/echo") ms (median)"
    # The language menu: to Polish and back, from the click to the first frame in the language.
    for language in pl en; do
      local before
      before="$(awk '$1 == "settled"' "$marks" | wc -l)"
      click "$marks" "$wid" language && sleep 0.5 && click "$marks" "$wid" "$language" || { echo "  no language menu"; break; }
      await_marks "$marks" $((before + 1)) 30 settled || { echo "  the window did not settle after the language change"; break; }
      sleep 1.5
    done
    awk '$1 == "choose" { at = $2 } $1 == "shown" && at { printf "%d\n", $2 - at; at = 0 }' "$marks" >>"$tmp/language"
    echo "  language change, click → shown: $(tr '\n' ' ' <"$tmp/language")ms"
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
}

echo "preparing an empty logbook and one of $contacts contacts…"
prepare "$tmp/empty" 0
prepare "$tmp/full" "$contacts"
floor_empty="$(runner_rows "$tmp/empty")"
floor_full="$(runner_rows "$tmp/full")"
echo "runner alone, recent contacts' rows: empty $floor_empty ms, $contacts contacts $floor_full ms"

for round in $(seq "$rounds"); do
  echo "round $round"
  start "$tmp/empty" - empty no-rows
  if [ "$round" -eq "$rounds" ]; then start "$tmp/full" enter full rows; else start "$tmp/full" - full rows; fi
done

summary() {
  local file="$tmp/starts.$1" floor="$2" frame rows window start document
  frame="$(awk '{ print $1 }' "$file" | median)"
  rows="$(awk '{ print $2 }' "$file" | median)"
  window="$(awk '{ print $3 }' "$file" | median)"
  start="$(awk '{ print $4 }' "$file" | median)"
  document="$(awk '{ print $5 }' "$file" | median)"
  printf '%-18s start → window %d ms; window → frame %d ms, → rows %d ms\n' "$3" "$window" "$frame" "$rows"
  printf '%-18s start → frame %d ms (%.1f × start → document %d ms, WebKit'"'"'s own start); rows %.1f × runner rows %d ms\n' \
    "" "$start" "$(ratio "$start" "$document")" "$document" "$(ratio "$rows" "$floor")" "$floor"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { print (b > 0 ? a / b : 0) }'; }
echo "medians of $rounds rounds:"
summary empty "$floor_empty" "empty logbook"
summary full "$floor_full" "$contacts contacts"
touch "$tmp/enter" "$tmp/echo" "$tmp/language"
enter="$(median <"$tmp/enter")"
echo_ms="$(median <"$tmp/echo")"
printf '%-18s language change: click → shown %s ms\n' "$contacts contacts" "$(median <"$tmp/language")"
printf '%-18s Enter → ready form %s ms (%.1f × key → letter %s ms)\n' "$contacts contacts" "$enter" \
  "$(ratio "$enter" "$echo_ms")" "$echo_ms"
