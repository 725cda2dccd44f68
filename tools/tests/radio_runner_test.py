#!/usr/bin/python3
"""The radio links through vantrel-request: the WSJT-X listener fed by our emitter over loopback
(and a multicast group through lo), and the radio poller and rig_identify against Debian's
rigctld with its dummy rig. Usage: radio_runner_test.py RUNNER EMITTER wsjtx|rig"""
import json
import os
import queue
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

RUNNER, EMITTER, GROUP = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import service_support  # noqa: E402
from service_support import check, ok, run_cases  # noqa: E402
CHANGED = {"event": "vantrel-changed"}
ARGS = "invalid args `request` for command `desktop_request`: "


class Runner(service_support.Runner):
    """The shared runner with its output read on a thread: service threads' change events arrive
    between requests as well as during them, and gather in `events` until taken."""

    def __init__(self, data):
        super().__init__(data)
        self.lines = queue.Queue()
        self.events = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(json.loads(line))
        self.lines.put(None)

    def send(self, value):
        """Returns (events, outcome) as the shared runner does; the events also stay in `events`."""
        self.proc.stdin.write(json.dumps(value) + "\n")
        self.proc.stdin.flush()
        during = []
        while True:
            item = self.lines.get(timeout=60)
            if item is None:
                raise RuntimeError("runner ended early")
            if "event" in item:
                self.events.append(item)
                during.append(item)
                continue
            return during, item

    def take_events(self, wait=0.0):
        """Events seen so far plus those arriving within `wait` seconds; the list is emptied."""
        end = time.time() + wait
        while True:
            try:
                item = self.lines.get(timeout=max(0.0, end - time.time()))
            except queue.Empty:
                break
            if item is None:
                break
            self.events.append(item)
        out, self.events = self.events, []
        return out

    def until(self, what, test, timeout=8.0):
        """Polls the snapshot until `test` holds; answers the last snapshot."""
        end = time.time() + timeout
        while True:
            snap = ok(self, {"command": "snapshot"})
            if test(snap):
                return snap
            if time.time() > end:
                check(False, "%s: never held; last %r" % (what, {k: snap[k] for k in ("wsjtx", "rig", "operating")}))
                return snap
            time.sleep(0.1)


