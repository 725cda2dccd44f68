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
# VANTREL_MAP_WALK_VARIANTS="en-light pl-dark" walks only those of the window's four;
# VANTREL_MAP_WALK_PROFILE=1 prints where the page's own time goes.
#
# The program's own window (WebKitGTK, software WebGL) over a logbook of N contacts, on a
# virtual display: for English and Polish, light and dark, the milliseconds from choosing the
# map tab to its squares on the screen, without a move of the view, and again back on the tab
# after the contacts tab, with a screenshot of each first visit and of each return ("-back") in
# VANTREL_MAP_WALK_SHOTS (or the scratch folder, removed at the end); VANTREL_MAP_WALK_ROUNDS=R
# walks the four R times and prints the spread. VANTREL_BENCH_SHELL runs another build's program
# (another interface) over the same walk; VANTREL_BENCH_SHELLS="A B …" walks each variant with
# each of those programs in turn, over one logbook, and prints each one's spread: the machine's
# speed drifts by half and more within minutes, so builds are compared within one walk rather
# than across walks.
#
#   ninja -C build vantrel vantrel-request
#   bash bench/map_walk_bench.sh --window [N]
#
# VANTREL_MAP_WALK_PROFILE=1 here walks build/vantrel-map-bench (ninja -C build vantrel-map-bench),
# the program with a look into its page, and prints after each first visit the road from the
# key on the tab: the map_rows request and its reply, the renderer's workers and their messages,
# the frames the page held back, the canvas and the first places drawn, beside the screenshot's.
#
# VANTREL_MAP_WALK_LOGBOOK=<folder> makes the logbook there once and walks a copy of it after.
# VANTREL_MAP_WALK_SOON=1 chooses the map 3 s after the window shows and 1 s after the log tab
# (20 and 8 s else): the first squares of an operator who opens the map right after the logbook,
# before the opening's work behind its first page is done (English walks only: Polish loads the
# page again).
#
# VANTREL_BENCH_DISPLAY=:N uses that display, already started, instead of a private one;
# VANTREL_BENCH_CPUS=<list> (taskset's form, e.g. 12-15) keeps the program, its web processes,
# the window manager and the display's server on those processors; VANTREL_MAP_WALK_BUSY=K with
# it runs K busy loops on each of them from the first walk to the end (a machine shared with
# other work, the same from run to run). The goal is the first
# squares within 3 s at 300 000 contacts: the last line counts the first visits over it.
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
runner="${VANTREL_BENCH_RUNNER:-$here/build/vantrel-request}"
profile="${VANTREL_MAP_WALK_PROFILE:-}"
if [ -n "$profile" ]; then
  read -r -a shells <<<"${VANTREL_BENCH_SHELLS:-${VANTREL_BENCH_SHELL:-$here/build/vantrel-map-bench}}"
else
  read -r -a shells <<<"${VANTREL_BENCH_SHELLS:-${VANTREL_BENCH_SHELL:-$here/build/vantrel}}"
fi
. "$here/bench/window_session.sh"
for shell in "${shells[@]}"; do window_require vantrel; done
for tool in import convert; do
  command -v "$tool" >/dev/null || { echo "needs $tool (imagemagick)"; exit 2; }
done
window_session "$0" "$@"
window_scratch map-window
shots="${VANTREL_MAP_WALK_SHOTS:-$tmp}"

# Squares all over the world, most worked more than once, one contact in three confirmed by LoTW.
# VANTREL_MAP_WALK_LOGBOOK=<folder> keeps the logbook made there and walks a copy of it in later
# runs (making 300 000 contacts on a busy machine takes minutes).
# A logbook the program has read once keeps its index's record, which every later opening reads
# back, wherever the file is. One made through the runner has none: the first window over it
# built the index (33 s at 300 000 on three busy cores) and left the record in that walk's copy
# alone, so the first walk of every run was 16-52 s and the rest were not. One read through the
# runner leaves the record in the logbook before any walk, as the window's first opening would.
first_read() {
  local started
  started="$(now_ms)"
  echo '{"command":"map_rows","query":"","squares_only":true}' | "$runner" --data "$1" >"$tmp/first-read" 2>&1
  grep -q '^{"ok"' "$tmp/first-read" || { echo "reading $1 failed:"; head -c 300 "$tmp/first-read"; exit 1; }
  echo "the logbook's first read, its index made or read back from its record: $(($(now_ms) - started)) ms"
}
kept="${VANTREL_MAP_WALK_LOGBOOK:-}"
if [ -z "$kept" ]; then
  window_logbook "$tmp/log" "$contacts" --logbook Map --grid world --lotw-every 3
  first_read "$tmp/log"
else
  [ -f "$kept/vantrel.sqlite3" ] || window_logbook "$kept" "$contacts" --logbook Map --grid world --lotw-every 3
  first_read "$kept"
  mkdir -p "$tmp/log"
  cp -a "$kept/." "$tmp/log/"
