"""Export packages through the request runner: a rule package's recipe cuts the log into ADIF files,
kept as the logbook's preview and written into a new folder only after the log has been shown to
yield the same package again. Digests and file names are recomputed here with hashlib and canonical
json.dumps. usage: export_runner_test.py RUNNER"""
import hashlib
import json
import os
import sys
import tempfile
from collections import OrderedDict

from service_support import Runner, check, db_rows as rows, error, ok, outcome as finish

BUILT_IN = """# Built-in neutral ADIF recipes. No program eligibility or upload is implied.
format: corbisk/2
id: vantrel.adif
name: Eksport ADIF
version: 1
role: participant
exports:
  - id: by-station
    name: Według znaku nadawanego
    format: adif
    group_by: [station_call]
    required_fields: [CALL, STATION_CALLSIGN, BAND, MODE, QSO_DATE, TIME_ON]
  - id: by-activity
    name: Według aktywności i daty UTC
    format: adif
    group_by: [station_call, activity, utc_date]
    required_fields: [CALL, STATION_CALLSIGN, BAND, MODE, QSO_DATE, TIME_ON]
"""

GRID = """format: corbisk/2
id: grid
name: Grid
version: 1
role: participant
exports:
  - id: grid
    name: Grid
    format: adif
    group_by: [station_call]
    required_fields: [GRIDSQUARE]
"""

DXCC_PACK = """format: corbisk/3
id: dxcc
name: DXCC
version: 1
role: participant
filter: {dxcc: [269]}
exports:
  - id: adif
    name: ADIF
    format: adif
    group_by: [station_call]
"""


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


def sha(data):
    return hashlib.sha256(data if isinstance(data, bytes) else data.encode("utf-8")).hexdigest()


def contact(station, call, start, grid="JO91", fields=None):
    q = {"station_callsign": station, "operator": station, "call": call, "start_utc": start, "band": "20m",
         "mode": "CW", "frequency_hz": 14025000, "gridsquare": grid}
    if fields:
        q["fields"] = fields
    return q


def yaml(text):
    return {"kind": "yaml", "text": text}


def prepare(runner, text=BUILT_IN, recipe="by-station", selection=None):
    return ok(runner, {"command": "prepare_export", "source": yaml(text), "recipe": recipe,
                       "selection": selection if selection is not None else {}})


def view(runner, qso_id):
    return json.loads(rows(runner, "SELECT stored_text(json) FROM views WHERE id=?", (qso_id,))[0][0])


def folder_files(path):
    out = {}
    for name in sorted(os.listdir(path)):
        with open(os.path.join(path, name), "rb") as f:
            out[name] = f.read()
    return out


def header(data):
    return data[:data.index(b"<EOH>")]


