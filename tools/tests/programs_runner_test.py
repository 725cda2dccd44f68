#!/usr/bin/python3
"""End-to-end checks of the program kinds through vantrel-request.

Signatures are checked with PyNaCl over Python's own canonical text; digests and the stored rows
(packs, settings, the cached result) are read back with sqlite3.
"""
import hashlib
import json
import os
import sys
import tempfile

import nacl.signing

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import service_support  # noqa: E402
import stored_text  # noqa: E402
from service_support import check, run_cases  # noqa: E402
from catalog_runner_test import dxcc_catalog  # noqa: E402

PREFIX = "invalid args `request` for command `desktop_request`: "


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


def sha(text):
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


class Runner(service_support.Runner):
    def ok(self, value):
        events, out = self.send(value)
        if "ok" not in out:
            raise RuntimeError("%r failed: %r" % (value, out))
        return out["ok"]

    def changed_after(self, value):
        events, out = self.send(value)
        return any(e.get("event") == "vantrel-changed" for e in events), out

    def error(self, value):
        _, out = self.send(value)
        check("error" in out, f"{value.get('command')} is refused: {out}")
        return out.get("error", "")

    def db(self):
        return stored_text.connect(os.path.join(self.data, "vantrel.sqlite3"))


def template(version=1, scoring=True, pid="club.award"):
    text = f"format: corbisk/2\nid: {pid}\nname: Club award\nversion: {version}\nrole: hunter\n"
    if scoring:
        text += "scoring:\n  points: 1\n  unique_by: [remote_call]\nrequirements:\n  minimum_score: 1\n  required_calls: []\n"
    else:
        text += "exports:\n  - {id: a, name: A, format: adif, group_by: [station_call]}\n"
    return text


def settings(r):
    db = r.db()
    out = {}
    bodies = [json.loads(text)["body"] for (text,) in db.execute("SELECT json FROM settings")]
    for body in sorted(bodies, key=lambda b: b["updated_at"]):  # the newest version wins
        out[body["key"]] = body["value"]
    db.close()
    return out


def started():
    r = Runner(tempfile.mkdtemp())
    r.ok({"command": "init", "name": "PC", "join_device": False})
    return r


def sign_and_preview():
    fresh = tempfile.mkdtemp()
    r = Runner(fresh)
    got = r.error({"command": "preview_program", "text": template(), "station_callsign": ""})
    check(got == "This is an unsigned template. Sign it with your key: “Sign with my key and check”.", got)
    check(not os.path.exists(os.path.join(fresh, "vantrel.sqlite3")), "no database appears for a preview")
    r.close()

    r = started()
    signed = r.ok({"command": "sign_program", "text": template()})
    publisher = signed["publisher"]
    check(len(publisher) == 64 and all(c in "0123456789abcdef" for c in publisher), f"publisher: {publisher}")
    check(signed["text"].startswith('{\n  "body": {\n    "'), "indented by two spaces")
    envelope = json.loads(signed["text"])
    key = nacl.signing.VerifyKey(bytes.fromhex(publisher))
    try:
        key.verify(b"vantrel/corbisk/2\0" + canonical(envelope["body"]).encode(), bytes.fromhex(envelope["signature"]))
    except Exception as e:  # noqa: BLE001
        check(False, f"the signature verifies independently: {e}")
    check(r.ok({"command": "sign_program", "text": template(2)})["publisher"] == publisher, "the same publisher")
    db = r.db()
    author = json.loads(db.execute("SELECT json FROM meta WHERE id='program_author_key'").fetchone()[0])
    db.close()
    check(sorted(author) == ["id", "public"] and author["public"] == publisher, f"author key row: {author}")
    check(r.error({"command": "sign_program", "text": template(scoring=False)}) == "the template needs a scoring section",
          "no scoring")
    check(r.error({"command": "sign_program", "text": signed["text"]}) == "this program is already signed by its author",
          "already signed")
    deep = template() + "filter: " + "[" * 30000 + "]" * 30000 + "\n"
    for command in ({"command": "sign_program", "text": deep},
                    {"command": "preview_program", "text": deep, "station_callsign": ""}):
        got = r.error(command)
        check(got == "YAML error in the program file: YAML nested deeper than 64 levels at line 12 column 10",
              "%s refuses deep nesting at once: %r" % (command["command"], got))
    nested_twice = template() + "filter:\n  bands: [20m]\n  bands: [40m]\n"
    got = r.error({"command": "sign_program", "text": nested_twice})
    check(got == "YAML error in the program file: duplicate key `bands` at line 14 column 3",
          "a key repeated in a nested mapping: %r" % got)

    changed, out = r.changed_after({"command": "preview_program", "text": signed["text"], "station_callsign": ""})
    report = out.get("ok", {})
    check(not changed, "no change notification after a preview")
    check(report.get("completion", 1) is None and "grid" not in report, f"preview report: {list(report)}")
    check(report.get("program", {}).get("active") is False, "previewed program is off")
    db = r.db()
    check(db.execute("SELECT COUNT(*) FROM packs").fetchone()[0] == 0, "a preview stores no pack")
    db.close()
    check(not settings(r), "a preview writes no setting")
    return r, signed["text"]


