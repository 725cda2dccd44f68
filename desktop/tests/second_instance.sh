#!/bin/bash
# A second `vantrel` on a data folder whose lock another program holds says that the logbooks
# are open in another window, exits with status 1 and writes nothing in the folder. No display
# is needed: the refusal comes before the window.
set -u
vantrel=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
data="$tmp/data"
mkdir -p "$data"
: >"$data/.instance.lock"
status=0
flock -n "$data/.instance.lock" \
  env -u DISPLAY -u WAYLAND_DISPLAY LC_ALL=C VANTREL_DATA="$data" VANTREL_UPDATE_ENDPOINT=https://127.0.0.9:9/v1/latest \
  "$vantrel" 2>"$tmp/err" || status=$?
fail=0
if [ "$status" != 1 ]; then echo "FAIL: exit status $status, expected 1"; fail=1; fi
if ! grep -q "are already open in another vantrel window" "$tmp/err"; then
  echo "FAIL: no refusal on stderr:"; cat "$tmp/err"; fail=1
fi
left=$(ls -A "$data")
if [ "$left" != ".instance.lock" ]; then echo "FAIL: the folder holds: $left"; fail=1; fi
[ $fail = 0 ] && echo "second instance test passed"
exit $fail
