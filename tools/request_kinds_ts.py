#!/usr/bin/env python3
"""Writes the interface's copy of the table of request kinds.

    python3 tools/request_kinds_ts.py [--header H] [--out F]

reads backend/requests/request_kinds.h (its VANTREL_REQUEST_KINDS lines) and writes
frontend/src/types/requestKinds.ts: per kind its command, effect, reply, gate and fields, as
`as const` data with the types the interface derives from it. The paths default to those of the
repository this script lies in. The ctest request_kinds_table writes to a temporary file and
fails when the committed copy differs.
"""
import argparse
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HEADER = os.path.join(ROOT, "backend", "requests", "request_kinds.h")
OUTPUT = os.path.join(ROOT, "frontend", "src", "types", "requestKinds.ts")

EFFECTS = ("Reads", "Writes", "WritesUnlessDryRun")
REPLIES = ("Snapshot", "Own")
GATES = ("Exclusive", "Beside")
# The marks of the table's field words.
PRESENCE = {"?": "optional", "~": "nullable"}

ENTRY = re.compile(
    r'X\(\s*(?P<kind>\w+)\s*,\s*"(?P<command>\w+)"\s*,\s*(?P<payload>[\w:]+)\s*,\s*(?P<decoder>\w+)\s*,'
    r'\s*(?P<handler>\w+)\s*,\s*(?P<effect>\w+)\s*,\s*(?P<reply>\w+)\s*,\s*(?P<gate>\w+)\s*,'
    r'\s*(?P<fields>(?:"[^"]*"\s*)+)\)'
)


class TableError(Exception):
    pass


def parse_kinds(text):
    """The kinds of the table in index order: dicts of command, effect, reply, gate and fields
    (a list of (name, presence))."""
    start = text.find("#define VANTREL_REQUEST_KINDS(X)")
    if start < 0:
        raise TableError("no VANTREL_REQUEST_KINDS(X) in the header")
    lines = []
    for line in text[start:].splitlines()[1:]:
        stripped = line.rstrip()
        lines.append(stripped[:-1] if stripped.endswith("\\") else stripped)
        if not stripped.endswith("\\"):
            break
    body = " ".join(lines)
    kinds = []
    at = 0
    for match in ENTRY.finditer(body):
        if body[at : match.start()].strip():
            raise TableError("unreadable table text: %r" % body[at : match.start()].strip()[:80])
        at = match.end()
        entry = match.groupdict()
        for column, allowed in (("effect", EFFECTS), ("reply", REPLIES), ("gate", GATES)):
            if entry[column] not in allowed:
                raise TableError("%s: %s %r is none of %s" % (entry["command"], column, entry[column], ", ".join(allowed)))
        words = "".join(re.findall(r'"([^"]*)"', entry["fields"])).split()
        fields = []
        for word in words:
            presence = PRESENCE.get(word[0], "required")
            name = word[1:] if word[0] in PRESENCE else word
            if not re.fullmatch(r"[a-z_][a-z0-9_]*", name):
                raise TableError("%s: unreadable field %r" % (entry["command"], word))
            fields.append((name, presence))
        kinds.append(
            {
                "command": entry["command"],
                "effect": entry["effect"],
                "reply": entry["reply"],
                "gate": entry["gate"],
                "fields": fields,
            }
        )
    if body[at:].strip():
        raise TableError("unreadable table text: %r" % body[at:].strip()[:80])
    commands = [k["command"] for k in kinds]
    if len(set(commands)) != len(commands):
        raise TableError("a command is named twice")
    if not kinds:
        raise TableError("the table has no kinds")
    return kinds


PREAMBLE = """\
// The request kinds as backend/requests/request_kinds.h lists them, in its order. Written by
// tools/request_kinds_ts.py: do not edit; change the table and run
// `python3 tools/request_kinds_ts.py` (the test request_kinds_table fails while the two differ).
//
// Per kind:
// - effect: 'Reads' (no change notice follows), 'Writes' (one always follows, after a failure
//   too) or 'WritesUnlessDryRun' (one follows unless the payload's `dry_run` is true);
// - reply: 'Snapshot' (the application snapshot, built after the kind's work) or 'Own';
// - gate: 'Exclusive' (runs through the frame's one-at-a-time gate) or 'Beside' (sent at once,
//   also while another operation runs);
// - fields, in declared order (the positions of the array form): 'required' in both forms,
//   'optional' (may be left out of either), or 'nullable' (may be left out of the object form;
//   holds its position in the array form, null for none).
"""

TYPES = """\
export type RequestKinds = typeof REQUEST_KINDS;
export type KindCommand = keyof RequestKinds;
export type KindEffect = RequestKinds[KindCommand]['effect'];
export type FieldPresence = 'required' | 'optional' | 'nullable';

type FieldsOf<C extends KindCommand> = RequestKinds[C]['fields'][number];
// Every field of the kind.
export type FieldName<C extends KindCommand> = FieldsOf<C>[0];
// The fields the object form must hold.
export type RequiredField<C extends KindCommand> = Extract<FieldsOf<C>, readonly [string, 'required']>[0];
// The fields the object form may leave out.
export type OmissibleField<C extends KindCommand> = Exclude<FieldName<C>, RequiredField<C>>;

// The commands whose column K holds V.
export type CommandsWhere<K extends 'effect' | 'reply' | 'gate', V extends string> = {
  [C in KindCommand]: RequestKinds[C][K] extends V ? C : never;
}[KindCommand];
export type SnapshotReplyCommand = CommandsWhere<'reply', 'Snapshot'>;
export type BesideCommand = CommandsWhere<'gate', 'Beside'>;

export const KIND_COMMANDS = Object.keys(REQUEST_KINDS) as KindCommand[];

export function kindOf(command: string): RequestKinds[KindCommand] | undefined {
  return Object.prototype.hasOwnProperty.call(REQUEST_KINDS, command) ? REQUEST_KINDS[command as KindCommand] : undefined;
}
"""


def render(kinds):
    out = [PREAMBLE, "export const REQUEST_KINDS = {\n"]
    for k in kinds:
        fields = ", ".join("['%s', '%s']" % f for f in k["fields"])
        out.append(
            "  %s: { effect: '%s', reply: '%s', gate: '%s', fields: [%s] },\n"
            % (k["command"], k["effect"], k["reply"], k["gate"], fields)
        )
    out.append("} as const;\n\n")
    out.append(TYPES)
    return "".join(out)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--header", default=HEADER)
    parser.add_argument("--out", default=OUTPUT)
    args = parser.parse_args(argv)
    try:
        with open(args.header, encoding="utf-8") as f:
            kinds = parse_kinds(f.read())
    except (OSError, TableError) as e:
        print("request_kinds_ts: %s" % e, file=sys.stderr)
        return 1
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "w", encoding="utf-8") as f:
        f.write(render(kinds))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
