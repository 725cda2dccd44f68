#!/usr/bin/python3
"""The QRZ logbook and eQSL account kinds through vantrel-request, against the HTTPS stand-in on
loopback (tools/tests/update_service.py with a certificate made for this run).

    qrz_logbook_runner_test.py <vantrel-request>

Runs under tools/with-keyring.sh: the checks with two runners on one data folder keep their
secrets in the Secret Service.
"""
import json
import os
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from service_support import Runner, UpdateService, check, ok, error, db_rows, outcome  # noqa: E402

INIT = {"command": "init", "name": "PC", "join_device": False}


def database_bytes(data):
    out = b""
    for name in os.listdir(data):
        if name.startswith("vantrel.sqlite3"):
            with open(os.path.join(data, name), "rb") as f:
                out += f.read()
    return out


def keyring_secret(uuid):
    """The secret of one credential-store entry, read by libsecret's own tool."""
    found = subprocess.run(["secret-tool", "search", "--all", "username", uuid], capture_output=True, text=True)
    for line in found.stdout.splitlines():
        if line.startswith("secret = "):
            return line[len("secret = "):]
    return None


def eqsl_accounts(data):
    r = Runner(data)
    try:
        ok(r, INIT)
        check(ok(r, {"command": "eqsl_accounts"}) == [], "no accounts yet")
        check(error(r, {"command": "set_eqsl", "user": "q1 ab", "password": "p"}) ==
              "Enter the eQSL user name — usually your callsign.", "user refused")
        check(error(r, {"command": "set_eqsl", "user": "q1ab", "password": "", "nickname": ""}) ==
              "Enter the eQSL password.", "empty password refused")
        check(error(r, {"command": "set_eqsl", "user": "q1ab", "password": "p", "extra": 1}) is not None,
              "unknown key refused")
        snapshot = ok(r, {"command": "set_eqsl", "user": " q1ab/p ", "password": " pw ", "nickname": " Home "})
        check(isinstance(snapshot, dict), "set_eqsl answers the snapshot")
        ok(r, ["set_eqsl", "a1b", "x"])
        check(ok(r, {"command": "eqsl_accounts"}) == [{"nickname": "", "user": "A1B"},
                                                      {"nickname": "Home", "user": "Q1AB/P"}],
              "listed in user order")
        (text,), = db_rows(r, "SELECT json FROM meta WHERE id='eqsl_accounts_v1'")
        stored = json.loads(text)
        check(list(stored["Q1AB/P"].keys()) == ["secret", "nickname"], "stored form: %s" % text)
        check(" pw " not in text, "password not in meta")
        ok(r, {"command": "clear_eqsl", "user": "q1ab/p"})
        check(len(ok(r, {"command": "eqsl_accounts"})) == 2, "clear is byte-exact")
        ok(r, {"command": "clear_eqsl", "user": "Q1AB/P"})
        ok(r, {"command": "clear_eqsl", "user": "A1B"})
        check(db_rows(r, "SELECT json FROM meta WHERE id='eqsl_accounts_v1'") == [("{}",)], "last clear writes {}")
    finally:
        r.close()


def concurrent_eqsl_accounts(data):
    """Two processes on one data folder adding 20 accounts each at once lose none."""
    first = Runner(data, memory_secrets=False)
    ok(first, INIT)
    second = Runner(data, memory_secrets=False)
    results = {}

    def add(runner, prefix):
        results[prefix] = [runner.send({"command": "set_eqsl", "user": "%s%d" % (prefix, i),
                                        "password": "pw-%s-%d" % (prefix, i)})[1] for i in range(20)]

    threads = [threading.Thread(target=add, args=(first, "A")), threading.Thread(target=add, args=(second, "B"))]
    try:
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        refused = [o for outs in results.values() for o in outs if "ok" not in o]
        check(not refused, "every change went in: %s" % refused[:3])
        users = [a["user"] for a in ok(first, {"command": "eqsl_accounts"})]
        check(len(users) == 40, "all 40 accounts listed: %d" % len(users))
        (text,), = db_rows(first, "SELECT json FROM meta WHERE id='eqsl_accounts_v1'")
        stored = json.loads(text)
        secret = stored.get("B7", {}).get("secret")
        check(keyring_secret(secret) == "pw-B-7", "the password is in the Secret Service")
        check(b"pw-B-7" not in database_bytes(data), "and nowhere in the database files")
    finally:
        first.close()
        second.close()


