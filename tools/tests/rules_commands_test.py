#!/usr/bin/python3
"""End-to-end checks of vantrel-rules validate, sign, verify, load, decode-source and evaluate.

Packs are signed and checked with PyNaCl; canonical texts and digests are recomputed with
Python's json module, independently of the program under test. `evaluate` runs over a logbook
filled with the request runner.

    rules_commands_test.py <vantrel-rules> <vantrel-request>
"""
import hashlib
import json
import os
import subprocess
import sys
import tempfile

import nacl.encoding
import nacl.signing

TOOL = sys.argv[1]
sys.argv = [sys.argv[0], sys.argv[2]]  # service_support takes the runner from argv[1]
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import service_support  # noqa: E402
import stored_text  # noqa: E402
from service_support import check, run_cases  # noqa: E402


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


def sha(text):
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


def tool(args, text):
    out = subprocess.run([TOOL] + args, input=text.encode("utf-8"), stdout=subprocess.PIPE, check=True,
                         timeout=120).stdout.decode("utf-8")
    lines = out.splitlines()
    check(len(lines) == 1, f"one line for {args}: {out!r}")
    return json.loads(lines[0])


def error_of(args, text):
    got = tool(args, text)
    check("error" in got, f"{args} refuses: {got}")
    return got.get("error", "")


V2 = """format: corbisk/2
id: club.award
name: Club award
version: 1
role: hunter
scoring:
  points: 1
  unique_by: [remote_call]
requirements:
  minimum_score: 1
  required_calls: []
"""


def validate():
    recipe = "exports:\n  - {id: adif, name: ADIF, format: adif, group_by: [station_call]}\n"
    head = "format: corbisk/2\nid: a\nname: A\nversion: 1\nrole: hunter\n"
    check(tool(["validate"], head + recipe) == {"ok": None}, "corbisk/2 with a recipe and no scoring")
    cases = [
        (head, "empty rule pack"),
        (head.replace("corbisk/2", "corbisk/9") + "filter: {dxcc: [230]}\n" + recipe,
         "counted fields, the DXCC filter, credited channels and the field and wpx_prefix dimensions require corbisk/3"),
        (head + "reference_program: POTA\nreference_format: {example: AB, pattern: '^(?i)ab$'}\n" + recipe,
         "reference pattern uses syntax the entry form cannot run"),
        (head + "reference_program: POTA\nreference_format: {example: AB, pattern: '^(ab$'}\n" + recipe,
         "reference pattern is not a valid expression"),
        (head.replace("corbisk/2", "corbisk/3") +
         "field: {adif: MY_POTA_REF, label: Park, values: {list: [A]}}\n" + recipe,
         "MY_POTA_REF cannot be a counted field: the contact already holds it elsewhere"),
    ]
    for text, message in cases:
        check(error_of(["validate"], text) == message, f"validate {message}")


def nacl_sign(body, context, key):
    message = context.encode() + b"\0" + canonical(body).encode("utf-8")
    signature = key.sign(message).signature.hex()
    return {"body": body, "signer": key.verify_key.encode(nacl.encoding.HexEncoder).decode(), "signature": signature}


def signing():
    folder = tempfile.mkdtemp()
    secret = os.path.join(folder, "secret")
    key = nacl.signing.SigningKey(bytes(range(32)))
    with open(secret, "w") as f:
        f.write(bytes(range(32)).hex().upper() + "\n")
    signed = tool(["sign", "--secret-file", secret], V2)["ok"]
    public = key.verify_key.encode(nacl.encoding.HexEncoder).decode()
    check(signed["signer"] == public, "sign: the signer is the key's public half")
    try:
        key.verify_key.verify(b"vantrel/corbisk/2\0" + canonical(signed["body"]).encode(),
                              bytes.fromhex(signed["signature"]))
    except Exception as e:  # noqa: BLE001
        check(False, f"PyNaCl verifies the envelope of sign: {e}")
    check(tool(["verify"], json.dumps(signed)) == {"ok": None}, "verify takes its own envelope")

    body = signed["body"]
    pack = nacl_sign(body, "vantrel/corbisk/2", key)
    loaded = tool(["load"], json.dumps({"kind": "signed", "pack": pack, "publisher": public}))["ok"]
    check(loaded["trust"] == "explicitly trusted publisher: " + public, "trust text")
    check(loaded["rule_digest"] == sha(canonical(body)), "rule digest is SHA-256 of the canonical body")
    cases = [
        (nacl_sign(body, "vantrel/corbisk/1", key), public, "signature error: Verification equation was not satisfied"),
        (dict(pack, signer=public.upper()), public, "public key must be lowercase hex of 32 bytes"),
        (pack, public.upper(), "explicit publisher trust does not match pack"),
    ]
    for p, publisher, message in cases:
        got = error_of(["load"], json.dumps({"kind": "signed", "pack": p, "publisher": publisher}))
        check(got == message, f"load: {message}: {got}")

    # An envelope of exactly 65 537 canonical bytes.
    big = dict(body, name="")
    base = len(canonical({"body": big, "signer": public, "signature": "0" * 128}))
    big["name"] = "N" * (65537 - base)
    envelope = {"body": big, "signer": public, "signature": "0" * 128}
    check(len(canonical(envelope).encode()) == 65537, "envelope size")
    check(error_of(["verify"], json.dumps(envelope)) == "pack too large", "pack too large")

    # YAML sources at the limit and one byte over it.
    padding = "#" + "x" * (65536 - len(V2) - 2) + "\n"
    at_limit = V2 + padding
    check(len(at_limit.encode()) == 65536, "source size")
    got = tool(["load"], json.dumps({"kind": "yaml", "text": at_limit}))
    check("ok" in got, f"a source of 65 536 bytes is read: {got}")
    got = error_of(["load"], json.dumps({"kind": "yaml", "text": at_limit + "#"}))
    check(got == "rule source exceeds 64 KiB", got)
    got = error_of(["load"], json.dumps({"kind": "yaml", "text": "- just\n- a list\n"}))
    check(got.startswith("invalid Corbisk YAML: ") and len(got) > len("invalid Corbisk YAML: "), got)


