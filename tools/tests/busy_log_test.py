"""Nothing logged is lost while the log is busy, between real runners on loopback:
- wsjtx: contacts that WSJT-X (our emitter) logs while an import holds the log all reach it, in
  their order, once the import is done; while another process holds the database longer than the
  busy timeout, the listener's status names the waiting contact, how many wait and why, and keeps
  saying so, and the contacts are stored once the database is free;
- sync: a paired device that synchronises while the other one imports either succeeds or is told
  that the other computer is importing, never that it was refused.
(Synchronisation beside 40 saves a second: sync_while_saving_test.py.)
usage: busy_log_test.py RUNNER EMITTER wsjtx|sync"""
import os
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

from service_support import Runner, check, db_rows, join_by_invitation, ok, outcome, snapshot

EMITTER = sys.argv[2]
GROUP = sys.argv[3]
# Enough contacts that the import holds the log well past the 5 s busy timeout (about 15 s on an
# idle machine); VANTREL_BUSY_IMPORT_RECORDS sets another number, by hand.
IMPORT_RECORDS = int(os.environ.get("VANTREL_BUSY_IMPORT_RECORDS", "150000"))
BUSY_TEXT = "the other computer is importing a log; try again in a moment"


def field(name, value):
    return "<%s:%d>%s" % (name, len(value.encode()), value)