def install_evaluate_remove(r, text):
    changed, out = r.changed_after({"command": "install_program", "text": text, "station_callsign": ""})
    program = out["ok"]
    check(changed, "install notifies")
    check(program["active"] is False and program["signed"] == json.loads(text), "installed off, with its envelope")
    digest = program["digest"]
    db = r.db()
    ids = [row[0] for row in db.execute("SELECT id FROM packs")]
    db.close()
    check(ids == [sha(canonical(json.loads(text)))], f"pack id is SHA-256 of the canonical envelope: {ids}")
    check(settings(r).get(f"program:{digest}:") == "off", f"setting off: {settings(r)}")
    changed, out = r.changed_after({"command": "programs"})
    listed = out["ok"]
    check(not changed, "programs does not notify")
    check(len(listed) == 1 and listed[0]["last_result"] is None and listed[0]["stale"] is False, f"listed: {listed}")
    check([p["digest"] for p in r.ok({"command": "snapshot"})["programs"]] == [digest], "the snapshot lists it")

    changed, out = r.changed_after({"command": "evaluate_program", "digest": digest, "station_callsign": ""})
    report = out["ok"]
    check(not changed, "evaluate does not notify")
    db = r.db()
    stored = json.loads(db.execute("SELECT json FROM meta WHERE id=?", (f"award_result:{digest}:",)).fetchone()[0])
    h = hashlib.sha256()
    for vid, vdigest in db.execute("SELECT id, stored_digest(digest) FROM views ORDER BY id"):
        h.update(vid.encode() + b"\0" + vdigest.encode() + b"\0")
    db.close()
    check(json.loads(canonical(stored)) == json.loads(canonical(report)), "the reply is the stored report")
    check(report["evaluation"]["included"] == [] and report["evaluation"]["excluded"] == {}, "trimmed evaluation")
    check(report["log_digest"] == sha(canonical([h.hexdigest(), {}, "credit/1"])), "credit digest")
    check(r.ok({"command": "programs"})[0]["stale"] is False, "fresh after evaluation")
    r.ok({"command": "save", "qso": {"station_callsign": "SP1ABC", "call": "DL1AA", "operator": "SP1ABC",
                                     "start_utc": "2026-01-10T10:00:00Z", "band": "20m", "mode": "CW"},
          "expected_heads": [], "restore": False})
    check(r.ok({"command": "programs"})[0]["stale"] is True, "stale after a save")

    check(r.ok({"command": "set_program_active", "digest": digest, "station_callsign": "", "active": True})["active"],
          "switched on")
    check(settings(r)[f"program:{digest}:"] == "on", "setting on")
    got = r.error({"command": "set_program_active", "digest": digest, "station_callsign": "X", "active": True})
    check(got == "Program nie jest dodany do tego dziennika", got)

    # A cached row that is no JSON no longer fails the list.
    db = r.db()
    db.execute("UPDATE meta SET json='not json' WHERE id=?", (f"award_result:{digest}:",))
    db.commit()
    db.close()
    listed = r.ok({"command": "programs"})
    check(listed[0]["last_result"] is None and listed[0]["stale"] is False, f"unreadable row: {listed}")

    changed, out = r.changed_after({"command": "remove_program", "digest": digest, "station_callsign": ""})
    check(changed and out["ok"]["programs"] == [], "remove answers the snapshot without the program")
    check(settings(r)[f"program:{digest}:"] == "removed", "setting removed")
    got = r.error({"command": "evaluate_program", "digest": digest, "station_callsign": ""})
    check(got == "program nie jest dodany do tego logu", got)


