#!/usr/bin/python3
"""End-to-end checks of the request dispatcher through vantrel-request.

Each scenario starts the runner on a fresh data folder, feeds it request lines and reads one
output line per notification and per reply. Signatures are checked with python3-nacl and the
database with the sqlite3 module, independently of the program under test.
"""
import json
import os
import sqlite3
import subprocess
import sys
import tempfile

import nacl.signing

RUNNER = sys.argv[1]
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import service_support  # noqa: E402
import stored_text  # noqa: E402
from service_support import check, run_cases  # noqa: E402


Runner = service_support.Runner


def canonical(value):
    return json.dumps(value, ensure_ascii=False, sort_keys=True, separators=(",", ":"))


def contact(call="DL1XYZ"):
    return {"station_callsign": "SP1ABC", "call": call, "operator": "SP1ABC",
            "start_utc": "2026-12-15T03:04:05Z", "band": "20m", "mode": "CW"}


def keys_sorted(value):
    if isinstance(value, dict):
        return list(value) == sorted(value) and all(keys_sorted(v) for v in value.values())
    if isinstance(value, list):
        return all(keys_sorted(v) for v in value)
    return True


def decoding_and_fresh_folder():
    with tempfile.TemporaryDirectory() as data:
        r = Runner(data)
        events, out = r.send({"command": "Snapshot"})
        check(out.get("error", "").startswith(
            "invalid args `request` for command `desktop_request`: unknown variant `Snapshot`, "
            "expected one of `snapshot`, "), "unknown variant text: %r" % out)
        check(events == [], "a refused request raises no notification")
        events, out = r.send("null")
        check(out == {"error": "invalid args `request` for command `desktop_request`: invalid type: null, "
                               "expected internally tagged enum Request"}, "null request: %r" % out)
        events, out = r.send({"command": "snapshot"})
        snap = out.get("ok", {})
        check(events == [], "snapshot raises no notification")
        check(snap.get("device") is None and snap.get("logbook") == "Osobisty", "fresh snapshot: %r" % snap)
        check(snap.get("counts") == {"active": 0, "conflicts": 0, "trash": 0}, "fresh counts")
        check(snap.get("can_invite") is False and snap.get("listener") is False, "fresh flags")
        check(keys_sorted(snap), "snapshot keys in ascending order")
        events, out = r.send({"command": "history", "id": "6f1c1d1e-0000-4000-8000-000000000001"})
        check(out == {"error": "device not initialized; run init"}, "history before init: %r" % out)
        check(events == [], "a failing history raises no notification")
        r.close()
        check(not os.path.exists(os.path.join(data, "vantrel.sqlite3")), "snapshot created no database file")


