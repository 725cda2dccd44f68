#!/usr/bin/env bash
# A contact the log refuses, in the program's own window on a virtual display with the real
# backend, keys and presses from xdotool at typing speed, in English and in Polish: Save QSO's
# place is measured before the refusal; after the refused contact's line has come, the next call
# is typed and the press goes where Save QSO was. Save QSO must not have moved, the next call must
# be stored (or still in the entry), the refused contact must still wait in its line, and nothing
# may have been restored over the typed call. Then the window is closed, and the program started
# again; then killed with SIGKILL, and started again: each time the refused contact waits again in
# its line. Screenshots of the window with the line, after the press and after each start go to
# the folder VANTREL_E2E_SHOTS when it is set.
#
#   refused_contact_e2e.sh <vantrel-call-key-bench> <vantrel-request> <shell_x11_close>
set -euo pipefail
shell="$1"
runner="$2"
closer="$3"

. "$(dirname "$0")/e2e_support.sh"
require_tools Xvfb xdotool import
require_session_bus
e2e_on_display 1600x1200x24 "$0" "$@"

e2e_scratch
trap 'stop_wm; e2e_cleanup' EXIT
start_wm
shots="${VANTREL_E2E_SHOTS:-}"
[ -z "$shots" ] || mkdir -p "$shots"
language=""
failed=0
# A check that failed: the run goes on, so that both languages are measured.
problem() {
  echo "FAIL ($language): $*"
  failed=1
}
fail() {
  echo "FAIL ($language): $*"
  [ -z "$shots" ] || import -window root "$shots/refused-$language-failed.png" 2>/dev/null || true
  echo "--- marks"; grep -v "^damage" "$marks" | tail -30 2>/dev/null || true
  echo "--- program output"; tail -20 "$tmp/out" 2>/dev/null || true
  exit 1
}
export XDG_CACHE_HOME="$tmp/xdg-cache" XDG_CONFIG_HOME="$tmp/xdg-config"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11 LANG=C.UTF-8
mkdir -p "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME"

# The last mark named $1… in the marks file, without its time.
last_mark() { awk -v want="$1" 'index($1, want) == 1 { p = substr($1, length(want) + 1) } END { print p }' "$marks"; }
# Waits up to $2 seconds until the last "held:" mark matches the pattern $1.
await_held() {
  for _ in $(seq $(($2 * 10))); do
    [[ "$(last_mark held:)" =~ $1 ]] && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended"
    sleep 0.1
  done
  return 1
}
# Waits until the station panel names the call $1.
await_shown() {
  for _ in $(seq 100); do
    [ -n "$(awk -v want="shown:$1" '$1 == want' "$marks")" ] && return 0
    sleep 0.1
  done
  fail "the station panel never named $1"
}
press() { xdotool mousemove --window "$wid" "$1" "$2" click 1; }
# The calls the log holds, in the order stored.
stored() {
  printf '%s\n' '{"command":"rows","page":"active","query":"","sort":"time","descending":false,"offset":0,"limit":50}' |
    "$runner" --data "$data" 2>/dev/null | /usr/bin/python3 -c '
import json, sys
for line in sys.stdin:
    reply = json.loads(line)
    print(" ".join(r["variants"][0]["change"]["qso"]["call"] for r in reply.get("ok", {}).get("rows", [])))
'
}

