"""LoTW accounts, the TQSL choice, what waits and the upload through TQSL, through the request runner with a
stand-in TQSL program (tools/tests/tqsl/tqsl_standin.py) and a station data file in TQSL's format found
through TQSLDIR. usage: lotw_runner_test.py RUNNER"""
import datetime
import glob
import json
import os
import shutil
import sqlite3
import tempfile

from service_support import Runner, UpdateService, check, db_rows as rows, error, ok, outcome as finish

HERE = os.path.dirname(os.path.abspath(__file__))
TQSL_DIR = os.path.join(HERE, "tqsl")
# The service and TQSL time bound the runner is given: short, so that the cases that run into it
# end soon, yet long enough for a stand-in TQSL to start on a loaded machine.
LIMIT_S = 5


def contact(station, call, start, freq=None, mode="CW", submode=None, fields=None):
    q = {"station_callsign": station, "operator": station.strip().upper(), "call": call, "start_utc": start,
         "band": "20m", "mode": mode, "frequency_hz": freq}
    if submode:
        q["submode"] = submode
    if fields:
        q["fields"] = fields
    return q


def fields_of(runner, qso):
    view = json.loads(rows(runner, "SELECT stored_text(json) FROM views WHERE id=?", (qso,))[0][0])
    return view["variants"][0]["change"]["qso"].get("fields", {})


class Standin:
    def __init__(self, root):
        self.dir = os.path.join(root, "standin")
        os.makedirs(self.dir)
        self.program = os.path.join(self.dir, "tqsl")
        shutil.copy(os.path.join(TQSL_DIR, "tqsl_standin.py"), self.program)
        os.chmod(self.program, 0o755)

    def control(self, **values):
        with open(os.path.join(self.dir, "control.json"), "w") as f:
            json.dump(values, f)

    def runs(self):
        try:
            with open(os.path.join(self.dir, "runs.jsonl")) as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []


def main():
    root = tempfile.mkdtemp(prefix="vantrel-lotw-test-")
    tmp = os.path.join(root, "tmp")
    os.makedirs(tmp)
    standin = Standin(root)
    service = UpdateService()
    env = {"TQSLDIR": TQSL_DIR, "TQSL_STANDIN_DIR": standin.dir, "TMPDIR": tmp, "VANTREL_SERVICE_TIMEOUT_S": str(LIMIT_S),
           "VANTREL_LOTW_ENDPOINT": "https://127.0.0.1:%d" % service.port, "VANTREL_EXTRA_CA": service.ca}
    a = Runner(os.path.join(root, "a"), env=env)
    swl = Runner(os.path.join(root, "swl"), env=env)
    today = datetime.datetime.now(datetime.timezone.utc).strftime("%Y%m%d")
    try:
        ok(a, {"command": "init", "name": "A", "join_device": False})

        # ---- Accounts ----
        check(error(a, {"command": "set_lotw", "user": "Q1.AAA", "password": ""}) ==
              "Enter the LoTW login — usually your callsign.", "the login is checked first")
        check(error(a, {"command": "set_lotw", "user": "Q1AAA", "password": "x" * 129}) == "Enter the LoTW password.",
              "129 bytes of password")
        ok(a, {"command": "set_lotw", "user": " q1aaa ", "password": "x" * 128})
        ok(a, {"command": "set_lotw", "user": "Q2BBB", "password": "   "})
        check(ok(a, {"command": "lotw_accounts"}) == [{"since": "", "user": "Q1AAA"}, {"since": "", "user": "Q2BBB"}],
              "accounts listed trimmed and upper-cased, no secret")
        stored = json.loads(rows(a, "SELECT json FROM meta WHERE id='lotw_accounts_v1'")[0][0])
        old_secret = stored["Q1AAA"]["secret"]
        # A stored mark survives a new password.
        stored["Q1AAA"]["since"] = "2024-01-01 00:00:00"
        stored["Q1AAA"]["extra"] = 1
        with sqlite3.connect(os.path.join(a.data, "vantrel.sqlite3")) as c:
            c.execute("UPDATE meta SET json=? WHERE id='lotw_accounts_v1'", (json.dumps(stored),))
        ok(a, {"command": "set_lotw", "user": "Q1AAA", "password": "new"})
        after = json.loads(rows(a, "SELECT json FROM meta WHERE id='lotw_accounts_v1'")[0][0])
        check(after["Q1AAA"]["since"] == "2024-01-01 00:00:00" and after["Q1AAA"]["secret"] != old_secret,
              "a new password keeps since under a new secret: %r" % after)
        ok(a, {"command": "clear_lotw", "user": "q2bbb"})
        check(len(ok(a, {"command": "lotw_accounts"})) == 2, "clear_lotw takes the stored form only")
        ok(a, {"command": "clear_lotw", "user": "Q2BBB"})
        check([r["user"] for r in ok(a, {"command": "lotw_accounts"})] == ["Q1AAA"], "cleared")

        # ---- What waits, with TQSL not found ----
        ids = ok(a, {"fixture": "append", "qsos": [
            contact("Q1AAA", "Q9AA", "2024-05-01T10:00:00.250Z", 14074000, mode="MFSK", submode="FT4",
                    fields={"PROP_MODE": "SAT", "SAT_NAME": "AO-7", "COMMENT_X": "not sent"}),
            contact("Q1AAA", "Q9AB", "2024-05-01T11:00:00Z", 7000000),
            contact("Q1AAA", "Q9AC", "2024-05-01T12:00:00Z", fields={"LOTW_QSL_SENT": " y "}),
            contact("Q1AAA", "Q9AD", "2024-05-01T12:30:00Z", fields={"LOTW_QSL_SENT": "Yes"}),
            contact("Q2BBB", "Q9BA", "2024-05-02T10:00:00Z"),
            contact("Q3CCC", "Q9CA", "2024-05-03T10:00:00Z"),
            contact("Q4DDD", "Q9DA", "2024-05-04T10:00:00Z"),
        ]})
        ok(a, {"command": "set_tqsl", "path": os.path.join(root, "nowhere")})
        view = ok(a, {"command": "lotw_sending"})
        check(view["tqsl"] is None and view["chosen"] == os.path.join(root, "nowhere"), "a chosen path that is not there")
        check(error(a, {"command": "lotw_send", "locations": {}}) ==
              "TQSL was not found. Install it from the ARRL website or choose the program in Settings → LoTW.",
              "not found even when nothing is to go")

        ok(a, {"command": "set_tqsl", "path": "  " + standin.program + " "})
        view = ok(a, {"command": "lotw_sending"})
        check(view["tqsl"] == standin.program and view["chosen"] == standin.program, "the chosen stand-in: %r" % view)
        check(view["locations"] == [{"call": "Q1AAA", "name": "Home"}, {"call": "Q2BBB", "name": "; rm -rf ~"},
                                    {"call": "Q3CCC", "name": "Field & Park"},
                                    {"call": "Q3CCC", "name": "Club &lt;A&gt;"}],
              "locations in file order, unescaped with &amp; last: %r" % view["locations"])
        check(view["calls"] == [{"call": "Q1AAA", "location": "Home", "waiting": 3},
                                {"call": "Q2BBB", "location": "; rm -rf ~", "waiting": 1},
                                {"call": "Q3CCC", "location": None, "waiting": 1},
                                {"call": "Q4DDD", "location": None, "waiting": 1}],
              "one proposal per callsign: %r" % view["calls"])

        # ---- Upload: exit 0 ----
        standin.control(exit=0, stderr=["all fine"])
        sent = ok(a, {"command": "lotw_send", "locations": {"Q1AAA": "Home", "Q2BBB": "; rm -rf ~", "Q3CCC": "   "}})
        check(sent == [{"call": "Q1AAA", "error": None, "location": "Home", "sent": 3, "skipped": False},
                       {"call": "Q2BBB", "error": None, "location": "; rm -rf ~", "sent": 1, "skipped": False}],
              "rows: %r" % sent)
        runs = standin.runs()
        check(len(runs) == 2, "two runs")
        first = runs[0]
        check(first["args"][:7] == ["-d", "-q", "-u", "-a", "compliant", "-l", "Home"] and len(first["args"]) == 8,
              "arguments: %r" % first["args"])
        check(runs[1]["args"][6] == "; rm -rf ~", "a location is one argument")
        path = first["args"][7]
        check(os.path.dirname(path) == tmp and os.path.basename(path).startswith("vantrel-lotw-") and
              path.endswith(".adi"), "the file's place and name: %s" % path)
        check(first["mode"] == 0o600, "mode 0600: %o" % first.get("mode", 0))
        check(first["stdin_null"] is True, "standard input is the null device")
        # One line per contact, in contact id order.
        lines = first["content"].split("\n")
        check(lines[:2] == ["vantrel → LoTW", "<PROGRAMID:7>vantrel<EOH>"] and lines[-1] == "", "file header")
        check(sorted(lines[2:-1]) == [
            "<CALL:4>Q9AA<QSO_DATE:8>20240501<TIME_ON:6>100000<BAND:3>20m<MODE:4>MFSK<SUBMODE:3>FT4"
            "<FREQ:6>14.074<PROP_MODE:3>SAT<SAT_NAME:4>AO-7<EOR>",
            "<CALL:4>Q9AB<QSO_DATE:8>20240501<TIME_ON:6>110000<BAND:3>20m<MODE:2>CW<FREQ:1>7<EOR>",
            "<CALL:4>Q9AD<QSO_DATE:8>20240501<TIME_ON:6>123000<BAND:3>20m<MODE:2>CW<EOR>"],
            "file content: %r" % first["content"])
        check(glob.glob(os.path.join(tmp, "vantrel-lotw-*")) == [], "the files are gone")
        f = fields_of(a, ids[0])
        check(f.get("LOTW_QSL_SENT") == "Y" and f.get("LOTW_QSLSDATE") == today, "marked sent: %r" % f)
        check(fields_of(a, ids[3]).get("LOTW_QSL_SENT") == "Y", "a longer word was waiting and is now marked")
        check("LOTW_QSLSDATE" not in fields_of(a, ids[2]), "the contact already marked was not touched")
        upload = json.loads(rows(a, "SELECT json FROM meta WHERE id='lotw_upload_v1'")[0][0])
        check(upload["locations"] == {"Q1AAA": "Home", "Q2BBB": "; rm -rf ~"} and upload["tqsl"] == standin.program,
              "locations kept: %r" % upload)

        # ---- exit 2 with standard error; the choice is then proposed ----
        standin.control(exit=2, stderr=["signing", "LoTW says no  ", "   ", ""])
        sent = ok(a, {"command": "lotw_send", "locations": {"Q3CCC": "Field & Park"}})
        check(sent == [{"call": "Q3CCC", "error": "LoTW rejected the file (LoTW says no)", "location": "Field & Park",
                        "sent": 0, "skipped": False}], "exit 2: %r" % sent)
        check("LOTW_QSL_SENT" not in fields_of(a, ids[5]), "nothing marked on exit 2")
        calls = {c["call"]: c for c in ok(a, {"command": "lotw_sending"})["calls"]}
        check(calls["Q3CCC"]["location"] == "Field & Park" and "Q1AAA" not in calls, "stored choice proposed: %r" % calls)
        standin.control(exit=4)
        sent = ok(a, {"command": "lotw_send", "locations": {"Q3CCC": "Field & Park"}})
        check(sent[0]["error"] == "TQSL error", "exit 4 without standard error: %r" % sent)

        # ---- exit 8: TQSL signed nothing, so nothing is marked ----
        standin.control(exit=8, stderr=["TQSL Version 2.6.5 [unknown]",
                                        "There are no valid callsign certificates for callsign Q3CCC in entity -NONE-.",
                                        "Signing aborted.", "No records to upload", "Final Status: No QSOs written(8)"])
        sent = ok(a, {"command": "lotw_send", "locations": {"Q3CCC": "Field & Park"}})
        check(sent == [{"call": "Q3CCC", "location": "Field & Park", "sent": 0, "skipped": False,
                        "error": "TQSL has no valid certificate for Q3CCC — add it in TQSL first (There are no valid "
                                 "callsign certificates for callsign Q3CCC in entity -NONE-.)"}],
              "exit 8 without a certificate: %r" % sent)
        check("LOTW_QSL_SENT" not in fields_of(a, ids[5]), "nothing marked without a certificate")
        standin.control(exit=8, stderr=["No records to upload", "Final Status: No QSOs written(8)"])
        sent = ok(a, {"command": "lotw_send", "locations": {"Q3CCC": "Field & Park"}})
        check(sent[0]["error"] == "TQSL signed none of these contacts (Final Status: No QSOs written(8))" and
              sent[0]["sent"] == 0, "exit 8 with nothing signed: %r" % sent)
        check("LOTW_QSL_SENT" not in fields_of(a, ids[5]), "nothing marked when nothing was signed")

        # ---- exit 9: skipped, marked ----
        standin.control(exit=9)
        sent = ok(a, {"command": "lotw_send", "locations": {"Q3CCC": "Field & Park"}})
        check(sent == [{"call": "Q3CCC", "error": None, "location": "Field & Park", "sent": 1, "skipped": True}],
              "exit 9: %r" % sent)
        check(fields_of(a, ids[5]).get("LOTW_QSL_SENT") == "Y", "exit 9 marks")

        # ---- a TQSL that does not end ----
        standin.control(exit=0, stderr=["waiting for a password"], delay=30)
        before = len(standin.runs())
        sent = ok(a, {"command": "lotw_send", "locations": {"Q4DDD": "Home"}})
        check(sent == [{"call": "Q4DDD", "location": "Home", "sent": 0, "skipped": False,
                        "error": "TQSL did not finish within %d s and was stopped (waiting for a password)" % LIMIT_S}],
              "stopped: %r" % sent)
        check(len(standin.runs()) == before + 1, "it did run")
        check("LOTW_QSL_SENT" not in fields_of(a, ids[6]), "nothing marked when stopped")
        check(glob.glob(os.path.join(tmp, "vantrel-lotw-*")) == [], "the file of a stopped run is gone")

        # ---- two groups, TQSL unusable after the first ----
        more = ok(a, {"fixture": "append", "qsos": [contact("Q5EEE", "Q9EA", "2024-05-05T10:00:00Z")]})
        standin.control(exit=0, drop_exec=True)
        message = error(a, {"command": "lotw_send", "locations": {"Q4DDD": "Home", "Q5EEE": "Home"}})
        check(message == "Cannot run TQSL: Permission denied", "the start failure: %r" % message)
        check(fields_of(a, ids[6]).get("LOTW_QSL_SENT") == "Y", "the first group's contacts are kept as sent")
        check("LOTW_QSL_SENT" not in fields_of(a, more[0]), "the second group waits")
        upload = json.loads(rows(a, "SELECT json FROM meta WHERE id='lotw_upload_v1'")[0][0])
        check(upload["locations"].get("Q4DDD") == "Home", "the locations were saved too: %r" % upload)
        check(glob.glob(os.path.join(tmp, "vantrel-lotw-*")) == [], "no file left when TQSL cannot start")
        os.chmod(standin.program, 0o755)

        # ---- the confirmation download ----
        def adif(name, value):
            return "<%s:%d>%s" % (name, len(value.encode()), value)

        def report(mark, records):
            head = "ARRL Logbook of the World Status Report\n" + (adif("APP_LoTW_LASTQSL", mark) if mark else "")
            return head + "\n<eoh>\n" + "".join(
                adif("CALL", c) + adif("QSO_DATE", "20240501") + adif("TIME_ON", t) + adif("BAND", "20M") +
                adif("MODE", "CW") + adif("STATION_CALLSIGN", "Q1AAA") + adif("QSLRDATE", "20240601") +
                adif("APP_LoTW_RXQSL", "2024-06-01 12:00:00") + "<eor>\n" for c, t in records)

        ok(a, {"command": "clear_lotw", "user": "Q1AAA"})
        ok(a, {"command": "set_lotw", "user": "Q1AAA", "password": "new"})
        service.script({"queue": [{"body": report("2024-06-01 12:00:00", [("Q9AB", "1130"), ("Q9ZZ", "1000")])}]})
        got = ok(a, {"command": "lotw_receive"})
        check(got == {"already": 0, "confirmations": 2, "confirmed": 1, "loose": [], "unreadable": [],
                      "unpaired": [{"band": "20M", "call": "Q9ZZ", "mode": "CW", "start_utc": "2024-05-01T10:00:00Z",
                                    "station": "Q1AAA"}]}, "first download: %r" % got)
        path = service.paths()[-1]
        check(path.startswith("/lotwuser/lotwreport.adi?login=Q1AAA&password=new&qso_query=1&qso_qsl=yes"
                              "&qso_qsldetail=yes&qso_qslsince=1900-01-01"), "first query: %s" % path)
        f = fields_of(a, ids[1])
        check(f.get("LOTW_QSL_RCVD") == "Y" and f.get("LOTW_QSLRDATE") == "20240601", "confirmed: %r" % f)
        check(ok(a, {"command": "lotw_accounts"}) == [{"since": "2024-06-01 12:00:00", "user": "Q1AAA"}],
              "the header's mark is kept as since")
        service.script({"queue": [{"body": report(None, [("Q9AB", "1130")])}]})
        again = ok(a, {"command": "lotw_receive"})
        check(again["confirmations"] == 0 and again["already"] == 0 and again["confirmed"] == 0,
              "an old record is not counted again: %r" % again)
        check(service.paths()[-1].endswith("&qso_qslsince=2024-06-01+12%3A00%3A00"), "the mark sent: %s" %
              service.paths()[-1])
        service.script({"queue": [{"body": "<html><body>Username/password incorrect</body></html>"}]})
        check(error(a, {"command": "lotw_receive", "everything": True}) ==
              "LoTW did not accept the login Q1AAA or the password. Check them in Settings → LoTW.", "wrong password")
        check(service.paths()[-1].endswith("qso_qslsince=1900-01-01"), "everything asks from the beginning")
        # LoTW reached, its report still coming when the time runs out: told as too slow.
        service.script({"queue": [{"size": 4096, "stall": 3 * LIMIT_S}]})
        check(error(a, {"command": "lotw_receive"}) == "LoTW did not answer within %d s. Try again." % LIMIT_S,
              "a report still coming at the time bound")

        # ---- a listener's logbook ----
        ok(swl, {"command": "init", "name": "SWL", "join_device": False, "listener": True})
        ok(swl, {"command": "set_tqsl", "path": standin.program})
        ok(swl, {"fixture": "append", "qsos": [contact("Q6SWL", "Q1AAA", "2024-05-01T10:00:00Z")]})
        standin.control(exit=0)
        before = len(standin.runs())
        message = error(swl, {"command": "lotw_send", "locations": {"Q6SWL": "Home"}})
        check(message is not None and message.startswith("Not in a listener's logbook"), "listener: %r" % message)
        check(len(standin.runs()) == before, "TQSL never ran for the listener")
    finally:
        a.close()
        swl.close()
        service.close()
    shutil.rmtree(root, ignore_errors=True)
    return finish("lotw_runner_e2e")


if __name__ == "__main__":
    raise SystemExit(main())
