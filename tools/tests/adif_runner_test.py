#!/usr/bin/python3
"""End-to-end checks of ADIF import and export and the Cabrillo requests through vantrel-request.

ADIF files are written here byte by byte (UTF-8 and windows-1250), independently of the program's
writer; the round trip compares contact values as the runner stores and returns them.
"""
import fcntl
import json
import os
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

RUNNER = sys.argv[1]
GROUP = sys.argv[2] if len(sys.argv) > 2 else "all"
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import service_support  # noqa: E402
from service_support import check, run_cases  # noqa: E402
PREFIX = "invalid args `request` for command `desktop_request`: "


class Runner(service_support.Runner):
    def __init__(self, data, memory=True, english=True):
        super().__init__(data, english=english)
        if not memory:
            # A restarted runner needs the device identity of the first: the Secret Service keeps it.
            self.proc.stdin.close()
            self.proc.wait(timeout=30)
            full = {k: v for k, v in os.environ.items() if k not in service_support.PROXY_VARIABLES}
            language = ["--english"] if english else []
            self.proc = service_support.subprocess.Popen([RUNNER, "--data", data] + language,
                                                         stdin=service_support.subprocess.PIPE,
                                                         stdout=service_support.subprocess.PIPE, text=True,
                                                         bufsize=1, env=full)

    def ok(self, value):
        events, out = self.send(value)
        if "ok" not in out:
            raise RuntimeError("%r failed: %r" % (value, out))
        return out["ok"]

    def error(self, value):
        events, out = self.send(value)
        return out.get("error", "(no error: %r)" % out)

    def append(self, qsos):
        return self.ok({"fixture": "append", "qsos": qsos})

    def db(self):
        return sqlite3.connect(os.path.join(self.data, "vantrel.sqlite3"))

    def count(self, table):
        db = self.db()
        n = db.execute("SELECT count(*) FROM %s" % table).fetchone()[0]
        db.close()
        return n

    def contacts(self):
        out = self.ok({"command": "rows", "page": "active", "sort": "time", "limit": 1000})
        return [v["variants"][0]["change"]["qso"] for v in out["rows"]]


def started(data=None, memory=True, english=True):
    data = data or tempfile.mkdtemp()
    r = Runner(data, memory, english)
    r.ok({"command": "init", "name": "PC", "join_device": False})
    return r


def field(name, value):
    data = value.encode() if isinstance(value, str) else value
    return b"<%s:%d>" % (name.encode(), len(data)) + data


def record(call, date="20240101", time="1200", band="20m", mode="SSB", station="SP9XYZ", **extra):
    out = field("CALL", call) + field("QSO_DATE", date) + field("TIME_ON", time) + field("BAND", band) + \
        field("MODE", mode)
    if station:
        out += field("STATION_CALLSIGN", station)
    for k, v in extra.items():
        out += field(k.upper(), v)
    return out + b"<EOR>\n"


def adif(records, header=b"generated for a test\n<ADIF_VER:5>3.1.5\n<EOH>\n"):
    return header + b"".join(records)


