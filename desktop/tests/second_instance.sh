#!/bin/bash
# A start that cannot go on exits with status 1 after saying why, on stderr and, where there is
# a display, in a small window of its own:
# - without a display, while another process holds the folder's lock: it writes nothing in the
#   folder; a data folder that cannot be made or written in gives one line;
# - on a virtual display, beside a running first window: the first one is asked to come to the
#   front and goes on; the second says that the logbooks are open there in its window, and ends
#   when that is closed. So does a start on a folder it cannot use.
# Both speak the language the operator last chose in the page (kept in the data folder), the
# locale's before any choice, and name a system failure in words.
# With VANTREL_START_SHOTS set to a folder, the windows are photographed into it.
#
#   second_instance.sh <vantrel> <shell_x11_close>
set -u
vantrel=$1
closer=$2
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
  # The operator's last choice of language, not the locale's, is the one the refusal speaks.
  printf '{"english":false}\n' >"$data/.language.json"
  status=0
  flock -n "$data/.instance.lock" env -u DISPLAY -u WAYLAND_DISPLAY VANTREL_DATA="$data" "$vantrel" 2>"$tmp/err" || status=$?
  if [ "$status" != 1 ]; then echo "FAIL: exit status $status, expected 1"; fail=1; fi
  if ! grep -q "są już otwarte w innym oknie vantrela" "$tmp/err"; then echo "FAIL: no Polish refusal on stderr:"; cat "$tmp/err"; fail=1; fi
  rm -f "$data/.language.json"
  # A folder under a file cannot be made; one without write permission (unless we are root, whom
  # permissions do not stop) cannot hold the lock.
  : >"$tmp/file"
  unusable=("$tmp/file/data")
  if [ "$(id -u)" != 0 ]; then
    mkdir -p "$tmp/read-only"
    chmod a-w "$tmp/read-only"
    unusable+=("$tmp/read-only")
  fi
  for folder in "${unusable[@]}"; do
    status=0
    env -u DISPLAY -u WAYLAND_DISPLAY VANTREL_DATA="$folder" timeout 20 "$vantrel" 2>"$tmp/err" || status=$?
    if [ "$status" != 1 ]; then echo "FAIL: on $folder: exit status $status, expected 1"; fail=1; fi
    if [ "$(wc -l <"$tmp/err")" != 1 ] || ! grep -q "^cannot start vantrel desktop: cannot .* the data folder $folder" "$tmp/err"; then
      echo "FAIL: on $folder, stderr is not one line on the data folder:"; cat "$tmp/err"; fail=1
    fi
  done
  chmod -R u+w "$tmp" 2>/dev/null
  if command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
    bash "$here/../../tools/virtual_display.sh" 1280x900x24 env VANTREL_SECOND_DISPLAY=1 bash "$0" "$vantrel" "$closer" || fail=1
  else
    echo "no Xvfb or xdotool: the part beside a running window is skipped"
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
# Starts the program on folder $2 and awaits its window saying why it cannot go on; photographs
# it as $1.png, closes it and checks the exit status and that stderr says $3.
refused_in_a_window() {
  local name=$1 folder=$2 said=$3 second wid="" status=0
  shift 3
  # What follows names a launcher to start the program through; it ends in the program's exec.
  VANTREL_DATA="$folder" "$@" "$vantrel" 2>"$tmp/err" &
  second=$!
  for _ in $(seq 150); do
    wid=$(xdotool search --all --onlyvisible --pid "$second" --name '^vantrel$' 2>/dev/null | head -n1)
    [ -n "$wid" ] && break
    kill -0 $second 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$wid" ]; then
    echo "FAIL: $name: no window said why the start cannot go on"; fail=1
  else
    if [ -n "${VANTREL_START_SHOTS:-}" ]; then
      sleep 0.5
      import -window root "$VANTREL_START_SHOTS/$name.png"
    fi
    "$closer" "$wid"
  fi
  for _ in $(seq 100); do
    kill -0 $second 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 $second 2>/dev/null; then
    echo "FAIL: $name: the program did not end when its window was closed"; fail=1
    kill $second
  fi
  wait $second || status=$?
  if [ "$status" != 1 ]; then echo "FAIL: $name: exit status $status, expected 1"; fail=1; fi
  if ! grep -q "$said" "$tmp/err"; then echo "FAIL: $name: stderr does not say '$said':"; cat "$tmp/err"; fail=1; fi
}

# The page keeps its language beside the window's state when it starts; once it has, the
# operator's choice is what a second start speaks in.
for _ in $(seq 150); do
  [ -f "$data/.language.json" ] && break
  sleep 0.1
done
printf '{"english":true}\n' >"$data/.language.json"
refused_in_a_window already-open "$data" "$refusal"
if ! kill -0 $first 2>/dev/null; then echo "FAIL: the first program ended:"; cat "$tmp/first.out"; fail=1; fi
printf '{"english":false}\n' >"$data/.language.json"
refused_in_a_window already-open-pl "$data" "są już otwarte w innym oknie vantrela"
: >"$tmp/file"
refused_in_a_window unusable-folder "$tmp/file/data" "^cannot start vantrel desktop: cannot create the data folder $tmp/file/data"
# A data folder on a read-only disk, where the operator last chose Polish: the window says so in
# Polish and in words, not in the system's English. The disk is a read-only tmpfs in a mount
# namespace of the program's own (skipped where none can be made).
if unshare -rm true 2>/dev/null; then
  mkdir -p "$tmp/read-only-disk"
  cat >"$tmp/read-only.sh" <<'LAUNCH'
mount -t tmpfs tmpfs "$VANTREL_DATA" && printf '{"english":false}\n' >"$VANTREL_DATA/.language.json" &&
  mount -o remount,ro "$VANTREL_DATA" && exec "$1"
LAUNCH
  refused_in_a_window read-only-pl "$tmp/read-only-disk" \
    "^cannot start vantrel desktop: nie można zapisywać w folderze danych $tmp/read-only-disk .*: dysk lub folder jest tylko do odczytu$" \
    unshare -rm sh "$tmp/read-only.sh"
else
  echo "no mount namespace: the read-only disk is skipped"
fi
exit $fail
