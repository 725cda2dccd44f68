#!/usr/bin/env bash
# The operating entry in the program's real window on a virtual display, with the real backend,
# keys and presses from xdotool; fails (exit 1) when either check fails:
#   - the Save QSO button's place before "Clear? Click again", while it stands, and after it falls
#     back by itself (4 s) and with Escape;
#   - R rounds (default 3) of the entry's fields typed at 25 ms a key, each followed at once by a
#     press on the next field, then Enter: the contact stored holds every field as typed.
# VANTREL_CHECK_SLOW=1 runs the second check with the shell and its web processes on one processor
# beside a busy loop, so that the web view falls behind the keys as on a loaded machine;
# VANTREL_CHECK_SHOTS=<folder> keeps a screenshot of the window after each round there.
#
#   ninja -C build vantrel-call-key-bench vantrel-request
#   bash bench/entry_window_check.sh [R] [N contacts, default 2000]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-3}"
count="${2:-2000}"
shell="${VANTREL_BENCH_SHELL:-$here/build/vantrel-call-key-bench}"
runner="${VANTREL_BENCH_RUNNER:-$here/build/vantrel-request}"
. "$here/bench/window_session.sh"
window_require vantrel-call-key-bench
window_session "$0" "$rounds" "$count"
window_scratch entry-window-check
busy=""
stop_busy() { [ -n "$busy" ] && kill "$busy" 2>/dev/null; busy=""; }
trap 'stop_busy; window_cleanup' EXIT

window_logbook "$tmp/log" "$count" --logbook Check --my-grid JO82LK --band 20m --grid JO62

marks="$tmp/marks"
window_start "$tmp/log" "$marks"
wid="$window"
window_front "$wid"
failed=0
saved_place() { awk '$1 ~ /^save:/ { p = $1 } END { print p }' "$marks"; }
# The place part (left,top,width,height) of a save note.
place_of() { sed 's/^save:\([^:]*\):.*/\1/' <<<"$1"; }
label_of() { sed 's/^save:[^:]*://' <<<"$1"; }
# Waits until the clear button asks again ($1 "armed": its label has more than one word) or
# not ("plain").
wait_label() {
  local label
  for _ in $(seq 100); do
    label="$(label_of "$(saved_place)")"
    if [ "$1" = armed ] && [[ "$label" == *_* ]]; then return 0; fi
    if [ "$1" = plain ] && [[ "$label" != *_* ]]; then return 0; fi
    sleep 0.1
  done
  return 1
}

# --- The save button's place ------------------------------------------------------------
click "$marks" "$wid" call
xdotool type --delay 25 SP3KEY
sleep 1
before="$(saved_place)"
for way in wait escape; do
  click "$marks" "$wid" clear
  wait_label armed || { echo "FAIL: the clear button did not ask again"; failed=1; }
  armed="$(saved_place)"
  if [ "$way" = escape ]; then
    sleep 0.5
    xdotool key Escape
  fi
  wait_label plain || { echo "FAIL: the clear button did not fall back ($way)"; failed=1; }
  after="$(saved_place)"
  printf 'save button (left,top,width,height) with "%s": %s; "%s": %s; fallen back (%s) "%s": %s\n' \
    "$(label_of "$before")" "$(place_of "$before")" "$(label_of "$armed")" "$(place_of "$armed")" "$way" \
    "$(label_of "$after")" "$(place_of "$after")"
  if [ "$(place_of "$before")" != "$(place_of "$armed")" ] || [ "$(place_of "$before")" != "$(place_of "$after")" ]; then
    echo "FAIL: the save button moved"
    failed=1
  fi
done
# Emptied for the typing.
click "$marks" "$wid" clear
sleep 0.3
click "$marks" "$wid" clear
sleep 1

# --- Fields typed at 25 ms a key, each followed at once by a press on the next -------------
if [ "${VANTREL_CHECK_SLOW:-}" = 1 ]; then
  for p in "$pid" $web; do taskset -a -p -c 0 "$p" >/dev/null; done
  taskset -c 0 sh -c 'while :; do :; done' &
  busy=$!
fi
CALLS=(VK2ABC ZL1XYZ JA1QRP W1AW K9ABC)
# The fields in order (after the call) and what each gets; the reports are chosen whole first.
texts() {
  local call="$1"
  printf '%s\n' "$call" 579 559 Sydney QF56 Bob "QSB on 20"
}
stored() {
  printf '%s\n' '{"command":"rows","page":"active","query":"","sort":"time","descending":true,"offset":0,"limit":1}' |
    "$runner" --data "$tmp/log" 2>/dev/null | /usr/bin/python3 -c '
import json, sys
for line in sys.stdin:
    reply = json.loads(line)
    rows = reply.get("ok", reply).get("rows", [])
    if rows:
        q = rows[0]["variants"][0]["change"]["qso"]
        f = q.get("fields", {})
        print("|".join([q["call"], q["rst_sent"], q["rst_rcvd"], f.get("QTH", ""), q.get("gridsquare", ""), f.get("NAME", ""), q.get("comment", "")]))
'
}
for round in $(seq "$rounds"); do
  call="${CALLS[$(((round - 1) % ${#CALLS[@]}))]}"
  mapfile -t want < <(texts "$call")
  click "$marks" "$wid" field0
  sleep 0.5
  for i in "${!want[@]}"; do
    [ "$i" -gt 0 ] && xdotool key ctrl+a
    xdotool type --delay 25 "${want[$i]}"
    next=$((i + 1))
    if [ "$next" -lt "${#want[@]}" ]; then click "$marks" "$wid" "field$next"; fi
  done
  xdotool key Return
  expected="$(IFS='|'; echo "${want[*]}")"
  got=""
  for _ in $(seq 100); do
    got="$(stored)"
    [[ "$got" == "$call|"* ]] && break
    sleep 0.2
  done
  [ -n "${VANTREL_CHECK_SHOTS:-}" ] && mkdir -p "$VANTREL_CHECK_SHOTS" && import -window root "$VANTREL_CHECK_SHOTS/entry-round-$round.png"
  if [ "$got" = "$expected" ]; then
    echo "round $round: stored as typed: $got"
  else
    echo "FAIL round $round: typed $expected, stored $got"
    failed=1
  fi
  sleep 2
done
stop_busy
[ -n "${VANTREL_CHECK_MARKS:-}" ] && cp "$marks" "$VANTREL_CHECK_MARKS"
[ "$failed" = 0 ] && echo "entry window check: passed" || echo "entry window check: FAILED"
exit "$failed"
