#!/usr/bin/python3
"""End-to-end checks of the country fields through vantrel-request: new contacts saved with the
entity of their call, the callsign survey and the fill in one signed batch.

The expected table date is read from the installed cty.csv; signatures are checked with PyNaCl,
independently of the program under test."""
import json
import os
import re
import sqlite3
import subprocess
import sys
import tempfile

import nacl.signing

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import service_support  # noqa: E402
import stored_text  # noqa: E402
from service_support import check, run_cases  # noqa: E402

FIVE = ("CONT", "COUNTRY", "CQZ", "DXCC", "ITUZ")
POLAND = {"CONT": "EU", "COUNTRY": "POLAND", "CQZ": "15", "DXCC": "269", "ITUZ": "28"}


def table_version():
    listing = subprocess.run(["dpkg", "-L", "hamradio-files"], capture_output=True, text=True, check=True).stdout
    path = next(line for line in listing.splitlines() if line.endswith("/cty.csv"))
    with open(path) as f:
        m = re.search(r"[ ,]=VER(\d{4})(\d{2})(\d{2})[ ;]", f.read())
    return "%s-%s-%s" % m.groups()


def canonical(value):
    return json.dumps(value, ensure_ascii=False, sort_keys=True, separators=(",", ":"))


class Runner(service_support.Runner):
    def ok(self, value):
        events, out = self.send(value)
        if "ok" not in out:
            raise RuntimeError("%r failed: %r" % (value, out))
        return events, out["ok"]

    def ids(self):
        db = sqlite3.connect(os.path.join(self.data, "vantrel.sqlite3"))
        try:
            return [row[0] for row in db.execute("SELECT id FROM views ORDER BY id")]
        finally:
            db.close()

    def history(self, qso_id):
        return self.ok({"command": "history", "id": qso_id})[1]

    def head(self, qso_id):
        db = stored_text.connect(os.path.join(self.data, "vantrel.sqlite3"))
        try:
            view = json.loads(db.execute("SELECT stored_text(json) FROM views WHERE id=?", (qso_id,)).fetchone()[0])
        finally:
            db.close()
        return [v["head"] for v in view["variants"]]

    def save_new(self, q):
        before = set(self.ids())
        self.ok({"command": "save", "qso": q, "expected_heads": [], "restore": False})
        (new,) = set(self.ids()) - before
        return new


def contact(call, fields=None, start="2026-12-15T03:04:05Z"):
    q = {"station_callsign": "SP1ABC", "call": call, "operator": "SP1ABC", "start_utc": start,
         "band": "20m", "mode": "CW"}
    if fields is not None:
        q["fields"] = fields
    return q


def stored_fields(r, qso_id):
    events = sorted(r.history(qso_id), key=lambda e: e["body"]["sequence"])
    return events[-1]["body"]["payload"]["qso"].get("fields", {})


def started():
    r = Runner(tempfile.mkdtemp(prefix="vantrel-country-"))
    r.ok({"command": "init", "name": "PC", "join_device": False})
    return r


def new_contacts_get_their_entity():
    r = started()
    polish = r.save_new(contact("SP5QXZQ"))
    check(stored_fields(r, polish) == POLAND, "SP5QXZQ fields: %r" % stored_fields(r, polish))
    other = r.save_new(contact("SP5QXZQ", {"DXCC": "291"}, start="2026-12-15T03:05:05Z"))
    check(stored_fields(r, other) == {"COUNTRY": "UNITED STATES OF AMERICA", "DXCC": "291"},
          "DXCC of another entity: %r" % stored_fields(r, other))
    asian = r.save_new(contact("SP5QXZQ", {"CONT": "AS"}, start="2026-12-15T03:06:05Z"))
    check(stored_fields(r, asian) == dict(POLAND, CONT="AS"), "CONT kept: %r" % stored_fields(r, asian))
    r.close()


