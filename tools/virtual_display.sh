#!/usr/bin/env bash
# Runs a command on a private virtual X display and ends the display with it.
#
#   virtual_display.sh <width>x<height>x<depth> <command> [args…]
#
# Xvfb picks a free display number itself (-displayfd), so two tests, or one starting while the
# last one's server is still going down, never share a display; and the server is waited for
# before the next test can start.
set -euo pipefail
screen="$1"
shift
dir="$(mktemp -d)"
xvfb=""
finish() {
  if [ -n "$xvfb" ] && kill -0 "$xvfb" 2>/dev/null; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap finish EXIT
# -noreset: without it the server starts over each time its last client leaves, and a program
# started in that moment (the next window of a test) finds no display.
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/log" &
xvfb=$!
number=""
for _ in $(seq 200); do
  number="$(tr -dc '0-9' <"$dir/display" 2>/dev/null || true)"
  if [ -n "$number" ] && grep -q $'\n' "$dir/display" 2>/dev/null; then break; fi
  number=""
  kill -0 "$xvfb" 2>/dev/null || { echo "the virtual display did not start:"; cat "$dir/log"; exit 1; }
  sleep 0.1
done
[ -n "$number" ] || { echo "the virtual display did not start in 20 s"; cat "$dir/log"; exit 1; }
# The server takes local clients without a cookie; an inherited one would only be refused.
unset XAUTHORITY
export DISPLAY=":$number"
# A client must get through before the command starts: a loaded machine can be slow to let one in.
for _ in $(seq 200); do
  xprop -root >/dev/null 2>&1 && break
  kill -0 "$xvfb" 2>/dev/null || { echo "the virtual display ended:"; cat "$dir/log"; exit 1; }
  sleep 0.1
done
xprop -root >/dev/null 2>&1 || { echo "the virtual display takes no clients after 20 s"; cat "$dir/log"; exit 1; }
status=0
"$@" || status=$?
exit "$status"
