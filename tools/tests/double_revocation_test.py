"""Two key holders revoke one device without knowing of each other: founder A, B restored from
A's recovery kit, and C, each a request runner on loopback with its own data folder. A knows
more of C's chain than B does, so their two revocations of C differ; the larger frontier
prevails on both, so what A showed of C's work stays. Afterwards A and B still
synchronise both ways, a newcomer D that synchronised with A synchronises with B, and a key
holder that learnt of its own revocation refuses to revoke, invite or pair, and says so in its
snapshot and in what removing its logbook would cost.
usage: double_revocation_test.py RUNNER"""
import json
import os
import sys
import tempfile

from service_support import (Runner, acknowledged_hash, check, contacts, db_rows, error, event_ids, join_by_invitation,
                             lan_port, ok, outcome, snapshot, sync_at)

PASSPHRASE = "a long enough passphrase"
REMOVED = {True: "this computer was removed from the logbook's devices; only a computer still in it can do this",
           False: "ten komputer został usunięty z urządzeń dziennika; zrobić to może tylko komputer, który nadal do nich "
                  "należy"}


def revocations(runner):
    return db_rows(runner, "SELECT id, json FROM revocations ORDER BY id")


def through(runner, device):
    found = db_rows(runner, "SELECT json FROM revocations WHERE id=?", (device,))
    return json.loads(found[0][0])["body"]["through_sequence"] if found else None


def sync_ok(runner, device, address, what):
    result = sync_at(runner, device, address)
    check(result == {"device": device, "ok": True, "error": None}, "%s: %r" % (what, result))


def shown_calls(runner):
    """The callsigns of the contacts the runner's views show."""
    return {json.loads(j)["variants"][0]["change"]["qso"]["call"] for (j,) in db_rows(runner, "SELECT stored_text(json) FROM views")}


