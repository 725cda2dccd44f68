"""Invitations, synchronisation on request and in the background, revocation and the listener's
session limit, between request runners on loopback, each with its own data folder. Discovery is
cross-wired on loopback unicast through the test settings, so nothing is broadcast.
usage: devices_runner_test.py RUNNER"""
import hashlib
import json
import os
import socket
import sqlite3
import struct
import subprocess
import sys
import tempfile
import threading
import time

from service_support import Runner, check, contacts, discovery_runner, error, free_udp_port, ok, outcome, snapshot
from service_support import wait_for

REJECTION = "peer: request rejected; check peer authorization, protocol and event history"
ROUTE_UNKNOWN = ("This device's Internet route is not known yet. Sync it once on the same network with the Internet "
                 "on on both computers, or paste its address in \u201cConnection details\u201d.")
LAN_OFF = "The local network is off in Settings."


def rows(path, sql, args=()):
    with sqlite3.connect(path) as c:
        return c.execute(sql, args).fetchall()


def database(runner):
    return os.path.join(runner.data, "vantrel.sqlite3")


def events(path):
    return {r[0] for r in rows(path, "SELECT id FROM events")}


def peer_sync(path):
    return {d: json.loads(j) for d, j in rows(path, "SELECT id, json FROM peer_sync")}


def compact_device(device):
    ordered = {k: device[k] for k in ("id", "name", "signing_key", "transport_key")}
    return json.dumps(ordered, separators=(",", ":"), ensure_ascii=False)


def first_message(s):
    """Sends a Noise first message (an ephemeral key) on `s`; returns `s`."""
    s.sendall(struct.pack(">I", 32) + os.urandom(32))
    return s


def closed_at_once(port):
    """Whether the listener closes a fresh connection, once its first handshake message has come,
    without answering it."""
    s = socket.create_connection(("127.0.0.1", port))
    s.settimeout(1.0)
    try:
        first_message(s)
        return s.recv(1) == b""
    except socket.timeout:
        return False
    except ConnectionResetError:
        return True
    finally:
        s.close()


def announcement_failure(root):
    """A firewall that drops the announcements, in a network namespace of the runner's own: the
    operator is told in the interface language, and the text goes once an announcement gets out."""
    if os.geteuid() != 0:
        print("skipped: the firewall of a namespace of its own needs root")
        return
    nft = ["nsenter", "--net=%s", "nft"]
    table = "add table ip vantrel_test ; add chain ip vantrel_test out { type filter hook output priority 0 ; } ; " \
            "add rule ip vantrel_test out udp dport 9 drop"
    r = Runner(os.path.join(root, "firewalled"), env={"VANTREL_DISCOVERY_BIND": "127.0.0.1:0",
                                                      "VANTREL_DISCOVERY_TARGET": "127.0.0.1:9"},
               wrap=["unshare", "--net", "--", "sh", "-c", 'ip link set lo up && nft "$0" && exec "$@"', table])
    namespace = "/proc/%d/ns/net" % r.proc.pid
    texts = {True: "Cannot announce the address on the local network. Check the system firewall and the network.",
             False: "Nie można ogłosić adresu w sieci lokalnej. Sprawdź zaporę systemową i sieć."}
    try:
        ok(r, {"command": "init", "name": "F", "join_device": False})
        ok(r, {"command": "listen", "port": 0})
        ok(r, {"command": "discovery", "enabled": True})
        check(wait_for("the English text", lambda: snapshot(r)["network_error"] == texts[True], 10),
              "a dropped announcement is told in English: %r" % snapshot(r)["network_error"])
        r.send({"shell": "set_language", "args": {"english": False}})
        check(wait_for("the Polish text", lambda: snapshot(r)["network_error"] == texts[False], 10),
              "and in Polish once the language changes: %r" % snapshot(r)["network_error"])
        subprocess.run([nft[0], nft[1] % namespace, nft[2], "delete table ip vantrel_test"], check=True)
        check(wait_for("the text to go", lambda: snapshot(r)["network_error"] is None, 10),
              "an announcement that gets out clears it")
    finally:
        r.close()


