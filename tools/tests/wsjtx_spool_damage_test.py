"""What the WSJT-X spool holds survives its own damage, between real runners on loopback:
- damage: five contacts wait in the spool of a killed runner; a flipped check byte in record 2, a
  flipped ADIF byte in record 3, the last record flipped, or junk before record 1 costs that
  record alone (or nothing, for the junk): the others are stored at the next start, the status
  names the damage and where it was kept;
- odd: the spool is a link to /dev/zero, a pipe, or five entries with a 4 GiB sparse tail: the
  listener starts at once, the whole entries are stored, the status names what it found;
- texts: a Logged ADIF text in Latin-1 (as WSJT-X 2.6.1 sends it) and one in UTF-8 store the
  same name; a contact the rules refuse is named in Polish, with no English words;
The runners keep their keys in the Secret Service (run under tools/with-keyring.sh), so that a
restarted one opens the same logbook.
usage: wsjtx_spool_damage_test.py RUNNER EMITTER damage|odd|texts"""
import os
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

from busy_log_test import adif_record, field, until
from service_support import Runner, check, db_rows, free_udp_port, ok, outcome, snapshot
from wsjtx_spool_test import emit, new_logbook

EMITTER = sys.argv[2]
GROUP = sys.argv[3]
HEADER = 17


def emit_hex(port, data):
    subprocess.run([EMITTER, "127.0.0.1", str(port), "hex", data.hex()], check=True)


def count_of(runner, call):
    return db_rows(runner, "SELECT COUNT(*) FROM views WHERE json LIKE ?", ('%"call":"' + call + '"%',))[0][0]


def start(data, port, english=True):
    r = Runner(data, english=english, memory_secrets=False)
    ok(r, {"command": "wsjtx", "preferences": {"enabled": True, "port": port}})
    return r


def spooled(root, name, calls):
    """A logbook whose killed runner left `calls` waiting in its spool; its folder and port."""
    data = os.path.join(root, name)
    port = free_udp_port()
    r = new_logbook(data, port)
    db = sqlite3.connect(os.path.join(data, "vantrel.sqlite3"), isolation_level=None, timeout=60)
    db.execute("BEGIN IMMEDIATE")
    for i, call in enumerate(calls):
        emit(port, call, 500 + i)
    until(r, "all wait", lambda s: s["waiting"] == len(calls), 20)
    r.proc.send_signal(signal.SIGKILL)
    r.proc.wait()
    db.execute("ROLLBACK")
    db.close()
    return data, port


def record_starts(path):
    with open(path, "rb") as f:
        b = f.read()
    starts, at = [], 0
    while at + HEADER <= len(b):
        starts.append(at)
        at += HEADER + int.from_bytes(b[at + 5:at + 9], "big")
    return starts


def flip(path, at):
    with open(path, "r+b") as f:
        f.seek(at)
        c = f.read(1)
        f.seek(at)
        f.write(bytes([c[0] ^ 0x20]))


def prepend(path, junk):
    with open(path, "rb") as f:
        b = f.read()
    with open(path, "wb") as f:
        f.write(junk + b)


def damage_group(root):
    calls = ["SP%dDM%s" % (i, chr(65 + i)) for i in range(5)]
    cases = [
        ("check byte of record 2", lambda p, s: flip(p, s[1] + 12), [1]),
        ("ADIF byte of record 3", lambda p, s: flip(p, s[3] - 4), [2]),
        ("ADIF byte of the last record", lambda p, s: flip(p, os.path.getsize(p) - 4), [4]),
        ("junk before record 1", lambda p, s: prepend(p, b"123456789"), []),
    ]
    for n, (name, damage, lost) in enumerate(cases):
        data, port = spooled(root, "d%d" % n, calls)
        spool = os.path.join(data, "wsjtx-spool")
        damage(spool, record_starts(spool))
        r = start(data, port)
        kept = [c for i, c in enumerate(calls) if i not in lost]
        st = until(r, name + ": the whole records stored", lambda s: s["waiting"] == 0 and s["logged"] == len(kept), 30)
        for c in kept:
            check(count_of(r, c) == 1, "%s: %s stored once" % (name, c))
        aside = os.path.join(data, "wsjtx-spool.damaged")
        check(os.path.exists(aside) and os.path.getsize(aside) > 0, name + ": the damaged bytes kept aside")
        check(st["error"] and ("1 damaged record(s) of the WSJT-X contacts' spool were put aside in " + aside) in st["error"],
              "%s: named: %r" % (name, st["error"]))
        r.close()


