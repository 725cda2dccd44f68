"""A device in good standing keeps its work when it built on a removed device's change: founder A,
members C and D, each a request runner on loopback with its own data folder. A removes D while D
is apart; D, not told, moves contact X1 to the trash and corrects X2; C takes D's changes from D,
erases X1 from its trash and corrects X2 on top of D's correction, saves DL2NEW, synchronises
with A (hearing of D's removal) and saves DL3NEW. Every change of C counts: its erasure of X1, as
it took X1's content, and its correction of X2, which keeps its own text though it was made on top
of D's: both new contacts show on A and C, X1 is erased, X2 shows C's correction, the histories say
that D's changes did not take effect and why, in either language, and A and C end with one state
hash.
usage: passed_over_test.py RUNNER"""
import json
import os
import sys
import tempfile

from service_support import (Runner, acknowledged_hash, check, contacts, db_rows, event_ids, join_by_invitation, lan_port,
                             ok, outcome, snapshot, sync_at)


def views_by_call(runner):
    """{call: (id, heads)} of the runner's contacts that are neither in the trash nor in conflict."""
    out = {}
    for (text,) in db_rows(runner, "SELECT stored_text(json) FROM views WHERE state=0"):
        view = json.loads(text)
        out[view["variants"][0]["change"]["qso"]["call"]] = (view["id"], [v["head"] for v in view["variants"]])
    return out


def view_of(runner, contact):
    found = db_rows(runner, "SELECT stored_text(json) FROM views WHERE id=?", (contact,))
    return json.loads(found[0][0]) if found else None


def sync_ok(runner, device, address, what):
    result = sync_at(runner, device, address)
    check(result == {"device": device, "ok": True, "error": None}, "%s: %r" % (what, result))


def save_new(runner, call):
    q = contacts(call, 1)[0]
    q["call"] = call
    ok(runner, {"command": "save", "id": None, "qso": q, "expected_heads": [], "restore": False})


def passed_over(runner, contact):
    """(device, kind, passed_over) of every history entry of the contact, in the reply's order."""
    return [(e["body"]["device_id"], e["body"]["payload"]["kind"], e.get("passed_over"))
            for e in ok(runner, {"command": "history", "id": contact})]


