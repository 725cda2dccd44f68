#!/usr/bin/python3
"""Callsign lookup through vantrel-request against HTTPS stand-ins of the QRZ XML and HamQTH
XML services on loopback (tools/tests/update_service.py, a certificate made for this run).

    lookup_runner_test.py <vantrel-request>
"""
import json
import os
import sqlite3
import sys
import time
from datetime import datetime, timedelta, timezone

RUNNER = sys.argv[1]
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from service_support import Runner, UpdateService  # noqa: E402
from service_support import check, outcome  # noqa: E402
INIT = {"command": "init", "name": "PC", "join_device": False}


PASSWORD = " pw x"

QRZ_KEY = "<?xml version=\"1.0\"?><QRZDatabase version=\"1.34\"><Session><Key>%s</Key></Session></QRZDatabase>"
QRZ_ERROR = "<?xml version=\"1.0\"?><QRZDatabase version=\"1.34\"><Session><Error>%s</Error></Session></QRZDatabase>"
QRZ_RECORD = ("<?xml version=\"1.0\"?><QRZDatabase version=\"1.34\"><Callsign><call>%s</call><fname>%s</fname>"
              "<name>Kowalski</name><addr2>%s</addr2><grid>%s</grid><country>Poland</country><dxcc>269</dxcc>"
              "<cqzone>15</cqzone><ituzone>28</ituzone></Callsign><Session><Key>k</Key></Session></QRZDatabase>")
HAM_SESSION = "<?xml version=\"1.0\"?><HamQTH version=\"2.8\"><session><session_id>%s</session_id></session></HamQTH>"
HAM_RECORD = ("<?xml version=\"1.0\"?><HamQTH version=\"2.8\"><search><callsign>%s</callsign><nick>Jan</nick>"
              "<qth>Gdynia</qth><grid>JO94hm</grid></search></HamQTH>")


def xml(body, **extra):
    answer = {"status": 200, "type": "text/xml; charset=utf-8", "body": body}
    answer.update(extra)
    return answer


def age_cached_entry(data, call, days):
    """Moves the cached profile of `call` back by `days` days, as a month-old entry would stand."""
    db = sqlite3.connect(os.path.join(data, "vantrel.sqlite3"), timeout=10)
    try:
        key = "lookup_cache/" + call
        row = db.execute("SELECT json FROM meta WHERE id=?", (key,)).fetchone()
        entry = json.loads(row[0])
        then = datetime.now(timezone.utc) - timedelta(days=days)
        entry["profile"]["observed_at"] = then.strftime("%Y-%m-%dT%H:%M:%SZ")
        db.execute("UPDATE meta SET json=? WHERE id=?", (json.dumps(entry, separators=(",", ":")), key))
        db.commit()
        return entry["profile"]["observed_at"]
    finally:
        db.close()


def cached_observed_at(data, call):
    db = sqlite3.connect(os.path.join(data, "vantrel.sqlite3"), timeout=10)
    try:
        row = db.execute("SELECT json FROM meta WHERE id=?", ("lookup_cache/" + call,)).fetchone()
        return json.loads(row[0])["profile"]["observed_at"] if row else None
    finally:
        db.close()


