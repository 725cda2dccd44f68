#!/usr/bin/env bash
# The program's window on a virtual display, with the stand-in backend of the test build: title,
# size and minimum size, a page that really drew and called the shell, closing with exit status
# 0, and the window state written and read back. Then the shipped program with its real backend,
# which no setting can replace.
#
#   window_e2e.sh <vantrel-window-test> <shell_x11_close> [<vantrel>]
set -euo pipefail
vantrel="$1"
closer="$2"
shipped="${3:-}"

. "$(dirname "$0")/e2e_support.sh"
require_tools Xvfb xdotool xwininfo xprop import identify
e2e_on_display 1600x1000x24 "$0" "$@"

e2e_scratch
fail() {
  echo "FAIL: $*"
  echo "--- program output"; cat "$tmp/out" 2>/dev/null || true
  exit 1
}

mkdir -p "$tmp/data" "$tmp/xdg-data" "$tmp/xdg-cache" "$tmp/xdg-config"
export VANTREL_DATA="$tmp/data" VANTREL_FAKE_JOURNAL="$tmp/journal"
export XDG_DATA_HOME="$tmp/xdg-data" XDG_CACHE_HOME="$tmp/xdg-cache" XDG_CONFIG_HOME="$tmp/xdg-config"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11

# Starts the program and sets $wid to its window.
start() { open_window "$vantrel"; }

size_of() { xwininfo -id "$1" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'; }

stop() {
  "$closer" "$wid"
  local status=0
  for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "the program did not end after its window was closed"
  wait "$pid" || status=$?
  pid=""
  [ "$status" -eq 0 ] || fail "exit status $status after closing"
}

# First start: nothing saved, so the configured size.
start
title="$(xprop -id "$wid" _NET_WM_NAME | sed -n 's/.* = "\(.*\)"$/\1/p')"
[ "$title" = "vantrel" ] || fail "window title '$title'"
[ "$(size_of "$wid")" = "1280x850" ] || fail "window size $(size_of "$wid")"
xprop -id "$wid" WM_NORMAL_HINTS | grep -q "minimum size: 840 by 640" || fail "minimum size: $(xprop -id "$wid" WM_NORMAL_HINTS)"

# The page asks the shell for the logbooks as soon as it runs: the whole road from the page's
# bridge through the worker pool to the backend and back.
for _ in $(seq 150); do
  grep -qx "logbooks" "$tmp/journal" 2>/dev/null && break
  sleep 0.2
done
grep -qx "logbooks" "$tmp/journal" 2>/dev/null || fail "the page never reached the backend"
# The page may take a moment to paint on a loaded machine: look again for up to 20 seconds.
for _ in $(seq 40); do
  sleep 0.5
  import -window root "$tmp/screen.png"
  colours="$(identify -format '%k' "$tmp/screen.png")"
  background="$(identify -format '%[hex:p{8,600}]' "$tmp/screen.png")"
  [ "$colours" -gt 2 ] && [ "$background" = "F2F5F5" ] && break
done
[ "$colours" -gt 2 ] || fail "the screen is blank ($colours colours)"
# The page's own background, beside the workspace's panels: its style sheet came through the
# asset table with a CSS type.
[ "$background" = "F2F5F5" ] || fail "the page's background is #$background, its style sheet did not apply"
if [ -n "${VANTREL_E2E_SCREENSHOT:-}" ]; then cp "$tmp/screen.png" "$VANTREL_E2E_SCREENSHOT"; fi

stop
state="$tmp/data/.window-state.json"
[ -f "$state" ] || fail "no .window-state.json after closing"
grep -q '"width": 1280' "$state" && grep -q '"height": 850' "$state" || fail "state file: $(cat "$state")"
[ "$(grep -cx shutdown "$tmp/journal")" -eq 2 ] || fail "logbooks stopped $(grep -cx shutdown "$tmp/journal") times, not on close and on exit"

# Second start: the saved size comes back; one below the minimum is raised to it.
printf '{"main":{"width":1000,"height":700,"x":40,"y":30,"prev_x":40,"prev_y":30,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}}' >"$state"
start
[ "$(size_of "$wid")" = "1000x700" ] || fail "restored size $(size_of "$wid")"
stop
grep -q '"width": 1000' "$state" || fail "state after the second run: $(cat "$state")"

printf '{"main":{"width":300,"height":200,"x":0,"y":0}}' >"$state"
start
[ "$(size_of "$wid")" = "840x640" ] || fail "a saved size below the minimum gave $(size_of "$wid")"
stop

# The shipped program (logbooks, dispatcher, Secret Service): the window opens on an empty data
# folder and closes cleanly; the settings that once chose the stand-in change nothing. Without a
# session bus there is no credential store to start with.
if [ -n "$shipped" ] && [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  vantrel="$shipped"
  mkdir -p "$tmp/real"
  export VANTREL_DATA="$tmp/real" VANTREL_FAKE_BACKEND=1 VANTREL_FAKE_JOURNAL="$tmp/real-journal"
  start
  sleep 1
  stop
  [ -f "$tmp/real/.window-state.json" ] || fail "no .window-state.json with the real backend"
  [ ! -e "$tmp/real-journal" ] || fail "the shipped program ran the stand-in backend"
fi

echo "window end-to-end: passed"