def userdefs(root):
    """Each file of a package declares the user-defined fields its contacts carry, as an ADIF
    export does; publishing keeps the declarations the preview was built with, and another
    logbook's import reads them back."""
    path = os.path.join(root, "club.adi")
    with open(path, "wb") as f:
        f.write(b"Club log\n<ADIF_VER:5>3.1.5<USERDEF1:3:N>EPC<USERDEF2:19:E>SweaterSize,{S,M,L}<EOH>\n"
                b"<CALL:4>K1AB<QSO_DATE:8>20240501<TIME_ON:4>1430<BAND:3>20m<MODE:2>CW"
                b"<STATION_CALLSIGN:6>SP9XYZ<EPC:4>1234<EOR>\n"
                b"<CALL:4>K2CD<QSO_DATE:8>20240501<TIME_ON:4>1431<BAND:3>20m<MODE:2>CW"
                b"<STATION_CALLSIGN:6>SP8XYZ<SweaterSize:1>M<EOR>\n")
    retyped = os.path.join(root, "retyped.adi")
    with open(retyped, "wb") as f:
        f.write(b"Retyped\n<USERDEF1:3:S>EPC<EOH>\n"
                b"<CALL:4>K1AB<QSO_DATE:8>20240501<TIME_ON:4>1430<BAND:3>20m<MODE:2>CW"
                b"<STATION_CALLSIGN:6>SP9XYZ<EPC:4>1234<EOR>\n")
    r = Runner(os.path.join(root, "userdefs"))
    again = Runner(os.path.join(root, "userdefs-again"))
    try:
        ok(r, {"command": "init", "name": "A", "join_device": False})
        ok(r, {"command": "import_adif", "path": path})
        m = prepare(r)
        by_station = {f["group"][0]: f["name"] for f in m["files"]}
        # An import that only retypes a declaration changes no contact: the preview still publishes.
        ok(r, {"command": "import_adif", "path": retyped})
        check(json.loads(rows(r, "SELECT json FROM meta WHERE id='adif_userdefs_v1'")[0][0])[0]["type"] == "S",
              "EPC retyped")
        out = os.path.join(root, "declared")
        ok(r, {"command": "publish_export", "preview": m["id"], "directory": out})
        files = folder_files(out)
        check(header(files[by_station["SP9XYZ"]]).endswith(b"<USERDEF1:3:N>EPC"),
              "only EPC, as prepared: %r" % header(files[by_station["SP9XYZ"]]))
        check(header(files[by_station["SP8XYZ"]]).endswith(b"<USERDEF1:19:E>SweaterSize,{S,M,L}"),
              "only SweaterSize: %r" % header(files[by_station["SP8XYZ"]]))
        check(b"<SWEATERSIZE:1>M" in files[by_station["SP8XYZ"]], "the value under its field")

        ok(again, {"command": "init", "name": "B", "join_device": False})
        for name in sorted(by_station.values()):
            ok(again, {"command": "import_adif", "path": os.path.join(out, name)})
        kept = json.loads(rows(again, "SELECT json FROM meta WHERE id='adif_userdefs_v1'")[0][0])
        check(sorted(kept, key=lambda d: d["name"]) == [{"name": "EPC", "type": "N", "limits": ""},
                                                         {"name": "SweaterSize", "type": "E", "limits": "S,M,L"}],
              "read back: %r" % kept)
        fields = sorted((k, v) for (j,) in rows(again, "SELECT stored_text(json) FROM views")
                        for k, v in json.loads(j)["variants"][0]["change"]["qso"].get("fields", {}).items()
                        if k in ("EPC", "SWEATERSIZE"))
        check(fields == [("EPC", "1234"), ("SWEATERSIZE", "M")], "the values come back: %r" % fields)
    finally:
        r.close()
        again.close()


