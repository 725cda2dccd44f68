"""Two stations confirm a contact with signed claims: station A issues and gives out a claim, station B
(two devices of one collection) links A, takes the claim in, matches it against its own claim and
records a match proof; the proof's standing follows the contact; links, claims and proofs travel between
B's devices. Signatures and the commitment are checked independently with PyNaCl.
usage: claims_runner_test.py RUNNER"""
import hashlib
import json
import os
import shutil
import sqlite3
import sys
import tempfile
import time

import nacl.signing

from service_support import Runner, check, db_rows as rows, error, join_by_invitation, ok, outcome as finish, sync_at

PREFIX = "invalid args `request` for command `desktop_request`: "
NOT_LINKED = "claim identity is not linked; run `claim link --identity %s` after verifying it out of band"


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()


def verifies(key_hex, tag, body, signature_hex):
    try:
        nacl.signing.VerifyKey(bytes.fromhex(key_hex)).verify(tag + b"\0" + canonical(body), bytes.fromhex(signature_hex))
        return True
    except Exception:
        return False


def contact(station, call, start, band, freq, comment=""):
    return {"station_callsign": station, "operator": station, "call": call, "start_utc": start, "band": band,
            "mode": "CW", "frequency_hz": freq, "comment": comment}


def view(runner, qso):
    return json.loads(rows(runner, "SELECT stored_text(json) FROM views WHERE id=?", (qso,))[0][0])


def save(runner, qso, value):
    heads = [v["head"] for v in view(runner, qso)["variants"]]
    return ok(runner, {"command": "save", "id": qso, "qso": value, "expected_heads": heads, "restore": False})


def proofs_of(runner, qso):
    return [p for p in ok(runner, {"command": "peers"})["proofs"] if p["proof"]["body"]["qso_id"] == qso]


def counts(runner):
    return tuple(rows(runner, "SELECT COUNT(*) FROM %s" % t)[0][0] for t in ("links", "peer_claims", "claims", "proofs"))


def marks(runner):
    page = ok(runner, {"command": "rows", "page": "active", "sort": "time", "limit": 50})
    return page["confirmations"]


