# Sourced by the benchmarks that drive the program's real window (window_bench.sh,
# call_key_bench.sh): the checks before a run, the private keyring session on a virtual display,
# the scratch folder and its clean-up, logbooks made through the request runner, and reading the
# marks the page notes (window_marks.cpp), and the processes' CPU time. Expects `here`, `shell`
# and `runner` set; the benchmark keeps the shell's process id in `pid` and its web processes'
# in `web`.
# shellcheck shell=bash disable=SC2154

# Fails unless the shell, the runner and the display tools are there; $1 is the shell's target.
window_require() {
  local program tool
  for program in "$shell" "$runner"; do
    [ -x "$program" ] || { echo "missing $program: ninja -C build $1 vantrel-request"; exit 2; }
  done
  for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "needs $tool"; exit 2; }
  done
}

# Runs the benchmark script $1 again with arguments $2… inside a private keyring session on a
# virtual display, unless it runs there already.
window_session() {
  if [ -z "${VANTREL_BENCH_SESSION:-}" ]; then
    local script="$1"
    shift
    # VANTREL_BENCH_DISPLAY=:N runs on that display, already started, instead of a private one.
    if [ -n "${VANTREL_BENCH_DISPLAY:-}" ]; then
      exec "$here/tools/with-keyring.sh" env DISPLAY="$VANTREL_BENCH_DISPLAY" VANTREL_BENCH_SESSION=1 bash "$script" "$@"
    fi
    exec "$here/tools/with-keyring.sh" "$here/tools/virtual_display.sh" 1600x1200x24 \
      env VANTREL_BENCH_SESSION=1 bash "$script" "$@"
  fi
}

# Makes the scratch folder `tmp` (named after $1), removed with the shell and the window manager
# on exit; starts openbox when installed and points the desktop's folders into the scratch.
window_scratch() {
  tmp="$(mktemp -d "/tmp/vantrel-$1.XXXXXX")"
  pid=""
  wm=""
  trap window_cleanup EXIT
  if command -v openbox >/dev/null; then
    openbox >/dev/null 2>&1 &
    wm=$!
  fi
  export XDG_DATA_HOME="$tmp/xdg-data" XDG_CACHE_HOME="$tmp/xdg-cache" XDG_CONFIG_HOME="$tmp/xdg-config"
  export NO_AT_BRIDGE=1 GDK_BACKEND=x11 LANG=C.UTF-8
  mkdir -p "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME"
}
# What the killed processes end with (143) is no result of the benchmark's: under set -e, a
# wait that gave it would be the script's own exit.
window_cleanup() {
  if [ -n "$pid" ] && kill "$pid" 2>/dev/null; then wait "$pid" 2>/dev/null || true; fi
  if [ -n "$wm" ] && kill "$wm" 2>/dev/null; then wait "$wm" 2>/dev/null || true; fi
  rm -rf "$tmp"
}

# A logbook in folder $1 made by bench_logbook.py (given arguments $2…: the count, its options),
# or, when $2 is "-", by the Python program on standard input (given arguments $3…), whose
# request lines the runner answers; the window opens 1200 × 1150, so the operating screen shows
# whole without scrolling.
window_logbook() {
  local folder="$1" program="$here/bench/bench_logbook.py"
  shift
  if [ "${1:-}" = - ]; then
    program=-
    shift
  fi
  mkdir -p "$folder"
  /usr/bin/python3 "$program" "$@" | "$runner" --data "$folder" >"$folder.prepared" 2>&1
  if grep -q '^{"error"' "$folder.prepared"; then
    echo "preparing $folder failed:"
    grep '^{"error"' "$folder.prepared" | head -3
    exit 1
  fi
  echo '{"main":{"width":1200,"height":1150,"x":0,"y":0,"prev_x":0,"prev_y":0,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}}' >"$folder/.window-state.json"
}