def main():
    root = tempfile.mkdtemp(prefix="vantrel-export-")
    r = Runner(os.path.join(root, "a"))
    try:
        check(error(r, {"command": "publish_export", "preview": "00000000-0000-4000-8000-000000000000",
                        "directory": os.path.join(root, "never")}) is not None, "publishing before init fails")
        ok(r, {"command": "init", "name": "A", "join_device": False})
        check(error(r, {"command": "publish_export", "preview": "00000000-0000-4000-8000-000000000000",
                        "directory": os.path.join(root, "never")}) == "prepare an export preview first",
              "no preview yet")
        ids = ok(r, {"fixture": "append", "qsos": [
            contact("SP1ABC", "DL1AA", "2026-05-01T10:00:00Z", fields={"APP_VANTREL_ACTIVITY_ID": "act-1",
                                                                         "DXCC": "230"}),
            contact("SP1ABC", "OK1BB", "2026-05-01T09:00:00Z", fields={"DXCC": "503"}),
            contact("SP2XYZ", "SP9CC", "2026-05-02T08:00:00Z", fields={"DXCC": "269"})]})

        # ---- Prepare ----
        m = prepare(r)
        check(m["format"] == "vantrel.export/1" and m["engine"] == "corbisk-export/1", "format and engine")
        check(m["trust"] == "local definition explicitly selected by operator", "trust %r" % m["trust"])
        check(m["ready"] is True and m["excluded"] == 0 and m["issues"] == [], "ready")
        order = ["format", "id", "collection", "created_at", "engine", "rule_digest",
                                 "rule_source_digest", "trust", "recipe", "selection", "input_digest", "sources",
                                 "files", "issues", "excluded", "ready"]
        check(m["created_at"].endswith("+00:00") and "Z" not in m["created_at"], "created_at %r" % m["created_at"])
        frac = m["created_at"][19:-6]
        check(frac == "" or (frac[0] == "." and len(frac) - 1 in (3, 6, 9)), "fraction digits %r" % frac)
        names = sorted("by-station-" + sha(canonical([s]))[:16] + ".adi" for s in ("SP1ABC", "SP2XYZ"))
        check(sorted(f["name"] for f in m["files"]) == names, "file names from the group digest")
        check([f["name"] for f in m["files"]] == [n for _, n in sorted(
            (canonical([s]), "by-station-" + sha(canonical([s]))[:16] + ".adi") for s in ("SP1ABC", "SP2XYZ"))],
            "files in group key order")
        first = next(f for f in m["files"] if f["group"] == ["SP1ABC"])
        check(first["records"] == 2 and first["source_ids"] == [ids[1], ids[0]], "within a file by start time")
        check([s["id"] for s in m["sources"]] == sorted(ids), "sources ascending by id")
        check(m["input_digest"] == sha(canonical(m["sources"])), "input digest over the canonical sources")
        for s in m["sources"]:
            v = view(r, s["id"])
            check(s["heads"] == sorted(x["head"] for x in v["variants"]), "heads")
            check(s["qso_digest"] == sha(canonical(v["variants"][0]["change"]["qso"])),
                  "the contact digest keeps the internal fields")
        check(m["rule_source_digest"] == sha(canonical(yaml(BUILT_IN))), "rule source digest")
        stored = json.loads(rows(r, "SELECT json FROM meta WHERE id='export_preview'")[0][0],
                            object_pairs_hook=OrderedDict)
        check(list(stored.keys()) == ["manifest", "rule", "contents"], "preview members in order")
        check(list(stored["manifest"].keys()) == order, "sixteen members in order")
        check(stored["manifest"] == m and stored["rule"] == yaml(BUILT_IN), "stored manifest and rule")
        check(sorted(stored["contents"]) == names, "contents by file name")

        # ---- Publish ----
        out1 = os.path.join(root, "package-1")
        check(ok(r, {"command": "publish_export", "preview": m["id"], "directory": out1}) == m,
              "the reply is the stored manifest")
        files = folder_files(out1)
        check(sorted(files) == sorted(names + ["manifest.json", "rules.json"]), "the folder holds %r" % sorted(files))
        for f in m["files"]:
            check(sha(files[f["name"]]) == f["digest"], "digest of %s" % f["name"])
        check(all(b"APP_VANTREL_" not in data for name, data in files.items() if name.endswith(".adi")),
              "no internal field in any ADIF file")
        check(b"<DXCC:3>230" in files[first["name"]], "other extra fields stay")
        manifest_text = files["manifest.json"].decode()
        check(manifest_text.startswith('{\n  "format"') and manifest_text.endswith("}"), "manifest.json layout")
        check(json.loads(manifest_text) == m, "manifest.json holds the manifest")
        check(list(json.loads(manifest_text, object_pairs_hook=OrderedDict).keys()) == order,
              "manifest.json in declared order")
        check(json.loads(files["rules.json"]) == yaml(BUILT_IN) and files["rules.json"].startswith(b'{\n  "kind"'),
              "rules.json")
        out2 = os.path.join(root, "package-2")
        ok(r, {"command": "publish_export", "preview": m["id"], "directory": out2})
        check(folder_files(out2) == files, "a second folder gets identical files")
        os.makedirs(os.path.join(root, "existing"))
        e = error(r, {"command": "publish_export", "preview": m["id"], "directory": os.path.join(root, "existing")})
        check(e is not None and e.startswith(
            "export needs a new directory; existing directories are never overwritten: "), "existing folder: %r" % e)
        check(os.listdir(os.path.join(root, "existing")) == [], "nothing written into it")
        e = error(r, {"command": "publish_export", "preview": m["id"], "directory": os.path.join(root, "no", "x")})
        check(e is not None and e.startswith("export needs a new directory"), "missing parent: %r" % e)

        # ---- Preview replaced, input changed ----
        m2 = prepare(r)
        # The ADIF header carries the package's creation second, so the digests agree only when
        # both builds fell in the same second.
        def same_second(a, b):
            return a["created_at"][:19] == b["created_at"][:19]

        def without_digest(files):
            return [{k: v for k, v in f.items() if k != "digest"} for f in files]

        check(m2["id"] != m["id"] and m2["input_digest"] == m["input_digest"]
              and without_digest(m2["files"]) == without_digest(m["files"])
              and (m2["files"] == m["files"] or not same_second(m, m2)),
              "a second build differs only in its id and creation time")
        check(error(r, {"command": "publish_export", "preview": m["id"], "directory": os.path.join(root, "p3")}) ==
              "export preview replaced; prepare again", "the first id after preparing again")
        v = view(r, ids[2])
        edited = dict(v["variants"][0]["change"]["qso"], comment="edited")
        ok(r, {"command": "save", "id": ids[2], "qso": edited, "expected_heads": [v["variants"][0]["head"]],
               "restore": False})
        check(error(r, {"command": "publish_export", "preview": m2["id"], "directory": os.path.join(root, "p4")}) ==
              "export input changed; prepare again", "an edited contact")
        check(not os.path.exists(os.path.join(root, "p4")), "no folder for a refused publish")
        one = prepare(r, selection={"station_callsign": "SP1ABC"})
        ok(r, {"fixture": "append", "qsos": [contact("SP2XYZ", "LY1DD", "2026-05-04T08:00:00Z")]})
        check(ok(r, {"command": "publish_export", "preview": one["id"], "directory": os.path.join(root, "one")})["id"] ==
              one["id"], "a new contact the selection leaves out does not block publishing")

        # ---- Issues ----
        no_grid = ok(r, {"fixture": "append", "qsos": [contact("SP1ABC", "G0XX", "2026-05-03T08:00:00Z", grid="")]})
        g = prepare(r, GRID, "grid")
        check(g["ready"] is False and g["issues"] == [{"id": no_grid[0], "call": "G0XX", "reason": "missing: GRIDSQUARE"}],
              "missing field issue %r" % g["issues"])
        check(error(r, {"command": "publish_export", "preview": g["id"], "directory": os.path.join(root, "p5")}) ==
              "export has blocking issues or no contacts", "blocked preview")
        v = view(r, no_grid[0])
        ok(r, {"command": "delete", "id": no_grid[0], "expected_heads": [v["variants"][0]["head"]]})
        d = prepare(r, selection={"qso_ids": [no_grid[0], ids[0]]})
        check(d["issues"] == [{"id": no_grid[0], "call": "", "reason": "selected QSO was deleted"}],
              "deleted selected contact %r" % d["issues"])
        gone = "00000000-0000-4000-8000-0000000000ff"
        d = prepare(r, selection={"qso_ids": [gone]})
        check(d["issues"] == [{"id": gone, "call": "", "reason": "selected QSO no longer exists"}], "gone contact")
        e = prepare(r, selection={"qso_ids": []})
        check(e["excluded"] == 5 and e["sources"] == [] and e["ready"] is False, "an empty id list takes nothing")
        e = prepare(r)
        check(e["excluded"] == 1 and len(e["sources"]) == 4, "a deleted contact is only excluded")

        # ---- The DXCC filter of the package and of the selection ----
        x = prepare(r, DXCC_PACK, "adif")
        check([s["id"] for s in x["sources"]] == [ids[2]] and x["excluded"] == 4, "package dxcc filter")
        x = prepare(r, selection={"filter": {"dxcc": [269]}})
        check([s["id"] for s in x["sources"]] == [ids[2]], "selection dxcc filter")
        x = prepare(r, selection={"station_callsign": "SP1ABC", "filter": {"bands": ["20m"],
                                  "start_utc": "2026-05-01T09:00:00Z", "end_utc": "2026-05-01T10:00:00Z"}})
        check([s["id"] for s in x["sources"]] == [ids[1]], "start inclusive, end exclusive")

        # ---- Decoding and build refusals ----
        prefix = "invalid args `request` for command `desktop_request`: "
        cases = [
            ({"command": "prepare_export", "recipe": "by-station", "selection": {}}, prefix + "missing field `source`"),
            ({"command": "prepare_export", "source": {"kind": "Yaml", "text": ""}, "recipe": "x", "selection": {}},
             prefix + "unknown variant `Yaml`, expected `yaml` or `signed`"),
            ({"command": "prepare_export", "source": yaml(BUILT_IN), "recipe": "x", "selection": {"station": "A"}},
             prefix + "unknown field `station`, expected one of `station_callsign`, `activity_ids`, `qso_ids`, "
                      "`filter`"),
            ({"command": "prepare_export", "source": yaml(BUILT_IN), "recipe": "x", "selection": None},
             prefix + "invalid type: null, expected struct Selection"),
            ({"command": "publish_export", "preview": m["id"]}, prefix + "missing field `directory`"),
            ({"command": "prepare_export", "source": yaml(BUILT_IN), "recipe": "nope", "selection": {}},
             "export recipe not found"),
            ({"command": "prepare_export", "source": yaml(BUILT_IN), "recipe": "by-station",
              "selection": {"qso_ids": [ids[0], ids[0]]}}, "invalid QSO selection"),
            ({"command": "prepare_export", "source": yaml(BUILT_IN), "recipe": "by-station",
              "selection": {"station_callsign": "X" * 33}}, "invalid export scope"),
        ]
        for request, message in cases:
            got = error(r, request)
            check(got == message, "%s: %r" % (message, got))
        signed_pack = {"body": {"format": "corbisk/2", "id": "x", "name": "x", "version": 1, "role": "participant",
                                "filter": {"bands": [], "modes": [], "start_utc": None, "end_utc": None},
                                "scoring": None, "requirements": None,
                                "exports": [{"id": "a", "name": "A", "format": "ADIF", "group_by": ["station_call"]}]},
                       "signer": "00" * 32, "signature": "00" * 64}
        got = error(r, {"command": "prepare_export", "source": {"kind": "signed", "pack": signed_pack,
                                                                 "publisher": "00" * 32},
                        "recipe": "a", "selection": {}})
        check(got is not None and got.startswith(prefix) and "unknown variant `ADIF`, expected `adif`" in got,
              "recipe format: %r" % got)
        got = error(r, {"command": "prepare_export", "source": yaml("format: [unclosed\n"), "recipe": "a",
                        "selection": {}})
        check(got is not None and got.startswith("invalid Corbisk YAML: ") and "line" in got,
              "the YAML reader's message follows its context: %r" % got)
        upper = ("format: corbisk/2\nid: a\nname: A\nversion: 1\nrole: hunter\n"
                 "exports: [{id: a, name: A, format: ADIF, group_by: [station_call]}]\n")
        got = error(r, {"command": "prepare_export", "source": yaml(upper), "recipe": "a", "selection": {}})
        check(got == "invalid Corbisk YAML: exports[0].format: unknown variant `ADIF`, expected `adif` at line 6 "
                     "column 36", "the reader's message once: %r" % got)
        check(json.loads(rows(r, "SELECT json FROM meta WHERE id='export_preview'")[0][0])["manifest"]["id"] ==
              x["id"], "a failed prepare keeps the earlier preview")
    finally:
        r.close()

    # ---- A log over 10 000 contacts ----
    big = Runner(os.path.join(root, "big"))
    try:
        ok(big, {"command": "init", "name": "B", "join_device": False})
        qsos = [contact("SP1ABC" if i < 10001 else "SP3ZZZ", "DL%dA" % i,
                        "2026-01-%02dT%02d:%02d:%02dZ" % (1 + i // 3600 % 28, i // 60 % 24, i % 60, i % 60))
                for i in range(10005)]
        ids = ok(big, {"fixture": "append", "qsos": qsos})
        m = prepare(big, selection={"qso_ids": ids[:3]})
        check(len(m["sources"]) == 3 and m["ready"] and m["excluded"] == 10002, "three of 10 005")
        m = prepare(big, selection={"station_callsign": "SP3ZZZ"})
        check(len(m["sources"]) == 4 and m["ready"], "a station's four of 10 005")
        check(error(big, {"command": "prepare_export", "source": yaml(BUILT_IN), "recipe": "by-station",
                          "selection": {"station_callsign": "SP1ABC"}}) == "export input exceeds 10000 records",
              "10 001 taken")
    finally:
        big.close()
    userdefs(root)
    return finish("export_runner_e2e")


if __name__ == "__main__":
    sys.exit(main())
