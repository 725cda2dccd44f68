#!/usr/bin/python3
"""A contest log read back by the contest program that wrote it: tlf's own ADIF of five CQ-WPX
contacts (tools/tests/tlf/wpx.adi, written by tlf 1.4.1's :ADIF command) is imported, given its
contest, written as Cabrillo, and then imported by `tlf -i`, which reads QSO lines by column and
stops at the first that does not fit. Then a received exchange of two words is read back by tlf as
two words. Last, twelve contacts with serials 1 to 12 are written with the dialog's defaults and
with the locator on, and read by tlf (told the file's column widths where they exceed the
template's) and by the npm `cabrillo` reader: every line's call, reports and exchanges right,
every line's columns at the same places, the serial and the locator two words. tlf wants a
terminal: it runs in a tmux session of its own.
usage: cabrillo_tlf_test.py RUNNER"""
import json
import os
import shutil
import subprocess
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

from service_support import HERE, RUNNER, Runner, check, ok, outcome as finish

CALLS = ["DL1AB", "OK2ZZ", "UA3AAA", "G4XYZ", "I2ABCD"]
SENT = ["0001", "0002", "0003", "0004", "0005"]
RECEIVED = ["1", "117", "1032", "45", "08"]


def tlf_folder(root, name, sent_width=6):
    """A folder for `tlf -i` with CQ-WPX's rules; a sent exchange wider than the template's six
    columns is described to tlf in a format of the folder's own, as its documentation says."""
    folder = os.path.join(root, name)
    os.makedirs(folder)
    rules = "RULES=wpx\n"
    if sent_width != 6:
        with open("/usr/share/tlf/rules/wpx") as f:
            wpx = f.read()
        os.makedirs(os.path.join(folder, "rules"))
        with open(os.path.join(folder, "rules", "wide"), "w") as f:
            f.write(wpx.replace("CABRILLO=UNIVERSAL", "CABRILLO=WIDE"))
        with open(os.path.join(folder, "cabrillo.fmt"), "w") as f:
            f.write("[WIDE]\nQSO=FREQ,5;MODE,2;DATE,10;TIME,4;MYCALL,13;RST_S,3;EXC_S,%d;HISCALL,13;RST_R,3;EXCH,6\n"
                    % sent_width)
        rules = "RULES=wide\n"
    with open(os.path.join(folder, "logcfg.dat"), "w") as f:
        f.write(rules + "CALL=SP9XYZ\n")
    return folder


def npm_read(text):
    """The npm `cabrillo` reader's QSO records of a file's text (CQ-WPX, its fixed columns)."""
    build = os.path.dirname(os.path.abspath(RUNNER))
    node = os.path.join(build, "node", "bin", "node")
    if not os.path.exists(node):
        node = shutil.which("node")
    reader = os.path.join(HERE, "..", "..", "frontend", "node_modules", "cabrillo")
    script = ("const c = require(process.argv[1]); let t = ''; process.stdin.on('data', d => t += d);"
              "process.stdin.on('end', () => console.log(JSON.stringify(c.cabrilloToObject(t, {contest: 'CQWPX'}).QSO)))")
    out = subprocess.run([node, "-e", script, reader], input=text, capture_output=True, text=True, check=True)
    return json.loads(out.stdout)


def twelve_contacts(runner):
    """Twelve CQ-WPX contacts from JO90AB, serials 1 to 12, received serials of one to four digits."""
    qsos = []
    for i in range(1, 13):
        qsos.append({"station_callsign": "SP9XYZ", "operator": "SP9XYZ", "call": TWELVE[i - 1],
                     "start_utc": "2024-03-23T01:%02d:00Z" % i, "band": "20m", "mode": "CW", "rst_sent": "599",
                     "rst_rcvd": "599", "my_gridsquare": "jo90ab",
                     "fields": {"CONTEST_ID": "CQ-WPX-CW", "STX": str(i), "SRX": TWELVE_RECEIVED[i - 1]}})
    ok(runner, {"fixture": "append", "qsos": qsos})


TWELVE = ["DL1AB", "OK2ZZ", "UA3AAA", "G4XYZ", "I2ABCD", "F5AA", "EA7XY", "OH1ZZ", "SM5ABC", "LY2XX", "YL2AB",
          "ES1ZZ"]
TWELVE_RECEIVED = ["1", "17", "117", "1032", "45", "8", "230", "9", "77", "501", "12", "3"]


def read_alike(text, sent):
    """Checks that the QSO lines of `text` hold their columns at the same places and their words
    alike, the sent exchanges `sent` among them; returns the lines."""
    lines = [line for line in text.split("\r\n") if line.startswith("QSO: ")]
    check(len(lines) == 12, "twelve QSO lines: %r" % lines)
    # The received exchange, last, has words of its own in each line; every word before it starts
    # at the same place in every line.
    places = {tuple(i for i in range(1, len(line) - len(received)) if line[i] != " " and line[i - 1] == " ")
              for line, received in zip(lines, TWELVE_RECEIVED)}
    check(len(places) == 1, "every line's words start at the same places: %r" % lines)
    for line, exchange, call, received in zip(lines, sent, TWELVE, TWELVE_RECEIVED):
        words = line.split()
        n = len(exchange.split())
        check(words[7:8 + n] == exchange.split() + [call] and words[8 + n:] == ["599", received],
              "the line of %s by words: %r" % (call, line))
    return lines


