#!/usr/bin/env bash
# The program's map tab on a virtual display (WebKitGTK with its WebGL, the real backend and its
# Secret Service): a logbook with one square is prepared through the request runner, the window
# is opened on it, the Log section and its map tab are chosen, and the screen must show the light
# palette's water (#e4eff0) and land (#f3f4e9), drawn from the built-in base map.
#
#   map_screenshot_e2e.sh <vantrel> <vantrel-request>
set -euo pipefail
vantrel="$1"
runner="$2"

. "$(dirname "$0")/e2e_support.sh"
require_tools Xvfb xdotool import convert
require_session_bus
e2e_on_display 1600x1000x24 "$0" "$@"

e2e_scratch
fail() {
  echo "FAIL: $*"
  if [ -n "${VANTREL_E2E_SCREENSHOT:-}" ] && [ -f "$tmp/screen.png" ]; then cp "$tmp/screen.png" "$VANTREL_E2E_SCREENSHOT"; fi
  echo "--- program output"; cat "$tmp/out" 2>/dev/null || true
  exit 1
}

mkdir -p "$tmp/data" "$tmp/xdg-data" "$tmp/xdg-cache" "$tmp/xdg-config"
contact='{"station_callsign":"SP1ABC","call":"DL1XY","operator":"SP1ABC","start_utc":"2026-03-01T10:00:00Z","band":"20m","mode":"CW","submode":"","frequency_hz":null,"rst_sent":"599","rst_rcvd":"579","gridsquare":"JO91ab","my_gridsquare":"","references":[],"comment":"","fields":{}}'
{
  echo '{"command":"init","name":"PC","join_device":false,"logbook":"Test","listener":false}'
  echo "{\"command\":\"save\",\"id\":null,\"qso\":$contact,\"expected_heads\":[],\"restore\":false}"
} | "$runner" --data "$tmp/data" >"$tmp/prepared" 2>&1 || fail "the runner could not prepare the logbook: $(cat "$tmp/prepared")"
[ "$(grep -c '"ok"' "$tmp/prepared")" -eq 2 ] || fail "preparing the logbook: $(cat "$tmp/prepared")"

export VANTREL_DATA="$tmp/data"
export XDG_DATA_HOME="$tmp/xdg-data" XDG_CACHE_HOME="$tmp/xdg-cache" XDG_CONFIG_HOME="$tmp/xdg-config"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11

open_window "$vantrel"

# How many pixels of the screen have this colour (upper-case hex, no #).
pixels() {
  convert "$tmp/screen.png" -format %c histogram:info:- | awk -v want="#$1" 'toupper($3) == want { sub(":", "", $1); n += $1 } END { print n + 0 }'
}

# The page is painted when its background shows.
for _ in $(seq 60); do
  sleep 0.5
  import -window root "$tmp/screen.png"
  [ "$(pixels F2F5F5)" -gt 10000 ] && break
done
[ "$(pixels F2F5F5)" -gt 10000 ] || fail "the page never painted"

# The navigation's "Log" and then the table's "Map" tab, where the 1280-pixel-wide page lays
# them out in English (the display's locale); the clicks are tried again while the page settles.
log_x="${VANTREL_E2E_LOG_X:-419}"
map_x="${VANTREL_E2E_MAP_X:-242}"
map_y="${VANTREL_E2E_MAP_Y:-167}"
# Clicked again only until the map's water shows: a click after that would open the tab anew and
# start its drawing over, which on a busy machine could keep the land from ever coming.
opened=""
for _ in $(seq 30); do
  xdotool mousemove --window "$wid" "$log_x" 23 click 1
  sleep 1
  xdotool mousemove --window "$wid" "$map_x" "$map_y" click 1
  sleep 2
  import -window root "$tmp/screen.png"
  if [ "$(pixels E4EFF0)" -gt 5000 ]; then opened=1; break; fi
done
[ -n "$opened" ] || fail "the map tab never opened: water $(pixels E4EFF0) pixels"
# Then the land, drawn from the built-in base map once its renderer is made.
# On two busy cores the software renderer takes minutes, and each look at the screen takes a
# second or more: the wait is bounded by time, within the test's own limit, so that a failure
# says what the screen showed. A screen that no longer changes at all has stopped drawing: seen
# so under load with the squares, the grid and the borders drawn and neither the land nor the
# coastlines, for minutes on end. That ends the wait too, well before the bound.
drawn=""
until_land=$((SECONDS + 420))
last_look=""
changed_at=$SECONDS
while [ "$SECONDS" -lt "$until_land" ]; do
  import -window root "$tmp/screen.png"
  if [ "$(pixels E4EFF0)" -gt 5000 ] && [ "$(pixels F3F4E9)" -gt 5000 ]; then drawn=1; break; fi
  look="$(convert "$tmp/screen.png" rgb:- | md5sum)"
  if [ "$look" != "$last_look" ]; then
    last_look="$look"
    changed_at=$SECONDS
  elif [ $((SECONDS - changed_at)) -ge 120 ]; then
    fail "no land: the map drew water $(pixels E4EFF0) and land $(pixels F3F4E9) pixels and then nothing more for $((SECONDS - changed_at)) s"
  fi
  sleep 0.5
done
[ -n "$drawn" ] || fail "no map: water $(pixels E4EFF0) and land $(pixels F3F4E9) pixels"
if [ -n "${VANTREL_E2E_SCREENSHOT:-}" ]; then cp "$tmp/screen.png" "$VANTREL_E2E_SCREENSHOT"; fi
echo "map screenshot end-to-end: passed (water $(pixels E4EFF0), land $(pixels F3F4E9) pixels)"
