#!/usr/bin/env bash
# A language change in the program's window on a logbook of N contacts (default 300000): from
# the click on the other language in the top bar's menu to the first frame painted in it (the
# language button names it), and to the first frame with the busy note empty again; R changes
# each way (default 3). Against the same window's start → the log's first rows painted, measured
# in the same run. Build first:
#
#   ninja -C build vantrel-window-bench vantrel-request
#   bash bench/language_bench.sh [N] [R]
#
# VANTREL_BENCH_LOGBOOK=<folder> keeps the made logbook there and uses it again on the next run.
# Needs Xvfb and xdotool (openbox, when installed, manages the window); runs in a private
# keyring session and reaches only loopback.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
contacts="${1:-300000}"
rounds="${2:-3}"
shell="${VANTREL_BENCH_SHELL:-$here/build/vantrel-window-bench}"
runner="${VANTREL_BENCH_RUNNER:-$here/build/vantrel-request}"
. "$here/bench/window_session.sh"
window_require vantrel-window-bench
window_session "$0" "$@"
window_scratch language-bench

folder="${VANTREL_BENCH_LOGBOOK:-$tmp/full}"
if [ ! -f "$folder.prepared" ] || [ "$(cat "$folder.contacts" 2>/dev/null)" != "$contacts" ]; then
  echo "preparing a logbook of $contacts contacts…"
  rm -rf "$folder" "$folder.prepared"
  window_logbook "$folder" "$contacts"
  echo "$contacts" >"$folder.contacts"
fi

mark() { awk -v name="$2" '$1 == name { print $2; exit }' "$1"; }
ms() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%d", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { print (b > 0 ? a / b : 0) }'; }

marks="$tmp/marks"
echo "exec $(date +%s%3N)" >"$marks"
VANTREL_DATA="$folder" VANTREL_BENCH_MARKS="$marks" "$shell" >"$tmp/shell.out" 2>&1 &
pid=$!
await_marks "$marks" 1 180 rows || { echo "no rows within 180 s"; tail -5 "$tmp/shell.out"; exit 1; }
rows="$(ms "$(mark "$marks" window)" "$(mark "$marks" rows)")"
echo "window → rows $rows ms"
wid="$(xdotool search --all --onlyvisible --pid "$pid" --name '^vantrel$' 2>/dev/null | head -n1)"
window_front "$wid"
# The backend reads a large logbook's index for a while after opening and the page loads its
# other screens meanwhile: the changes start once the shell and its web process are quiet.
web=""
for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
  [ "$(cat "/proc/$child/comm" 2>/dev/null)" = WebKitWebProces ] && web="$web $child"
done
for _ in $(seq 60); do
  a="$(ticks)"
  sleep 2
  b="$(ticks)"
  [ $((b - a)) -le $((2 * hz / 10)) ] && break
done
# The page starts in English (the display's language): to Polish and back, R times.
for round in $(seq "$rounds"); do
  for language in pl en; do
    before="$(awk '$1 == "settled"' "$marks" | wc -l)"
    click "$marks" "$wid" language && sleep 0.5 || { echo "  no language menu"; exit 1; }
    if ! click "$marks" "$wid" "$language"; then echo "  no $language option"; exit 1; fi
    if ! await_marks "$marks" $((before + 1)) 60 settled; then
      echo "  $language: the window did not settle within 60 s"
      xdotool key Escape
      continue
    fi
    sleep 1.5
  done
done
# Each choice with the next shown and settled marks after it.
awk '$1 == "choose" { at = $2 } $1 == "shown" && at { shown = $2 } $1 == "settled" && at && shown { printf "%d %d\n", shown - at, $2 - at; at = 0; shown = 0 }' \
  "$marks" >"$tmp/changes"
echo "  click → new language shown, → settled (ms): $(awk '{ printf "%s/%s ", $1, $2 }' "$tmp/changes")"
shown="$(awk '{ print $1 }' "$tmp/changes" | median)"
settled="$(awk '{ print $2 }' "$tmp/changes" | median)"
printf '%s contacts, %s changes: click → new language shown %s ms, → settled %s ms (%.2f × window → rows %s ms)\n' \
  "$contacts" "$(wc -l <"$tmp/changes")" "$shown" "$settled" "$(ratio "$shown" "$rows")" "$rows"
