#!/usr/bin/python3
"""End-to-end checks of the operating context, the work profiles and logging from the entry form
through vantrel-request: the runner lines a screen sends, answered in English, with the stored
contacts read back through `history` and their signatures checked with PyNaCl."""
import json
import os
import sqlite3
import sys
import tempfile

import nacl.signing

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import service_support  # noqa: E402
from service_support import check, run_cases  # noqa: E402

CHANGED = {"event": "vantrel-changed"}
PREFIX = "invalid args `request` for command `desktop_request`: "
KEYS = ["station_callsign", "operator", "my_gridsquare", "band", "mode", "submode", "frequency_hz", "references",
        "contest_id", "serial", "tx_pwr", "my_rig", "my_antenna", "my_city", "my_name", "my_country", "my_dxcc",
        "rig_choices", "antenna_choices", "icon"]
DEFAULT = {"station_callsign": "", "operator": "", "my_gridsquare": "", "band": "", "mode": "", "submode": "",
           "frequency_hz": None, "references": [], "contest_id": "", "serial": 0, "tx_pwr": "", "my_rig": "",
           "my_antenna": "", "my_city": ""}
LISTENER = "A call with a dash is a listener's number — it belongs in a listener's logbook only."
BAD_CALL = "callsigns must be uppercase ASCII, digits or / (1..32 characters)"


def canonical(value):
    return json.dumps(value, ensure_ascii=False, sort_keys=True, separators=(",", ":"))


class Runner(service_support.Runner):
    def ok(self, value):
        events, out = self.send(value)
        if "ok" not in out:
            raise RuntimeError("%r failed: %r" % (value, out))
        return events, out["ok"]

    def fails(self, value, message, what, notifies=True):
        events, out = self.send(value)
        check(out.get("error") == message, "%s: %r" % (what, out))
        check(events == ([CHANGED] if notifies else []), "%s notifies %s: %r" % (what, notifies, events))

    def snapshot(self):
        return self.ok({"command": "snapshot"})[1]

    def operating(self, **values):
        return self.ok({"command": "set_operating", "operating": values})[1]

    def contacts(self):
        """The stored contacts' creation events, oldest first."""
        db = sqlite3.connect(os.path.join(self.data, "vantrel.sqlite3"))
        try:
            ids = [row[0] for row in db.execute("SELECT id FROM views")]
        finally:
            db.close()
        events = [self.ok({"command": "history", "id": i})[1][0] for i in ids]
        return sorted(events, key=lambda e: e["body"]["sequence"])

    def write_meta(self, key, value):
        db = sqlite3.connect(os.path.join(self.data, "vantrel.sqlite3"))
        try:
            db.execute("UPDATE meta SET json=? WHERE id=?", (json.dumps(value), key))
            db.commit()
        finally:
            db.close()


def started(listener=False):
    r = Runner(tempfile.mkdtemp(prefix="vantrel-operating-"))
    r.ok({"command": "init", "name": "PC", "join_device": False, "listener": listener})
    return r


def log(r, **entry):
    return r.ok({"command": "log_entry", "entry": entry})


def set_operating_lines():
    r = started()
    events, snap = r.ok({"command": "set_operating", "operating": {}})
    check(snap["operating"] == DEFAULT, "the all-default context: %r" % snap["operating"])
    check(events == [CHANGED], "set_operating notifies: %r" % events)
    r.fails({"command": "set_operating"}, PREFIX + "missing field `operating`", "without operating", notifies=False)
    r.fails({"command": "set_operating", "operating": {"bnd": "20m"}},
            PREFIX + "unknown field `bnd`, expected one of " + ", ".join("`%s`" % k for k in KEYS), "key bnd",
            notifies=False)
    r.fails({"command": "set_operating", "operating": {"my_dxcc": 291}},
            PREFIX + "invalid type: integer `291`, expected a string", "my_dxcc as a number", notifies=False)
    for good in ("0999", "+291"):
        check(r.operating(my_dxcc=good)["operating"]["my_dxcc"] == good, "my_dxcc %r passes" % good)
    for bad in ("1000", " 1"):
        r.fails({"command": "set_operating", "operating": {"my_dxcc": bad}}, "invalid station DXCC", "my_dxcc %r" % bad)
    check(r.operating(my_gridsquare="jo91ab")["operating"]["my_gridsquare"] == "JO91ab", "locator case")
    r.fails({"command": "set_operating", "operating": {"station_callsign": "SP-123"}}, LISTENER, "dash outside")
    r.fails({"command": "set_operating", "operating": {"band": "b" * 17, "icon": "Home"}}, "invalid band",
            "the earlier rule wins")
    # A whole replace: what the request leaves out is stored empty.
    r.operating(station_callsign="SP1ABC", band="20m", mode="CW")
    check(r.operating(station_callsign="SP1ABC")["operating"]["band"] == "", "a whole replace")
    r.close()


