#!/usr/bin/env bash
# The map tab over a large log in Debian's chromium (SwiftShader's WebGL) against the real
# runner: the walk of frontend/tests/log_map.browser.test.ts over N contacts (100 000 by
# default), in both themes and languages. It prints, from the click on the tab, when the squares
# show on the screen (counted in screenshots of the canvas) on the first visit to the tab, after
# a theme change and back on the tab; then, for a visit after a search, when the loading state
# showed, when the counts came, when all places were drawn, and what map_rows alone takes
# (through the page's bridge, its size and parse, and from the runner's side). CI runs the same
# walk over 10 000 contacts for its assertions only.
#
# Then the map over S stations of every continent (110 000 by default, past the 100 000 stations
# a reply once stopped at), European calls first in callsign order: its squares counted per
# continent, and the dots of every continent drawn.
#
#   ninja -C build vantrel-request        (and the interface, built by ninja)
#   bash bench/map_walk_bench.sh [N [S]]
#
# VANTREL_MAP_WALK_SHOTS=<folder> also keeps screenshots of both themes there;
# VANTREL_MAP_WALK_PROFILE=1 prints where the page's own time goes.
#
# The program's own window (WebKitGTK, software WebGL) over a logbook of N contacts, on a
# virtual display: for English and Polish, light and dark, the milliseconds from choosing the
# map tab to its squares on the screen, without a move of the view, with a screenshot of each
# in VANTREL_MAP_WALK_SHOTS (or the scratch folder, removed at the end). VANTREL_BENCH_SHELL
# runs another build's program (another interface) over the same walk:
#
#   ninja -C build vantrel vantrel-request
#   bash bench/map_walk_bench.sh --window [N]
#
# VANTREL_BENCH_DISPLAY=:N uses that display, already started, instead of a private one.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
if [ "${1:-}" != "--window" ]; then
  cd "$here/frontend"
  exec "$here/tools/with-keyring.sh" env VANTREL_MAP_WALK=1 VANTREL_MAP_WALK_CONTACTS="${1:-100000}" \
    VANTREL_MAP_CONTINENTS_CONTACTS="${2:-110000}" \
    VANTREL_DIST_DIR="${VANTREL_DIST_DIR:-$here/build/desktop/frontend-dist}" \
    VANTREL_REQUEST="${VANTREL_REQUEST:-$here/build/vantrel-request}" \
    npx vitest run --no-file-parallelism tests/log_map.browser.test.ts
fi

contacts="${2:-100000}"
shell="${VANTREL_BENCH_SHELL:-$here/build/vantrel}"
runner="${VANTREL_BENCH_RUNNER:-$here/build/vantrel-request}"
. "$here/bench/window_session.sh"
window_require vantrel
for tool in import convert; do
  command -v "$tool" >/dev/null || { echo "needs $tool (imagemagick)"; exit 2; }
done
window_session "$0" "$@"
window_scratch map-window
shots="${VANTREL_MAP_WALK_SHOTS:-$tmp}"

# Squares all over the world, most worked more than once, one contact in three confirmed by LoTW.
window_logbook "$tmp/log" "$contacts" --logbook Map --grid world --lotw-every 3
# The window as the operator's first start has it; the tabs' places below are for this size.
echo '{"main":{"width":1400,"height":950,"x":0,"y":0,"prev_x":0,"prev_y":0,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}}' >"$tmp/log/.window-state.json"

# Pixels of screenshot $1 within 10 of the squares' plain fill over land or water, palette $2.
square_pixels() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import collections, subprocess, sys
fills = {"light": [(0x83, 0xaa, 0x97), (0x7d, 0xa8, 0x9a)], "dark": [(0x31, 0x74, 0x64), (0x2c, 0x71, 0x63)]}[sys.argv[2]]
raw = subprocess.run(["convert", sys.argv[1], "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
seen = collections.Counter(raw[i:i + 3] for i in range(0, len(raw), 3))
print(sum(k for p, k in seen.items() if any(all(abs(p[c] - f[c]) <= 10 for c in range(3)) for f in fills)))
PY
}

# Each variant in a fresh web storage, so that the page follows the system's theme and language.
results=()
for variant in "en light" "en dark" "pl light" "pl dark"; do
  read -r language theme <<<"$variant"
  export XDG_DATA_HOME="$tmp/xdg-$language-$theme"
  mkdir -p "$XDG_DATA_HOME"
  # GTK's dark preference is what "system" follows in the web view.
  case "$theme" in dark) gtk_theme="Adwaita:dark" ;; *) gtk_theme="Adwaita" ;; esac
  VANTREL_DATA="$tmp/log" GTK_THEME="$gtk_theme" "$shell" >"$tmp/shell.out" 2>&1 &
  pid=$!
  window=""
  for _ in $(seq 300); do
    window="$(xdotool search --onlyvisible --pid "$pid" --name '^vantrel$' 2>/dev/null | head -n1 || true)"
    [ -n "$window" ] && break
    sleep 0.2
  done
  [ -n "$window" ] || { echo "no window"; tail -5 "$tmp/shell.out"; exit 1; }
  window_front "$window"
  # The operating screen's recent contacts came: the backend has opened the log.
  sleep 20
  # The page starts in the display's English; Polish is chosen in the top bar's language menu,
  # which loads the page again. The places are those of this window's size.
  log_x=397
  if [ "$language" = pl ]; then
    xdotool mousemove --window "$window" 1088 23 click 1
    sleep 2
    xdotool mousemove --window "$window" 1039 61 click 1
    sleep 15
    log_x=376
  fi
  xdotool mousemove --window "$window" "$log_x" 23 click 1
  sleep 8
  # The map tab is the one after the contacts tab, whose place does not move with the count.
  xdotool mousemove --window "$window" 80 168 click 1
  sleep 1
  xdotool key Tab
  started="$(now_ms)"
  xdotool key space
  seen=-1
  while [ $(($(now_ms) - started)) -lt 120000 ]; do
    import -window root "$tmp/shot.png"
    if [ "$(square_pixels "$tmp/shot.png" "$theme")" -ge 2000 ]; then
      seen=$(($(now_ms) - started))
      break
    fi
  done
  cp "$tmp/shot.png" "$shots/map-window-$language-$theme.png"
  results+=("$language $theme: squares on the screen ${seen} ms after the click")
  kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  pid=""
done
echo "the program's window, map tab over $contacts contacts (-1: none within 120 s):"
printf '  %s\n' "${results[@]}"
