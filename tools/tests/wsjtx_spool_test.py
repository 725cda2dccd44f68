"""A contact WSJT-X (our emitter) has sent is ours to keep, between real runners on loopback:
- kill: the runner is killed (SIGKILL) with contacts waiting behind a held database, or while it
  stores them; after the restart every contact received is in the log, each once;
- import: contacts sent during an import are read at once; the runner is stopped before the import
  is done, and after the restart every one of them is stored;
- full: on a small filesystem the test mounts (tmpfs), contacts that meet a full disk wait, kept in
  the spool, with the reason in English and Polish; once there is room again they are stored; a
  contact that cannot even be kept is named as being only in WSJT-X's own log;
- close: the runner is stopped one second after 30 contacts that wait behind a held database (the
  window's close ends the same stop of the logbook's services); at the next start 30 of 30 are
  stored.
The runners keep their keys in the Secret Service (run under tools/with-keyring.sh), so that a
restarted one opens the same logbook.
- open: a runner killed with contacts in its spool starts again with the port taken by another
  program, with WSJT-X switched off, or with no wsjtx request at all: the status counts those
  waiting and says why while the log is held; then all are stored, each once.
usage: wsjtx_spool_test.py RUNNER EMITTER kill|import|full|close|open"""
import os
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time

from busy_log_test import adif_record, until, write_import
from service_support import Runner, check, db_rows, free_udp_port, ok, outcome, snapshot, wait_for

EMITTER = sys.argv[2]
GROUP = sys.argv[3]
KILL_ROUNDS = 15


def emit(port, call, i):
    subprocess.run([EMITTER, "127.0.0.1", str(port), "logged", "WSJT-X", adif_record(call, i)], check=True)


def status(runner):
    return snapshot(runner)["wsjtx"]["status"]


def held_base(runner, what):
    """The count of waiting contacts once the database is held and the runner has met it busy.
    A contact stored just before the hold is still counted as waiting until the runner's status
    catches up; the runner's tries that meet the hold come after that, so from then on the count
    only grows, by one for each contact received."""
    return until(runner, what + ": the hold met", lambda s: s["waiting"] == 0 or "the log is busy" in (s["error"] or ""),
                 60)["waiting"]


def count_of(runner, call):
    """How many contacts of the log have this call (each must be there once)."""
    return db_rows(runner, "SELECT COUNT(*) FROM views WHERE stored_text(json) LIKE ?", ('%"call":"' + call + '"%',))[0][0]


def start(data, port, english=True, env=None):
    r = Runner(data, english=english, env=env, memory_secrets=False)
    ok(r, {"command": "wsjtx", "preferences": {"enabled": True, "port": port}})
    return r


def new_logbook(data, port):
    r = Runner(data, memory_secrets=False)
    ok(r, {"command": "init", "name": "PC", "join_device": False})
    ok(r, {"fixture": "operating", "my_gridsquare": "JO82lk"})
    ok(r, {"command": "wsjtx", "preferences": {"enabled": True, "port": port}})
    return r


def hold(data):
    # The runner may be storing what the last round left: the hold waits for it.
    db = sqlite3.connect(os.path.join(data, "vantrel.sqlite3"), isolation_level=None, timeout=60)
    db.execute("BEGIN IMMEDIATE")
    return db


def release(db):
    db.execute("ROLLBACK")
    db.close()


def records_end(path):
    """Where the spool's records end: past them lies its room (an end record of kind 0, zeros)."""
    with open(path, "rb") as f:
        b = f.read()
    at = 0
    while at + 17 <= len(b) and b[at:at + 4] == b"VSP1" and b[at + 4] != 0:
        at += 17 + int.from_bytes(b[at + 5:at + 9], "big")
    return at


def spool_bytes(data):
    """The bytes of the records in the spool (its room, kept once grown, is not counted)."""
    path = os.path.join(data, "wsjtx-spool")
    return records_end(path) if os.path.exists(path) else 0


def spool_emptied(data, what):
    """The spool leaves the disk once its stored contacts' commits are flushed, just after the
    status says nothing waits."""
    wait_for(what + ": the spool is empty (%d bytes)" % spool_bytes(data), lambda: spool_bytes(data) == 0, 20)


def all_stored(runner, calls):
    missing = [c for c in calls if count_of(runner, c) != 1]
    check(not missing, "each contact in the log once; not so: %r" % [(c, count_of(runner, c)) for c in missing])


