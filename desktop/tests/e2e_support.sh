# Helpers of the shell's end-to-end scripts, sourced by them. open_window needs the script's
# $tmp and its fail().

# The program started here reaches only loopback: its update check and default relays go to a
# closed port unless the caller set them.
export VANTREL_UPDATE_ENDPOINT="${VANTREL_UPDATE_ENDPOINT:-https://127.0.0.9:9/v1/latest}"
export VANTREL_DEFAULT_RELAYS="${VANTREL_DEFAULT_RELAYS:-http://127.0.0.9:9/}"

# Ends the script with the skip status 77 unless every named tool is installed.
require_tools() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "skipped: $tool is not installed"
      exit 77
    fi
  done
}

# Ends the script with the skip status 77 without the session bus the credential store needs.
require_session_bus() {
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    echo "skipped: no session bus for the credential store (run under tools/with-keyring.sh)"
    exit 77
  fi
}

# A window manager, as on a desktop, when one is installed: it gives the window the focus.
# start_wm sets $wm to it; stop_wm ends it (for the script's exit trap).
wm=""
start_wm() {
  if command -v openbox >/dev/null; then
    openbox >/dev/null 2>&1 &
    wm=$!
  fi
}
stop_wm() { if [ -n "$wm" ] && kill "$wm" 2>/dev/null; then wait "$wm" 2>/dev/null || true; fi; }

# Starts the given program with its output in $tmp/out, sets $pid to it and $wid to its window
# once that is visible.
open_window() {
  "$1" >"$tmp/out" 2>&1 &
  pid=$!
  wid=""
  for _ in $(seq 150); do
    wid="$(xdotool search --onlyvisible --pid "$pid" --name '^vantrel$' 2>/dev/null | head -n1 || true)"
    [ -n "$wid" ] && break
    kill -0 "$pid" 2>/dev/null || fail "the program ended before its window appeared"
    sleep 0.2
  done
  [ -n "$wid" ] || fail "no window appeared"
}

# Runs the calling script (its path and arguments given) again on a private virtual display of
# the given size, unless it runs on one already.
e2e_on_display() {
  local screen="$1"
  shift
  if [ -z "${VANTREL_E2E_DISPLAY:-}" ]; then
    exec bash "$(dirname "${BASH_SOURCE[0]}")/../../tools/virtual_display.sh" "$screen" env VANTREL_E2E_DISPLAY=1 bash "$@"
  fi
}

# Makes the scratch folder $tmp, removed on exit after the program $pid, if still running, ends.
e2e_scratch() {
  tmp="$(mktemp -d)"
  pid=""
  trap e2e_cleanup EXIT
}
e2e_cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  # A web process that outlives the window may still be writing its shader cache: try again.
  for _ in 1 2 3 4 5; do
    rm -rf "$tmp" 2>/dev/null && return 0
    sleep 0.5
  done
  rm -rf "$tmp" || true
}
