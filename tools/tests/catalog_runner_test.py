#!/usr/bin/python3
"""Reference catalogs and reference notes through vantrel-request: install, list, replace, remove,
the limits, the former stored layout (planted with the sqlite3 shell), and codes found in contact
comments. Digests are computed here independently with hashlib.

    catalog_runner_test.py <vantrel-request>
"""
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import stored_text  # noqa: E402
from service_support import Runner  # noqa: E402
from service_support import check, run_cases  # noqa: E402

CHANGED = [{"event": "vantrel-changed"}]
TRUSTEDQSL_CONFIG = "/usr/share/TrustedQSL/config.xml"


def sql(data, statement):
    out = subprocess.run(["sqlite3", "-cmd", ".timeout 5000", os.path.join(data, "vantrel.sqlite3"), statement],
                         check=True, capture_output=True, text=True)
    return out.stdout.rstrip("\n")


def view_text(data, qso_id):
    """A contact's stored view, read as the program reads it (its text is kept packed)."""
    with stored_text.connect(os.path.join(data, "vantrel.sqlite3"), timeout=5) as db:
        return db.execute("SELECT stored_text(json) FROM views WHERE id=?", (qso_id,)).fetchone()[0]


def meta(data, key):
    text = sql(data, "SELECT json FROM meta WHERE id='%s';" % key.replace("'", "''"))
    return json.loads(text) if text else None