KEY = "a1B2-c3D4-e5F6"


def service_env(service):
    base = "https://127.0.0.1:%d" % service.port
    return {"VANTREL_QRZ_LOGBOOK_ENDPOINT": base, "VANTREL_EQSL_ENDPOINT": base, "VANTREL_LOTW_ENDPOINT": base,
            "VANTREL_EXTRA_CA": service.ca, "VANTREL_SERVICE_TIMEOUT_S": "5"}


def requests_of(service):
    try:
        with open(os.path.join(service.dir, "requests.jsonl")) as f:
            return [json.loads(line) for line in f]
    except FileNotFoundError:
        return []


def forget_requests(service):
    try:
        os.remove(os.path.join(service.dir, "requests.jsonl"))
    except FileNotFoundError:
        pass


def qrz_key_check(service, data):
    books = {"qrz": {"books": {KEY: {"call": "SO9XKW/P", "records": []}}}}
    r = Runner(data, env=service_env(service), memory_secrets=False)
    try:
        ok(r, INIT)
        check(ok(r, {"command": "qrz_accounts"}) == [], "no QRZ logbooks yet")
        # The call is checked before the key, and neither reaches the service.
        for call, key, message in [
                ("", "", "Enter the QRZ logbook callsign, including /P if you use it."),
                ("A" * 33, KEY, "Enter the QRZ logbook callsign, including /P if you use it."),
                ("SO9-XKW", KEY, "Enter the QRZ logbook callsign, including /P if you use it."),
                ("SO9XKW", "a b", "Enter the Logbook API key from the QRZ logbook settings."),
                ("SO9XKW", "k" * 129, "Enter the Logbook API key from the QRZ logbook settings.")]:
            got = error(r, {"command": "set_qrz", "call": call, "key": key})
            check(got == message, "set_qrz %r/%r: %s" % (call[:10], key[:10], got))
        check(requests_of(service) == [], "refused entries send nothing")

        service.script({"qrz": {"books": {}}})
        got = error(r, {"command": "set_qrz", "call": "SO9XKW", "key": KEY})
        check(got == "QRZ did not recognise the key. Copy the API key from the logbook settings at logbook.qrz.com "
                     "— it is not your QRZ password or XML lookup key.", "unknown key: %s" % got)
        service.script({"queue": [{"status": 200, "type": "text/plain",
                                   "body": "RESULT=FAIL&REASON=bad key %s" % KEY.lower().replace("-", "")}]})
        got = error(r, {"command": "set_qrz", "call": "SO9XKW", "key": KEY})
        check(got == "QRZ: bad key [klucz]", "echoed key masked: %s" % got)
        service.script({"queue": [{"status": 302, "headers": {"Location": "https://127.0.0.1:{port}/moved"}}]})
        forget_requests(service)
        got = error(r, {"command": "set_qrz", "call": "SO9XKW", "key": KEY})
        check(got == "QRZ returned HTTP error 302.", "redirect refused: %s" % got)
        check([q["path"] for q in requests_of(service)] == ["/api"], "the redirect target is never asked")
        check(ok(r, {"command": "qrz_accounts"}) == [], "nothing stored after refusals")

        service.script(books)
        forget_requests(service)
        snapshot = ok(r, {"command": "set_qrz", "call": " so9xkw/p ", "key": " %s " % KEY})
        check(isinstance(snapshot, dict), "set_qrz answers the snapshot")
        sent = requests_of(service)
        check([q.get("body") for q in sent] == ["KEY=%s&ACTION=STATUS" % KEY], "one STATUS: %s" % sent)
        check(ok(r, {"command": "qrz_accounts"}) == ["SO9XKW/P"], "listed")
        (text,), = db_rows(r, "SELECT json FROM meta WHERE id='qrz_logbook_accounts_v1'")
        stored = json.loads(text)
        check(list(stored) == ["SO9XKW/P"] and list(stored["SO9XKW/P"]) == ["secret"], "meta row: %s" % text)
        secret = stored["SO9XKW/P"]["secret"]
        check(keyring_secret(secret) == KEY, "the key is in the Secret Service")
        check(KEY.encode() not in database_bytes(data), "and nowhere in the database files")

        # Connecting again replaces the entry; another call is another logbook.
        ok(r, {"command": "set_qrz", "call": "SO9XKW/P", "key": KEY})
        (text,), = db_rows(r, "SELECT json FROM meta WHERE id='qrz_logbook_accounts_v1'")
        check(keyring_secret(secret) is None, "the replaced entry is removed")
        ok(r, {"command": "set_qrz", "call": "so9xkw", "key": KEY})
        check(ok(r, {"command": "qrz_accounts"}) == ["SO9XKW", "SO9XKW/P"], "two logbooks in byte order")
        ok(r, {"command": "clear_qrz", "call": "SO9XKW"})
        check(ok(r, {"command": "qrz_accounts"}) == ["SO9XKW/P"], "cleared by exact call")
    finally:
        r.close()

    # A service that is not there: the connect message and nothing stored.
    down = Runner(data + "-down", env=dict(service_env(service), VANTREL_QRZ_LOGBOOK_ENDPOINT="https://127.0.0.1:1"))
    try:
        ok(down, INIT)
        got = error(down, {"command": "set_qrz", "call": "SO9XKW", "key": KEY})
        check(got == "Cannot connect to QRZ. Try again.", "server down: %s" % got)
        check(db_rows(down, "SELECT json FROM meta WHERE id='qrz_logbook_accounts_v1'") == [], "nothing stored")
    finally:
        down.close()


