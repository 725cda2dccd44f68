"""Confirmation files between two stations, each a request runner with its own data folder: A writes a
".qsl" file for its contact with B, B previews it against its own log, accepts it and answers with its own
file, which A accepts the same way; tampered, oversized, own and mixed files are refused with nothing
written; one file per correspondent into a folder. usage: qsl_file_runner_test.py RUNNER"""
import json
import os
import sys
import tempfile

from service_support import Runner, check, db_rows as rows, error, ok, outcome as finish



def counts(runner):
    return tuple(rows(runner, "SELECT COUNT(*) FROM %s" % t)[0][0] for t in ("links", "peer_claims", "claims", "proofs"))


def contact(station, call, start, freq, mode="CW", comment=""):
    return {"station_callsign": station, "operator": station, "call": call, "start_utc": start, "band": "20m",
            "mode": mode, "frequency_hz": freq, "comment": comment}


def heads(runner, qso):
    return [v["head"] for v in json.loads(rows(runner, "SELECT stored_text(json) FROM views WHERE id=?", (qso,))[0][0])["variants"]]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    root = tempfile.mkdtemp(prefix="vantrel-qsl-")
    out = os.path.join(root, "out")
    os.makedirs(out)
    a = Runner(os.path.join(root, "a"))
    b = Runner(os.path.join(root, "b"))
    try:
        ok(a, {"command": "init", "name": "A", "join_device": False})
        ok(b, {"command": "init", "name": "B", "join_device": False})
        a_ids = ok(a, {"fixture": "append", "qsos": [
            contact("Q1AAA", "Q2BBB", "2024-05-01T10:00:00Z", 14025000),
            contact("Q1AAA", "Q3CCC", "2024-05-03T12:00:00Z", 14030000),
            contact("Q1AAA", "Q2BBB", "2024-05-02T09:00:00Z", 14026000)]})
        b_ids = ok(b, {"fixture": "append", "qsos": [
            contact("Q2BBB", "Q1AAA", "2024-05-01T10:00:40Z", 14025300, mode="cw"),
            contact("Q2BBB", "Q1AAA", "2024-05-01T10:01:00Z", 14026001)]})

        # ---- Export on A ----
        check(ok(a, {"command": "qsl_file_name", "ids": [a_ids[0]]}) == "Q1AAA_Q2BBB_2024-05-01.qsl", "file name")
        check(ok(a, {"command": "qsl_file_name", "ids": []}) == "potwierdzenia.qsl", "the name without contacts")
        upper = os.path.join(out, "a.QSL")
        check(error(a, {"command": "export_qsl", "ids": [a_ids[0]], "path": upper}) ==
              "Choose a name with the .qsl extension.", "the extension is exact")
        check(not os.path.exists(upper), "no file for a refused extension")
        check(error(a, {"command": "export_qsl", "ids": [a_ids[0], a_ids[1]], "path": os.path.join(out, "x.qsl")}) ==
              "Wybierz QSO z jednym korespondentem.", "one correspondent per file")
        check(error(a, {"command": "export_qsl", "ids": [a_ids[0]] * 251, "path": os.path.join(out, "x.qsl")}) ==
              "Wybierz od 1 do 250 QSO.", "the count is taken before duplicates collapse")
        first = os.path.join(out, "first.qsl")
        check(ok(a, {"command": "export_qsl", "ids": [a_ids[0]], "path": first}) == first, "the reply is the path")
        text = read(first).decode()
        check(text.startswith('{\n  "format": "vantrel.qsl-file/1",\n  "claims": [') and not text.endswith("\n"),
              "format first, no final line feed")
        check(len(json.loads(text)["claims"]) == 1, "one envelope")
        again = error(a, {"command": "export_qsl", "ids": [a_ids[0]], "path": first})
        check(again == "Cannot save the file. Choose a new name and a folder you can write to.", "an existing file: %r" % again)
        check(read(first).decode() == text, "the existing file is unchanged")
        os.symlink(os.path.join(out, "nowhere.qsl"), os.path.join(out, "dangling.qsl"))
        check(error(a, {"command": "export_qsl", "ids": [a_ids[0]], "path": os.path.join(out, "dangling.qsl")}) ==
              "Cannot save the file. Choose a new name and a folder you can write to.", "a dangling link is refused")
        second = os.path.join(out, "second.qsl")
        ok(a, {"command": "export_qsl", "ids": [a_ids[0]], "path": second})
        check(json.loads(read(second))["claims"] == json.loads(text)["claims"], "an unchanged contact reuses its claim")

        # ---- Preview and accept on B ----
        preview = ok(b, {"command": "preview_qsl", "text": text})
        a_identity = json.loads(text)["claims"][0]["claim"]["body"]["issuer_identity"]
        check(preview["identity"] == a_identity and preview["known"] is False and preview["callsigns"] == ["Q1AAA"],
              "the preview names the sender")
        entry = preview["entries"][0]
        check([c["id"] for c in entry["candidates"]] == [b_ids[0]],
              "the candidate: mode ignoring case, 1,001 Hz off on CW not offered: %r" % [c["id"] for c in entry["candidates"]])
        pick = {"digest": entry["digest"], "qso": b_ids[0], "expected_heads": heads(b, b_ids[0])}
        accept = {"command": "accept_qsl", "text": text, "selected": [pick], "recognize": False}
        check(error(b, accept) == "First confirm who you received the file from.", "recognise first")
        before = counts(b)
        check(ok(b, dict(accept, recognize=True)) == [b_ids[0]], "accepted")
        check(tuple(x - y for x, y in zip(counts(b), before)) == (1, 1, 1, 1), "one row each: link, peer claim, claim, proof")
        label = json.loads(rows(b, "SELECT json FROM links")[0][0])["body"]["label"]
        check(label == "Q1AAA", "the sender is linked under its callsigns")
        proofs = ok(b, {"command": "peers"})["proofs"]
        check(len(proofs) == 1 and proofs[0]["current"] and proofs[0]["proof"]["body"]["status"] == "peer_cryptographic_match",
              "a current cryptographic proof")
        marks = ok(b, {"command": "rows", "page": "active", "sort": "time", "limit": 10})["confirmations"]
        check(marks.get(b_ids[0]) == ["Plik"], "rows marks the contact Plik")
        check(ok(b, dict(accept, recognize=True)) == [b_ids[0]] and counts(b) == tuple(x + 1 for x in before),
              "accepting again adds nothing")
        check(error(b, dict(accept, selected=[dict(pick, expected_heads=["0" * 64])])) ==
              "The QSO has changed. Load the file again.", "old heads")
        check(error(b, dict(accept, selected=[pick, pick])) == "One QSO can be chosen only once.", "chosen twice")
        for english, refusal in ((True, "Choose the QSOs to confirm."), (False, "Wybierz QSO do potwierdzenia.")):
            b.send({"shell": "set_language", "args": {"english": english}})
            check(error(b, dict(accept, selected=[])) == refusal, "nothing chosen, in the interface language")
        b.send({"shell": "set_language", "args": {"english": True}})

        # B answers with its own file, which A accepts.
        reply = os.path.join(out, "reply.qsl")
        ok(b, {"command": "export_qsl", "ids": [b_ids[0]], "path": reply})
        reply_text = read(reply).decode()
        a_preview = ok(a, {"command": "preview_qsl", "text": reply_text})
        a_entry = a_preview["entries"][0]
        check([c["id"] for c in a_entry["candidates"]] == [a_ids[0]], "A finds its contact in B's reply")
        check(ok(a, {"command": "accept_qsl", "text": reply_text, "recognize": True, "selected": [
            {"digest": a_entry["digest"], "qso": a_ids[0], "expected_heads": heads(a, a_ids[0])}]}) == [a_ids[0]],
              "A accepts the reply")
        check(error(a, {"command": "preview_qsl", "text": text}) ==
              "This file comes from your own log. Load the other station's reply.", "an own file")

        # ---- Refused, nothing written ----
        before = counts(b)
        tampered = json.loads(text)
        tampered["claims"][0]["claim"]["body"]["frequency_hz"] += 1
        tampered = json.dumps(tampered, indent=2)
        for kind in ("preview_qsl", "accept_qsl"):
            request = {"command": kind, "text": tampered}
            if kind == "accept_qsl":
                request.update(selected=[pick], recognize=True)
            check(error(b, request) == "The file signature is invalid.", "%s of a tampered file" % kind)
        check(counts(b) == before, "a tampered file writes nothing")
        check(error(b, {"command": "preview_qsl", "text": " " * 2097153}) == "The confirmation file exceeds 2 MiB.",
              "2 MiB and one byte")
        mixed = json.loads(text)
        mixed["claims"].append(json.loads(reply_text)["claims"][0])
        check(error(a, {"command": "preview_qsl", "text": json.dumps(mixed)}) ==
              "The file contains signatures of different senders.", "two issuers")
        check(error(b, {"command": "preview_qsl", "text": '{"format":"vantrel.qsl-file/2","claims":[]}'}) ==
              "Unsupported confirmation file version.", "another version")
        check(error(b, {"command": "preview_qsl", "text": "{}"}) == "This is not a vantrel confirmation file.", "not a file")

        # ---- The edited contact's heads, then a folder export ----
        value = json.loads(rows(b, "SELECT stored_text(json) FROM views WHERE id=?", (b_ids[0],))[0][0])["variants"][0]["change"]["qso"]
        ok(b, {"command": "save", "id": b_ids[0], "qso": dict(value, comment="edited"), "expected_heads": heads(b, b_ids[0]),
               "restore": False})
        check(error(b, accept) == "The QSO has changed. Load the file again.", "a contact edited after the preview")

        folder = os.path.join(root, "folder")
        os.makedirs(folder)
        open(os.path.join(folder, "Q1AAA_Q2BBB_2024-05-01.qsl"), "w").close()
        files = ok(a, {"command": "export_qsl_folder", "ids": [a_ids[1], a_ids[0]], "directory": folder})["files"]
        check([os.path.basename(f) for f in files] == ["Q1AAA_Q2BBB_2024-05-01-2.qsl", "Q1AAA_Q3CCC_2024-05-03.qsl"],
              "one file per correspondent in byte order of the calls, a taken name gets -2: %r" % files)
        check(ok(a, {"command": "export_qsl_folder", "ids": [], "directory": folder}) == {"files": []}, "no ids")
        ok(a, {"command": "trash_contacts", "selection": {"ids": [a_ids[2]]}})
        check(error(a, {"command": "export_qsl_folder", "ids": [a_ids[2]], "directory": folder}) ==
              "QSO nie istnieje albo jest w koszu", "a trashed contact in a folder export")
        check(error(a, {"command": "export_qsl", "ids": [a_ids[2]], "path": os.path.join(out, "t.qsl")}) == "Brak QSO.",
              "a trashed contact")

        # ---- Forms of the claim and notes kinds ----
        # The nested records are read while the request is decoded: refused with the request's
        # prefix, nothing run and no change reported.
        prefix = "invalid args `request` for command `desktop_request`: "
        pick_id = {"digest": "d", "qso": b_ids[0]}
        for request, message in (
                ({"command": "confirm_match", "claim": b_ids[0], "peer_claim": "x", "accepted": {"suffix": True}},
                 "missing field `frequency`"),
                ({"command": "confirm_match", "claim": b_ids[0], "peer_claim": "x", "accepted": None},
                 "invalid type: unit value, expected struct Divergence"),
                ({"command": "accept_qsl", "text": text, "recognize": True, "selected": [None]},
                 "invalid type: unit value, expected struct Selection"),
                ({"command": "accept_qsl", "text": text, "recognize": True, "selected": [["d", b_ids[0]]]},
                 "invalid length 2, expected struct Selection with 3 elements"),
                ({"command": "accept_qsl", "text": text, "recognize": True, "selected": [pick_id]},
                 "missing field `expected_heads`"),
                ({"command": "accept_qsl", "text": text, "recognize": True,
                  "selected": [dict(pick_id, expected_heads=[], extra=1)]},
                 "unknown field `extra`, expected one of `digest`, `qso`, `expected_heads`"),
                ({"command": "scan_notes", "program": None}, "invalid type: unit value, expected a string")):
            events, outcome = b.send(request)
            check(outcome.get("error") == prefix + message and not [e for e in events if e.get("event")],
                  "%s refused as it decodes: %r %r" % (request["command"], outcome, events))
        ok(b, {"command": "issue_claim", "qso": b_ids[1], "grid": "   "})
        check(error(b, {"command": "accept_qsl", "text": text, "recognize": True,
                        "selected": [{"digest": "d", "qso": b_ids[0], "expected_heads": {}}]}) is not None,
              "a selection's heads must be a list")
        events, outcome = b.send({"command": "preview_qsl", "text": "{}"})
        check("error" in outcome and len([e for e in events if e.get("event") == "vantrel-changed"]) == 1,
              "a failed kind reports one change")
        events, outcome = b.send({"command": "preview_qsl"})
        check("error" in outcome and not [e for e in events if e.get("event") == "vantrel-changed"],
              "a request that does not decode reports none")
    finally:
        a.close()
        b.close()
    return finish("confirmation files end-to-end")


if __name__ == "__main__":
    sys.exit(main())