def contact_lifecycle():
    with tempfile.TemporaryDirectory() as data:
        r = Runner(data)
        events, out = r.send({"command": "init", "name": "  PC ", "join_device": False,
                              "logbook": "Klub", "listener": True})
        snap = out.get("ok", {})
        check(len(events) == 1, "init notifies once")
        check(snap.get("logbook") == "Klub" and snap.get("listener") is True and snap.get("can_invite") is True,
              "init snapshot: %r" % out)
        check(snap.get("device", {}).get("name") == "PC", "device name trimmed")
        fp = snap.get("fingerprint") or ""
        check(len(fp) == 24 and all(c in "0123456789abcdef" for c in fp), "fingerprint: %r" % fp)
        db = stored_text.connect(os.path.join(data, "vantrel.sqlite3"))
        check(db.execute("PRAGMA user_version").fetchone()[0] == 14, "user_version 14")
        db.close()
        signing_key = snap["device"]["signing_key"]

        # A new contact that references heads is refused before the store is touched.
        events, out = r.send({"command": "save", "qso": contact(), "expected_heads": ["00" * 32], "restore": False})
        check(out == {"error": "new QSO cannot restore or reference existing heads"}, "new with heads: %r" % out)
        check(len(events) == 1, "a failing save notifies once")

        q = contact()
        q["fields"] = {"APP_VANTREL_SWL_WITH": " sp2xyz "}
        q["gridsquare"] = "jo82"
        events, out = r.send({"command": "save", "qso": q, "expected_heads": [], "restore": False})
        check(out.get("ok", {}).get("counts", {}).get("active") == 1, "one active contact: %r" % out)
        check(len(events) == 1, "save notifies once")

        db = stored_text.connect(os.path.join(data, "vantrel.sqlite3"))
        qso_id = db.execute("SELECT id FROM views").fetchone()[0]
        db.close()

        events, out = r.send({"command": "history", "id": qso_id})
        hist = out.get("ok")
        check(events == [], "history raises no notification")
        check(isinstance(hist, list) and len(hist) == 1, "one history entry: %r" % out)
        env = hist[0]
        body = env["body"]
        check(body["event_type"] == "qso.created", "event type %r" % body.get("event_type"))
        fields = body["payload"]["qso"]["fields"]
        check(fields.get("SWL") == "Y" and fields.get("APP_VANTREL_SWL_WITH") == "SP2XYZ", "listener fields %r" % fields)
        check(body["payload"]["qso"]["gridsquare"] == "JO82", "grid upper-cased")
        check(env["signer"] == signing_key, "signed by this device")
        message = b"vantrel/event/1\x00" + canonical(body).encode()
        try:
            nacl.signing.VerifyKey(bytes.fromhex(env["signer"])).verify(message, bytes.fromhex(env["signature"]))
            ok = True
        except Exception as e:  # noqa: BLE001
            ok = False
            print("signature:", e, file=sys.stderr)
        check(ok, "history signature verifies")
        head = None
        db = stored_text.connect(os.path.join(data, "vantrel.sqlite3"))
        view = json.loads(db.execute("SELECT stored_text(json) FROM views WHERE id=?", (qso_id,)).fetchone()[0])
        db.close()
        head = view["variants"][0]["head"]

        events, out = r.send({"command": "save", "id": qso_id, "qso": contact("DL2AAA"),
                              "expected_heads": ["ab" * 32], "restore": False})
        check(out == {"error": "stale or incomplete heads: read QSO and explicitly select current heads"},
              "stale heads: %r" % out)
        check(len(events) == 1, "failing save notifies")

        events, out = r.send({"command": "delete", "id": qso_id, "expected_heads": [head]})
        counts = out.get("ok", {}).get("counts", {})
        check(counts == {"active": 0, "conflicts": 0, "trash": 1}, "after delete: %r" % counts)

        events, out = r.send({"command": "purge_contacts", "ids": []})
        check(out == {"ok": {"erased": 0}}, "empty purge_contacts: %r" % out)
        events, out = r.send({"command": "empty_trash"})
        check(out == {"ok": {"erased": 1}}, "empty_trash: %r" % out)
        check(len(events) == 1, "empty_trash notifies")
        events, out = r.send({"command": "empty_trash"})
        check(out == {"ok": {"erased": 0}}, "second empty_trash: %r" % out)
        events, out = r.send({"command": "snapshot"})
        check(out.get("ok", {}).get("counts") == {"active": 0, "conflicts": 0, "trash": 0}, "all gone")
        events, out = r.send({"shell": "logbooks"})
        check(out.get("ok", [{}])[0].get("name") == "Klub", "logbooks command: %r" % out)
        r.close()