def adif_record(call, i, station="SP1ABC"):
    return (field("CALL", call) + field("QSO_DATE", "2025%02d%02d" % (1 + i // 86400 % 12, 1 + i // 3600 % 28)) +
            field("TIME_ON", "%02d%02d%02d" % (i // 3600 % 24, i // 60 % 60, i % 60)) + field("BAND", "20m") +
            field("MODE", "FT8") + field("STATION_CALLSIGN", station) + "<EOR>\n")


def write_import(folder, n):
    path = os.path.join(folder, "big.adi")
    with open(path, "w") as f:
        f.write("<ADIF_VER:5>3.1.5<EOH>\n")
        for i in range(n):
            f.write(adif_record("DL%dI" % i, i))
    return path


def emit(port, *args):
    subprocess.run([EMITTER, "127.0.0.1", str(port)] + [str(a) for a in args], check=True)


def free_udp_port():
    import socket
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def until(runner, what, test, timeout):
    end = time.monotonic() + timeout
    while True:
        st = snapshot(runner)["wsjtx"]["status"]
        if test(st):
            return st
        if time.monotonic() > end:
            check(False, "%s: never held; last %r" % (what, st))
            return st
        time.sleep(0.1)


def created_sequences(runner, calls):
    """The sequence of each call's contact creation, from one pass over the log: unpacking every
    view once per call cost minutes on two busy cores at this log's size."""
    rows = db_rows(runner, "SELECT n.sequence, stored_text(v.json) FROM views v "
                   "JOIN nodes n ON stored_uuid(n.entity_id) = v.id AND n.creation = 1")
    found = {}
    for sequence, text in rows:
        for call in calls:
            if ("\"" + call + "\"") in text:
                found.setdefault(call, sequence)
    return found


def stored_calls(runner, calls):
    found = created_sequences(runner, calls)
    return [call for call in calls if call in found]


def importing(runner, path):
    """Starts the import on its own thread; the runner answers nothing else until it is done."""
    done = {}

    def run():
        started = time.monotonic()
        _, done["out"] = runner.send({"command": "import_adif", "path": path, "station_callsign": "SP1ABC"})
        done["seconds"] = time.monotonic() - started
        done["end"] = time.monotonic()
    thread = threading.Thread(target=run)
    thread.start()
    return thread, done


def wsjtx_group(root):
    r = Runner(os.path.join(root, "a"))
    try:
        ok(r, {"command": "init", "name": "PC", "join_device": False})
        ok(r, {"fixture": "operating", "my_gridsquare": "JO82lk"})
        port = free_udp_port()
        ok(r, {"command": "wsjtx", "preferences": {"enabled": True, "port": port}})

        # During an import: one contact a second until the import is done.
        path = write_import(root, IMPORT_RECORDS)
        thread, done = importing(r, path)
        sent = []
        time.sleep(0.5)
        while thread.is_alive():
            call = "SP%dW" % len(sent)
            emit(port, "logged", "WSJT-X", adif_record(call, 50_000 + len(sent)))
            sent.append((call, time.monotonic()))
            time.sleep(2.0)
        thread.join()
        check("ok" in done["out"], "the import: %r" % done["out"])
        longest = max(done["end"] - at for _, at in sent)
        print("import of %d took %.1f s; %d contacts sent, the first %.1f s before it ended" %
              (IMPORT_RECORDS, done["seconds"], len(sent), longest), flush=True)
        check(longest > 6, "a contact waited longer than the busy timeout: %.1f s" % longest)
        calls = [c for c, _ in sent]
        st = until(r, "every contact logged", lambda s: s["logged"] == len(sent), 120)
        print("the %d contacts were stored %.1f s after the import's reply" % (len(sent), time.monotonic() - done["end"]),
              flush=True)
        check(st["error"] is None, "no error after the import: %r" % st)
        sequences = created_sequences(r, calls)
        stored = [call for call in calls if call in sequences]
        check(stored == calls, "every contact in the log: %r of %r" % (stored, calls))
        # In their order: the events follow one another on this device's chain.
        seqs = [sequences.get(call) for call in calls]
        check(None not in seqs and seqs == sorted(seqs), "stored in the order sent: %r" % seqs)

        # Another process holds the database past the busy timeout.
        db = sqlite3.connect(os.path.join(r.data, "vantrel.sqlite3"), isolation_level=None, timeout=0)
        db.execute("BEGIN IMMEDIATE")
        logged = st["logged"]
        emit(port, "logged", "WSJT-X", adif_record("OK1HLD", 60_000))
        time.sleep(0.3)
        emit(port, "logged", "WSJT-X", adif_record("OK2HLD", 60_001))
        st = until(r, "the waiting contact named", lambda s: s["error"] and "OK1HLD" in s["error"], 15)
        check("the log is busy" in (st["error"] or ""), "the reason given: %r" % st["error"])
        # It stays while the database is held, through the second contact's arrival.
        time.sleep(6)
        st = snapshot(r)["wsjtx"]["status"]
        check(st["error"] and "OK1HLD" in st["error"] and st["logged"] == logged,
              "still waiting, nothing cleared: %r" % st)
        db.execute("ROLLBACK")
        db.close()
        st = until(r, "the held contacts stored", lambda s: s["logged"] == logged + 2, 20)
        check(st["error"] is None, "the error goes once they are stored: %r" % st)
        check(stored_calls(r, ["OK1HLD", "OK2HLD"]) == ["OK1HLD", "OK2HLD"], "both in the log")
        check(st["duplicates"] == 0, "nothing counted twice: %r" % st)
    finally:
        r.close()


def pair(root):
    a = Runner(os.path.join(root, "a"))
    b = Runner(os.path.join(root, "b"))
    ok(a, {"command": "init", "name": "A", "join_device": False})
    ok(b, {"command": "init", "name": "B", "join_device": True})
    join_by_invitation(a, b)
    return a, b


def sync_group(root):
    a, b = pair(root)
    try:
        a_id = snapshot(a)["device"]["id"]
        path = write_import(root, IMPORT_RECORDS)
        thread, done = importing(a, path)
        results = []
        time.sleep(0.5)
        while thread.is_alive():
            started = time.monotonic()
            results.append((started, ok(b, {"command": "sync"})))
            time.sleep(max(0.0, 1.0 - (time.monotonic() - started)))
        thread.join()
        check("ok" in done["out"], "the import: %r" % done["out"])
        during = [res for at, res in results if at < done["end"]]
        print("%d synchronisations during the import: %r" % (len(during), during), flush=True)
        check(len(during) >= 1, "a synchronisation met the import")
        for _, res in results:
            good = res == [{"device": a_id, "ok": True, "error": None}]
            busy = len(res) == 1 and res[0]["error"] == BUSY_TEXT
            check(good or busy, "succeeded or named the busy logbook: %r" % (res,))
            check("rejected" not in repr(res), "never the refusal: %r" % (res,))
        last = ok(b, {"command": "sync"})
        check(last == [{"device": a_id, "ok": True, "error": None}], "a synchronisation after the import: %r" % (last,))
        check(db_rows(a, "SELECT COUNT(*) FROM events") == db_rows(b, "SELECT COUNT(*) FROM events"), "equal logs")
    finally:
        a.close()
        b.close()


def main():
    with tempfile.TemporaryDirectory() as root:
        {"wsjtx": wsjtx_group, "sync": sync_group}[GROUP](root)
    sys.exit(outcome("busy log test (%s)" % GROUP))


if __name__ == "__main__":
    main()
