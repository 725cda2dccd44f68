#!/usr/bin/env bash
# Closing the program's window on a virtual display with the real backend, on a logbook of N
# contacts (default 300000), R rounds (default 3): from the close request (WM_DELETE_WINDOW, as a
# window manager sends it) to the window gone from the screen, and to the process's end, against
# the time one poll of the window's state takes. Medians at the end. Build first:
#
#   ninja -C build vantrel vantrel-request shell_x11_close
#   bash bench/window_close_bench.sh [N] [R]
#
# Needs Xvfb, xdotool and xwininfo; runs in a private keyring session and reaches only loopback.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
contacts="${1:-300000}"
rounds="${2:-3}"
shell="${VANTREL_BENCH_SHELL:-$here/build/vantrel}"
runner="${VANTREL_BENCH_RUNNER:-$here/build/vantrel-request}"
closer="$here/build/tests/shell_x11_close"
. "$here/bench/window_session.sh"
window_require vantrel
window_session "$0" "$@"
window_scratch window-close-bench
export VANTREL_UPDATE_ENDPOINT=https://127.0.0.9:9/v1/latest VANTREL_DEFAULT_RELAYS=http://127.0.0.9:9/

window_logbook "$tmp/log" "$contacts" --no-operating --band 20m

for round in $(seq "$rounds"); do
  VANTREL_DATA="$tmp/log" "$shell" >"$tmp/shell.out" 2>&1 &
  pid=$!
  wid="$(window_of "$pid" 600 0.1)"
  [ -n "$wid" ] || { echo "no window"; exit 1; }
  # Closed while the opening's work (the log's index) may still run, as an operator would.
  sleep 8
  window_close_timed "$wid"
  echo "round $round: window gone after $gone ms, process ended after $ended ms"
done
echo "close at $contacts contacts, medians of $rounds: window gone $(median <"$tmp/gone") ms," \
  "process ended $(median <"$tmp/ended") ms; one poll of the window $(median <"$tmp/poll") ms"
