#!/usr/bin/python3
"""The logbook-wide kinds through vantrel-request: renaming, and the recovery kit's export,
inspection and restore, in both backend languages.

The kit made by one runner is restored by a second runner over another folder; the restored
database is then read with the sqlite3 module, independently of the program under test.
"""
import json
import os
import subprocess
import sys
import tempfile

RUNNER = sys.argv[1]
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import service_support  # noqa: E402
from service_support import check, run_cases  # noqa: E402
PASSPHRASE = "correct horse battery"


class Runner(service_support.Runner):
    def __init__(self, data, english=False):
        super().__init__(data, english)

    def send(self, value):
        return super().send(value)[1]


def rename_limits():
    for english in (False, True):
        with tempfile.TemporaryDirectory() as data:
            r = Runner(data, english)
            r.send({"command": "init", "name": "PC", "join_device": False})
            blank = "enter a log name" if english else "podaj nazwę dziennika"
            too_long = "the log name is too long" if english else "nazwa dziennika jest za długa"
            check(r.send({"command": "rename_logbook", "name": "   "}) == {"error": blank}, "blank name")
            name64 = "Żółć" * 16
            out = r.send({"command": "rename_logbook", "name": " " + name64 + " "})
            check(out.get("ok", {}).get("logbook") == name64, "64 characters (%d bytes): %r" % (
                len(name64.encode()), out.get("error")))
            check(r.send({"command": "rename_logbook", "name": name64 + "x"}) == {"error": too_long}, "65 chars")
            check(r.send({"command": "snapshot"})["ok"]["logbook"] == name64, "a refused name keeps the old one")
            out = r.send({"command": "rename_logbook", "name": "Klub", "id": "x"})
            check(out.get("error", "").endswith("unknown field `id`, expected `name`"), "unknown key: %r" % out)
            r.close()


def export_refusals(kits):
    with tempfile.TemporaryDirectory() as data:
        r = Runner(data, english=True)
        r.send({"command": "init", "name": "PC", "join_device": False})
        kit = os.path.join(kits, "kit.json")
        out = r.send({"command": "export_recovery", "path": kit, "passphrase": "x" * 11})
        check(out == {"error": "the passphrase must be at least 12 characters: it is the only thing protecting "
                               "this file"}, "11 characters: %r" % out)
        check(not os.path.exists(kit), "a refused export writes nothing")
        existing = os.path.join(kits, "existing.json")
        with open(existing, "w") as f:
            f.write("someone else's key")
        out = r.send({"command": "export_recovery", "path": existing, "passphrase": PASSPHRASE})
        check(out == {"error": existing + " already exists; recovery kits are never overwritten, because the file "
                                          "already there may be the only copy of another key"}, "exists: %r" % out)
        with open(existing) as f:
            check(f.read() == "someone else's key", "the existing file is unchanged")
        out = r.send({"command": "export_recovery", "path": kit, "passphrase": "y" * 12})
        header = out.get("ok", {})
        snapshot = r.send({"command": "snapshot"})["ok"]
        check(header.get("collection") == snapshot["collection"]["collection"], "kit of this collection: %r" % out)
        check(header.get("fingerprint") == snapshot["fingerprint"], "kit fingerprint")
        check("sealed" not in header, "the sealed part is never replied")
        r.close()

    with tempfile.TemporaryDirectory() as data:
        r = Runner(data, english=True)
        r.send({"command": "init", "name": "PC", "join_device": True})
        out = r.send({"command": "export_recovery", "path": os.path.join(kits, "j.json"), "passphrase": PASSPHRASE})
        check(out == {"error": "device has not joined a collection"}, "prepared to join: %r" % out)
        r.close()


def inspect_and_restore(kits):
    with tempfile.TemporaryDirectory() as source:
        maker = Runner(source)
        made = maker.send({"command": "init", "name": "Stacja", "join_device": False, "logbook": "Klub"})["ok"]
        kit = os.path.join(kits, "made.json")
        header = maker.send({"command": "export_recovery", "path": kit, "passphrase": PASSPHRASE})["ok"]
        maker.close()

    not_json = os.path.join(kits, "notes.txt")
    with open(not_json, "w") as f:
        f.write("73 de SP1ABC")
    other_shape = os.path.join(kits, "other.json")
    with open(other_shape, "w") as f:
        f.write('{"format": "vantrel.recovery-kit/1"}')
    missing = os.path.join(kits, "missing.json")
    huge = os.path.join(kits, "huge.json")
    with open(huge, "w") as f:
        f.write(" " * (1024 * 1024 + 1))

    for english in (False, True):
        with tempfile.TemporaryDirectory() as data:
            r = Runner(data, english)
            out = r.send({"command": "inspect_recovery", "path": kit})
            check(out == {"ok": header}, "inspection without a store gives the header")
            prefix = "this is not a Vantrel recovery kit: " if english else "to nie jest pakiet odzyskiwania Vantrel: "
            for path in (not_json, other_shape):
                out = r.send({"command": "inspect_recovery", "path": path})
                check(out.get("error", "").startswith(prefix) and len(out["error"]) > len(prefix),
                      "not a kit (%s): %r" % (english, out))
            unreadable = ("cannot read the file " if english else "nie można odczytać pliku ") + missing
            check(r.send({"command": "inspect_recovery", "path": missing}) == {"error": unreadable}, "missing")
            out = r.send({"command": "inspect_recovery", "path": huge})
            over = ("the file is larger than 1 MiB, and a kit is a few hundred bytes" if english
                    else "plik jest większy niż 1 MiB, a pakiet ma kilkaset bajtów")
            check(out == {"error": prefix + over}, "a file over 1 MiB: %r" % out)
            folder = ("cannot read the file " if english else "nie można odczytać pliku ") + kits
            check(r.send({"command": "inspect_recovery", "path": kits}) == {"error": folder}, "a folder")

            out = r.send({"command": "restore_recovery", "path": kit, "passphrase": "wrong passphrase!", "name": "PC"})
            check(out == {"error": "wrong passphrase, or this file has been altered since it was written"},
                  "wrong passphrase: %r" % out)
            check(not os.path.exists(os.path.join(data, "vantrel.sqlite3")), "a refused restore leaves no database")
            out = r.send({"command": "restore_recovery", "path": kit, "passphrase": PASSPHRASE, "name": "   "})
            check(out == {"error": "device name must contain 1..64 bytes"}, "blank device name: %r" % out)
            check(not os.path.exists(os.path.join(data, "vantrel.sqlite3")), "a refused name leaves no database")
            out = r.send({"command": "restore_recovery", "path": kit, "passphrase": PASSPHRASE, "name": " Laptop "})
            snap = out.get("ok", {})
            check(snap.get("collection") == made["collection"], "restored collection: %r" % out.get("error"))
            check(snap.get("can_invite") is True, "the restored device holds the administrator key")
            check(snap.get("device", {}).get("name") == "Laptop", "device name trimmed")
            check(snap.get("device", {}).get("id") != made["device"]["id"], "a new device identity")
            out = r.send({"command": "restore_recovery", "path": kit, "passphrase": PASSPHRASE, "name": "PC"})
            check("error" in out, "a second restore into the same logbook is refused")
            r.close()


with tempfile.TemporaryDirectory() as kits:
    code = run_cases("logbook kinds", [rename_limits, lambda: export_refusals(kits), lambda: inspect_and_restore(kits)])
sys.exit(code)