def qso(station, call, start, band="20m", mode="CW", **extra):
    value = {"station_callsign": station, "operator": station, "call": call, "start_utc": start, "band": band,
             "mode": mode}
    value.update(extra)
    return value


def book_record(call, date, time, status, logid, station="SO9XKW", band="20m", mode="CW"):
    return {"STATION_CALLSIGN": station, "CALL": call, "QSO_DATE": date, "TIME_ON": time, "BAND": band,
            "MODE": mode, "APP_QRZLOG_STATUS": status, "LOGID": logid}


def fingerprint(value):
    items = [value["station_callsign"].upper(), value["call"].upper(), value["start_utc"], value["band"].lower(),
             value["mode"].upper(), value.get("submode", "").upper(), value.get("frequency_hz")]
    import hashlib
    return hashlib.sha256(json.dumps(items, separators=(",", ":"), ensure_ascii=False).encode()).hexdigest()


def options_sent(service):
    import urllib.parse
    out = []
    for q in requests_of(service):
        form = dict(urllib.parse.parse_qsl(q.get("body", ""), keep_blank_values=True))
        if form.get("ACTION") == "FETCH":
            out.append(form["OPTION"])
    return out


def qrz_confirmation(service, root):
    service.script({"qrz": {"books": {KEY: {"call": "SO9XKW", "records": [
        book_record("Q1AA", "20240301", "1000", "C", 10),
        book_record("Q1BB", "20240305", "1100", "N", 11)]}}}})
    r = Runner(os.path.join(root, "log"), env=service_env(service))
    swl = Runner(os.path.join(root, "swl"), env=service_env(service))
    try:
        ok(r, INIT)
        ok(r, {"command": "set_qrz", "call": "SO9XKW", "key": KEY})
        values = [qso("SO9XKW", "Q1AA", "2024-03-01T10:00:30Z"),
                  qso("SO9XKW", "Q1BB/P", "2024-03-05T11:00:00Z", frequency_hz=14025000),
                  qso("SO9XKW", "Q1CC", "2024-03-20T12:00:00Z", comment="nice op",
                      references=[{"program": "SOTA", "code": "DL/AM-001", "side": "remote"}],
                      fields={"QSL_VIA": "BURO"}),
                  qso("Q9ZZZ", "Q1DD", "2024-03-02T12:00:00Z")]
        ids = ok(r, {"fixture": "append", "qsos": values})
        by_id = dict(zip(ids, values))
        forget_requests(service)
        rows = ok(r, {"command": "qrz_confirm", "ids": ids, "upload": False})
        check([row["id"] for row in rows] == sorted(ids), "rows in id order")
        status = {row["id"]: (row["status"], row["error"]) for row in rows}
        check(status[ids[0]] == ("confirmed", None), "confirmed: %s" % (status[ids[0]],))
        check(status[ids[1]] == ("waiting", None), "waiting: %s" % (status[ids[1]],))
        check(status[ids[2]] == ("missing", None), "missing: %s" % (status[ids[2]],))
        check(status[ids[3]] == ("error", "Dodaj klucz QRZ dla Q9ZZZ."), "no key: %s" % (status[ids[3]],))
        check(next(row for row in rows if row["id"] == ids[1])["call"] == "Q1BB/P", "the call as stored")
        sent = options_sent(service)
        check(sent == ["BETWEEN:2024-03-01+2024-03-05,MAX:250,AFTERLOGID:0,STATUS:ALL",
                       "BETWEEN:2024-03-01+2024-03-05,MAX:250,AFTERLOGID:0,STATUS:CONFIRMED",
                       "CALL:Q1CC,BETWEEN:2024-03-20+2024-03-20,MAX:250,AFTERLOGID:0,STATUS:ALL",
                       "CALL:Q1CC,BETWEEN:2024-03-20+2024-03-20,MAX:250,AFTERLOGID:0,STATUS:CONFIRMED"],
              "two day ranges: %s" % sent)
        (text,), = db_rows(r, "SELECT json FROM meta WHERE id='qrz_logbook_receipts_v1'")
        receipts = json.loads(text)
        check(sorted(receipts) == sorted(ids[:3]), "receipts for the three examined contacts")
        for i in range(3):
            got = receipts.get(ids[i], {})
            check(list(got) == ["fingerprint", "confirmed", "checked_at"], "receipt form: %s" % got)
            check(got.get("fingerprint") == fingerprint(by_id[ids[i]]), "fingerprint %d" % i)
            check(got.get("confirmed") == (i == 0), "confirmed flag %d" % i)

        marks = ok(r, {"command": "rows", "page": "active", "sort": "time", "limit": 50})["confirmations"]
        check(marks.get(ids[0]) == ["QRZ"] and ids[1] not in marks and ids[2] not in marks,
              "rows mark only the confirmed contact QRZ: %s" % marks)

        # Uploading sends only what identifies the contact.
        forget_requests(service)
        rows = ok(r, {"command": "qrz_confirm", "ids": [ids[2]], "upload": True})
        check([(x["status"], x["error"]) for x in rows] == [("waiting", None)], "uploaded: %s" % rows)
        import urllib.parse
        inserts = [dict(urllib.parse.parse_qsl(q["body"]))["ADIF"] for q in requests_of(service)
                   if "ACTION=INSERT" in q.get("body", "")]
        check(len(inserts) == 1, "one INSERT")
        adif = inserts[0].upper() if inserts else ""
        check("<CALL:4>Q1CC" in adif and "COMMENT" not in adif and "SOTA" not in adif and "QSL_VIA" not in adif,
              "no comment, references or extra fields: %s" % adif)
        rows = ok(r, {"command": "qrz_confirm", "ids": [ids[2]], "upload": True})
        check([x["status"] for x in rows] == ["waiting"], "already there: no second INSERT")

        check(error(r, {"command": "qrz_confirm", "ids": [ids[0]] * 251, "upload": False}) ==
              "Wybierz od 1 do 250 QSO.", "251 ids")
        check(len(ok(r, {"command": "qrz_confirm", "ids": [ids[0]] * 250, "upload": False})) == 1,
              "duplicates give one row")

        ok(swl, {"command": "init", "name": "SWL", "join_device": False, "listener": True})
        heard = ok(swl, {"fixture": "append", "qsos": [qso("Q4SWL", "Q1AA", "2024-03-01T10:00:00Z")]})
        message = error(swl, {"command": "qrz_confirm", "ids": heard, "upload": True})
        check(message is not None and message.startswith("Not in a listener's logbook"), "listener: %s" % message)
        rows = ok(swl, {"command": "qrz_confirm", "ids": heard, "upload": False})
        check([x["error"] for x in rows] == ["Dodaj klucz QRZ dla Q4SWL."], "without upload it works: %s" % rows)
    finally:
        r.close()
        swl.close()


