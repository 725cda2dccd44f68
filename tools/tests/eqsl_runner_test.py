"""The eQSL upload and inbox through the request runner against the HTTPS stand-in on loopback
(tools/tests/update_service.py), whose answers are eQSL's pages: the import result, the inbox page
linking its ADIF file, and the file. usage: eqsl_runner_test.py RUNNER"""
import datetime
import json
import os
import shutil
import tempfile

from service_support import Runner, UpdateService, check, db_rows as rows, error, ok, outcome as finish


def contact(station, call, start, mode="CW"):
    return {"station_callsign": station, "operator": station, "call": call, "start_utc": start, "band": "20m",
            "mode": mode, "frequency_hz": None}


def fields_of(runner, qso):
    view = json.loads(rows(runner, "SELECT stored_text(json) FROM views WHERE id=?", (qso,))[0][0])
    return view["variants"][0]["change"]["qso"].get("fields", {})


def result(n):
    return {"body": "<HTML><BODY>Result: %d out of %d records added<BR></BODY></HTML>" % (n, n)}


def adif(name, value):
    return "<%s:%d>%s" % (name, len(value), value)


def main():
    root = tempfile.mkdtemp(prefix="vantrel-eqsl-test-")
    service = UpdateService()
    env = {"VANTREL_EQSL_ENDPOINT": "https://127.0.0.1:%d" % service.port, "VANTREL_EXTRA_CA": service.ca}
    a = Runner(os.path.join(root, "a"), env=env)
    today = datetime.datetime.now(datetime.timezone.utc).strftime("%Y%m%d")
    try:
        ok(a, {"command": "init", "name": "A", "join_device": False})
        check(error(a, {"command": "eqsl_send"}) == "Add an eQSL account first in Settings → eQSL.", "no account")
        ok(a, {"command": "set_eqsl", "user": "q1aaa", "password": "pa ss&", "nickname": "Home QTH"})
        base = datetime.datetime(2024, 5, 1, tzinfo=datetime.timezone.utc)
        starts = [(base + datetime.timedelta(minutes=i)).strftime("%Y-%m-%dT%H:%M:%SZ") for i in range(120)]
        ids = ok(a, {"fixture": "append", "qsos": [contact("Q1AAA", "Q9A%d" % i, s) for i, s in enumerate(starts)] +
                     [contact("Q2BBB", "Q9ZZ", "2024-05-01T10:00:00Z")]})
        check(ok(a, {"command": "eqsl_waiting"}) == {"other_station": 1, "waiting": 120}, "waiting")

        # ---- 120 contacts in three uploads ----
        service.script({"queue": [result(50), result(50), result(20)]})
        events, out = a.send({"command": "eqsl_send"})
        check(out.get("ok") == {"added": 120, "duplicates": 0, "other_station": 1, "rejected": []}, "sent: %r" % out)
        posts = [json.loads(l) for l in open(os.path.join(service.dir, "requests.jsonl"))]
        posts = [p for p in posts if p["method"] == "POST"]
        check([p["path"] for p in posts] == ["/qslcard/ImportADIF.cfm"] * 3, "three uploads")
        check([p["body"].count("<EOR>") for p in posts] == [50, 50, 20], "batches of 50, 50, 20")
        body = posts[0]["body"]
        check('name="EQSL_USER"\r\n\r\nQ1AAA\r\n' in body and 'name="EQSL_PSWD"\r\n\r\npa ss&\r\n' in body and
              "<APP_EQSL_QTH_NICKNAME:8>Home QTH<EOR>" in body and "STATION_CALLSIGN" not in body,
              "the multipart form: %r" % body[:400])
        sign = [(e["payload"]["done"], e["payload"]["total"]) for e in events
                if e["event"] == "vantrel-progress" and e["payload"]["stage"] == "sign"]
        check(sign and sign[0] == (0, 120) and sign[-1] == (120, 120), "progress of stage sign: %r" % sign)
        marks = [fields_of(a, i) for i in ids[:120]]
        check(all(m.get("EQSL_QSL_SENT") == "Y" and m.get("EQSL_QSLSDATE") == today for m in marks),
              "every history marked sent today")
        check(ok(a, {"command": "eqsl_waiting"}) == {"other_station": 1, "waiting": 0}, "nothing waits")

        # ---- a batch with a bad record goes again one by one ----
        more = ok(a, {"fixture": "append", "qsos": [contact("Q1AAA", "Q8AA", "2024-06-01T10:00:00Z"),
                                                  contact("Q1AAA", "Q8BAD", "2024-06-01T11:00:00Z")]})
        service.script({"queue": [
            {"body": "Result: 1 out of 2 records added<BR>Warning: Bad record: unknown band<BR>"},
            result(1),
            {"body": "Result: 0 out of 1 records added<BR> Warning: Bad record: unknown band <BR>"}]})
        out = ok(a, {"command": "eqsl_send", "selection": {"ids": more}})
        check(out == {"added": 1, "duplicates": 0, "other_station": 0,
                      "rejected": [{"call": "Q8BAD", "id": more[1], "reason": "Warning: Bad record: unknown band"}]},
              "rejected row: %r" % out)
        check(fields_of(a, more[0]).get("EQSL_QSL_SENT") == "Y" and "EQSL_QSL_SENT" not in fields_of(a, more[1]),
              "only the accepted one is marked")

        # ---- a wrong password marks nothing ----
        service.script({"queue": [{"body": "<HTML>Error: No match on eQSL_User/eQSL_Pswd</HTML>"}]})
        check(error(a, {"command": "eqsl_send"}) ==
              "eQSL did not accept the user name or password. Check them in Settings → eQSL.", "wrong password")
        check("EQSL_QSL_SENT" not in fields_of(a, more[1]), "nothing marked after a refusal")

        # ---- the inbox ----
        cards = ok(a, {"fixture": "append", "qsos": [contact("Q1AAA", "Q7AA", "2024-07-01T10:00:00Z"),
                                                   contact("Q1AAA", "Q7BB", "2024-07-01T10:00:00Z"),
                                                   contact("Q1AAA", "Q7CC/P", "2024-07-01T10:00:00Z")]})
        inbox = "eQSL inbox<EOH>" + "".join(
            adif("CALL", c) + adif("QSO_DATE", "20240701") + adif("TIME_ON", t) + adif("BAND", "20M") +
            adif("MODE", "CW") + adif("EQSL_QSLRDATE", "20240702") + "<EOR>"
            for c, t in (("Q7AA", "1030"), ("Q7BB", "1031"), ("Q7CC", "1000")))
        page = ('<HTML>Your ADIF log file has been built.<BR><A HREF="downloadedfiles/inbox.adi">.ADI file</A>'
                "</HTML>")
        service.script({"queue": [{"body": page}, {"body": inbox}]})
        got = ok(a, {"command": "eqsl_receive"})
        check(got["cards"] == 3 and got["confirmed"] == 2 and got["already"] == 0, "received: %r" % got)
        check([u["call"] for u in got["unpaired"]] == ["Q7BB"], "31 minutes is unpaired: %r" % got["unpaired"])
        check(got["loose"] == [{"band": "20m", "card_call": "Q7CC", "logged_call": "Q7CC/P", "mode": "CW",
                                "start_utc": "2024-07-01T10:00:00Z"}], "the /P card is loose: %r" % got["loose"])
        f = fields_of(a, cards[0])
        check(f.get("EQSL_QSL_RCVD") == "Y" and f.get("EQSL_QSLRDATE") == "20240702", "confirmed: %r" % f)
        paths = [json.loads(l)["path"] for l in open(os.path.join(service.dir, "requests.jsonl"))][-2:]
        check(paths[0].startswith("/qslcard/DownloadInBox.cfm?UserName=Q1AAA&Password=pa+ss%26&HamOnly=1"
                                  "&QTHNickname=Home+QTH") and paths[1] == "/qslcard/downloadedfiles/inbox.adi",
              "inbox requests: %r" % paths)
        service.script({"queue": [{"body": page}, {"body": inbox}]})
        again = ok(a, {"command": "eqsl_receive"})
        check(again["confirmed"] == 0 and again["already"] == 2 and again["loose"] == [], "second run: %r" % again)
        service.script({"queue": [{"body": "<HTML>There are no log entries for this period</HTML>"}]})
        check(ok(a, {"command": "eqsl_receive"})["cards"] == 0, "an empty inbox")

        # ---- eQSL reached, its answer still coming when the time runs out: told as too slow ----
        slow = Runner(os.path.join(root, "slow"), english=False, env=dict(env, VANTREL_SERVICE_TIMEOUT_S="2"))
        try:
            ok(slow, {"command": "init", "name": "S", "join_device": False})
            ok(slow, {"command": "set_eqsl", "user": "q1aaa", "password": "p", "nickname": ""})
            late = ok(slow, {"fixture": "append", "qsos": [contact("Q1AAA", "Q6AA", "2024-08-01T10:00:00Z")]})
            too_slow = "eQSL nie odpowiedział w ciągu 2 s. Spróbuj ponownie."
            stalled = {"size": 4096, "stall": 5}
            for what, queue in (("eqsl_send", [stalled]), ("eqsl_receive", [stalled]),
                                ("eqsl_receive", [{"body": page}, stalled])):
                service.script({"queue": queue})
                message = error(slow, {"command": what})
                check(message == too_slow, "%s, %d answers: %r" % (what, len(queue), message))
            check("EQSL_QSL_SENT" not in fields_of(slow, late[0]), "nothing marked after a late answer")
        finally:
            slow.close()
    finally:
        a.close()
        service.close()
    shutil.rmtree(root, ignore_errors=True)
    return finish("eqsl_runner_e2e")


if __name__ == "__main__":
    raise SystemExit(main())