fi
# Busy loops beside the walks, once the logbook is made (making it under them took minutes more).
busy=()
stop_busy() {
  local p
  for p in "${busy[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${busy[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap 'stop_busy; window_cleanup' EXIT
if [ -n "${VANTREL_MAP_WALK_BUSY:-}" ]; then
  [ -n "${VANTREL_BENCH_CPUS:-}" ] || { echo "VANTREL_MAP_WALK_BUSY needs VANTREL_BENCH_CPUS"; exit 2; }
  for cpu in $(/usr/bin/python3 -c '
import sys
for part in sys.argv[1].split(","):
    first, _, last = part.partition("-")
    print(*range(int(first), int(last or first) + 1))' "$VANTREL_BENCH_CPUS"); do
    for _ in $(seq "$VANTREL_MAP_WALK_BUSY"); do
      taskset -c "$cpu" bash -c 'while :; do :; done' &
      busy+=("$!")
    done
  done
  echo "${#busy[@]} busy loops on processors $VANTREL_BENCH_CPUS"
fi
# The window as the operator's first start has it; the tabs' places below are for this size.
echo '{"main":{"width":1400,"height":950,"x":0,"y":0,"prev_x":0,"prev_y":0,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}}' >"$tmp/log/.window-state.json"

# Screenshots of the screen one after another from the moment $1 (wall-clock ms) until one shows
# the squares (2 000 pixels or more within 10 of their plain fill over land or water, palette $2)
# or $3 ms have passed; prints the milliseconds from $1 to the end of the first screenshot that
# showed them (-1: none), and keeps the last screenshot in $4. A screenshot is taken about every
# 150 ms, and counted on every fourth pixel of every fourth row: a shot and a count of the whole
# screen each time took 0.8 s or more, most of which a time read this way was too late by.
watch_squares() {
  /usr/bin/python3 - "$@" <<'PY'
import collections, subprocess, sys, time
started, theme, limit, keep = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4]
fills = {"light": [(0x83, 0xaa, 0x97), (0x7d, 0xa8, 0x9a)], "dark": [(0x31, 0x74, 0x64), (0x2c, 0x71, 0x63)]}[theme]
near = lambda p: any(all(abs(p[c] - f[c]) <= 10 for c in range(3)) for f in fills)
while True:
    shot = subprocess.run(["import", "-silent", "-window", "root", "-depth", "8", "ppm:-"], capture_output=True, check=True).stdout
    taken = time.time() * 1000 - started
    # P6, width, height, 255, then the pixels.
    fields = shot.split(maxsplit=4)
    width, height, pixels = int(fields[1]), int(fields[2]), fields[4]
    seen = collections.Counter()
    for y in range(0, height, 4):
        row = pixels[y * width * 3:(y + 1) * width * 3]
        seen.update(zip(row[0::12], row[1::12], row[2::12]))
    found = 16 * sum(k for p, k in seen.items() if near(p)) >= 2000
    if found or taken > limit:
        open(keep, "wb").write(shot)
        print(int(taken) if found else -1)
        break
PY
}

# The contacts tab clicked, $1 seconds later the map tab (the one after it, whose place does not
# move with the count) chosen from the keyboard: the milliseconds until the squares show.
map_tab_squares() {
  xdotool mousemove --window "$window" 80 168 click 1
  sleep "$1"
  xdotool key Tab
  local started
  started="$(now_ms)"
  echo "$started" >"$tmp/tab-started"
  xdotool key space
  watch_squares "$started" "$theme" 120000 "$tmp/shot.ppm"
}

# The look's notes from the key on the tab on ($1, wall-clock ms; file $2), each in ms after it:
# the workers' messages as a count with the first and the last.
road() {
  /usr/bin/python3 - "$@" <<'PY'
import sys
started, path = float(sys.argv[1]), sys.argv[2]
notes, messages = [], []
for line in open(path):
    name, _, at = line.rstrip("\n").rpartition(" ")
    try:
        ms = float(at) - started
    except ValueError:
        continue
    if ms < -200:
        continue
    # The next key or click on the tabs is the walk's next step.
    if name == "tab" and ms > 500:
        break
    (messages if name.startswith("message:") else notes).append((ms, name))
words = [f"{name} {ms:.0f}" for ms, name in sorted(notes)]
if messages:
    messages.sort()
    words.append(f"{len(messages)} worker messages {messages[0][0]:.0f} … {messages[-1][0]:.0f}")
print("    road (ms after the key): " + ", ".join(words))
PY
}

# Each variant in a fresh web storage, so that the page follows the system's theme and language;
# VANTREL_MAP_WALK_ROUNDS times over (once by default), for the spread; with several programs,
# each variant is walked with each of them in turn.
rounds="${VANTREL_MAP_WALK_ROUNDS:-1}"
# VANTREL_MAP_WALK_VARIANTS="en-light pl-dark …" walks only those.
read -r -a variants <<<"$(echo "${VANTREL_MAP_WALK_VARIANTS:-en-light en-dark pl-light pl-dark}" | sed 's/-/_/g')"
variants=("${variants[@]//_/ }")
# Seconds after the window shows before the log tab, and after the log tab before the map's.
settle=20 log_settle=8
[ -n "${VANTREL_MAP_WALK_SOON:-}" ] && settle=3 log_settle=1
results=()
# Per program (by its place in the list): its first visits and its returns, one line each.
firsts=()
backs=()
for round in $(seq "$rounds"); do
  for variant in "${variants[@]}"; do
    for k in "${!shells[@]}"; do
      shell="${shells[$k]}"
      read -r language theme <<<"$variant"
      export XDG_DATA_HOME="$tmp/xdg-$round-$language-$theme-$k"
      mkdir -p "$XDG_DATA_HOME"
      # GTK's dark preference is what "system" follows in the web view.
      case "$theme" in dark) gtk_theme="Adwaita:dark" ;; *) gtk_theme="Adwaita" ;; esac
      # The web view keeps its storage in the data folder, and the shell the language last
      # chosen: each walk starts without the storage of the walks before it (where the Polish
      # walks' choice had turned every later walk Polish), the English ones in English.
      rm -rf "$tmp/log/webview"
      echo '{"english": true}' >"$tmp/log/.language.json"
      marks="$tmp/marks-$round-$language-$theme-$k"
      VANTREL_BENCH_MARKS="$marks" VANTREL_DATA="$tmp/log" GTK_THEME="$gtk_theme" "$shell" >"$tmp/shell.out" 2>&1 &
      pid=$!
      window="$(window_of "$pid" 300 0.2)"
      [ -n "$window" ] || { echo "no window"; tail -5 "$tmp/shell.out"; exit 1; }
      window_front "$window"
      window_pin
      # The operating screen's recent contacts came: the backend has opened the log. With
      # VANTREL_MAP_WALK_SOON=1 the walk starts as soon as the page can be clicked, while the
      # opening still puts the log's index together behind its first page.
      sleep "$settle"
      # The page starts in the display's English (the web view offers no Polish locale to follow);
      # Polish is chosen in the top bar's language menu, which loads the page again. The places
      # are those of this window's size, 1400 wide: those of a narrower window clicked the sync
      # menu and then nothing, and the Polish walks stayed on the operating screen in English.
      log_x=397
      if [ "$language" = pl ]; then
        xdotool mousemove --window "$window" 1338 23 click 1
        sleep 2
        xdotool mousemove --window "$window" 1298 60 click 1
        sleep 15
        log_x=389
      fi
      xdotool mousemove --window "$window" "$log_x" 23 click 1
      sleep "$log_settle"
      seen="$(map_tab_squares 1)"
      first_started="$(cat "$tmp/tab-started")"
      named="$language-$theme"
      [ "${#shells[@]}" -gt 1 ] && named="$named-$k"
      [ "$rounds" -gt 1 ] && named="$named-round$round"
      convert "$tmp/shot.ppm" "$shots/map-window-$named.png"
      # Back on the tab once the map has settled: the contacts tab, then the map tab again.
      sleep 8
      back="$(map_tab_squares 3)"
      convert "$tmp/shot.ppm" "$shots/map-window-$named-back.png"
      who=""
      [ "${#shells[@]}" -gt 1 ] && who="program $((k + 1)), "
      results+=("$who$language $theme: squares on the screen ${seen} ms after the click, back on the tab ${back} ms ($(cut -d' ' -f1-3 /proc/loadavg) load)")
      [ -n "$profile" ] && [ -f "$marks" ] && results+=("$(road "$first_started" "$marks")")
      firsts[k]="${firsts[k]:-} $seen"
      backs[k]="${backs[k]:-} $back"
      # Its web processes can outlive the shell by a moment and still write their storage in the
      # logbook's folder, which the next walk clears: under set -e, the clearing's refusal of a
      # folder not yet empty ended the whole run. The next walk waits until they have ended.
      mapfile -t left < <(descendants "$pid")
      kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
      pid=""
      for _ in $(seq 200); do
        alive=0
        for p in "${left[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
        [ "$alive" = 0 ] && break
        sleep 0.05
      done
    done
  done
done
echo "the program's window, map tab over $contacts contacts (-1: none within 120 s):"
[ "${#shells[@]}" -gt 1 ] && for k in "${!shells[@]}"; do echo "  program $((k + 1)): ${shells[$k]}"; done
printf '  %s\n' "${results[@]}"
spread() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { printf "%d / %d / %d ms", v[1], v[int((NR + 1) / 2)], v[NR] }'; }
for k in "${!shells[@]}"; do
  read -r -a seen_all <<<"${firsts[k]}"
  read -r -a back_all <<<"${backs[k]}"
  who=""
  [ "${#shells[@]}" -gt 1 ] && who="program $((k + 1)), "
  echo "  ${who}first visit (least / median / most of ${#seen_all[@]}): $(spread "${seen_all[@]}"); back on the tab: $(spread "${back_all[@]}")"
  # The goal: every first visit's squares within 3 s.
  over="$(printf '%s\n' "${seen_all[@]}" | awk -v goal=3000 '$1 < 0 || $1 > goal { n++ } END { print n + 0 }')"
  echo "  ${who}first visits over 3 000 ms (or never): $over of ${#seen_all[@]}"
done
