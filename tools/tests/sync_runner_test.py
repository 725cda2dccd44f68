"""Two request runners on loopback, each with its own data folder, bring their logs into step over
the session protocol; a proxy that cuts a session mid-batch; hostile clients against the session
server and hostile servers against a synchronisation. usage: sync_runner_test.py RUNNER"""
import json
import os
import shutil
import socket
import sqlite3
import struct
import sys
import tempfile
import threading
import time

from service_support import (Runner, acknowledged_hash, check, join_by_invitation, ok, outcome, snapshot,
                             sync_at)

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "backend", "network", "tests"))
import noise_peer  # noqa: E402

REJECTION = "request rejected; check peer authorization, protocol and event history"


def contacts(prefix, n):
    return [{"station_callsign": "SP1ABC", "operator": "SP1ABC", "call": "%s%d" % (prefix, i), "start_utc": "2026-12-15T03:04:05Z",
             "band": "20m", "mode": "CW", "comment": "contact number %d of a long enough log" % i} for i in range(n)]


def db(runner):
    return sqlite3.connect(os.path.join(runner.data, "vantrel.sqlite3"))


def rows(runner, sql):
    with db(runner) as c:
        return c.execute(sql).fetchall()


def whole_log_ok(runner):
    # Every device's chain is complete from its first event up to its head.
    for device, count, top in rows(runner, "SELECT device_id, COUNT(*), MAX(sequence) FROM nodes GROUP BY device_id"):
        if count != top:
            return False
    return True