CONTEXT = {"station_callsign": "SP1ABC", "band": "20m", "mode": "SSB", "submode": "USB", "frequency_hz": 14250000,
           "tx_pwr": "100", "my_rig": "IC-7610; IC-705", "contest_id": "SP-DX", "serial": 7,
           "references": [{"program": "POTA", "code": "SP-0001", "side": "local"}]}


def logging_lines():
    r = started()
    r.ok({"command": "set_operating", "operating": CONTEXT})
    device = r.snapshot()["device"]
    events, snap = log(r, call=" sp9xyz ", rst_sent="59", rst_rcvd="57", their_reference="pga:wa01",
                       fields={"TX_PWR": "5"})
    check(events == [CHANGED], "log_entry notifies: %r" % events)
    check(snap["operating"]["serial"] == 8, "serial advanced: %r" % snap["operating"]["serial"])
    (created,) = r.contacts()
    body = created["body"]
    q = body["payload"]["qso"]
    check(body["event_type"] == "qso.created" and created["signer"] == device["signing_key"],
          "created by this device: %r" % body["event_type"])
    try:
        nacl.signing.VerifyKey(bytes.fromhex(created["signer"])).verify(
            b"vantrel/event/1\x00" + canonical(body).encode(), bytes.fromhex(created["signature"]))
    except Exception as e:  # noqa: BLE001
        check(False, "signature: %s" % e)
    check((q["call"], q["operator"], q["station_callsign"]) == ("SP9XYZ", "SP1ABC", "SP1ABC"), "calls: %r" % q)
    check((q["band"], q["mode"], q["submode"], q["frequency_hz"], q["rst_sent"], q["rst_rcvd"]) ==
          ("20m", "SSB", "USB", 14250000, "59", "57"), "radio and reports: %r" % q)
    check(q["references"] == [{"program": "PGA", "code": "wa01", "side": "remote"},
                              {"program": "POTA", "code": "SP-0001", "side": "local"}], "references: %r" % q)
    f = q["fields"]
    want = {"TX_PWR": "100", "MY_RIG": "IC-7610", "CONTEST_ID": "SP-DX", "STX": "7", "DXCC": "269", "CONT": "EU",
            "CQZ": "15", "ITUZ": "28"}
    check({k: f.get(k) for k in want} == want, "fields: %r" % f)

    # Refused entries store nothing and keep the serial; each still notifies.
    refused = [
        ({}, BAD_CALL),
        ({"call": "DL1ABC", "band": "40m"}, None),
        ({"call": "DL1ABC", "start_utc": "2026-12-15T10:00:00+02:00"}, "start_utc must end in Z"),
        ({"call": "DL1ABC", "their_reference": ":WA01"}, "enter the reference as CODE or PROGRAM:CODE, e.g. PGA:WA01"),
    ]
    for entry, message in refused:
        events, out = r.send({"command": "log_entry", "entry": entry})
        if message is None:
            check(out.get("error", "").startswith(PREFIX + "unknown field `band`, expected one of `call`, "),
                  "band in the form: %r" % out)
            check(events == [], "a decoding error notifies nothing: %r" % events)
        else:
            check(out.get("error") == message, "%r: %r" % (entry, out))
            check(events == [CHANGED], "a refused entry notifies: %r" % events)
    check(len(r.contacts()) == 1 and r.snapshot()["operating"]["serial"] == 8, "nothing stored, serial kept")

    stored = dict(CONTEXT, serial=8, my_dxcc="1000")
    r.write_meta("operating", stored)
    r.fails({"command": "log_entry", "entry": {"call": "DL1ABC"}}, "invalid station DXCC", "unstorable context")
    check(len(r.contacts()) == 1 and r.snapshot()["operating"]["serial"] == 8, "the contact rolled back too")

    r.ok({"command": "set_operating", "operating": dict(CONTEXT, serial=4294967295)})
    _, snap = log(r, call="DL1ABC")
    check(snap["operating"]["serial"] == 4294967295, "the serial stays at its top")
    check(r.contacts()[-1]["body"]["payload"]["qso"]["fields"]["STX"] == "4294967295", "STX at the top")

    # No duplicate check; SWL from the form is dropped outside a listener's logbook.
    log(r, call="DL1ABC", fields={"SWL": "Y", "APP_VANTREL_SWL_WITH": "K1ABC"})
    last = r.contacts()[-1]["body"]["payload"]["qso"]["fields"]
    check("SWL" not in last and "APP_VANTREL_SWL_WITH" not in last, "SWL dropped: %r" % last)
    r.close()


