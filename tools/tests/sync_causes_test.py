"""Synchronisation failures that name their cause, between two request runners on loopback, each
with its own data folder: the answering device's disk is full, and this device's own (a data folder
on a small tmpfs in a mount namespace of the test's own; skipped where no tmpfs can be mounted);
the other device runs another build that counts the logbook's state by other rules (a runner made
to speak as that build, its stored digest of one views bucket changed as such a build's
derivation would give), or the same build counts the same records differently; and a device the
logbook removed tries to join again.
usage: sync_causes_test.py RUNNER"""
import os
import sqlite3
import subprocess
import sys
import tempfile

from service_support import (Runner, in_temp_root, check, contacts, error, join_by_invitation, lan_port, ok, run_cases, snapshot,
                             sync_at, wait_for)

DISK_FULL = {True: "the other device's disk is full, so it could not store all that was sent to it — free some space on "
                   "it and synchronise again",
             False: "na drugim urządzeniu brakuje miejsca na dysku, więc nie zapisało ono wszystkiego, co mu wysłano — "
                    "zwolnij na nim miejsce i zsynchronizuj ponownie"}
OWN_DISK_FULL = {True: "this computer's disk is full, so it could not store all that the other device sent; what it stored "
                       "stays — free some space on this computer and synchronise again",
                 False: "na dysku tego komputera brakuje miejsca, więc nie zapisał on wszystkiego, co przysłało drugie "
                        "urządzenie; to, co już zapisał, zostaje — zwolnij miejsce na tym komputerze i zsynchronizuj "
                        "ponownie"}
VERSION = "0.38.0"


def other_build(speak):
    """What this build says of a peer that speaks as `speak` and counts otherwise, in each language."""
    if speak == "none":
        return {True: "the other device runs a version of vantrel older than this computer's %s and counts the "
                      "logbook's state by older rules, so synchronising again will not mend it — update vantrel on "
                      "the other device" % VERSION,
                False: "na drugim urządzeniu działa wersja vantrela starsza niż %s na tym komputerze i liczy stan "
                       "dziennika według starszych reguł, więc ponowna synchronizacja tego nie zmieni — zaktualizuj "
                       "vantrela na drugim urządzeniu" % VERSION}
    version, rules = speak.split("/")
    if int(rules) < 4:
        return {True: "the other device runs vantrel %s, older than this computer's %s, and counts the logbook's state "
                      "by older rules, so synchronising again will not mend it — update vantrel on the other device"
                      % (version, VERSION),
                False: "na drugim urządzeniu działa vantrel %s, starszy niż %s na tym komputerze, i liczy stan "
                       "dziennika według starszych reguł, więc ponowna synchronizacja tego nie zmieni — zaktualizuj "
                       "vantrela na drugim urządzeniu" % (version, VERSION)}
    return {True: "the other device runs vantrel %s, newer than this computer's %s, and counts the logbook's state by "
                  "newer rules, so synchronising again will not mend it — update vantrel on this computer"
                  % (version, VERSION),
            False: "na drugim urządzeniu działa vantrel %s, nowszy niż %s na tym komputerze, i liczy stan dziennika "
                   "według nowszych reguł, więc ponowna synchronizacja tego nie zmieni — zaktualizuj vantrela na tym "
                   "komputerze" % (version, VERSION)}


SAME_RULES = {True: "both devices hold the same records and count the logbook's state by the same rules, yet their "
                    "states differ, so synchronising again will not mend it",
              False: "oba urządzenia mają te same wpisy i liczą stan dziennika według tych samych reguł, a mimo to "
                     "wychodzi im inny stan, więc ponowna synchronizacja tego nie zmieni"}
REMOVED = {True: "this computer was removed from the logbook's devices and cannot join it again; the contacts kept here "
                 "stay on this computer",
           False: "ten komputer został usunięty z urządzeń dziennika i nie może do niego dołączyć ponownie; zapisane tu "
                  "łączności zostają na tym komputerze"}


def pair(root, a_wrap=(), b_wrap=(), a_options=()):
    a = Runner(os.path.join(root, "a"), wrap=a_wrap, options=a_options)
    b = Runner(os.path.join(root, "b"), wrap=b_wrap)
    ok(a, {"command": "init", "name": "Stacja", "join_device": False})
    ok(b, {"command": "init", "name": "Laptop", "join_device": True})
    address, joined = join_by_invitation(a, b)
    return a, b, address, snapshot(a)["device"]["id"], joined["device"]["id"]


with_root = in_temp_root("vantrel-sync-causes-")


def small_disk(folder):
    """A command line that runs a program with `folder` a 4 MiB tmpfs, mounted in a mount namespace
    only that program lives in."""
    os.makedirs(folder)
    return ["unshare", "-m", "--propagation", "private", "sh", "-c",
            'mount -t tmpfs -o size=4m tmpfs "$0" && exec "$@"', folder]


