"""What the WSJT-X spool holds survives its own damage, between real runners on loopback:
- damage: five contacts wait in the spool of a killed runner; a flipped check byte in record 2, a
  flipped ADIF byte in record 3, the last record flipped, or junk before record 1 costs that
  record alone (or nothing, for the junk): the others are stored at the next start, the status
  names the damage and where it was kept;
  a last record whose length no record can have is damage too, kept aside and named;
- odd: the spool is a link to /dev/zero, a pipe, or five entries with a 4 GiB sparse tail: the
  listener starts at once, the whole entries are stored, the status names what it found; a spool
  made immutable is read and stored and said not to be cleared (in English and Polish); a spool
  that is a link to a file of the data folder is read, the link set aside and named;
- texts: a Logged ADIF text in Latin-1 (as WSJT-X 2.6.1 sends it) and one in UTF-8 store the
  same name; WSJT-X's QSO Logged message of a contact (the pair captured from WSJT-X 2.6.1 in
  backend/wsjtx/tests/fixtures/polish_contact.hex) gives the Latin-1 text its Polish letters back,
  in either order; a comment past 4 KiB is cut and the contact kept, and every contact the rules
  refuse is named by count and calls, in Polish and English;
The runners keep their keys in the Secret Service (run under tools/with-keyring.sh), so that a
restarted one opens the same logbook.
usage: wsjtx_spool_damage_test.py RUNNER EMITTER damage|odd|texts"""
import json
import os
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

from busy_log_test import adif_record, field, until
from service_support import Runner, check, db_rows, free_udp_port, ok, outcome, snapshot
from wsjtx_spool_test import emit, new_logbook, records_end

EMITTER = sys.argv[2]
GROUP = sys.argv[3]
HEADER = 17


def emit_hex(port, data):
    subprocess.run([EMITTER, "127.0.0.1", str(port), "hex", data.hex()], check=True)


def count_of(runner, call):
    return db_rows(runner, "SELECT COUNT(*) FROM views WHERE stored_text(json) LIKE ?", ('%"call":"' + call + '"%',))[0][0]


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
    while at + HEADER <= len(b) and b[at + 4] != 0:
        starts.append(at)
        at += HEADER + int.from_bytes(b[at + 5:at + 9], "big")
    return starts


def flip(path, at):
    with open(path, "r+b") as f:
        f.seek(at)
        c = f.read(1)
        f.seek(at)
        f.write(bytes([c[0] ^ 0x20]))


def poke(path, at, data):
    with open(path, "r+b") as f:
        f.seek(at)
        f.write(data)


def polish_pair():
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "..", "backend", "wsjtx", "tests", "fixtures", "polish_contact.hex")) as f:
        return [bytes.fromhex(line) for line in f.read().split("\n") if line and not line.startswith("#")]