def free_port(kind=socket.SOCK_DGRAM):
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def udp_port_free(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind(("0.0.0.0", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def emit(host, port, *args, netns=None):
    cmd = [EMITTER, host, str(port)] + [str(a) for a in args]
    if netns:
        cmd = ["ip", "netns", "exec", netns] + cmd
    subprocess.run(cmd, check=True)


def field(name, value):
    return "<%s:%d>%s" % (name, len(value.encode()), value)


def record(call="DL1ABC", station="SP1ABC/P", time_on="120000", extra=""):
    return (field("CALL", call) + field("QSO_DATE", "20261215") + field("TIME_ON", time_on) + field("BAND", "20m") +
            field("MODE", "FT8") + field("RST_SENT", "-10") + field("STATION_CALLSIGN", station) + extra + "<EOR>\n")


def rows(r):
    out = ok(r, {"command": "rows", "page": "active", "sort": "time", "limit": 100})
    return [v["variants"][0]["change"]["qso"] for v in out["rows"]]


OPERATING = {"station_callsign": "SP1ABC", "my_gridsquare": "JO82lk", "tx_pwr": "100",
             "my_rig": "IC-7300; FT-991", "references": [{"program": "POTA", "code": "SP-0001", "side": "local"}]}
ACTIVITY = {"id": "6f1c1d1e-0000-4000-8000-000000000001", "name": "Park day"}


def wsjtx_group(data):
    r = Runner(data)
    ok(r, {"command": "init", "name": "PC", "join_device": False})
    port = free_port()

    # The snapshot reads the stored entry typed: members it lacks show their defaults.
    db = sqlite3.connect(os.path.join(data, "vantrel.sqlite3"))
    db.execute("INSERT OR REPLACE INTO meta (id, json) VALUES ('wsjtx', ?)", (json.dumps({"port": 2300}),))
    db.commit()
    db.close()
    stored = ok(r, {"command": "snapshot"})["wsjtx"]["preferences"]
    check(stored == {"enabled": False, "port": 2300, "multicast": ""}, "an older stored form: %r" % stored)

    _, out = r.send({"command": "wsjtx", "preferences": {"enabled": False, "port": 1023}})
    check(out == {"error": "the port must be from 1024 to 65535"}, "port 1023: %r" % out)
    _, out = r.send({"command": "wsjtx", "preferences": {"enabled": True, "multicast": None}})
    check("error" in out and "unit value" in out["error"], "null multicast refused by the decoder: %r" % out)
    snap = ok(r, {"command": "wsjtx", "preferences": {"enabled": True, "port": port}})
    check(snap["wsjtx"]["preferences"] == {"enabled": True, "multicast": "", "port": port}, "stored: %r" % snap["wsjtx"])
    check(snap["wsjtx"]["status"] == {"listening": True, "client": None, "version": None, "heard_at": None,
                                      "logged": 0, "duplicates": 0, "waiting": 0, "last": None, "error": None},
          "listening: %r" % snap["wsjtx"]["status"])
    r.take_events()

    emit("127.0.0.1", port, "heartbeat", "WSJT-X", "2.6.1")
    snap = r.until("heartbeat heard", lambda s: s["wsjtx"]["status"]["client"] == "WSJT-X")
    st = snap["wsjtx"]["status"]
    check(st["version"] == "2.6.1" and isinstance(st["heard_at"], int) and abs(st["heard_at"] - time.time()) < 10,
          "heartbeat status: %r" % st)
    check(CHANGED not in r.take_events(0.7), "a heartbeat raises no change event")

    ok(r, {"fixture": "meta", "key": "operating", "json": OPERATING})
    ok(r, {"fixture": "meta", "key": "active_activity", "json": ACTIVITY})
    emit("127.0.0.1", port, "logged", "WSJT-X", record())
    check(CHANGED in r.take_events(5), "a logged contact raises a change event")
    st = ok(r, {"command": "snapshot"})["wsjtx"]["status"]
    check(st["logged"] == 1 and st["last"] == "DL1ABC \u00b7 20m \u00b7 FT8" and st["error"] is None, "logged: %r" % st)
    qsos = rows(r)
    check(len(qsos) == 1, "one contact: %r" % qsos)
    if qsos:
        q = qsos[0]
        f = q.get("fields", {})
        check(q["operator"] == "SP1ABC/P" and q["my_gridsquare"] == "JO82lk", "own station: %r" % q)
        check(f.get("MY_RIG") == "IC-7300" and f.get("TX_PWR") == "100", "equipment: %r" % f)
        check(f.get("APP_VANTREL_ACTIVITY_ID") == ACTIVITY["id"] and f.get("APP_VANTREL_ACTIVITY_NAME") == "Park day",
              "activity: %r" % f)
        check(q.get("references") == [{"code": "SP-0001", "program": "POTA", "side": "local"}], "refs: %r" % q)

    emit("127.0.0.1", port, "logged", "WSJT-X", record())
    check(CHANGED in r.take_events(5), "a duplicate still notifies")
    st = ok(r, {"command": "snapshot"})["wsjtx"]["status"]
    check(st["duplicates"] == 1 and st["logged"] == 1 and len(rows(r)) == 1, "duplicate: %r" % st)

    emit("127.0.0.1", port, "logged", "WSJT-X", record(call="OK1XYZ", station="SP9CLUB"))
    r.take_events(5)
    club = [q for q in rows(r) if q["call"] == "OK1XYZ"]
    check(len(club) == 1 and "MY_RIG" not in club[0].get("fields", {}) and club[0]["operator"] == "SP9CLUB"
          and not club[0].get("references"), "another station is not completed: %r" % club)

    # A record the reader refuses is named in the status, and the record beside it is logged.
    logged = ok(r, {"command": "snapshot"})["wsjtx"]["status"]["logged"]
    emit("127.0.0.1", port, "logged", "WSJT-X",
         record(call="SP3BAD", extra=field("FREQ", "14,074")) + record(call="SP4GOOD") +
         record(call="SP5LONG", extra=field("RST_SENT", "5" * 300)))
    check(CHANGED in r.take_events(5), "a partly refused text notifies")
    st = ok(r, {"command": "snapshot"})["wsjtx"]["status"]
    # A report past its bound is cut, and its contact kept and named.
    check(st["logged"] == logged + 2 and st["last"] == "SP5LONG \u00b7 20m \u00b7 FT8"
          and st["error"] == "the contact with SP3BAD was not logged: frequency is not a number: 14,074; "
                             "1 contact(s) from WSJT-X were stored with a text cut short: SP5LONG; a text longer than "
                             "a contact holds (a comment up to 4 KiB) was cut at a character boundary",
          "refused records named: %r" % st)
    calls = [q["call"] for q in rows(r)]
    check("SP4GOOD" in calls and "SP3BAD" not in calls and "SP5LONG" in calls, "the good and the cut one: %r" % calls)

    # A multicast group heard through lo; the status starts again with the restart.
    group_port = free_port()
    snap = ok(r, {"command": "wsjtx", "preferences": {"enabled": True, "port": group_port, "multicast": " 239.255.0.1 "}})
    check(snap["wsjtx"]["status"]["logged"] == 0 and snap["wsjtx"]["status"]["listening"], "restart resets: %r" % snap)
    bad = [
        "adbccb", "adbccbdb0000000300000000", "adbccbda00000003", "adbccbda000000030000000c",
        "adbccbda000000030000000c7ffffff0616263", "adbccbda0000000300000000ffff",
        "adbccbda0000000300000000000000065753", "00" * 40, "ff" * 64, "5d8a0c11e4" * 9,
    ]
    for h in bad:
        emit("239.255.0.1", group_port, "hex", h)
    time.sleep(0.8)
    st = ok(r, {"command": "snapshot"})["wsjtx"]["status"]
    check(st["heard_at"] is None and st["client"] is None, "broken datagrams change nothing: %r" % st)
    emit("239.255.0.1", group_port, "heartbeat", "Group", "2.6.1")
    r.until("group heartbeat", lambda s: s["wsjtx"]["status"]["client"] == "Group")

    # A sender that is not this machine: from inside a network namespace of our own.
    ns = "vantrel-radio-%d" % os.getpid()
    made = subprocess.run(["ip", "netns", "add", ns], capture_output=True).returncode == 0
    if made:
        try:
            host_if, ns_if = "vr%dh" % (os.getpid() % 10000), "vr%dn" % (os.getpid() % 10000)
            for cmd in (["ip", "link", "add", host_if, "type", "veth", "peer", "name", ns_if],
                        ["ip", "link", "set", ns_if, "netns", ns],
                        ["ip", "addr", "add", "10.231.77.1/30", "dev", host_if],
                        ["ip", "link", "set", host_if, "up"],
                        ["ip", "netns", "exec", ns, "ip", "addr", "add", "10.231.77.2/30", "dev", ns_if],
                        ["ip", "netns", "exec", ns, "ip", "link", "set", ns_if, "up"]):
                subprocess.run(cmd, check=True)
            emit("10.231.77.1", group_port, "logged", "Far", record(call="SP2FAR"), netns=ns)
            emit("10.231.77.1", group_port, "heartbeat", "Far", "9.9", netns=ns)
            time.sleep(1.0)
            st = ok(r, {"command": "snapshot"})["wsjtx"]["status"]
            check(st["client"] == "Group" and st["logged"] == 0, "a foreign sender changes nothing: %r" % st)
            check(not any(q["call"] == "SP2FAR" for q in rows(r)), "no contact from a foreign sender")
            # The same path from this machine's own address of that link counts.
            emit("10.231.77.1", group_port, "heartbeat", "Near", "2.6.1")
            r.until("own address heard", lambda s: s["wsjtx"]["status"]["client"] == "Near")
        finally:
            subprocess.run(["ip", "link", "del", "vr%dh" % (os.getpid() % 10000)], capture_output=True)
            subprocess.run(["ip", "netns", "del", ns], capture_output=True)
    else:
        print("network namespaces unavailable; the foreign-sender check is skipped", file=sys.stderr)

    # A port held without sharing: the request fails, the settings stay, the status says why.
    holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    holder.bind(("0.0.0.0", 0))
    held = holder.getsockname()[1]
    _, out = r.send({"command": "wsjtx", "preferences": {"enabled": True, "port": held}})
    want = "cannot listen on UDP port %d; another program holds it: the address is already in use" % held
    check(out == {"error": want}, "held port: %r" % out)
    snap = ok(r, {"command": "snapshot"})
    check(snap["wsjtx"]["preferences"]["port"] == held and snap["wsjtx"]["status"]["error"] == want
          and not snap["wsjtx"]["status"]["listening"], "held port status: %r" % snap["wsjtx"])
    holder.close()
    _, out = r.send({"command": "wsjtx", "preferences": {"enabled": True, "port": port, "multicast": "240.0.0.1"}})
    check(out == {"error": "240.0.0.1 is not a multicast address (224.0.0.0\u2013239.255.255.255)"}, "240: %r" % out)

    # Another logbook becoming active stops the listener and frees the port.
    ok(r, {"command": "wsjtx", "preferences": {"enabled": True, "port": port}})
    check(not udp_port_free(port), "the listener holds its port")
    other = ok(r, {"shell": "add_logbook", "args": {}})
    ok(r, {"shell": "switch_logbook", "args": {"id": other}})
    check(udp_port_free(port), "the port is free after switch_logbook")
    ok(r, {"shell": "switch_logbook", "args": {"id": "main"}})
    snap = ok(r, {"command": "snapshot"})
    check(not snap["wsjtx"]["status"]["listening"], "not listening after coming back: %r" % snap["wsjtx"])
    ok(r, {"command": "wsjtx", "preferences": {"enabled": True, "port": port}})
    r.close()
    check(udp_port_free(port), "the port is free at exit")


class Rigctld:
    def __init__(self, port):
        self.port = port
        self.proc = None
        self.start()

    def start(self):
        self.proc = subprocess.Popen(["rigctld", "-m", "1", "-T", "127.0.0.1", "-t", str(self.port)],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                # rigctld resets a client that arrives while the probe is leaving.
                time.sleep(0.1)
                return
            except OSError:
                time.sleep(0.05)

    def move(self, *commands):
        # Tried again once: rigctld resets a client that arrives as its last one leaves.
        for attempt in (1, 2):
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=5) as s:
                    s.sendall(("".join(c + "\n" for c in commands)).encode())
                    got = b""
                    while got.count(b"\n") < len(commands):
                        more = s.recv(100)
                        if not more:
                            break
                        got += more
                check(got.decode().split() == ["RPRT", "0"] * len(commands), "rigctld moved: %r" % got)
                return
            except ConnectionResetError:
                if attempt == 2:
                    raise
                time.sleep(0.2)

    def stop(self):
        if self.proc:
            self.proc.kill()
            self.proc.wait()
            self.proc = None


def rig_group(data):
    r = Runner(data)
    ok(r, {"command": "init", "name": "PC", "join_device": False})
    rig = Rigctld(free_port(socket.SOCK_STREAM))
    second = Rigctld(free_port(socket.SOCK_STREAM))
    try:
        P = rig.port
        for prefs, what in (({"host": "   "}, "blank host"), ({"port": 0}, "port 0"),
                            ({"radios": [{"name": "A", "host": "h", "port": 0}]}, "radio port 0")):
            _, out = r.send({"command": "rig", "preferences": prefs})
            check(out == {"error": "Enter the rigctld address and port."}, "%s: %r" % (what, out))
        _, out = r.send({"command": "rig_identify", "host": "127.0.0.1", "port": "4532"})
        check(out == {"error": ARGS + "invalid type: string \"4532\", expected u16"}, "string port: %r" % out)
        _, out = r.send({"command": "rig", "preferences": {"port": 70000}})
        check(out == {"error": ARGS + "invalid value: integer `70000`, expected u16"}, "port 70000: %r" % out)
        snap = ok(r, {"command": "rig", "preferences": {}})
        check(snap["rig"]["preferences"] == {"enabled": False, "host": "127.0.0.1", "port": 4532}, "defaults: %r" % snap["rig"])

        snap = ok(r, {"command": "rig", "preferences": {"enabled": True, "host": " 127.0.0.1 ", "port": P}})
        st = snap["rig"]["status"]
        check(st["polling"] and st["address"] == "127.0.0.1:%d" % P, "polling: %r" % st)
        check(snap["rig"]["preferences"]["host"] == "127.0.0.1", "host stored trimmed: %r" % snap["rig"])
        started = time.time()
        snap = r.until("first reading", lambda s: s["rig"]["status"]["connected"] and s["operating"]["band"] == "2m")
        check(time.time() - started < 2.5, "connected within 2 s")
        st, op = snap["rig"]["status"], snap["operating"]
        check(st["frequency_hz"] == 145000000 and st["rig_mode"] == "FM" and isinstance(st["read_at"], int),
              "first reading: %r" % st)
        check(op["mode"] == "FM" and op["frequency_hz"] == 145000000, "context: %r" % op)

        ok(r, {"fixture": "meta", "key": "operating",
              "json": {"station_callsign": "SP1ABC", "band": "2m", "mode": "FT8", "frequency_hz": 145000000}})
        rig.move("F 14074000", "M USB 2400")
        snap = r.until("20m", lambda s: s["operating"]["band"] == "20m")
        check(snap["operating"]["mode"] == "FT8" and snap["rig"]["status"]["rig_mode"] == "USB", "FT8 kept: %r" % snap["operating"])
        rig.move("M CW 500")
        snap = r.until("CW", lambda s: s["operating"]["mode"] == "CW")
        check(snap["operating"]["submode"] == "", "CW submode: %r" % snap["operating"])
        r.take_events()
        time.sleep(2.5)
        check(CHANGED not in r.take_events(), "an unchanged radio raises no change events")

        out = ok(r, {"command": "rig_identify", "host": " 127.0.0.1 ", "port": P})
        check(out == {"model": "Hamlib Dummy"}, "identify: %r" % out)

        rig.stop()
        r.until("link lost", lambda s: not s["rig"]["status"]["connected"] and s["rig"]["status"]["error"])
        want = "No connection to rigctld at 127.0.0.1:%d. Is rigctld running?" % P
        snap = r.until("no connection", lambda s: s["rig"]["status"]["error"] == want)
        check(snap["rig"]["status"]["frequency_hz"] == 14074000, "the last reading stays: %r" % snap["rig"]["status"])
        check(CHANGED in r.take_events(), "losing the link notified")
        _, out = r.send({"command": "rig_identify", "host": "127.0.0.1", "port": P})
        check(out == {"error": want}, "identify with nothing there: %r" % out)
        rig.start()
        r.until("reconnected", lambda s: s["rig"]["status"]["connected"], timeout=10)

        # The rig named first in the context picks its radio.
        ok(r, {"fixture": "meta", "key": "operating",
              "json": {"station_callsign": "SP1ABC", "band": "20m", "mode": "CW", "frequency_hz": 14074000,
                       "my_rig": "right; Left"}})
        radios = [{"name": "Left", "host": "127.0.0.1", "port": P}, {"name": " Right ", "host": "127.0.0.1", "port": second.port},
                  {"name": " ", "host": "x", "port": 1}]
        snap = ok(r, {"command": "rig", "preferences": {"enabled": True, "host": "127.0.0.1", "port": P, "radios": radios}})
        check(snap["rig"]["status"]["address"] == "127.0.0.1:%d" % second.port, "Right watched: %r" % snap["rig"]["status"])
        check(snap["rig"]["preferences"]["radios"] == radios[:1] + [{"name": "Right", "host": "127.0.0.1", "port": second.port}],
              "radios normalised: %r" % snap["rig"]["preferences"])
        # Emptied before the new poller starts, which may already have read the other radio.
        check(snap["operating"].get("frequency_hz") in (None, 145000000),
              "moving to another radio empties the frequency: %r" % snap["operating"])
        r.until("Right read", lambda s: s["rig"]["status"]["connected"] and s["operating"]["frequency_hz"] == 145000000)
        # A new context that names the other radio first moves the poller; one naming the same radio keeps it.
        context = {"station_callsign": "SP1ABC", "band": "2m", "mode": "FM", "my_rig": "Left"}
        snap = ok(r, {"command": "set_operating", "operating": context})
        check(snap["rig"]["status"]["address"] == "127.0.0.1:%d" % P, "Left after Right: %r" % snap["rig"]["status"])
        r.until("Left read", lambda s: s["rig"]["status"]["connected"])
        snap = ok(r, {"command": "set_operating", "operating": dict(context, my_rig="left, Right")})
        check(snap["rig"]["status"]["address"] == "127.0.0.1:%d" % P and snap["rig"]["status"]["connected"],
              "the same radio keeps its link: %r" % snap["rig"]["status"])
        ok(r, {"command": "set_operating", "operating": dict(context, my_rig="Right")})
        r.until("Right again", lambda s: s["rig"]["status"]["address"] == "127.0.0.1:%d" % second.port
                and s["rig"]["status"]["connected"] and s["operating"].get("frequency_hz") == 145000000)

        snap = ok(r, {"command": "rig", "preferences": {"enabled": False, "host": "127.0.0.1", "port": P}})
        check(snap["rig"]["status"] == {"polling": False, "connected": False, "frequency_hz": None, "rig_mode": None,
                                        "read_at": None, "error": None, "address": None}, "disabled: %r" % snap["rig"]["status"])
        r.take_events()
        second.move("F 7074000")
        time.sleep(1.5)
        check(ok(r, {"command": "snapshot"})["operating"]["frequency_hz"] == 145000000, "nothing polls when disabled")
        r.close()
    finally:
        rig.stop()
        second.stop()


def main():
    if not shutil.which("rigctld"):
        print("rigctld missing: run tools/setup.sh", file=sys.stderr)
        return 1
    data = tempfile.mkdtemp(prefix="vantrel-radio-")
    try:
        return run_cases("radio runner " + GROUP, [lambda: {"wsjtx": wsjtx_group, "rig": rig_group}[GROUP](data)])
    finally:
        shutil.rmtree(data, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