def odd_group(root):
    calls = ["SP%dOD%s" % (i, chr(65 + i)) for i in range(5)]
    for n, (name, make, said) in enumerate([
            ("a link to /dev/zero", lambda p: os.symlink("/dev/zero", p), "it is a device, not a regular file"),
            ("a pipe", lambda p: os.mkfifo(p), "it is a pipe, not a regular file"),
    ]):
        data = os.path.join(root, "o%d" % n)
        port = free_udp_port()
        new_logbook(data, port).close()
        spool = os.path.join(data, "wsjtx-spool")
        if os.path.exists(spool):
            os.remove(spool)
        make(spool)
        began = time.monotonic()
        r = start(data, port)
        check(time.monotonic() - began < 10, name + ": the start is not held up")
        st = snapshot(r)["wsjtx"]["status"]
        check(st["listening"], name + ": the listener runs")
        check(st["error"] and said in st["error"], "%s: named: %r" % (name, st["error"]))
        emit(port, "SP9ODD", 9)
        until(r, name + ": a new contact stored", lambda s: s["logged"] == 1, 20)
        r.close()
    data, port = spooled(root, "big", calls)
    os.truncate(os.path.join(data, "wsjtx-spool"), 4 << 30)
    r = start(data, port)
    st = until(r, "the five within the bound stored", lambda s: s["waiting"] == 0 and s["logged"] == 5, 30)
    check(st["listening"], "the listener runs")
    check(st["error"] and "the WSJT-X contacts' spool is 4294967296 bytes" in st["error"], "named: %r" % st["error"])
    for c in calls:
        check(count_of(r, c) == 1, "%s stored once" % c)
    r.close()


def texts_group(root):
    data = os.path.join(root, "t")
    port = free_udp_port()
    r = new_logbook(data, port)
    # The same record in Latin-1 and in UTF-8: both store the name as it was typed.
    for i, (call, encoding) in enumerate([("SP1LAT", "latin-1"), ("SP1UTF", "utf-8")]):
        # WSJT-X counts a Latin-1 text's length in its bytes, which are its characters.
        name = "<NAME:6>Jürgen" if encoding == "latin-1" else field("NAME", "Jürgen")
        text = adif_record(call, 10 + i).replace("<EOR>", name + "<EOR>")
        body = text.encode(encoding)
        datagram = (bytes.fromhex("adbccbda") + (3).to_bytes(4, "big") + (12).to_bytes(4, "big") +
                    (6).to_bytes(4, "big") + b"WSJT-X" + len(body).to_bytes(4, "big") + body)
        emit_hex(port, datagram)
    until(r, "both stored", lambda s: s["logged"] == 2, 20)
    for call in ("SP1LAT", "SP1UTF"):
        rows = db_rows(r, "SELECT json FROM views WHERE json LIKE ?", ('%"call":"' + call + '"%',))
        check(len(rows) == 1 and ('"Jürgen"' in rows[0][0] or '"J\\u00fcrgen"' in rows[0][0]),
              "%s: the name reads Jürgen: %r" % (call, rows[0][0][:400] if rows else None))
    # A contact the rules refuse, named in Polish.
    ok(r, {"shell": "set_language", "args": {"english": False}})
    text = adif_record("SP5XY", 30).replace("<EOR>", field("COMMENT", "x" * 5000) + "<EOR>")
    subprocess.run([EMITTER, "127.0.0.1", str(port), "logged", "WSJT-X", text], check=True)
    st = until(r, "the refusal named", lambda s: s["error"] and "SP5XY" in s["error"], 20)
    check(st["error"] == "nie zapisano kontaktu z SP5XY: COMMENT ma 5000 bajtów, ponad limit 4 KiB: łączność przekracza limity",
          "Polish: %r" % st["error"])
    r.close()


def main():
    with tempfile.TemporaryDirectory() as root:
        {"damage": damage_group, "odd": odd_group, "texts": texts_group}[GROUP](root)
    sys.exit(outcome("WSJT-X spool damage test (%s)" % GROUP))


if __name__ == "__main__":
    main()
