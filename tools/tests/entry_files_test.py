"""Two things the page hands the backend instead of holding them itself. The contacts waiting
beside the entry (refused by the log, or parked) are kept with their logbook: a runner killed
and started again gives them back as they were, an empty list removes them, another logbook
has its own, and a malformed list is refused with nothing of the kept one lost. The files the
page takes in (a QSL file, a program, a catalogue) are chosen in the dialog and read by the
shell within their bound: a pipe, a device or a folder is refused at once in the interface's
language, a larger file before it is read. usage: entry_files_test.py RUNNER"""
import os
import stat

from service_support import Runner, in_temp_root, check, error, ok, run_cases

with_root = in_temp_root("vantrel-entry-files-")

REFUSED = [
    {"entry": {"call": "SP3AAA", "rst_sent": "599", "rst_rcvd": "599", "their_reference": "", "exchange_received": "",
               "mode": None, "comment": "żółw", "gridsquare": "jo9", "name": "Łukasz", "qth": "", "start_utc": "2026-12-19T10:00:00Z",
               "remote_references": [{"program": "POTA", "code": "SP-0001", "side": "remote"}], "fields": {"NOTES": "x"}},
     "error": "Invalid grid locator."},
    {"entry": {"call": "G4ABC"}, "error": ""},
]


def kill(runner):
    runner.proc.kill()
    runner.proc.wait()


@with_root
def kept_with_the_logbook(root):
    data = os.path.join(root, "a")
    a = Runner(data)
    ok(a, {"command": "init", "name": "Stacja", "join_device": False})
    check(ok(a, {"command": "unsaved_contacts"}) == [], "none wait at first")
    check(ok(a, {"command": "keep_unsaved_contacts", "contacts": REFUSED}) is None, "the list is kept")
    # Killed at once, as a crash would: what was answered is on disk.
    kill(a)
    a = Runner(data)
    try:
        check(ok(a, {"command": "unsaved_contacts"}) == REFUSED, "both wait again after a kill, as they were")
        # Refusals leave the kept list as it was.
        for contacts, words in (
            ({"entry": {"call": "SP1X"}, "error": ""}, "expected a sequence"),
            ([{"entry": {"call": "SP1X"}}], "missing field `error`"),
            ([{"entry": {"call": "SP1X", "band": "20m"}, "error": ""}], "unknown field `band`"),
            ([["SP1X", ""]], "expected struct UnsavedContact"),
            ([{"entry": {"call": "SP1X"}, "error": ""}] * 201, "at most 200"),
        ):
            text = error(a, {"command": "keep_unsaved_contacts", "contacts": contacts}) or ""
            check(words in text, "a malformed list is refused (%s): %r" % (words, text[:200]))
        check(ok(a, {"command": "unsaved_contacts"}) == REFUSED, "the refusals kept the list as it was")
        # Another logbook keeps its own.
        other = ok(a, {"shell": "add_logbook"})
        ok(a, {"command": "init", "name": "Stacja", "join_device": False})
        check(ok(a, {"command": "unsaved_contacts"}) == [], "another logbook has none of them")
        ok(a, {"command": "keep_unsaved_contacts", "contacts": REFUSED[1:]})
        ok(a, {"shell": "switch_logbook", "args": {"id": "main"}})
        check(ok(a, {"command": "unsaved_contacts"}) == REFUSED, "the first logbook's list is its own")
        ok(a, {"command": "keep_unsaved_contacts", "contacts": REFUSED[1:]})
        ok(a, {"command": "keep_unsaved_contacts", "contacts": []})
        check(ok(a, {"command": "unsaved_contacts"}) == [], "an empty list: none wait")
        ok(a, {"shell": "switch_logbook", "args": {"id": other}})
        check(ok(a, {"command": "unsaved_contacts"}) == REFUSED[1:], "the other logbook's list is untouched")
    finally:
        a.close()


def english(runner):
    ok(runner, {"shell": "set_language", "args": {"english": True}})


def polish(runner):
    ok(runner, {"shell": "set_language", "args": {"english": False}})


