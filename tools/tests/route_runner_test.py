"""The Internet route between request runners on loopback: a `vantrel-relay` on 127.0.0.7, the relay
setting, the route's address and record, an invitation, synchronisation and a code pairing over
route sessions, through the relay and on probed direct paths, and the
relay message when no relay answers. Discovery is cross-wired on loopback unicast, so nothing is
broadcast; the default relays are replaced by loopback ones in every runner.
usage: route_runner_test.py RUNNER RELAY"""
import base64
import json
import os
import select
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

from service_support import (Relay, Runner, check, error, free_udp_port, ok, outcome, relay_only_route, snapshot,
                             wait_for)
from service_support import db_rows as rows

RELAY_HOST = "127.0.0.7"
# Nothing listens on the discard port of this loopback address.
CLOSED_RELAY = "http://127.0.0.9:9/"
RESTART = ("the Internet route is already running; a relay change takes effect after restarting the "
           "application")
UNREACHABLE = ("Cannot connect to relay %s within 30 s. The network may be blocking it, e.g. a mobile carrier's "
               "security service. Try another network or set your own relay in Settings \u2192 Advanced.")


def decode_route(address):
    body = address[len("route:"):]
    return json.loads(base64.urlsafe_b64decode(body + "=" * (-len(body) % 4)))


def relays_of(address):
    return [e["Relay"] for e in decode_route(address)["addrs"] if "Relay" in e]


def direct_of(address):
    return [e["Ip"] for e in decode_route(address)["addrs"] if "Ip" in e]


def events(runner):
    return {r[0] for r in rows(runner, "SELECT id FROM events")}


def peer_sync(runner):
    return {d: json.loads(j) for d, j in rows(runner, "SELECT id, json FROM peer_sync")}


def contacts(prefix, n):
    return [{"station_callsign": "SP1ABC", "operator": "SP1ABC", "call": "%s%d" % (prefix, i),
             "start_utc": "2026-12-15T03:04:05Z", "band": "20m", "mode": "CW"} for i in range(n)]


def addresses_in(value):
    if isinstance(value, dict):
        return [x for k, v in value.items() for x in ([v] if k == "address" else addresses_in(v))]
    if isinstance(value, list):
        return [x for v in value for x in addresses_in(v)]
    return []


# Thread names as the system keeps them: at most 15 bytes.
ROUTE_THREAD, ACCEPT_THREAD = "vantrel-route", "vantrel-route-accept"[:15]


def threads(runner):
    names = []
    task = "/proc/%d/task" % runner.proc.pid
    for t in os.listdir(task):
        try:
            with open(os.path.join(task, t, "comm")) as f:
                names.append(f.read().strip())
        except OSError:
            pass
    return names


class TlsFront:
    """An https face for the relay on 127.0.0.8, with a certificate made for this run."""

    HOST = "127.0.0.8"

    def __init__(self, folder, relay_port):
        self.cert, key = os.path.join(folder, "front.pem"), os.path.join(folder, "front.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-days", "1", "-subj", "/CN=vantrel test relay", "-addext",
                        "subjectAltName=IP:" + self.HOST, "-keyout", key, "-out", self.cert],
                       check=True, capture_output=True)
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(self.cert, key)
        self.server = socket.socket()
        self.server.bind((self.HOST, 0))
        self.server.listen(8)
        self.url = "https://%s:%d/" % (self.HOST, self.server.getsockname()[1])
        self.relay_port = relay_port
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            client, _ = self.server.accept()
            threading.Thread(target=self.carry, args=(client,), daemon=True).start()

    def carry(self, client):
        # One thread per connection, so the TLS object is never used by two at once.
        try:
            tls = self.context.wrap_socket(client, server_side=True)
        except (ssl.SSLError, OSError):
            client.close()
            return
        upstream = socket.create_connection((RELAY_HOST, self.relay_port))
        try:
            while True:
                ready = [tls] if tls.pending() else select.select([tls, upstream], [], [], 60)[0]
                if not ready:
                    continue
                if tls in ready:
                    data = tls.recv(65536)
                    if not data:
                        return
                    upstream.sendall(data)
                if upstream in ready:
                    data = upstream.recv(65536)
                    if not data:
                        return
                    tls.sendall(data)
        except (ssl.SSLError, OSError):
            return
        finally:
            tls.close()
            upstream.close()


