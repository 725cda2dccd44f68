#!/usr/bin/python3
"""End-to-end checks of rule-package reading and writing through vantrel-rules.

Each check feeds one text to `vantrel-rules read <form>` and reads its one output line. The
canonical texts are compared with Python's own canonical dump of the same value, computed here
independently of the program under test.
"""
import json
import os
import subprocess
import sys
import time

TOOL = sys.argv[1]
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from service_support import check, run_cases  # noqa: E402


def run(form, text):
    out = subprocess.run([TOOL, "read", form], input=text.encode("utf-8"), stdout=subprocess.PIPE, check=True,
                         timeout=60).stdout.decode("utf-8")
    lines = out.splitlines()
    check(len(lines) == 1, f"one line for {form}: {out!r}")
    return json.loads(lines[0])


def ok(form, text):
    result = run(form, text)
    check("ok" in result, f"{form} reads: {result}")
    return result.get("ok", {})


def error(form, text):
    result = run(form, text)
    check("error" in result, f"{form} is refused: {result}")
    return result.get("error", "")


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


ROLES = "expected one of `hunter`, `activator`, `participant`"
PACK_KEYS = ("expected one of `format`, `id`, `name`, `presentation`, `logging`, `reference_format`, `field`, "
             "`version`, `role`, `reference_program`, `based_on`, `filter`, `scoring`, `requirements`, `exports`")


def minimal_package():
    got = ok("json", '{"format":"corbisk/2","id":"a","name":"A","version":1,"role":"hunter"}')
    check(got.get("compact") == '{"format":"corbisk/2","id":"a","name":"A","version":1,"role":"hunter",'
          '"reference_program":null,"based_on":null,"filter":{"bands":[],"modes":[],"start_utc":null,"end_utc":null}}',
          f"minimal compact: {got.get('compact')}")
    check(got["canonical"].startswith('{"based_on":null,') and got["canonical"].endswith('"version":1}'),
          f"minimal canonical: {got['canonical']}")
    check(not got["indented"].endswith("\n") and got["indented"].startswith('{\n  "format": "corbisk/2",\n'),
          "indented text without a final line feed")
    check(canonical(got["value"]) == got["canonical"], "value form is the canonical text's value")


# Every member written, so Python's canonical dump of this input is the package's canonical text.
FULL = {
    "format": "corbisk/2",
    "id": "sp-parks",
    "name": "Parks \"of\" the region / é",
    "presentation": {"unit": "parks", "icon": "tree", "description": "Line one\nline two", "notes": ["n1", "n2"]},
    "version": 1,
    "role": "hunter",
    "reference_program": "SPFF",
    "based_on": None,
    "filter": {"confirmed_only": True, "bands": ["20m", "40m"], "modes": ["CW"], "start_utc": "2026-01-01T00:00:00Z",
               "end_utc": None, "dxcc": [269], "credit": ["lotw", "card"]},
    "scoring": {"points": 1, "unique_by": ["remote_reference", "band"], "multiplier": None},
    "requirements": {"minimum_score": 10, "required_calls": ["SP1ABC"]},
    "exports": [
        {"id": "adif", "name": "ADIF", "format": "adif", "group_by": ["station_call"], "required_fields": []},
        {"id": "adif", "name": "ADIF", "format": "adif", "group_by": ["station_call"], "required_fields": []},
    ],
}

FULL_YAML = """# keys reordered, scalars quoted, tags and anchors
exports:
  - &recipe
    group_by: [station_call]
    format: 'adif'
    name: "ADIF"
    id: adif
  - *recipe
requirements: {required_calls: ["SP1ABC"], minimum_score: 0xA}
role: !hunter
version: 0x1
scoring:
  multiplier: ~
  unique_by: [remote_reference, "band"]
  points: +1
filter:
  credit: [lotw, !card ~]
  dxcc: [0o415]
  end_utc:
  start_utc: "2026-01-01T00:00:00Z"
  modes: [CW]
  bands: ['20m', 40m]
  confirmed_only: True
based_on: null
reference_program: SPFF
presentation:
  notes:
    - n1
    - 'n2'
  description: "Line one\\nline two"
  icon: tree
  unit: parks
"name": 'Parks "of" the region / é'
id: sp-parks
format: corbisk/2
"""


def same_package_in_every_spelling():
    expected = canonical(FULL)
    from_json = ok("json", json.dumps(FULL))
    from_yaml = ok("yaml", FULL_YAML)
    check(from_json.get("canonical") == expected, f"JSON canonical equals Python's: {from_json.get('canonical')}")
    check(from_yaml.get("canonical") == expected, f"YAML canonical equals Python's: {from_yaml.get('canonical')}")
    check(canonical(from_yaml.get("value")) == expected, "value form dumps to the canonical text")
    check(from_json.get("compact") == json.dumps(FULL, separators=(",", ":"), ensure_ascii=False),
          "compact text keeps declared order")
    check(from_yaml.get("indented") == json.dumps(FULL, indent=2, ensure_ascii=False), "indented text")
    # The same body as a signed pack, in JSON and in YAML.
    signed_json = ok("signed-json", json.dumps({"signature": "g", "body": FULL, "signer": "k"}))
    body_yaml = "".join("  " + line + "\n" for line in FULL_YAML.splitlines())
    signed_yaml = ok("signed-yaml", "signer: k\nsignature: g\nbody:\n" + body_yaml)
    envelope = canonical({"body": FULL, "signer": "k", "signature": "g"})
    check(signed_json.get("canonical") == envelope, "signed JSON canonical")
    check(signed_yaml.get("canonical") == envelope, "signed YAML canonical")