def network_choice(r):
    """The network choice: internet needs a relay, and none of the default ones answers. The
    listener runs already, so the LAN choice binds no fixed port."""
    ok(r, {"command": "listen", "port": 0})
    unreachable = ("Cannot connect to relay route (default) within 30 s. The network may be blocking it, "
                   "e.g. a mobile carrier's security service. Try another network or set your own relay in "
                   "Settings \u2192 Advanced.")
    check(error(r, {"command": "network", "lan": True, "internet": True}) == unreachable, "no relay answers")
    check(snapshot(r)["network_error"] == unreachable, "the failure is kept in network_error")
    check(ok(r, {"command": "relay", "url": "https://relay.example"})["relay"] == "https://relay.example/",
          "a relay is stored as a browser writes it")
    check(ok(r, {"command": "relay", "url": "  "})["relay"] is None, "a blank relay clears it")
    off = ok(r, {"command": "network", "lan": False, "internet": False})
    check(off["lan_address"] is None and off["discovery"] is None and off["internet_address"] is None, "all off")
    check(off["sync_preferences"]["lan"] is False, "lan off stored")


def main():
    pa, pb, pc, pd = free_udp_port(), free_udp_port(), free_udp_port(), free_udp_port()
    with tempfile.TemporaryDirectory() as root:
        announcement_failure(root)
        # The default relays are a closed loopback port: no route start leaves the machine.
        quiet = {"VANTREL_DEFAULT_RELAYS": "http://127.0.0.9:9/"}
        a = discovery_runner(root, "a", pa, pb, quiet)
        b = discovery_runner(root, "b", pb, pa, quiet)
        c = discovery_runner(root, "c", pc, pa, quiet)
        # D announces itself to a port nobody reads: its log is none of the others'.
        d = discovery_runner(root, "d", pd, free_udp_port(), quiet)
        relay_choice = None
        try:
            ok(a, {"command": "init", "name": "A", "join_device": False})
            ok(b, {"command": "init", "name": "B", "join_device": True})
            ok(c, {"command": "init", "name": "C", "join_device": True})
            ok(d, {"command": "init", "name": "D", "join_device": False})
            # The relay's 30 s go by beside everything below.
            relay_choice = threading.Thread(target=network_choice, args=(d,))
            relay_choice.start()
            check(error(a, {"command": "invite"}) == "cannot determine this computer's address; turn on connections or "
                  "enter the address by hand", "no address to offer before listening")
            check(error(a, {"command": "invite", "address": "127.0.0.1:7355"}) == "turn on connections first",
                  "no invitation before listening")
            a_port = int(ok(a, {"command": "listen", "port": 0})["lan_address"].rsplit(":", 1)[1])
            host = "127.0.0.1:%d" % a_port
            sa = snapshot(a)
            a_id = sa["device"]["id"]
            for address, text in (("0.0.0.0:%d" % a_port, "the invitation address must point to this computer"),
                                  ("127.0.0.1:%d" % (a_port % 65535 + 1), "the invitation port differs from the listening port"),
                                  ("localhost:%d" % a_port, "give this computer's address as IPv4:port or [IPv6]:port")):
                check(error(a, {"command": "invite", "address": address}) == text, "invite refusal for " + address)
            check(error(b, {"command": "invite", "address": host}) is not None, "only the administrator invites")

            # An invitation: indented text, the authority fingerprint, five minutes.
            before = int(time.time())
            invited = ok(a, {"command": "invite"})
            ticket, fingerprint = invited["ticket"], invited["fingerprint"]
            check(ticket.startswith('{\n  "protocol": "vantrel/mesh/11",\n  "address": ') and not ticket.endswith("\n"),
                  "the ticket is indented: %r" % ticket[:60])
            parsed = json.loads(ticket)
            check(parsed["address"] == host and parsed["server"]["id"] == a_id, "the ticket names A where it listens")
            check(fingerprint == sa["fingerprint"] and len(fingerprint) == 24, "the 24-digit fingerprint")
            check(before + 300 <= invited["expires"] <= int(time.time()) + 300 and parsed["expires"] == invited["expires"],
                  "expires five minutes on")
            stored = rows(database(a), "SELECT token_hash, used_by FROM invites")
            check(stored == [(hashlib.sha256(parsed["token"].encode()).hexdigest(), None)], "only the token's digest")

            # Refusals that store nothing on B.
            for request, text in (({"ticket": "x" * 16385, "fingerprint": fingerprint}, "invitation too large"),
                                  ({"ticket": ticket[:-1], "fingerprint": fingerprint}, "invalid JSON invitation"),
                                  ({"ticket": ticket, "fingerprint": fingerprint.upper()}, "authority fingerprint mismatch"),
                                  ({"ticket": json.dumps(dict(parsed, expires=before - 1)), "fingerprint": fingerprint},
                                   "invalid or expired ticket")):
                request["command"] = "join"
                check(error(b, request) == text, "join refusal %r" % text)
            check(snapshot(b)["collection"] is None, "B stored nothing after the refusals")

            joined = ok(b, {"command": "join", "ticket": ticket, "fingerprint": "  %s \n" % fingerprint})
            check(joined["collection"] == sa["collection"], "B joined A's collection")
            b_device = joined["device"]
            b_id = b_device["id"]
            used = rows(database(a), "SELECT used_by FROM invites")
            check(used == [(hashlib.sha256(compact_device(b_device).encode()).hexdigest(),)], "used_by is B's digest")
            check(rows(database(b), "SELECT id FROM peers") == [(a_id,)], "B remembers A")
            check(error(c, {"command": "join", "ticket": ticket, "fingerprint": fingerprint}) == REJECTION,
                  "the used ticket is refused")
            # A answers the refused join before it records why: a connection that never showed it
            # is a device of the log, in words, with the refusal as the diagnostic.
            check(wait_for("A says why", lambda: snapshot(a)["connection_diagnostic"] ==
                           "invitation already used by another device", 10), "A says why")
            check("ended before it showed it is a device of this logbook" in snapshot(a)["network_error"],
                  "in words: %r" % snapshot(a)["network_error"])
            check(snapshot(c)["collection"] is None, "C stored nothing")

            # Synchronisation on request: both sides record the same state.
            ok(a, {"fixture": "append", "qsos": contacts("SP2A", 20)})
            ok(b, {"fixture": "append", "qsos": contacts("SP3B", 5)})
            result = ok(b, {"command": "sync"})
            check(result == [{"device": a_id, "ok": True, "error": None}], "one clean result: %r" % result)
            check(events(database(a)) == events(database(b)), "equal logs")
            ha, hb = peer_sync(database(a)).get(b_id), peer_sync(database(b)).get(a_id)
            check(ha and hb and ha["state_hash"] == hb["state_hash"], "equal acknowledgements")
            device_a = [d for d in snapshot(b)["devices"] if d["device"]["id"] == a_id][0]
            check(device_a["sync"]["ok"] is True and device_a["address"] == host, "B's view of A")

            # Preferences: a peer known only on the LAN, with the LAN off.
            defaults = {"enabled": True, "start_on_launch": False, "lan": True, "internet": False, "retry_seconds": 300,
                        "version": 1}
            check(ok(b, {"command": "set_sync_preferences", "preferences": {}})["sync_preferences"] == defaults,
                  "an empty object stores the defaults")
            stored_preferences = lambda: rows(database(b), "SELECT json FROM meta WHERE id='sync_preferences'")  # noqa: E731
            held = stored_preferences()
            for retry in (59, 3601):
                check(error(b, {"command": "set_sync_preferences", "preferences": {"retry_seconds": retry}})
                      == "retry interval must be between 60 and 3600 seconds", "retry %d refused" % retry)
            check(error(b, {"command": "set_sync_preferences", "preferences": {"version": 256}}) is not None,
                  "version 256 is refused by the decoder")
            check(stored_preferences() == held, "the refusals leave the stored row as it was")
            check(ok(b, {"command": "set_sync_preferences", "preferences": {"version": 7}})["sync_preferences"]["version"]
                  == 1, "version 7 is stored as 1")
            refused = error(b, {"command": "network", "lan": True}) or ""
            check("`internet`" in refused, "network without internet names it: %r" % refused)
            prefs = ok(b, {"command": "set_sync_preferences",
                           "preferences": {"lan": False, "internet": True, "version": 0}})["sync_preferences"]
            check(prefs == {"enabled": True, "start_on_launch": False, "lan": False, "internet": True,
                            "retry_seconds": 300, "version": 1}, "stored with version 1: %r" % prefs)
            result = ok(b, {"command": "sync"})
            check(result == [{"device": a_id, "ok": False, "error": ROUTE_UNKNOWN + " " + LAN_OFF}],
                  "the no-address explanation: %r" % result)
            ok(b, {"command": "set_sync_preferences", "preferences": {"lan": False, "internet": False}})
            check(error(b, {"command": "sync"}) == "The network is off. Turn on the local network or the Internet in Settings.",
                  "the network is off")
            # Rows that older programs stored leave members out; the snapshot still shows them.
            older_rows = (
                ("{}", {}),
                ('{"enabled":false}', {"enabled": False}),
                ('{"internet":true,"start_on_launch":true,"retry_seconds":90}', {"internet": True, "retry_seconds": 90}),
                ('{"lan":false,"retry_seconds":5,"version":1}', {"lan": False, "retry_seconds": 5}),
            )
            for stored, changed in older_rows:
                with sqlite3.connect(database(b)) as db:
                    db.execute("UPDATE meta SET json=? WHERE id='sync_preferences'", (stored,))
                shown = snapshot(b)["sync_preferences"]
                check(shown == dict(defaults, **changed), "the stored row %s reads as %r" % (stored, shown))
            ok(b, {"command": "set_sync_preferences", "preferences": {"retry_seconds": 60}})

            # Remembered addresses.
            for address in ("224.0.0.1:7355", "127.0.0.1:0", "0.0.0.0:7355"):
                check(error(b, {"command": "remember", "device": a_id, "address": address}) == "invalid peer address",
                      "remember refuses " + address)
            check(error(b, {"command": "remember", "device": b_id.replace(b_id[:8], "00000000"), "address": host})
                  == "unknown peer UUID; synchronize grants first", "an unknown device")
            ok(b, {"command": "remember", "device": a_id, "address": host})

            # On its own: B's first logbook, no longer active, synchronises in the background.
            ok(a, {"fixture": "append", "qsos": contacts("SP4A", 3)})
            before_sync = peer_sync(database(a))[b_id]["confirmed_at"]
            time.sleep(1.1)
            ok(b, {"shell": "add_logbook", "args": {}})
            check(wait_for("the background pass", lambda: events(database(a)) <= events(database(b)), 30),
                  "A's newer contacts reached B's first logbook")
            check(wait_for("A's acknowledgement", lambda: peer_sync(database(a))[b_id]["confirmed_at"] > before_sync, 10),
                  "A's peer_sync row for B renewed")

            # Revocation: C joins by a second invitation, then loses its access.
            second = ok(a, {"command": "invite", "address": host})
            ok(c, {"command": "join", "ticket": second["ticket"], "fingerprint": fingerprint})
            c_id = snapshot(c)["device"]["id"]
            check(error(a, {"command": "hide_device", "device": c_id}) is not None, "only a revoked device is hidden")
            check(error(a, {"command": "revoke", "device": c_id, "name": "B"})
                  == "the name does not match the device being revoked", "the name must match")
            ok(a, {"command": "revoke", "device": c_id, "name": " C "})
            hidden = ok(a, {"command": "hide_device", "device": c_id})
            check([d["hidden"] for d in hidden["devices"] if d["device"]["id"] == c_id] == [True], "C hidden")
            ok(a, {"command": "unhide_device", "device": c_id})
            ok(c, {"command": "listen", "port": 0})
            check(ok(c, {"command": "discovery", "enabled": True})["discovery"] is not None, "C announces itself")
            result = ok(c, {"command": "sync"})
            check(result == [{"device": a_id, "ok": False, "error": "device revoked"}], "C learns it: %r" % result)
            check(rows(database(c), "SELECT id FROM revocations") == [(c_id,)], "C stores its revocation")
            # Its next sync fails at once: no peer is dialled, not even one it still remembers.
            trap = socket.socket()
            trap.bind(("127.0.0.1", 0))
            trap.listen(4)
            trap.setblocking(False)
            ok(c, {"command": "remember", "device": a_id, "address": "127.0.0.1:%d" % trap.getsockname()[1]})
            check(error(c, {"command": "sync"}) == "device revoked", "C's next sync says so")
            try:
                trap.accept()[0].close()
                check(False, "a revoked device's sync dials nobody")
            except BlockingIOError:
                pass
            trap.close()
            check(snapshot(c)["discovery"] is None, "and turns discovery off")
            check(error(c, {"command": "connect"}) == "device revoked", "a revoked device does not connect")
            check(snapshot(c)["discovery"] is None, "nor announce itself again")

            # Connections that send nothing, and connections stalled after their first handshake
            # message, take no permit of A's listener: a fresh connection is still answered.
            silent = [socket.create_connection(("127.0.0.1", a_port)) for _ in range(8)]
            time.sleep(0.5)
            check(not closed_at_once(a_port), "silent connections leave the permits to sessions")
            for s in silent:
                s.close()
            stalled = [first_message(socket.create_connection(("127.0.0.1", a_port))) for _ in range(8)]
            time.sleep(0.5)
            check(not closed_at_once(a_port), "stalled handshakes leave the permits to sessions")
            for s in stalled:
                s.close()
            relay_choice.join()
        finally:
            if relay_choice:
                relay_choice.join()
            for r in (a, b, c, d):
                r.close()
    sys.exit(outcome("devices runner test"))


if __name__ == "__main__":
    main()