def kill_group(root):
    data = os.path.join(root, "a")
    port = free_udp_port()
    new_logbook(data, port).close()
    sent = []
    r = start(data, port)
    for rnd in range(KILL_ROUNDS):
        held = rnd % 3 != 2
        if held:
            # Nothing is stored while the database is held, so the count of waiting ones only grows.
            db = hold(data)
            base = held_base(r, "round %d" % rnd)
        else:
            db = None
            base = until(r, "round %d: the earlier ones stored" % rnd, lambda s: s["waiting"] == 0, 60)["logged"]
        calls = ["SP%dK%s" % (rnd % 10, chr(65 + i) + chr(65 + rnd)) for i in range(4)]
        for i, call in enumerate(calls):
            emit(port, call, 1000 * rnd + i)
        sent += calls
        # Every one received (a datagram still unread at a kill is WSJT-X's alone), then the kill:
        # behind the held database, or while they are being stored.
        if held:
            until(r, "round %d: four wait" % rnd, lambda s: s["waiting"] >= base + 4, 20)
            check(all(count_of(r, c) == 0 for c in calls), "round %d: the log was held" % rnd)
        else:
            until(r, "round %d: four received" % rnd, lambda s: s["waiting"] + s["logged"] >= base + 4, 20)
        r.proc.send_signal(signal.SIGKILL)
        r.proc.wait()
        if db:
            release(db)
        r = start(data, port)
    until(r, "every contact stored after the last restart", lambda s: s["waiting"] == 0, 60)
    all_stored(r, sent)
    st = status(r)
    check(st["error"] is None, "no error once stored: %r" % st)
    spool_emptied(data, "after the last restart")
    r.close()


def import_group(root):
    data = os.path.join(root, "a")
    port = free_udp_port()
    r = new_logbook(data, port)
    path = write_import(root, 80_000)
    r.proc.stdin.write('{"command":"import_adif","path":%s,"station_callsign":"SP1ABC"}\n' % repr(path).replace("'", '"'))
    r.proc.stdin.flush()
    time.sleep(1.0)
    calls = ["SP%dIM%s" % (i % 10, chr(65 + i)) for i in range(20)]
    for i, call in enumerate(calls):
        emit(port, call, 100_000 + i)
    # The stop comes while the import still runs: the runner finishes it, then stops its services.
    r.proc.stdin.close()
    reply = r.proc.stdout.readline()
    while reply.startswith('{"event"'):
        reply = r.proc.stdout.readline()
    check(reply.startswith('{"ok"'), "the import: %s" % reply[:200])
    r.proc.wait(timeout=240)
    r = start(data, port)
    until(r, "the contacts sent during the import stored", lambda s: s["waiting"] == 0, 60)
    all_stored(r, calls)
    r.close()


def fill(path, step):
    """Writes to the file until the filesystem has no room left."""
    try:
        with open(path, "ab", buffering=0) as f:
            while True:
                f.write(b"\0" * step)
    except OSError:
        pass


