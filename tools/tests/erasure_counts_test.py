"""An erasure by a device in good standing counts, also when it was built on a removed device's
change: founder A, members C, D and E, each a request runner on loopback with its own data folder.
E saves X; A removes D while D is apart; D, not told, moves X to the trash; C takes D's change and
erases X from its trash, E takes C's erasure, and only then does C hear of D's removal. X's
content is gone wherever the erasure went, and the erasure keeps counting: X shows on none of A,
C and E, its history there names C's erasure as one that counts, and the three end with one log
and one state hash.
usage: erasure_counts_test.py RUNNER"""
import json
import os
import sys
import tempfile

from service_support import (Runner, acknowledged_hash, check, contacts, db_rows, event_ids, join_by_invitation, lan_port,
                             ok, outcome, snapshot, sync_at)
from passed_over_test import sync_ok, view_of

UNREACHABLE = "127.0.0.1:9"


def history(runner, contact):
    """(device, kind, passed_over) of every history entry of the contact, or the refusal's text."""
    _, out = runner.send({"command": "history", "id": contact})
    if "ok" not in out:
        return out.get("error")
    return [(e["body"]["device_id"], e["body"]["payload"]["kind"], e.get("passed_over")) for e in out["ok"]]


def main():
    with tempfile.TemporaryDirectory() as root:
        a = Runner(os.path.join(root, "a"))
        runners = [a]
        try:
            ok(a, {"command": "init", "name": "A", "join_device": False})
            c, d, e = (Runner(os.path.join(root, name)) for name in ("c", "d", "e"))
            runners += [c, d, e]
            a_address = None
            for r, name in ((c, "C"), (d, "D"), (e, "E")):
                ok(r, {"command": "init", "name": name, "join_device": True})
                a_address, _ = join_by_invitation(a, r)
            a_id, c_id, d_id, e_id = (snapshot(r)["device"]["id"] for r in (a, c, d, e))

            q = contacts("DL1GONE", 1)[0]
            q["call"] = "DL1GONE"
            ok(e, {"command": "save", "id": None, "qso": q, "expected_heads": [], "restore": False})
            sync_ok(e, a_id, a_address, "E with A, for X")
            for r, name in ((c, "C"), (d, "D")):
                sync_ok(r, a_id, a_address, "%s with A, for X" % name)
            (x,) = [row[0] for row in db_rows(a, "SELECT id FROM views")]
            creation = db_rows(a, "SELECT digest FROM nodes WHERE stored_uuid(entity_id)=? AND creation=1", (x,))[0][0]

            # A removes D, which knows nothing of it and moves X to the trash.
            ok(a, {"command": "revoke", "device": d_id, "name": "D"})
            ok(d, {"command": "delete", "id": x, "expected_heads": [v["head"] for v in view_of(d, x)["variants"]]})

            # C takes D's change and erases X; E takes C's erasure. A stays out of their reach
            # meanwhile: a sync goes to every remembered peer.
            for r in (c, e):
                ok(r, {"command": "remember", "device": a_id, "address": UNREACHABLE})
            sync_ok(c, d_id, "127.0.0.1:%d" % lan_port(d), "C with D")
            check(db_rows(c, "SELECT count(*) FROM revocations") == [(0,)], "C has not heard of D's removal yet")
            trashed = view_of(c, x)
            check(trashed is not None and trashed["deleted"] is True, "X is in C's trash after D's change")
            ok(c, {"command": "purge", "id": x, "expected_heads": [v["head"] for v in trashed["variants"]]})
            ok(c, {"command": "remember", "device": d_id, "address": UNREACHABLE})
            c_address = "127.0.0.1:%d" % lan_port(c)
            sync_ok(e, c_id, c_address, "E with C, for the erasure")
            check(view_of(e, x) is None and not db_rows(e, "SELECT id FROM events WHERE id=?", (creation,)),
                  "E's content of X went with C's erasure")

            # C hears of D's removal from A; then everyone exchanges with everyone.
            sync_ok(c, a_id, a_address, "C with A, hearing of D's removal")
            check(db_rows(c, "SELECT count(*) FROM revocations WHERE id=?", (d_id,)) == [(1,)], "C holds D's removal")
            e_address = "127.0.0.1:%d" % lan_port(e)
            sync_ok(e, a_id, a_address, "E with A")
            sync_ok(a, c_id, c_address, "A with C")
            sync_ok(a, e_id, e_address, "A with E")
            sync_ok(c, e_id, e_address, "C with E")
            sync_ok(c, a_id, a_address, "C with A, last")
            sync_ok(e, a_id, a_address, "E with A, last")

            for r, name in ((a, "A"), (c, "C"), (e, "E")):
                check(view_of(r, x) is None, "X shows nowhere on %s: %r" % (name, view_of(r, x)))
                check(not db_rows(r, "SELECT id FROM events WHERE id=?", (creation,)), "X's content is gone on %s" % name)
                check(db_rows(r, "SELECT stored_uuid(device_id), valid, refused FROM nodes "
                              "WHERE stored_uuid(entity_id)=? AND kind='purge'", (x,))
                      == [(c_id, 1, 0)], "on %s C's erasure of X counts" % name)
                check(history(r, x) == [(c_id, "purge", None)],
                      "%s's history of X names C's erasure, counted: %r" % (name, history(r, x)))
            check(event_ids(a) == event_ids(c) == event_ids(e), "equal logs on A, C and E")
            check(acknowledged_hash(a, c_id) == acknowledged_hash(c, a_id) is not None, "one state hash on A and C")
            check(acknowledged_hash(a, e_id) == acknowledged_hash(e, a_id) == acknowledged_hash(a, c_id),
                  "one state hash on A and E")
        finally:
            for r in runners:
                r.close()
    sys.exit(outcome("counted erasure runner test"))


if __name__ == "__main__":
    main()