class CuttingProxy:
    """Forwards one connection to `target`; closes both sides once `limit` bytes came back from the
    server. Counts the frames of each direction (a 20-byte frame after the handshake is a message
    header)."""

    def __init__(self, target_port, limit=None):
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(1)
        self.port = self.server.getsockname()[1]
        self.target_port, self.limit = target_port, limit
        self.frames = {"up": [], "down": []}
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        client, _ = self.server.accept()
        upstream = socket.create_connection(("127.0.0.1", self.target_port))
        done = threading.Event()

        def pump(src, dst, name):
            seen, buffer = 0, b""
            try:
                while not done.is_set():
                    data = src.recv(65536)
                    if not data:
                        break
                    if self.limit is not None and name == "down" and seen + len(data) > self.limit:
                        dst.sendall(data[:self.limit - seen])
                        break
                    seen += len(data)
                    dst.sendall(data)
                    buffer += data
                    while len(buffer) >= 4:
                        n = struct.unpack(">I", buffer[:4])[0]
                        if len(buffer) < 4 + n:
                            break
                        self.frames[name].append(n)
                        buffer = buffer[4 + n:]
            except OSError:
                pass
            done.set()
            for s in (client, upstream):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

        threads = [threading.Thread(target=pump, args=(client, upstream, "up")),
                   threading.Thread(target=pump, args=(upstream, client, "down"))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        client.close()
        upstream.close()

    def messages(self, name):
        return sum(1 for n in self.frames[name][1:] if n == 20)

    def close(self):
        self.thread.join(timeout=30)
        self.server.close()


def wait_network_error(runner, expected_start, seconds):
    """Polls the snapshot until its connection diagnostic starts with the text; returns the time
    waited. A hostile client is a stranger: the network error says so in words, and the protocol's
    own text is the diagnostic."""
    start = time.monotonic()
    last = None
    while time.monotonic() - start < seconds:
        last = snapshot(runner)["connection_diagnostic"]
        if last is not None and last.startswith(expected_start):
            ok(runner, {"command": "snapshot"})
            return time.monotonic() - start
        time.sleep(0.1)
    check(False, "connection_diagnostic %r does not start with %r" % (last, expected_start))
    return None


def state_of(runner):
    return (rows(runner, "SELECT id FROM events ORDER BY id"), rows(runner, "SELECT id, json FROM meta ORDER BY id"),
            rows(runner, "SELECT id, json FROM peer_sync ORDER BY id"))


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main():
    root = tempfile.mkdtemp(prefix="vantrel-sync-e2e-")
    a = Runner(os.path.join(root, "a"))
    b = Runner(os.path.join(root, "b"))
    try:
        ok(a, {"command": "init", "name": "Stacja", "join_device": False})
        ok(b, {"command": "init", "name": "Laptop", "join_device": True})
        address, joined = join_by_invitation(a, b)
        a_device = snapshot(a)["device"]["id"]
        b_device = joined["device"]["id"]
        port = int(address.rsplit(":", 1)[1])

        def synced(at):
            """B's synchronisation with A through `at`: the agreed hash (None when it failed) and the result."""
            result = sync_at(b, a_device, at)
            return (acknowledged_hash(b, a_device) if result["ok"] else None), result

        # ---- Convergence ----
        ok(a, {"fixture": "append", "qsos": contacts("DL", 200)})
        ok(b, {"fixture": "append", "qsos": contacts("OK", 150)})
        h, result = synced(address)
        check(result == {"device": a_device, "ok": True, "error": None} and len(h) == 64, "a clean run: %r" % result)
        for runner, other in ((a, b_device), (b, a_device)):
            acks = rows(runner, "SELECT id, json FROM peer_sync")
            check(len(acks) == 1 and acks[0][0] == other and json.loads(acks[0][1])["state_hash"] == h,
                  "a peer_sync row for the other device with the agreed hash")
            check(snapshot(runner)["counts"]["active"] == 350, "350 active contacts on each side")
        check(rows(a, "SELECT id FROM events ORDER BY id") == rows(b, "SELECT id FROM events ORDER BY id"),
              "the same events on both sides")

        # A second synchronisation carries one Delta each way and nothing else.
        proxy = CuttingProxy(port)
        again, _ = synced("127.0.0.1:%d" % proxy.port)
        proxy.close()
        check(again == h, "the second sync agrees on the same hash")
        check(proxy.messages("up") == 3 and proxy.messages("down") == 3,
              "Sync, Delta, Ack up and Inventory, Delta, Ack down: %d %d" % (proxy.messages("up"),
                                                                             proxy.messages("down")))
        # A Delta without events: header plus one small chunk each way (besides the handshake).
        check(max(proxy.frames["down"][1:]) < 8192, "the second sync's batches are eventless")

        # ---- Cut mid-batch ----
        ok(a, {"fixture": "append", "qsos": contacts("SP", 20000)})
        before = len(rows(b, "SELECT id FROM events"))
        proxy = CuttingProxy(port, limit=4_800_000)
        _, out = synced("127.0.0.1:%d" % proxy.port)
        proxy.close()
        check(not out["ok"] and "end of stream" in out["error"], "a read failure when cut: %s" % out)
        after = len(rows(b, "SELECT id FROM events"))
        total = len(rows(a, "SELECT id FROM events"))
        check(before < after < total, "the first batch stayed, the rest did not come (%d %d %d)" % (before, after, total))
        check(whole_log_ok(b), "B's log is whole after the cut")
        h2, _ = synced(address)
        check(rows(a, "SELECT id FROM events ORDER BY id") == rows(b, "SELECT id FROM events ORDER BY id"),
              "a sync without the proxy brings the rest")
        check(json.loads(rows(a, "SELECT json FROM peer_sync")[0][0])["state_hash"] == h2, "equal hashes again")

        # ---- Hostile clients against the server ----
        held = state_of(a)

        def hostile(payload, expected, seconds=10, then_close=True):
            s = socket.create_connection(("127.0.0.1", port))
            s.sendall(payload)
            if then_close:
                try:
                    s.shutdown(socket.SHUT_WR)
                except OSError:
                    pass  # the server may already have closed on what it read
            waited = wait_network_error(a, expected, seconds)
            s.close()
            return waited

        # Consecutive cases leave different texts, so each one is seen to arrive.
        hostile(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n", "invalid frame size")
        hostile(struct.pack(">I", 32), "unexpected end of stream")
        hostile(struct.pack(">I", 65536), "invalid frame size")

        def handshake():
            s = socket.create_connection(("127.0.0.1", port))
            send, recv, _, _ = noise_peer.initiate(s, os.urandom(32), b"vantrel/mesh/11")
            return s, send, recv

        # A peer with another prologue cannot produce a third message this side can open.
        s = socket.create_connection(("127.0.0.1", port))
        noise_peer.wframe(s, os.urandom(32))
        noise_peer.rframe(s)
        noise_peer.wframe(s, os.urandom(64))
        wait_network_error(a, "handshake could not be read; ", 10)
        s.close()

        s, send, recv = handshake()
        noise_peer.wframe(s, send.enc(b"", struct.pack(">I", 8_388_609)))
        wait_network_error(a, "invalid message size", 10)
        s.close()

        s, send, recv = handshake()
        noise_peer.wframe(s, send.enc(b"", struct.pack(">I", 10)))
        noise_peer.wframe(s, send.enc(b"", b"x" * 11))
        wait_network_error(a, "invalid chunk length", 10)
        s.close()

        s, send, recv = handshake()
        noise_peer.write_message(s, send, b'{"type":"Ack","state_hash":"x"}')
        wait_network_error(a, "unknown variant `Ack`, expected one of `pair_code_request`", 10)
        answer = noise_peer.read_message(s, recv)
        check(json.loads(answer) == {"type": "error", "message": REJECTION}, "the fixed rejection: %r" % answer)
        s.close()

        # A Sync whose inventory names 65 packs: refused before the grant is looked at.
        s, send, recv = handshake()
        grant = {"body": {"collection": "0f8fad5b-d9cb-469f-a165-70867728950e",
                          "device": {"id": "6f9619ff-8b86-d011-b42d-00c04fc964ff", "name": "X",
                                     "signing_key": "a" * 64, "transport_key": "b" * 64}},
                 "signer": "a" * 64, "signature": "c" * 128}
        packs = ["%064x" % i for i in range(65)]
        noise_peer.write_message(s, send, json.dumps({"type": "sync", "protocol": "vantrel/mesh/11", "grant": grant,
                                                      "inventory": {"events": {"devices": {}}, "packs": packs}}).encode())
        wait_network_error(a, "inventory too large", 10)
        s.close()

        # Eight sessions announce 8 MiB each and stall: the server holds what they sent, no more.
        base = rss_kib(a.proc.pid)
        stalled = []
        for _ in range(8):
            s, send, recv = handshake()
            noise_peer.wframe(s, send.enc(b"", struct.pack(">I", 8_388_608)))
            noise_peer.wframe(s, send.enc(b"", b"{" * 1000))
            stalled.append(s)
        time.sleep(1.0)
        grown = rss_kib(a.proc.pid) - base
        check(grown < 4096, "eight stalled sessions grow the server by %d KiB" % grown)
        for s in stalled:
            s.close()
        time.sleep(1.0)
        hostile(struct.pack(">I", 0), "invalid frame size")

        # Silence: refused at the real 10 s that a connection may wait for its first message.
        s = socket.create_connection(("127.0.0.1", port))
        waited = wait_network_error(a, "TCP session deadline exceeded: no first handshake message within 10 s", 30)
        s.close()
        check(waited is not None and 8 <= waited <= 16, "silence refused at about 10 s (%s)" % waited)
        check(state_of(a) == held, "A's events, meta and acknowledgements are unchanged by hostile clients")

        # ---- Hostile servers against a synchronisation ----
        impostor = socket.socket()
        impostor.bind(("127.0.0.1", 0))
        impostor.listen(1)
        seen = {}

        def impostor_run():
            c, _ = impostor.accept()
            try:
                noise_peer.respond(c, os.urandom(32), b"vantrel/mesh/11")
                seen["third"] = True
            except BaseException:
                seen["third"] = False
            c.close()

        t = threading.Thread(target=impostor_run)
        t.start()
        _, out = synced("127.0.0.1:%d" % impostor.getsockname()[1])
        t.join(timeout=30)
        impostor.close()
        check((out["error"] or "").startswith("a different device answers at this address"),
              "another transport key: %s" % out)
        check(seen.get("third") is False, "message 3 is never sent to another key")

        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        closed_port = closed.getsockname()[1]
        closed.close()
        _, out = synced("127.0.0.1:%d" % closed_port)
        check((out["error"] or "").startswith("direct-tcp route to 127.0.0.1:%d failed: " % closed_port)
              and "refused" in out["error"].lower(), "a closed port: %s" % out)
    finally:
        a.close()
        b.close()
        shutil.rmtree(root, ignore_errors=True)
    sys.exit(outcome("sync runner"))


if __name__ == "__main__":
    main()
