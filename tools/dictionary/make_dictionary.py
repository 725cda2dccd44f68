#!/usr/bin/python3
"""Writes frontend/src/dictionary.ts from the key list and the English values.

    make_dictionary.py KEYS.json VALUES.json [VALUES.json ...] > frontend/src/dictionary.ts

KEYS.json: {"keys": [Polish keys in table order], "given": {key: English}}; each VALUES.json an
object key -> English, later files overriding earlier ones (never the given values). The committed dictionary.ts is the source of truth; this script only
produced its first form, and reports every value that breaks the table's rules.
"""
import json
import re
import sys

# Keys that are not in the screens' list: the developer command, the maker and the outside
# hosts. Written here, in the table's vocabulary.
EXTRA = [
    ("Znak operatora · puste znaczy „ten sam\"", "Operator callsign · empty means “the same”"),
    ("Ten interfejs działa tylko w aplikacji vantrel. Uruchom ją poleceniem tools/run.sh — przeglądarka nie ma "
     "dostępu do dziennika ani do kluczy.",
     "This interface needs the vantrel desktop application. Start it with tools/run.sh — a browser has no access "
     "to the log or the keys."),
    ("od zespołu vantrel", "by the vantrel team"),
    ("Zespół vantrel · SP9VTL", "The vantrel team · SP9VTL"),
    ("vantrel.org", "vantrel.org"),
    ("kontakt@vantrel.org", "kontakt@vantrel.org"),
    ("Otwiera stronę pobierania na vantrel.org", "Opens the download page on vantrel.org"),
    ("qrz.com", "qrz.com"),
    ("logbook.qrz.com", "logbook.qrz.com"),
    ("Otwórz swój dziennik na logbook.qrz.com", "Open your log on logbook.qrz.com"),
    ("Konto QRZ założysz na qrz.com", "You can create a QRZ account at qrz.com"),
    ("AD1C", "AD1C"),
    ("country-files.com", "country-files.com"),
    ("Tabela prefiksów: Jim Reisert AD1C, country-files.com", "Prefix table: Jim Reisert AD1C, country-files.com"),
    ("Połączenia przez Internet: ngtcp2 i GnuTLS", "Internet connections: ngtcp2 and GnuTLS"),
]

PLACEHOLDER = re.compile(r"\{\w+\}")


def problems(key, value):
    out = []
    if not value:
        out.append("empty value")
    if PLACEHOLDER.findall(key) != PLACEHOLDER.findall(value):
        out.append("placeholders %r vs %r" % (PLACEHOLDER.findall(key), PLACEHOLDER.findall(value)))
    if key.startswith(" ") != value.startswith(" "):
        out.append("leading blank")
    if key.endswith("(") != value.endswith("("):
        out.append("trailing parenthesis")
    if "|" in key and value.count("|") != 1:
        out.append("plural value needs one |")
    if "|" not in key and "|" in value:
        out.append("| in a plain value")
    return out


def ts_string(text):
    return "'" + text.replace("\\", "\\\\").replace("'", "\\'") + "'"


def main():
    table = json.load(open(sys.argv[1]))
    values = dict(table["given"])
    for path in sys.argv[2:]:
        for k, v in json.load(open(path)).items():
            if k in table["given"]:
                continue
            values[k] = v
    entries = [(k, values.get(k, "")) for k in table["keys"]] + EXTRA
    bad = 0
    seen = set()
    for k, v in entries:
        if k in seen:
            print("duplicate key %r" % k, file=sys.stderr)
            bad += 1
        seen.add(k)
        for p in problems(k, v):
            print("%r: %s" % (k, p), file=sys.stderr)
            bad += 1
    print("%d entries, %d problems" % (len(entries), bad), file=sys.stderr)
    out = [
        "// Polish text as written in the screens → its English form. Counted nouns are keyed by their",
        "// three Polish forms joined with \"|\" and hold the English singular and plural the same way.",
        "// Keys count character for character: quotation marks, \"…\", middle dots, dashes and blanks.",
        "export const DICTIONARY: Readonly<Record<string, string>> = Object.freeze({",
    ]
    for k, v in entries:
        out.append("  %s:\n    %s," % (ts_string(k), ts_string(v)))
    out.append("});")
    print("\n".join(out))


main()
