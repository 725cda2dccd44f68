#!/usr/bin/python3
"""The numbers of change notices and snapshots through vantrel-request: a snapshot carries the count
of notices sent before it was read, a write's snapshot reply carries the number of its own notice,
and the kinds the table marks as replying with the snapshot do so (those a fresh logbook can run)."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import service_support  # noqa: E402
from request_kinds_ts import HEADER, parse_kinds  # noqa: E402
from service_support import check, run_cases  # noqa: E402

QSO = {"station_callsign": "SP1ABC", "call": "DL1XY", "operator": "SP1ABC", "start_utc": "2026-03-01T10:00:00Z",
       "band": "20m", "mode": "CW", "submode": "", "frequency_hz": None, "rst_sent": "599", "rst_rcvd": "579",
       "gridsquare": "", "my_gridsquare": "", "references": [], "comment": "", "fields": {}}


def notice(number):
    return {"event": "vantrel-changed", "payload": {"notice": number}}


def numbered(data):
    return service_support.Runner(data, options=["--notice-numbers"])


def notices_follow_the_replies_they_belong_to():
    with tempfile.TemporaryDirectory() as data:
        r = numbered(data)
        try:
            events, out = r.send({"command": "init", "name": "PC", "join_device": False})
            # The reply took the number of its own notice as it read the state.
            check(out["ok"]["notice"] == 1 and events == [notice(1)], "init: %r %r" % (events, out["ok"].get("notice")))
            events, out = r.send({"command": "snapshot"})
            check(events == [] and out["ok"]["notice"] == 1, "snapshot after init: %r %r" % (events, out))
            events, out = r.send({"command": "save", "id": None, "qso": QSO, "expected_heads": [], "restore": False})
            check(out["ok"]["notice"] == 2 and events == [notice(2)], "save: %r %r" % (events, out["ok"].get("notice")))
            # Every write's snapshot reply holds the number of its own notice.
            events, out = r.send({"command": "set_operating", "operating": {"station_callsign": "SP1ABC"}})
            check(out["ok"]["notice"] == 3 and events == [notice(3)], "set_operating: %r %r" % (events, out))
            # A failed write still sends its notice, numbered on.
            events, out = r.send({"command": "save", "id": None, "qso": dict(QSO, call="bad call"), "expected_heads": [],
                                  "restore": False})
            check("error" in out and events == [notice(4)], "failed save: %r %r" % (events, out))
            events, out = r.send({"command": "rows", "page": "active", "sort": "time", "limit": 5})
            check(events == [] and "notice" not in out["ok"], "rows: %r" % (events,))
            check(r.send({"command": "snapshot"})[1]["ok"]["notice"] == 4, "snapshot after four notices")
        finally:
            r.close()


def without_the_option_notices_stay_bare():
    with tempfile.TemporaryDirectory() as data:
        r = service_support.Runner(data)
        try:
            events, out = r.send({"command": "init", "name": "PC", "join_device": False})
            check(events == [{"event": "vantrel-changed"}] and "ok" in out, "bare notice: %r" % (events,))
        finally:
            r.close()


def the_reply_column_says_which_kinds_answer_the_snapshot():
    marks = {k["command"]: k["reply"] for k in parse_kinds(open(HEADER, encoding="utf-8").read())}
    with tempfile.TemporaryDirectory() as data:
        r = numbered(data)
        try:
            def run(request):
                out = r.send(request)[1]
                if "ok" not in out:
                    raise RuntimeError("%r failed: %r" % (request, out))
                reply = out["ok"]
                is_snapshot = isinstance(reply, dict) and {"notice", "counts", "data_path"} <= set(reply)
                check(is_snapshot == (marks[request["command"]] == "Snapshot"),
                      "%s is marked %s" % (request["command"], marks[request["command"]]))
                return reply

            run({"command": "init", "name": "PC", "join_device": False})
            run({"command": "snapshot"})
            run({"command": "save", "id": None, "qso": QSO, "expected_heads": [], "restore": False})
            rows = run({"command": "rows", "page": "active", "sort": "time", "limit": 5})
            contact = rows["rows"][0]
            heads = [v["head"] for v in contact["variants"]]
            run({"command": "history", "id": contact["id"]})
            run({"command": "set_operating", "operating": {"station_callsign": "SP1ABC"}})
            run({"command": "save_preset", "name": "Home", "operating": {"station_callsign": "SP1ABC"}})
            run({"command": "rename_logbook", "name": "Klub"})
            run({"command": "set_sync_preferences", "preferences": {}})
            for command in ("vocabulary", "log_stats", "callsign_survey", "contest_sessions", "peers"):
                run({"command": command})
            run({"command": "statistics"})
            run({"command": "adif_file_name"})
            run({"command": "delete", "id": contact["id"], "expected_heads": heads})
        finally:
            r.close()


if __name__ == "__main__":
    sys.exit(run_cases("change_numbers_e2e", [notices_follow_the_replies_they_belong_to,
                                              without_the_option_notices_stay_bare,
                                              the_reply_column_says_which_kinds_answer_the_snapshot]))