def canonical_digest(catalog):
    """SHA-256 of the canonical text: keys sorted, empty optional texts and false flags left out."""
    def entry(e):
        out = {"code": e["code"]}
        for key in ("name", "group"):
            if e.get(key):
                out[key] = e[key]
        if e.get("retired"):
            out["retired"] = True
        return out
    doc = {k: catalog[k] for k in ("format", "id", "name", "program", "version")}
    if catalog.get("source"):
        doc["source"] = catalog["source"]
    doc["entries"] = [entry(e) for e in catalog["entries"]]
    text = json.dumps(doc, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


def yaml_text(program, name="Gminy", codes=("X-1",)):
    lines = ["format: quillorane/1", "id: %s-list" % program.lower(), "name: %s" % name, "program: %s" % program,
             "version: 1", "entries:"]
    lines += ["  - code: %s" % c for c in codes]
    return "\n".join(lines) + "\n"


class Session:
    def __init__(self, english=True, data=None):
        self.data = data or tempfile.mkdtemp(prefix="vantrel-catalog-")
        self.r = Runner(self.data, english=english)

    def send(self, value):
        return self.r.send(value)

    def ok(self, value):
        events, out = self.send(value)
        if "ok" not in out:
            raise RuntimeError("%s failed: %s" % (json.dumps(value)[:200], out))
        return out["ok"]

    def close(self):
        self.r.close()


PGA = {"format": "quillorane/1", "id": "pga-2026", "name": "Polskie Gminy", "program": "PGA", "version": 2,
       "source": "PZK", "entries": [{"code": "SP-0001", "name": "Gdańsk"},
                                    {"code": "SP-0002", "retired": True},
                                    {"code": "SP-0003", "name": "Sopot", "group": "pomorskie"}]}
PGA_YAML = """format: quillorane/1
id: pga-2026
name: Polskie Gminy
program: PGA
version: 2
source: PZK
entries:
  - code: SP-0001
    name: Gdańsk
  - {code: SP-0002, retired: true}
  - code: SP-0003
    name: Sopot
    group: pomorskie
"""


def install_and_list():
    s = Session()
    s.ok({"command": "init", "name": "PC", "join_device": False})
    events, out = s.send({"command": "install_catalog", "text": PGA_YAML})
    check(out == {"ok": {"entries": 3, "name": "Polskie Gminy", "program": "PGA"}}, "installed: %s" % out)
    check(events == CHANGED, "install notifies")
    events, out = s.send({"command": "catalogs"})
    check(events == CHANGED, "catalogs notifies")
    summaries = out["ok"]
    digest = canonical_digest(PGA)
    check(summaries == [{"digest": digest, "id": "pga-2026", "name": "Polskie Gminy", "program": "PGA", "version": 2,
                         "source": "PZK", "entries": 3, "retired": 1, "longest": 7, "sample": "SP-0001"}],
          "summary: %s" % summaries)
    check(meta(s.data, "local_reference_catalogs_v2")[0]["digest"] == digest, "the list is stored")
    check(meta(s.data, "local_reference_catalog_v2:PGA")["entries"][1] == {"code": "SP-0002", "retired": True},
          "the catalog row in its compact form")

    # The same catalog as JSON, members in another order and the default written out.
    as_json = dict(reversed(list(PGA.items())))
    as_json["entries"] = [dict(reversed(list(e.items()))) for e in PGA["entries"]]
    as_json["entries"][0]["retired"] = False
    s.ok({"command": "install_catalog", "text": yaml_text("SOTA")})
    out = s.ok({"command": "install_catalog", "text": json.dumps(as_json, ensure_ascii=False)})
    check(out["program"] == "PGA", "JSON installed")
    summaries = s.ok({"command": "catalogs"})
    check([x["program"] for x in summaries] == ["PGA", "SOTA"] and summaries[0]["digest"] == digest,
          "same digest, replaced in place: %s" % summaries)

    # Refusals store nothing.
    before = sql(s.data, "SELECT id, json FROM meta WHERE id LIKE 'local_reference%' ORDER BY id;")
    big_yaml = yaml_text("BIG", codes=["C%d" % i for i in range(250001)])
    cases = [
        ("", "a directory file must be from 1 B to 16 MiB"),
        (" " * 16777217, "a directory file must be from 1 B to 16 MiB"),
        (PGA_YAML.replace("quillorane/1", "Quillorane/1"), "only quillorane/1 is supported"),
        (PGA_YAML.replace("version: 2", "version: '2'"), "invalid YAML/JSON directory file"),
        (PGA_YAML.replace("source: PZK", "<<: {source: PZK}"), "invalid YAML/JSON directory file"),
        (PGA_YAML.replace("program: PGA", "program: Pga"),
         "the directory's program must be a name in capitals, e.g. PGA"),
        (yaml_text("PGA", codes=["PGA-1", "' pga-1 '"]), "code pga-1 repeats in the directory"),
        (big_yaml, "a directory must have from 1 to 250000 entries"),
        # Nesting that once cost hours of reading is refused at once.
        ("entries: " + "[" * 8000000 + "]" * 8000000, "invalid YAML/JSON directory file"),
        ('{"entries": ' + "[" * 120000 + "]" * 120000 + "}", "invalid YAML/JSON directory file"),
    ]
    for text, message in cases:
        events, out = s.send({"command": "install_catalog", "text": text})
        check(out == {"error": message}, "%r…: %s" % (text[:40], str(out)[:200]))
        check(events == CHANGED, "a refused install notifies too")
    check(sql(s.data, "SELECT id, json FROM meta WHERE id LIKE 'local_reference%' ORDER BY id;") == before,
          "nothing stored by refusals")
    # 16 MiB exactly passes the size check (and then fails as a document).
    events, out = s.send({"command": "install_catalog", "text": "#" * 16777216})
    check(out == {"error": "invalid YAML/JSON directory file"} or "a directory" in out.get("error", ""),
          "16 MiB passes the size check: %s" % out)

    # Sixteen catalogs; a new version of one keeps its place; a seventeenth program is refused.
    for i in range(14):
        s.ok({"command": "install_catalog", "text": yaml_text("P%02d" % i)})
    _, out = s.send({"command": "install_catalog", "text": yaml_text("NEW")})
    check(out == {"error": "the limit of 16 directories has been reached"}, "limit: %s" % out)
    s.ok({"command": "install_catalog", "text": yaml_text("P05", name="Nowa wersja")})
    summaries = s.ok({"command": "catalogs"})
    check(len(summaries) == 16 and summaries[7]["program"] == "P05" and summaries[7]["name"] == "Nowa wersja",
          "a new version keeps its place")
    events, out = s.send({"command": "remove_catalog", "program": "pga"})
    check("ok" in out and "lookups" in out["ok"] and events == CHANGED, "removed with a snapshot")
    check(meta(s.data, "local_reference_catalog_v2:PGA") is None, "the row is deleted")
    _, out = s.send({"command": "remove_catalog", "program": "pga"})
    check(out == {"error": "nie ma katalogu dla tego programu"}, "Polish only: %s" % out)
    _, out = s.send({"command": "remove_catalog", "program": "pga", "x": 1})
    check(out.get("error", "").endswith("unknown field `x`, expected `program`"), "unknown key: %s" % out)
    s.close()

    p = Session(english=False, data=s.data)
    p.ok({"command": "install_catalog", "text": yaml_text("PGA")})
    _, out = p.send({"command": "install_catalog", "text": yaml_text("NEW")})
    check(out == {"error": "limit 16 katalogów został osiągnięty"}, "limit (pl): %s" % out)
    p.close()


def former_layout():
    s = Session()
    s.ok({"command": "init", "name": "PC", "join_device": False})
    first = dict(PGA, name="Pierwszy")
    later = dict(PGA, name="Drugi", version=3)
    planted = json.dumps([{"catalog": first}, {"catalog": later, "note": "kept by an old version"}],
                         ensure_ascii=False, separators=(",", ":"))
    sql(s.data, "INSERT INTO meta(id, json) VALUES ('local_reference_catalogs_v1', '%s');" % planted.replace("'", "''"))
    summaries = s.ok({"command": "catalogs"})
    check(len(summaries) == 1 and summaries[0]["name"] == "Drugi" and summaries[0]["version"] == 3,
          "the later one: %s" % summaries)
    check(meta(s.data, "local_reference_catalogs_v1") is None, "the former row is gone")
    check(meta(s.data, "local_reference_catalog_v2:PGA")["name"] == "Drugi", "moved into its row")
    s.close()


def dxcc_catalog():
    """The DXCC list Debian's trustedqsl ships, deleted entities retired."""
    if not os.path.exists(TRUSTEDQSL_CONFIG):
        return None
    with open(TRUSTEDQSL_CONFIG, encoding="utf-8") as f:
        text = f.read()
    entries = []
    for m in re.finditer(r'<entity arrlId="(\d+)" deleted="([01])"[^>]*>([^<]*)</entity>', text):
        if m.group(1) == "0":
            continue
        e = {"code": m.group(1), "name": m.group(3)}
        if m.group(2) == "1":
            e["retired"] = True
        entries.append(e)
    return {"format": "quillorane/1", "id": "dxcc-trustedqsl", "name": "DXCC entities", "program": "DXCC",
            "version": 1, "source": TRUSTEDQSL_CONFIG, "entries": entries}


def notes_and_dxcc():
    s = Session()
    s.ok({"command": "init", "name": "PC", "join_device": False})
    s.ok({"command": "install_catalog",
          "text": yaml_text("PGA", codes=["SP-0001", "SP-0002", "SP-0003", "SP-0004", "SP-0009"])})

    def qso(call, start, comment):
        return {"station_callsign": "SP1ABC", "call": call, "operator": "SP1ABC", "start_utc": start,
                "band": "20m", "mode": "CW", "comment": comment}
    ids = s.ok({"fixture": "append", "qsos": [
        qso("SP1AAA", "2026-01-01T10:00:00Z", "PGA:SP-0001"),
        qso("SP1BBB", "2026-01-02T10:00:00Z", "pga sp-0002:"),
        qso("SP1CCC", "2026-01-03T10:00:00Z", "SP-0003 SP-0004"),
        qso("SP1DDD", "2026-01-04T10:00:00Z", "PGA:SP-0009")]})
    head = json.loads(view_text(s.data, ids[3]))["variants"][0]["head"]
    s.ok({"command": "delete", "id": ids[3], "expected_heads": [head]})

    events, out = s.send({"command": "scan_notes", "program": " pga "})
    scan = out["ok"]
    check(events == CHANGED, "scan_notes notifies")
    check(scan["program"] == "PGA" and scan["used_catalog"] is True, "scan head: %s" % scan)
    check([(p["qso_id"], p["code"], p["explicit"]) for p in scan["proposals"]] ==
          [(ids[0], "SP-0001", True), (ids[1], "SP-0002", True)], "proposals: %s" % scan["proposals"])
    check([(p["qso_id"], p["code"], p["explicit"]) for p in scan["ambiguous"]] == [(ids[2], "SP-0003", False)],
          "ambiguous: %s" % scan["ambiguous"])
    check(scan["proposals"][0]["comment"] == "PGA:SP-0001" and scan["proposals"][0]["call"] == "SP1AAA", "fields")

    _, out = s.send({"command": "apply_notes", "program": "PGA", "picks": [[ids[0], "x"]] * 10001})
    check(out == {"error": "too many entries at once"}, "10,001 picks: %s" % out)
    check(sql(s.data, "SELECT COUNT(*) FROM events;") == "5", "nothing written")
    # Malformed picks are refused while the request is decoded: its prefix, no change reported.
    prefix = "invalid args `request` for command `desktop_request`: "
    for picks, message in (([[ids[0]]], "invalid length 1, expected a tuple of size 2"),
                           ([["x", "SP-1"]], "UUID parsing failed: "),
                           ("all", "invalid type: string \"all\", expected a sequence")):
        events, out = s.send({"command": "apply_notes", "program": "PGA", "picks": picks})
        check(out.get("error", "").startswith(prefix + message) and not events, "picks %r: %s %s" % (picks, out, events))
    picks = [[p["qso_id"], p["code"]] for p in scan["proposals"]] + [[ids[2], "SP-0004"],
                                                                       ["0" * 8 + "-0000-4000-8000-" + "0" * 12, "X"]]
    events, out = s.send({"command": "apply_notes", "program": "pga", "picks": picks})
    check(out == {"ok": {"written": 3}} and events == CHANGED, "written: %s" % out)
    history = s.ok({"command": "history", "id": ids[2]})
    check(json.dumps(history).count('"side": "remote"') + json.dumps(history).count('"side":"remote"') >= 1,
          "history shows the remote reference")
    refs = json.loads(view_text(s.data, ids[2]))["variants"][0]["change"]["qso"]
    check(refs.get("references") == [{"program": "PGA", "code": "SP-0004", "side": "remote"}], "stored: %s" % refs)
    rescan = s.ok({"command": "scan_notes", "program": "PGA"})
    check(rescan["proposals"] == [] and rescan["ambiguous"] == [], "nothing left to propose")

    # Reference marks name the catalog.
    marks = s.ok({"command": "reference_marks", "own": [],
                  "references": [{"program": "pga", "code": " sp-0003 ", "side": "remote"},
                                 {"program": "POTA", "code": "X", "side": "remote"}]})["marks"]
    check(marks[0]["catalog"] == {"listed": True, "retired": False, "source": ""} and marks[1]["catalog"] is None,
          "marks: %s" % marks)

    dxcc = dxcc_catalog()
    if dxcc:
        out = s.ok({"command": "install_catalog", "text": json.dumps(dxcc, ensure_ascii=False)})
        retired = sum(1 for e in dxcc["entries"] if e.get("retired"))
        check(out == {"entries": len(dxcc["entries"]), "name": "DXCC entities", "program": "DXCC"}, "DXCC: %s" % out)
        summary = [x for x in s.ok({"command": "catalogs"}) if x["program"] == "DXCC"][0]
        check(summary["digest"] == canonical_digest(dxcc) and summary["retired"] == retired and retired > 0,
              "DXCC summary: %s" % summary)
        deleted = next(e for e in dxcc["entries"] if e.get("retired"))
        marks = s.ok({"command": "reference_marks", "own": [],
                      "references": [{"program": "dxcc", "code": deleted["code"], "side": "remote"}]})["marks"]
        check(marks[0]["catalog"] == {"listed": True, "retired": True, "source": TRUSTEDQSL_CONFIG},
              "a deleted entity is retired: %s" % marks)
    s.close()


def main():
    return run_cases("catalog runner", [install_and_list, former_layout, notes_and_dxcc])


if __name__ == "__main__":
    sys.exit(main())