def listener_lines():
    r = started(listener=True)
    r.operating(station_callsign="SP-123", band="20m", mode="CW")
    log(r, call="dl1abc", fields={"APP_VANTREL_SWL_WITH": " k1abc "})
    f = r.contacts()[-1]["body"]["payload"]["qso"]["fields"]
    check(f.get("SWL") == "Y" and f.get("APP_VANTREL_SWL_WITH") == "K1ABC", "listener fields: %r" % f)
    r.fails({"command": "log_entry", "entry": {"call": "DL1ABC", "fields": {"APP_VANTREL_SWL_WITH": "K1 ABC"}}},
            "The other station's call: letters, digits and /.", "a space in the worked call")
    check(len(r.contacts()) == 1, "nothing stored for the refused call")
    r.close()


def preset(r, name, **operating):
    return r.ok({"command": "save_preset", "name": name, "operating": dict({"station_callsign": "SP1ABC"}, **operating)})


def id_of(snap, name):
    return next(p["id"] for p in snap["presets"] if p["name"] == name)


def profile_lines():
    r = started()
    r.operating(station_callsign="SP1ABC", band="40m", mode="CW", frequency_hz=7020000)
    events, snap = preset(r, "A", band="20m", mode="SSB", contest_id="SP-DX", serial=57, tx_pwr="5")
    check(events == [CHANGED], "save_preset notifies")
    a = id_of(snap, "A")
    check(snap["active_activity"] == {"id": a, "name": "A"}, "the first profile is active: %r" % snap["active_activity"])
    op = snap["operating"]
    check((op["tx_pwr"], op["serial"], op["band"], op["mode"], op["frequency_hz"]) == ("5", 57, "40m", "CW", 7020000),
          "taken from the profile, radio kept: %r" % op)

    r.fails({"command": "save_preset", "name": "  ", "operating": {"station_callsign": "SP1ABC"}},
            "invalid preset name", "blank name")
    padded = " " + "n" * 64
    _, snap = preset(r, padded, contest_id="SP-DX", serial=3)
    b = id_of(snap, "n" * 64)
    r.fails({"command": "update_preset", "id": b, "name": padded, "operating": {"station_callsign": "SP1ABC"}},
            "invalid preset name", "a 65-byte name on update")
    unknown = "6f1c1d1e-0000-4000-8000-000000000001"
    for kind in ("activate_preset", "delete_preset"):
        r.fails({"command": kind, "id": unknown}, "prepared settings not found", kind + " of an unknown id")
    r.fails({"command": "update_preset", "id": unknown, "name": "X", "operating": {"station_callsign": "SP1ABC"}},
            "prepared settings not found", "update of an unknown id")
    events, out = r.send({"command": "activate_preset", "id": "not-a-uuid"})
    check("error" in out and events == [], "a bad id is refused at decoding: %r %r" % (out, events))

    # Serials per profile: A left at 57, two contacts under B, A again, then B.
    r.ok({"command": "activate_preset", "id": b})
    log(r, call="DL1ABC", fields={"APP_VANTREL_ACTIVITY_NAME": "forged"})
    _, snap = log(r, call="DL2ABC")
    check(snap["operating"]["serial"] == 5, "B counts on: %r" % snap["operating"]["serial"])
    for c in r.contacts():
        f = c["body"]["payload"]["qso"]["fields"]
        check(f.get("APP_VANTREL_ACTIVITY_ID") == b and f.get("APP_VANTREL_ACTIVITY_NAME") == "n" * 64,
              "activity fields: %r" % f)
    _, snap = r.ok({"command": "activate_preset", "id": a})
    check(snap["operating"]["serial"] == 57, "A again: %r" % snap["operating"]["serial"])
    _, snap = r.ok({"command": "activate_preset", "id": b})
    check(snap["operating"]["serial"] == 5, "B again: %r" % snap["operating"]["serial"])

    # Deleting the active profile: with two others left none is active, with one left that one is.
    _, snap = preset(r, "C")
    _, snap = r.ok({"command": "delete_preset", "id": b})
    check(snap["active_activity"] is None, "two left, none active: %r" % snap["active_activity"])
    r.ok({"command": "activate_preset", "id": a})
    _, snap = r.ok({"command": "delete_preset", "id": a})
    c = id_of(snap, "C")
    check(snap["active_activity"] == {"id": c, "name": "C"}, "one left, active: %r" % snap["active_activity"])
    r.close()


def profile_limit():
    r = started()
    for i in range(128):
        preset(r, "P%03d" % i)
    r.fails({"command": "save_preset", "name": "P128", "operating": {"station_callsign": "SP1ABC"}},
            "at most 128 presets", "the 129th profile")
    r.close()


def main():
    sys.exit(run_cases("operating runner", [set_operating_lines, logging_lines, listener_lines, profile_lines,
                                            profile_limit]))


if __name__ == "__main__":
    main()
