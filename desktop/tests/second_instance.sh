#!/bin/bash
# A second `vantrel` on a data folder another program holds opens nothing there and exits with
# status 1 after saying that the logbooks are open in another window:
# - without a display, while another process holds the folder's lock: it writes nothing in the
#   folder;
# - on a virtual display, beside a running first window: the first one is asked to come to the
#   front, so the second ends at once without a window of its own, and the first goes on.
set -u
vantrel=$1
here=$(cd "$(dirname "$0")" && pwd)
export VANTREL_UPDATE_ENDPOINT=https://127.0.0.9:9/v1/latest VANTREL_DEFAULT_RELAYS=http://127.0.0.9:9/ LC_ALL=C
fail=0
refusal="are already open in another vantrel window"

if [ -z "${VANTREL_SECOND_DISPLAY:-}" ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  data="$tmp/data"
  mkdir -p "$data"
  : >"$data/.instance.lock"
  status=0
  flock -n "$data/.instance.lock" env -u DISPLAY -u WAYLAND_DISPLAY VANTREL_DATA="$data" "$vantrel" 2>"$tmp/err" || status=$?
  if [ "$status" != 1 ]; then echo "FAIL: exit status $status, expected 1"; fail=1; fi
  if ! grep -q "$refusal" "$tmp/err"; then echo "FAIL: no refusal on stderr:"; cat "$tmp/err"; fail=1; fi
  left=$(ls -A "$data")
  if [ "$left" != ".instance.lock" ]; then echo "FAIL: the folder holds: $left"; fail=1; fi
  if command -v Xvfb >/dev/null; then
    bash "$here/../../tools/virtual_display.sh" 1280x900x24 env VANTREL_SECOND_DISPLAY=1 bash "$0" "$vantrel" || fail=1
  else
    echo "no Xvfb: the part beside a running window is skipped"
  fi
  [ $fail = 0 ] && echo "second instance test passed"
  exit $fail
fi

# On the virtual display.
tmp=$(mktemp -d)
data="$tmp/data"
VANTREL_DATA="$data" "$vantrel" >"$tmp/first.out" 2>&1 &
first=$!
trap 'kill $first 2>/dev/null; wait $first 2>/dev/null; rm -rf "$tmp"' EXIT
# The first listens once its window is built: a socket of its own among the program's names
# (other programs' windows may be listening on theirs).
listening() {
  local inode
  for inode in $(ls -l /proc/$first/fd 2>/dev/null | sed -n 's/.*socket:\[\([0-9]*\)\].*/\1/p'); do
    awk -v i="$inode" '$7 == i && $8 ~ /org\.vantrel\.desktop/ { found = 1 } END { exit !found }' /proc/net/unix && return 0
  done
  return 1
}
for _ in $(seq 300); do
  listening && break
  sleep 0.1
done
status=0
timeout 20 env VANTREL_DATA="$data" "$vantrel" 2>"$tmp/err" || status=$?
if [ "$status" != 1 ]; then echo "FAIL: beside a window: exit status $status, expected 1 (124: it waited in a window)"; fail=1; fi
if ! grep -q "$refusal" "$tmp/err"; then echo "FAIL: beside a window: no refusal on stderr:"; cat "$tmp/err"; fail=1; fi
if ! kill -0 $first 2>/dev/null; then echo "FAIL: the first program ended:"; cat "$tmp/first.out"; fail=1; fi
exit $fail
