#!/usr/bin/python3
"""A contest log read back by the contest program that wrote it: tlf's own ADIF of five CQ-WPX
contacts (tools/tests/tlf/wpx.adi, written by tlf 1.4.1's :ADIF command) is imported, given its
contest, written as Cabrillo, and then imported by `tlf -i`, which reads QSO lines by column and
stops at the first that does not fit. Then a received exchange of two words, written under the
dialog's default (`spaced` off), is read back by tlf as two words. tlf wants a terminal: it runs in
a tmux session of its own.
usage: cabrillo_tlf_test.py RUNNER"""
import os
import shutil
import subprocess
import tempfile
import time

from service_support import HERE, Runner, check, ok, outcome as finish

CALLS = ["DL1AB", "OK2ZZ", "UA3AAA", "G4XYZ", "I2ABCD"]
SENT = ["0001", "0002", "0003", "0004", "0005"]
RECEIVED = ["1", "117", "1032", "45", "08"]


def tlf_import(folder):
    """Runs `tlf -i -n -r` in `folder` under tmux; returns (exit code, the imported log's lines)."""
    socket = "vantrel-tlf-%d" % os.getpid()
    tmux = ["tmux", "-L", socket]
    env = dict(os.environ, HOME=folder, TERM="xterm")
    subprocess.run(tmux + ["new-session", "-d", "-x", "120", "-y", "40",
                           "cd '%s' && tlf -i -n -r; echo $? > rc.txt" % folder], check=True, env=env)
    rc_file = os.path.join(folder, "rc.txt")
    try:
        deadline = time.time() + 60
        # tlf waits for a key once it has written the import.
        while not os.path.exists(rc_file) and time.time() < deadline:
            time.sleep(0.5)
            subprocess.run(tmux + ["send-keys", "Enter"], env=env, stderr=subprocess.DEVNULL)
        for _ in range(20):
            if os.path.exists(rc_file) and open(rc_file).read().strip():
                break
            time.sleep(0.2)
    finally:
        subprocess.run(tmux + ["kill-server"], env=env, stderr=subprocess.DEVNULL)
    if not os.path.exists(rc_file):
        return None, []
    code = int(open(rc_file).read().strip() or "-1")
    try:
        with open(os.path.join(folder, "IMPORT_wpx.log"), encoding="utf-8", errors="replace") as f:
            return code, [line for line in f.read().splitlines() if line.strip()]
    except FileNotFoundError:
        return code, []


def main():
    root = tempfile.mkdtemp(prefix="vantrel-tlf-test-")
    a = Runner(os.path.join(root, "a"))
    try:
        ok(a, {"command": "init", "name": "A", "join_device": False})
        summary = ok(a, {"command": "import_adif", "path": os.path.join(HERE, "tlf", "wpx.adi"),
                         "station_callsign": "SP9XYZ"})
        check(summary["added"] == 5 and summary["skipped"] == [], "tlf's ADIF imported: %r" % summary)
        # tlf writes no CONTEST_ID: the operator names the contest of the five.
        rows = ok(a, {"command": "rows", "page": "active", "sort": "time", "limit": 10})["rows"]
        for row in rows:
            qso = row["variants"][0]["change"]["qso"]
            qso.setdefault("fields", {})["CONTEST_ID"] = "CQ-WPX-CW"
            ok(a, {"command": "save", "id": row["id"], "qso": qso, "expected_heads": [row["variants"][0]["head"]],
                   "restore": False})
        sessions = ok(a, {"command": "contest_sessions"})
        check(len(sessions) == 1 and sessions[0]["count"] == 5, "one session of five: %r" % sessions)

        folder = os.path.join(root, "tlf")
        os.makedirs(folder)
        with open(os.path.join(folder, "logcfg.dat"), "w") as f:
            f.write("RULES=wpx\nCALL=SP9XYZ\n")
        path = os.path.join(folder, "SP9XYZ.cbr")
        out = ok(a, {"command": "cabrillo", "contest": "CQ-WPX-CW", "start": sessions[0]["start"], "path": path,
                     "options": {"category": "SINGLE-OP ALL LOW", "number": True, "locator": False, "pad": 0,
                                 "spaced": True}})
        check(out["count"] == 5 and out["unanswered"] == 0, "the Cabrillo log: %r" % {k: v for k, v in out.items()
                                                                                      if k != "text"})
        code, lines = tlf_import(folder)
        check(code == 0, "tlf -i ended with %r" % code)
        check(len(lines) == 5, "tlf imported %d of 5: %r" % (len(lines), lines))
        for line, call, sent, received in zip(lines, CALLS, SENT, RECEIVED):
            words = line.split()
            check(call in words and received in words[words.index(call):],
                  "tlf's line for %s has its received exchange %s: %r" % (call, received, line))
        # tlf numbers the contacts itself; the sent serials stand in their column of the file.
        with open(path, newline="", encoding="utf-8") as f:
            qso_lines = [line for line in f.read().split("\r\n") if line.startswith("QSO: ")]
        check([line[48:54] for line in qso_lines] == [s.ljust(6) for s in SENT], "sent serials: %r" % qso_lines)

        # A received exchange of two words ("12 mz": a serial and a province) stays two fields under
        # the dialog's default, `spaced` off, and its letters are upper-cased, the non-ASCII too.
        rows = ok(a, {"command": "rows", "page": "active", "sort": "time", "limit": 10})["rows"]
        first = next(row for row in rows if row["variants"][0]["change"]["qso"]["call"] == CALLS[0])
        qso = first["variants"][0]["change"]["qso"]
        qso["fields"]["SRX_STRING"] = "12 mż"
        ok(a, {"command": "save", "id": first["id"], "qso": qso, "expected_heads": [first["variants"][0]["head"]],
               "restore": False})
        joined = os.path.join(root, "tlf-joined")
        os.makedirs(joined)
        with open(os.path.join(joined, "logcfg.dat"), "w") as f:
            f.write("RULES=wpx\nCALL=SP9XYZ\n")
        out = ok(a, {"command": "cabrillo", "contest": "CQ-WPX-CW", "start": sessions[0]["start"],
                     "path": os.path.join(joined, "SP9XYZ.cbr"),
                     "options": {"category": "SINGLE-OP ALL LOW", "number": True, "locator": False, "pad": 0,
                                 "spaced": False}})
        check("599 12 MŻ\r\n" in out["text"], "the words stay apart in the file: %r" % out["text"][:400])
        code, lines = tlf_import(joined)
        check(code == 0 and len(lines) == 5, "tlf read the log again: %r %r" % (code, lines))
        line = next((l for l in lines if CALLS[0] in l.split()), "")
        words = line.split()
        check(CALLS[0] in words and words[words.index(CALLS[0]) + 3:words.index(CALLS[0]) + 5] == ["12", "MŻ"],
              "tlf reads the serial and the province as two words: %r" % line)
    finally:
        a.close()
        shutil.rmtree(root, ignore_errors=True)
    return finish("cabrillo_tlf_test")


if __name__ == "__main__":
    raise SystemExit(main())
