"""Strangers at the LAN listener raise no change notices: 128 connections from 128 loopback
addresses (127.0.0.10-137) each send a whole first handshake message and then nothing, and each
one the listener closes is opened again half a second later, for 20 s. The runner tells at most a
few changes a second all that while (each stranger's failed attempt used to raise notices of its
own), and the snapshot's network error says in words what happened, with the protocol's own text
kept as the connection diagnostic. A paired device's synchronisation meanwhile still tells its
change.
usage: stranger_notices_test.py RUNNER"""
import os
import struct
import sys
import tempfile
import time

from service_support import Crowd, Runner, check, join_by_invitation, ok, outcome, snapshot, wait_for

HOLD_SECONDS = 20


def changes(events):
    return sum(1 for e in events if e.get("event") == "vantrel-changed")


def main():
    with tempfile.TemporaryDirectory() as root:
        a = Runner(os.path.join(root, "a"))
        b = Runner(os.path.join(root, "b"))
        crowd = None
        try:
            ok(a, {"command": "init", "name": "A", "join_device": False})
            ok(b, {"command": "init", "name": "B", "join_device": True})
            host, _ = join_by_invitation(a, b)
            port = int(host.rsplit(":", 1)[1])
            a.send({"command": "snapshot"})  # the notices of setting up are behind us

            sources = ["127.0.0.%d" % i for i in range(10, 138)]
            crowd = Crowd(port, sources, len(sources), first=lambda: struct.pack(">I", 32) + os.urandom(32))
            check(crowd.ready.wait(30), "the strangers are in place")
            told = 0
            started = time.monotonic()
            while time.monotonic() - started < HOLD_SECONDS:
                time.sleep(1.0)
                events, _ = a.send({"command": "snapshot"})
                told += changes(events)
            seconds = time.monotonic() - started
            print("%d change notices in %.0f s under %d strangers; the strangers came back %d times" %
                  (told, seconds, len(sources), crowd.reopened), flush=True)
            check(crowd.reopened >= 128, "the strangers kept coming: %d" % crowd.reopened)
            check(told <= 3 * seconds, "at most a few notices a second: %d in %.0f s" % (told, seconds))

            snap = snapshot(a)
            check(snap["network_error"] is not None and "it is a device of this logbook" in snap["network_error"],
                  "the network error says what happened in words: %r" % snap["network_error"])
            check(snap["connection_diagnostic"] is not None, "the protocol's text is the diagnostic: %r" %
                  snap["connection_diagnostic"])

            # A paired device is no stranger: its synchronisation is told.
            ok(b, {"command": "sync"})
            check(wait_for("A tells B's session", lambda: changes(a.send({"command": "snapshot"})[0]) > 0, 10),
                  "a paired device's session raises its notice")
        finally:
            if crowd:
                crowd.close()
            for r in (a, b):
                r.close()
    sys.exit(outcome("stranger notices test"))


if __name__ == "__main__":
    main()
