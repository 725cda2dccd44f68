#!/usr/bin/python3
"""The program, catalog and reference-marks kinds and the rule records are refused exactly,
through vantrel-request and vantrel-rules, before any logbook is opened.

    program_requests_test.py <vantrel-request> <vantrel-rules>
"""
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import service_support  # noqa: E402
from service_support import check, run_cases  # noqa: E402

PREFIX = "invalid args `request` for command `desktop_request`: "


def entries(**over):
    value = {"command": "completion_entries", "digest": "a" * 64, "station_callsign": "", "missing": True,
             "query": "", "offset": 0, "limit": 10}
    value.update(over)
    return {k: v for k, v in value.items() if v is not None}


REFUSED = [
    (entries(page=1),
     "unknown field `page`, expected one of `digest`, `station_callsign`, `missing`, `query`, `offset`, `limit`"),
    ({"command": "evaluate_program", "Digest": "d", "station_callsign": ""},
     "unknown field `Digest`, expected `digest` or `station_callsign`"),
    (entries(limit=None), "missing field `limit`"),
    (entries(limit=-1), "invalid value: integer `-1`, expected usize"),
    (entries(offset=2.5), "invalid type: floating point `2.5`, expected usize"),
    (["catalogs", 1], "invalid length 1, expected 0 elements in sequence"),
    ({"command": "set_program_active", "digest": "d", "station_callsign": "", "active": 1},
     "invalid type: integer `1`, expected a boolean"),
    ({"command": "reference_marks", "references": [], "own": [], "draft": {"grid": "JO91"}},
     "unknown field `grid`, expected one of `call`, `band`, `mode`, `gridsquare`, `dxcc`, `cqz`, `state`"),
    ({"command": "reference_marks", "references": []}, "missing field `own`"),
    ({"command": "install_catalog", "text": None}, "invalid type: unit value, expected a string"),
    ({"command": "remove_catalog", "program": "SOTA", "x": 1}, "unknown field `x`, expected `program`"),
]


def refusals_before_the_logbook():
    data = tempfile.mkdtemp(prefix="vantrel-program-requests-")
    r = service_support.Runner(data)
    _, out = r.send({"command": "init", "name": "PC", "join_device": False})
    check("ok" in out, f"init: {out}")
    # A logbook that cannot be opened: a request that reads fails on it, one that does not
    # read never reaches it.
    r.close()
    database = os.path.join(data, "vantrel.sqlite3")
    check(os.path.exists(database), "the logbook database exists")
    with open(database, "wb") as f:
        f.write(b"not a database" * 100)
    for name in os.listdir(data):
        if name.startswith("vantrel.sqlite3-"):
            os.remove(os.path.join(data, name))
    r = service_support.Runner(data)
    events, out = r.send({"command": "programs", "x": [1]})
    check("error" in out and not out["error"].startswith(PREFIX), f"programs with an extra key reads: {out}")
    for value, message in REFUSED:
        events, out = r.send(value)
        check(out.get("error") == PREFIX + message, f"{json.dumps(value)}: {out}")
        check(not any(e.get("event") == "vantrel-changed" for e in events), f"{json.dumps(value)} notifies")
    r.close()


def field_less_kinds_on_a_log():
    r = service_support.Runner(tempfile.mkdtemp(prefix="vantrel-program-requests-"))
    r.send({"command": "init", "name": "PC", "join_device": False})
    _, out = r.send({"command": "programs", "x": [1], "digest": {"a": None}})
    check(out == {"ok": []}, f"programs disregards extra keys: {out}")
    events, out = r.send({"command": "catalogs", "limit": -1})
    check(out == {"ok": []}, f"catalogs disregards extra keys: {out}")
    check(any(e.get("event") == "vantrel-changed" for e in events), "catalogs notifies")
    events, out = r.send({"command": "evaluate_program", "digest": "a" * 64, "station_callsign": ""})
    check(out.get("error") == "program nie jest dodany do tego logu", f"evaluate of no program: {out}")
    check(not any(e.get("event") == "vantrel-changed" for e in events), "evaluate_program does not notify")
    r.close()


def rule_records(rules_tool):
    def decode(value):
        done = subprocess.run([rules_tool, "decode-source"], input=json.dumps(value), capture_output=True, text=True)
        try:
            return json.loads(done.stdout)
        except ValueError:
            return {"error": done.stdout + done.stderr}

    body = {"format": "corbisk/2", "id": "a", "name": "A", "version": 1, "role": "hunter"}

    def signed(**over):
        return {"kind": "signed", "pack": {"body": dict(body, **over), "signer": "k", "signature": "s"},
                "publisher": "k"}

    cases = [
        (signed(role="Hunter"), "unknown variant `Hunter`, expected one of `hunter`, `activator`, `participant`"),
        (signed(filter={"credit": [{"lotw": 0}]}), "invalid type: integer `0`, expected unit"),
        (signed(filter={"credit": [3]}), "invalid type: integer `3`, expected string or map"),
        (signed(filter={"credit": [{}]}), "invalid value: map, expected map with a single key"),
        (signed(filter={"dxcc": [65536]}), "invalid value: integer `65536`, expected u16"),
        (signed(scoring={"points": 1, "unique_by": None}), "invalid type: unit value, expected a sequence"),
    ]
    for value, message in cases:
        got = decode(value)
        check(got.get("error") == message, f"decode-source {json.dumps(value)[:120]}: {got}")
    for credit in (["qsl_file"], [{"qsl_file": None}], [{"qsl_file": {}}]):
        got = decode(signed(filter={"credit": credit}))
        check("ok" in got, f"credit {credit} decodes: {got}")


def main():
    service_support.RUNNER = sys.argv[1]
    sys.exit(run_cases("program requests", [refusals_before_the_logbook, field_less_kinds_on_a_log,
                                            lambda: rule_records(sys.argv[2])]))


if __name__ == "__main__":
    main()
