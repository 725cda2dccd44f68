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


def main():
    service = UpdateService()
    try:
        eqsl_accounts(os.path.join(service.dir, "accounts"))
        concurrent_eqsl_accounts(os.path.join(service.dir, "two"))
    finally:
        service.close()
    return outcome("qrz_logbook_runner_test")


if __name__ == "__main__":
    sys.exit(main())