def restore_flow():
    with tempfile.TemporaryDirectory() as data:
        r = Runner(data)
        r.send({"command": "init", "name": "PC", "join_device": False})
        r.send({"command": "save", "qso": contact(), "expected_heads": [], "restore": False})
        r.send({"command": "save", "qso": contact("OK1AA"), "expected_heads": [], "restore": False})
        db = stored_text.connect(os.path.join(data, "vantrel.sqlite3"))
        rows = [(i, json.loads(j)["variants"][0]["head"]) for i, j in db.execute("SELECT id, stored_text(json) FROM views")]
        db.close()
        (a, ha), (b, _) = rows
        r.send({"command": "delete", "id": a, "expected_heads": [ha]})
        events, out = r.send({"command": "restore_contacts", "ids": [a, b]})
        check(out == {"error": "the selection holds a contact that is not in the trash"}, "not in trash: %r" % out)
        events, out = r.send({"command": "snapshot"})
        check(out["ok"]["counts"]["trash"] == 1, "nothing restored")
        events, out = r.send({"command": "restore_contacts", "ids": [a]})
        check(out == {"ok": {"restored": 1}}, "restore: %r" % out)
        events, out = r.send({"command": "snapshot"})
        check(out["ok"]["counts"] == {"active": 2, "conflicts": 0, "trash": 0}, "restored counts")
        events, out = r.send({"command": "history", "id": a})
        types = [e["body"]["event_type"] for e in out.get("ok", [])]
        check(types == ["qso.created", "qso.deleted", "qso.restored"] or sorted(types) == sorted(
            ["qso.created", "qso.deleted", "qso.restored"]), "history types %r" % types)
        r.close()


def repeated_keys_and_field_types():
    """A key given twice and a value of the wrong type are refused while the request is decoded,
    wherever they stand: the request's prefix, no notification, nothing stored."""
    prefix = "invalid args `request` for command `desktop_request`: "
    with tempfile.TemporaryDirectory() as data:
        r = Runner(data)
        r.send({"command": "init", "name": "PC", "join_device": False})
        before = r.send({"command": "snapshot"})[1]["ok"]["sync_preferences"]
        for line, message in (
                ('{"command":"network","lan":false,"internet":true,"lan":true}', "duplicate field `lan`"),
                ('{"command":"network","internet":true,"internet":false,"lan":false}', "duplicate field `internet`"),
                ('{"command":"set_sync_preferences","preferences":{"retry_seconds":90,"lan":false,'
                 '"retry_seconds":120}}', "duplicate field `retry_seconds`"),
                ('{"command":"set_sync_preferences","preferences":{"enabled":false},"preferences":{}}',
                 "duplicate field `preferences`"),
                ('{"command":"network","lan":"yes","internet":false}', 'invalid type: string "yes", expected a boolean'),
                ('{"command":"set_sync_preferences","preferences":{"version":256}}',
                 "invalid value: integer `256`, expected u8"),
                ('{"command":"listen","port":65536}', "invalid value: integer `65536`, expected u16"),
                ('{"command":"remember","device":7,"address":"127.0.0.1:7355"}',
                 "invalid type: integer `7`, expected a formatted UUID string"),
                ('{"command":"relay","url":5}', "invalid type: integer `5`, expected a string")):
            events, out = r.send(line)
            check(out == {"error": prefix + message}, "%s: %r" % (line, out))
            check(events == [], "%s raises no notification: %r" % (line, events))
        after = r.send({"command": "snapshot"})[1]["ok"]["sync_preferences"]
        check(after == before, "nothing stored: %r %r" % (before, after))
        r.close()


def route_start_failure():
    """A route that cannot start for a reason other than its relay says so in the interface language."""
    with tempfile.TemporaryDirectory() as data:
        r = Runner(data, env={"VANTREL_ROUTE_BIND": "not an address"})
        r.send({"command": "init", "name": "PC", "join_device": False})
        for english, text in ((True, "cannot start the route endpoint"), (False, "nie można uruchomić endpointu route")):
            r.send({"shell": "set_language", "args": {"english": english}})
            events, out = r.send({"command": "listen_internet"})
            check(out == {"error": text}, "route start failure: %r" % out)
        r.close()


sys.exit(run_cases("request runner", [decoding_and_fresh_folder, route_start_failure, repeated_keys_and_field_types,
                                      contact_lifecycle, restore_flow]))