def decoding():
    pack = {"body": {"format": "corbisk/2", "id": "a", "name": "A", "version": 1, "role": "hunter"},
            "signer": "k", "signature": "s"}
    got = tool(["decode-source"], json.dumps({"kind": 1, "pack": pack, "publisher": "p"}))
    check(got.get("ok", {}).get("kind") == "signed", f"kind 1 decodes as signed: {got}")
    cases = [
        ({"kind": 2, "text": "x"}, "invalid value: integer `2`, expected variant index 0 <= i < 2"),
        (["yaml"], "invalid length 0, expected struct variant RuleSource::Yaml with 1 element"),
        ({"kind": "signed", "pack": dict(pack, body=dict(pack["body"], filter=[False, [], [], None])),
          "publisher": "p"}, "invalid length 4, expected struct Filter with 7 elements"),
        ({"kind": "signed", "pack": dict(pack, body=dict(pack["body"], scoring={"points": 1, "multiplier": {"band": 0}})),
          "publisher": "p"}, "invalid type: integer `0`, expected unit"),
    ]
    for value, message in cases:
        got = error_of(["decode-source"], json.dumps(value))
        check(got == message, f"decode-source {value}: {got}")


class Runner(service_support.Runner):
    def ok(self, value):
        _, out = self.send(value)
        if "ok" not in out:
            raise RuntimeError("%r failed: %r" % (value, out))
        return out["ok"]


def qso(call, start, band="20m"):
    return {"station_callsign": "SP1ABC", "call": call, "operator": "SP1ABC", "start_utc": start,
            "band": band, "mode": "CW"}


def evaluation():
    data = tempfile.mkdtemp()
    r = Runner(data)
    r.ok({"command": "init", "name": "PC", "join_device": False})
    ids = r.append_ids = r.ok({"fixture": "append", "qsos": [
        qso("DL1AA", "2026-01-10T10:00:00Z"),
        qso("DL1AA", "2026-01-11T10:00:00Z"),              # the same key again
        qso("DL1AA", "2026-01-12T10:00:00Z", band="40m"),  # a new band
        qso("OK1BB", "2026-01-13T10:00:00Z"),              # goes to the trash
        qso("OM1CC", "2025-06-01T10:00:00Z"),              # before the window
    ]})
    db = stored_text.connect(os.path.join(data, "vantrel.sqlite3"))
    head = json.loads(db.execute("SELECT stored_text(json) FROM views WHERE id=?", (ids[3],)).fetchone()[0])["variants"][0]["head"]
    db.close()
    r.ok({"command": "delete", "id": ids[3], "expected_heads": [head]})
    r.close()

    package = """format: corbisk/2
id: club.award
name: Club award
version: 1
role: hunter
filter:
  start_utc: '2026-01-01T00:00:00Z'
scoring:
  points: 3
  unique_by: [remote_call, band]
  multiplier: band
requirements:
  minimum_score: 100
  required_calls: [OK1BB, DL1AA, SP9ZZ]
"""
    source = json.dumps({"kind": "yaml", "text": package})
    first = subprocess.run([TOOL, "evaluate", "--data", data], input=source.encode(), stdout=subprocess.PIPE,
                           check=True, timeout=120).stdout
    second = subprocess.run([TOOL, "evaluate", "--data", data], input=source.encode(), stdout=subprocess.PIPE,
                            check=True, timeout=120).stdout
    check(first == second, "two runs give identical bytes")
    got = json.loads(first)
    check("ok" in got, f"evaluate: {got}")
    e = got.get("ok", {})
    by_id = sorted(ids)
    # Of the two contacts with one key, the first in id order counts.
    first, again = sorted(ids[:2])
    check(e.get("included") == sorted([first, ids[2]]), f"included ascending by id: {e.get('included')}")
    check(e.get("excluded") == {again: "duplicate scoring key", ids[3]: "deleted",
                                ids[4]: "outside time/band/mode filter"}, f"excluded: {e.get('excluded')}")
    check(list(e.get("excluded", {})) == [i for i in by_id if i in e.get("excluded", {})], "excluded ordered by id")
    check((e.get("units"), e.get("multiplier"), e.get("score")) == (2, 2, 12), f"units × points × multiplier: {e}")
    check(e.get("missing_score") == 88 and e.get("achieved") is False, "missing score")
    check(e.get("missing_calls") == ["OK1BB", "SP9ZZ"], f"missing calls in package order: {e.get('missing_calls')}")
    check(e.get("engine") == "corbisk-evaluator/1", f"engine: {e.get('engine')}")
    check(e.get("complete") is True, "complete")

    canonical_pack = tool(["read", "yaml"], package)["ok"]["canonical"]
    check(e.get("pack_digest") == sha(canonical(json.loads(canonical_pack))), "pack digest")
    db = stored_text.connect(os.path.join(data, "vantrel.sqlite3"))
    views = [json.loads(row[0]) for row in db.execute("SELECT stored_text(json) FROM views")]
    db.close()
    views.sort(key=lambda v: v["id"])
    check(e.get("input_digest") == sha(canonical(views)), "input digest over the views sorted by id")
    check(list(e) == sorted(e), "members in key order")


sys.exit(run_cases("rule commands", [validate, signing, decoding, evaluation]))