def main():
    with tempfile.TemporaryDirectory() as root:
        a = Runner(os.path.join(root, "a"))
        runners = [a]
        try:
            ok(a, {"command": "init", "name": "A", "join_device": False})
            c = Runner(os.path.join(root, "c"))
            d = Runner(os.path.join(root, "d"))
            runners += [c, d]
            ok(c, {"command": "init", "name": "C", "join_device": True})
            a_address, _ = join_by_invitation(a, c)
            ok(d, {"command": "init", "name": "D", "join_device": True})
            join_by_invitation(a, d)
            a_id, c_id, d_id = (snapshot(r)["device"]["id"] for r in (a, c, d))

            save_new(a, "DL1ERASE")
            save_new(a, "DL1EDIT")
            sync_ok(c, a_id, a_address, "C with A, for the two contacts")
            sync_ok(d, a_id, a_address, "D with A, for the two contacts")
            made = views_by_call(a)
            x1, x1_heads = made["DL1ERASE"]
            x2, x2_heads = made["DL1EDIT"]

            # A removes D, which knows nothing of it and goes on: X1 to the trash, X2 corrected.
            ok(a, {"command": "revoke", "device": d_id, "name": "D"})
            ok(d, {"command": "delete", "id": x1, "expected_heads": x1_heads})
            corrected = contacts("DL1EDIT", 1)[0]
            corrected.update(call="DL1EDIT", comment="by D")
            ok(d, {"command": "save", "id": x2, "qso": corrected, "expected_heads": x2_heads, "restore": False})

            # C takes D's changes and builds on them: X1 erased from the trash, X2 corrected again.
            # A stays out of reach meanwhile: a sync goes to every remembered peer.
            ok(c, {"command": "remember", "device": a_id, "address": "127.0.0.1:9"})
            d_address = "127.0.0.1:%d" % lan_port(d)
            sync_ok(c, d_id, d_address, "C with D")
            check(db_rows(c, "SELECT count(*) FROM revocations") == [(0,)], "C has not heard of D's removal yet")
            trashed, edited = view_of(c, x1), view_of(c, x2)
            check(trashed is not None and trashed["deleted"] is True, "X1 is in C's trash after D's change")
            check(edited is not None and edited["variants"][0]["author"] == d_id, "C holds D's correction of X2")
            ok(c, {"command": "purge", "id": x1, "expected_heads": [v["head"] for v in trashed["variants"]]})
            mine = contacts("DL1EDIT", 1)[0]
            mine.update(call="DL1EDIT", comment="by C")
            ok(c, {"command": "save", "id": x2, "qso": mine, "expected_heads": [v["head"] for v in edited["variants"]],
                   "restore": False})
            save_new(c, "DL2NEW")
            check("DL2NEW" in views_by_call(c), "C shows DL2NEW")

            # C hears of D's removal from A, then saves again; two more rounds bring C's erasure
            # and DL3NEW to A.
            sync_ok(c, a_id, a_address, "C with A, hearing of D's removal")
            check(db_rows(c, "SELECT count(*) FROM revocations WHERE id=?", (d_id,)) == [(1,)], "C holds D's removal")
            check("DL2NEW" in views_by_call(c), "C still shows DL2NEW after hearing of D's removal")
            save_new(c, "DL3NEW")
            check("DL3NEW" in views_by_call(c), "C shows DL3NEW")
            c_address = "127.0.0.1:%d" % lan_port(c)
            sync_ok(c, a_id, a_address, "C with A again")
            sync_ok(a, c_id, c_address, "A with C")
            sync_ok(c, a_id, a_address, "C with A, last")

            for r, name in ((a, "A"), (c, "C")):
                shown = views_by_call(r)
                check({"DL2NEW", "DL3NEW"} <= set(shown), "%s shows C's new contacts: %r" % (name, sorted(shown, key=str)))
                check(view_of(r, x1) is None, "%s shows X1 erased: %r" % (name, view_of(r, x1)))
                shown_x2 = view_of(r, x2)
                check(shown_x2 is not None and len(shown_x2["variants"]) == 1 and shown_x2["variants"][0]["author"] == c_id
                      and shown_x2["variants"][0]["change"]["qso"]["comment"] == "by C" and not shown_x2["deleted"],
                      "%s shows C's correction of X2, made on top of D's: %r" % (name, shown_x2))
                # C's erasure took the content of X1, D's move to the trash among it.
                check(passed_over(r, x1) == [(c_id, "purge", None)],
                      "%s's history of X1 names C's erasure, counted: %r" % (name, passed_over(r, x1)))
                for english in (True, False):
                    r.send({"shell": "set_language", "args": {"english": english}})
                    history = passed_over(r, x2)
                    check(sorted(history, key=repr) == sorted([(a_id, "put", None), (d_id, "put", "removed_device"),
                                                               (c_id, "put", None)], key=repr),
                          "%s's history of X2 says that only D's change did not count (%s): %r" % (name, english, history))
            check(event_ids(a) == event_ids(c), "equal logs on A and C")
            check(acknowledged_hash(a, c_id) == acknowledged_hash(c, a_id) is not None, "one state hash on A and C")
            for r, name in ((a, "A"), (c, "C")):
                check(db_rows(r, "SELECT stored_uuid(entity_id), kind FROM nodes WHERE stored_uuid(device_id)=? AND valid=0", (c_id,)) == [],
                      "on %s every change of C counts" % name)
        finally:
            for r in runners:
                r.close()
    sys.exit(outcome("passed-over changes runner test"))


if __name__ == "__main__":
    main()
