"""A computer restored from the recovery kit gets the log from the computers that hold it: founder A
with contacts and, each a request runner on loopback with a data folder of its own, B restored
from A's kit with discovery on (cross-wired to A by unicast), C and D restored from it with no
discovery, reaching A by an address typed on either side. A stranger of another collection and a
revoked device get nothing, by an address or by an announcement that claims the collection. E,
restored too, pastes A's invitation (its route address through a `vantrel-relay` on loopback).
usage: recovered_sync_test.py RUNNER RELAY"""
import json
import os
import sys
import tempfile
import time

import nacl.signing

from service_support import (Relay, Runner, check, contacts, db_rows, discovery_runner, error, event_ids, free_udp_port, lan_port,
                             ok, outcome, snapshot, wait_for)

PASSPHRASE = "a long enough passphrase"


def shown_calls(runner):
    return {json.loads(j)["variants"][0]["change"]["qso"]["call"] for (j,) in db_rows(runner, "SELECT stored_text(json) FROM views")}


def grant_ids(runner):
    return {r[0] for r in db_rows(runner, "SELECT id FROM grants")}


def peers(runner):
    return {json.loads(j)["device"]: json.loads(j)["address"] for (j,) in db_rows(runner, "SELECT json FROM peers")}


def restored(root, name, kit, runner=None):
    r = runner or Runner(os.path.join(root, name.lower()))
    ok(r, {"command": "restore_recovery", "path": kit, "passphrase": PASSPHRASE, "name": name})
    return r


def synced_with(runner, device):
    """Runs the runner's sync; the result for `device` when it succeeded."""
    found = [x for x in ok(runner, {"command": "sync"}) if x["device"] == device and x["ok"]]
    return found[0] if found else None


def fake_announcement(collection, device, address):
    """An announcement that claims the collection, signed by a key no grant names."""
    now = int(time.time())
    body = {"protocol": "vantrel/mesh/11", "collection": collection, "device": device, "address": address,
            "issued_at": now, "expires_at": now + 30}
    key = nacl.signing.SigningKey.generate()
    form = json.dumps(body, sort_keys=True, separators=(",", ":")).encode()
    signature = key.sign(b"vantrel/discovery/1\x00" + form).signature
    return json.dumps({"body": body, "signer": key.verify_key.encode().hex(), "signature": signature.hex()},
                      separators=(",", ":")).encode()


