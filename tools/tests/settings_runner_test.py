#!/usr/bin/python3
"""The update check and the file commands through vantrel-request.

    settings_runner_test.py <vantrel-request> update|dialogs

"update" runs the runner against the HTTPS stand-in of the update service on loopback
(tools/tests/update_service.py, a certificate made for this run); "dialogs" answers the save and
pick dialogs from an answer file and reads the record of what each dialog showed.
"""
import datetime
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

RUNNER = sys.argv[1]
GROUP = sys.argv[2]
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from service_support import Runner, UpdateService  # noqa: E402
from service_support import check, run_cases  # noqa: E402


INIT = {"command": "init", "name": "PC", "join_device": False}
TODAY = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d")
FIRST = "/v1/latest?v=0.38.0&os=linux&first=1"
LATER = "/v1/latest?v=0.38.0&os=linux"
NEWER = {"current": "0.38.0", "enabled": True, "latest": "0.39.0", "newer": True,
         "url": "https://vantrel.org/pobierz"}


def read(path):
    with open(path, "rb") as f:
        return f.read()


def update_check_flow(service):
    with tempfile.TemporaryDirectory() as data:
        env = {"VANTREL_UPDATE_ENDPOINT": service.endpoint, "VANTREL_EXTRA_CA": service.ca}
        r = Runner(data, env=env)
        _, out = r.send({"command": "check_update"})
        check(out == {"error": "device not initialized; run init"}, "check before init: %r" % out)
        check(service.paths() == [], "nothing asked before init")
        r.send(INIT)
        events, out = r.send({"command": "check_update"})
        check(service.paths() == [FIRST], "first check's query: %r" % service.paths())
        check(out == {"ok": NEWER}, "first check's view: %r" % out)
        check(events == [], "check_update raises no notification")
        state = os.path.join(data, "update-check.json")
        check(read(state) == ('{"enabled":true,"checked_on":"%s","announced":true,"latest":"0.39.0",'
                              '"url":"https://vantrel.org/pobierz"}' % TODAY).encode(), "state file: %r" % read(state))
        check(not os.path.exists(state + ".new"), "no temporary file left")

        _, out = r.send({"command": "check_update", "now": False})
        check(len(service.paths()) == 1, "a second check that day asks nothing")
        check(out == {"ok": NEWER}, "second check answers from the file: %r" % out)

        events, out = r.send({"command": "set_update_check", "enabled": False})
        check(out == {"ok": dict(NEWER, enabled=False)}, "switched off: %r" % out)
        check(len(events) == 1, "set_update_check notifies once")
        # A new day: only an explicit check still asks.
        with open(state, "w") as f:
            f.write('{"enabled":false,"checked_on":"2020-01-01","announced":true,"latest":"0.39.0","url":null}')
        _, out = r.send({"command": "check_update"})
        check(len(service.paths()) == 1, "switched off: the automatic check asks nothing")
        check(out == {"ok": {"current": "0.38.0", "enabled": False, "latest": "0.39.0", "newer": True, "url": None}},
              "switched off view: %r" % out)
        service.script({"queue": [{"json": {"version": "0.38.0", "url": None, "notes": "kept out"}}]})
        _, out = r.send({"command": "check_update", "now": True})
        check(service.paths()[1:] == [LATER], "explicit check without first=1: %r" % service.paths())
        check(out == {"ok": {"current": "0.38.0", "enabled": False, "latest": "0.38.0", "newer": False,
                             "url": None}}, "explicit check's view: %r" % out)
        r.close()


