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
