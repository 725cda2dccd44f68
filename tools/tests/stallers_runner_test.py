"""Strangers that stall inside the handshake, against real runners on loopback: 8 connections from
127.0.5.1-8 each send one whole first handshake message and then nothing (each one the listener
drops is opened again half a second later), held against runner A's LAN listener while runner B,
paired with A, synchronises 20 times at most every second (20 s at least, past the listener's
10 s bound for a stalled handshake, so the stallers are dropped and come back meanwhile) and runner
C pairs with A by code. At least 90 % of B's synchronisations succeed and C's pairing succeeds: a stranger holds
nothing a paired device or an operator's pairing needs.
usage: stallers_runner_test.py RUNNER"""
import os
import struct
import sys
import tempfile
import threading
import time

from service_support import Crowd, Runner, check, join_by_invitation, ok, outcome, snapshot, wait_for

SYNCS = 20
SYNC_EVERY = 1.0


def main():
    with tempfile.TemporaryDirectory() as root:
        a = Runner(os.path.join(root, "a"))
        b = Runner(os.path.join(root, "b"))
        c = Runner(os.path.join(root, "c"))
        stallers = None
        try:
            ok(a, {"command": "init", "name": "A", "join_device": False})
            ok(b, {"command": "init", "name": "B", "join_device": True})
            ok(c, {"command": "init", "name": "C", "join_device": True})
            host, _ = join_by_invitation(a, b)
            a_id = snapshot(a)["device"]["id"]
            port = int(host.rsplit(":", 1)[1])

            sources = ["127.0.5.%d" % i for i in range(1, 9)]
            # A whole first handshake message (a 32-byte ephemeral key) each, then nothing.
            stallers = Crowd(port, sources, len(sources), first=lambda: struct.pack(">I", 32) + os.urandom(32))
            check(stallers.ready.wait(30), "the stallers are in place")
            check(wait_for("the listener answers the stallers", lambda: stallers.answered >= 8, 15),
                  "every staller's first message was taken whole: %d answered" % stallers.answered)

            results = []

            # A count of synchronisations, not a time: on a loaded machine one may take longer than
            # a second, and the stallers are held for as long as they go on.
            def syncing():
                while len(results) < SYNCS:
                    started = time.monotonic()
                    ok(b, {"fixture": "append", "qsos": [{
                        "station_callsign": "SP1ABC", "operator": "SP1ABC", "call": "SP6S%d" % len(results),
                        "start_utc": "2026-12-15T03:04:05Z", "band": "20m", "mode": "CW"}]})
                    results.append(ok(b, {"command": "sync"}))
                    time.sleep(max(0.0, SYNC_EVERY - (time.monotonic() - started)))
            syncer = threading.Thread(target=syncing)
            syncer.start()

            # Meanwhile C pairs with A by code.
            time.sleep(5)
            code = ok(a, {"command": "open_pairing"})["pairing"]["code"]
            ok(c, {"command": "request_pairing", "address": host, "code": code})
            pending = wait_for("A is asked about C", lambda: snapshot(a)["pairing"]["pending"])
            if pending:
                ok(a, {"command": "answer_pairing", "accept": True})
            done = wait_for("C is paired", lambda: (lambda p: p if p["asking"] is None else None)(snapshot(c)["pairing"]))
            check(done and done["failed"] is None, "C paired by code with the stallers at the door: %r" % done)
            syncer.join()

            good = [r for r in results if r == [{"device": a_id, "ok": True, "error": None}]]
            failed = [r for r in results if r not in good]
            print("%d of %d synchronisations succeeded; stallers opened again %d times" %
                  (len(good), len(results), stallers.reopened), flush=True)
            check(len(results) == SYNCS, "B made its %d synchronisations: %d" % (SYNCS, len(results)))
            check(len(good) >= 0.9 * len(results), "at least 90 %% succeed: %d of %d, e.g. %r" %
                  (len(good), len(results), failed[:2]))
            check(stallers.reopened >= 8, "the stallers came back all along: %d" % stallers.reopened)
        finally:
            if stallers:
                stallers.close()
            for r in (a, b, c):
                r.close()
    sys.exit(outcome("stallers runner test"))


if __name__ == "__main__":
    main()