# Waits up to $3 seconds for $2 marks in file $1 whose name matches the pattern $4 whole.
await_marks() {
  local file="$1" count="$2" seconds="$3" name="$4"
  for _ in $(seq $((seconds * 20))); do
    [ "$(awk -v n="^($name)\$" '$1 ~ n' "$file" 2>/dev/null | wc -l)" -ge "$count" ] && return 0
    kill -0 "$pid" 2>/dev/null || { echo "the shell ended"; return 1; }
    sleep 0.05
  done
  return 1
}

# Clicks the place the page noted last for $3 in window $2, from marks file $1.
click() {
  local place
  place="$(awk -v want="at:$3:" 'index($1, want) == 1 { p = substr($1, length(want) + 1); sub(",", " ", p) } END { print p }' "$1")"
  [ -n "$place" ] || return 1
  # shellcheck disable=SC2086
  xdotool mousemove --window "$2" $place click 1
}

# The median of the numbers on standard input, "-" for none; the mean of the middle two is
# printed with the format $1 (whole milliseconds unless given).
# shellcheck disable=SC2120
median() {
  sort -n | awk -v even="${1:-%d\\n}" '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else printf even, (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Clock ticks (utime + stime) of the shell and of its web process together; of the processes
# $1… instead, when given.
ticks() {
  local total=0 p fields
  [ "$#" -gt 0 ] || set -- "$pid" $web
  for p in "$@"; do
    fields="$(sed 's/^.*) //' "/proc/$p/stat" 2>/dev/null)" || continue
    # After the name: field 3 is the state, so utime and stime (14, 15) are words 12 and 13.
    total=$((total + $(awk '{ print $12 + $13 }' <<<"$fields")))
  done
  echo "$total"
}
hz="$(getconf CLK_TCK)"
# CPU time in microseconds of the processes $1…, summed over their threads from the scheduler's
# own account (nanoseconds, where clock ticks come in tens of milliseconds: a burst of 20 keys
# of a few milliseconds each would be a handful of ticks).
cpu_us() {
  local p total=0 t
  for p in "$@"; do
    for t in /proc/"$p"/task/*/schedstat; do
      read -r t _ <"$t" 2>/dev/null || continue
      total=$((total + t / 1000))
    done
  done
  echo "$total"
}
# The processes below process $1, all generations.
descendants() {
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}
# With VANTREL_BENCH_CPUS set (a taskset list, e.g. 12-14), puts the shell $pid, everything below
# it (its web and network processes), the window manager and the virtual display's server on those
# processors only, so that a key's work meets the same processors and caches from round to round
# and the machine's other work does not move it between them.
window_pin() {
  [ -n "${VANTREL_BENCH_CPUS:-}" ] || return 0
  local p a=$$ x
  local all=("$pid" $(descendants "$pid"))
  [ -n "${wm:-}" ] && all+=("$wm")
  # The display's server is a child of one of this script's forebears (virtual_display.sh).
  for _ in 1 2 3 4 5 6; do
    a="$(awk '{ print $4 }' /proc/"$a"/stat 2>/dev/null)" || break
    [ -n "$a" ] && [ "$a" -gt 1 ] || break
    for x in $(cat /proc/"$a"/task/*/children 2>/dev/null); do
      [ "$(cat /proc/"$x"/comm 2>/dev/null)" = Xvfb ] && all+=("$x")
    done
  done
  # A process that ended since it was listed (a web process's short-lived helper) is passed
  # over: under set -e, taskset's refusal of it ended the whole walk.
  for p in "${all[@]}"; do taskset -a -p -c "$VANTREL_BENCH_CPUS" "$p" >/dev/null 2>&1 || true; done
}
now_ms() { date +%s%3N; }
# Whether window $1 is mapped and viewable.
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q IsViewable; }
# Closes window $1 of the shell $pid with $closer (a window manager's close) and waits for the
# process to end. Appends one poll of the window's state to $tmp/poll, the close to the window
# gone to $tmp/gone and to the process's end to $tmp/ended, and leaves those two in $gone and
# $ended.
window_close_timed() {
  local window="$1" polled asked
  polled="$(now_ms)"
  viewable "$window"
  echo "$(($(now_ms) - polled))" >>"$tmp/poll"
  asked="$(now_ms)"
  "$closer" "$window"
  gone=""
  while kill -0 "$pid" 2>/dev/null; do
    if [ -z "$gone" ] && ! viewable "$window"; then gone="$(($(now_ms) - asked))"; fi
    sleep 0.02
  done
  ended="$(($(now_ms) - asked))"
  wait "$pid" || true
  pid=""
  gone="${gone:-$ended}"
  echo "$gone" >>"$tmp/gone"
  echo "$ended" >>"$tmp/ended"
}
# Waits until the two processes have been idle for two seconds in a row (in each, no more than
# $1 ticks over what they spend idle) and prints the milliseconds from $2 to the end of the work.
settle() {
  local idle="$1" since="$2" last now quiet=0
  last="$(ticks)"
  for _ in $(seq 180); do
    sleep 1
    now="$(ticks)"
    if [ $((now - last)) -le "$idle" ]; then quiet=$((quiet + 1)); else quiet=0; fi
    last="$now"
    [ "$quiet" -ge 2 ] && break
  done
  echo $(($(now_ms) - since))
}