def tlf_import(folder):
    """Runs `tlf -i -n -r` in `folder` under tmux; returns (exit code, the imported log's lines).
    Each folder has a tmux server of its own, so imports run side by side: most of an import is
    tlf's own splash and "Done..." pauses."""
    socket = "vantrel-tlf-%d-%s" % (os.getpid(), os.path.basename(folder))
    tmux = ["tmux", "-L", socket]
    env = dict(os.environ, HOME=folder, TERM="xterm")
    subprocess.run(tmux + ["new-session", "-d", "-x", "120", "-y", "40",
                           "cd '%s' && tlf -i -n -r; echo $? > rc.txt" % folder], check=True, env=env)
    rc_file = os.path.join(folder, "rc.txt")
    try:
        deadline = time.time() + 60
        # tlf waits for a key once it has written the import.
        while not os.path.exists(rc_file) and time.time() < deadline:
            time.sleep(0.5)
            subprocess.run(tmux + ["send-keys", "Enter"], env=env, stderr=subprocess.DEVNULL)
        for _ in range(20):
            if os.path.exists(rc_file) and open(rc_file).read().strip():
                break
            time.sleep(0.2)
        if not os.path.exists(rc_file):
            # What tlf was showing when it did not end, for the failure to say where it stood.
            pane = subprocess.run(tmux + ["capture-pane", "-p"], env=env, capture_output=True, text=True).stdout
            print("tlf did not end; its screen:\n" + "\n".join(line for line in pane.splitlines() if line.strip()))
    finally:
        subprocess.run(tmux + ["kill-server"], env=env, stderr=subprocess.DEVNULL)
    if not os.path.exists(rc_file):
        return None, []
    code = int(open(rc_file).read().strip() or "-1")
    try:
        with open(os.path.join(folder, "IMPORT_wpx.log"), encoding="utf-8", errors="replace") as f:
            return code, [line for line in f.read().splitlines() if line.strip()]
    except FileNotFoundError:
        return code, []


