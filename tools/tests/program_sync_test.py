"""Award programs travel between two request runners on loopback: a program installed on either
device, before or after the other joins, reaches the other one with the contacts and its on/off
state, and scores there over the whole log; a stored pack whose body no longer fits its signature
is refused by the receiving device. usage: program_sync_test.py RUNNER"""
import json
import os
import sqlite3
import tempfile

from service_support import (Runner, check, db_rows, join_by_invitation, ok, outcome, snapshot, sync_at,
                             wait_for)

REJECTION = "peer: request rejected; check peer authorization, protocol and event history"


def template(name):
    return ("format: corbisk/2\nid: club.award\nname: %s\nversion: 1\nrole: hunter\n"
            "scoring:\n  points: 1\n  unique_by: [remote_call]\n"
            "requirements:\n  minimum_score: 1\n  required_calls: []\n" % name)


def contact(call):
    return {"station_callsign": "SP1ABC", "operator": "SP1ABC", "call": call, "start_utc": "2026-12-15T03:04:05Z",
            "band": "20m", "mode": "CW"}


def install(runner, name):
    """Signs the template with the runner's author key, installs it and switches it on; its digest."""
    text = ok(runner, {"command": "sign_program", "text": template(name)})["text"]
    digest = ok(runner, {"command": "install_program", "text": text, "station_callsign": ""})["digest"]
    ok(runner, {"command": "set_program_active", "digest": digest, "station_callsign": "", "active": True})
    return digest


def listed(runner):
    return [(p["digest"], p["rules"]["name"], p["active"]) for p in ok(runner, {"command": "programs"})]


def pack_ids(runner):
    return db_rows(runner, "SELECT id FROM packs ORDER BY id")


def forge_pack(runner):
    """Changes the stored body of the runner's one pack behind its back: the signature no longer fits."""
    with sqlite3.connect(os.path.join(runner.data, "vantrel.sqlite3")) as c:
        (row_id, text), = c.execute("SELECT id, json FROM packs").fetchall()
        pack = json.loads(text)
        pack["body"]["name"] = "Forged award"
        c.execute("UPDATE packs SET json=? WHERE id=?", (json.dumps(pack, separators=(",", ":")), row_id))


def run(name, installer, before_join, forged):
    with tempfile.TemporaryDirectory(prefix="vantrel-program-sync-") as root:
        a = Runner(os.path.join(root, "a"))
        b = Runner(os.path.join(root, "b"))
        try:
            ok(a, {"command": "init", "name": "Stacja", "join_device": False})
            ok(b, {"command": "init", "name": "Laptop", "join_device": True})
            ok(a, {"fixture": "append", "qsos": [contact("DL1AA"), contact("OK1BB")]})
            owner = a if installer == "a" else b
            digest = install(owner, name) if before_join else None
            address, _ = join_by_invitation(a, b)
            a_device = snapshot(a)["device"]["id"]
            if not before_join:
                ok(b, {"fixture": "append", "qsos": [contact("G4CC")]})
                digest = install(owner, name)
            if forged:
                forge_pack(owner)

            result = sync_at(b, a_device, address)
            other = b if owner is a else a
            if forged:
                # The device that receives it names the fault; a serving device tells its client
                # only the fixed rejection and shows the fault itself.
                seen = result["error"] if other is b else wait_for(
                    "the serving device shows the fault", lambda: snapshot(a)["network_error"], 10)
                check(not result["ok"] and (seen or "").startswith("signature error"),
                      "%s: the forged pack is refused with its signature error: %r" % (name, seen))
                check(other is b or result["error"] == REJECTION, "%s: the client is told: %r" % (name, result))
                check(pack_ids(other) == [] and listed(other) == [], "%s: nothing of it is kept" % name)
                return

            check(result == {"device": a_device, "ok": True, "error": None}, "%s: the sync succeeds: %r" % (name, result))
            total = 2 if before_join else 3
            for runner in (a, b):
                check(snapshot(runner)["counts"]["active"] == total,
                      "%s: %d contacts on each side: %r" % (name, total, snapshot(runner)["counts"]))
            check(listed(other) == [(digest, name, True)], "%s: the other device lists the program, on: %r"
                  % (name, listed(other)))
            check(pack_ids(a) == pack_ids(b) and len(pack_ids(a)) == 1,
                  "%s: the pack is held under one id on both sides: %r %r" % (name, pack_ids(a), pack_ids(b)))
            if listed(other):
                report = ok(other, {"command": "evaluate_program", "digest": digest, "station_callsign": ""})
                check(report["evaluation"]["score"] == total and report["evaluation"]["achieved"],
                      "%s: it scores the whole log there: %r" % (name, report["evaluation"]["score"]))

            # Held on both sides now: the next synchronisation agrees and sends nothing that collides.
            again = sync_at(b, a_device, address)
            check(again["ok"] and pack_ids(a) == pack_ids(b), "%s: a second sync agrees: %r" % (name, again))
        finally:
            a.close()
            b.close()


CASES = [
    # name, the runner that installs, installed before the other joins, its stored pack forged
    ("Holder before joining", "a", True, False),
    ("Joiner after joining", "b", False, False),
    ("Holder after joining", "a", False, False),
    ("Forged on the holder", "a", True, True),
    ("Forged on the joiner", "b", False, True),
]

if __name__ == "__main__":
    for case in CASES:
        run(*case)
    raise SystemExit(outcome("program_sync_test"))
