"""The operator's language on the roads a Polish operator meets, through the request runner: what a
service keeps to show later (the WSJT-X listener's failure, the Devices page's network note and a
pairing's outcome) turns with `set_language`; a program
file that is no YAML, a retry interval out of range, publishing without a preview and a logbook
file that is a pipe or a device are refused in Polish words; a damaged update state blocks
neither the check nor turning it off.
usage: interface_language_test.py RUNNER"""
import json
import os
import socket
import stat

from service_support import Runner, check, error, in_temp_root, ok, run_cases, snapshot, wait_for

INIT = {"command": "init", "name": "PC", "join_device": False}
# Words that would say the English lower layer reached the Polish operator.
ENGLISH = ("did not find", "expected", "unexpected", "stream", "repetition", "limit", "missing", "field", "retry",
           "interval", "between", "prepare", "preview", "first", "device", "initialized", "run init", "update state")


def speak(runner, english):
    ok(runner, {"shell": "set_language", "args": {"english": english}})


def english_in(text):
    lowered = (text or "").lower()
    return [w for w in ENGLISH if w in lowered.replace("`format`", "")]


with_root = in_temp_root("vantrel-language-")


@with_root
def kept_status_follows_the_language(root):
    holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    holder.bind(("127.0.0.1", 0))
    port = holder.getsockname()[1]
    said = {True: "cannot listen on UDP port %d; another program holds it: the address is already in use" % port,
            False: "nie można nasłuchiwać na porcie UDP %d; zajmuje go inny program: adres jest już w użyciu" % port}
    r = Runner(os.path.join(root, "data"))
    try:
        ok(r, INIT)
        # Refused in Polish, read in English, Polish again: the kept failure follows each time.
        speak(r, False)
        error(r, {"command": "wsjtx", "preferences": {"enabled": True, "port": port}})
        status = lambda: snapshot(r)["wsjtx"]["status"]["error"]  # noqa: E731
        wait_for("the listener's failure", lambda: status() is not None)
        check(status() == said[False], "the failure as made, in Polish: %r" % status())
        for english in (True, False, True):
            ok(r, {"shell": "set_language", "args": {"english": english}})
            check(status() == said[english], "english=%s: %r" % (english, status()))
    finally:
        holder.close()
        r.close()


@with_root
def devices_texts_follow_the_language(root):
    """A connection that never showed it is of this log, and a pairing refused for a wrong code:
    the notes the Devices page reads turn with the language, both ways."""
    holder, joiner = Runner(os.path.join(root, "holder")), Runner(os.path.join(root, "joiner"), english=False)
    try:
        ok(holder, INIT)
        ok(joiner, {"command": "init", "name": "Laptop", "join_device": True})
        port = int(ok(holder, {"command": "listen", "port": 0})["lan_address"].rsplit(":", 1)[1])
        with socket.create_connection(("127.0.0.1", port)) as stranger:
            stranger.sendall(b"\x00\x05hello")
        note = lambda: snapshot(holder)["network_error"]  # noqa: E731
        told = {True: "A connection to this computer ended before it showed it is a device of this logbook; it was closed.",
                False: "Połączenie z tym komputerem skończyło się, zanim pokazało, że to urządzenie tego dziennika; "
                       "zostało zamknięte."}
        check(wait_for("the stranger's note", lambda: note() == told[True]), "the note as made: %r" % note())
        for english in (False, True, False):
            speak(holder, english)
            check(note() == told[english], "the note, english=%s: %r" % (english, note()))

        code = ok(holder, {"command": "open_pairing"})["pairing"]["code"]
        wrong = "%08d" % ((int(code) + 1) % 100000000)
        ok(joiner, {"command": "request_pairing", "address": "127.0.0.1:%d" % port, "code": wrong})
        failed = lambda: snapshot(joiner)["pairing"]["failed"]  # noqa: E731
        said = {True: "wrong code or a different device; check the code and try again",
                False: "nieprawidłowy kod lub inne urządzenie; sprawdź kod i spróbuj ponownie"}
        check(wait_for("the wrong code ends", lambda: failed() is not None), "the pairing ended")
        for english in (False, True, False):
            speak(joiner, english)
            check(failed() == said[english], "the pairing's outcome, english=%s: %r" % (english, failed()))
    finally:
        holder.close()
        joiner.close()


