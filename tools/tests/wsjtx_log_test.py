#!/usr/bin/python3
"""A log written by WSJT-X itself imports whole: WSJT-X (Debian wsjtx) runs on a virtual display with
a throw-away configuration holding its own call and grid; one contact is logged through its Log QSO
dialog with xdotool; its wsjtx_log.adi then goes through import_adif (dry run and import) and the
contact is read back with `rows`.
With `listener`, WSJT-X sends the contact to the runner's WSJT-X listener on loopback instead, with a
name and a comment in Polish letters typed into the dialog: the contact is stored with them whole,
though WSJT-X's own Logged ADIF has "?" in their place.
Exits 77 (skipped) when WSJT-X, Xvfb or xdotool is missing.
usage: wsjtx_log_test.py RUNNER [import|listener]"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

RUNNER = sys.argv[1]
GROUP = sys.argv[2] if len(sys.argv) > 2 else "import"
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import service_support  # noqa: E402
from service_support import check  # noqa: E402

CALL, GRID = "SP9XYZ", "JO91ab"
DX, DX_GRID, SENT, RCVD = "DL1ABC", "JO62", "-05", "+02"
NAME, COMMENT = "Łukasz Żółć", "żółw ąę café"

# Drives WSJT-X on the display the caller gives: the DX call and grid typed in the main window,
# then the Log QSO dialog with both reports, confirmed with OK. Positions are on the screen: without
# a window manager both windows open at the top left of the display.
DRIVER = r'''
set -eu
# The Polish keyboard holds the letters typed below, so xdotool need not remap a spare key for each
# (a remapped key can reach the window after the map moved on, and the letter is lost).
setxkbmap pl 2>/dev/null || true
# In a process group of its own, so that its jt9 goes with it: a jt9 left behind keeps the shared
# memory of its rig name, and the next WSJT-X under that name would not start.
setsid wsjtx -r "$RIG" >"$WORK/wsjtx.out" 2>&1 &
pid=$!
echo $pid >"$WORK/wsjtx.pid"
finish() {
  kill -- -$pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
}
trap finish EXIT
main=""
for i in $(seq 1 240); do
  main=$(xdotool search --name "^WSJT-X - $RIG   v" 2>/dev/null | head -1 || true)
  [ -n "$main" ] && break
  sleep 0.25
done
if [ -z "$main" ]; then
  echo "no main window; the windows shown:" >&2
  for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do xdotool getwindowname "$w" >&2 || true; done
  cat "$WORK/wsjtx.out" >&2
  exit 1
fi
sleep 8
click() { xdotool mousemove "$2" "$3" click 1; sleep 0.3; }
click "$main" 176 527
xdotool type --delay 40 "$DX"
xdotool key Tab
xdotool type --delay 40 "$DX_GRID"
sleep 0.5
click "$main" 134 415
dialog=""
for i in $(seq 1 60); do
  dialog=$(xdotool search --name " - Log QSO$" 2>/dev/null | head -1 || true)
  [ -n "$dialog" ] && break
  sleep 0.25
done
[ -n "$dialog" ] || { echo "no Log QSO dialog" >&2; exit 1; }
sleep 1
click "$dialog" 139 143
xdotool type --delay 40 -- "$SENT"
click "$dialog" 202 143
xdotool type --delay 40 -- "$RCVD"
if [ -n "${NAME:-}" ]; then
  click "$dialog" 366 143
  xdotool type --delay 60 -- "$NAME"
  click "$dialog" 222 205
  xdotool type --delay 60 -- "$COMMENT"
fi
sleep 0.3
click "$dialog" 305 329
for i in $(seq 1 60); do
  [ -s "$LOG" ] && grep -qi "<eor>" "$LOG" && break
  sleep 0.25
done
sleep 1
'''


def typed_whole(text):
    """Whether WSJT-X's own log holds the name and comment as typed, letter for letter: WSJT-X
    keeps only ASCII there, writing "?" or U+FFFD for any other letter. xdotool types a letter
    missing from the keyboard map by remapping a spare key for it, and on a loaded machine the
    window may read that key after the map moved on: the letter is lost before WSJT-X sees it,
    which says nothing of the listener."""
    def pattern(value):
        return b"".join(re.escape(c.encode()) if ord(c) < 128 else b"(?:\\?|\xef\xbf\xbd|[\x80-\xff])"
                        for c in value)
    return all(re.search(b">" + pattern(v) + b"[ <]", text) for v in (NAME, COMMENT))


def main():
    if not all(shutil.which(p) for p in ("wsjtx", "Xvfb", "xdotool")):
        print("skipped: needs wsjtx, Xvfb and xdotool")
        return 77
    listener = GROUP == "listener"
    for attempt in range(3):
        work, r, log, raw = drive_wsjtx(listener)
        if raw is None:
            return 1
        if not listener or typed_whole(raw) or attempt == 2:
            return check_contact(listener, work, r, log, raw)
        print("the typed letters did not all reach WSJT-X; typing again:", raw.split(b"<eoh>")[-1], file=sys.stderr)
        r.close()
        shutil.rmtree(work, ignore_errors=True)


def drive_wsjtx(listener):
    """WSJT-X run on a virtual display and its Log QSO dialog filled in: the work folder, the runner,
    WSJT-X's log and its bytes (None when it wrote none)."""
    work = tempfile.mkdtemp()
    # A rig name of this run's own: WSJT-X keys its shared memory and its folders by it.
    rig = "vt%d" % os.getpid()
    home = os.path.join(work, "home")
    os.makedirs(os.path.join(home, ".config"))
    r = service_support.Runner(tempfile.mkdtemp())
    _, out = r.send({"command": "init", "name": "PC", "join_device": False})
    check("ok" in out, "init")
    port = service_support.free_udp_port()
    with open(os.path.join(home, ".config", "WSJT-X - %s.ini" % rig), "w") as f:
        f.write("[Configuration]\nMyCall=%s\nMyGrid=%s\n" % (CALL, GRID))
        if listener:
            f.write("UDPServer=127.0.0.1\nUDPServerPort=%d\n" % port)
    if listener:
        _, out = r.send({"command": "wsjtx", "preferences": {"enabled": True, "port": port}})
        check("ok" in out, "the listener starts: %r" % out)
    log = os.path.join(home, ".local", "share", "WSJT-X - %s" % rig, "wsjtx_log.adi")
    env = {k: v for k, v in os.environ.items() if k not in service_support.PROXY_VARIABLES}
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"), XDG_RUNTIME_DIR=work, WORK=work, LOG=log, RIG=rig,
               DX=DX, DX_GRID=DX_GRID, SENT=SENT, RCVD=RCVD, **({"NAME": NAME, "COMMENT": COMMENT} if listener else {}))
    env.pop("DISPLAY", None)
    driver = os.path.join(work, "drive.sh")
    with open(driver, "w") as f:
        f.write(DRIVER)
    display = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "virtual_display.sh")
    run = subprocess.run(["bash", display, "1280x1024x24", "bash", driver], env=env,
                         capture_output=True, text=True, timeout=180)
    if os.path.exists(os.path.join(work, "wsjtx.pid")):
        with open(os.path.join(work, "wsjtx.pid")) as f:
            service_support.remove_shared_memory({int(f.read())})
    if run.returncode != 0 or not os.path.exists(log):
        print("WSJT-X did not write its log:", run.stdout, run.stderr, file=sys.stderr)
        return work, r, log, None
    with open(log, "rb") as f:
        return work, r, log, f.read()


