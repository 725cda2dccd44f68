#!/usr/bin/env bash
# A pipe chosen as a program file, in the program's own window on a virtual display with the real
# backend, in English and in Polish: Programs → Add program → Choose file…, the file dialog
# answered with a FIFO that nobody ever writes to (VANTREL_DIALOG_ANSWERS). The dialog must say at
# once, in the interface's language, that a pipe is no regular file, and the page must go on
# taking presses: the next choice, a real file, is taken and named. Nothing may hold the pipe open
# meanwhile. Screenshots of the refusal and of the file taken go to VANTREL_E2E_SHOTS when set.
#
#   file_choice_e2e.sh <vantrel-call-key-bench> <vantrel-request> <shell_x11_close>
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
fail() {
  echo "FAIL ($language): $*"
  [ -z "$shots" ] || import -window root "$shots/file-choice-$language-failed.png" 2>/dev/null || true
  echo "--- marks"; grep -v "^damage" "$marks" | tail -30 2>/dev/null || true
  echo "--- program output"; tail -20 "$tmp/out" 2>/dev/null || true
  exit 1
}
export XDG_CACHE_HOME="$tmp/xdg-cache" XDG_CONFIG_HOME="$tmp/xdg-config"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11 LANG=C.UTF-8
mkdir -p "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME"

pipe="$tmp/club-pipe.yaml"
mkfifo "$pipe"
program="$tmp/club.yaml"
printf 'format: corbisk/2\nid: SP.club\nname: Club\nversion: 1\nrole: hunter\n' >"$program"

last_mark() { awk -v want="$1" 'index($1, want) == 1 { p = substr($1, length(want) + 1) } END { print p }' "$marks"; }
# Waits up to $2 seconds until the last mark named $1 matches the pattern $3.
await_mark() {
  for _ in $(seq $(($2 * 10))); do
    [[ "$(last_mark "$1")" =~ $3 ]] && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended"
    sleep 0.1
  done
  fail "no mark $1 matching $3: '$(last_mark "$1")'"
}
press() { xdotool mousemove --window "$wid" "$1" "$2" click 1; }
press_mark() {
  await_mark "at:$1:" 30 '^[0-9]+,[0-9]+$'
  read -r x y <<<"$(last_mark "at:$1:" | tr , ' ')"
  press "$x" "$y"
}
# Whether a reader holds the pipe open: a writer opening it without waiting finds one.
pipe_held() { /usr/bin/python3 -c 'import os,sys
try: os.close(os.open(sys.argv[1], os.O_WRONLY | os.O_NONBLOCK))
except OSError: sys.exit(1)' "$pipe"; }

for language in en pl; do
  data="$tmp/data-$language"
  marks="$tmp/marks-$language"
  answers="$tmp/answers-$language"
  mkdir -p "$data"
  echo '{"command":"init","name":"PC","join_device":false,"logbook":"Check","listener":false}' |
    "$runner" --data "$data" >"$tmp/prepared" 2>&1
  grep -q '^{"ok"' "$tmp/prepared" || fail "preparing the logbook: $(cat "$tmp/prepared")"
  echo '{"main":{"width":1200,"height":1000,"x":0,"y":0,"prev_x":0,"prev_y":0,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}}' >"$data/.window-state.json"
  # The first choice is the pipe, the next one the program file.
  printf '%s\n%s\n' "$pipe" "$program" >"$answers"
  if [ "$language" = pl ]; then words='to_potok_\(FIFO\),_a_nie_zwykły_plik'; else words='it_is_a_pipe_\(FIFO\),_not_a_regular_file'; fi
  export XDG_DATA_HOME="$tmp/xdg-data-$language"
  mkdir -p "$XDG_DATA_HOME"
  VANTREL_DATA="$data" VANTREL_BENCH_MARKS="$marks" VANTREL_DIALOG_ANSWERS="$answers" open_window "$shell"
  bare="$(xdotool search --all --onlyvisible --pid "$pid" --name '^vantrel-bare-field$' 2>/dev/null | head -n1 || true)"
  wid="$(xdotool search --all --onlyvisible --pid "$pid" --name '^vantrel$' 2>/dev/null | grep -vx "${bare:-none}" | head -n1 || true)"
  [ -n "$wid" ] || fail "the program's window is gone"
  xdotool windowactivate --sync "$wid" >/dev/null 2>&1 || true
  # The top bar settles once the entry is drawn (its buttons move over when the logbook's menu
  # comes in).
  await_mark at:save: 60 '^[0-9]+,[0-9]+$'
  sleep 1
  if [ "$language" = pl ]; then
    # The interface's language, chosen in the top bar's menu; it speaks it once the entry's
    # clear button's label says so.
    press_mark language
    press_mark pl
    await_mark save: 10 ':Wyczyść$'
  fi
  press_mark programs
  press_mark add-program
  press_mark file-choose
  # Refused at once: the shell reads the file, the page never opens it.
  await_mark file-alert: 15 "$words"
  alert="$(last_mark file-alert:)"
  [[ "$alert" == *"$pipe"* ]] || fail "the refusal does not name the pipe: $alert"
  [ -z "$shots" ] || import -window root "$shots/file-choice-$language-pipe.png"
  pipe_held && fail "something holds the pipe open for reading"
  # The page goes on: the next press chooses the program file, which it names.
  press_mark file-choose
  await_mark file-chosen: 15 'club\.yaml$'
  [ -z "$shots" ] || import -window root "$shots/file-choice-$language-chosen.png"
  echo "$language: the pipe refused ($alert); then $(last_mark file-chosen:)"

  "$closer" "$wid"
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
done
echo "file choice end-to-end: passed"
