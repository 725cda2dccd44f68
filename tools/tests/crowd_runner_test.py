"""Crowds of connections that say nothing, against real runners and the real relay on loopback:
1 024 logins with keys of their own from one address held open at `vantrel-relay` while two runners
meet through it and synchronise; 500 connections that send nothing and 8 that stop inside their first
handshake message held open against a runner's LAN listener (each one it closes is opened again)
while another runner pairs with it by code and synchronises; and the same at a runner's Internet
route, where `vantrel-route-crowd` holds 320 sessions that send nothing and 24 that stop inside their
first handshake message, some of them through the relay, while another runner pairs with it by code
over the route and synchronises. The crowds come from addresses of 127.0.0.0/8 other than the
runners' own.
usage: crowd_runner_test.py RUNNER RELAY ROUTE-CROWD"""
import json
import os
import resource
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

import nacl.signing

from service_support import Crowd, Relay, Runner, check, closed_by_peer, db_rows, discovery_runner, free_udp_port, ok, outcome
from service_support import relay_only_route, snapshot, wait_for, write_and_sync

RELAY_HOST = "127.0.0.7"
UPGRADE = b"GET / HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: vantrel-relay/1\r\n\r\n"


def sockets_of(pid):
    count = 0
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            count += os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith("socket:")
        except OSError:
            pass
    return count


def silent_login(port, source):
    """A login from `source` with a key made here; the socket and whether the relay welcomed it."""
    s = socket.socket()
    s.bind((source, 0))
    s.settimeout(5)
    s.connect((RELAY_HOST, port))
    try:
        s.sendall(UPGRADE)
        data = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                return s, False
            data += chunk
            end = data.find(b"\r\n\r\n")
            if end >= 0 and len(data) >= end + 4 + 5 + 32:
                break
        challenge = data[end + 9:end + 41]
        key = nacl.signing.SigningKey.generate()
        body = b"\x02" + bytes(key.verify_key) + key.sign(b"vantrel/relay-login/1\x00" + challenge).signature
        s.sendall(struct.pack(">I", len(body)) + body)
        welcome = b""
        while len(welcome) < 5:
            chunk = s.recv(5 - len(welcome))
            if not chunk:
                return s, False
            welcome += chunk
        return s, welcome == b"\x00\x00\x00\x01\x03"
    except OSError:
        return s, False


def relay_part(relay_program, root):
    relay = Relay(relay_program, RELAY_HOST)
    env = {"VANTREL_DEFAULT_RELAYS": relay.url}
    c = Runner(os.path.join(root, "c"), env=env)
    d = Runner(os.path.join(root, "d"), env=env)
    held = []
    try:
        # 1 024 logins from one address, each with a key of its own, that never say a word.
        started = time.monotonic()
        welcomed = 0
        for _ in range(1024):
            s, welcome = silent_login(relay.port, "127.0.0.2")
            if welcome:
                held.append(s)
                welcomed += 1
            else:
                s.close()
        stats = relay.stats()
        share = stats["limits"]["logins_per_address"]
        check(welcomed == share, "one address gets its %d logins: %d" % (share, welcomed))
        check(stats["dropped"]["address_logins"] == 1024 - share, "the rest refused: %r" % stats["dropped"])
        check(stats["logged_in"] == share, "the relay holds them: %d" % stats["logged_in"])

        # Meanwhile two runners meet through the relay: an invitation, a join, a synchronisation.
        ok(c, {"command": "init", "name": "C", "join_device": False})
        ok(d, {"command": "init", "name": "D", "join_device": True})
        c_route = ok(c, {"command": "listen_internet"})["internet_address"]
        d_route = ok(d, {"command": "listen_internet"})["internet_address"]
        check(c_route and d_route, "both runners are online at the relay")
        invited = ok(c, {"command": "invite"})
        # C's address names its interfaces too; D is left with C's relay alone, so that the pair
        # has to meet through the relay.
        ticket = json.loads(invited["ticket"])
        ticket["address"] = relay_only_route(c_route)
        ok(d, {"command": "join", "ticket": json.dumps(ticket, indent=2), "fingerprint": invited["fingerprint"]})
        write_and_sync(c, d, "through the relay", host_contacts=20)
        pairs = relay.stats()["pairs"]
        check(len(pairs) >= 2 and all(p["datagrams"] > 0 for p in pairs), "the relay carried the pair: %r" % pairs)
        check(all(not closed_by_peer(s) for s in held), "the silent logins were held while the pair met")
        return relay, held, started
    except BaseException:
        relay.close()
        for s in held:
            s.close()
        raise
    finally:
        c.close()
        d.close()