def check_contact(listener, work, r, log, raw):
    text = raw.decode("utf-8", "replace")
    print(text)

    check("<station_callsign:6>%s" % CALL in text, "WSJT-X wrote its own call")
    if listener:
        end = time.monotonic() + 30
        rows = []
        while time.monotonic() < end and not rows:
            _, out = r.send({"command": "rows", "page": "active", "sort": "time", "limit": 10})
            rows = out["ok"]["rows"]
            if not rows:
                time.sleep(0.2)
        check(len(rows) == 1, "one contact from the listener")
        if rows:
            q = rows[0]["variants"][0]["change"]["qso"]
            check((q["call"], q.get("fields", {}).get("NAME"), q["comment"]) == (DX, NAME, COMMENT),
                  "the letters kept whole: %r" % q)
        check("ukasz" in text, "WSJT-X's own log has the name")
        r.close()
        shutil.rmtree(work, ignore_errors=True)
        return service_support.outcome("wsjtx log listener")
    for dry in (True, False):
        _, out = r.send({"command": "import_adif", "path": log, "dry_run": dry})
        summary = out.get("ok", {})
        check(summary.get("added") == 1 and summary.get("skipped") == [] and summary.get("unowned") == 0,
              "dry run %s: %r" % (dry, out))
    _, out = r.send({"command": "rows", "page": "active", "sort": "time", "limit": 10})
    rows = out["ok"]["rows"]
    check(len(rows) == 1, "one contact")
    q = rows[0]["variants"][0]["change"]["qso"]
    check((q["call"], q["band"], q["mode"], q["rst_sent"], q["rst_rcvd"], q["gridsquare"], q["station_callsign"],
           q["my_gridsquare"]) == (DX, "20m", "FT8", SENT, RCVD, DX_GRID, CALL, GRID), "contact %r" % q)
    freq = text.lower().split("<freq:")[1].split(">")[1].split()[0]
    whole, _, frac = freq.partition(".")
    check(q.get("frequency_hz") == int(whole) * 1000000 + int((frac + "000000")[:6]), "frequency %r" % q)
    r.close()
    shutil.rmtree(work, ignore_errors=True)
    return service_support.outcome("wsjtx log import")


sys.exit(main())
