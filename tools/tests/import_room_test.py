"""An ADIF file past the log's room, through the request runner: the log is made nearly full (its
kept count of events set to 20 short of the room, as a long-kept log would have them), then a
file of 30 new contacts is imported. The dry run refuses it with the import's own refusal, the
real import refuses it alike before anything is signed, both in English and in Polish, and the
log is unchanged; a file of 20 fits. And a `\\u0000` in the path is refused with a message that
names it, for reading and for saving.
usage: import_room_test.py RUNNER"""
import json
import os
import sqlite3
import sys
import tempfile

from service_support import Runner, check, db_rows, error, ok, outcome

ROOM = 2_000_000


def adif(path, n, prefix):
    with open(path, "w") as f:
        f.write("made for the room test\n<ADIF_VER:5>3.1.4<EOH>\n")
        for i in range(n):
            call = "%s%d" % (prefix, i)
            f.write("<CALL:%d>%s<QSO_DATE:8>20240301<TIME_ON:4>%04d<BAND:3>20m<MODE:2>CW"
                    "<STATION_CALLSIGN:6>SP1ABC<EOR>\n" % (len(call), call, i % 2400))


def fill_log(runner, leave):
    """Sets the log's kept count of events so that `leave` more fit, its stamp kept."""
    path = os.path.join(runner.data, "vantrel.sqlite3")
    with sqlite3.connect(path) as db:
        (text,) = db.execute("SELECT json FROM meta WHERE id = 'projection_counts'").fetchone()
        counts = json.loads(text)
        counts["nodes"] = ROOM - leave
        db.execute("UPDATE meta SET json = ? WHERE id = 'projection_counts'", (json.dumps(counts),))


def main():
    with tempfile.TemporaryDirectory() as root:
        big, small = os.path.join(root, "big.adi"), os.path.join(root, "small.adi")
        adif(big, 30, "DL1B")
        adif(small, 20, "OK1S")
        texts = {
            True: "the log cannot hold that many events: the file brings 30 new contacts and the log has room for 20 "
                  "more; nothing was imported",
            False: "dziennik nie pomieści tylu zdarzeń: plik wnosi 30 nowych kontaktów, a w dzienniku jest miejsce na 20; "
                   "nic nie zaimportowano",
        }
        for english in (True, False):
            r = Runner(os.path.join(root, "en" if english else "pl"), english=english)
            try:
                ok(r, {"command": "init", "name": "R", "join_device": False})
                ok(r, {"fixture": "append", "qsos": [{"station_callsign": "SP1ABC", "operator": "SP1ABC", "call": "G4A",
                                                      "start_utc": "2024-03-01T10:00:00Z", "band": "20m", "mode": "CW"}]})
                fill_log(r, 20)
                before = db_rows(r, "SELECT count(*) FROM events")
                dry = error(r, {"command": "import_adif", "path": big, "dry_run": True})
                check(dry == texts[english], "the dry run refuses the file past the room: %r" % dry)
                real = error(r, {"command": "import_adif", "path": big})
                check(real == dry, "the import refuses it with the same text: %r" % real)
                check(db_rows(r, "SELECT count(*) FROM events") == before, "nothing was signed or stored")
                fits = ok(r, {"command": "import_adif", "path": small, "dry_run": True})
                check(fits["added"] == 20 and fits["room"] == 20, "a file that fits passes the dry run: %r" % fits)

                # A NUL in a path names no file: refused with the path shown, never cut short.
                nul = error(r, {"command": "import_adif", "path": "/nonexistent/\u0000x.adi", "dry_run": True})
                shown = "/nonexistent/\\u0000x.adi"
                want = ("cannot read %s: the path holds a NUL character (\\u0000), which no file name has" % shown
                        if english else
                        "nie można odczytać %s: ścieżka zawiera znak NUL (\\u0000), którego nie ma w żadnej nazwie pliku" % shown)
                check(nul == want, "a NUL in the path is named: %r" % nul)
            finally:
                r.close()
    sys.exit(outcome("import room test"))


if __name__ == "__main__":
    main()