def lan_part(root):
    a = Runner(os.path.join(root, "a"))
    b = Runner(os.path.join(root, "b"))
    idle = half_open = None
    try:
        ok(a, {"command": "init", "name": "A", "join_device": False})
        ok(b, {"command": "init", "name": "B", "join_device": True})
        port = int(ok(a, {"command": "listen", "port": 0})["lan_address"].rsplit(":", 1)[1])
        host = "127.0.0.1:%d" % port
        # 500 silent connections from 50 addresses, 8 that stop 16 bytes into a 32-byte first message.
        idle = Crowd(port, ["127.0.3.%d" % i for i in range(1, 51)], 500)
        half_open = Crowd(port, ["127.0.4.1"], 8, struct.pack(">I", 32) + os.urandom(16))
        check(idle.ready.wait(60) and half_open.ready.wait(60), "the crowd is in place")
        time.sleep(1.0)
        # The listener holds as many of them as its bound lets it, all the time the peer works.
        held = []
        sampling = threading.Event()

        def sample():
            while not sampling.is_set():
                held.append(sockets_of(a.proc.pid))
                time.sleep(0.2)
        sampler = threading.Thread(target=sample)
        sampler.start()

        code = ok(a, {"command": "open_pairing"})["pairing"]["code"]
        asked = ok(b, {"command": "request_pairing", "address": host, "code": code})["pairing"]
        check(asked["asking"] == "connecting", "B is connecting")
        check(wait_for("A is asked", lambda: snapshot(a)["pairing"]["pending"]), "A is asked about B")
        ok(a, {"command": "answer_pairing", "accept": True})
        done = wait_for("B is paired", lambda: (lambda p: p if p["asking"] is None else None)(snapshot(b)["pairing"]))
        check(done and done["failed"] is None, "paired with the crowd at the door: %r" % done)
        write_and_sync(a, b, "with the crowd at the door", host_contacts=20)

        sampling.set()
        sampler.join()
        # 256 waiting at most besides the sessions and the runner's own sockets; the crowd was at the
        # door all along, its connections closed and opened again.
        check(held and 240 <= min(held) and max(held) <= 256 + 8 + 16, "A held %d to %d sockets" % (min(held), max(held)))
        check(idle.reopened > 0 and half_open.reopened > 0,
              "the crowd came back (%d and %d opened again)" % (idle.reopened, half_open.reopened))
    finally:
        for crowd in (idle, half_open):
            if crowd:
                crowd.close()
        a.close()
        b.close()