def stored_contact(runner, call):
    rows = db_rows(runner, "SELECT stored_text(json) FROM views WHERE stored_text(json) LIKE ?", ('%"call":"' + call + '"%',))
    if len(rows) != 1:
        return None
    view = json.loads(rows[0][0])
    return view["variants"][0]["change"]["qso"]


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
        ("ADIF byte of the last record", lambda p, s: flip(p, records_end(p) - 4), [4]),
        ("junk before record 1", lambda p, s: prepend(p, b"123456789"), []),
        ("the last record's length past the bound", lambda p, s: poke(p, s[4] + 5, b"\x7f\xff\xff\xff"), [4]),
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
    # Made immutable: read, stored, and said not to be cleared.
    for english, said in ((True, "cannot be written (the file is read-only or immutable): its 5 contact(s) "
                                 "were read and will be stored in the log, but it cannot be cleared"),
                          (False, "nie można zapisywać (plik jest tylko do odczytu albo niezmienny): odczytano z niej "
                                  "łączności (5) i zostaną zapisane w dzienniku, ale nie można jej opróżnić")):
        data, port = spooled(root, "imm%d" % english, calls)
        spool = os.path.join(data, "wsjtx-spool")
        if subprocess.run(["chattr", "+i", spool], capture_output=True).returncode != 0:
            print("skipped the immutable spool: chattr +i refused")
            continue
        try:
            r = start(data, port, english=english)
            st = until(r, "immutable: the five stored", lambda s: s["waiting"] == 0 and s["logged"] == 5, 30)
            check(st["error"] and said in st["error"], "immutable (%s): named: %r" % (english, st["error"]))
            for c in calls:
                check(count_of(r, c) == 1, "immutable: %s stored once" % c)
            r.close()
        finally:
            subprocess.run(["chattr", "-i", spool], capture_output=True)
        # Writable again: the same five come back and are known, stored no second time.
        r = start(data, port)
        until(r, "writable again", lambda s: s["waiting"] == 0, 30)
        for c in calls:
            check(count_of(r, c) == 1, "again: %s still once" % c)
        r.close()
    # A link to a file of the data folder: read, the link set aside and named.
    data, port = spooled(root, "link", calls)
    spool = os.path.join(data, "wsjtx-spool")
    os.makedirs(os.path.join(data, "kept"))
    moved = os.path.join(data, "kept", "spool-before")
    os.rename(spool, moved)
    os.symlink("kept/spool-before", spool)
    r = start(data, port)
    st = until(r, "link: the five stored", lambda s: s["waiting"] == 0 and s["logged"] == 5, 30)
    check(st["error"] and ("the WSJT-X contacts' spool was a link to the file " + os.path.realpath(moved) +
                           "; the contacts in that file were read and will be stored") in st["error"],
          "link: named: %r" % st["error"])
    check(os.path.isfile(spool) and not os.path.islink(spool), "link: a new spool in its place")
    for c in calls:
        check(count_of(r, c) == 1, "link: %s stored once" % c)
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
        rows = db_rows(r, "SELECT stored_text(json) FROM views WHERE stored_text(json) LIKE ?", ('%"call":"' + call + '"%',))
        check(len(rows) == 1 and ('"Jürgen"' in rows[0][0] or '"J\\u00fcrgen"' in rows[0][0]),
              "%s: the name reads Jürgen: %r" % (call, rows[0][0][:400] if rows else None))
    # WSJT-X's pair of one contact: the QSO Logged message first, as WSJT-X sends them, then a
    # second contact (another call, same bytes otherwise) with the Logged ADIF first.
    pair = polish_pair()
    for d in pair:
        emit_hex(port, d)
    until(r, "the pair stored", lambda s: s["logged"] == 3, 20)
    for d in reversed(pair):
        emit_hex(port, d.replace(b"SP9LUK", b"SP9LUL"))
    until(r, "the reversed pair stored", lambda s: s["logged"] == 4, 20)
    for call in ("SP9LUK", "SP9LUL"):
        q = stored_contact(r, call)
        check(q is not None and q.get("fields", {}).get("NAME") == "Łukasz Żółć" and q.get("comment") == "żółw ąę café",
              "%s: the letters given back: %r" % (call, q))
    # Killed with both pairs waiting behind a held log: each message was on disk beside its text,
    # and the restarted runner stores the letters.
    db = sqlite3.connect(os.path.join(data, "vantrel.sqlite3"), isolation_level=None, timeout=60)
    db.execute("BEGIN IMMEDIATE")
    for d in pair:
        emit_hex(port, d.replace(b"SP9LUK", b"SP9LUA"))
    for d in reversed(pair):
        emit_hex(port, d.replace(b"SP9LUK", b"SP9LUB"))
    until(r, "both pairs wait", lambda s: s["waiting"] == 2, 20)
    # The message that came second is kept beside its text as it arrives: both messages are on disk.
    spool = os.path.join(data, "wsjtx-spool")
    end = time.monotonic() + 20
    while open(spool, "rb").read().count("Łukasz Żółć".encode()) < 2 and time.monotonic() < end:
        time.sleep(0.05)
    r.proc.send_signal(signal.SIGKILL)
    r.proc.wait()
    db.execute("ROLLBACK")
    db.close()
    r = start(data, port)
    until(r, "both pairs stored after the kill", lambda s: s["waiting"] == 0 and s["logged"] == 2, 30)
    for call in ("SP9LUA", "SP9LUB"):
        q = stored_contact(r, call)
        check(q is not None and q.get("fields", {}).get("NAME") == "Łukasz Żółć", "%s after the kill: %r" % (call, q))
    # The Logged ADIF alone is read as it stands.
    emit_hex(port, pair[1].replace(b"SP9LUK", b"SP9LUM"))
    until(r, "the text alone stored", lambda s: s["logged"] == 3, 20)
    q = stored_contact(r, "SP9LUM")
    check(q is not None and q.get("fields", {}).get("NAME") == "?ukasz ?ó??", "alone: %r" % q)

    # A comment past 4 KiB is cut and the contact kept; every refused contact is named; in Polish,
    # then in English.
    for english, cut_call, bad in ((False, "SP5XY", ["SP1BAD", "SP2BAD", "SP3BAD"]),
                                   (True, "SP6XY", ["SP7BAD", "SP8BAD", "SP9BAD"])):
        ok(r, {"shell": "set_language", "args": {"english": english}})
        ok(r, {"command": "wsjtx", "preferences": {"enabled": True, "port": port}})
        text = adif_record(cut_call, 40).replace("<EOR>", field("COMMENT", "ż" * 3000) + "<EOR>")
        subprocess.run([EMITTER, "127.0.0.1", str(port), "logged", "WSJT-X", text], check=True)
        until(r, "the long comment stored", lambda s: s["logged"] == 1, 20)
        for i, call in enumerate(bad):
            subprocess.run([EMITTER, "127.0.0.1", str(port), "logged", "WSJT-X",
                            adif_record(call, 41 + i).replace(field("MODE", "FT8"), "")], check=True)
        st = until(r, "every refusal named", lambda s: s["error"] and bad[-1] in s["error"], 20)
        calls = ", ".join(bad)
        if english:
            want = ("3 contact(s) from WSJT-X were not logged: %s; the last: the contact with %s was not logged: "
                    % (calls, bad[-1]),
                    "1 contact(s) from WSJT-X were stored with a text cut short: %s; a text longer than a contact "
                    "holds (a comment up to 4 KiB) was cut at a character boundary" % cut_call)
        else:
            want = ("niezapisane łączności z WSJT-X (3): %s; ostatnio: nie zapisano kontaktu z %s: " % (calls, bad[-1]),
                    "łączności z WSJT-X zapisane ze skróconym tekstem (1): %s; tekst dłuższy, niż mieści łączność "
                    "(komentarz do 4 KiB), skrócono na granicy znaku" % cut_call)
        check(st["error"].startswith(want[0]) and st["error"].endswith(want[1]), "english %s: %r" % (english, st["error"]))
        q = stored_contact(r, cut_call)
        check(q is not None and q.get("comment") == "ż" * 2048,
              "english %s: the comment cut to 4 KiB: %r" % (english, (q or {}).get("comment", "")[:20]))
    r.close()


def main():
    with tempfile.TemporaryDirectory() as root:
        {"damage": damage_group, "odd": odd_group, "texts": texts_group}[GROUP](root)
    sys.exit(outcome("WSJT-X spool damage test (%s)" % GROUP))


if __name__ == "__main__":
    main()
