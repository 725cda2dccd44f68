#!/usr/bin/env bash
# The three times the program's window keeps the operator waiting, on a virtual display with the
# real backend over a logbook of N contacts (default 300000), R rounds (default 3), each round a
# start of the program:
#   - a row opened in the side editor: the click on a row of the log table → the frame in which
#     the side editor holds that contact's call in its focused call field (five rows a round),
#     against the side editor's one request (`history`) answered by the request runner alone;
#     and its closing: Escape → the first frame without the side editor;
#   - a language change: the page's choice of the other language → the first frame painted in
#     it, to the other language and back, against `set_language` answered by the request runner
#     alone;
#   - closing the window, as bench/window_close_bench.sh does: the close request
#     (WM_DELETE_WINDOW, as a window manager sends it) → the window gone from the screen, and →
#     the process's end, against one poll of the window's state.
# Medians at the end. Build first:
#
#   ninja -C build vantrel-window-bench vantrel-request shell_x11_close
#   bash bench/busy_times_bench.sh [N] [R]
#
# Needs Xvfb, xdotool and xwininfo; runs in a private keyring session and reaches only loopback.
# VANTREL_BENCH_VERBOSE=1 prints each round's marks (the requests' moments among them).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
contacts="${1:-300000}"
rounds="${2:-3}"
shell="${VANTREL_BENCH_SHELL:-$here/build/vantrel-window-bench}"
runner="${VANTREL_BENCH_RUNNER:-$here/build/vantrel-request}"
closer="$here/build/tests/shell_x11_close"
. "$here/bench/window_session.sh"
window_require vantrel-window-bench
[ -x "$closer" ] || { echo "missing $closer: ninja -C build shell_x11_close"; exit 2; }
command -v xwininfo >/dev/null || { echo "needs xwininfo"; exit 2; }
window_session "$0" "$@"
window_scratch busy-times-bench
export VANTREL_UPDATE_ENDPOINT=https://127.0.0.9:9/v1/latest VANTREL_DEFAULT_RELAYS=http://127.0.0.9:9/

echo "preparing a logbook of $contacts contacts…"
window_logbook "$tmp/log" "$contacts" --field NAME=Jan

