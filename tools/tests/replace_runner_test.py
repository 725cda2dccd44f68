"""What the runner writes at fixed places, and its logbook's write-ahead log, made hostile under it:
- a pipe or a link at the temporary name of the active-logbook marker (logbooks/active.new) or of
  the update check's state (update-check.json.new) is removed, never opened nor followed:
  add_logbook and set_update_check answer, the file takes its place, and the file a link pointed
  to stays as it was;
- the logbook's "-wal" removed or replaced under a running runner: the next saves are refused in
  words, English and Polish, nothing of them is stored, and what was saved before is in the log
  after a usual close; a WSJT-X contact that meets it waits in the spool, the status saying why.
usage: replace_runner_test.py RUNNER EMITTER"""
import os
import shutil
import stat
import subprocess
import sys
import time

from service_support import Runner, check, contacts, db_rows, error, free_udp_port, in_temp_root, ok, run_cases

EMITTER = sys.argv[2]
with_root = in_temp_root("vantrel-replace-")
LOG_WORDS = {True: ("-wal (the logbook's write-ahead log) was removed or replaced while the program ran, so this "
                    "change was not saved", "Close the program the usual way"),
             False: ("-wal (dziennik zapisu z wyprzedzeniem bazy dziennika) usunięto albo podmieniono, gdy program "
                     "działał, więc tej zmiany nie zapisano", "Zamknij program zwyczajnie")}


def hostile(path, kind, outside):
    if os.path.lexists(path):
        os.remove(path)
    if kind == "fifo":
        os.mkfifo(path)
    else:
        os.symlink(outside, path)


def outside_file(root):
    path = os.path.join(root, "outside.txt")
    with open(path, "w") as f:
        f.write("not the program's")
    return path


def outside_untouched(path):
    with open(path) as f:
        return f.read() == "not the program's"


@with_root
def active_marker(root):
    data = os.path.join(root, "a")
    outside = outside_file(root)
    a = Runner(data)
    try:
        ok(a, {"command": "init", "name": "Stacja", "join_device": False})
        folder = os.path.join(data, "logbooks")
        os.makedirs(folder, exist_ok=True)
        temporary = os.path.join(folder, "active.new")
        for kind in ("fifo", "link"):
            hostile(temporary, kind, outside)
            added = ok(a, {"shell": "add_logbook", "args": {}})
            active = [b["id"] for b in ok(a, {"shell": "logbooks", "args": {}}) if b["active"]]
            with open(os.path.join(folder, "active")) as f:
                check(active == [added] and f.read().strip() == added, "%s: the marker names the new logbook" % kind)
            check(not os.path.lexists(temporary), "%s: nothing left at the temporary name" % kind)
            check(outside_untouched(outside), "%s: the file a link pointed to is as it was" % kind)
            # A logbook is added only once the one before it is set up.
            ok(a, {"command": "init", "name": "Stacja " + kind, "join_device": False})
    finally:
        a.close()


@with_root
def update_state(root):
    data = os.path.join(root, "a")
    outside = outside_file(root)
    a = Runner(data)
    try:
        ok(a, {"command": "init", "name": "Stacja", "join_device": False})
        temporary = os.path.join(data, "update-check.json.new")
        for kind, enabled in (("fifo", False), ("link", True)):
            hostile(temporary, kind, outside)
            ok(a, {"command": "set_update_check", "enabled": enabled})
            state = os.path.join(data, "update-check.json")
            check(stat.S_ISREG(os.lstat(state).st_mode), "%s: the state is a regular file" % kind)
            check(not os.path.lexists(temporary), "%s: nothing left at the temporary name" % kind)
            check(outside_untouched(outside), "%s: the file a link pointed to is as it was" % kind)
    finally:
        a.close()


def save(runner, qso):
    return {"command": "save", "id": None, "qso": qso, "expected_heads": [], "restore": False}


def log_moved(how):
    @with_root
    def case(root):
        data = os.path.join(root, "a")
        a = Runner(data)
        try:
            ok(a, {"command": "init", "name": "Stacja", "join_device": False})
            qsos = contacts("DL", 3)
            ok(a, save(a, qsos[0]))
            log = os.path.join(data, "vantrel.sqlite3-wal")
            check(os.path.exists(log), "the logbook has its write-ahead log")
            if how == "removed":
                os.remove(log)
            else:
                shutil.copyfile(log, log + ".copy")
                os.replace(log + ".copy", log)
            for english, qso in ((True, qsos[1]), (False, qsos[2])):
                ok(a, {"shell": "set_language", "args": {"english": english}})
                text = error(a, save(a, qso)) or ""
                words, advice = LOG_WORDS[english]
                check(os.path.join(data, "vantrel.sqlite3") + words in text and advice in text,
                      "%s, english %s: the save is refused in words: %r" % (how, english, text))
        finally:
            a.close()
        views = [r[0] for r in db_rows(a, "SELECT stored_text(json) FROM views")]
        calls = [c for c in ("DL0", "DL1", "DL2") if any('"call":"%s"' % c in v for v in views)]
        check(calls == ["DL0"], "%s: what was saved before is kept, the refused saves are not: %r" % (how, calls))
    case.__name__ = "log_" + how
    return case


def adif_record(call):
    return "<CALL:%d>%s<QSO_DATE:8>20250301<TIME_ON:6>120000<BAND:3>20m<MODE:3>FT8<STATION_CALLSIGN:6>SP1ABC<EOR>\n" % (
        len(call), call)


def until(runner, what, test):
    """The WSJT-X status once `test` holds for it; a failure when it never does. A snapshot that
    needed a connection opened afresh is refused in words (one opened now would read the file
    without the moved log), and the next one is tried."""
    end = time.monotonic() + 30
    while True:
        _, out = runner.send({"command": "snapshot"})
        if "ok" not in out:
            check(any(words in out.get("error", "") for words, _ in LOG_WORDS.values()), "refused in words: %r" % out)
            if time.monotonic() > end:
                return {}
            continue
        st = out["ok"]["wsjtx"]["status"]
        if test(st) or time.monotonic() > end:
            check(test(st), "%s: never held; last %r" % (what, st))
            return st
        time.sleep(0.1)


@with_root
def wsjtx_log_moved(root):
    """A WSJT-X contact that meets the moved log waits in the spool, and the status says why."""
    data = os.path.join(root, "a")
    port = free_udp_port()
    a = Runner(data)
    try:
        ok(a, {"command": "init", "name": "Stacja", "join_device": False})
        ok(a, {"fixture": "operating", "my_gridsquare": "JO82lk"})
        ok(a, {"command": "wsjtx", "preferences": {"enabled": True, "port": port}})
        os.remove(os.path.join(data, "vantrel.sqlite3-wal"))
        subprocess.run([EMITTER, "127.0.0.1", str(port), "logged", "WSJT-X", adif_record("SP0WAL")], check=True)
        for english, words in ((True, "the logbook's -wal file was removed or replaced while the program ran"),
                               (False, "plik -wal dziennika usunięto albo podmieniono, gdy program działał")):
            ok(a, {"shell": "set_language", "args": {"english": english}})
            st = until(a, "the reason, english %s" % english, lambda s: s["error"] and words in s["error"])
            check(st.get("waiting") == 1, "the contact waits in the spool: %r" % st)
    finally:
        a.close()


if __name__ == "__main__":
    raise SystemExit(run_cases("fixed-place replaces and the write-ahead log",
                               [active_marker, update_state, log_moved("removed"), log_moved("replaced"),
                                wsjtx_log_moved]))
