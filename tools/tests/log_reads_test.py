#!/usr/bin/python3
"""End-to-end checks of the log reads and the bulk changes through vantrel-request.

Contacts enter through the runner's fixture line (the real append path) or `save` lines.
QRZ receipts are written into the meta row with sqlite3, their fingerprints computed here
independently of the program under test.
"""
import datetime
import hashlib
import json
import os
import subprocess
import sys
import tempfile

RUNNER = sys.argv[1]
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import service_support  # noqa: E402
import stored_text  # noqa: E402
from service_support import check, run_cases  # noqa: E402
PREFIX = "invalid args `request` for command `desktop_request`: "


class Runner(service_support.Runner):
    def ok(self, value):
        events, out = self.send(value)
        if "ok" not in out:
            raise RuntimeError("%r failed: %r" % (value, out))
        return out["ok"]

    def append(self, qsos):
        return self.ok({"fixture": "append", "qsos": qsos})

    def db(self):
        return stored_text.connect(os.path.join(self.data, "vantrel.sqlite3"))


def qso(call="DL1XYZ", start="2026-01-10T10:00:00Z", band="20m", mode="CW", **extra):
    q = {"station_callsign": "SP1ABC", "call": call, "operator": "SP1ABC", "start_utc": start,
         "band": band, "mode": mode}
    q.update(extra)
    return q


def started():
    data = tempfile.mkdtemp()
    r = Runner(data)
    r.ok({"command": "init", "name": "PC", "join_device": False})
    return r


def fingerprint(q):
    """The receipt fingerprint, computed independently."""
    items = [q["station_callsign"].upper(), q["call"].upper(), q["start_utc"], q["band"].lower(),
             q["mode"].upper(), q.get("submode", "").upper(), q.get("frequency_hz")]
    text = json.dumps(items, ensure_ascii=False, separators=(",", ":"))
    return hashlib.sha256(text.encode()).hexdigest()


def current_qso(r, qso_id):
    db = r.db()
    view = json.loads(db.execute("SELECT stored_text(json) FROM views WHERE id=?", (qso_id,)).fetchone()[0])
    db.close()
    return view["variants"][0]["head"], view["variants"][0]["change"]["qso"]


def decoding():
    r = started()
    cases = [
        ({"command": "rows", "page": "active", "sort": "time"}, "missing field `limit`"),
        (["rows", "trash"], "invalid length 2, expected struct variant Request::Rows with 14 elements"),
        ({"command": "trash_contacts", "selection": "ids"}, "invalid type: unit variant, expected newtype variant"),
        ({"command": "statistics", "filter": None}, "invalid type: null, expected struct LogFilter"),
        ({"command": "rows", "page": "archive", "sort": "time", "limit": 1},
         "unknown variant `archive`, expected one of `active`, `trash`, `conflicts`"),
        ({"command": "map_rows"}, "missing field `query`"),
        (["assign_activity", {"ids": []}], "invalid length 1, expected struct variant Request::AssignActivity with 3 elements"),
        ({"command": "contact_history", "call": "x", "band": None}, "invalid type: unit value, expected a string"),
    ]
    for request, text in cases:
        events, out = r.send(request)
        check(out == {"error": PREFIX + text}, "%r: %r" % (request, out))
        check(events == [], "a refused request notifies nothing")
    r.close()