# The runner alone: milliseconds for `history` of the newest contact (or, with $2 = language,
# for `set_language`), after the snapshot and the table's first page in a fresh process, as the
# page sends them; median of three processes.
runner_ms() {
  /usr/bin/python3 - "$runner" "$1" "${2:-history}" <<'PY'
import json, statistics, subprocess, sys, time
def one():
    p = subprocess.Popen([sys.argv[1], "--data", sys.argv[2]], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    def ask(request):
        started = time.monotonic()
        p.stdin.write(json.dumps(request) + "\n")
        p.stdin.flush()
        while True:
            line = p.stdout.readline()
            if not line or not line.startswith('{"event"'):
                return (time.monotonic() - started) * 1000, json.loads(line) if line else None
    ask({"command": "snapshot"})
    _, rows = ask({"command": "rows", "page": "active", "query": "", "sort": "time", "descending": True, "offset": 0, "limit": 25})
    if sys.argv[3] == "language":
        took, _ = ask({"command": "set_language", "english": False})
    else:
        took, _ = ask({"command": "history", "id": rows["ok"]["rows"][0]["id"]})
    p.stdin.close()
    p.wait()
    return took
print(round(statistics.median(one() for _ in range(3))))
PY
}

# The time of mark $2 in file $1: its last, or its Nth with $3.
mark() { awk -v name="$2" -v nth="${3:-0}" '$1 == name { n++; t = $2; if (n == nth) { print t; found = 1; exit } } END { if (!found && nth == 0 && n) print t }' "$1"; }
# The time of the Nth mark whose name matches the pattern $2 whole.
nth_mark() { awk -v pattern="^($2)\$" -v nth="$3" '$1 ~ pattern { n++; if (n == nth) { print $2; exit } }' "$1"; }
ms() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%d", b - a }'; }
count() { awk -v pattern="^($2)\$" '$1 ~ pattern' "$1" | wc -l; }
# Until the shell and its web process have settled, at most $1 s: two seconds that cost them
# less than half a processor and no more than the quietest two seconds so far allow (the page's
# frames cost something even when nothing happens), or that cost next to nothing.
quiet() {
  local a b spent least="" i
  a="$(ticks)"
  for i in $(seq "$(($1 / 2))"); do
    sleep 2
    b="$(ticks)"
    spent=$((b - a))
    a="$b"
    [ "$spent" -le $((2 * hz / 10)) ] && return 0
    if [ -z "$least" ] || [ "$spent" -lt "$least" ]; then least="$spent"; fi
    [ "$i" -ge 3 ] && [ "$spent" -le "$hz" ] && [ "$spent" -le $((least * 13 / 10 + 4)) ] && return 0
  done
  return 0
}

floor_history="$(runner_ms "$tmp/log")"
floor_language="$(runner_ms "$tmp/log" language)"
echo "runner alone, the side editor's history: $floor_history ms, set_language: $floor_language ms"

for round in $(seq "$rounds"); do
  marks="$tmp/marks.$round"
  VANTREL_DATA="$tmp/log" VANTREL_BENCH_MARKS="$marks" "$shell" >"$tmp/shell.out" 2>&1 &
  pid=$!
  if ! await_marks "$marks" 1 180 "rows|no-rows"; then
    echo "no recent contacts within 180 s"; tail -5 "$tmp/shell.out"; exit 1
  fi
  web=""
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
    [ "$(cat "/proc/$child/comm" 2>/dev/null)" = WebKitWebProces ] && web="$web $child"
  done
  window="$(xdotool search --all --onlyvisible --pid "$pid" --name '^vantrel$' 2>/dev/null | head -n1)"
  [ -n "$window" ] || { echo "no window"; exit 1; }
  window_front "$window"
  # A large logbook keeps the backend busy for a while after opening (its index, the recent rows).
  quiet 600

  # The log's table, then five of its rows in the side editor, each closed again with Escape.
  click "$marks" "$window" log || { echo "no log button"; exit 1; }
  await_marks "$marks" 1 120 "at:row5:[0-9,]*" || { echo "no rows in the log's table within 120 s"; exit 1; }
  quiet 120
  opened=""
  shut=""
  for k in 1 2 3 4 5; do
    before="$(count "$marks" 'editor:.+')"
    pressed_before="$(count "$marks" row-press)"
    clicked="$(now_ms)"
    click "$marks" "$window" "row$k"
    if ! await_marks "$marks" $((before + 1)) 30 'editor:.+'; then
      echo "  row $k: the side editor did not show within 30 s"
      break
    fi
    shown="$(nth_mark "$marks" 'editor:.+' $((before + 1)))"
    press="$(nth_mark "$marks" row-press $((pressed_before + 1)))"
    took="$(ms "$clicked" "$shown")"
    echo "$took" >>"$tmp/open"
    [ -n "$press" ] && ms "$clicked" "$press" >>"$tmp/press" && echo >>"$tmp/press"
    opened="$opened $took"
    sleep 1
    closed_before="$(count "$marks" 'editor:')"
    escaped="$(now_ms)"
    xdotool key Escape
    await_marks "$marks" $((closed_before + 1)) 30 'editor:' || { echo "  row $k: Escape did not close the side editor"; break; }
    took="$(ms "$escaped" "$(nth_mark "$marks" 'editor:' $((closed_before + 1)))")"
    echo "$took" >>"$tmp/shut"
    shut="$shut $took"
    quiet 30
  done
  echo "round $round: row → side editor shown:$opened ms; Escape → side editor gone:$shut ms"

  # To the other language and back; the page stays, so its language is the one it came in
  # and then the one chosen last.
  changed=""
  now_lang="$(awk '$1 ~ /^lang:/ { l = substr($1, 6) } END { print l }' "$marks")"
  for _ in 1 2; do
    if [ "$now_lang" = en ]; then to=pl; else to=en; fi
    settled="$(count "$marks" settled)"
    click "$marks" "$window" language || { echo "  no language menu"; break; }
    sleep 0.5
    click "$marks" "$window" "$to" || { echo "  no $to in the language menu"; break; }
    await_marks "$marks" $((settled + 1)) 60 settled || { echo "  the window did not settle in $to within 60 s"; break; }
    took="$(ms "$(mark "$marks" choose)" "$(mark "$marks" shown)")"
    echo "$took" >>"$tmp/language"
    changed="$changed $took"
    now_lang="$to"
    quiet 120
  done
  echo "round $round: language change, choice → frame in it:$changed ms"

  # Closing: the close request to the window gone and to the process's end.
  window_close_timed "$window"
  echo "round $round: close, window gone after $gone ms, process ended after $ended ms"
  if [ -n "${VANTREL_BENCH_VERBOSE:-}" ]; then
    awk 'NR == 1 { t = $2 } { printf "    %-28s %8d\n", $1, $2 - t }' "$marks"
  fi
done

touch "$tmp/open" "$tmp/shut" "$tmp/press" "$tmp/language" "$tmp/gone" "$tmp/ended" "$tmp/poll"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b <= 0) print "-"; else printf "%.1f", a / b }'; }
open_ms="$(median <"$tmp/open")"
language_ms="$(median <"$tmp/language")"
echo "at $contacts contacts, medians of $rounds rounds:"
echo "  row → side editor shown $open_ms ms ($(ratio "$open_ms" "$floor_history") × the runner's history $floor_history ms;" \
  "click → the page's press $(median <"$tmp/press") ms)"
echo "  Escape → side editor gone $(median <"$tmp/shut") ms"
echo "  language change, choice → frame in the new language $language_ms ms" \
  "($(ratio "$language_ms" "$floor_language") × the runner's set_language $floor_language ms)"
echo "  close, window gone $(median <"$tmp/gone") ms, process ended $(median <"$tmp/ended") ms;" \
  "one poll of the window $(median <"$tmp/poll") ms"
