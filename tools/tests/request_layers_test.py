#!/usr/bin/env python3
"""The layers of backend/requests, read from the #include lines of its sources (tests aside).

The top (the files directly in backend/requests: the request's envelope and table of kinds, the
dispatcher, the request entry and the shell's commands) includes whatever it runs. Below it,
every folder is a room holding the payloads and arms of a few kinds; `common/` is the floor the
rooms share. Under them all, backend/log_index is the log reads' index. The rules:

- nothing outside the top includes a file of the top, except the floor helpers that live there;
- a room includes another room only through the short list below, or for that room's payloads:
  plain data types, never arms;
- the floor includes no room, and the log index nothing of backend/requests;
- the requests reach the log index through its face, never the headers of how it is held;
- no two files of the top include each other (the entry runs the dispatcher, never the reverse);
- every include names its file from backend/ ("requests/log/rows.h"), never by a path relative
  to the including file, which would hide the arrow from these rules.

Usage: request_layers_test.py [backend folder]; exits 1 listing every arrow it refuses.
       request_layers_test.py --planted: plants one include against each rule in a copy of the
       tree and exits 1 unless each is refused.
"""
import pathlib
import posixpath
import re
import shutil
import sys
import tempfile

BACKEND = pathlib.Path(__file__).resolve().parents[2] / "backend"

# Files at the top level that the rooms may use: the field readers of the payload decoders and
# the size bounds of a request.
FLOOR_AT_TOP = {"request_fields.h", "request_bound.h"}

FLOOR = "common"

# The log index's own headers: how it holds what it holds, included by its own files alone.
INDEX_INSIDE = {
    "log_index/held_index.h",
    "log_index/index_entries.h",
    "log_index/index_holder.h",
    "log_index/index_state.h",
    "log_index/log_index_reads.h",
    "log_index/opening_page.h",
    "log_index/read_parallel.h",
    "log_index/text_table.h",
}

# (including room, included file): the room-to-room arrows the tree needs. "*" is any room.
ALLOWED = {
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

# Every spelling the compiler takes: quotes or angle brackets, with or without a space.
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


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


def sources(root: pathlib.Path):
    """(path relative to root, line number, included path, whether in angle brackets) of every
    include, tests aside."""
    for file in sorted(root.rglob("*")):
        if file.suffix not in (".h", ".cpp") or not file.is_file():
            continue
        rel = file.relative_to(root).as_posix()
        if rel.startswith("tests/") or "/tests/" in rel:
            continue
        for number, line in enumerate(file.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if match:
                yield rel, number, match.group(2), match.group(1) == "<"


def modules(backend: pathlib.Path) -> set:
    return {d.name for d in backend.iterdir() if d.is_dir()}


def refusals(backend: pathlib.Path) -> list:
    found = []
    used = set()
    top_arrows = {}  # (including stem, included stem) at the top: where it is written
    known = modules(backend)
    for folder in ("requests", "log_index"):
        for rel, number, written, angled in sources(backend / folder):
            where = f"{folder}/{rel}:{number}"
            parts = written.split("/")
            if angled and parts[0] not in known and ".." not in parts:
                continue  # a system or library header
            if parts[0] not in known or "." in parts or ".." in parts:
                found.append(f"{where}: includes by a relative path: {written}")
                # What it reaches still counts against the rules below: beside the including
                # file where such a file is (as the compiler looks first), else from backend/.
                path = posixpath.normpath(posixpath.join(folder, posixpath.dirname(rel), written))
                if angled or not (backend / path).is_file():
                    path = posixpath.normpath(written)
                if path.split("/")[0] not in known:
                    continue
            else:
                path = written
            if folder == "log_index":
                if path.startswith("requests/"):
                    found.append(f"{where}: the log index includes the requests: {path}")
                continue
            if path in INDEX_INSIDE:
                found.append(f"{where}: includes the log index's insides: {path}")
                continue
            if not path.startswith("requests/"):
                continue
            target = path.removeprefix("requests/")
            source, into = unit(rel), unit(target)
            if source == "" and into == "":
                stems = (rel.rsplit(".", 1)[0], target.rsplit(".", 1)[0])
                if stems[0] != stems[1]:
                    top_arrows.setdefault(stems, where)
            if source == "" or into == source:
                continue
            if into == "":
                found.append(f"{where}: includes the top: {target}")
            elif into == FLOOR:
                continue
            elif source == FLOOR:
                found.append(f"{where}: the floor includes a room: {target}")
            elif not allowed(source, target, used):
                found.append(f"{where}: room includes another room: {target}")
    for (a, b), where in sorted(top_arrows.items()):
        if (b, a) in top_arrows:
            found.append(f"{where}: the top files include each other: {a} and {b}")
    # The list stays as short as the tree needs: an arrow nobody draws any more leaves it.
    for entry in sorted(ALLOWED - used):
        found.append(f"allowed but no longer included: {entry[0]} -> {entry[1]}")
    return found


# One include against each rule, planted at the top of a file of the copy, and what its refusal
# says.
PLANTED = [
    ("log_index/log_index.cpp", '#include "requests/log/log_arms.h"', "the log index includes the requests"),
    ("requests/log/rows.cpp", '#include "../dispatch.h"', "includes by a relative path"),
    ("requests/common/progress.cpp", '#include "requests/log/log_arms.h"', "the floor includes a room"),
    ("requests/log/rows.cpp", '#include "requests/dispatch.h"', "includes the top"),
    ("requests/log/rows.cpp", '#include "requests/contacts/contact_arms.h"', "room includes another room"),
    ("requests/log/rows.cpp", "#include <requests/dispatch.h>", "includes the top"),
    ("requests/log/rows.cpp", '#include"requests/dispatch.h"', "includes the top"),
    ("requests/log/rows.cpp", '#include "json/../requests/dispatch.h"', "includes by a relative path"),
    ("requests/log/rows.cpp", '#include "json/../requests/dispatch.h"', "includes the top"),
    ("requests/log/rows.cpp", '#include "requests/log/../dispatch.h"', "includes the top"),
    ("requests/common/progress.cpp", "#  include <requests/log/log_arms.h>", "the floor includes a room"),
    ("log_index/log_index.cpp", '#include "log_index/../requests/log/log_arms.h"', "the log index includes the requests"),
    ("requests/dispatch.cpp", '#include "requests/request_run.h"', "the top files include each other"),
    ("requests/log/rows.cpp", '#include "log_index/index_state.h"', "includes the log index's insides"),
    ("requests/log/rows.cpp", '#include "requests/../log_index/text_table.h"', "includes the log index's insides"),
]


def planted() -> int:
    failures = 0
    for file, line, refusal in PLANTED:
        with tempfile.TemporaryDirectory() as tmp:
            copy = pathlib.Path(tmp) / "backend"
            for folder in ("requests", "log_index"):
                shutil.copytree(BACKEND / folder, copy / folder)
            for name in modules(BACKEND):
                (copy / name).mkdir(exist_ok=True)
            target = copy / file
            target.write_text(line + "\n" + target.read_text(encoding="utf-8"), encoding="utf-8")
            found = [f for f in refusals(copy) if refusal in f and file.split("/", 1)[1] in f]
            if not found:
                print(f"not refused: {line} in {file}")
                failures += 1
    return 1 if failures else 0


def main() -> int:
    if sys.argv[1:] == ["--planted"]:
        return planted()
    root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else BACKEND
    if not (root / "requests" / "dispatch.h").is_file():
        print(f"not the backend folder: {root}")
        return 2
    found = refusals(root)
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) against the layers of backend/requests and the log index")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