# Brings window $1 to the front with the keyboard's focus, with or without a window manager.
window_front() {
  xdotool windowactivate --sync "$1" >/dev/null 2>&1 && return 0
  xdotool windowraise "$1" >/dev/null 2>&1 || true
  xdotool windowfocus --sync "$1" >/dev/null 2>&1 || xdotool windowfocus "$1" >/dev/null 2>&1 || true
}

# The program's own window of process $1 once it shows, looked for $2 times $3 s apart: prints
# its id, or nothing when it never showed.
window_of() {
  local id=""
  for _ in $(seq "$2"); do
    id="$(xdotool search --all --onlyvisible --pid "$1" --name '^vantrel$' 2>/dev/null | head -n1 || true)"
    [ -n "$id" ] && break
    sleep "$3"
  done
  printf '%s' "$id"
}

# Starts the shell on the logbook folder $1 with its marks going to file $2, once its entry form
# is there: sets `pid`, `web`, `window` (the window's id) and `idle_rate` (the ticks a second the
# two spend doing nothing), after the backend has settled.
window_start() {
  local folder="$1" marks="$2"
  VANTREL_DATA="$folder" VANTREL_BENCH_MARKS="$marks" "$shell" >"$tmp/shell.out" 2>&1 &
  pid=$!
  if ! await_marks "$marks" 1 120 "at:qth:[0-9,]*"; then
    echo "no entry form within 120 s"; tail -5 "$tmp/shell.out"; exit 1
  fi
  web=""
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
    [ "$(cat "/proc/$child/comm" 2>/dev/null)" = WebKitWebProces ] && web="$web $child"
  done
  [ -n "$web" ] || { echo "no web process under the shell"; exit 1; }
  # The program's own window (a benchmark build may open others beside it).
  window="$(xdotool search --all --onlyvisible --pid "$pid" --name '^vantrel$' 2>/dev/null | head -n1)"
  window_front "$window"
  # A large logbook keeps the backend busy for a while after opening (its index, the recent
  # rows): until then nothing typed can be told from that.
  local a b
  for _ in $(seq 300); do
    a="$(ticks)"
    sleep 2
    b="$(ticks)"
    [ $((b - a)) -le $((2 * hz / 10)) ] && break
  done
  # What the two spend doing nothing (the clock ticks every second), in ticks a second.
  a="$(ticks)"
  sleep 4
  b="$(ticks)"
  idle_rate="$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", (b - a) / 4 }')"
}
