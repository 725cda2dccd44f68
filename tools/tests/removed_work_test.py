"""A removed computer keeps what it saved before it heard of its removal: founder A and member B,
each a request runner on loopback with its own data folder. A removes B while B is apart; B,
not told, saves DL2BLATE and corrects DL1BOTH. B's next sync says it was removed; B's log, in
either language, still holds DL2BLATE and its own correction of DL1BOTH, each marked as not
shared, and its ADIF export holds both; A shows neither.
usage: removed_work_test.py RUNNER"""
import os
import sys
import tempfile

from service_support import (Runner, check, contacts, join_by_invitation, lan_port, ok, outcome, snapshot, sync_at)


def save_new(runner, call):
    q = contacts(call, 1)[0]
    q["call"] = call
    ok(runner, {"command": "save", "id": None, "qso": q, "expected_heads": [], "restore": False})


def shown(runner):
    """{call: (comment, unshared, heads)} of the runner's active rows."""
    rows = ok(runner, {"command": "rows", "page": "active", "sort": "call", "limit": 1000})["rows"]
    out = {}
    for view in rows:
        qso = view["variants"][0]["change"]["qso"]
        out[qso["call"]] = (qso.get("comment"), view.get("unshared", False), [v["head"] for v in view["variants"]], view["id"])
    return out


def exported_calls(runner, path):
    ok(runner, {"command": "export_adif", "path": path, "ids": [], "filter": {}})
    with open(path, encoding="utf-8") as f:
        text = f.read()
    calls = set()
    for part in text.split("<CALL:")[1:]:
        length, rest = part.split(">", 1)
        calls.add(rest[:int(length)])
    return calls


def main():
    with tempfile.TemporaryDirectory() as root:
        a = Runner(os.path.join(root, "a"))
        runners = [a]
        try:
            ok(a, {"command": "init", "name": "A", "join_device": False})
            b = Runner(os.path.join(root, "b"))
            runners.append(b)
            ok(b, {"command": "init", "name": "B", "join_device": True})
            a_address, _ = join_by_invitation(a, b)
            a_id, b_id = (snapshot(r)["device"]["id"] for r in (a, b))

            save_new(a, "DL1BOTH")
            save_new(b, "DL1MINE")
            result = sync_at(b, a_id, a_address)
            check(result["ok"] is True, "B with A: %r" % result)
            b_address = "127.0.0.1:%d" % lan_port(b)
            result = sync_at(a, b_id, b_address)
            check(result["ok"] is True, "A with B: %r" % result)
            before = shown(b)
            check({"DL1BOTH", "DL1MINE"} <= set(before), "B shows both contacts: %r" % sorted(before))

            # A removes B while B is apart; B, not told, saves and corrects.
            ok(a, {"command": "revoke", "device": b_id, "name": "B"})
            save_new(b, "DL2BLATE")
            _, _, heads, both_id = before["DL1BOTH"]
            corrected = contacts("DL1BOTH", 1)[0]
            corrected.update(call="DL1BOTH", comment="by B after its removal")
            ok(b, {"command": "save", "id": both_id, "qso": corrected, "expected_heads": heads, "restore": False})

            result = sync_at(b, a_id, a_address)
            check(result["ok"] is False and result["error"] == "device revoked", "B learns of its removal: %r" % result)

            for english in (True, False):
                b.send({"shell": "set_language", "args": {"english": english}})
                rows = shown(b)
                check("DL2BLATE" in rows and rows["DL2BLATE"][1] is True,
                      "B still shows DL2BLATE, as not shared (%s): %r" % (english, rows.get("DL2BLATE")))
                check(rows.get("DL1BOTH", (None, None))[:2] == ("by B after its removal", True),
                      "B still shows its correction of DL1BOTH, as not shared (%s): %r" % (english, rows.get("DL1BOTH")))
                check(rows.get("DL1MINE", (None, None))[1] is False, "what B shared stays as it was (%s)" % english)
                calls = exported_calls(b, os.path.join(root, "b-%s.adi" % english))
                check({"DL1BOTH", "DL1MINE", "DL2BLATE"} <= calls, "B's export holds its contacts (%s): %r" % (english, calls))

            rows = shown(a)
            check("DL2BLATE" not in rows and rows["DL1BOTH"][1] is False and rows["DL1BOTH"][0] != "by B after its removal",
                  "A shows nothing of what B did after its removal: %r" % rows)
        finally:
            for r in runners:
                r.close()
    sys.exit(outcome("removed computer's work runner test"))


if __name__ == "__main__":
    main()