def yaml_messages():
    base = "format: corbisk/2\nid: a\nname: A\nversion: 1\nrole: hunter\n"
    cases = [
        ("format: x\nid: a\nname: A\nversion: 1\n\n\n\n\nrole: Hunter\n",
         "role: unknown variant `Hunter`, " + ROLES + " at line 9 column 7"),
        (base + "scoring:\n  unique_by: [band]\n", "scoring: missing field `points` at line 7 column 3"),
        (base + "field:\n  adif: A\n  label: L\n  values:\n    range: [1, 2, 3]\n",
         "field.values.range: invalid length 3, expected sequence of 2 elements at line 10 column 12"),
        (base + "---\n" + base, "deserializing from YAML containing more than one document is not supported"),
        (base + "<<: {id: b}\n", "unknown field `<<`, " + PACK_KEYS + " at line 6 column 1"),
        ("format: corbisk/2\nid: *x\n", "unknown anchor at line 2 column 5"),
        ("", "missing field `format`"),
    ]
    for text, expected in cases:
        got = error("yaml", text)
        check(got == expected, f"yaml message {expected!r}: got {got!r}")
    check(error("signed-yaml", "") == "missing field `body`", "empty signed pack")


def alias_budget():
    laughs = "a: &a [lol,lol,lol,lol,lol,lol,lol,lol,lol]\n"
    for prev, name in zip("abcdefgh", "bcdefghi"):
        laughs += f"{name}: &{name} [" + ",".join("*" + prev for _ in range(9)) + "]\n"
    laughs_as_notes = ("format: corbisk/2\nid: a\nname: A\nversion: 1\nrole: hunter\npresentation:\n  unit: u\n"
                       "  icon: i\n  notes: &n [" + ",".join(["lol"] * 9) + "]\nexports: [" + ",".join(["*n"] * 9) + "]\n")
    recipe = ("format: corbisk/2\nid: a\nname: A\nversion: 1\nrole: hunter\nexports:\n  - &r\n    id: r\n    name: R\n"
              "    format: adif\n    group_by:\n" + "      - station_call\n" * 1000 + "  - *r\n" * 10000)
    for what, form, text, expected in [
        ("billion laughs", "yaml", laughs, None),
        ("billion laughs as a signed pack", "signed-yaml", laughs, None),
        ("laughs where records are expected", "yaml", laughs_as_notes, None),
        ("10 000 aliases of a large recipe", "yaml", recipe, "repetition limit exceeded"),
    ]:
        start = time.monotonic()
        got = error(form, text)
        elapsed = time.monotonic() - start
        print(f"{what}: refused in {elapsed:.3f} s: {got[:80]}")
        if expected:
            check(got == expected, f"{what}: {got!r}")


def json_messages():
    got = error("json", '["corbisk/2","a","A"]')
    check(got.startswith("invalid length 7, expected struct RulePack with 15 elements at line 1 column "), got)
    got = error("json", json.dumps(["f", "a", "A", None, None, None, None, 1, "hunter", None, None, {}, None, None, [],
                                    5]))
    check(got.startswith("trailing characters at "), got)
    got = error("json", '{"Format":"corbisk/2"}')
    check(got == "unknown field `Format`, " + PACK_KEYS + " at line 1 column 9", got)
    recipe = {"id": "x", "name": "X", "format": "ADIF", "group_by": ["station_call"]}
    got = error("json", json.dumps(dict(FULL, exports=[recipe])))
    check(got.startswith("unknown variant `ADIF`, expected `adif` at line 1 column "), got)
    deep = "[" * 129 + "]" * 129
    got = error("source", '{"kind":"yaml","text":"x","extra":' + deep + "}")
    check(got.startswith("recursion limit exceeded at "), got)


def sources():
    first = ok("source", '{"kind":"yaml","text":"format: x\\n"}')
    later = ok("source", '{"text":"format: x\\n","kind":"yaml"}')
    check(first == later, "kind after text reads the same")
    check(first.get("compact") == '{"kind":"yaml","text":"format: x\\n"}', "yaml source compact")
    got = error("source", '{"kind":"YAML","text":"x"}')
    check(got.startswith("unknown variant `YAML`, expected `yaml` or `signed`"), got)
    got = error("source", '{"kind":"yaml","text":"x","publisher":"p"}')
    check(got.startswith("unknown field `publisher`, expected `text`"), got)
    pack = {"body": FULL, "signer": "k", "signature": "g"}
    signed = ok("source", json.dumps({"publisher": "p", "pack": pack, "kind": "signed"}))
    check(signed.get("canonical") == canonical({"kind": "signed", "pack": pack, "publisher": "p"}), "signed canonical")
    check(signed["canonical"].index('"kind"') < signed["canonical"].index('"pack"') <
          signed["canonical"].index('"publisher"'), "canonical orders kind, pack, publisher")
    check(signed["canonical"].index('"signature":"g"') < signed["canonical"].index('"signer":"k"'),
          "canonical pack writes signature before signer")
    check(signed["compact"].index('"signer":"k"') < signed["compact"].index('"signature":"g"'),
          "compact pack writes signer before signature")
    check(signed["compact"].startswith('{"kind":"signed","pack":{"body":{"format":"corbisk/2",'), "compact order")


sys.exit(run_cases("rule packages", [minimal_package, same_package_in_every_spelling, yaml_messages, alias_budget,
                                     json_messages, sources]))