def main():
    import socket
    pa, pb = free_udp_port(), free_udp_port()
    relay = Relay(sys.argv[2], "127.0.0.7")
    on_relay = {"VANTREL_DEFAULT_RELAYS": relay.url}
    with tempfile.TemporaryDirectory() as root:
        a = discovery_runner(root, "a", pa, pb, on_relay)
        b = discovery_runner(root, "b", pb, pa)
        runners = [a, b]
        try:
            ok(a, {"command": "init", "name": "A", "join_device": False})
            ok(a, {"fixture": "append", "qsos": contacts("SP1A", 3)})
            kit = os.path.join(root, "a.kit")
            ok(a, {"command": "export_recovery", "path": kit, "passphrase": PASSPHRASE})
            sa = snapshot(a)
            a_id, collection = sa["device"]["id"], sa["collection"]["collection"] if isinstance(
                sa["collection"], dict) else sa["collection"]
            a_address = "127.0.0.1:%d" % lan_port(a)
            ok(a, {"command": "discovery", "enabled": True})

            # By discovery: B knows no other device's grant, and still gets the whole log.
            restored(root, "B", kit, b)
            b_id = snapshot(b)["device"]["id"]
            check(shown_calls(b) == set() and grant_ids(b) == {b_id}, "B starts with its own grant and no contacts")
            # Its name comes with the first sync; until then it is the default, in the interface's language.
            for english, name in ((True, "Personal"), (False, "Osobisty"), (True, "Personal")):
                b.send({"shell": "set_language", "args": {"english": english}})
                check(snapshot(b)["logbook"] == name, "B's default name (english=%s): %r" % (english, snapshot(b)["logbook"]))
            b_address = "127.0.0.1:%d" % lan_port(b)
            ok(b, {"command": "discovery", "enabled": True})
            check(wait_for("B synchronises with A, heard on the network", lambda: synced_with(b, a_id), 60),
                  "B's sync reaches A")
            check(shown_calls(b) == {"SP1A0", "SP1A1", "SP1A2"}, "B shows A's three contacts: %r" % shown_calls(b))
            check(event_ids(b) == event_ids(a), "equal logs on A and B")
            check(peers(b).get(a_id) == a_address, "B remembers A where it listens: %r" % peers(b))
            check(b_id in grant_ids(a), "A stored B's grant")
            check(wait_for("A hears B now", lambda: peers(a).get(b_id) == b_address), "A remembers B by its announcement")
            listed = {d["device"]["id"]: d for d in snapshot(b)["devices"]}
            check(a_id in listed and listed[a_id]["sync"] and listed[a_id]["sync"]["ok"], "B's Devices list A as synchronised")
            ok(a, {"fixture": "append", "qsos": contacts("SP2A", 1)})
            results = ok(b, {"command": "sync"})
            check({"device": a_id, "ok": True, "error": None} in results and "SP2A0" in shown_calls(b),
                  "later syncs go to the remembered A: %r" % results)

            # By an address typed on the restored computer: C dials A.
            c = restored(root, "C", kit)
            runners.append(c)
            c_id = snapshot(c)["device"]["id"]
            after = ok(c, {"command": "sync_address", "address": a_address})
            check(shown_calls(c) == shown_calls(a) and event_ids(c) == event_ids(a), "C receives every contact")
            check(peers(c) == {a_id: a_address}, "C remembers A: %r" % peers(c))
            check(any(d["device"]["id"] == a_id for d in after["devices"]), "the reply's snapshot lists A")
            check(c_id in grant_ids(a), "A stored C's grant")

            # … and on the computer that holds the log: A dials D.
            d = restored(root, "D", kit)
            runners.append(d)
            d_id = snapshot(d)["device"]["id"]
            d_address = "127.0.0.1:%d" % lan_port(d)
            ok(a, {"command": "sync_address", "address": d_address})
            check(shown_calls(d) == shown_calls(a) and event_ids(d) == event_ids(a), "D receives every contact")
            check(peers(a).get(d_id) == d_address, "A remembers D")
            check(error(a, {"command": "sync_address", "address": a_address}) == "this computer itself answers at " + a_address,
                  "A's own address")
            check(error(a, {"command": "sync_address", "address": "localhost:7355"}).startswith("give the other computer's"),
                  "a name instead of an address")

            # By an invitation pasted on a restored computer, as a new device would: E, in Polish,
            # reaches A over the Internet route with no code, its own grant being the proof.
            invitation = ok(a, {"command": "listen_internet"})["internet_address"]
            check(invitation and invitation.startswith("route:"), "A's invitation: %r" % invitation)
            e = restored(root, "E", kit, Runner(os.path.join(root, "e"), english=False, env=on_relay))
            runners.append(e)
            e_id = snapshot(e)["device"]["id"]
            ok(e, {"command": "sync_address", "address": invitation})
            check(shown_calls(e) == shown_calls(a) and event_ids(e) == event_ids(a), "E receives every contact")
            check(peers(e) == {a_id: invitation}, "E remembers A by its invitation: %r" % peers(e))
            check(snapshot(e)["sync_preferences"]["internet"] is True,
                  "E reached the log over the Internet, so it syncs that way: %r" % snapshot(e)["sync_preferences"])
            check(e_id in grant_ids(a), "A stored E's grant")
            ok(a, {"fixture": "append", "qsos": contacts("SP4A", 1)})
            # Its later syncs take the route once this computer's Internet is on, as its card says.
            ok(e, {"command": "listen_internet"})
            later = ok(e, {"command": "sync"})
            check({"device": a_id, "ok": True, "error": None} in later and "SP4A0" in shown_calls(e),
                  "E's later syncs reach A by the route: %r" % later)

            # A stranger of another collection: by its address or dialling A, it gets nothing.
            s = Runner(os.path.join(root, "s"), env=on_relay)
            runners.append(s)
            ok(s, {"command": "init", "name": "S", "join_device": False})
            s_id = snapshot(s)["device"]["id"]
            s_address = "127.0.0.1:%d" % lan_port(s)
            for english, prefix in ((True, "could not synchronise with the computer at "),
                                    (False, "nie udało się zsynchronizować z komputerem pod adresem ")):
                s.send({"shell": "set_language", "args": {"english": english}})
                refused = error(s, {"command": "sync_address", "address": a_address})
                check(refused is not None and refused.startswith(prefix + a_address + ": "),
                      "S is refused by A (%s): %r" % (english, refused))

            # … nor by its invitation, in either language.
            s_invitation = ok(s, {"command": "listen_internet"})["internet_address"]
            s.send({"shell": "set_language", "args": {"english": True}})
            for english, prefix in ((False, "nie udało się zsynchronizować z komputerem pod adresem "),
                                    (True, "could not synchronise with the computer at ")):
                e.send({"shell": "set_language", "args": {"english": english}})
                refused = error(e, {"command": "sync_address", "address": s_invitation})
                check(refused is not None and refused.startswith(prefix + s_invitation + ": "),
                      "E refuses S's invitation (%s): %r" % (english, refused))
                refused = error(s, {"command": "sync_address", "address": invitation})
                check(refused is not None and refused.startswith("could not synchronise with the computer at "),
                      "A refuses S by its invitation: %r" % refused)
            check(s_id not in grant_ids(e) and s_id not in grant_ids(a) and shown_calls(s) == set(),
                  "an invitation of another log brings nothing either way")
            # A names the route connection that did not show it is of this log by its endpoint, in hex.
            told = wait_for("A notes S's route session", lambda: snapshot(a)["network_error"])
            check(told and "endpoint " in told and told.isprintable(), "A's note names S's endpoint: %r" % told)

            # S announcing itself as a member of A's collection: A's sync dials it (S then notes a
            # connection that did not show it belongs to S's log) and stores nothing.
            def tried_by_a():
                with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as out:
                    out.sendto(fake_announcement(collection, s_id, s_address), ("127.0.0.1", pa))
                ok(a, {"command": "sync"})
                return snapshot(s)["network_error"]
            check(wait_for("A dials the address S announced", tried_by_a), "A tried S's announced address")
            check(shown_calls(s) == set() and s_id not in grant_ids(a) and s_id not in peers(a),
                  "a made-up announcement brings S nothing")

            a.send({"shell": "set_language", "args": {"english": True}})
            refused = error(a, {"command": "sync_address", "address": s_address})
            check(refused is not None and refused.startswith("could not synchronise"), "A refuses S: %r" % refused)
            check(shown_calls(s) == set() and grant_ids(s) == {s_id}, "S got no contact and no grant")
            check(s_id not in grant_ids(a) and s_id not in peers(a), "A stored nothing of S")

            # A revoked device: C, removed by A, gets none of what A logs later, either way.
            ok(a, {"command": "revoke", "device": c_id, "name": "C"})
            ok(a, {"fixture": "append", "qsos": contacts("SP3A", 2)})
            refused = error(a, {"command": "sync_address", "address": "127.0.0.1:%d" % lan_port(c)})
            check(refused is not None and refused.endswith("device revoked"), "A does not send to C: %r" % refused)
            refused = error(c, {"command": "sync_address", "address": a_address})
            check(refused is not None and "device revoked" in refused, "C is turned away: %r" % refused)
            check(not {"SP3A0", "SP3A1"} & shown_calls(c), "C got none of A's later contacts")
            check(c_id in {r[0] for r in db_rows(c, "SELECT id FROM revocations")}, "C learnt of its revocation")
        finally:
            for r in runners:
                r.close()
            relay.close()
    sys.exit(outcome("recovered computer sync runner test"))


if __name__ == "__main__":
    main()