def survey_and_fill():
    r = started()
    qso_id = r.save_new(contact("SP5QXZQ"))
    # An edit is stored as sent: the fields taken out stay out.
    r.ok({"command": "save", "id": qso_id, "qso": contact("SP5QXZQ"), "expected_heads": r.head(qso_id),
          "restore": False})
    check(stored_fields(r, qso_id) == {}, "edited contact keeps no country field: %r" % stored_fields(r, qso_id))

    version = table_version()
    events, survey = r.ok({"command": "callsign_survey"})
    check(survey == {"completed": 1, "entities": 1,
                     "fields": {"CONT": 1, "COUNTRY": 1, "CQZ": 1, "DXCC": 1, "ITUZ": 1},
                     "unplaced": 0, "version": version, "without_entity": 1}, "survey: %r" % survey)
    check(list(survey) == sorted(survey), "survey keys in ascending order")
    check(events == [], "the survey notifies nothing: %r" % events)

    # Contacts in the trash are not counted; a call the table cannot place is.
    trashed = r.save_new(contact("DL1QXZQ", start="2026-12-15T04:00:00Z"))
    r.ok({"command": "delete", "id": trashed, "expected_heads": r.head(trashed)})
    ship = r.save_new(contact("G4QXZQ/MM", start="2026-12-15T05:00:00Z"))
    check(stored_fields(r, ship) == {}, "an unplaced call gets nothing: %r" % stored_fields(r, ship))
    _, survey = r.ok({"command": "callsign_survey"})
    check((survey["without_entity"], survey["unplaced"], survey["completed"], survey["entities"]) == (2, 1, 1, 1),
          "survey with trash and an unplaced call: %r" % survey)

    signing_key = r.ok({"command": "snapshot"})[1]["device"]["signing_key"]
    events, reply = r.ok({"command": "fill_from_callsigns"})
    check(reply == {"corrected": 1}, "fill: %r" % reply)
    names = [e["event"] for e in events]
    check("vantrel-progress" in names and names.count("vantrel-changed") == 1 and names[-1] == "vantrel-changed",
          "progress, then one change: %r" % names)
    history = sorted(r.history(qso_id), key=lambda e: e["body"]["sequence"])
    last = history[-1]
    check(last["body"]["event_type"] == "qso.updated", "fill writes an update: %r" % last["body"]["event_type"])
    check(last["body"]["payload"]["qso"].get("fields") == POLAND, "filled: %r" % last["body"]["payload"])
    check(last["signer"] == signing_key, "signed by this device")
    try:
        nacl.signing.VerifyKey(bytes.fromhex(last["signer"])).verify(
            b"vantrel/event/1\x00" + canonical(last["body"]).encode(), bytes.fromhex(last["signature"]))
        verified = True
    except Exception as e:  # noqa: BLE001
        print("signature:", e, file=sys.stderr)
        verified = False
    check(verified, "the fill's event verifies")

    events, reply = r.ok({"command": "fill_from_callsigns"})
    check(reply == {"corrected": 0}, "second fill: %r" % reply)
    check(len(r.history(qso_id)) == len(history), "the second fill writes no event")
    _, survey = r.ok({"command": "callsign_survey"})
    check(survey["completed"] == 0 and survey["fields"] == {}, "nothing left to fill: %r" % survey)
    r.close()


def table_row(prefix):
    listing = subprocess.run(["dpkg", "-L", "hamradio-files"], capture_output=True, text=True, check=True).stdout
    path = next(line for line in listing.splitlines() if line.endswith("/cty.csv"))
    with open(path) as f:
        return next(line.split(",") for line in f if line.startswith(prefix + ","))


def contact_history_entity():
    r = started()
    polish = contact("SP5QXZQ", {"QSL_RCVD": "Y"})
    phone = dict(contact("SP9QXZQ", start="2026-12-15T03:10:00Z"), band="40m", mode="SSB")
    by_field = contact("W1QXZQ", {"DXCC": "0269"}, start="2026-12-15T03:11:00Z")
    elsewhere = contact("SP2QXZQ", {"DXCC": "291"}, start="2026-12-15T03:12:00Z")
    german = contact("DL1QXZQ", start="2026-12-15T03:13:00Z")
    trashed = contact("SP3QXZQ", start="2026-12-15T03:14:00Z")
    _, ids = r.ok({"fixture": "append", "qsos": [polish, phone, by_field, elsewhere, german, trashed]})
    r.ok({"command": "delete", "id": ids[5], "expected_heads": r.head(ids[5])})

    _, h = r.ok({"command": "contact_history", "call": " sp5qxzq ", "band": "20m", "mode": "CW"})
    row = table_row("SP")
    check(h["dxcc"] == row[2] == "269", "dxcc of the typed call: %r" % h["dxcc"])
    # The table writes west longitudes positive; the reply has east positive, in degrees.
    place = h["place"] or {}
    check(abs(place.get("latitude", 0) - float(row[6])) < 1e-9 and
          abs(place.get("longitude", 0) + float(row[7])) < 1e-9, "place: %r" % place)
    check(h["country"] == [{"band": "20m", "group": "CW", "count": 2, "confirmed": 1},
                           {"band": "40m", "group": "PHONE", "count": 1, "confirmed": 0}],
          "the entity's contacts by band and group: %r" % h["country"])
    check(h["slots"] == [{"band": "20m", "group": "CW", "ids": [ids[0]], "confirmed": 1, "country": 2,
                          "country_confirmed": 1}], "the station's slot joined with the entity's: %r" % h["slots"])
    _, h = r.ok({"command": "contact_history", "call": "G4QXZQ/MM"})
    check((h["dxcc"], h["place"], h["country"]) == (None, None, []), "no entity: %r" % h)
    r.close()


def before_init():
    r = Runner(tempfile.mkdtemp(prefix="vantrel-country-"))
    _, out = r.send({"command": "callsign_survey"})
    check("error" in out, "survey before init fails: %r" % out)
    _, out = r.send({"command": "fill_from_callsigns"})
    check("error" in out, "fill before init fails: %r" % out)
    r.close()


if __name__ == "__main__":
    sys.exit(run_cases("country runner", [new_contacts_get_their_entity, survey_and_fill, contact_history_entity,
                                          before_init]))