def later_phases(service, data, env, outputs):
    """The fetch's limits through a lookup, month-old cache entries, both services failing, the
    Polish texts and a keychain that lost the password."""
    def queue(*answers):
        service.script({"queue": list(answers), "default": {"status": 500, "body": "unscripted"}})

    def runner(english=True, extra_env=None):
        r = Runner(data, english=english, env=extra_env if extra_env is not None else env)

        def send(value):
            events, outcome = r.send(value)
            outputs.append(json.dumps(outcome, ensure_ascii=False))
            return events, outcome
        return r, send

    set_qrz = {"command": "set_lookup", "provider": "qrz", "username": "sp1abc", "password": PASSWORD}
    set_ham = {"command": "set_lookup", "provider": "ham_qth", "username": "sp1abc", "password": PASSWORD}

    # Polish texts; the accounts set here survive this run, their passwords (memory store) do not.
    r, send = runner(english=False)
    try:
        check(send({"command": "lookup", "call": "  "})[1] == {"error": "podaj znak do wyszukania"}, "blank call (pl)")
        check(send({"command": "lookup", "call": "SP0NEW"})[1] == {"error": "nie skonfigurowano uzupełniania danych"},
              "no account (pl)")
        send(set_qrz)
        queue({"status": 200, "type": "text/xml", "body": QRZ_KEY % "p1", "delay": 9})
        started = time.monotonic()
        _, out = send({"command": "lookup", "call": "SP0SLOW"})
        took = time.monotonic() - started
        check(out == {"error": "nie udało się połączyć z qrz.com: usługa nie odpowiedziała w ciągu 8 s"},
              "slow answer (pl): %s" % out)
        check(7.5 <= took <= 9.5, "the slow answer fails after about 8 s (%.1f s)" % took)
        # The answer began in time and was still coming at the bound: the service was reached.
        queue({"status": 200, "type": "text/xml", "size": 4096, "stall": 10})
        _, out = send({"command": "lookup", "call": "SP0STALL"})
        check(out == {"error": "qrz.com nie odpowiedział w ciągu 8 s. Spróbuj ponownie."}, "stalled answer (pl): %s" % out)
        queue(xml(QRZ_KEY % "p2"), {"status": 200, "type": "text/xml", "size": 2 * 1024 * 1024})
        _, out = send({"command": "lookup", "call": "SP0BIG"})
        check(out == {"error": "nie udało się połączyć z qrz.com: odpowiedź usługi jest większa niż 1 MiB"},
              "2 MiB answer (pl): %s" % out)
    finally:
        r.close()

    # A new process with an empty memory keychain: the stored account's password is gone.
    r, send = runner(english=False)
    try:
        _, out = send({"command": "lookup", "call": "SP0KEY"})
        check(out == {"error": "zapisane hasło usługi qrz.com zniknęło z magazynu kluczy; połącz ją ponownie"},
              "missing password (pl): %s" % out)
    finally:
        r.close()
    r, send = runner()
    try:
        _, out = send({"command": "lookup", "call": "SP0KEY"})
        check(out == {"error": "the saved password for qrz.com is missing from the keychain; connect the service "
                               "again"}, "missing password: %s" % out)
    finally:
        r.close()

    # Without the extra CA the stand-in's certificate is refused.
    no_ca = {k: v for k, v in env.items() if k != "VANTREL_EXTRA_CA"}
    r, send = runner(extra_env=no_ca)
    try:
        send(set_qrz)
        before = len(service.paths())
        queue(xml(QRZ_KEY % "c1"))
        _, out = send({"command": "lookup", "call": "SP0CA"})
        check(out.get("error", "").startswith("could not connect to qrz.com: "), "certificate refused: %s" % out)
        check(len(service.paths()) == before, "no request got through an unverified connection")
    finally:
        r.close()

    r, send = runner()
    try:
        send(set_qrz)
        send(set_ham)
        # A 31-day-old entry is asked again and replaced.
        old = age_cached_entry(data, "SP1ABC", 31)
        queue(xml(QRZ_KEY % "m1"), xml(QRZ_RECORD % ("SP1ABC", "Janek", "Gdańsk", "JO94ab")))
        _, out = send({"command": "lookup", "call": "SP1ABC"})
        p = out.get("ok", {})
        check(p.get("cached") is False and (p.get("profile") or {}).get("name") == "Janek", "31 days: %s" % out)
        check(cached_observed_at(data, "SP1ABC") not in (None, old), "the old entry is replaced")

        # Both services fail: a 40-day-old entry answers, marked cached.
        old = age_cached_entry(data, "SP1ABC", 40)
        queue(xml(QRZ_ERROR % "Internal trouble"), {"status": 503, "body": "down"})
        _, out = send({"command": "lookup", "call": "SP1ABC"})
        p = out.get("ok", {})
        check(p.get("cached") is True and (p.get("profile") or {}).get("name") == "Janek"
              and p["profile"].get("observed_at") == old, "both fail, stale entry: %s" % out)
        check(cached_observed_at(data, "SP1ABC") == old, "the stale entry stays as it was")
        # Without an entry: the first account's (QRZ's) error.
        queue(xml(QRZ_ERROR % "Internal trouble"), {"status": 503, "body": "down"})
        _, out = send({"command": "lookup", "call": "SP0NONE"})
        check(out == {"error": "qrz.com: Internal trouble"}, "both fail, no entry: %s" % out)
        send({"command": "clear_lookup"})
    finally:
        r.close()


