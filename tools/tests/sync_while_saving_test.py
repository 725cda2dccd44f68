"""A synchronisation whose answering side saves contacts while it runs, between real runners on
loopback: runner A saves a contact every 0.125 s (8 a second, through the save request) while
runner B synchronises with it over and over for 30 s. The acknowledgements of one exchange differ whenever
A saved during it (without running it again, 39 of 1 172 synchronisations failed so); B runs the exchange
again at once, so every synchronisation succeeds, and once A stops both hold the same events. Given a rate and a time, A saves that many contacts a second for
that long (40 a second: B then meets a save in nearly every exchange).
usage: sync_while_saving_test.py RUNNER [SAVES_PER_SECOND SECONDS]"""
import os
import sys
import tempfile
import threading
import time

from service_support import Runner, check, db_rows, join_by_invitation, ok, outcome, snapshot

SAVES_PER_SECOND = float(sys.argv[2]) if len(sys.argv) > 3 else 8
SYNC_SECONDS = float(sys.argv[3]) if len(sys.argv) > 3 else 30
SAVE_EVERY = 1.0 / SAVES_PER_SECOND


def qso(i):
    return {"station_callsign": "SP1ABC", "operator": "SP1ABC", "call": "SP5S%d" % i,
            "start_utc": "2026-12-15T03:%02d:%02dZ" % (i // 60 % 60, i % 60), "band": "20m", "mode": "CW"}


def events(runner):
    return {r[0] for r in db_rows(runner, "SELECT id FROM events")}


def main():
    with tempfile.TemporaryDirectory() as root:
        a = Runner(os.path.join(root, "a"))
        b = Runner(os.path.join(root, "b"))
        try:
            ok(a, {"command": "init", "name": "A", "join_device": False})
            ok(b, {"command": "init", "name": "B", "join_device": True})
            join_by_invitation(a, b)
            a_id = snapshot(a)["device"]["id"]
            # Enough of a log that an exchange takes a while.
            ok(a, {"fixture": "append", "qsos": [qso(100_000 + i) for i in range(2000)]})
            ok(b, {"command": "sync"})

            stop = threading.Event()
            saved = [0]

            def saving():
                due = time.monotonic()
                while not stop.is_set():
                    ok(a, {"command": "save", "id": None, "qso": qso(saved[0]), "expected_heads": [], "restore": False})
                    saved[0] += 1
                    due += SAVE_EVERY
                    time.sleep(max(0.0, due - time.monotonic()))
            saver = threading.Thread(target=saving)
            saver.start()
            results = []
            try:
                end = time.monotonic() + SYNC_SECONDS
                while time.monotonic() < end:
                    results.append(ok(b, {"command": "sync"}))
            finally:
                stop.set()
                saver.join()
            good = [r for r in results if r == [{"device": a_id, "ok": True, "error": None}]]
            print("%d of %d synchronisations succeeded while A saved %d contacts" % (len(good), len(results), saved[0]),
                  flush=True)
            check(saved[0] >= SYNC_SECONDS * SAVES_PER_SECOND / 2, "A saved all along: %d" % saved[0])
            check(len(results) >= 20, "B synchronised over and over: %d" % len(results))
            # One exchange in a few dozen meets a save of A's; run again at once, none fails.
            check(len(good) == len(results), "every synchronisation succeeds while A saves: %d of %d, e.g. %r" %
                  (len(good), len(results), [r for r in results if r not in good][:2]))
            last = ok(b, {"command": "sync"})
            check(last == [{"device": a_id, "ok": True, "error": None}], "a quiet synchronisation: %r" % last)
            check(events(a) == events(b), "equal logs once A stopped saving")
        finally:
            a.close()
            b.close()
    sys.exit(outcome("sync while saving test"))


if __name__ == "__main__":
    main()
