"""Code pairing and LAN discovery between request runners on loopback, each with its own data
folder: the host opens pairing, the joiner finds it with a probe and proves the code; wrong codes
use attempts and store nothing; the devices then find each other by signed announcements, and a
captured announcement verifies with PyNaCl.
Discovery is cross-wired on loopback unicast through the test settings, so nothing is broadcast.
usage: pairing_runner_test.py RUNNER"""
import json
import os
import socket
import sqlite3
import sys
import tempfile

import nacl.exceptions
import nacl.signing

from service_support import check, discovery_runner, error, free_udp_port, ok, outcome, snapshot, wait_for

REJECTION = "peer: request rejected; check peer authorization, protocol and event history"
WRONG = "wrong code or a different device; check the code and try again"


def peers(runner):
    with sqlite3.connect(os.path.join(runner.data, "vantrel.sqlite3")) as c:
        return {d: json.loads(j)["address"] for d, j in c.execute("SELECT id, json FROM peers")}


def pairing_done(runner):
    p = snapshot(runner)["pairing"]
    return p if p["asking"] is None else None


def main():
    pa, pb = free_udp_port(), free_udp_port()
    with tempfile.TemporaryDirectory() as root:
        a = discovery_runner(root, "a", pa, pb)
        b = discovery_runner(root, "b", pb, pa)
        c = discovery_runner(root, "c", free_udp_port(), pa)
        try:
            ok(a, {"command": "init", "name": "A", "join_device": False})
            ok(b, {"command": "init", "name": "B", "join_device": True})
            ok(c, {"command": "init", "name": "C", "join_device": True})
            a_port = int(ok(a, {"command": "listen", "port": 0})["lan_address"].rsplit(":", 1)[1])
            a_name = snapshot(a)["device"]["name"]
            a_id = snapshot(a)["device"]["id"]
            host = "127.0.0.1:%d" % a_port

            check(error(b, {"command": "open_pairing"}) is not None, "a device without the collection key opens nothing")
            opened = ok(a, {"command": "open_pairing"})["pairing"]
            code = opened["code"]
            check(len(code) == 8 and code.isdigit() and opened["attempts_remaining"] == 5, "an 8-digit code, 5 attempts")
            found = ok(b, {"command": "find_pairing"})
            check(found == [{"name": a_name, "address": host}], "the probe finds the host: %r" % found)

            # Refused before anything is sent.
            for typed in ("1234567", code + " "):
                check(error(b, {"command": "request_pairing", "address": host, "code": typed})
                      == "the code must have 8 digits", "the 8-digit refusal for %r" % typed)
            check(error(b, {"command": "request_pairing", "address": "a\tb:1", "code": code})
                  == "peer address must be printable and at most 1024 characters", "the address refusal")

            # A wrong code: the joiner stops at the host's proof; one attempt fewer, nothing stored.
            wrong = "%08d" % ((int(code) + 1) % 100000000)
            ok(b, {"command": "request_pairing", "address": host, "code": wrong})
            done = wait_for("the wrong code ends", lambda: pairing_done(b))
            check(done and done["failed"] == WRONG, "the wrong-code text: %r" % done)
            check(snapshot(b)["collection"] is None, "the joiner stored nothing")
            host_pairing = snapshot(a)["pairing"]
            check(host_pairing["pending"] is None and host_pairing["attempts_remaining"] == 4, "one attempt used")

            # The right code: authenticated, then admitted once the host's user says yes.
            asked = ok(b, {"command": "request_pairing", "address": host, "code": code})["pairing"]
            check(asked["asking"] == "connecting" and asked["failed"] is None, "connecting")
            check(error(b, {"command": "request_pairing", "address": host, "code": code})
                  == "pairing is already in progress", "one request at a time")
            pending = wait_for("the host is asked", lambda: snapshot(a)["pairing"]["pending"])
            check(pending and pending["device"]["name"] == "B", "the host sees B's device")
            check(wait_for("authenticated", lambda: snapshot(b)["pairing"]["asking"] == "authenticated"), "authenticated")
            ok(a, {"command": "answer_pairing", "accept": True})
            done = wait_for("the pairing ends", lambda: pairing_done(b))
            check(done and done["failed"] is None, "paired without failure: %r" % done)
            sb = snapshot(b)
            check(sb["collection"] is not None and sb["collection"] == snapshot(a)["collection"], "B joined A's collection")
            check(peers(b).get(a_id) == host, "B remembers A at the dialled address")
            b_id = sb["device"]["id"]
            check(any(d["device"]["id"] == b_id for d in snapshot(a)["devices"]), "A holds B's grant")
            check(error(a, {"command": "answer_pairing", "accept": True}) == "there is no device waiting for an answer",
                  "no second answer")

            # Five codes taken: the window refuses even the right code and stops answering probes.
            code = ok(a, {"command": "open_pairing"})["pairing"]["code"]
            wrong = "%08d" % ((int(code) + 1) % 100000000)
            for _ in range(5):
                ok(c, {"command": "request_pairing", "address": host, "code": wrong})
                wait_for("a wrong code ends", lambda: pairing_done(c))
            check(snapshot(a)["pairing"]["attempts_remaining"] == 0, "every attempt used")
            ok(c, {"command": "request_pairing", "address": host, "code": code})
            done = wait_for("the refused code ends", lambda: pairing_done(c))
            check(done and done["failed"] == REJECTION, "the fixed rejection after five codes: %r" % done)
            check(ok(c, {"command": "find_pairing"}) == [], "the host no longer offers itself")
            check(snapshot(c)["collection"] is None, "C stored nothing")
            ok(a, {"command": "close_pairing"})

            # Discovery: each side remembers the other at its listener's loopback address.
            b_port = int(ok(b, {"command": "listen", "port": 0})["lan_address"].rsplit(":", 1)[1])
            ok(b, {"command": "discovery", "enabled": True})
            check(wait_for("A hears B", lambda: peers(a).get(b_id) == "127.0.0.1:%d" % b_port), "A remembers B")
            check(wait_for("B hears A", lambda: peers(b).get(a_id) == host), "B remembers A")
            check(wait_for("last_seen", lambda: (snapshot(a)["discovery"] or {}).get("last_seen")), "A's last_seen")
            check(snapshot(a)["discovery"]["announced"] == host, "A announces its loopback address")
            off = ok(b, {"command": "discovery", "enabled": False})
            check(off["discovery"] is None, "discovery off")

            # With B's discovery off, a test socket on B's port captures A's announcements; each
            # verifies independently: Ed25519 over the tag, a zero byte and the key-sorted body.
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as capture:
                capture.bind(("127.0.0.1", pb))
                capture.settimeout(30)
                datagram = capture.recv(65536)
            check(len(datagram) <= 4096, "an announcement fits 4096 bytes: %d" % len(datagram))
            envelope = json.loads(datagram)
            body = envelope["body"]
            check(body["device"] == a_id and body["address"] == host and 1 <= body["expires_at"] - body["issued_at"] <= 60,
                  "A's announcement names A where it listens: %r" % body)
            check(envelope["signer"] == snapshot(a)["device"]["signing_key"], "signed with A's device key")
            form = json.dumps(body, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()
            try:
                nacl.signing.VerifyKey(bytes.fromhex(envelope["signer"])).verify(
                    b"vantrel/discovery/1\x00" + form, bytes.fromhex(envelope["signature"]))
            except nacl.exceptions.BadSignatureError:
                check(False, "the announcement's signature verifies")
        finally:
            for r in (a, b, c):
                r.close()
    sys.exit(outcome("pairing runner test"))


if __name__ == "__main__":
    main()
