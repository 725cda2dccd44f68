#!/usr/bin/env python3
"""The layers of backend/requests, read from the #include lines of its sources (tests aside).

The top (the files directly in backend/requests: the request's envelope and table of kinds, the
dispatcher, the request entry and the shell's commands) includes whatever it runs. Below it,
every folder is a room holding the payloads and arms of a few kinds; `common/` is the floor the
rooms share. The rules:

- nothing outside the top includes a file of the top, except the floor helpers that live there;
- a room (or the floor) includes another room only through the short list below, or for that
  room's payloads: plain data types, never arms.

Usage: request_layers_test.py [backend/requests folder]; exits 1 listing every arrow it refuses.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2] / "backend" / "requests"

# Files at the top level that the rooms may use: the field readers of the payload decoders and
# the size bounds of a request.
FLOOR_AT_TOP = {"request_fields.h", "request_bound.h"}

FLOOR = "common"

# (including room, included file): the room-to-room arrows the tree needs. "*" is any room.
ALLOWED = {
    # The snapshot is the reply of most kinds that change the logbook.
    ("*", "logbook/snapshot.h"),
    # The log index serves every read and write of contacts.
    ("*", "log/index/log_index.h"),
    ("*", "log/index/log_news.h"),
    # The marks the floor's row filter reads.
    (FLOOR, "log/confirmation_marks.h"),
    # A contact entered on the operating screen is built as a contact.
    ("operating", "contacts/entry_qso.h"),
    # The catalog marks of a reference, and the names the file commands suggest.
    ("*", "catalogs/catalog_marks.h"),
    ("logbook", "files/file_texts.h"),
    # The snapshot names an import that a close or a kill cut short.
    ("logbook", "files/import_mark.h"),
    # The snapshot shows the device's addresses.
    ("logbook", "devices/addresses.h"),
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"requests/([^"]+)"')


def unit(path: str) -> str:
    """The top ("") for a file at the top level, else its first folder."""
    parts = path.split("/")
    if len(parts) > 1:
        return parts[0]
    header = parts[0].removesuffix(".cpp") + ".h" if parts[0].endswith(".cpp") else parts[0]
    return FLOOR if header in FLOOR_AT_TOP else ""


def allowed(source_unit: str, target: str, used: set) -> bool:
    # Another room's payloads are plain data (what a request carries), never its arms.
    if target.endswith("_payloads.h"):
        return True
    for entry in ((source_unit, target), ("*", target)):
        if entry in ALLOWED:
            used.add(entry)
            return True
    return False


def refusals(root: pathlib.Path) -> list:
    found = []
    used = set()
    for file in sorted(root.rglob("*")):
        if file.suffix not in (".h", ".cpp") or not file.is_file():
            continue
        rel = file.relative_to(root).as_posix()
        if rel.startswith("tests/"):
            continue
        source = unit(rel)
        for number, line in enumerate(file.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            into = unit(target)
            if source == "" or into == source:
                continue
            if into == "":
                found.append(f"{rel}:{number}: includes the top: {target}")
            elif into == FLOOR:
                continue
            elif not allowed(source, target, used):
                what = "the floor includes a room" if source == FLOOR else "room includes another room"
                found.append(f"{rel}:{number}: {what}: {target}")
    # The list stays as short as the tree needs: an arrow nobody draws any more leaves it.
    for entry in sorted(ALLOWED - used):
        found.append(f"allowed but no longer included: {entry[0]} -> {entry[1]}")
    return found


def main() -> int:
    root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT
    if not (root / "dispatch.h").is_file():
        print(f"not the requests folder: {root}")
        return 2
    found = refusals(root)
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) against the layers of backend/requests")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