def main():
    with tempfile.TemporaryDirectory() as root:
        a = Runner(os.path.join(root, "a"))
        runners = [a]
        try:
            ok(a, {"command": "init", "name": "A", "join_device": False})
            kit = os.path.join(root, "a.kit")
            ok(a, {"command": "export_recovery", "path": kit, "passphrase": PASSPHRASE})
            b = Runner(os.path.join(root, "b"))
            c = Runner(os.path.join(root, "c"))
            runners += [b, c]
            restored = ok(b, {"command": "restore_recovery", "path": kit, "passphrase": PASSPHRASE, "name": "B"})
            check(restored["can_invite"] is True, "B holds the collection's key")
            a_address, _ = join_by_invitation(a, b)
            ok(c, {"command": "init", "name": "C", "join_device": True})
            join_by_invitation(a, c)
            a_id, b_id, c_id = (snapshot(r)["device"]["id"] for r in (a, b, c))
            b_address = "127.0.0.1:%d" % lan_port(b)

            # B hears of C's first two contacts, A of all four; then each revokes C unaware of the other.
            ok(c, {"fixture": "append", "qsos": contacts("SP7C", 2)})
            sync_ok(b, a_id, a_address, "B with A, for C's grant")
            c_address = "127.0.0.1:%d" % lan_port(c)
            ok(b, {"command": "remember", "device": c_id, "address": c_address})
            results = ok(b, {"command": "sync"})
            check({r["device"]: r["ok"] for r in results} == {a_id: True, c_id: True}, "B with A and C: %r" % results)
            ok(c, {"fixture": "append", "qsos": contacts("SP8C", 2)})
            sync_ok(c, a_id, a_address, "C with A only")
            ok(a, {"command": "revoke", "device": c_id, "name": "C"})
            ok(b, {"command": "revoke", "device": c_id, "name": "C"})
            check(through(a, c_id) > through(b, c_id) > 0, "two frontiers: A %r, B %r" % (through(a, c_id), through(b, c_id)))
            check("SP8C0" in shown_calls(a) and "SP8C0" not in shown_calls(b), "A still shows what B never saw")

            # Both directions go through, and end with A's larger frontier on both sides: what A
            # had shown of C's work keeps showing, and B gets it too.
            sync_ok(b, a_id, a_address, "B with A after both revoked C")
            sync_ok(a, b_id, b_address, "A with B after both revoked C")
            check(revocations(a) == revocations(b) and through(a, c_id) == through(b, c_id) == 4,
                  "one revocation of C on both, through C's fourth event: %r" % through(a, c_id))
            check(acknowledged_hash(a, b_id) == acknowledged_hash(b, a_id) is not None, "equal acknowledgements")
            for r, name in ((a, "A"), (b, "B")):
                check({"SP7C0", "SP7C1", "SP8C0", "SP8C1"} <= shown_calls(r),
                      "%s shows C's work up to the larger frontier: %r" % (name, sorted(shown_calls(r))))

            # New contacts on both, and again both ways.
            ok(a, {"fixture": "append", "qsos": contacts("SP2A", 3)})
            ok(b, {"fixture": "append", "qsos": contacts("SP3B", 3)})
            sync_ok(a, b_id, b_address, "A with B after new contacts")
            sync_ok(b, a_id, a_address, "B with A after new contacts")
            check(event_ids(a) == event_ids(b), "equal logs on A and B")
            for r, name in ((a, "A"), (b, "B")):
                listed = [x for x in snapshot(r)["devices"] if x["device"]["id"] == c_id]
                check(len(listed) == 1 and listed[0]["revoked"] is True
                      and (listed[0]["sync"] is None or listed[0]["sync"]["pending"] == 0),
                      "%s lists the removed C with nothing waiting for it: %r" % (name, listed))

            # A newcomer that synchronised with A synchronises with B.
            d = Runner(os.path.join(root, "d"))
            runners.append(d)
            ok(d, {"command": "init", "name": "D", "join_device": True})
            join_by_invitation(a, d)
            d_id = snapshot(d)["device"]["id"]
            sync_ok(d, a_id, a_address, "D with A")
            sync_ok(d, b_id, b_address, "D with B")
            check(event_ids(d) == event_ids(a) == event_ids(b), "equal logs on A, B and D")
            check(revocations(d) == revocations(a), "D holds the same revocation of C")

            # A revokes B, a key holder; once B has heard of it, it refuses to speak for the log.
            ok(a, {"command": "revoke", "device": b_id, "name": "B"})
            results = ok(b, {"command": "sync"})
            check({"device": a_id, "ok": False, "error": "device revoked"} in results, "B learns it: %r" % results)
            check(through(b, b_id) is not None, "B stores its own revocation")
            for english in (True, False):
                b.send({"shell": "set_language", "args": {"english": english}})
                check(error(b, {"command": "revoke", "device": d_id, "name": "D"}) == REMOVED[english],
                      "B does not revoke (%s)" % english)
                check(error(b, {"command": "invite", "address": b_address}) == REMOVED[english],
                      "B does not invite (%s)" % english)
                check(error(b, {"command": "open_pairing"}) == REMOVED[english], "B opens no pairing (%s)" % english)
            check(through(b, d_id) is None and through(a, d_id) is None, "D stays a member")
            check(db_rows(b, "SELECT count(*) FROM invites") == [(0,)], "B issued no invitation")
            check(snapshot(a)["can_invite"] is True and snapshot(b)["can_invite"] is False,
                  "A may still invite, B no longer does though it keeps the key")

            # Removing B's logbook takes no key the live log still needs: A and D keep it going.
            ok(b, {"shell": "add_logbook", "args": {}})
            cost = ok(b, {"shell": "logbook_removal", "args": {"id": "main"}})
            check(cost["devices"] == 2 and cost["holds_key"] is False, "B's removal cost: %r" % cost)
        finally:
            for r in runners:
                r.close()
    sys.exit(outcome("double revocation runner test"))


if __name__ == "__main__":
    main()