@with_root
def files_the_page_takes_in(root):
    data = os.path.join(root, "a")
    answers = os.path.join(root, "answers")
    fifo = os.path.join(root, "reply.qsl")
    os.mkfifo(fifo)
    device = os.path.join(root, "zero.json")
    os.mknod(device, stat.S_IFCHR | 0o666, os.makedev(1, 5))
    folder = os.path.join(root, "folder.yaml")
    os.mkdir(folder)
    good = os.path.join(root, "club.yaml")
    with open(good, "wb") as f:
        f.write(b"\xef\xbb\xbfid: club\nname: \xc5\x81\xc3\xb3d\xc5\xba \xff\n")
    sizes = {"qsl": 2 << 20, "program": 64 << 10, "catalog": 16 << 20}
    a = Runner(data, env={"VANTREL_DIALOG_ANSWERS": answers})

    def answer(path):
        with open(answers, "w") as f:
            f.write(path + "\n")

    # Nobody ever opens the pipe for writing: a reader that opened it would wait here for ever,
    # and the runner's watchdog would end the test.
    try:
        for language, words in ((english, {"pipe": "it is a pipe (FIFO), not a regular file",
                                           "device": "it is a device, not a regular file",
                                           "folder": "it is a folder, not a file",
                                           "qsl": "The confirmation file exceeds 2 MiB.",
                                           "program": "The file is too large. The maximum size is 64 KiB.",
                                           "catalog": "The directory file is too large. The maximum size is 16 MiB.",
                                           "kind": "unknown variant `adif`"}),
                                (polish, {"pipe": "to potok (FIFO), a nie zwykły plik",
                                          "device": "to urządzenie, a nie zwykły plik",
                                          "folder": "to folder, a nie plik",
                                          "qsl": "Plik potwierdzeń przekracza 2 MiB.",
                                          "program": "Plik jest za duży. Maksymalny rozmiar to 64 KiB.",
                                          "catalog": "Plik katalogu jest za duży. Maksymalny rozmiar to 16 MiB.",
                                          "kind": "unknown variant `adif`"})):
            language(a)
            for kind, limit in sizes.items():
                for path, what in ((fifo, "pipe"), (device, "device"), (folder, "folder")):
                    answer(path)
                    text = error(a, {"shell": "open_file", "args": {"kind": kind}}) or ""
                    check(words[what] in text and path in text, "%s, %s: refused at once: %r" % (kind, what, text))
                at = os.path.join(root, "exact-" + kind)
                with open(at, "wb") as f:
                    f.truncate(limit)
                answer(at)
                reply = ok(a, {"shell": "open_file", "args": {"kind": kind}})
                check(reply["name"] == "exact-" + kind and len(reply["text"]) == limit, "%s: exactly the bound is read" % kind)
                with open(at, "wb") as f:
                    f.truncate(limit + 1)
                answer(at)
                text = error(a, {"shell": "open_file", "args": {"kind": kind}}) or ""
                check(text == words[kind], "%s: a byte over the bound is refused: %r" % (kind, text))
                os.remove(at)
            text = error(a, {"shell": "open_file", "args": {"kind": "adif"}}) or ""
            check(words["kind"] in text, "an unknown kind is refused: %r" % text)
        answer(good)
        reply = ok(a, {"shell": "open_file", "args": {"kind": "program"}})
        check(reply == {"name": "club.yaml", "text": "id: club\nname: Łódź \ufffd\n"},
              "a file is read as text, its byte order mark dropped: %r" % reply)
        answer("")
        check(ok(a, {"shell": "open_file", "args": {"kind": "qsl"}}) is None, "a cancelled dialog answers null")
        # The pipe was never left open either: a writer opening it without waiting finds no reader.
        try:
            os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
            check(False, "the runner holds the pipe open for reading")
        except OSError:
            pass
    finally:
        a.close()


if __name__ == "__main__":
    raise SystemExit(run_cases("entry files", [kept_with_the_logbook, files_the_page_takes_in]))