def failing_service(service):
    with tempfile.TemporaryDirectory() as data:
        service.script({"default": {"status": 503, "body": "maintenance"}})
        before = len(service.paths())
        for english, text in ((True, "the service answered 503 Service Unavailable"),
                              (False, "usługa odpowiedziała 503 Service Unavailable")):
            r = Runner(data, english=english,
                       env={"VANTREL_UPDATE_ENDPOINT": service.endpoint, "VANTREL_EXTRA_CA": service.ca})
            r.send(INIT)
            _, out = r.send({"command": "check_update", "now": True})
            check(out == {"error": text}, "503 with now: %r" % out)
            _, out = r.send({"command": "check_update"})
            check(out == {"ok": {"current": "0.38.0", "enabled": True, "latest": None, "newer": False,
                                 "url": None}}, "503 without now: the stored view: %r" % out)
            r.close()
        check(service.paths()[before:] == [FIRST] * 4, "every failed attempt carries first=1: %r" % service.paths())
        state = os.path.join(data, "update-check.json")
        check(read(state) == b'{"enabled":true,"checked_on":"","announced":false,"latest":null,"url":null}',
              "a failed check leaves the day unchecked: %r" % read(state))
        service.script({})

    # Without the extra certificate the stand-in is not trusted: the explicit check fails and
    # nothing is stored.
    with tempfile.TemporaryDirectory() as data:
        r = Runner(data, env={"VANTREL_UPDATE_ENDPOINT": service.endpoint})
        r.send(INIT)
        _, out = r.send({"command": "check_update", "now": True})
        check(out == {"error": "the server did not prove who it is: its certificate is not trusted"}, "untrusted: %r" % out)
        check(not os.path.exists(os.path.join(data, "update-check.json")), "nothing stored without trust")
        r.close()

    # A plain-http endpoint is never asked.
    with tempfile.TemporaryDirectory() as data:
        r = Runner(data, env={"VANTREL_UPDATE_ENDPOINT": "http://127.0.0.1:%d/v1/latest" % service.port,
                              "VANTREL_EXTRA_CA": service.ca})
        r.send(INIT)
        before = len(service.paths())
        _, out = r.send({"command": "check_update", "now": True})
        check(out == {"error": "only https addresses are allowed"}, "http endpoint: %r" % out)
        check(len(service.paths()) == before, "nothing sent to a plain endpoint")
        r.close()


def damaged_state(service):
    with tempfile.TemporaryDirectory() as data:
        r = Runner(data, env={"VANTREL_UPDATE_ENDPOINT": service.endpoint, "VANTREL_EXTRA_CA": service.ca})
        r.send(INIT)
        state = os.path.join(data, "update-check.json")
        # A state that does not read blocks neither the check nor turning it off: it is put aside
        # as it was, and the request goes on from the defaults.
        for text in (b'{"enabled":true,"extra":1}', b"", b'{"checked_on":5}', b'{"enabled":true,"enabled":false}',
                     b'{"enabled":true,"latest":"0.39.0\xff"}'):
            with open(state, "wb") as f:
                f.write(text)
            _, out = r.send({"command": "set_update_check", "enabled": False})
            check(out.get("ok", {}).get("enabled") is False, "set_update_check over %r: %r" % (text, out))
            check(read(state + ".damaged") == text, "the damaged file kept aside: %r" % text)
            with open(state, "wb") as f:
                f.write(text)
            before = len(service.paths())
            _, out = r.send({"command": "check_update", "now": True})
            check("ok" in out and len(service.paths()) == before + 1, "check_update over %r: %r" % (text, out))
            check(read(state + ".damaged") == text, "kept aside by the check too: %r" % text)
        # Every key may be left out.
        with open(state, "wb") as f:
            f.write(b" {} ")
        _, out = r.send({"command": "set_update_check", "enabled": True})
        check(out == {"ok": {"current": "0.38.0", "enabled": True, "latest": None, "newer": False, "url": None}},
              "empty object: %r" % out)
        r.close()


def answer_lines(path, lines):
    with open(path, "wb") as f:
        f.write(b"".join(line + b"\n" for line in lines))


def records(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f]


