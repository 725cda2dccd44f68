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
        live = {row[0]: json.loads(row[1]).get("deleted") for row in db_rows(r, "SELECT id, json FROM views")}
        check(live.get(first) is False and live.get(second) is True, "the contact created first stays: %s" % live)
        check(error(r, {"command": "qrz_trash_spares", "groups": [["00000000-0000-4000-8000-000000000009"]]})
              == "QSO not found", "an unknown id fails")
    finally:
        r.close()


def main():
    service = UpdateService()
    try:
        qrz_key_check(service, os.path.join(service.dir, "key"))
        qrz_confirmation(service, os.path.join(service.dir, "confirm"))
        spares(service, service.dir)
        eqsl_accounts(os.path.join(service.dir, "accounts"))
        concurrent_eqsl_accounts(os.path.join(service.dir, "two"))
    finally:
        service.close()
    return outcome("qrz_logbook_runner_test")


if __name__ == "__main__":
    sys.exit(main())