def main():
    root = tempfile.mkdtemp(prefix="vantrel-claims-")
    a = Runner(os.path.join(root, "a"))
    b = Runner(os.path.join(root, "b"))
    b2 = Runner(os.path.join(root, "b2"))
    c = Runner(os.path.join(root, "c"))
    listener = Runner(os.path.join(root, "listener"))
    try:
        for runner, name in ((a, "A"), (b, "B"), (c, "C")):
            ok(runner, {"command": "init", "name": name, "join_device": False})
        ok(listener, {"command": "init", "name": "SWL", "join_device": False, "listener": True})
        ok(b2, {"command": "init", "name": "Laptop", "join_device": True})
        b_address, joined = join_by_invitation(b, b2)
        b_device = ok(b, {"command": "snapshot"})["device"]["id"]
        b2_device = joined["device"]["id"]

        def sync_b2():
            result = sync_at(b2, b_device, b_address)
            check(result["ok"], "B's devices synchronise: %r" % result)

        # ---- Station A issues and gives out ----
        a_ids = ok(a, {"fixture": "append", "qsos": [
            contact("Q1AAA", "Q2BBB", "2024-05-01T10:00:00Z", "20M", 14025000),
            contact("Q1AAA", "Q2BBB", "2024-05-02T11:00:00Z", "40m", 7010000),
            contact("Q1AAA", "Q3CCC", "2024-05-03T12:00:00Z", "20m", 14020000)]})
        ok(a, {"command": "issue_claim", "qso": a_ids[0], "grid": "   "})
        peers = ok(a, {"command": "peers"})
        check(len(peers["claims"]) == 1 and peers["claims"][0]["qso_id"] == a_ids[0], "peers lists A's claim")
        check(a_ids[0] not in [x["qso_id"] for x in peers["claimable"]], "a claimed contact is no longer claimable")
        a_identity = peers["identity"]
        claim_id = peers["claims"][0]["claim"]["claim_id"]
        text = ok(a, {"command": "export_claim", "claim": claim_id})
        envelope = json.loads(text)
        body = envelope["claim"]["body"]
        check(text.startswith('{\n  "claim": {\n    "body": {\n      "format": "vantrel.qso-claim/1",'), "text form, format first")
        check(list(body)[-1] == "source_qso_commitment" and not text.endswith("\n"), "commitment last, no final line feed")
        check(body["station_context"] == {"grid": None}, "a blank grid is no grid")
        check(verifies(envelope["claim"]["signer"], b"vantrel/qso-claim/1", body, envelope["claim"]["signature"]),
              "PyNaCl verifies the claim")
        check(verifies(a_identity, b"vantrel/grant/1", envelope["grant"]["body"], envelope["grant"]["signature"]),
              "PyNaCl verifies the grant under the issuer identity")
        stored = json.loads(rows(a, "SELECT json FROM claims")[0][0])
        qso = view(a, a_ids[0])["variants"][0]["change"]["qso"]
        commitment = hashlib.sha256(b"vantrel/qso-commitment/1\0" + stored["salt"].encode() + b"\0" +
                                    a_ids[0].encode() + b"\0" + canonical(qso)).hexdigest()
        check(commitment == body["source_qso_commitment"], "the commitment recomputes from the stored salt")
        ok(a, {"command": "issue_claim", "qso": a_ids[0], "grid": " jo90 "})
        salts = {json.loads(j)["salt"] for (j,) in rows(a, "SELECT json FROM claims")}
        check(len(salts) == 2, "a second claim has another salt")
        check(any(json.loads(j)["envelope"]["claim"]["body"]["station_context"]["grid"] == "jo90"
                  for (j,) in rows(a, "SELECT json FROM claims")), "the grid is trimmed, its case kept")
        ok(a, {"command": "trash_contacts", "selection": {"ids": [a_ids[2]]}})
        check(error(a, {"command": "issue_claim", "qso": a_ids[2]}) ==
              "deleted QSO cannot be claimed; restore it first", "a trashed contact cannot be claimed")
        swl = ok(listener, {"fixture": "append", "qsos": [contact("Q4SWL", "Q1AAA", "2024-05-01T10:00:00Z", "20m", None)]})
        events, out = listener.send({"command": "issue_claim", "qso": swl[0]})
        message = out.get("error")
        check(message is not None and message.startswith("Not in a listener's logbook"), "the listener text: %r" % message)
        check(len([e for e in events if e.get("event") == "vantrel-changed"]) == 1, "a failed kind still reports a change")

        # ---- Station B links A on its second device and takes the claim in ----
        b_ids = ok(b, {"fixture": "append", "qsos": [
            contact("Q2BBB", "Q1AAA/P", "2024-05-01T10:01:30Z", "20 m", 14025900, "first"),
            contact("Q2BBB", "Q1AAA", "2024-05-02T11:00:30Z", "40m", 7010000)]})
        check(error(b, {"command": "import_claim", "envelope": text}) == NOT_LINKED % a_identity,
              "importing before linking names the identity")
        spaced = "  " + a_identity.upper() + " "
        ok(b2, {"command": "link_peer", "identity": spaced, "label": " Stacja A "})
        sync_b2()
        links = ok(b, {"command": "peers"})["links"]
        check(links == [{"identity": a_identity, "label": "Stacja A", "linked_at": links[0]["linked_at"]}],
              "the link arrives in lower case with its trimmed label: %r" % links)
        ok(b, {"command": "import_claim", "envelope": "\n" + text + "\n"})
        ok(b, {"command": "import_claim", "envelope": text})
        check(rows(b, "SELECT COUNT(*) FROM peer_claims")[0][0] == 1, "importing twice leaves one row")
        b_identity = ok(b, {"command": "peers"})["identity"]
        check(error(b, {"command": "link_peer", "identity": b_identity.upper(), "label": ""}) ==
              "cannot link your own identity as a peer", "the own identity cannot be linked")
        check(error(b, {"command": "link_peer", "identity": a_identity, "label": "x" * 65}) == "label too long",
              "a 65-byte label is refused")
        message = error(b, {"command": "import_claim", "envelope": "{}"})
        check(message == "this does not look like a Vantrel claim; paste the whole text you received from the other "
              "station", "the paste message: %r" % message)

        # ---- Matching and the proof ----
        ok(b, {"command": "issue_claim", "qso": b_ids[0]})
        peers = ok(b, {"command": "peers"})
        outcome = peers["outcomes"]
        check(len(outcome) == 1 and outcome[0]["status"] == "peer_candidate", "one peer_candidate outcome: %r" % outcome)
        candidate = outcome[0]["candidates"][0]
        check(candidate["divergence"] == {"frequency": False, "suffix": True} and candidate["strong"] is False,
              "suffix divergence, within the CW tolerance")
        check(peers["peer_claims"][0]["linked"] is True, "the peer claim is marked linked")
        b_claim, digest = outcome[0]["claim_id"], candidate["peer_claim_digest"]
        confirm = {"command": "confirm_match", "claim": b_claim, "peer_claim": digest}
        check(error(b, confirm) == "claims diverge in fields that were not explicitly accepted",
              "nothing accepted without `accepted`")
        check(error(b, dict(confirm, peer_claim=digest.upper())) == "peer claim not found", "digests are exact text")
        events, out = b.send(dict(confirm, accepted={"suffix": True}))
        refused = out.get("error")
        check(refused == PREFIX + "missing field `frequency`" and not [e for e in events if e.get("event")],
              "a divergence needs both flags, refused before anything runs: %r %r" % (refused, events))
        ok(b, dict(confirm, peer_claim=" " + digest + " ", accepted={"suffix": True, "frequency": False}))
        proof = proofs_of(b, b_ids[0])
        check(len(proof) == 1 and proof[0]["current"] is True and proof[0]["reason"] is None, "a current proof")
        check(proof[0]["proof"]["body"]["status"] == "peer_candidate", "an accepted divergence records peer_candidate")
        check("Plik" not in marks(b).get(b_ids[0], []), "a suffix proof gives no file mark")

        # The second contact matches exactly: its proof gives the "Plik" mark.
        ok(a, {"command": "issue_claim", "qso": a_ids[1]})
        second = [x for x in ok(a, {"command": "peers"})["claims"] if x["qso_id"] == a_ids[1]][0]
        ok(b, {"command": "import_claim", "envelope": ok(a, {"command": "export_claim", "claim": second["claim"]["claim_id"]})})
        ok(b, {"command": "issue_claim", "qso": b_ids[1]})
        exact = [o for o in ok(b, {"command": "peers"})["outcomes"] if o["qso_id"] == b_ids[1]][0]
        check(exact["status"] == "peer_cryptographic_match", "the exact pair is a cryptographic match")
        ok(b, {"command": "confirm_match", "claim": exact["claim_id"], "peer_claim": exact["candidates"][0]["peer_claim_digest"]})
        check(marks(b).get(b_ids[1]) == ["Plik"], "a proof without divergence marks the contact Plik")

        # ---- Standing follows the contact ----
        value = view(b, b_ids[0])["variants"][0]["change"]["qso"]
        save(b, b_ids[0], dict(value, comment="edited"))
        p = proofs_of(b, b_ids[0])[0]
        check(p["current"] is False and p["reason"] == "source QSO changed after the proof was recorded", "edited: %r" % p)
        save(b, b_ids[0], value)
        check(proofs_of(b, b_ids[0])[0]["current"] is True, "the former value makes it current again")

        # ---- Safe forms: an unsigned peer_links row links nobody ----
        ok(c, {"fixture": "append", "qsos": [contact("Q3CCC", "Q2BBB", "2024-05-01T10:00:00Z", "20m", 14025000)]})
        c_peers = ok(c, {"command": "peers"})
        ok(c, {"command": "issue_claim", "qso": ok(c, {"command": "peers"})["claimable"][0]["qso_id"]})
        c_text = ok(c, {"command": "export_claim", "claim": ok(c, {"command": "peers"})["claims"][0]["claim"]["claim_id"]})
        with sqlite3.connect(os.path.join(b.data, "vantrel.sqlite3")) as db:
            db.execute("INSERT INTO peer_links(id, json) VALUES (?, ?)", (c_peers["identity"], json.dumps(
                {"identity": c_peers["identity"], "label": "hand", "linked_at": "2024-01-01T00:00:00Z"})))
        check(error(b, {"command": "import_claim", "envelope": c_text}) == NOT_LINKED % c_peers["identity"],
              "a hand-inserted peer_links row lets no claim in")

        # ---- The collection's devices share links, claims, peer claims and proofs ----
        sync_b2()
        for table in ("links", "claims", "peer_claims", "proofs"):
            check(rows(b, "SELECT id FROM %s ORDER BY id" % table) == rows(b2, "SELECT id FROM %s ORDER BY id" % table),
                  "%s under the same row ids on both devices" % table)
        check(ok(b2, {"command": "peers"})["proofs"] == ok(b, {"command": "peers"})["proofs"], "peers agrees")
        foreign = rows(a, "SELECT id, json FROM claims ORDER BY id")[0]
        with sqlite3.connect(os.path.join(b2.data, "vantrel.sqlite3")) as db:
            db.execute("INSERT INTO claims(id, json) VALUES (?, ?)", foreign)
        before = counts(b)
        message = sync_at(b2, b_device, b_address)["error"]
        # The serving side records its session's failure on its own thread: wait for it.
        reported = message or ""
        for _ in range(100):
            snap = ok(b, {"command": "snapshot"})
            reported = (message or "") + " " + (snap.get("network_error") or "")
            if "claim was not issued by this identity" in reported:
                break
            time.sleep(0.1)
        check("claim was not issued by this identity" in reported, "the other identity's claim is refused: %r" % reported)
        check(counts(b) == before, "nothing of that bundle is stored")
        with sqlite3.connect(os.path.join(b2.data, "vantrel.sqlite3")) as db:
            db.execute("DELETE FROM claims WHERE id=?", (foreign[0],))

        # ---- Once the linking device is revoked, nothing more is confirmed ----
        deleted_value = view(b, b_ids[0])
        ok(b, {"command": "revoke", "device": b2_device, "name": "Laptop"})
        before = counts(b)
        check(error(b, confirm) == NOT_LINKED % a_identity, "a revoked link confirms nothing")
        check(counts(b) == before, "nothing stored")

        # ---- Trash, then a broken view ----
        ok(b, {"command": "trash_contacts", "selection": {"ids": [b_ids[0]]}})
        check(proofs_of(b, b_ids[0])[0]["reason"] == "source QSO was deleted", "a trashed contact's proof")
        broken = deleted_value
        broken["variants"][0]["change"] = {"kind": "delete"}
        with sqlite3.connect(os.path.join(b.data, "vantrel.sqlite3")) as db:
            db.execute("UPDATE views SET json=? WHERE id=?", (json.dumps(dict(broken, deleted=False)), b_ids[0]))
        reasons = [p["reason"] for p in proofs_of(b, b_ids[0])]
        check(reasons == ["source QSO has no current value"], "a view without a value: %r" % reasons)
        _, out = b.send({"command": "rows", "page": "active", "sort": "time", "limit": 50})
        check("ok" in out, "rows still answer: %r" % out)
    finally:
        for runner in (a, b, b2, c, listener):
            runner.close()
        shutil.rmtree(root, ignore_errors=True)
    return finish("claims end-to-end")


if __name__ == "__main__":
    sys.exit(main())
