"""A crowd of silent logins at the real `vantrel-relay` on loopback, and real runners that still meet
through it. First 2 048 logins from 64 addresses (127.0.1.1-64), each with a key of its own, held while
two runners on 127.0.0.1 come online, meet (an invitation redeemed through the relay) within 5 s and
synchronise. Then the same crowd at a relay whose file limit leaves it room for 2 000 connections, so
it is full, the crowd logging in again as soon as one of its logins is closed: two more runners still
meet within 5 s and stay in step. Last, a relay with room for two connections, both held by logins
that keep talking: a runner's Internet route fails with the text that says the relay was full, not
the one that blames the network.
usage: relay_crowd_runner_test.py RUNNER RELAY"""
import json
import os
import resource
import selectors
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

import nacl.signing

from service_support import Relay, Runner, check, error, ok, outcome, relay_only_route, write_and_sync

RELAY_HOST = "127.0.0.7"
UPGRADE = b"GET / HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: vantrel-relay/1\r\n\r\n"
SOURCES = ["127.0.1.%d" % i for i in range(1, 65)]
CROWD = 2048
MEET_SECONDS = 5.0
KEEP_ALIVE = struct.pack(">I", 1) + b"\x06"


def log_in(port, source):
    """A login from `source` with a key made here: the socket once welcomed, else None."""
    s = socket.socket()
    try:
        s.bind((source, 0))
        s.settimeout(5)
        s.connect((RELAY_HOST, port))
        s.sendall(UPGRADE)
        data = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                raise OSError("closed")
            data += chunk
            end = data.find(b"\r\n\r\n")
            if end >= 0 and not data.startswith(b"HTTP/1.1 101"):
                raise OSError("refused")
            if end >= 0 and len(data) >= end + 4 + 5 + 32:
                break
        challenge = data[end + 9:end + 41]
        key = nacl.signing.SigningKey.generate()
        body = b"\x02" + bytes(key.verify_key) + key.sign(b"vantrel/relay-login/1\x00" + challenge).signature
        s.sendall(struct.pack(">I", len(body)) + body)
        welcome = b""
        while len(welcome) < 5:
            chunk = s.recv(5 - len(welcome))
            if not chunk:
                raise OSError("closed")
            welcome += chunk
        if welcome != b"\x00\x00\x00\x01\x03":
            raise OSError("no welcome")
        return s
    except OSError:
        s.close()
        return None


class LoginCrowd:
    """Keeps `count` logins at the relay, spread evenly over `sources`, that never say a word (or,
    with `talk`, send a keep-alive every second). A login the relay closes, or one it would not take,
    is tried again at once."""

    def __init__(self, port, sources, count, talk=False):
        self.port, self.sources, self.count, self.talk = port, sources, count, talk
        self.selector = selectors.DefaultSelector()
        self.held = 0
        self.closed = 0
        self.tries = 0
        self.stopping = threading.Event()
        self.ready = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def place(self, i):
        self.tries += 1
        s = log_in(self.port, self.sources[i % len(self.sources)])
        if not s:
            return False
        s.setblocking(False)
        self.selector.register(s, selectors.EVENT_READ, i)
        self.held += 1
        return True

    def run(self):
        waiting = [i for i in range(self.count) if not self.place(i)]
        self.ready.set()
        spoke = time.monotonic()
        while not self.stopping.is_set():
            for key, _ in self.selector.select(0.02):
                try:
                    data = key.fileobj.recv(65536)
                except BlockingIOError:
                    continue
                except OSError:
                    data = b""
                if not data:
                    self.selector.unregister(key.fileobj)
                    key.fileobj.close()
                    self.held -= 1
                    self.closed += 1
                    waiting.append(key.data)
            waiting = [i for i in waiting if not self.stopping.is_set() and not self.place(i)]
            if self.talk and time.monotonic() - spoke > 1:
                spoke = time.monotonic()
                for key in list(self.selector.get_map().values()):
                    try:
                        key.fileobj.send(KEEP_ALIVE)
                    except OSError:
                        pass
        for key in list(self.selector.get_map().values()):
            key.fileobj.close()

    def close(self):
        self.stopping.set()
        self.thread.join(timeout=60)


class LimitedRelay(Relay):
    """A `vantrel-relay` started under an open-file limit of `files`, which it cannot raise."""

    def __init__(self, program, files, host=RELAY_HOST):
        def limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (files, files))
        self.host = host
        self.proc = subprocess.Popen([program, host + ":0", host + ":0"], stdout=subprocess.PIPE, text=True,
                                     preexec_fn=limit)
        self.port = int(self.proc.stdout.readline().split()[1])
        self.stats_port = int(self.proc.stdout.readline().split()[1])
        self.url = "http://%s:%d/" % (host, self.port)