def can_mount_small_disk():
    with tempfile.TemporaryDirectory() as root:
        made = subprocess.run(small_disk(os.path.join(root, "d")) + ["true"], capture_output=True)
    if made.returncode != 0:
        print("skipped the full disks: cannot mount a tmpfs (%s)" % made.stderr.decode().strip(), file=sys.stderr)
    return made.returncode == 0


@with_root
def full_disk(root):
    a, b, address, a_id, _ = pair(root, small_disk(os.path.join(root, "a")))
    try:
        ok(b, {"fixture": "append", "qsos": contacts("OK", 20000)})
        for english in (True, False):
            ok(a, {"shell": "set_language", "args": {"english": english}})
            ok(b, {"shell": "set_language", "args": {"english": english}})
            result = sync_at(b, a_id, address)
            check(not result["ok"] and result["error"] == DISK_FULL[english], "the answering disk is full: %r" % result)
            # The answering side's own page says why in words too.
            wait_for("the answering side's failure", lambda: snapshot(a)["network_error"] == OWN_DISK_FULL[english])
        check(snapshot(a)["collection"] is not None, "the full side goes on answering")
    finally:
        a.close()
        b.close()


@with_root
def own_full_disk(root):
    # This time the dialling device's own disk fills with what the other one sends.
    a, b, address, a_id, _ = pair(root, b_wrap=small_disk(os.path.join(root, "b")))
    try:
        ok(a, {"fixture": "append", "qsos": contacts("OK", 20000)})
        ok(b, {"command": "remember", "device": a_id, "address": address})
        for english in (True, False):
            ok(b, {"shell": "set_language", "args": {"english": english}})
            results = ok(b, {"command": "sync"})
            check(results == [{"device": a_id, "ok": False, "error": OWN_DISK_FULL[english]}],
                  "this computer's disk is full: %r" % results)
            entry = [d for d in snapshot(b)["devices"] if d["device"]["id"] == a_id][0]
            check(entry["sync"]["error"] == OWN_DISK_FULL[english], "the device's sync status: %r" % entry["sync"])
        check(snapshot(b)["collection"] is not None, "the full side still reads its log")
    finally:
        a.close()
        b.close()


def change_views_bucket(runner):
    """The same records, one views bucket counted otherwise: what another derivation gives."""
    with sqlite3.connect(os.path.join(runner.data, "vantrel.sqlite3")) as c:
        changed = c.execute("UPDATE state_buckets SET hash=? WHERE rowid=(SELECT rowid FROM state_buckets WHERE "
                            "tbl='views' AND hash != '' LIMIT 1)", ("f" * 64,)).rowcount
    check(changed == 1, "a views bucket to change")


@with_root
def other_builds(root):
    # A speaks as another build; while it counts as this one, the two agree.
    for speak in ("0.37.0/1", "none", "0.41.2-rc1/5", None):
        case = os.path.join(root, speak.replace("/", "_") if speak else "same")
        os.makedirs(case)
        a, b, address, a_id, b_id = pair(case, a_options=("--speak-as", speak) if speak else ())
        try:
            ok(a, {"fixture": "append", "qsos": contacts("DL", 20)})
            result = sync_at(b, a_id, address)
            check(result["ok"], "a first synchronisation with %s: %r" % (speak, result))
            change_views_bucket(a)
            expected = other_build(speak) if speak else SAME_RULES
            for english in (True, False):
                ok(b, {"shell": "set_language", "args": {"english": english}})
                result = sync_at(b, a_id, address)
                check(not result["ok"] and result["error"] == expected[english], "%s: %r" % (speak, result))
            if speak:
                # Dialled by the other build, this one's own page names it as well.
                b_address = "127.0.0.1:%d" % lan_port(b)
                for english in (True, False):
                    ok(b, {"shell": "set_language", "args": {"english": english}})
                    sync_at(a, b_id, b_address)
                    wait_for("the answering side names %s" % speak,
                             lambda: snapshot(b)["network_error"] == expected[english])
        finally:
            a.close()
            b.close()


@with_root
def removed_device(root):
    a, b, address, a_id, b_id = pair(root)
    try:
        ok(a, {"fixture": "append", "qsos": contacts("DL", 20)})
        result = sync_at(b, a_id, address)
        check(result["ok"], "a first synchronisation: %r" % result)

        ok(a, {"command": "revoke", "device": b_id, "name": "Laptop"})
        again = ok(a, {"command": "invite", "address": address})
        for english in (True, False):
            ok(b, {"shell": "set_language", "args": {"english": english}})
            refusal = error(b, {"command": "join", "ticket": again["ticket"], "fingerprint": again["fingerprint"]})
            check(refusal == REMOVED[english], "a removed device joins again: %r" % refusal)
    finally:
        a.close()
        b.close()


if __name__ == "__main__":
    disks = [full_disk, own_full_disk] if can_mount_small_disk() else []
    raise SystemExit(run_cases("sync causes", disks + [other_builds, removed_device]))