BROKEN_PROGRAMS = [
    ("a flow sequence left open", "format: 1\nid: x\nitems: [a, b\nname: y\n", "brakuje oczekiwanego znaku"),
    ("a quoted text cut short", "format: 1\nname: \"cut", "urywa się w połowie zapisu YAML"),
    ("aliases past the budget",
     "a: &a [x, x, x, x, x, x, x, x, x, x]\n" + "".join("%s: &%s [*%s, *%s, *%s, *%s, *%s, *%s, *%s, *%s]\n" %
                                                        ((chr(98 + i),) * 2 + (chr(97 + i),) * 8) for i in range(8)),
     "zbyt wiele razy"),
    ("comments only", "# one\n# two\n", "brak pola `format` (wiersz 3, kolumna 1)"),
]


@with_root
def refusals_in_polish(root):
    r = Runner(os.path.join(root, "data"))
    try:
        ok(r, INIT)
        speak(r, False)
        for name, text, piece in BROKEN_PROGRAMS:
            refused = error(r, {"command": "install_program", "text": text, "station_callsign": ""}) or ""
            check(piece in refused and not english_in(refused), "%s: %r" % (name, refused))

        refused = error(r, {"command": "set_sync_preferences", "preferences": {"retry_seconds": 59}}) or ""
        check(refused == "odstęp ponownej próby synchronizacji musi wynosić od 60 do 3600 sekund",
              "a retry interval out of range: %r" % refused)
        refused = error(r, {"command": "publish_export", "preview": "00000000-0000-4000-8000-000000000000",
                            "directory": os.path.join(root, "never")}) or ""
        check(refused == "najpierw przygotuj podgląd paczki eksportu", "publishing without a preview: %r" % refused)
        # The English interface keeps the words it had.
        speak(r, True)
        refused = error(r, {"command": "set_sync_preferences", "preferences": {"retry_seconds": 3601}})
        check(refused == "retry interval must be between 60 and 3600 seconds", "in English: %r" % refused)
    finally:
        r.close()


@with_root
def a_logbook_file_that_is_no_file(root):
    data = os.path.join(root, "data")
    r = Runner(data)
    try:
        ok(r, INIT)
        database = os.path.join(data, "vantrel.sqlite3")
        for kind in ("pipe", "device"):
            os.replace(database, database + ".kept") if os.path.isfile(database) else os.remove(database)
            if kind == "pipe":
                os.mkfifo(database)
            else:
                os.symlink("/dev/zero", database)
            for english, piece in ((False, "potokiem" if kind == "pipe" else "urządzeniem"),
                                   (True, "a pipe" if kind == "pipe" else "a device")):
                speak(r, english)
                refused = error(r, {"command": "set_sync_preferences", "preferences": {}}) or ""
                check(piece in refused and "run init" not in refused, "%s, english=%s: %r" % (kind, english, refused))
            mode = os.lstat(database).st_mode
            check(stat.S_ISFIFO(mode) if kind == "pipe" else stat.S_ISLNK(mode), "%s: left as it was" % kind)
    finally:
        r.close()


@with_root
def a_damaged_update_state(root):
    data = os.path.join(root, "data")
    r = Runner(data)
    try:
        ok(r, INIT)
        state = os.path.join(data, "update-check.json")
        aside = state + ".damaged"
        for text in (b'{"enabled":true,"extra":1}', b"", b'{"checked_on":5}', b'{"enabled":true,"latest":"0.39\xff"}'):
            with open(state, "wb") as f:
                f.write(text)
            speak(r, False)
            out = ok(r, {"command": "set_update_check", "enabled": False})
            check(out["enabled"] is False, "turned off over %r: %r" % (text, out))
            with open(aside, "rb") as f:
                check(f.read() == text, "the damaged text kept aside: %r" % text)
            with open(state, "rb") as f:
                check(json.loads(f.read())["enabled"] is False, "a good state written over %r" % text)
        with open(state, "wb") as f:
            f.write(b"{")
        # The check itself goes on (its endpoint is a closed port here): it is refused for the
        # endpoint, not for the file.
        refused = error(r, {"command": "check_update", "now": True}) or ""
        check("update state" not in refused and refused, "a check over a damaged file: %r" % refused)
    finally:
        r.close()


if __name__ == "__main__":
    raise SystemExit(run_cases("interface language", [kept_status_follows_the_language, devices_texts_follow_the_language,
                                                       refusals_in_polish,
                                                       a_logbook_file_that_is_no_file, a_damaged_update_state]))