def spares(service, root):
    r = Runner(os.path.join(root, "spares"), env=service_env(service))
    try:
        ok(r, INIT)
        first = ok(r, {"fixture": "append", "qsos": [qso("SO9XKW", "Q1AA", "2024-03-01T10:00:10Z")]})[0]
        second, other = ok(r, {"fixture": "append", "qsos": [qso("SO9XKW", "Q1AA/P", "2024-03-01T10:00:50Z"),
                                                               qso("SO9XKW", "Q1AA", "2024-03-01T10:01:00Z")]})
        out = ok(r, {"command": "qrz_trash_spares", "groups": [[second, first], [first, other]]})
        check(out == {"trashed": 1}, "one spare trashed: %s" % out)
        live = {row[0]: json.loads(row[1]).get("deleted") for row in db_rows(r, "SELECT id, stored_text(json) FROM views")}
        check(live.get(first) is False and live.get(second) is True, "the contact created first stays: %s" % live)
        check(error(r, {"command": "qrz_trash_spares", "groups": [["00000000-0000-4000-8000-000000000009"]]})
              == "QSO not found", "an unknown id fails")
    finally:
        r.close()


def comparison(service, root):
    """The whole log against a stand-in logbook, then the import of what QRZ holds alone."""
    records = [book_record("Q1AA", "20240401", "1000", "C", 1),   # matched and confirmed
               book_record("Q1BB", "20240401", "1202", "N", 2),   # a minute after its contact: near
               book_record("Q1CC", "20240402", "1201", "N", 3),   # matched
               book_record("Q1CC", "20240402", "1202", "N", 4),   # close to a contact QRZ holds: near
               book_record("Q1DD", "20240403", "0900", "N", 5),   # two contacts of one key: ambiguous
               book_record("Q1JJ", "20240404", "1500", "N", 6),   # same day
               book_record("Q1EE", "20240405", "0800", "N", 7),   # not in the log
               book_record("Q1FF", "20240410", "0700", "N", 8),   # not in the log, newer
               book_record("Q1HH", "20240407", "1000", "N", 9)]   # its contact is in the trash
    service.script({"qrz": {"books": {KEY: {"call": "SO9XKW", "records": records}}}})
    r = Runner(os.path.join(root, "compare"), env=service_env(service))
    try:
        ok(r, INIT)
        check(error(r, {"command": "qrz_compare"}).startswith("Connect a QRZ logbook first"), "no logbook yet")
        ok(r, {"command": "set_qrz", "call": "SO9XKW", "key": KEY})
        values = [qso("SO9XKW", "Q1AA", "2024-04-01T10:00:00Z"), qso("SO9XKW", "Q1BB", "2024-04-01T12:01:00Z"),
                  qso("SO9XKW", "Q1CC/P", "2024-04-02T12:01:30Z"), qso("SO9XKW", "Q1DD", "2024-04-03T09:00:10Z"),
                  qso("SO9XKW", "Q1DD", "2024-04-03T09:00:40Z"), qso("SO9XKW", "Q1JJ", "2024-04-04T08:00:00Z"),
                  qso("SO9XKW", "Q1GG", "2024-04-20T08:00:00Z"), qso("SO9XKW", "Q1HH", "2024-04-07T10:00:00Z"),
                  qso("Q9ZZZ", "Q1AA", "2024-04-01T10:00:00Z")]
        ids = ok(r, {"fixture": "append", "qsos": values})
        a, b, c, d1, d2, j, g, h, other = ids
        ok(r, {"command": "trash_contacts", "selection": {"ids": [h]}})
        check(error(r, {"command": "qrz_import_missing"}) == "Compare the log with QRZ first.", "compare first")

        report = ok(r, {"command": "qrz_compare"})
        check(len(report) == 21, "the report's keys: %s" % sorted(report))
        counts = {k: report[k] for k in ("books", "remote", "matched", "confirmed", "newly_confirmed", "close_count",
                                         "same_day_count", "not_in_log_count", "ambiguous", "near_only", "unreadable",
                                         "other_station", "expected")}
        check(counts == {"books": ["SO9XKW"], "remote": 9, "matched": 2, "confirmed": 1, "newly_confirmed": 1,
                         "close_count": 1, "same_day_count": 1, "not_in_log_count": 2, "ambiguous": 2, "near_only": 1,
                         "unreadable": 0, "other_station": 1, "expected": 9}, "counts: %s" % counts)
        near = report["near"]
        check(len(near) == 1 and near[0]["id"] == b and near[0]["minutes"] == 1 and near[0]["differs"] == ["time"]
              and "kind" not in near[0], "near: %s" % near)
        check(len(near[0]) == 11, "a row outside close has no kind: %s" % near)
        close = report["close"]
        check(len(close) == 1 and close[0]["id"] == c and close[0]["kind"] == "near" and close[0]["minutes"] == 1
              and close[0]["there_utc"] == "2024-04-02T12:02:00Z" and close[0]["differs"] == ["time"],
              "close: %s" % close)
        same = report["same_day"]
        check(len(same) == 1 and same[0]["id"] == j and same[0]["minutes"] == 420, "same day: %s" % same)
        first_of_group = values[3 if d1 < d2 else 4]["start_utc"]  # the group is in id order
        check(report["ambiguous_list"] == [{"call": "Q1DD", "band": "20m", "start_utc": first_of_group,
                                            "mode": "CW", "here": 2, "there": 1, "ids": sorted([d1, d2])}],
              "ambiguous: %s" % report["ambiguous_list"])
        check([(x["call"], x["start_utc"]) for x in report["not_in_log"]] ==
              [("Q1FF", "2024-04-10T07:00:00Z"), ("Q1EE", "2024-04-05T08:00:00Z")],
              "not in log, newest first: %s" % report["not_in_log"])
        check(report["not_in_log"][0] == {"station": "SO9XKW", "call": "Q1FF", "start_utc": "2024-04-10T07:00:00Z",
                                          "band": "20m", "mode": "CW"}, "missing row")
        check(report["not_in_qrz"] == [g] and report["missing_closest"] == [], "not in QRZ: %s" % report["not_in_qrz"])
        check("CALL:Q1GG,MAX:250,AFTERLOGID:0" in options_sent(service), "call search for the lone contact")
        (text,), = db_rows(r, "SELECT json FROM meta WHERE id='qrz_logbook_receipts_v1'")
        receipts = json.loads(text)
        check(sorted(receipts) == sorted([a, c]) and receipts[a]["confirmed"] and not receipts[c]["confirmed"],
              "receipts of the matched contacts: %s" % receipts)
        check(receipts[c]["fingerprint"] == fingerprint(values[2]), "fingerprint of the matched contact")
        marks = ok(r, {"command": "rows", "page": "active", "sort": "time", "limit": 50})["confirmations"]
        check(marks == {a: ["QRZ"]}, "rows mark the confirmed contact QRZ: %s" % marks)
        again = ok(r, {"command": "qrz_compare"})
        check(again["confirmed"] == 1 and again["newly_confirmed"] == 0, "confirmed again, not newly")

        check(error(r, {"command": "qrz_import_missing", "activity": "00000000-0000-4000-8000-000000000009"}) ==
              "there is no such work profile", "unknown activity")
        check(ok(r, {"command": "qrz_import_missing"}) == {"added": 2}, "the failed import took nothing")
        check(ok(r, {"command": "qrz_import_missing"}) == {"added": 0}, "the second import adds nothing")
        check(ok(r, {"command": "qrz_import_missing", "close_kinds": ["bare", "same_day"]}) == {"added": 0},
              "no close record of those kinds")
        check(ok(r, {"command": "qrz_import_missing", "close_kinds": ["near"]}) == {"added": 1}, "the near record")
        check(ok(r, {"command": "qrz_import_missing", "close_kinds": ["near"]}) == {"added": 0}, "taken once")
        live = [json.loads(row[0]) for row in db_rows(r, "SELECT stored_text(json) FROM views")]
        starts = sorted(v["variants"][0]["change"]["qso"]["start_utc"] for v in live
                        if not v.get("deleted") and v["variants"][0]["change"].get("qso", {}).get("call", "")[:4] in
                        ("Q1EE", "Q1FF", "Q1CC"))
        check(starts == ["2024-04-02T12:01:30Z", "2024-04-02T12:02:00Z", "2024-04-05T08:00:00Z",
                         "2024-04-10T07:00:00Z"], "imported contacts: %s" % starts)
        report = ok(r, {"command": "qrz_compare"})
        check(report["not_in_log_count"] == 0 and report["close_count"] == 0, "nothing left to import")
    finally:
        r.close()


def main():
    service = UpdateService()
    try:
        qrz_key_check(service, os.path.join(service.dir, "key"))
        qrz_confirmation(service, os.path.join(service.dir, "confirm"))
        spares(service, service.dir)
        comparison(service, service.dir)
        eqsl_accounts(os.path.join(service.dir, "accounts"))
        concurrent_eqsl_accounts(os.path.join(service.dir, "two"))
    finally:
        service.close()
    return outcome("qrz_logbook_runner_test")


if __name__ == "__main__":
    sys.exit(main())