def main():
    service = UpdateService()
    data = os.path.join(service.dir, "data")
    env = {"VANTREL_QRZ_XML_ENDPOINT": "https://127.0.0.1:%d/qrz/xml/current/" % service.port,
           "VANTREL_HAMQTH_ENDPOINT": "https://127.0.0.1:%d/hamqth/xml.php" % service.port,
           "VANTREL_EXTRA_CA": service.ca}
    outputs = []
    r = Runner(data, env=env)

    def send(value):
        events, outcome = r.send(value)
        outputs.append(json.dumps(outcome, ensure_ascii=False))
        return events, outcome

    def queue(*answers):
        service.script({"queue": list(answers), "default": {"status": 500, "body": "unscripted"}})

    try:
        send(INIT)
        check(send({"command": "lookup", "call": "  "})[1] == {"error": "podaj znak do wyszukania"}, "blank call")
        check(send({"command": "lookup", "call": "sp1abc"})[1] == {"error": "data lookup is not set up"},
              "no account")
        # A wrong password stores nothing.
        queue(xml(QRZ_ERROR % "Username/password incorrect"))
        set_qrz = {"command": "set_lookup", "provider": "qrz", "username": " sp1abc ", "password": PASSWORD,
                   "verify": True}
        _, out = send(set_qrz)
        check(out == {"error": "qrz.com: Username/password incorrect"}, "wrong password: %s" % out)
        check(send({"command": "snapshot"})[1]["ok"]["lookups"] == [], "nothing stored after a refused sign-in")
        first_login = service.paths()[0]
        check(first_login == "/qrz/xml/current/?username=sp1abc;password=%20pw%20x;agent=Vantrel/0.38.0",
              "sign-in address: %s" % first_login)
        queue(xml(QRZ_KEY % "k0"))
        _, out = send(set_qrz)
        check(out.get("ok", {}).get("lookups") == [{"provider": "qrz", "username": "sp1abc"}], "stored: %s" % out)

        before = len(service.paths())
        queue(xml(QRZ_KEY % "k1"), xml(QRZ_RECORD % ("SP1ABC", "Jan", "Gdańsk", "jo94AB")))
        events, out = send({"command": "lookup", "call": "sp1abc/p"})
        p = out.get("ok", {})
        check(p.get("cached") is False and p["profile"]["provider"] == "qrz.com" and p["profile"]["name"] == "Jan"
              and p["profile"]["gridsquare"] == "JO94ab", "first lookup: %s" % out)
        check(events == [], "no change event after a lookup")
        paths = service.paths()[before:]
        check(len(paths) == 2 and paths[1] == "/qrz/xml/current/?s=k1&callsign=SP1ABC", "one sign-in, one query")
        before = len(service.paths())
        _, out = send({"command": "lookup", "call": "SP1ABC"})
        check(out.get("ok", {}).get("cached") is True and len(service.paths()) == before, "second from the cache")

        # An expired key: one new sign-in; refused again right after it: the error.
        queue(xml(QRZ_ERROR % "Session Timeout"), xml(QRZ_KEY % "k2"),
              xml(QRZ_RECORD % ("SP2XYZ", "Ewa", "Kraków", "KN09")))
        _, out = send({"command": "lookup", "call": "SP2XYZ"})
        check(out.get("ok", {}).get("profile", {}).get("name") == "Ewa", "after expiry: %s" % out)
        queue(xml(QRZ_ERROR % "Session Timeout"), xml(QRZ_KEY % "k3"), xml(QRZ_ERROR % "Invalid session key"))
        _, out = send({"command": "lookup", "call": "SP3XYZ"})
        check(out == {"error": "qrz.com rejects the session despite signing in"}, "refused twice: %s" % out)

        queue({"status": 404, "body": "gone"})
        _, out = send({"command": "lookup", "call": "SP4XYZ"})
        check("qrz.com" in out.get("error", "") and "404 Not Found" in json.dumps(out), "404: %s" % out)

        # Charsets: a declared ISO-8859-2, and a UTF-8 byte order mark over a wrong declaration.
        latin2 = (QRZ_RECORD % ("SP5XYZ", "\u0141ukasz", "\u0141\u00f3d\u017a", "JO91")).encode("iso-8859-2").hex()
        queue({"status": 200, "type": "text/xml; charset=ISO-8859-2", "hex": latin2})
        _, out = send({"command": "lookup", "call": "SP5XYZ"})
        check(out.get("ok", {}).get("profile", {}).get("qth") == "\u0141\u00f3d\u017a", "ISO-8859-2: %s" % out)
        bom = ("efbbbf" + (QRZ_RECORD % ("SP6XYZ", "\u0141ukasz", "Zakopane", "KN09")).encode().hex())
        queue({"status": 200, "type": "text/xml; charset=ISO-8859-2", "hex": bom})
        _, out = send({"command": "lookup", "call": "SP6XYZ"})
        check(out.get("ok", {}).get("profile", {}).get("name") == "\u0141ukasz", "byte order mark: %s" % out)
        queue({"status": 302, "headers": {"Location": "http://127.0.0.1:{port}/plain"}})
        _, out = send({"command": "lookup", "call": "SP7XYZ"})
        check("error" in out and "qrz.com" in out["error"], "redirect to http refused: %s" % out)

        # QRZ without a locator, HamQTH with one: both named.
        queue(xml(HAM_SESSION % "h0"))
        send({"command": "set_lookup", "provider": "ham_qth", "username": "sp1abc", "password": PASSWORD,
              "verify": True})
        queue(xml(QRZ_KEY % "k4"), xml(QRZ_RECORD % ("SP8XYZ", "Ola", "Sopot", "")),
              xml(HAM_SESSION % "s1"), xml(HAM_RECORD % "sp8xyz"))
        _, out = send({"command": "lookup", "call": "SP8XYZ"})
        prof = out.get("ok", {}).get("profile") or {}
        check(prof.get("provider") == "qrz.com + hamqth.com" and prof.get("gridsquare") == "JO94hm"
              and prof.get("name") == "Ola", "merged: %s" % out)
        # QRZ fails, HamQTH does not know the call.
        queue(xml(QRZ_ERROR % "Internal trouble"),
              xml("<HamQTH><session><error>Callsign not found</error></session></HamQTH>"))
        _, out = send({"command": "lookup", "call": "SP9XYZ"})
        check(out == {"ok": {"cached": False, "profile": None}}, "not found: %s" % out)

        _, out = send({"command": "move_lookup", "provider": "ham_qth", "earlier": True})
        check([a["provider"] for a in out["ok"]["lookups"]] == ["ham_qth", "qrz"], "moved: %s" % out)
        _, out = send({"command": "move_lookup", "provider": "qrz"})
        check(out == {"error": "invalid args `request` for command `desktop_request`: missing field `earlier`"},
              "missing earlier: %s" % out)
        _, out = send({"command": "clear_lookup", "provider": "qrz"})
        check([a["provider"] for a in out["ok"]["lookups"]] == ["ham_qth"], "cleared qrz: %s" % out)
        _, out = send({"command": "clear_lookup"})
        check(out["ok"]["lookups"] == [], "cleared all")
        _, out = send({"command": "lookup", "call": "sp1abc"})
        check(out.get("ok", {}).get("cached") is True, "a fresh cached call still answers: %s" % out)
        _, out = send({"command": "set_lookup", "provider": "QRZ", "username": "a", "password": "b"})
        check(out["error"].endswith("unknown variant `QRZ`, expected `qrz` or `ham_qth`"), "variant: %s" % out)
    finally:
        r.close()
    try:
        later_phases(service, data, env, outputs)
    finally:
        service.close()

    everything = "\n".join(outputs)
    for needle in (PASSWORD.strip(), "pw%20x"):
        check(needle not in everything, "the password is in no reply")
    for root, _, files in os.walk(data):
        for name in files:
            with open(os.path.join(root, name), "rb") as f:
                check(b"pw x" not in f.read(), "the password is in no data file (%s)" % name)
    return outcome("lookup runner")


if __name__ == "__main__":
    sys.exit(main())