def meet(relay, root, names, what):
    """Two new runners on 127.0.0.1 come online at the relay and meet through it (the joiner has the
    host's relay alone); the seconds that took. Then they synchronise."""
    env = {"VANTREL_DEFAULT_RELAYS": relay.url}
    host = Runner(os.path.join(root, names[0]), env=env)
    joiner = Runner(os.path.join(root, names[1]), env=env)
    try:
        ok(host, {"command": "init", "name": names[0].upper(), "join_device": False})
        ok(joiner, {"command": "init", "name": names[1].upper(), "join_device": True})
        started = time.monotonic()
        host_route = ok(host, {"command": "listen_internet"})["internet_address"]
        joiner_route = ok(joiner, {"command": "listen_internet"})["internet_address"]
        invited = ok(host, {"command": "invite"})
        ticket = json.loads(invited["ticket"])
        ticket["address"] = relay_only_route(host_route)
        ok(joiner, {"command": "join", "ticket": json.dumps(ticket, indent=2), "fingerprint": invited["fingerprint"]})
        took = time.monotonic() - started
        check(host_route and joiner_route, "both online at the relay %s" % what)
        check(took <= MEET_SECONDS, "the pair met within %.0f s %s: %.1f s" % (MEET_SECONDS, what, took))
        write_and_sync(host, joiner, what)
        return host, joiner, took
    except BaseException:
        host.close()
        joiner.close()
        raise


def roomy_part(program, root):
    relay = Relay(program, RELAY_HOST)
    crowd = None
    pair = ()
    try:
        started = time.monotonic()
        crowd = LoginCrowd(relay.port, SOURCES, CROWD)
        check(crowd.ready.wait(120), "the crowd is in place")
        print("%d logins in place in %.1f s" % (crowd.held, time.monotonic() - started), flush=True)
        stats = relay.stats()
        check(stats["limits"]["max_connections"] > CROWD, "the relay has room past the crowd: %r" % stats["limits"])
        check(stats["logged_in"] == CROWD and crowd.held == CROWD,
              "the relay holds all %d silent logins: %d (%d held)" % (CROWD, stats["logged_in"], crowd.held))
        *pair, took = meet(relay, root, ("c", "d"), "past 2 048 silent logins")
        print("met past %d silent logins in %.2f s" % (CROWD, took), flush=True)
        stats = relay.stats()
        check(crowd.closed == 0 and stats["logged_in"] >= CROWD + 2,
              "the crowd was held while the pair met: %d closed, %d logged in" % (crowd.closed, stats["logged_in"]))
        pairs = stats["pairs"]
        check(len(pairs) >= 2 and all(p["datagrams"] > 0 for p in pairs), "the relay carried the pair: %r" % pairs)
    finally:
        for runner in pair:
            runner.close()
        if crowd:
            crowd.close()
        relay.close()


def full_part(program, root):
    # Room for 2 000 connections: the crowd of 2 048 fills it and keeps trying for the rest.
    relay = LimitedRelay(program, 2064)
    crowd = None
    pair = ()
    try:
        crowd = LoginCrowd(relay.port, SOURCES, CROWD)
        check(crowd.ready.wait(120), "the crowd is in place")
        stats = relay.stats()
        room = stats["limits"]["max_connections"]
        check(room == 2000, "the relay has room for 2 000: %d" % room)
        # A few of the crowd may be between a close and their next login.
        check(stats["logged_in"] >= room - 16, "the crowd fills the relay: %d" % stats["logged_in"])
        *pair, took = meet(relay, root, ("e", "f"), "at a relay full of silent logins")
        print("met at a full relay in %.2f s" % took, flush=True)
        # The crowd goes on logging in again; the pair, which has just arrived, is not pushed out.
        # Every login left out tried again at least twice before the pair writes and syncs.
        tries, wanted = crowd.tries, 2 * max(1, CROWD - room)
        deadline = time.monotonic() + 120
        while crowd.tries - tries < wanted and time.monotonic() < deadline:
            time.sleep(0.05)
        check(crowd.tries - tries >= wanted, "the crowd kept trying: %d tries" % (crowd.tries - tries))
        write_and_sync(pair[0], pair[1], "once the crowd had tried again")
        stats = relay.stats()
        check(stats["dropped"]["made_room"] >= 2 and stats["dropped"]["full"] > 0,
              "room was made for the pair and the crowd turned away: %r" % stats["dropped"])
        check(stats["logged_in"] >= room - 16, "the relay stays full: %d" % stats["logged_in"])
    finally:
        for runner in pair:
            runner.close()
        if crowd:
            crowd.close()
        relay.close()


def refused_part(program, root):
    # Room for two connections, both held by logins that keep talking from two addresses.
    relay = LimitedRelay(program, 66)
    crowd = None
    runner = None
    try:
        crowd = LoginCrowd(relay.port, ["127.0.1.1", "127.0.1.2"], 2, talk=True)
        check(crowd.ready.wait(30) and crowd.held == 2, "two talking logins fill the relay")
        runner = Runner(os.path.join(root, "g"), env={"VANTREL_DEFAULT_RELAYS": relay.url})
        ok(runner, {"command": "init", "name": "G", "join_device": False})
        text = error(runner, {"command": "listen_internet"})
        check(text and text.startswith("Relay route (default) answered but had no room for this computer")
              and "network" not in text, "the refusal says the relay was full: %r" % text)
        check(relay.stats()["dropped"]["full"] > 0, "the relay turned it away: %r" % relay.stats()["dropped"])
    finally:
        if runner:
            runner.close()
        if crowd:
            crowd.close()
        relay.close()


def main():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = 8192 if hard == resource.RLIM_INFINITY else min(hard, 8192)
    if soft != resource.RLIM_INFINITY and soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))
    relay_program = sys.argv[2]
    with tempfile.TemporaryDirectory() as root:
        roomy_part(relay_program, root)
        full_part(relay_program, root)
        refused_part(relay_program, root)
    sys.exit(outcome("relay crowd runner test"))


if __name__ == "__main__":
    main()
