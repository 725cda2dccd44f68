"""A stranger that stalls inside the handshake on the Internet route, against real runners and the
real relay on loopback: one endpoint of `vantrel-route-crowd` (one key, one address) keeps 8 route
sessions open to runner A through the relay, each sending one whole first handshake message and
then nothing (each one A closes is dialled again half a second later). Meanwhile runner B, paired
with A on the LAN, and runner C, paired with A over the route, synchronise 20 times each, every
one within a short deadline: at least 18 of each succeed. Strangers on the route hold nothing a
paired device needs on either path.
usage: route_stallers_runner_test.py RUNNER RELAY ROUTE-CROWD"""
import json
import os
import struct
import sys
import tempfile
import time

from service_support import Relay, Runner, check, join_by_invitation, ok, outcome, relay_only_route, snapshot
from service_support import wait_for
from crowd_runner_test import RouteCrowd

ROUNDS = 20
# A synchronisation of a few contacts over loopback takes well under a second; one that takes
# longer than this counts as failed.
SYNC_DEADLINE = 8.0


def timed_sync(runner, device):
    started = time.monotonic()
    results = ok(runner, {"command": "sync"})
    took = time.monotonic() - started
    good = results == [{"device": device, "ok": True, "error": None}] and took <= SYNC_DEADLINE
    return good, (results, round(took, 2))


def main():
    with tempfile.TemporaryDirectory() as root:
        relay = Relay(sys.argv[2], "127.0.0.7")
        env = {"VANTREL_DEFAULT_RELAYS": relay.url}
        a = Runner(os.path.join(root, "a"), env=env)
        b = Runner(os.path.join(root, "b"), env=env)
        c = Runner(os.path.join(root, "c"), env=env)
        crowd = None
        try:
            ok(a, {"command": "init", "name": "A", "join_device": False})
            ok(b, {"command": "init", "name": "B", "join_device": True})
            ok(c, {"command": "init", "name": "C", "join_device": True})
            a_id = snapshot(a)["device"]["id"]
            # B joins on the LAN and knows A by its LAN address alone.
            join_by_invitation(a, b)
            # C joins over the route, through the relay, and knows A by its route address alone.
            route = ok(a, {"command": "listen_internet"})["internet_address"]
            check(route and ok(c, {"command": "listen_internet"})["internet_address"], "A and C are online")
            invited = ok(a, {"command": "invite"})
            ticket = json.loads(invited["ticket"])
            ticket["address"] = relay_only_route(route)
            ok(c, {"command": "join", "ticket": json.dumps(ticket, indent=2), "fingerprint": invited["fingerprint"]})

            first = (struct.pack(">I", 32) + os.urandom(32)).hex()
            crowd = RouteCrowd(sys.argv[3], relay_only_route(route),
                               [{"bind": "127.0.6.1:0", "endpoints": 1, "streams": 8, "first": first,
                                 "relay": relay.url}])
            # Each of its 8 sessions has reached A with its first message (A may have cut some since).
            check(wait_for("the stranger's 8 sessions reach A",
                           lambda: (lambda s: s["open"] + s["closed"] >= 8)(crowd.stats()), 30),
                  "the stranger dialled its 8 sessions: %r" % crowd.stats())
            # Long enough for A to have answered every first message and to wait in the handshake.
            time.sleep(2)

            outcomes = {"LAN": [], "route": []}
            for i in range(ROUNDS):
                for name, runner in (("LAN", b), ("route", c)):
                    ok(runner, {"fixture": "append", "qsos": [{
                        "station_callsign": "SP1ABC", "operator": "SP1ABC", "call": "SP%dR%d" % (len(name), i),
                        "start_utc": "2026-12-15T03:04:05Z", "band": "20m", "mode": "CW"}]})
                    outcomes[name].append(timed_sync(runner, a_id))
            stats = crowd.stats()
            for name, results in outcomes.items():
                good = [r for r in results if r[0]]
                print("%s: %d of %d synchronisations succeeded" % (name, len(good), len(results)), flush=True)
                check(len(good) >= ROUNDS - 2, "%s: at least %d of %d succeed: %d, e.g. %r" %
                      (name, ROUNDS - 2, ROUNDS, len(good), [r[1] for r in results if not r[0]][:2]))
            # The stranger was at the door all along: its sessions cut and dialled again.
            print("the stranger's sessions: %r" % stats, flush=True)
            check(stats["closed"] >= 8, "the stranger's sessions were cut and came back: %r" % stats)
        finally:
            if crowd:
                crowd.close()
            for r in (a, b, c):
                r.close()
            relay.close()
    sys.exit(outcome("route stallers runner test"))


if __name__ == "__main__":
    main()
