#!/usr/bin/python3
"""The LoTW upload through the real TQSL (Debian trustedqsl), given a station location and no
callsign certificate: TQSL signs nothing, the reply names the error and the contact keeps waiting.
TQSL wants a display even in batch mode, so the test starts an Xvfb of its own (on a free display)
and runs the request runner with no network at all (a network namespace of its own, as root).
usage: lotw_tqsl_test.py RUNNER"""
import json
import os
import shutil
import subprocess
import tempfile

from service_support import Runner, check, db_rows as rows, ok, outcome as finish

STATION_DATA = """<?xml version="1.0" encoding="UTF-8"?>
<StationDataFile>
  <StationData name="Home">
    <CALL>SP9XYZ</CALL>
    <DXCC>269</DXCC>
    <GRIDSQUARE>KO00</GRIDSQUARE>
  </StationData>
</StationDataFile>
"""


def start_xvfb():
    """Xvfb on the first free display; returns (process, display)."""
    read, write = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "640x480x24", "-nolisten", "tcp"],
                            pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        number = f.readline().strip()
    if not number:
        proc.kill()
        raise RuntimeError("Xvfb did not start")
    return proc, ":" + number


def main():
    tqsl = shutil.which("tqsl")
    if not tqsl:
        print("lotw_tqsl_test: TQSL (Debian trustedqsl) is not installed; tools/setup.sh installs it")
        return 1
    root = tempfile.mkdtemp(prefix="vantrel-tqsl-test-")
    home = os.path.join(root, "home")
    os.makedirs(os.path.join(home, ".tqsl"))
    with open(os.path.join(home, ".tqsl", "station_data"), "w") as f:
        f.write(STATION_DATA)
    tmp = os.path.join(root, "tmp")
    os.makedirs(tmp)
    xvfb, display = start_xvfb()
    env = {"HOME": home, "TMPDIR": tmp, "DISPLAY": display, "VANTREL_SERVICE_TIMEOUT_S": "120"}
    os.environ.pop("TQSLDIR", None)
    a = Runner(os.path.join(root, "a"), env=env, wrap=["unshare", "--net"])
    try:
        ok(a, {"command": "init", "name": "A", "join_device": False})
        ids = ok(a, {"fixture": "append", "qsos": [
            {"station_callsign": "SP9XYZ", "operator": "SP9XYZ", "call": "DL1AB", "start_utc": "2024-05-01T14:30:05Z",
             "band": "20m", "mode": "CW", "frequency_hz": 14025000}]})
        view = ok(a, {"command": "lotw_sending"})
        check(view["tqsl"] == tqsl and view["locations"] == [{"call": "SP9XYZ", "name": "Home"}] and
              view["calls"] == [{"call": "SP9XYZ", "location": "Home", "waiting": 1}], "before: %r" % view)
        sent = ok(a, {"command": "lotw_send", "locations": {"SP9XYZ": "Home"}})
        check(len(sent) == 1 and sent[0]["sent"] == 0 and sent[0]["skipped"] is False and
              (sent[0]["error"] or "").startswith("TQSL has no valid certificate for SP9XYZ — add it in TQSL first ("),
              "the reply names the error: %r" % sent)
        check("There are no valid callsign certificates for callsign SP9XYZ" in (sent[0]["error"] or ""),
              "TQSL's own words: %r" % sent)
        qso = json.loads(rows(a, "SELECT stored_text(json) FROM views WHERE id=?", (ids[0],))[0][0])
        fields = qso["variants"][0]["change"]["qso"].get("fields", {})
        check("LOTW_QSL_SENT" not in fields and "LOTW_QSLSDATE" not in fields, "not marked: %r" % fields)
        view = ok(a, {"command": "lotw_sending"})
        check(view["calls"] == [{"call": "SP9XYZ", "location": "Home", "waiting": 1}], "still waiting: %r" % view)
        check(os.listdir(tmp) == [], "the file TQSL was given is gone: %r" % os.listdir(tmp))
    finally:
        a.close()
        xvfb.terminate()
        xvfb.wait(timeout=10)
        shutil.rmtree(root, ignore_errors=True)
    return finish("lotw_tqsl_test")


if __name__ == "__main__":
    raise SystemExit(main())