def main():
    root = tempfile.mkdtemp(prefix="vantrel-tlf-test-")
    a = Runner(os.path.join(root, "a"))
    imports = ThreadPoolExecutor(max_workers=8)
    try:
        ok(a, {"command": "init", "name": "A", "join_device": False})
        summary = ok(a, {"command": "import_adif", "path": os.path.join(HERE, "tlf", "wpx.adi"),
                         "station_callsign": "SP9XYZ"})
        check(summary["added"] == 5 and summary["skipped"] == [], "tlf's ADIF imported: %r" % summary)
        # tlf writes no CONTEST_ID: the operator names the contest of the five.
        rows = ok(a, {"command": "rows", "page": "active", "sort": "time", "limit": 10})["rows"]
        for row in rows:
            qso = row["variants"][0]["change"]["qso"]
            qso.setdefault("fields", {})["CONTEST_ID"] = "CQ-WPX-CW"
            ok(a, {"command": "save", "id": row["id"], "qso": qso, "expected_heads": [row["variants"][0]["head"]],
                   "restore": False})
        sessions = ok(a, {"command": "contest_sessions"})
        check(len(sessions) == 1 and sessions[0]["count"] == 5, "one session of five: %r" % sessions)

        folder = os.path.join(root, "tlf")
        os.makedirs(folder)
        with open(os.path.join(folder, "logcfg.dat"), "w") as f:
            f.write("RULES=wpx\nCALL=SP9XYZ\n")
        path = os.path.join(folder, "SP9XYZ.cbr")
        out = ok(a, {"command": "cabrillo", "contest": "CQ-WPX-CW", "start": sessions[0]["start"], "path": path,
                     "options": {"category": "SINGLE-OP ALL LOW", "number": True, "locator": False, "pad": 0,
                                 "spaced": True}})
        check(out["count"] == 5 and out["unanswered"] == 0, "the Cabrillo log: %r" % {k: v for k, v in out.items()
                                                                                      if k != "text"})
        first_import = imports.submit(tlf_import, folder)
        # The two-word exchange below is saved once the Cabrillo above is written: the file tlf
        # reads is already whole.
        rows = ok(a, {"command": "rows", "page": "active", "sort": "time", "limit": 10})["rows"]
        first = next(row for row in rows if row["variants"][0]["change"]["qso"]["call"] == CALLS[0])
        qso = first["variants"][0]["change"]["qso"]
        qso["fields"]["SRX_STRING"] = "12 mż"
        ok(a, {"command": "save", "id": first["id"], "qso": qso, "expected_heads": [first["variants"][0]["head"]],
               "restore": False})
        joined = os.path.join(root, "tlf-joined")
        os.makedirs(joined)
        with open(os.path.join(joined, "logcfg.dat"), "w") as f:
            f.write("RULES=wpx\nCALL=SP9XYZ\n")
        out_joined = ok(a, {"command": "cabrillo", "contest": "CQ-WPX-CW", "start": sessions[0]["start"],
                            "path": os.path.join(joined, "SP9XYZ.cbr"),
                            "options": {"category": "SINGLE-OP ALL LOW", "number": True, "locator": False, "pad": 0,
                                        "spaced": False}})
        joined_import = imports.submit(tlf_import, joined)

        code, lines = first_import.result()
        check(code == 0, "tlf -i ended with %r" % code)
        check(len(lines) == 5, "tlf imported %d of 5: %r" % (len(lines), lines))
        for line, call, sent, received in zip(lines, CALLS, SENT, RECEIVED):
            words = line.split()
            check(call in words and received in words[words.index(call):],
                  "tlf's line for %s has its received exchange %s: %r" % (call, received, line))
        # tlf numbers the contacts itself; the sent serials stand in their column of the file.
        with open(path, newline="", encoding="utf-8") as f:
            qso_lines = [line for line in f.read().split("\r\n") if line.startswith("QSO: ")]
        check([line[48:54] for line in qso_lines] == [s.ljust(6) for s in SENT], "sent serials: %r" % qso_lines)

        # A received exchange of two words ("12 mz": a serial and a province) stays two fields under
        # the dialog's default, `spaced` off, and its letters are upper-cased, the non-ASCII too.
        out = out_joined
        check("599 12 MŻ\r\n" in out["text"], "the words stay apart in the file: %r" % out["text"][:400])
        code, lines = joined_import.result()
        check(code == 0 and len(lines) == 5, "tlf read the log again: %r %r" % (code, lines))
        line = next((l for l in lines if CALLS[0] in l.split()), "")
        words = line.split()
        check(CALLS[0] in words and words[words.index(CALLS[0]) + 3:words.index(CALLS[0]) + 5] == ["12", "MŻ"],
              "tlf reads the serial and the province as two words: %r" % line)

        # Serials 1 to 12, with the dialog's defaults and with the locator on.
        b = Runner(os.path.join(root, "b"))
        try:
            ok(b, {"command": "init", "name": "B", "join_device": False})
            twelve_contacts(b)
            sessions = ok(b, {"command": "contest_sessions"})
            check(len(sessions) == 1 and sessions[0]["count"] == 12 and sessions[0]["exchange_locator"] is False,
                  "one session of twelve, no locator received: %r" % sessions)
            defaults = {"category": "", "number": True, "locator": False, "pad": 0, "spaced": True}
            cases = [
                ("defaults", defaults, [str(i) for i in range(1, 13)], 6),
                ("locator", dict(defaults, locator=True), ["%-2d JO90AB" % i for i in range(1, 13)], 9),
                ("locator, together", dict(defaults, locator=True, spaced=False), ["%-2d JO90AB" % i for i in range(1, 13)], 9),
                ("locator, 001", dict(defaults, locator=True, pad=3), ["%03d JO90AB" % i for i in range(1, 13)], 10),
            ]
            written = []
            for name, options, sent, width in cases:
                folder = tlf_folder(root, "twelve-" + name.replace(", ", "-"), width)
                path = os.path.join(folder, "SP9XYZ.cbr")
                out = ok(b, {"command": "cabrillo", "contest": "CQ-WPX-CW", "start": sessions[0]["start"],
                             "path": path, "options": options})
                written.append((out, imports.submit(tlf_import, folder)))
            for (name, options, sent, width), (out, imported_future) in zip(cases, written):
                lines = read_alike(out["text"], sent)
                call_at = 5 + 6 + 3 + 11 + 5 + 14 + 4 + width + 1
                check(all(line[call_at - 1] == " " and line[call_at:].split()[0] == call
                          for line, call in zip(lines, TWELVE)),
                      "%s: the call starts at column %d of every line: %r" % (name, call_at + 1, lines))
                code, imported = imported_future.result()
                check(code == 0 and len(imported) == 12, "%s: tlf read every line: %r %r" % (name, code, imported))
                for line, call, received in zip(imported, TWELVE, TWELVE_RECEIVED):
                    words = line.split()
                    check(call in words and words[words.index(call) + 1:words.index(call) + 4] == ["599", "599", received],
                          "%s: tlf's line for %s has its reports and exchange %s: %r" % (name, call, received, line))
                if width == 6:
                    records = npm_read(out["text"])
                    check(len(records) == 12, "%s: the npm reader read twelve: %r" % (name, records))
                    for record, exchange, call, received in zip(records, sent, TWELVE, TWELVE_RECEIVED):
                        check((record["sentcall"], record["sentrst"], record["sentexch"], record["rcvdcall"],
                               record["rcvdrst"], record["rcvdexch"]) == ("SP9XYZ", "599", exchange, call, "599", received),
                              "%s: the npm reader's record of %s: %r" % (name, call, record))
        finally:
            b.close()
    finally:
        imports.shutdown(wait=True)
        a.close()
        shutil.rmtree(root, ignore_errors=True)
    return finish("cabrillo_tlf_test")


if __name__ == "__main__":
    raise SystemExit(main())