def write(directory, name, data):
    path = os.path.join(directory, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def decoding():
    r = started()
    cases = [
        ({"command": "import_adif"}, "missing field `path`"),
        ({"command": "import_adif", "path": "x", "dryrun": True},
         "unknown field `dryrun`, expected one of `path`, `station_callsign`, `dry_run`, `encoding`, `activity`"),
        ({"command": "cabrillo", "contest": "X", "start": "s", "options": {"pad": 256}},
         "invalid value: integer `256`, expected u8"),
        ({"command": "cabrillo", "contest": "X", "start": "s", "options": {"number": 1}},
         "invalid type: integer `1`, expected a boolean"),
        ({"command": "export_adif", "path": 5}, "invalid type: integer `5`, expected path string"),
        (["import_adif"], "invalid length 0, expected struct variant Request::ImportAdif with 5 elements"),
        ({"command": "adif_file_name", "cnt": 1}, "unknown field `cnt`, expected `count`"),
    ]
    for request, text in cases:
        events, out = r.send(request)
        check(out == {"error": PREFIX + text}, "%r: %r" % (request, out))
        check(events == [], "a refused request notifies nothing: %r" % request)
    events, plain = r.send({"command": "adif_file_name"})
    _, null = r.send({"command": "adif_file_name", "count": None})
    # An unnamed logbook is "Personal" in the English interface, as the welcome screen names it.
    check(plain == null and plain["ok"].startswith("Personal_") and plain["ok"].endswith(".adi") and
          "-QSO" not in plain["ok"], "adif_file_name without count and with null: %r %r" % (plain, null))
    check(events == [{"event": "vantrel-changed"}], "adif_file_name notifies")
    r.ok({"command": "rename_logbook", "name": "Club North / portable"})
    name = r.ok({"command": "adif_file_name", "count": 25})
    check(name.startswith("Club_North___portable_") and name.endswith("_25-QSO.adi"), "file name %r" % name)
    r.close()


def encodings():
    r = started()
    d = tempfile.mkdtemp()
    # "Łódź" and "Gżegżółka" in windows-1250.
    text = adif([record("SP1AAA", comment=b"\xa3\xf3d\x9f"), record("SP1AAB", name=b"G\xbfeg\xbf\xf3\xb3ka")])
    path = write(d, "pl.adi", text)
    events, out = r.send({"command": "import_adif", "path": path, "dry_run": True})
    check(out == {"ok": {"path": path, "unowned": 0, "added": 0, "duplicates": 0, "skipped": [], "dry_run": True,
                         "needs_encoding": True, "room": 0}}, "needs_encoding dry run: %r" % out)
    check(events == [{"event": "vantrel-changed"}], "a dry run notifies")
    err = r.error({"command": "import_adif", "path": path})
    check(err == path + " is not UTF-8 text; it was probably written in a national code page such as Windows-1250,"
          " and guessing which one would quietly rewrite callsigns and notes. Re-export it as UTF-8 or name its"
          " encoding.", "NotUtf8 outside a dry run: %r" % err)
    out = r.ok({"command": "import_adif", "path": path, "dry_run": True, "encoding": "windows-1250"})
    samples = out.get("samples", [])
    check(out["added"] == 2 and len(samples) == 2 and samples[0]["comment"] == "Łódź" and
          samples[1]["fields"]["NAME"] == "Gżegżółka", "windows-1250 samples: %r" % out)
    check(r.error({"command": "import_adif", "path": path, "encoding": "utf8"}) == "unsupported encoding utf8",
          "utf8 label refused")
    lt = write(d, "lt.adi", adif([record("LY1AAA", comment=b"\xa1")]))
    check(r.error({"command": "import_adif", "path": lt, "encoding": "windows-1257", "dry_run": True}) ==
          "the file is not valid windows-1257 text", "windows-1257 0xA1")
    # "UTF-8" in capitals reads UTF-8; without a label there are no samples.
    ascii_path = write(d, "ascii.adi", adif([record("SP1AAA")]))
    out = r.ok({"command": "import_adif", "path": ascii_path, "dry_run": True, "encoding": "UTF-8"})
    check(out["added"] == 1 and len(out["samples"]) == 1 and "needs_encoding" not in out, "UTF-8 label: %r" % out)
    out = r.ok({"command": "import_adif", "path": ascii_path, "dry_run": True})
    check(out["added"] == 1 and "samples" not in out, "no label, no samples: %r" % out)
    check(r.count("events") == 0, "dry runs store nothing")
    r.close()


def duplicates_owners_profiles():
    r = started()
    d = tempfile.mkdtemp()
    path = write(d, "log.adi", adif([record("SP1AAA"), record("SP1AAA", band="20M"), record("SP1AAB"),
                                     record("SP1AAC", mode="USB"), record("SP1AAD", station=""),
                                     record("SP1AAE", station=""), record("SP1AAF", station=""),
                                     record("SP1BAD", time="12")]))
    out = r.ok({"command": "import_adif", "path": path, "dry_run": True})
    check(out["added"] == 3 and out["duplicates"] == 1 and out["unowned"] == 3 and len(out["skipped"]) == 4 and
          out["room"] == 2000000 - 0, "first dry run %r" % out)
    check(out["skipped"][3] == {"record": 8, "call": "SP1BAD", "reason": "time must be HHMM or HHMMSS, got 12"},
          "skipped record %r" % out["skipped"][3])
    out = r.ok({"command": "import_adif", "path": path, "dry_run": True, "station_callsign": "so9own"})
    check(out["added"] == 6 and out["unowned"] == 0, "owner given: %r" % out)
    check(r.error({"command": "import_adif", "path": path, "dry_run": True,
                   "activity": "00000000-0000-0000-0000-000000000001"}) == "there is no such work profile",
          "unknown profile")
    preset = r.ok({"fixture": "preset", "name": "Zawody"})[0]
    out = r.ok({"command": "import_adif", "path": path, "dry_run": True, "activity": preset["id"]})
    check(out["added"] == 3 and r.count("events") == 0, "known profile in a dry run stores nothing")
    events, out = r.send({"command": "import_adif", "path": path, "activity": preset["id"]})
    check(out["ok"]["added"] == 3 and out["ok"]["dry_run"] is False, "import %r" % out)
    stages = [e["payload"]["stage"] for e in events if e["event"] == "vantrel-progress"]
    check(stages and stages[-1] == "follow", "progress stages %r" % stages)
    qsos = r.contacts()
    check(all(q["fields"]["APP_VANTREL_ACTIVITY_NAME"] == "Zawody" and
              q["fields"]["APP_VANTREL_ACTIVITY_ID"] == preset["id"] for q in qsos), "profile fields")
    again = r.ok({"command": "import_adif", "path": path})
    check(again["added"] == 0 and again["duplicates"] == 4, "second import %r" % again)
    # A contact in the trash still counts as known.
    rows = r.ok({"command": "rows", "page": "active", "sort": "call", "limit": 10})["rows"]
    r.ok({"command": "delete", "id": rows[0]["id"], "expected_heads": [rows[0]["variants"][0]["head"]]})
    again = r.ok({"command": "import_adif", "path": path, "dry_run": True})
    check(again["added"] == 0 and again["duplicates"] == 4, "trash keys %r" % again)
    # Export: deleted ids only, then everything.
    err = r.error({"command": "export_adif", "path": os.path.join(d, "none.adi"), "ids": [rows[0]["id"]]})
    check(err == "No contacts to export.", "export of deleted ids: %r" % err)
    check(not os.path.exists(os.path.join(d, "none.adi")), "nothing written")
    out = r.ok({"command": "export_adif", "path": os.path.join(d, "all.adi"), "ids": [], "filter": {}})
    check(out == {"path": os.path.join(d, "all.adi"), "unowned": 0, "added": 2, "duplicates": 0, "skipped": [],
                  "dry_run": False, "room": 0}, "export summary %r" % out)
    err = r.error({"command": "export_adif", "path": os.path.join(d, "missing", "x.adi")})
    check(err.startswith("cannot save the file " + os.path.join(d, "missing", "x.adi") + ": "), "save error %r" % err)
    r.close()


def round_trip():
    d = tempfile.mkdtemp()
    r = started()
    imported = write(d, "in.adi", adif([
        record("SP1AAA", comment="Zażółć gęślą jaźń", freq="14.074", gridsquare="jo91ab", my_gridsquare="ko02",
               sota_ref="SP/BZ-001", my_pota_ref="SP-0001", qso_date_off="20240101", time_off="121500",
               rst_sent="59", rst_rcvd="57", operator="SP9OP", app_other_x="1"),
        record("SP1AAB", sig="GMA", sig_info="DL/AB-001", my_sig="BOTA", my_sig_info="B/SP-0002",
               iota="EU-038", my_wwff_ref="SPFF-0001", notes="line one\nline two"),
    ]))
    r.ok({"command": "import_adif", "path": imported})
    saved = [
        {"station_callsign": "SP9XYZ", "call": "DL1ABC", "operator": "SP9XYZ", "start_utc": "2024-02-01T08:00:00Z",
         "end_utc": "2024-02-01T08:10:30Z", "band": "40m", "mode": "CW", "frequency_hz": 7012345,
         "references": [{"program": "SOTA", "code": "DL/AM-001", "side": "remote"},
                        {"program": "POTA", "code": "DE-0001", "side": "remote"},
                        {"program": "SPFF", "code": "SPFF-0123", "side": "local"},
                        {"program": "IOTA", "code": "EU-001", "side": "local"},
                        {"program": "GMA", "code": "G/1", "side": "remote"},
                        {"program": "GMA", "code": "G/2", "side": "remote"},
                        {"program": "COTA", "code": "C-1", "side": "local"}],
         "comment": "Łódź", "fields": {"CONTEST_ID": "SP-DX", "STX": "001", "NAME": "Michał"}},
    ]
    for q in saved:
        r.ok({"command": "save", "id": None, "qso": q, "expected_heads": [], "restore": False})
    before = sorted(r.contacts(), key=lambda q: (q["start_utc"], q["call"]))
    out_path = os.path.join(d, "out.adi")
    out = r.ok({"command": "export_adif", "path": out_path})
    check(out["added"] == 3, "exported %r" % out)
    with open(out_path, "rb") as f:
        data = f.read()
    check(b"\r" not in data and data.endswith(b"<EOR>\n"), "LF endings")
    again = r.ok({"command": "import_adif", "path": out_path})
    check(again["added"] == 0 and again["duplicates"] == 3, "into the first: %r" % again)
    r.close()
    fresh = started()
    got = fresh.ok({"command": "import_adif", "path": out_path})
    check(got["added"] == 3 and got["skipped"] == [], "into a new logbook %r" % got)
    after = sorted(fresh.contacts(), key=lambda q: (q["start_utc"], q["call"]))
    check(len(after) == len(before), "counts")
    for a, b in zip(before, after):
        check(a == b, "round trip differs:\n%r\n%r" % (a, b))
    fresh.close()


def big_file(n, broken_at=None):
    lines = [b"big file\n<ADIF_VER:5>3.1.5\n<EOH>\n"]
    for i in range(1, n + 1):
        call = "SP%dA%s" % (i % 10, "".join(chr(65 + (i // 26 ** k) % 26) for k in range(4)))
        rec = record(call, date="2024%02d%02d" % (1 + i % 12, 1 + i % 28), time="%02d%02d%02d" % (i % 24, i // 24 % 60, i % 60),
                     comment="Zażółć %d" % i)
        if i == broken_at:
            return b"".join(lines) + rec[:rec.index(b"<COMMENT:")] + b"<COMMENT"
        lines.append(rec)
    return b"".join(lines)


def large_files():
    d = tempfile.mkdtemp()
    r = started(memory=False)
    r.ok({"command": "import_adif", "path": write(d, "few.adi", adif([record("SP1AAA")]))})
    views, events = r.count("views"), r.count("events")
    # A file cut off inside record 60 000: the header takes lines 1-3, record N is line N + 3.
    cut = write(d, "cut.adi", big_file(100000, broken_at=60000))
    for dry in (True, False):
        err = r.error({"command": "import_adif", "path": cut, "dry_run": dry})
        check(err.startswith("a field specifier is never closed at line 60003 column "), "cut file: %r" % err)
    # A broken specifier in the middle of a whole 100 000-record file names its true line too.
    whole = big_file(100000)
    lines = whole.split(b"\n")
    lines[60002] = lines[60002].replace(b"<BAND:3>", b"<BAND:3", 1)
    broken = write(d, "broken.adi", b"\n".join(lines))
    err = r.error({"command": "import_adif", "path": broken, "dry_run": True})
    check(err.startswith("field BAND has an unreadable length: invalid digit found in string at line 60003 column "),
          "broken specifier: %r" % err)
    check((r.count("views"), r.count("events")) == (views, events), "nothing stored by failing reads")
    r.close()

    # The runner killed at the first "save" progress line of a 100 000-record import.
    path = write(d, "whole.adi", whole)
    r = Runner(r.data, memory=False)
    r.proc.stdin.write(json.dumps({"command": "import_adif", "path": path}) + "\n")
    r.proc.stdin.flush()
    killed = False
    while True:
        line = r.proc.stdout.readline()
        if not line:
            break
        item = json.loads(line)
        if item.get("event") == "vantrel-progress" and item["payload"]["stage"] == "save":
            os.kill(r.proc.pid, signal.SIGKILL)
            killed = True
            break
        if "ok" in item or "error" in item:
            print("import ended before its save stage: %r" % item, file=sys.stderr)
            r.proc.stdin.close()
            break
    r.proc.wait(timeout=60)
    check(killed, "the import reached its save stage")
    r = Runner(r.data, memory=False)
    check((r.count("views"), r.count("events")) == (views, events), "after the kill the log is as before")
    db = r.db()
    check(db.execute("PRAGMA integrity_check").fetchone()[0] == "ok", "integrity_check ok")
    db.close()
    events_seen, out = r.send({"command": "import_adif", "path": path})
    check(out.get("ok", {}).get("added") == 100000, "the import then adds all: %r" % out)
    stages = [e["payload"] for e in events_seen if e["event"] == "vantrel-progress"]
    order = [s["stage"] for s in stages]
    # After the last contact is saved the commit and the log index's catch-up still take seconds:
    # they are stages of their own, each told as it starts and as it ends, the catch-up last.
    check([s for i, s in enumerate(order) if i == 0 or order[i - 1] != s] == ["sign", "verify", "save", "commit", "follow"],
          "stages in order: %r" % sorted(set(order)))
    check([(s["stage"], s["done"]) for s in stages[-4:]] == [("commit", 0), ("commit", 100000), ("follow", 0), ("follow", 100000)],
          "the commit and the catch-up told as they start and end: %r" % stages[-4:])
    for stage in ("sign", "verify", "save", "commit", "follow"):
        mine = [s for s in stages if s["stage"] == stage]
        check(all(a["done"] <= b["done"] for a, b in zip(mine, mine[1:])) and mine[-1]["done"] == mine[-1]["total"],
              "%s never falls and ends at total" % stage)
    # The import's write-ahead log is folded into the file once it is committed and cut back, so it
    # does not stay the size of the whole import beside the logbook.
    wal = os.path.join(r.data, "vantrel.sqlite3-wal")
    wal_size = os.path.getsize(wal) if os.path.exists(wal) else 0
    check(wal_size <= 16 << 20, "the -wal after the import is %d bytes" % wal_size)
    r.close()


def cabrillo():
    d = tempfile.mkdtemp()
    r = started()

    def q(call, start, contest, **extra):
        out = {"station_callsign": "SP9XYZ", "call": call, "operator": "SP9XYZ", "start_utc": start, "band": "20m",
               "mode": "SSB", "fields": {"CONTEST_ID": contest}}
        out["fields"].update(extra)
        return out
    r.append([q("SP1AAA", "2024-01-01T10:00:00Z", " sp-dx ", STX="1", SRX_STRING="005 ko02"),
              q("SP1AAB", "2024-01-02T09:00:00Z", "SP-DX"),
              q("SP1AAC", "2024-01-03T10:00:01Z", "SP-DX")])
    events, out = r.send({"command": "contest_sessions"})
    sessions = out["ok"]
    check(events == [], "contest_sessions is read-only")
    check([(s["contest"], s["start"], s["end"], s["count"]) for s in sessions] ==
          [("SP-DX", "2024-01-03T10:00:01Z", "2024-01-03T10:00:01Z", 1),
           ("SP-DX", "2024-01-01T10:00:00Z", "2024-01-02T09:00:00Z", 2)], "sessions %r" % sessions)
    options = {"category": "SINGLE-OP\r\nCATEGORY: FORGED", "number": True, "locator": False, "pad": 3,
               "spaced": True}
    events, out = r.send({"command": "cabrillo", "contest": "sp-dx", "start": "2024-01-01T10:00:00Z",
                          "options": options})
    preview = out["ok"]
    check(events == [] and preview["path"] is None and preview["count"] == 2 and preview["unanswered"] == 1 and
          preview["file_name"] == "SP9XYZ.cbr", "preview %r" % {k: v for k, v in preview.items() if k != "text"})
    check(os.listdir(d) == [], "a preview writes nothing")
    text = preview["text"]
    check(text.count("CATEGORY:") == 2 and "\r\nCATEGORY: SINGLE-OPCATEGORY: FORGED\r\n" in text and
          text.count("\r\n") == len(text.split("\r\n")) - 1 and text.endswith("END-OF-LOG:\r\n") and
          "\n" not in text.replace("\r\n", ""), "one CATEGORY line, CR LF endings: %r" % text)
    check("001 SP1AAA" not in text and " 001    SP1AAA        59  005 KO02" in text, "QSO line: %r" % text)
    path = os.path.join(d, "log.cbr")
    saved = r.ok({"command": "cabrillo", "contest": "SP-DX", "start": "2024-01-01T10:00:00Z", "options": options,
                  "path": path})
    with open(path, "rb") as f:
        check(f.read() == saved["text"].encode(), "the file equals the text")
    check(saved["path"] == path, "path in the reply")
    err = r.error({"command": "cabrillo", "contest": "SP-DX", "start": "2024-01-01T10:00:01Z"})
    check(err == "No contacts from this contest.", "unknown session: %r" % err)
    r.close()

NOT_FILES = {
    "device": ("nie można odczytać %s: to urządzenie, a nie zwykły plik; wybierz zwykły plik",
               "cannot read %s: it is a device, not a regular file; choose a regular file"),
    "pipe": ("nie można odczytać %s: to potok (FIFO), a nie zwykły plik; zapisz dane do pliku i wybierz go",
             "cannot read %s: it is a pipe (FIFO), not a regular file; save the data to a file and choose that"),
    "folder": ("nie można odczytać %s: to folder, a nie plik; wybierz plik w tym folderze",
               "cannot read %s: it is a folder, not a file; choose a file inside it"),
}


def not_regular_files():
    """A device, a pipe or a folder given to import is refused at once, and the runner goes on."""
    d = tempfile.mkdtemp()
    fifo = os.path.join(d, "pipe.adi")
    os.mkfifo(fifo)
    for english in (True, False):
        r = started(english=english)
        for path, kind in (("/dev/zero", "device"), ("/dev/urandom", "device"), (fifo, "pipe"), (d, "folder")):
            for dry in (True, False):
                start = time.monotonic()
                events, out = r.send({"command": "import_adif", "path": path, "dry_run": dry})
                took = time.monotonic() - start
                want = NOT_FILES[kind][1 if english else 0] % path
                check(out == {"error": want}, "%s (english %s): %r" % (path, english, out))
                check(took < 5, "%s refused in %.1f s" % (path, took))
        check(r.ok({"command": "log_stats"}) is not None, "the runner answers after the refusals")
        r.close()


def mounted_tmpfs(size):
    """A tmpfs of `size` mounted on a new folder, or None where mounting is not allowed."""
    d = tempfile.mkdtemp()
    made = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s" % size, "tmpfs", d], capture_output=True)
    if made.returncode != 0:
        print("skipped: cannot mount a tmpfs (%s)" % made.stderr.decode().strip(), file=sys.stderr)
        os.rmdir(d)
        return None
    return d


DISK_FULL = ("Brak miejsca na dysku: dziennika w %s nie można zapisać i nic z tej operacji nie zostało zapisane. "
             "Zwolnij miejsce na dysku i spróbuj ponownie.",
             "The disk is full: the logbook in %s cannot be written, and nothing of this operation was saved. "
             "Free some disk space and try again.")
READ_ONLY = ("Nie można zapisywać w folderze dziennika %s (jest tylko do odczytu albo brak do niego dostępu) i nic "
             "nie zostało zapisane. Nadaj programowi prawo zapisu w tym folderze albo wybierz inny folder danych i "
             "spróbuj ponownie.",
             "The logbook's folder %s cannot be written (it is read-only or out of reach), and nothing was saved. "
             "Give the program write access to that folder or choose another data folder, and try again.")


def full_disk():
    """An import that fills the disk is rolled back whole and says so in the interface's language; so
    does one into a folder that became read-only."""
    d = tempfile.mkdtemp()
    big = write(d, "big.adi", big_file(20000))
    small = write(d, "small.adi", adif([record("SP1AAA"), record("SP1AAB")]))
    other = write(d, "other.adi", adif([record("SP1AAC")]))
    for english in (True, False):
        data = mounted_tmpfs("3m")
        if data is None:
            return
        try:
            r = started(data, memory=False, english=english)
            views, events = r.count("views"), r.count("events")
            err = r.error({"command": "import_adif", "path": big})
            check(err == DISK_FULL[1 if english else 0] % data, "disk full (english %s): %r" % (english, err))
            check((r.count("views"), r.count("events")) == (views, events), "nothing of the import stayed")
            db = r.db()
            check(db.execute("PRAGMA integrity_check").fetchone()[0] == "ok", "integrity_check ok")
            db.close()
            got = r.ok({"command": "import_adif", "path": small})
            check(got["added"] == 2, "a small import still fits: %r" % got)
            r.close()
            # The same folder made read-only: the logbook is read, but nothing is written.
            subprocess.run(["mount", "-o", "remount,ro", data], check=True)
            r = Runner(data, memory=False, english=english)
            err = r.error({"command": "import_adif", "path": other})
            check(err == READ_ONLY[1 if english else 0] % data, "read-only folder (english %s): %r" % (english, err))
            r.close()
        finally:
            subprocess.run(["umount", "-l", data])
            os.rmdir(data)


def userdefs():
    """The header's USERDEF declarations come back in an export that carries their fields, and
    survive a second logbook's import and export; the contacts keep only the values."""
    d = tempfile.mkdtemp()
    declarations = b"<USERDEF1:3:N>EPC<USERDEF2:19:E>SweaterSize,{S,M,L}<USERDEF3:15:N>ShoeSize,{5:20}"
    path = os.path.join(d, "club.adi")
    with open(path, "wb") as f:
        f.write(b"Club log\n<ADIF_VER:5>3.1.5" + declarations.replace(b"<USERDEF2:19:E>", b"<userdef2:19:e>") +
                b"<EOH>\n"
                b"<CALL:4>K1AB<QSO_DATE:8>20240501<TIME_ON:4>1430<BAND:3>20m<MODE:2>CW"
                b"<STATION_CALLSIGN:6>SP9XYZ<EPC:4>1234<SweaterSize:1>M<EOR>\n"
                b"<CALL:4>K2CD<QSO_DATE:8>20240501<TIME_ON:4>1431<BAND:3>20m<MODE:2>CW"
                b"<STATION_CALLSIGN:6>SP9XYZ<SHOESIZE:2>12<EOR>\n")

    def header(file):
        with open(file, "rb") as f:
            text = f.read()
        return text[:text.index(b"<EOH>")]

    r = started()
    r.ok({"command": "import_adif", "path": path, "dry_run": True})
    check(r.db().execute("SELECT count(*) FROM meta WHERE id='adif_userdefs_v1'").fetchone()[0] == 0,
          "a dry run keeps no declarations")
    r.ok({"command": "import_adif", "path": path})
    kept = json.loads(r.db().execute("SELECT json FROM meta WHERE id='adif_userdefs_v1'").fetchone()[0])
    check(kept == [{"name": "EPC", "type": "N", "limits": ""}, {"name": "SweaterSize", "type": "E", "limits": "S,M,L"},
                   {"name": "ShoeSize", "type": "N", "limits": "5:20"}], "kept: %r" % kept)
    def own(qsos):
        return [{k: v for k, v in q.get("fields", {}).items() if k in ("EPC", "SWEATERSIZE", "SHOESIZE")}
                for q in qsos]
    qsos = r.contacts()
    check(own(qsos) == [{"EPC": "1234", "SWEATERSIZE": "M"}, {"SHOESIZE": "12"}] and
          not any("USERDEF" in k for q in qsos for k in q.get("fields", {})),
          "the contacts keep their values only: %r" % [q.get("fields") for q in qsos])
    out = os.path.join(d, "out.adi")
    r.ok({"command": "export_adif", "path": out})
    check(declarations in header(out), "every field declared: %r" % header(out))
    rows = r.ok({"command": "rows", "page": "active", "sort": "call", "limit": 10})["rows"]
    one = os.path.join(d, "one.adi")
    r.ok({"command": "export_adif", "path": one, "ids": [rows[1]["id"]]})
    check(b"<USERDEF1:15:N>ShoeSize,{5:20}" in header(one) and b"EPC" not in header(one),
          "only the carried field is declared: %r" % header(one))
    r.close()

    again = started()
    again.ok({"command": "import_adif", "path": out})
    second = os.path.join(d, "second.adi")
    again.ok({"command": "export_adif", "path": second})
    check(declarations in header(second), "a second round keeps them: %r" % header(second))
    check(own(again.contacts()) == own(qsos), "the same values")
    again.close()


def references_twice():
    """Loggers that write a park or summit both as SIG/SIG_INFO and as its _REF field: every contact
    is imported, with the reference once; different codes stay two references."""
    d = tempfile.mkdtemp()
    path = write(d, "both.adi", adif([
        record("K1AAA", sig="POTA", sig_info="K-0001", pota_ref="K-0001"),
        record("K1AAB", sig="SOTA", sig_info="W7A/AE-001", sota_ref="W7A/AE-001"),
        record("K1AAC", my_sig="POTA", my_sig_info="K-0002", my_pota_ref="K-0002"),
        record("K1AAD", sig="POTA", sig_info="K-0003", pota_ref="K-0004"),
        record("K1AAE", pota_ref="K-0005", my_pota_ref="K-0005"),
    ]))
    r = started()
    out = r.ok({"command": "import_adif", "path": path})
    check(out["added"] == 5 and out["skipped"] == [], "all five imported: %r" % out)
    got = {q["call"]: sorted((x["program"], x["code"], x["side"]) for x in q.get("references", [])) for q in r.contacts()}
    check(got == {"K1AAA": [("POTA", "K-0001", "remote")], "K1AAB": [("SOTA", "W7A/AE-001", "remote")],
                  "K1AAC": [("POTA", "K-0002", "local")],
                  "K1AAD": [("POTA", "K-0003", "remote"), ("POTA", "K-0004", "remote")],
                  "K1AAE": [("POTA", "K-0005", "local"), ("POTA", "K-0005", "remote")]}, "references: %r" % got)
    r.close()


def raw_reply(r, request):
    """The reply line's length in bytes and its parsed outcome."""
    r.proc.stdin.write(json.dumps(request) + "\n")
    r.proc.stdin.flush()
    while True:
        line = r.proc.stdout.readline()
        if not line:
            raise RuntimeError("runner ended early")
        item = json.loads(line)
        if "event" not in item:
            return len(line.encode()), item


def million_empty_records():
    """A million empty records: every one counted by its reason, the first hundred listed, the reply
    well under 1 MB, in a dry run and in an import."""
    d = tempfile.mkdtemp()
    path = write(d, "empty.adi", b"<EOH>" + b"<EOR>" * 1000000)
    r = started()
    for dry in (True, False):
        size, out = raw_reply(r, {"command": "import_adif", "path": path, "dry_run": dry})
        summary = out.get("ok", {})
        check(size < 1000000, "reply of %d bytes (dry run %s)" % (size, dry))
        check(summary.get("skipped_count") == 1000000 and summary.get("added") == 0 and
              summary.get("unowned") == 0, "counts: %r" % {k: v for k, v in summary.items() if k != "skipped"})
        listed = summary.get("skipped", [])
        check([s["record"] for s in listed] == list(range(1, 101)) and
              listed[0] == {"record": 1, "call": None, "reason": "QSO_DATE must be YYYYMMDD, got "},
              "the first hundred listed: %r" % listed[:2])
        check(summary.get("reasons") == [{"kind": "date", "reason": "invalid date or time", "count": 1000000}],
              "counted by reason: %r" % summary.get("reasons"))
    check(r.count("events") == 0, "nothing stored")
    r.close()


def polish_reasons():
    """The reader's refusals and the records' reasons in a Polish interface."""
    d = tempfile.mkdtemp()
    r = started(english=False)
    cases = [
        (b"<CALL:99999999999999999999>A<EOR>",
         "d\u0142ugo\u015b\u0107 pola CALL nie jest liczb\u0105: jest za du\u017ca (wiersz 1, kolumna 1)"),
        (b"<CALL:2>AB<\x01\x02>x<EOR>", "pole \\x01\\x02 nie ma podanej d\u0142ugo\u015bci (wiersz 1, kolumna 11)"),
    ]
    for data, want in cases:
        err = r.error({"command": "import_adif", "path": write(d, "bad.adi", data), "dry_run": True})
        check(err == want, "%r: %r" % (data, err))
    path = write(d, "dates.adi", adif([record("SP1AAA", date="20201301", time="000000"), record("SP1AAB", time="12")]))
    out = r.ok({"command": "import_adif", "path": path, "dry_run": True})
    check([s["reason"] for s in out["skipped"]] ==
          ["QSO_DATE 20201301 z TIME_ON 000000 to nie jest prawdziwa data i godzina: takiego dnia lub takiej godziny "
           "nie ma w kalendarzu", "godzina musi mie\u0107 posta\u0107 GGMM lub GGMMSS, a jest 12"], "reasons: %r" % out)
    check(r.error({"command": "import_adif", "path": path, "encoding": "utf8"}) == "nieobs\u0142ugiwane kodowanie utf8",
          "unsupported encoding")
    r.close()


def large_samples():
    """Samples of records that carry a hundred long extra fields are left out: the reply stays small."""
    d = tempfile.mkdtemp()
    extra = {"app_x_%d" % i: "x" * 4000 for i in range(120)}
    path = write(d, "wide.adi", adif([record("SP1AA%s" % c, **extra) for c in "ABCDEF"] + [record("SP1AAG")]))
    r = started()
    size, out = raw_reply(r, {"command": "import_adif", "path": path, "dry_run": True, "encoding": "windows-1250"})
    check(size < 1000000 and out["ok"]["added"] == 7 and [s["call"] for s in out["ok"]["samples"]] == ["SP1AAG"],
          "a reply of %d bytes, samples %r" % (size, [s["call"] for s in out["ok"].get("samples", [])]))
    r.close()


class Wrapped(Runner):
    """A runner with the Secret Service, started under `wrap`."""

    def __init__(self, data, wrap, english=True):
        service_support.Runner.__init__(self, data, english=english, memory_secrets=False, wrap=wrap)


NOTES = {
    False: ("Import pliku %s przerwa\u0142o zamkni\u0119cie programu: nic z niego nie dodano. Zaimportuj go ponownie.",
            "The import of %s was cut short when the program was closed: nothing of it was added. Import it again."),
    True: ("Import pliku %s zako\u0144czy\u0142 si\u0119 przed zamkni\u0119ciem programu: dodano wszystkie jego "
           "\u0142\u0105czno\u015bci (%d).",
           "The import of %s had completed before the program was closed: all its contacts (%d) were added."),
}


def interrupted_imports():
    """An import killed before its commit and one killed right after it are named at the next start,
    in both languages, until the next import; the log holds none or all of them."""
    d = tempfile.mkdtemp()
    path = write(d, "many.adi", big_file(3000))
    r = started(memory=False)
    views = r.count("views")
    r.close()
    # Before the commit: killed at the first signing report.
    r = Runner(r.data, memory=False)
    r.proc.stdin.write(json.dumps({"command": "import_adif", "path": path}) + "\n")
    r.proc.stdin.flush()
    while True:
        line = r.proc.stdout.readline()
        check(line != "", "the import reports its progress")
        item = json.loads(line) if line else {}
        if not line or (item.get("event") == "vantrel-progress" and item["payload"]["stage"] == "sign"):
            os.kill(r.proc.pid, signal.SIGKILL)
            break
    r.proc.wait(timeout=60)
    mark = os.path.join(r.data, "import-unfinished.json")
    for english in (True, False, True):
        again = Runner(r.data, memory=False, english=english)
        note = again.ok({"command": "snapshot"}).get("import_note")
        want = NOTES[False][1 if english else 0] % path
        check(note is not None and note["completed"] is False and note["path"] == path and note["text"] == want,
              "rolled back, english %s: %r" % (english, note))
        check(again.count("views") == views, "nothing of it was added")
        again.close()
    # After the commit: the runner is killed as it goes to remove the mark, the commit done (and
    # its reply out: the runner, its input still open, ends only by that kill).
    wrap = ["strace", "-f", "-qq", "-o", "/dev/null", "-P", mark, "-e", "trace=unlink,unlinkat",
            "-e", "inject=unlink,unlinkat:signal=SIGKILL"]
    killed = Wrapped(r.data, wrap)
    try:
        killed.send({"command": "import_adif", "path": path})
    except RuntimeError:
        pass
    killed.proc.wait(timeout=60)
    for english in (False, True):
        again = Runner(r.data, memory=False, english=english)
        note = again.ok({"command": "snapshot"}).get("import_note")
        want = NOTES[True][1 if english else 0] % (path, 3000)
        check(note is not None and note["completed"] is True and note["text"] == want,
              "completed, english %s: %r" % (english, note))
        check(again.count("views") == views + 3000, "all of it was added")
        again.close()
    # After the commit, before the reply is out: the reply (made large by the records it names as
    # skipped) waits in a pipe of one page that is read no further once the reply has begun.
    views += 3000
    good = [record("SP%dLATE%s" % (i % 10, chr(65 + i // 10)), time="%02d%02d" % (10 + i // 60, i % 60))
            for i in range(200)]
    bad = [record("SP1BAD%03d%s" % (i, "X" * 20), date="2024-01-%02d" % (1 + i % 28)) for i in range(150)]
    late = write(d, "late.adi", adif(good + bad))
    reader, writer = os.pipe()
    fcntl.fcntl(writer, fcntl.F_SETPIPE_SZ, 4096)
    full = {k: v for k, v in os.environ.items() if k not in service_support.PROXY_VARIABLES}
    held = subprocess.Popen([RUNNER, "--data", r.data, "--english"], stdin=subprocess.PIPE, stdout=writer, env=full)
    os.close(writer)
    held.stdin.write((json.dumps({"command": "import_adif", "path": late}) + "\n").encode())
    held.stdin.flush()
    out = b""
    while not any(line.startswith(b'{"ok"') or line.startswith(b'{"error"') for line in out.split(b"\n")):
        chunk = os.read(reader, 4096)
        check(chunk != b"", "the runner begins its reply")
        if not chunk:
            break
        out += chunk
    check(os.path.exists(mark), "the mark stays while the reply is not out")
    held.kill()
    held.wait(timeout=60)
    os.close(reader)
    for english in (False, True):
        again = Runner(r.data, memory=False, english=english)
        note = again.ok({"command": "snapshot"}).get("import_note")
        want = NOTES[True][1 if english else 0] % (late, 200)
        check(note is not None and note["completed"] is True and note["text"] == want,
              "completed before its reply, english %s: %r" % (english, note))
        check(again.count("views") == views + 200, "all of it was added")
        again.close()
    # The next import replaces the note, and ends without one.
    again = Runner(r.data, memory=False)
    again.ok({"command": "import_adif", "path": write(d, "one.adi", adif([record("SP1XYZ")]))})
    check("import_note" not in again.ok({"command": "snapshot"}), "no note after an import that ended")
    again.close()
    again = Runner(r.data, memory=False)
    check("import_note" not in again.ok({"command": "snapshot"}) and not os.path.exists(mark), "nor at the next start")
    again.close()


GROUPS = {"decoding": [decoding], "encodings": [encodings, polish_reasons, large_samples],
          "imports": [duplicates_owners_profiles, round_trip, userdefs, references_twice],
          "large": [large_files, million_empty_records], "cabrillo": [cabrillo], "files": [not_regular_files, full_disk],
          "interrupted": [interrupted_imports]}
sys.exit(run_cases("adif runner " + GROUP,
                   [test for name, tests in GROUPS.items() if GROUP in ("all", name) for test in tests]))