def upgrades():
    r = started()
    v1 = r.ok({"command": "sign_program", "text": template(1)})["text"]
    v2 = r.ok({"command": "sign_program", "text": template(2)})["text"]
    first = r.ok({"command": "install_program", "text": v1, "station_callsign": "sp1abc"})
    check(first["station_callsign"] == "SP1ABC", "callsign stored in capitals")
    r.ok({"command": "evaluate_program", "digest": first["digest"], "station_callsign": "SP1ABC"})
    second = r.ok({"command": "install_program", "text": v2, "station_callsign": "SP1ABC"})
    check(settings(r)[f"program:{first['digest']}:SP1ABC"] == "removed", "version 1 removed")
    check(settings(r)[f"program:{second['digest']}:SP1ABC"] == "off", "version 2 keeps the off state")
    listed = r.ok({"command": "programs"})
    check(len(listed) == 1 and listed[0]["stale"] is True and listed[0]["last_result"] is not None,
          "version 2 listed with the old result, stale")
    got = r.error({"command": "install_program", "text": v1, "station_callsign": "SP1ABC"})
    check(got == "another template with this identifier is already added; raise the version or use a different id", got)
    other = started()
    v3 = other.ok({"command": "sign_program", "text": template(3)})["text"]
    other.close()
    got = r.error({"command": "install_program", "text": v3, "station_callsign": "SP1ABC"})
    check(got == "A program update must come from the same author key", got)
    r.close()


def reference_marks():
    r = started()
    activator = ("format: corbisk/2\nid: park.activator\nname: Parks\nversion: 1\nrole: activator\n"
                 "reference_program: POTA\nscoring:\n  points: 1\n  unique_by: [remote_call]\n"
                 "requirements:\n  minimum_score: 10\n  required_calls: []\n")
    text = r.ok({"command": "sign_program", "text": activator})["text"]
    program = r.ok({"command": "install_program", "text": text, "station_callsign": ""})
    marks = r.ok({"command": "reference_marks", "references": [],
                  "own": [{"program": "pota", "code": "SP-0001", "side": "local"}]})
    check([p["digest"] for p in marks["programs"]] == [program["digest"]], "the marks list every program")
    check("stale" not in marks["programs"][0] and marks["programs"][0]["last_result"] is None, "marks entry")
    check(marks["activation"][0]["target"] == 10, f"activator target: {marks['activation']}")
    r.close()


def contest_window():
    r = started()
    contest = ("format: corbisk/2\nid: club.contest\nname: Contest\nversion: 1\nrole: participant\n"
               "logging: {contest_id: SP-DX}\nfilter: {start_utc: '2026-01-01T00:00:00Z', end_utc: '2026-01-02T00:00:00Z'}\n"
               "scoring:\n  points: 1\n  unique_by: [remote_call, band]\nrequirements:\n  minimum_score: 1\n"
               "  required_calls: []\n")
    program = r.ok({"command": "install_program", "station_callsign": "",
                    "text": r.ok({"command": "sign_program", "text": contest})["text"]})

    def worked(start):
        return {"station_callsign": "SP1ABC", "call": "DL1AA", "operator": "SP1ABC", "start_utc": start,
                "band": "20m", "mode": "CW", "fields": {"CONTEST_ID": "SP-DX"}}
    r.ok({"fixture": "append", "qsos": [worked("2026-01-01T00:00:00Z"), worked("2026-01-01T23:59:59Z"),
                                        worked("2026-01-02T00:00:00Z")]})
    ask = {"command": "contact_history", "call": "DL1AA", "band": "20m", "mode": "CW", "contest": "sp-dx"}
    check(r.ok(ask)["b4"] == 0, "an inactive program gives today's window")
    r.ok({"command": "set_program_active", "digest": program["digest"], "station_callsign": "", "active": True})
    check(r.ok(ask)["b4"] == 2, "the active contest program's window: start included, end excluded")
    r.close()


