"""Synchronisation failures that name their cause, between two request runners on loopback, each
with its own data folder: the answering device's disk is full (its data folder on a small tmpfs
in a mount namespace of the test's own), the other device counts the same records differently
(as a device on an earlier build derives its views by an earlier rule: its stored digest of one
views bucket is changed), and a device the logbook removed tries to join again.
usage: sync_causes_test.py RUNNER"""
import os
import sqlite3

from service_support import (Runner, in_temp_root, check, contacts, error, join_by_invitation, lan_port, ok, run_cases, snapshot,
                             sync_at)

DISK_FULL = {True: "the other device's disk is full, so it could not store all that was sent to it — free some space on "
                   "it and synchronise again",
             False: "na drugim urządzeniu brakuje miejsca na dysku, więc nie zapisało ono wszystkiego, co mu wysłano — "
                    "zwolnij na nim miejsce i zsynchronizuj ponownie"}
OLDER = {True: "the other device runs an older version of vantrel: both hold the same records but count the logbook's "
               "state differently, so synchronising again will not mend it — update vantrel on the other device",
         False: "na drugim urządzeniu działa starsza wersja vantrela: oba mają te same wpisy, ale liczą stan dziennika "
                "inaczej, więc ponowna synchronizacja tego nie zmieni — zaktualizuj vantrela na drugim urządzeniu"}
REMOVED = {True: "this computer was removed from the logbook's devices and cannot join it again; the contacts kept here "
                 "stay on this computer",
           False: "ten komputer został usunięty z urządzeń dziennika i nie może do niego dołączyć ponownie; zapisane tu "
                  "łączności zostają na tym komputerze"}


def pair(root, a_wrap=()):
    a = Runner(os.path.join(root, "a"), wrap=a_wrap)
    b = Runner(os.path.join(root, "b"))
    ok(a, {"command": "init", "name": "Stacja", "join_device": False})
    ok(b, {"command": "init", "name": "Laptop", "join_device": True})
    address, joined = join_by_invitation(a, b)
    return a, b, address, snapshot(a)["device"]["id"], joined["device"]["id"]


with_root = in_temp_root("vantrel-sync-causes-")


@with_root
def full_disk(root):
    # A's data folder is a 4 MiB tmpfs, mounted in a mount namespace only A's runner lives in.
    folder = os.path.join(root, "a")
    os.makedirs(folder)
    wrap = ["unshare", "-m", "--propagation", "private", "sh", "-c",
            'mount -t tmpfs -o size=4m tmpfs "$0" && exec "$@"', folder]
    a, b, address, a_id, _ = pair(root, wrap)
    try:
        ok(b, {"fixture": "append", "qsos": contacts("OK", 20000)})
        for english in (True, False):
            ok(b, {"shell": "set_language", "args": {"english": english}})
            result = sync_at(b, a_id, address)
            check(not result["ok"] and result["error"] == DISK_FULL[english], "the answering disk is full: %r" % result)
        check(snapshot(a)["collection"] is not None, "the full side goes on answering")
    finally:
        a.close()
        b.close()


@with_root
def older_peer_and_removed_device(root):
    a, b, address, a_id, b_id = pair(root)
    try:
        ok(a, {"fixture": "append", "qsos": contacts("DL", 20)})
        result = sync_at(b, a_id, address)
        check(result["ok"], "a first synchronisation: %r" % result)
        # The same records, one views bucket counted otherwise: what an earlier derivation gives.
        with sqlite3.connect(os.path.join(a.data, "vantrel.sqlite3")) as c:
            changed = c.execute("UPDATE state_buckets SET hash=? WHERE rowid=(SELECT rowid FROM state_buckets WHERE "
                                "tbl='views' AND hash != '' LIMIT 1)", ("f" * 64,)).rowcount
        check(changed == 1, "a views bucket to change")
        for english in (True, False):
            ok(b, {"shell": "set_language", "args": {"english": english}})
            result = sync_at(b, a_id, address)
            check(not result["ok"] and result["error"] == OLDER[english], "an older peer: %r" % result)

        ok(b, {"shell": "set_language", "args": {"english": True}})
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
    raise SystemExit(run_cases("sync causes", [full_disk, older_peer_and_removed_device]))