def main():
    relay = Relay(sys.argv[2], RELAY_HOST)
    pa, pb, pc, pd, pe, pf = (free_udp_port() for _ in range(6))
    with tempfile.TemporaryDirectory() as root:
        front = TlsFront(root, relay.port)

        def runner(name, bind, target, defaults, route_bind=None, extra_ca=None):
            env = {"VANTREL_DISCOVERY_BIND": "127.0.0.1:%d" % bind, "VANTREL_DISCOVERY_TARGET": "127.0.0.1:%d" % target,
                   "VANTREL_DEFAULT_RELAYS": defaults}
            if route_bind:
                env["VANTREL_ROUTE_BIND"] = route_bind
            if extra_ca:
                env["VANTREL_EXTRA_CA"] = extra_ca
            return Runner(os.path.join(root, name), env=env)
        # A's route is bound to loopback; B's and C's to every interface, so their addresses name the
        # relay and the address of each interface.
        # B and C find the relay as the second of their default relays.
        a = runner("a", pa, pb, CLOSED_RELAY, route_bind="127.0.0.1:0")
        b = runner("b", pb, pa, CLOSED_RELAY + "," + relay.url)
        c = runner("c", pc, pa, CLOSED_RELAY + " " + relay.url)
        d = runner("d", pd, pa, CLOSED_RELAY)
        # The https relay: trusted through the run's certificate, and not trusted without it.
        e = runner("e", pe, pa, CLOSED_RELAY, extra_ca=front.cert)
        f = runner("f", pf, pa, front.url)
        try:
            ok(a, {"command": "init", "name": "A", "join_device": False})
            ok(b, {"command": "init", "name": "B", "join_device": True})
            ok(c, {"command": "init", "name": "C", "join_device": True})
            ok(d, {"command": "init", "name": "D", "join_device": True})
            ok(e, {"command": "init", "name": "E", "join_device": True})
            ok(f, {"command": "init", "name": "F", "join_device": True})

            # No relay answers: a closed relay setting, and the default relays when none is set.
            waits = {}

            def unreachable(name, r):
                started = time.time()
                waits[name] = (error(r, {"command": "listen_internet"}), time.time() - started)
            # The three 30 s waits run side by side, and beside E's part.
            check(ok(a, {"command": "relay", "url": CLOSED_RELAY})["relay"] == CLOSED_RELAY, "the closed relay stored")
            late = [threading.Thread(target=unreachable, args=(n, r)) for n, r in (("a", a), ("d", d), ("f", f))]
            for t in late:
                t.start()
            check(ok(e, {"command": "relay", "url": front.url})["relay"] == front.url, "the https relay stored")
            e_address = ok(e, {"command": "listen_internet"})["internet_address"]
            check(e_address and relays_of(e_address) == [front.url], "E is online through the https relay")
            check(wait_for("E at the relay", lambda: relay.stats()["logged_in"] == 1), "E logged in through TLS")
            ok(e, {"command": "network", "lan": False, "internet": False})
            check(wait_for("E leaves", lambda: relay.stats()["logged_in"] == 0), "E left the relay")
            for t in late:
                t.join()
            for name, relay_text in (("a", CLOSED_RELAY), ("d", "route (default)"), ("f", "route (default)")):
                text, seconds = waits[name]
                check(text == UNREACHABLE % relay_text, "%s: the relay message: %r" % (name, text))
                check(25 <= seconds <= 40, "%s: after about 30 s: %.1f" % (name, seconds))
            check(snapshot(a)["internet_address"] is None, "no address without a relay")
            check(snapshot(a)["sync_preferences"]["internet"] is True, "the Internet choice stays stored")

            # The relay setting: normalised, checked, cleared.
            check(ok(a, {"command": "relay", "url": " https://Relay.Example:443/a/../b "})["relay"]
                  == "https://relay.example/b", "the relay is stored as a browser writes it")
            check(error(a, {"command": "relay", "url": "ftp://x"})
                  == "a relay address must start with https:// or http://", "the scheme")
            check(error(a, {"command": "relay", "url": "http://x/" + "a" * 504})
                  == "a relay address may have at most 512 characters", "the length")
            check(ok(a, {"command": "relay", "url": "http://x/" + "a" * 503})["relay"] is not None, "512 bytes pass")
            check(ok(a, {"command": "relay", "url": relay.url})["relay"] == relay.url, "the loopback relay")

            # A's route: its address names A's relay and its direct address, the record only the relay.
            sa = ok(a, {"command": "listen_internet"})
            address = sa["internet_address"]
            check(address and address.startswith("route:"), "a route address: %r" % address)
            a_route = decode_route(address)
            check(relays_of(address) == [relay.url] and direct_of(address), "the relay and a direct path: %r" % a_route)
            check(sa["relay_locked"] is True, "the relay is locked while the route runs")
            check(error(a, {"command": "relay", "url": CLOSED_RELAY}) == RESTART, "the restart message")
            check(ok(a, {"command": "listen_internet"})["internet_address"] == address, "a second start changes nothing")
            check(ROUTE_THREAD in threads(a) and threads(a).count(ACCEPT_THREAD) == 1,
                  "one route and one accept thread: %r" % threads(a))
            check(wait_for("A at the relay", lambda: relay.stats()["logged_in"] == 1), "A is online at the relay")

            off = ok(a, {"command": "network", "lan": False, "internet": False})
            check(off["internet_address"] is None and off["relay_locked"] is False, "the route is off")
            check(wait_for("the route threads end", lambda: not {ROUTE_THREAD, ACCEPT_THREAD} & set(threads(a))),
                  "no route thread is left")
            again = ok(a, {"command": "network", "lan": False, "internet": True})["internet_address"]
            check(decode_route(again)["id"] == a_route["id"] and relays_of(again) == [relay.url],
                  "the same id and relay after the restart")
            a_id = snapshot(a)["device"]["id"]
            # The invitation carries A's route address; the collection learns only its relay part.
            invited = ok(a, {"command": "invite"})
            ticket = json.loads(invited["ticket"])
            check(ticket["address"] == again, "the invitation carries the route address")
            records = [x for (j,) in rows(a, "SELECT json FROM routes") for x in addresses_in(json.loads(j))]
            check(records and all(not direct_of(r) and relays_of(r) == [relay.url] and decode_route(r)["id"] == a_route["id"]
                                  for r in records), "a relay-only route record: %r" % records)

            # B listens on the route, then joins A through A's direct path; A remembers B's route.
            b_address = ok(b, {"command": "listen_internet"})["internet_address"]
            b_direct = direct_of(b_address)
            b_port = b_direct[0].rsplit(":", 1)[1] if b_direct else None
            check(relays_of(b_address) == [relay.url] and "127.0.0.1:%s" % b_port in b_direct and
                  all(not d.startswith("[") and d.rsplit(":", 1)[1] == b_port for d in b_direct),
                  "B names its relay and its interfaces' IPv4 addresses on one port: %r" % b_direct)
            b_endpoint = decode_route(b_address)["id"]
            a_endpoint = a_route["id"]
            ok(b, {"command": "join", "ticket": invited["ticket"], "fingerprint": invited["fingerprint"]})
            b_id = snapshot(b)["device"]["id"]
            check(rows(b, "SELECT id FROM peers") == [(a_id,)], "B remembers A")
            check(wait_for("A remembers B", lambda: rows(a, "SELECT id FROM peers") == [(b_id,)]), "A remembers B")

            # B to A goes directly, and so does A to B through the direct addresses B's own
            # address named.
            ok(a, {"fixture": "append", "qsos": contacts("SP2A", 20)})
            ok(b, {"fixture": "append", "qsos": contacts("SP3B", 5)})
            before = relay.forwarded(b_endpoint, a_endpoint)
            result = ok(b, {"command": "sync"})
            check(result == [{"device": a_id, "ok": True, "error": None}], "B's sync: %r" % result)
            check(events(a) == events(b), "equal logs")
            ha, hb = peer_sync(a).get(b_id), peer_sync(b).get(a_id)
            check(ha and hb and ha["state_hash"] == hb["state_hash"], "equal acknowledgements")
            check(relay.forwarded(b_endpoint, a_endpoint) == before, "B's session went directly to A")

            ok(b, {"fixture": "append", "qsos": contacts("SP4B", 30)})
            before = relay.forwarded(a_endpoint, b_endpoint), relay.forwarded(b_endpoint, a_endpoint)
            result = ok(a, {"command": "sync"})
            check(result == [{"device": b_id, "ok": True, "error": None}], "A's sync: %r" % result)
            check(events(a) == events(b), "equal logs again")
            ha, hb = peer_sync(a).get(b_id), peer_sync(b).get(a_id)
            check(ha and hb and ha["state_hash"] == hb["state_hash"], "equal acknowledgements again")
            after = relay.forwarded(a_endpoint, b_endpoint), relay.forwarded(b_endpoint, a_endpoint)
            check(after[0] - before[0] + after[1] - before[1] <= 40,
                  "the relay forwarded at most a handful of A's session: %r %r" % (before, after))

            # A code pairing over the route: C asks through the relay, A's user answers.
            ok(a, {"command": "listen", "port": 0})
            code = ok(a, {"command": "open_pairing"})["pairing"]["code"]
            check(error(c, {"command": "request_pairing", "address": "route:x", "code": code})
                  == "This is not a valid vantrel invitation. Copy it again in full.", "an unreadable route address")
            host = relay_only_route(address)
            asked = ok(c, {"command": "request_pairing", "address": host, "code": code})["pairing"]
            check(asked["asking"] == "connecting", "C is connecting")
            check(wait_for("A is asked", lambda: snapshot(a)["pairing"]["pending"]), "A is asked")
            check(wait_for("C waits for the answer", lambda: snapshot(c)["pairing"]["asking"] == "authenticated"),
                  "C has sent its proof")
            # A's user takes longer than the route streams' first 30 s: both sides moved them on.
            # Both streams were made before C was seen waiting, so 30 s from then is past both
            # first deadlines; the watcher that ends a stream at its deadline is given a few more. A
            # stream dropped meanwhile fails at once.
            proved = time.monotonic()
            while time.monotonic() < proved + 35:
                if snapshot(c)["pairing"]["asking"] != "authenticated":
                    check(False, "C still waits %.0f s after its proof" % (time.monotonic() - proved))
                    break
                time.sleep(1.0)
            ok(a, {"command": "answer_pairing", "accept": True})
            done = wait_for("C is paired", lambda: (lambda p: p if p["asking"] is None else None)(snapshot(c)["pairing"]))
            check(done and done["failed"] is None, "paired without failure: %r" % done)
            check(snapshot(c)["collection"] is not None, "C joined the collection")
            check(rows(c, "SELECT json FROM peers") and json.loads(rows(c, "SELECT json FROM peers")[0][0])["address"]
                  == host, "C remembers A at the address it dialled")
        finally:
            for r in (a, b, c, d, e, f):
                r.close()
            relay.close()
    sys.exit(outcome("route runner test"))


if __name__ == "__main__":
    main()