def statistics():
    r = started()

    def q(mode, band="20m", **extra):
        out = {"station_callsign": "SP1ABC", "call": "DL1AA", "operator": "SP1ABC",
               "start_utc": "2026-01-10T10:00:00Z", "band": band, "mode": mode}
        out.update(extra)
        return out
    ids = r.ok({"fixture": "append", "qsos": [q("FT8")] * 9 + [q("SSB")] * 5 + [q("CW")] * 4 + [
        q("CW", fields={"DXCC": "291", "LOTW_QSL_RCVD": "Y"}),
        q("SSB", band="40m", fields={"DXCC": "291"}),
        q("FM", band="2m", gridsquare="KO02", my_gridsquare="JO91"),
    ]})
    trashed = r.ok({"fixture": "append", "qsos": [q("RTTY", band="10m", fields={"DXCC": "230"})]})[0]
    db = r.db()
    head = json.loads(db.execute("SELECT stored_text(json) FROM views WHERE id=?", (trashed,)).fetchone()[0])["variants"][0]["head"]
    db.close()
    r.ok({"command": "delete", "id": trashed, "expected_heads": [head]})
    stats = r.ok({"command": "statistics"})
    check([(m["mode"], m["total"]) for m in stats["modes"]][:3] == [("FT8", 9), ("SSB", 6), ("CW", 5)],
          f"modes, most first: {stats['modes']}")
    check(stats["qsos"] == len(ids), "the trashed contact does not count")
    check(stats["dxcc"] == {"291": {"20m": "confirmed", "40m": "worked"}}, f"dxcc: {stats['dxcc']}")
    check(stats["vhf"][0]["band"] == "2m" and "odx" in stats["vhf"][0], f"2m odx: {stats['vhf']}")
    r.close()