class RouteCrowd:
    """`vantrel-route-crowd` against a route address: the groups of endpoints it keeps dialled."""

    def __init__(self, program, address, groups):
        self.proc = subprocess.Popen([program, address, json.dumps(groups)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1)

    def stats(self):
        self.proc.stdin.write("\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=60)


def route_part(relay, crowd_program, root):
    env = {"VANTREL_DEFAULT_RELAYS": relay.url}
    pe, pf = free_udp_port(), free_udp_port()
    # E's route has a direct address on loopback, besides the relay.
    e = discovery_runner(root, "e", pe, pf, env=dict(env, VANTREL_ROUTE_BIND="127.0.0.1:0"))
    f = discovery_runner(root, "f", pf, pe, env=env)
    crowd = None
    try:
        ok(e, {"command": "init", "name": "E", "join_device": False})
        ok(f, {"command": "init", "name": "F", "join_device": True})
        address = ok(e, {"command": "listen_internet"})["internet_address"]
        check(address and ok(f, {"command": "listen_internet"})["internet_address"], "E and F are online at the relay")
        half = (struct.pack(">I", 32) + os.urandom(16)).hex()
        # 320 sessions that send nothing from 20 addresses, their endpoints sending no probes, so each
        # address holds its share of 16; 8 more that stop 16 bytes into a 32-byte first message; and
        # 16 of those through the relay, from two endpoints of their own.
        groups = [{"bind": "127.0.5.%d:0" % (i // 2 + 1), "endpoints": 1, "streams": 8} for i in range(40)]
        groups.append({"bind": "127.0.6.1:0", "endpoints": 1, "streams": 8, "first": half})
        groups.append({"bind": "127.0.6.2:0", "endpoints": 2, "streams": 8, "first": half, "relay": relay.url})
        crowd = RouteCrowd(crowd_program, address, groups)
        check(wait_for("the route crowd is in place", lambda: crowd.stats()["open"] >= 240, 60),
              "the route crowd is in place: %r" % crowd.stats())
        held = []
        sampling = threading.Event()

        def sample():
            while not sampling.is_set():
                held.append(crowd.stats()["open"])
                time.sleep(0.2)
        sampler = threading.Thread(target=sample)
        sampler.start()
        try:
            ok(e, {"command": "listen", "port": 0})
            code = ok(e, {"command": "open_pairing"})["pairing"]["code"]
            asked = ok(f, {"command": "request_pairing", "address": address, "code": code})["pairing"]
            check(asked["asking"] == "connecting", "F is connecting over the route")
            pending = wait_for("E is asked", lambda: snapshot(e)["pairing"]["pending"])
            check(pending, "E is asked about F")
            if pending:
                ok(e, {"command": "answer_pairing", "accept": True})
            done = wait_for("F is paired",
                            lambda: (lambda p: p if p["asking"] is None else None)(snapshot(f)["pairing"]))
            check(done and done["failed"] is None, "paired over the route with the crowd at the door: %r" % done)
            remembered = db_rows(f, "SELECT json FROM peers")
            check(remembered and json.loads(remembered[0][0])["address"] == address,
                  "F remembers E at its route address")
            write_and_sync(e, f, "over the route with the crowd at the door", host_contacts=20)
            # Past the first-message time (10 s) every waiting session is cut and dials again; on a
            # busy machine the cuts and the dials after them come later.
            cut = crowd.stats()["closed"]
            check(wait_for("the crowd cut at E's bound", lambda: crowd.stats()["closed"] >= cut + 256, 60),
                  "the crowd was cut at E's bound: %r" % crowd.stats())
            write_and_sync(e, f, "over the route once the crowd came back", host_contacts=20)
        finally:
            sampling.set()
            sampler.join()
        # E keeps 256 of the 344 waiting at most; the crowd was at the door all along (but for the
        # moments after a cut, when it dials again), its sessions closed at E's bounds.
        last = crowd.stats()
        middle = sorted(held)[len(held) // 2] if held else 0
        check(200 <= middle and max(held) <= 256 + 16,
              "the crowd held %d to %d sessions, %d most of the time" % (min(held), max(held), middle))
        check(last["closed"] > 0, "the crowd came back: %r" % last)
    finally:
        if crowd:
            crowd.close()
        e.close()
        f.close()


def main():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = 4096 if hard == resource.RLIM_INFINITY else min(hard, 4096)
    if soft != resource.RLIM_INFINITY and soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))
    with tempfile.TemporaryDirectory() as root:
        relay, held, started = relay_part(sys.argv[2], root)
        try:
            lan_part(root)
            route_part(relay, sys.argv[3], root)
            # The silent logins go at the relay's bound, not before.
            silence = relay.stats()["limits"]["silence_seconds"]
            end = started + silence + 20
            while time.monotonic() < end and not all(closed_by_peer(s) for s in held):
                time.sleep(0.5)
            waited = time.monotonic() - started
            check(all(closed_by_peer(s) for s in held), "every silent login dropped within %.0f s" % waited)
            check(waited >= silence - 5, "not before the relay's %d s: %.0f s" % (silence, waited))
            check(relay.stats()["dropped"]["silent"] >= len(held), "counted as silent: %r" % relay.stats()["dropped"])
        finally:
            relay.close()
            for s in held:
                s.close()
    sys.exit(outcome("crowd runner test"))


if __name__ == "__main__":
    main()
