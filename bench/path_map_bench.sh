#!/usr/bin/env bash
# The station panel's path map in the program's real window, as an operator meets it: on a
# logbook of 2 000 contacts (or N) with an own locator, ten stations in turn, each a call typed
# with xdotool at 25 ms a key, then its locator typed into the entry's locator field. After each
# step, once the shell and its web process are idle, the last thing the page noted of the path
# map (window_marks.cpp) must be that station's: after the call the dashed path to the middle of
# its country, after the locator the solid path to its square with both squares outlined. It
# prints each station's result and CPU time (shell and web process, from the first key of the
# call until both are idle after the locator, less what they spend idle), and at the end how
# many of the ten were right and the first station's CPU against the second's (the session's
# first path map loads its module and projects the base map: within 2x). A screenshot of the
# window with the last station goes to $VANTREL_BENCH_SHOTS/path-map.png when that is set.
#
#   ninja -C build vantrel-call-key-bench vantrel-request
#   bash bench/path_map_bench.sh [N]
#
# Needs Xvfb and xdotool (openbox, when installed, manages the window); runs in a private
# keyring session and reaches only loopback. Exits 1 unless all ten are right.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
count="${1:-2000}"
shell="${VANTREL_BENCH_SHELL:-$here/build/vantrel-call-key-bench}"
runner="${VANTREL_BENCH_RUNNER:-$here/build/vantrel-request}"
. "$here/bench/window_session.sh"
window_require vantrel-call-key-bench
window_session "$0" "$count"
window_scratch path-map-bench

# Stations the log has never worked: each call first ends its path in its country, its locator
# then in its square.
STATIONS=(EA8ABC:IL18 VE3XYZ:FN03 ZS6ABC:KG33 LA1ABC:JP99 CT1ABC:IM58 SP9XYZ/P:KN09 W1AW:FN31 SM5XYZ:JO89 OK2PBG:JN79 DL1ABC:JO62)
OWN=JO82

echo "preparing a logbook of $count contacts…"
window_logbook "$tmp/log" "$count" --my-grid JO82LK --band 20m --grid numbered

marks="$tmp/marks"
window_start "$tmp/log" "$marks"
if ! await_marks "$marks" 1 60 "at:grid:[0-9,]*"; then
  echo "no locator field in the entry form"; exit 1
fi
quiet="$(awk -v r="$idle_rate" 'BEGIN { printf "%d", r * 1.5 + 2 }')"
# The last path map state the page noted.
last_path() { awk '$1 ~ /^path:/ { p = substr($1, 6) } END { print p }' "$marks"; }

right=0
cpu=()
for station in "${STATIONS[@]}"; do
  call="${station%%:*}"
  grid="${station##*:}"
  click "$marks" "$window" call
  sleep 0.5
  before="$(ticks)"
  started="$(now_ms)"
  xdotool type --delay 25 "$call"
  settle "$quiet" "$started" >/dev/null
  after_call="$(last_path)"
  click "$marks" "$window" grid
  xdotool type --delay 25 "$grid"
  waited="$(settle "$quiet" "$started")"
  after="$(ticks)"
  after_grid="$(last_path)"
  spent="$(awk -v a="$before" -v b="$after" -v r="$idle_rate" -v w="$waited" -v hz="$hz" \
    'BEGIN { s = (b - a) - r * w / 1000; if (s < 0) s = 0; printf "%.0f", s * 1000 / hz }')"
  cpu+=("$spent")
  verdict=wrong
  if [[ "$after_call" == "$OWN:~"*":true" && "$after_grid" == "$OWN:$grid:false" ]]; then
    verdict=right
    right=$((right + 1))
  fi
  printf '%-9s after the call %-22s after %s %-16s %5s ms CPU  %s\n' "$call" "$after_call" "$grid" "$after_grid" "$spent" "$verdict"
  if [ "$station" = "${STATIONS[-1]}" ] && [ -n "${VANTREL_BENCH_SHOTS:-}" ] && command -v import >/dev/null; then
    import -window root "$VANTREL_BENCH_SHOTS/path-map.png" || echo "no screenshot"
  fi
  # Emptied again, unmeasured: the locator, then the call.
  click "$marks" "$window" grid
  xdotool key ctrl+a BackSpace
  click "$marks" "$window" call
  xdotool key ctrl+a BackSpace
  settle "$quiet" "$(now_ms)" >/dev/null
done
printf 'path map right for %d of %d stations; the first station %s ms CPU, the second %s ms: %s (within 2x)\n' \
  "$right" "${#STATIONS[@]}" "${cpu[0]}" "${cpu[1]}" "$(awk -v a="${cpu[0]}" -v b="${cpu[1]}" 'BEGIN { printf "%.2fx", (b > 0 ? a / b : 0) }')"
[ "$right" -eq "${#STATIONS[@]}" ]