def dxcc_catalog_and_completion_pages():
    """A DXCC program over the trustedqsl entity list: grid rows, completion and its pages."""
    dxcc = dxcc_catalog()
    check(dxcc is not None, "the trustedqsl DXCC list is installed")
    if dxcc is None:
        return
    entries = dxcc["entries"]
    retired = next(e for e in entries if e.get("retired"))
    r = started()
    r.ok({"command": "install_catalog", "text": json.dumps(dxcc, ensure_ascii=False)})
    award = ("format: corbisk/2\nid: club.dxcc\nname: DXCC\nversion: 1\nrole: hunter\n"
             "scoring:\n  points: 1\n  unique_by: [dxcc]\nrequirements:\n  minimum_score: 100\n  required_calls: []\n")
    program = r.ok({"command": "install_program", "station_callsign": "",
                    "text": r.ok({"command": "sign_program", "text": award})["text"]})
    digest = program["digest"]

    def worked(call, dxcc_code, band="20m"):
        return {"station_callsign": "SP1ABC", "call": call, "operator": "SP1ABC", "start_utc": "2026-01-10T10:00:00Z",
                "band": band, "mode": "CW", "fields": {"DXCC": dxcc_code}}
    r.ok({"fixture": "append", "qsos": [worked("W1AW", "291"), worked("DL1AA", "230", "40m"),
                                        worked("XX1X", retired["code"]), worked("XX2X", "999")]})
    report = r.ok({"command": "evaluate_program", "digest": digest, "station_callsign": ""})
    held = {"291", "230"}
    current = [e for e in entries if not e.get("retired")]
    rows = [row["value"] for row in report["grid"]["rows"]]
    check(rows == [e["code"] for e in entries if not e.get("retired") or e["code"] == retired["code"]],
          "grid rows: every current entity in catalog order, the retired one only as worked")
    check(report["grid"]["label"] == "Entity" and report["grid"]["dxcc"] is True, "DXCC grid")
    c = report["completion"]
    check(c["catalog_id"] == "dxcc-trustedqsl" and c["source"] == dxcc["source"], "completion names its catalog")
    check((c["total"], c["held_total"], c["missing_total"]) == (len(current), 2, len(current) - 2),
          "completion totals: %r" % [c["total"], c["held_total"], c["missing_total"]])
    check([e["code"] for e in c["held"]] == [e["code"] for e in current if e["code"] in held], "held in catalog order")
    check(len(c["missing"]) == 200, "the cached lists are cut to 200")
    check(c["unknown"] == ["999"] and [e["code"] for e in c["retired"]] == [retired["code"]], "unknown and retired")

    def page(**fields):
        ask = {"command": "completion_entries", "digest": digest, "station_callsign": ""}
        ask.update(fields)
        events, out = r.send(ask)
        check(events == [], "completion_entries notifies nothing")
        return out

    missing = [e for e in current if e["code"] not in held]
    out = page(missing=True, limit=5000)["ok"]
    check(out["total"] == len(missing) and out["entries"] == missing[:1000], "the whole missing list, past 200")
    out = page(missing=True, offset=300, limit=10)["ok"]
    check(out["entries"] == missing[300:310] and out["total"] == len(missing), "a window by offset")
    united = [e for e in missing if "UNITED" in e["code"].upper() or "UNITED" in e["name"].upper()]
    out = page(missing=True, query="  united ", limit=1000)["ok"]
    check(united and out == {"entries": united, "total": len(united)}, "query on code or name: %r" % out)
    out = page(missing=False, limit=0)["ok"]
    check(out == {"entries": [], "total": 2}, "limit 0 counts the matches: %r" % out)
    check(page(missing=False, offset=2, limit=10)["ok"] == {"entries": [], "total": 2}, "offset at the total")
    out = page(missing=False, limit=10)["ok"]
    check([e["code"] for e in out["entries"]] == [e["code"] for e in current if e["code"] in held], "held page")

    # The lists follow the log: a new entity leaves the missing list at once.
    r.ok({"fixture": "append", "qsos": [worked("OK1AA", missing[0]["code"])]})
    check(page(missing=True, limit=1)["ok"]["entries"] == [missing[1]], "every call evaluates afresh")

    refusals = [
        ({"missing": True, "limit": -1}, PREFIX + "invalid value: integer `-1`, expected usize"),
        ({"missing": True, "offset": 2.5, "limit": 1}, PREFIX + "invalid type: floating point `2.5`, expected usize"),
        ({"missing": True, "offset": 3}, PREFIX + "missing field `limit`"),
        ({"missing": 1, "limit": 1}, PREFIX + "invalid type: integer `1`, expected a boolean"),
        ({"missing": True, "limit": 1, "page": 2},
         PREFIX + "unknown field `page`, expected one of `digest`, `station_callsign`, `missing`, `query`, `offset`, `limit`"),
    ]
    for fields, message in refusals:
        out = page(**fields)
        check(out == {"error": message}, "%r: %r" % (fields, out))
    for request, message in (
            (["completion_entries", digest, "", True, "", 0],
             "invalid length 5, expected struct variant Request::CompletionEntries with 6 elements"),
            (["completion_entries", digest, ""], "invalid length 2, expected struct variant Request::CompletionEntries with 6 elements")):
        _, out = r.send(request)
        check(out == {"error": PREFIX + message}, "%r: %r" % (request, out))
    _, out = r.send(["completion_entries", digest, "", False, "", 0, 10])
    check(out.get("ok", {}).get("total") == 3, "the array form reads: %r" % out)
    _, out = r.send({"command": "completion_entries", "digest": "0" * 64, "station_callsign": "", "missing": True,
                     "limit": 1})
    check(out == {"error": "program nie jest dodany do tego logu"}, "unknown program: %r" % out)

    # Without a catalog of its own a program has no completion: total 0 for either list.
    r.ok({"command": "remove_catalog", "program": "dxcc"})
    for flag in (True, False):
        check(page(missing=flag, limit=10)["ok"] == {"entries": [], "total": 0}, "no catalog, no entries")
    report = r.ok({"command": "evaluate_program", "digest": digest, "station_callsign": ""})
    check(report["completion"] is None and [row["value"] for row in report["grid"]["rows"]] ==
          sorted(["230", "291", retired["code"], "999", missing[0]["code"]]), "rows from the worked values")
    r.close()


def signed_program():
    r, text = sign_and_preview()
    install_evaluate_remove(r, text)
    r.close()


sys.exit(run_cases("program requests", [signed_program, upgrades, reference_marks, contest_window, statistics,
                                        dxcc_catalog_and_completion_pages]))