def dialogs():
    with tempfile.TemporaryDirectory() as root:
        data = os.path.join(root, "data")
        out_dir = os.path.join(root, "out")
        os.mkdir(data)
        os.mkdir(out_dir)
        answers = os.path.join(root, "answers")
        record = os.path.join(root, "record.jsonl")
        # The operator's documents folder, where a kind of file not used yet is looked for.
        config = os.path.join(root, "config")
        documents = os.path.join(root, "Dokumenty")
        os.mkdir(config)
        os.mkdir(documents)
        with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOCUMENTS_DIR="%s"\n' % documents)
        tqsl = shutil.which("tqsl")
        tqsl_folder = os.path.dirname(tqsl) if tqsl else documents
        env = {"VANTREL_DIALOG_ANSWERS": answers, "VANTREL_DIALOG_RECORD": record, "XDG_CONFIG_HOME": config}
        r = Runner(data, english=False, env=env)

        # The pickers work before any logbook is set up.
        adif = os.path.join(out_dir, "log.adi").encode()
        answer_lines(answers, [adif, b"", os.path.join(out_dir, "tqsl").encode(), b"",
                               os.path.join(out_dir, "zestaw.json").encode()])
        _, out = r.send({"shell": "pick_adif"})
        check(out == {"ok": adif.decode()}, "pick_adif: %r" % out)
        _, out = r.send({"shell": "pick_adif", "args": {"ignored": 1}})
        check(out == {"ok": None}, "cancelled pick is null, never an empty string: %r" % out)
        _, out = r.send({"shell": "pick_tqsl"})
        check(out == {"ok": os.path.join(out_dir, "tqsl")}, "pick_tqsl: %r" % out)
        _, out = r.send({"shell": "pick_recovery"})
        check(out == {"ok": None}, "pick_recovery cancelled: %r" % out)
        _, out = r.send({"shell": "pick_recovery"})
        check(out == {"ok": os.path.join(out_dir, "zestaw.json")}, "pick_recovery: %r" % out)
        rec = records(record)
        # Each says what it opens; the first starts in the documents folder, not the working
        # folder; the next one for ADIF where the last ADIF file was chosen.
        check(rec[0] == {"kind": "open", "title": "Wybierz plik ADIF do importu", "folder": documents, "filter": "ADIF",
                         "extensions": ["adi", "adif", "ADI", "ADIF"], "suggested": None, "overwrite": None},
              "pick_adif's dialog: %r" % rec[:1])
        check(documents != os.getcwd(), "the test runs outside the documents folder")
        check(rec[1]["folder"] == out_dir, "the second pick_adif where the first chose: %r" % rec[1:2])
        check(rec[2] == {"kind": "open", "title": "Wskaż program TQSL", "folder": tqsl_folder, "filter": None,
                         "extensions": [], "suggested": None, "overwrite": None},
              "pick_tqsl sets no filter and starts where TQSL is: %r" % rec[2:3])
        check(rec[3]["filter"] == "Pakiet odzyskiwania vantrela" and rec[3]["extensions"] == ["json"],
              "pick_recovery's filter in Polish: %r" % rec[3:4])
        check(rec[3]["folder"] == documents, "a cancelled pick keeps no folder: %r" % rec[3:5])

        # A path that is not UTF-8, or no local path at all, comes back as the invalid-path text.
        answer_lines(answers, [os.path.join(out_dir, "z\xb3y.adi").encode("latin-1"), b"sftp://host/log.adi"])
        _, out = r.send({"shell": "pick_adif"})
        check(out == {"error": "Nieprawidłowa ścieżka pliku."}, "pick with a non-UTF-8 path: %r" % out)
        _, out = r.send({"shell": "pick_adif"})
        check(out == {"error": "Nieprawidłowa ścieżka pliku."}, "pick with a remote answer: %r" % out)

        # save_program checks its program before any dialog.
        n = len(records(record))
        _, out = r.send({"shell": "save_program", "args": {"text": "{}"}})
        check(out == {"error": "błąd w szablonie: brak pola `format`"}, "save_program: %r" % out)
        _, out = r.send({"shell": "save_program", "args": {}})
        check(out == {"error": "invalid args `text` for command `save_program`: command save_program missing "
                               "required key text"}, "save_program without text: %r" % out)
        check(len(records(record)) == n, "no dialog for save_program")

        r.send(INIT)
        kit = os.path.join(out_dir, "kit.json")
        answer_lines(answers, [kit.encode(), b"", os.path.join(out_dir, "z\xb3y.json").encode("latin-1")])
        _, out = r.send({"shell": "save_recovery", "args": {"passphrase": "correct horse battery"}})
        rec = records(record)[-1]
        # The suggested names start from the export file name of the logbook.
        stem = "Osobisty_" + datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d")
        # Where the kit was picked; an existing kit is never replaced, and the dialog says so.
        check(rec == {"kind": "save", "title": "Zapisz pakiet odzyskiwania", "folder": out_dir,
                      "filter": "Pakiet odzyskiwania vantrela", "extensions": ["json"],
                      "suggested": stem + "_pakiet-odzyskiwania.json", "overwrite": "refuse"},
              "save_recovery's dialog: %r" % rec)
        check(set(out.get("ok", {})) == {"header", "path"} and out["ok"]["path"] == kit,
              "save_recovery's reply: %r" % out)
        check(os.path.exists(kit), "the kit is written")
        _, out = r.send({"shell": "save_recovery", "args": {"passphrase": "correct horse battery"}})
        check(out == {"ok": None}, "cancelled save_recovery: %r" % out)
        _, out = r.send({"shell": "save_recovery", "args": {"passphrase": "correct horse battery"}})
        check(out == {"error": "Nieprawidłowa ścieżka pliku."}, "save_recovery with a non-UTF-8 path: %r" % out)
        left = sorted(os.listdir(out_dir.encode()))
        check(left == [b"kit.json"], "no file anywhere for the cancelled and invalid saves: %r" % left)

        # The other saves; where their name request is not in this build yet the default shows.
        # Every save asks about a file already at the chosen name: replace it, or keep it and
        # choose another name. The folder dialog for confirmation files starts where the
        # confirmation file was saved just before.
        cases = [
            ("save_adif", {"ids": [], "filter": {}},
             {"kind": "save", "title": "Zapisz plik ADIF", "folder": out_dir, "filter": "ADIF", "extensions": ["adi"],
              "suggested": stem + ".adi", "overwrite": "ask"},
             "Brak łączności do eksportu."),
            ("save_qsl", {"ids": ["6f1c1d1e-0000-4000-8000-000000000001"]},
             {"kind": "save", "title": "Zapisz plik potwierdzeń", "folder": documents, "filter": "Potwierdzenia vantrela",
              "extensions": ["qsl"], "suggested": "potwierdzenia.qsl", "overwrite": "refuse"},
             "Wybierz nazwę z rozszerzeniem .qsl."),
            ("save_qsl_folder", {"ids": []},
             {"kind": "folder", "title": "Wybierz katalog na pliki potwierdzeń", "folder": out_dir, "filter": None,
              "extensions": [], "suggested": None, "overwrite": None},
             {"ok": {"files": []}}),
            ("save_package", {"preview": "6f1c1d1e-0000-4000-8000-000000000001"},
             {"kind": "save", "title": "Zapisz paczkę eksportową", "folder": documents, "filter": None, "extensions": [],
              "suggested": stem + "_paczka", "overwrite": "refuse"},
             "najpierw przygotuj podgląd paczki eksportu"),
        ]
        for command, args, dialog, work in cases:
            answer_lines(answers, [os.path.join(out_dir, "wynik").encode()])
            _, out = r.send({"shell": command, "args": args})
            check(records(record)[-1] == dialog, "%s's dialog: %r" % (command, records(record)[-1]))
            if isinstance(work, dict):
                expected = work
            else:
                expected = {"error": work if " " in work else "the request `%s` is not available in this build" % work}
            check(out == expected, "%s's work request: %r" % (command, out))

        # Arguments are checked before the dialog; the Cabrillo preview must succeed before it.
        n = len(records(record))
        _, out = r.send({"shell": "save_qsl", "args": {"ids": "all"}})
        check(out == {"error": "invalid args `ids` for command `save_qsl`: invalid type: string \"all\", "
                               "expected a sequence"}, "save_qsl with a string: %r" % out)
        _, out = r.send({"shell": "save_adif", "args": {"ids": [], "filter": {}, "count": -1}})
        check(out == {"error": "invalid args `count` for command `save_adif`: invalid value: integer `-1`, "
                               "expected usize"}, "save_adif with a negative count: %r" % out)
        _, out = r.send({"shell": "save_cabrillo", "args": {"contest": "SP-DX", "start": "2026-12-15", "options": {}}})
        check(out == {"error": "Brak łączności z tych zawodów."}, "save_cabrillo: %r" % out)
        check(len(records(record)) == n, "no dialog after refused arguments or a failed preview")
        r.close()


if GROUP == "update":
    service = UpdateService()
    try:
        code = run_cases("settings runner update", [lambda: update_check_flow(service), lambda: failing_service(service),
                                                    lambda: damaged_state(service)])
    finally:
        service.close()
elif GROUP == "dialogs":
    code = run_cases("settings runner dialogs", [dialogs])
else:
    sys.exit("unknown group " + GROUP)
sys.exit(code)