def rows_paging_and_facets():
    r = started()
    r.append([qso("DL%dA" % i, "2026-01-%02dT%02d:%02d:00Z" % (1 + i // 600, i // 60 % 10, i % 60)) for i in range(1200)])
    out = r.ok({"command": "rows", "page": "active", "sort": "time", "limit": 5000})
    check(len(out["rows"]) == 1000 and out["total"] == 1200, "limit 5000: %d rows, total %d" % (len(out["rows"]), out["total"]))
    out = r.ok({"command": "rows", "page": "active", "sort": "time", "offset": 1150, "limit": 100})
    check(len(out["rows"]) == 50 and out["total"] == 1200, "offset 1150: %d rows" % len(out["rows"]))
    starts = [v["variants"][0]["change"]["qso"]["start_utc"] for v in out["rows"]]
    check(starts == sorted(starts), "ascending by time")
    out = r.ok({"command": "rows", "page": "active", "sort": "time", "descending": True, "limit": 3})
    check([v["variants"][0]["change"]["qso"]["start_utc"] for v in out["rows"]] ==
          ["2026-01-02T09:59:00Z", "2026-01-02T09:58:00Z", "2026-01-02T09:57:00Z"], "descending page")
    r.close()

    r = started()
    r.ok({"fixture": "preset", "name": "Zawody"})
    r.append([qso("A1A", band="20M"), qso("A1B", band="2m"), qso("A1C", band="160m"), qso("A1D", band="11m"),
              qso("A1E", band="20m")])
    out = r.ok({"command": "rows", "page": "active", "sort": "call", "limit": 10})
    check(out["bands"] == [{"name": "160m", "count": 1}, {"name": "20m", "count": 2}, {"name": "2m", "count": 1},
                           {"name": "11m", "count": 1}], "band facets %r" % out["bands"])
    acts = out["activities"]
    check(len(acts) == 2 and acts[0]["count"] == 0 and acts[0]["label"] == "Zawody" and
          acts[1] == {"name": "", "count": 5}, "activities %r" % acts)
    check("news" not in out and out["confirmations"] == {}, "news absent, confirmations present: %r" % list(out))
    check([v["variants"][0]["change"]["qso"]["call"] for v in out["rows"]] == ["A1A", "A1B", "A1C", "A1D", "A1E"],
          "sorted by call")
    out = r.ok({"command": "rows", "page": "active", "sort": "call", "limit": 10, "bands": ["20M"]})
    check(out["total"] == 2 and len(out["bands"]) == 4, "band filter keeps every band facet: %r" % out["bands"])
    r.close()


def news_and_marks():
    r = started()
    early = qso("A1A", "2026-01-01T10:00:00Z", fields={"DXCC": "230"})
    late = qso("A1B", "2026-01-02T10:00:00Z", fields={"DXCC": "230"})
    later_id, earlier_id = r.append([late, early])
    out = r.ok({"command": "rows", "page": "active", "sort": "time", "limit": 10})
    check(out.get("news") == {earlier_id: ["DXCC"]}, "news of the earlier only: %r" % out.get("news"))
    out = r.ok({"command": "rows", "page": "active", "sort": "time", "limit": 10, "only_new": True})
    check([v["id"] for v in out["rows"]] == [earlier_id], "only_new keeps the first")

    db = r.db()
    db.execute("INSERT OR REPLACE INTO meta(id, json) VALUES (?, ?)", ("qrz_logbook_receipts_v1", json.dumps(
        {later_id: {"fingerprint": fingerprint(late), "confirmed": True, "checked_at": "2026-02-01T00:00:00Z"},
         earlier_id: {"fingerprint": fingerprint(early), "confirmed": False, "checked_at": "2026-02-01T00:00:00Z"}})))
    db.commit()
    db.close()

    def confirmations():
        return r.ok({"command": "rows", "page": "active", "sort": "time", "limit": 10})["confirmations"]

    check(confirmations() == {later_id: ["QRZ"]}, "QRZ mark: %r" % confirmations())
    out = r.ok({"command": "rows", "page": "active", "sort": "time", "limit": 10, "confirmed": True})
    check([v["id"] for v in out["rows"]] == [later_id], "confirmed filter uses the marks")
    stats = r.ok({"command": "statistics"})
    check(stats["confirmations"]["qrz"] == 1 and stats["confirmations"]["confirmed"] == 1, "statistics qrz")

    def edit(changes):
        head, content = current_qso(r, later_id)
        content.update(changes)
        r.ok({"command": "save", "id": later_id, "qso": content, "expected_heads": [head], "restore": False})

    edit({"comment": "nice"})
    check(confirmations() == {later_id: ["QRZ"]}, "kept after a comment edit")
    edit({"band": "40m"})
    check(confirmations() == {}, "gone after a band edit")
    edit({"band": "20m"})
    check(confirmations() == {later_id: ["QRZ"]}, "back after the band returns")
    r.close()


def map_rows():
    r = started()
    ids = r.append([qso("Q1ABC", "2026-01-01T10:00:00Z", gridsquare="jo91AB"),
                    qso("Q1ABC", "2026-01-03T10:00:00Z", gridsquare="JO91ab", band="40m",
                        fields={"LOTW_QSL_RCVD": "y"}),
                    qso("Q2XYZ", "2026-01-02T10:00:00Z", band="2m"),
                    qso("Q3XYZ", "2026-01-02T10:00:00Z", band="2m")])
    out = r.ok({"command": "map_rows", "query": ""})
    check(out["total"] == 4 and out["unlocated"] == 2 and out["omitted"] == 0, "map counts %r" % out)
    # Station i is the i-th of each list; channel bits: card 1, lotw 2, eqsl 4, qrz 8, qsl_file 16.
    st = [out[k] for k in ("calls", "grids", "counts", "channels")]
    check(st == [["Q1ABC"], ["JO91ab"], [2], [2]], "one station, confirmed through LoTW: %r" % st)
    out = r.ok({"command": "map_rows", "query": "", "bands": ["20M"]})
    check(out["total"] == 1 and out["bands"] == [{"band": "40m", "count": 1}, {"band": "20m", "count": 1},
                                                  {"band": "2m", "count": 2}], "one-band filter: %r" % out["bands"])
    out = r.ok({"command": "map_rows", "query": "q2x"})
    check(out["total"] == 1 and out["unlocated"] == 1, "query on the map")
    r.close()


def statistics():
    r = started()
    out = r.ok({"command": "statistics"})
    check(out["qsos"] == 0 and out["years"] == [] and out["bands"] == [] and out["modes"] == [] and
          out["vhf"] == [] and out["dxcc"] == {} and out["years_on_air"] == 0, "empty statistics %r" % out)
    r.append([qso("A1A", "2019-05-01T10:00:00Z"), qso("A1B", "2022-05-01T10:00:00Z", band="2m",
                                                      gridsquare="JO91", my_gridsquare="JO90", mode="SSB")])
    out = r.ok({"command": "statistics", "filter": {}})
    check([y["year"] for y in out["years"]] == [2019, 2020, 2021, 2022] and
          [y["count"] for y in out["years"]] == [1, 0, 0, 1], "four years %r" % out["years"])
    check(out["vhf"] == [{"band": "2m", "squares": 1, "odx": {"km": 111, "call": "A1B", "gridsquare": "JO91",
                                                              "start_utc": "2022-05-01T10:00:00Z"}}], "vhf %r" % out["vhf"])
    out = r.ok({"command": "statistics", "filter": {"bands": ["2M"]}})
    check(out["qsos"] == 1, "filtered statistics")
    r.close()


def history_vocabulary_marks():
    r = started()
    events, out = r.send({"command": "contact_history", "call": "Q" * 33})
    check(out == {"error": "invalid callsign"}, "33 bytes: %r" % out)
    r.append([qso("Q1ABC", "2026-01-01T10:00:00Z", fields={"QSL_RCVD": "Y"}),
              qso("Q1ABC/P", "2026-01-03T10:00:00Z"),
              qso("DL/Q1ABC", "2026-01-02T10:00:00Z", band="40m"),
              qso("Q1ABD", "2026-01-04T10:00:00Z")])
    events, out = r.send({"command": "contact_history", "call": " q1abc/p ", "band": "20m", "mode": "CW"})
    h = out.get("ok", {})
    check(events == [], "contact_history notifies nothing")
    check([c["call"] for c in h.get("contacts", [])] == ["Q1ABC/P", "DL/Q1ABC", "Q1ABC"], "newest first %r" % h)
    check(h.get("count") == 3 and h.get("b4") == 1 and h.get("group") == "CW", "b4 counts the exact call %r" % h.get("b4"))
    check(h.get("channels") == [[], [], ["card"]] and h.get("dxcc") is None and h.get("place") is None and
          h.get("country") == [], "channels and no entity")
    check([(s["band"], s["group"], len(s["ids"]), s["confirmed"]) for s in h.get("slots", [])] ==
          [("20m", "CW", 2, 1), ("40m", "CW", 1, 0)], "slots %r" % h.get("slots"))
    voc = r.ok({"command": "vocabulary"})
    check(len(voc["bands"]) == 33 and voc["bands"][0]["name"] == "2190m" and voc["bands"][-1]["name"] == "submm",
          "33 bands")
    check(len(voc["modes"]) == 32 and voc["modes"][0] == "SSB" and voc["modes"][-1] == "VOI", "32 modes")
    stats = r.ok({"command": "log_stats"})
    check(stats["total"] == 4 and [b["band"] for b in stats["bands"]] == ["20m", "40m"], "log_stats %r" % stats)
    r.close()

    r = started()
    r.append([qso("A1A", fields={"DXCC": "230"}), qso("A1B", "2026-01-11T10:00:00Z", fields={"DXCC": "230"})])
    for draft, expected in [({"dxcc": "230", "band": "40m", "mode": "CW"}, ["BAND"]),
                            ({"dxcc": "230", "band": "20m", "mode": "SSB"}, ["MODE"]),
                            ({"dxcc": "0230", "band": "20m", "mode": "CW"}, []),
                            ({"dxcc": "291", "band": "40m", "mode": "SSB", "state": "ny"}, ["DXCC", "STAN"])]:
        out = r.ok({"command": "reference_marks", "references": [], "own": [], "draft": draft})
        check(out["new_ones"] == expected, "%r: %r" % (draft, out["new_ones"]))
    out = r.ok({"command": "reference_marks", "references": [{"program": "pota", "code": "x-1", "side": "remote"}],
                "own": [{"program": "POTA", "code": "Y-2", "side": "local"}]})
    check(out["marks"] == [{"program": "pota", "code": "x-1", "count": 0, "new": True, "p2p": True, "catalog": None}] and
          out["activation"][0]["count"] == 0 and out["in_activation"] == 0, "marks %r" % out)
    r.close()


def bulk():
    r = started()
    ids = r.append([qso("A1A", fields={"QSL_RCVD": " y "}), qso("A1B", fields={"QSL_RCVD": "N"}), qso("A1C")])
    sel = {"ids": ids}
    events, out = r.send({"command": "mark_confirmation", "selection": sel, "channels": [], "date": "bad"})
    check(out == {"error": "no confirmation chosen"}, "empty channels first: %r" % out)
    events, out = r.send({"command": "mark_confirmation", "selection": sel, "channels": ["card_received"],
                          "date": "2026-02-30"})
    check(out == {"error": "invalid date: 2026-02-30"}, "impossible date: %r" % out)
    events, dry = r.send({"command": "mark_confirmation", "selection": sel, "channels": ["card_received"],
                          "date": " 2026-02-03 ", "dry_run": True})
    check(events == [] and dry == {"ok": {"changed": 2, "unchanged": 1, "dry_run": True}}, "dry run %r %r" % (events, dry))
    events, real = r.send({"command": "mark_confirmation", "selection": sel, "channels": ["card_received"],
                           "date": " 2026-02-03 "})
    changed = [e for e in events if e["event"] == "vantrel-changed"]
    check(len(changed) == 1 and real == {"ok": {"changed": 2, "unchanged": 1, "dry_run": False}}, "real run %r" % events)
    check(any(e["event"] == "vantrel-progress" for e in events), "the batch reports progress")
    _, content = current_qso(r, ids[1])
    check(content["fields"].get("QSL_RCVD") == "Y" and content["fields"].get("QSLRDATE") == "20260203", "fields set")

    preset = r.ok({"fixture": "preset", "name": "Zawody"})[0]
    first = r.ok({"command": "assign_activity", "selection": {"filter": {}}, "activity": preset["id"]})
    second = r.ok({"command": "assign_activity", "selection": {"filter": {}}, "activity": preset["id"]})
    check(first == {"changed": 3, "unchanged": 0, "dry_run": False} and
          second == {"changed": 0, "unchanged": 3, "dry_run": False}, "assign twice %r %r" % (first, second))
    out = r.ok({"command": "rows", "page": "active", "sort": "time", "limit": 10, "activities": [preset["id"]]})
    check(out["total"] == 3, "the activity filter finds them")
    # The activity's hidden id is not searched: a few hex letters of it find nothing.
    out = r.ok({"command": "rows", "page": "active", "sort": "time", "limit": 10, "query": preset["id"][-6:]})
    check(out["total"] == 0, "the activity's id is not searched %r" % out["total"])

    head, _ = current_qso(r, ids[2])
    r.ok({"command": "delete", "id": ids[2], "expected_heads": [head]})
    db = r.db()
    before = db.execute("SELECT count(*) FROM events").fetchone()[0]
    db.close()
    events, out = r.send({"command": "trash_contacts", "selection": {"ids": ids}})
    check(out == {"error": "the selection holds a contact in the trash or in conflict"}, "trash in selection %r" % out)
    db = r.db()
    check(db.execute("SELECT count(*) FROM events").fetchone()[0] == before, "no event written")
    db.close()
    events, out = r.send({"command": "trash_contacts", "selection": {"ids": []}})
    check(out == {"error": "no contacts selected"}, "empty ids %r" % out)
    out = r.ok({"command": "trash_contacts", "selection": {"filter": {"query": "a1b"}}})
    check(out == {"changed": 1, "unchanged": 0, "dry_run": False}, "trash by filter %r" % out)
    snap = r.ok({"command": "snapshot"})
    check(snap["counts"] == {"active": 1, "conflicts": 0, "trash": 2}, "exactly the match moved %r" % snap["counts"])
    trash = r.ok({"command": "rows", "page": "trash", "sort": "call", "limit": 10})
    check(trash["total"] == 2 and set(trash.get("remembered", {})) == {ids[1], ids[2]}, "remembered on the trash page")
    r.close()


sys.exit(run_cases("log reads", [decoding, rows_paging_and_facets, news_and_marks, map_rows, statistics,
                                  history_vocabulary_marks, bulk]))
