#!/usr/bin/env bash
# The shell's window under load on a virtual display, with the thread check preloaded: on its
# first load the page starts a long task and 1500 requests and reloads while they are answered;
# on the second it sends 4000 quick requests, refused and inline commands among them, while one
# task raises 1500 change and progress notices and another holds a worker. Every call must be
# answered, every notice arrive, and no toolkit object be touched off the UI thread. Closed, the
# window goes while the backend's stop hangs, and the program ends with exit status 0 all the
# same, once its stop's bound has passed. Several runs, each bounded in time.
#
#   window_stress_e2e.sh <vantrel-window-stress> <shell_x11_close> <ui_thread_check.so> [runs]
set -euo pipefail
program="$1"
closer="$2"
check="$3"
runs="${4:-3}"

. "$(dirname "$0")/e2e_support.sh"
require_tools Xvfb xdotool
e2e_on_display 1280x900x24 "$0" "$@"

e2e_scratch
fail() {
  echo "FAIL: $*"
  echo "--- program output"; tail -40 "$tmp/out" 2>/dev/null || true
  exit 1
}
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
# An ASan build of the shell loads its runtime first; the check then comes after it.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}verify_asan_link_order=0"

# The program with the check preloaded, and nothing else started here.
printf '#!/bin/sh\nLD_PRELOAD="%s${LD_PRELOAD:+:$LD_PRELOAD}" exec "%s"\n' "$check" "$program" >"$tmp/checked"
chmod +x "$tmp/checked"

for run in $(seq "$runs"); do
  mkdir -p "$tmp/$run/data" "$tmp/$run/xdg"
  report="$tmp/$run/report"
  export VANTREL_DATA="$tmp/$run/data" VANTREL_STRESS_REPORT="$report"
  export XDG_DATA_HOME="$tmp/$run/xdg" XDG_CACHE_HOME="$tmp/$run/xdg/cache" XDG_CONFIG_HOME="$tmp/$run/xdg/config"
  started=$(date +%s)
  open_window "$tmp/checked"
  grep -q ui_thread_check "/proc/$pid/maps" || fail "the thread check is not loaded"
  for _ in $(seq 600); do
    grep -q '^\(done\|fail\)' "$report" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || fail "run $run: the program ended under load"
    sleep 0.1
  done
  line="$(grep '^\(done\|fail\)' "$report" 2>/dev/null | head -n1 || true)"
  [ -n "$line" ] || fail "run $run: the page reported nothing in 60 s"
  echo "run $run: $line"
  case "$line" in done*) ;; *) fail "run $run: $line" ;; esac
  field() { sed -n "s/.* $1=\([0-9]*\).*/\1/p" <<<"$line"; }
  [ "$(field answered)" = 4060 ] || fail "run $run: $(field answered) of 4060 calls answered as they should be"
  [ "$(field wrong)" = 0 ] || fail "run $run: $(field wrong) calls answered wrongly"
  [ "$(field raised)" = 1500 ] || fail "run $run: the long task raised $(field raised) notices"
  [ "$(field changes)" = 1500 ] && [ "$(field progress)" = 1500 ] ||
    fail "run $run: $(field changes) change and $(field progress) progress notices of 1500 arrived"
  "$closer" "$wid"
  unmapped=""
  for _ in $(seq 150); do
    if [ -z "$unmapped" ] && ! xwininfo -id "$wid" 2>/dev/null | grep -q IsViewable && kill -0 "$pid" 2>/dev/null; then
      unmapped=1
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "run $run: the program did not end within 15 s of its window's close, its stop hanging"
  [ -n "$unmapped" ] || fail "run $run: the window stayed on the screen while the backend stopped"
  grep -q "the background work did not stop within" "$tmp/out" || fail "run $run: the program did not say that it ended before its stop"
  status=0
  wait "$pid" || status=$?
  pid=""
  [ "$status" -eq 0 ] || fail "run $run: exit status $status"
  ! grep -q "ui-thread check\|off the UI thread\|ERROR: AddressSanitizer\|pas panic" "$tmp/out" ||
    fail "run $run: $(grep -m1 "ui-thread check\|off the UI thread\|ERROR: AddressSanitizer\|pas panic" "$tmp/out")"
  echo "run $run: closed cleanly after $(($(date +%s) - started)) s"
done
echo "window stress: passed"