for language in en pl; do
  data="$tmp/data-$language"
  marks="$tmp/marks-$language"
  mkdir -p "$data"
  {
    echo '{"command":"init","name":"PC","join_device":false,"logbook":"Check","listener":false}'
    echo '{"command":"set_operating","operating":{"station_callsign":"SP1ABC","band":"20m","mode":"CW"}}'
  } | "$runner" --data "$data" >"$tmp/prepared" 2>&1
  [ "$(grep -c '^{"ok"' "$tmp/prepared")" -eq 2 ] || fail "preparing the logbook: $(cat "$tmp/prepared")"
  # Tall enough for the whole operating screen without scrolling.
  echo '{"main":{"width":1200,"height":1150,"x":0,"y":0,"prev_x":0,"prev_y":0,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}}' >"$data/.window-state.json"
  if [ "$language" = pl ]; then words=(Niezapisana 'Nieprawidłowy_lokator'); else words=(Unsaved 'Invalid_grid_locator'); fi
  # Each window with storage of its own, so the language chosen in one is not the next one's.
  export XDG_DATA_HOME="$tmp/xdg-data-$language"
  mkdir -p "$XDG_DATA_HOME"
  VANTREL_DATA="$data" VANTREL_BENCH_MARKS="$marks" open_window "$shell"
  for _ in $(seq 600); do
    [ -n "$(last_mark at:grid:)" ] && [ -n "$(last_mark at:save:)" ] && [ -n "$(last_mark held:)" ] && break
    sleep 0.1
  done
  [ -n "$(last_mark at:grid:)" ] || fail "the entry never took keys"
  # This build opens a bare window of its own beside the program's (for its key benchmark):
  # once that one has drawn, the keyboard goes to the program's window, which keeps it (without a
  # window manager a press does not move it).
  for _ in $(seq 100); do
    [ -n "$(last_mark damage:bare:)" ] && break
    sleep 0.1
  done
  # Without a window manager the toolkit may not have heard that its window has the focus (it got
  # it before it was mapped): the focus goes to the bare window and back, which it hears of.
  bare="$(xdotool search --all --onlyvisible --pid "$pid" --name '^vantrel-bare-field$' 2>/dev/null | head -n1 || true)"
  # Shown before its title came, the bare window may have answered to the program's name.
  wid="$(xdotool search --all --onlyvisible --pid "$pid" --name '^vantrel$' 2>/dev/null | grep -vx "${bare:-none}" | head -n1 || true)"
  [ -n "$wid" ] || fail "the program's window is gone"
  [ -z "$bare" ] || xdotool windowfocus --sync "$bare" >/dev/null 2>&1 || true
  xdotool windowactivate --sync "$wid" >/dev/null 2>&1 || true
  xdotool windowfocus --sync "$wid" >/dev/null 2>&1 || true
  sleep 1
  [ "$(xdotool getwindowfocus -f)" = "$wid" ] || fail "the keyboard is not on the program's window"
  # The page starts in English (the display's locale); Polish is chosen in the top bar's menu,
  # as the operator does, and the entry speaks it once the clear button's label says so.
  if [ "$language" = pl ]; then
    read -r x y <<<"$(last_mark at:language: | tr , ' ')"
    press "$x" "$y"
    for _ in $(seq 50); do [ -n "$(last_mark at:pl:)" ] && break; sleep 0.1; done
    read -r x y <<<"$(last_mark at:pl: | tr , ' ')"
    [ -n "$x" ] || fail "the language menu did not open"
    press "$x" "$y"
    for _ in $(seq 50); do [[ "$(last_mark save:)" == *:Wyczyść ]] && break; sleep 0.1; done
    [[ "$(last_mark save:)" == *:Wyczyść ]] || fail "the entry is not in Polish: $(last_mark save:)"
    sleep 1
  fi
  # Save QSO before the refusal: its box (left,top,width,height), and its middle, where the
  # press goes.
  before="$(last_mark save: | cut -d: -f1)"
  read -r left top width height <<<"$(tr , ' ' <<<"$before")"
  save_x=$((left + width / 2))
  save_y=$((top + height / 2))
  read -r call_x call_y <<<"$(last_mark at:call: | tr , ' ')"
  read -r grid_x grid_y <<<"$(last_mark at:grid: | tr , ' ')"

  # A locator of three characters: the log refuses the contact, and the entry is the fresh one
  # Enter handed out, the call field focused for the next call.
  press "$call_x" "$call_y"
  xdotool type --delay 25 SP3AAA
  # A press can overtake keys the web view has not taken yet: the next one waits until the
  # station panel names the call, as the operator sees it.
  await_shown SP3AAA
  press "$grid_x" "$grid_y"
  xdotool type --delay 25 jo9
  xdotool key Return
  await_held "^${words[0]}.*SP3AAA.*${words[1]}" 20 || fail "no line for the refused contact: $(last_mark held:)"
  sleep 1
  refused="$(last_mark save: | cut -d: -f1)"
  # held:<lines>:<x,y>:<call>, the lines holding colons of their own.
  held="$(last_mark held:)"
  held="${held%:*}"
  [ -z "$shots" ] || import -window root "$shots/refused-$language-line.png"
  echo "$language: Save QSO (left,top,width,height) $before before the refusal, $refused with the line; the line's restore button at ${held##*:}"

  # The next call, typed at once, then the press where Save QSO stood before the refusal.
  xdotool type --delay 25 SP2BBB
  await_shown SP2BBB
  press "$save_x" "$save_y"
  for _ in $(seq 100); do
    [[ " $(stored) " == *" SP2BBB "* ]] && break
    sleep 0.2
  done
  sleep 1
  [ -z "$shots" ] || import -window root "$shots/refused-$language-pressed.png"
  after="$(last_mark held:)"
  calls="$(stored)"
  echo "$language: stored [$calls]; waiting below the entry: $after"
  entry="${after##*:}"
  lines="${after%:*}"
  lines="${lines%:*}"
  if [[ " $calls " != *" SP2BBB "* ]] && [ "$entry" != SP2BBB ]; then
    problem "the typed call SP2BBB is neither stored nor in the entry (the entry holds '$entry')"
  fi
  [[ " $calls " != *" SP3AAA "* ]] || problem "the refused contact SP3AAA was stored as it was"
  [ "$entry" != SP3AAA ] || problem "the refused contact was restored over the typed call"
  [[ "$lines" =~ ^${words[0]}[^|]*SP3AAA ]] && [[ "$lines" != *"|"* ]] && [[ "$lines" != *SP2BBB* ]] ||
    problem "the refused contact does not wait alone in its line: $lines"
  [ "$before" = "$refused" ] || problem "Save QSO moved from $before to $refused (left,top,width,height) when the contact was refused"

  # The refused contact is kept with the logbook: after the window is closed, and after the
  # program is killed outright, the next start shows it waiting again in its line, with its
  # restore button, in the language chosen.
  for ending in close kill; do
    if [ "$ending" = close ]; then
      "$closer" "$wid"
      for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    else
      kill -9 "$pid" 2>/dev/null || true
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=""
    marks="$tmp/marks-$language-after-$ending"
    VANTREL_DATA="$data" VANTREL_BENCH_MARKS="$marks" open_window "$shell"
    if await_held "^${words[0]}[^|]*SP3AAA[^|]*${words[1]}[^:]*:[0-9]+,[0-9]+:" 60; then
      echo "$language: after a $ending the refused contact waits again: $(last_mark held:)"
    else
      problem "after a $ending the refused contact does not wait again: $(last_mark held:)"
    fi
    [ -z "$shots" ] || import -window root "$shots/refused-$language-after-$ending.png"
  done

  "$closer" "$wid"
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
done
[ "$failed" = 0 ] || exit 1
echo "refused contact end-to-end: passed"