def full_group(root):
    mount = os.path.join(root, "small")
    os.makedirs(mount)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=48m", "tmpfs", mount], capture_output=True)
    if mounted.returncode != 0:
        print("cannot mount a tmpfs (%s); the full-disk group is skipped" % mounted.stderr.strip(), file=sys.stderr)
        sys.exit(77)
    try:
        data = os.path.join(mount, "a")
        port = free_udp_port()
        r = new_logbook(data, port)
        emit(port, "SP1FIRST", 1)
        until(r, "the first contact stored", lambda s: s["logged"] == 1, 20)
        filler = os.path.join(mount, "filler")
        fill(filler, 65536)
        # Room for the spool's entries, not for the log's next write.
        size = os.path.getsize(filler)
        os.truncate(filler, size - 8192)
        calls = ["SP%dFULL" % i for i in range(3)]
        for i, call in enumerate(calls):
            emit(port, call, 10 + i)
        # The disk is named at the first contact it refuses; the other two datagrams may still be
        # on their way then, so the count is read once all three are kept.
        st = until(r, "the full disk named with all three kept",
                   lambda s: s["error"] and "disk is full" in s["error"] and s["waiting"] == 3, 20)
        check(st["error"] == ("3 contacts wait to be stored in the log, the first with SP0FULL: the disk is full; "
                              "they are kept and will be stored once the log takes them"), "English: %r" % st["error"])
        check(st["waiting"] == 3, "three wait: %r" % st)
        ok(r, {"shell": "set_language", "args": {"english": False}})
        st = until(r, "the reason in Polish", lambda s: s["error"] and "brak miejsca" in s["error"], 10)
        check(st["error"] == ("na zapis w dzienniku czekają łączności (3), pierwsza z SP0FULL: brak miejsca na dysku; "
                              "są przechowane i zostaną zapisane, gdy dziennik je przyjmie"), "Polish: %r" % st["error"])
        ok(r, {"shell": "set_language", "args": {"english": True}})
        # Nothing left at all: the next contact cannot even be kept, and says where it still is.
        fill(filler, 4096)
        # The spool's room, grown before the disk filled, still holds entries; past them none is
        # kept.
        lost = []
        for i in range(400):
            lost.append("SP%dL%s" % (i % 10, chr(65 + i % 26) + chr(65 + i // 26)))
            emit(port, lost[-1], 30 + i)
            if "only in WSJT-X" in (status(r)["error"] or ""):
                break
        st = until(r, "an unkept contact named", lambda s: s["error"] and "only in WSJT-X" in s["error"], 20)
        check(any(("the contact with %s is only in WSJT-X's own log: it could not be kept (the disk is full)" % c)
                  in st["error"] for c in lost), "unkept: %r" % st["error"])
        check(count_of(r, "SP0FULL") == 0, "nothing stored while the disk is full")
        os.remove(filler)
        st = until(r, "stored once there is room", lambda s: s["waiting"] == 0 and s["logged"] == 4 + len(lost), 30)
        check(st["error"] is None, "the error goes once they are stored: %r" % st)
        # Those held only in memory are stored as well, while the program runs.
        all_stored(r, calls + lost)
        r.close()
    finally:
        subprocess.run(["umount", "-l", mount], capture_output=True)


def close_group(root):
    data = os.path.join(root, "a")
    port = free_udp_port()
    r = new_logbook(data, port)
    db = hold(data)
    calls = ["SP%dCL%s" % (i % 10, chr(65 + i % 26) + chr(65 + i // 26)) for i in range(30)]
    for i, call in enumerate(calls):
        emit(port, call, 200 + i)
    time.sleep(1.0)
    stopping = time.monotonic()
    r.close()
    took = time.monotonic() - stopping
    print("the stop with 30 contacts waiting took %.2f s" % took, flush=True)
    check(took < 10, "the stop is bounded: %.1f s" % took)
    check(spool_bytes(data) > 0, "the contacts are kept in the spool")
    release(db)
    r = start(data, port)
    until(r, "30 of 30 stored at the next start", lambda s: s["waiting"] == 0 and s["logged"] == 30, 60)
    all_stored(r, calls)
    r.close()


def killed_with(data, port, calls):
    """Kills the runner of `data` with `calls` waiting in its spool behind a held database."""
    r = start(data, port)
    db = hold(data)
    base = held_base(r, "before the kill")
    for i, call in enumerate(calls):
        emit(port, call, 300 + len(call) * 7 + i)
    until(r, "all wait", lambda s: s["waiting"] >= base + len(calls), 20)
    r.proc.send_signal(signal.SIGKILL)
    r.proc.wait()
    return db


def open_group(root):
    data = os.path.join(root, "a")
    port = free_udp_port()
    new_logbook(data, port).close()
    holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    holder.bind(("0.0.0.0", 0))
    held = holder.getsockname()[1]
    cases = [
        ("the port taken by another program", {"command": "wsjtx", "preferences": {"enabled": True, "port": held}}),
        ("WSJT-X off", {"command": "wsjtx", "preferences": {"enabled": False, "port": port}}),
        ("no wsjtx request", None),
    ]
    for n, (name, request) in enumerate(cases):
        calls = ["SP%dOP%s" % (i, chr(65 + n)) for i in range(5)]
        db = killed_with(data, port, calls)
        # Held at the next start: the status says how many wait, and why, without a listener.
        r = Runner(data, english=True, memory_secrets=False)
        if request:
            r.send(request)
        st = until(r, name + ": five wait, the log named busy",
                   lambda s: s["waiting"] == 5 and s["error"] and "the log is busy" in s["error"], 20)
        check(("5 contacts wait to be stored in the log, the first with %s: " % calls[0]) in st["error"],
              "%s: %r" % (name, st["error"]))
        release(db)
        st = until(r, name + ": stored", lambda s: s["waiting"] == 0 and s["error"] in (None, "") or
                   (s["waiting"] == 0 and "another program holds it" in (s["error"] or "")), 30)
        all_stored(r, calls)
        spool_emptied(data, name)
        r.close()
        # Exactly once: a start after that stores nothing again.
        r = Runner(data, english=True, memory_secrets=False)
        time.sleep(1.0)
        all_stored(r, calls)
        r.close()
    holder.close()


def main():
    with tempfile.TemporaryDirectory() as root:
        {"kill": kill_group, "import": import_group, "full": full_group, "close": close_group,
         "open": open_group}[GROUP](root)
    sys.exit(outcome("WSJT-X spool test (%s)" % GROUP))


if __name__ == "__main__":
    main()
