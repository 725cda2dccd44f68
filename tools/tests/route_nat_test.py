"""The Internet route between two request runners behind two NATs. The test makes its own network
namespaces: a relay host (the relay and a coturn STUN server on 198.18.0.1), two NAT routers
(nftables masquerade) and one host behind each, joined by veth pairs created inside them, so the
machine's own network is never touched. A invites, B joins through the relay, both log contacts
and B synchronises: first with UDP between the two NATs dropped, when the relay carries the whole
session, then with it allowed, when the probed direct path carries it and the relay only a handful
of datagrams, and once more with it dropped again, when the relay takes over from the dead path.
Each router drops that UDP before it maps it, so no dropped probe leaves a mapping behind: the
session in the allowed phase has to open its own way through both NATs.
Needs root, `ip netns` and coturn; without them it reports skipped.
usage: route_nat_test.py RUNNER RELAY"""
import atexit
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile

from service_support import Runner, check, ok, outcome, snapshot, wait_for
from service_support import db_rows as rows

SKIPPED = 77
PREFIX = "vantrel-nat-"
TAG = PREFIX + str(os.getpid())
NS = {name: "%s-%s" % (TAG, name) for name in ("relay", "nata", "natb", "hosta", "hostb")}
RELAY_IP = "198.18.0.1"
processes = []
made = []


def run(*args, check_rc=True):
    done = subprocess.run(list(args), capture_output=True, text=True)
    if check_rc and done.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(args), done.stderr.strip()))
    return done.stdout


def in_ns(ns, *args, check_rc=True):
    return run("ip", "netns", "exec", NS[ns], *args, check_rc=check_rc)


def nft(ns, ruleset):
    subprocess.run(["ip", "netns", "exec", NS[ns], "nft", "-f", "-"], input=ruleset, text=True, check=True,
                   capture_output=True)


def cleanup():
    for p in reversed(processes):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(timeout=20)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
    processes.clear()
    for ns in reversed(made):
        subprocess.run(["ip", "netns", "del", ns], capture_output=True)
    made.clear()


def clear_stale():
    """Namespaces an earlier run left behind when it was killed outright (its pid is gone), with
    what still runs in them."""
    for line in run("ip", "netns", "list").splitlines():
        name = line.split()[0] if line.split() else ""
        if not name.startswith(PREFIX):
            continue
        owner = name[len(PREFIX):].split("-")[0]
        if not owner.isdigit() or os.path.exists("/proc/" + owner):
            continue
        for pid in run("ip", "netns", "pids", name, check_rc=False).split():
            try:
                os.kill(int(pid), signal.SIGKILL)
            except (ProcessLookupError, ValueError):
                pass
        subprocess.run(["ip", "netns", "del", name], capture_output=True)


def on_signal(number, _frame):
    cleanup()
    sys.exit(128 + number)


def skip(why):
    print("route NAT test: skipped: %s" % why)
    sys.exit(SKIPPED)


def link(a, a_name, a_address, b, b_name, b_address):
    run("ip", "link", "add", a_name, "netns", NS[a], "type", "veth", "peer", "name", b_name, "netns", NS[b])
    for ns, name, address in ((a, a_name, a_address), (b, b_name, b_address)):
        in_ns(ns, "ip", "addr", "add", address, "dev", name)
        in_ns(ns, "ip", "link", "set", name, "up")


def build_network():
    for ns in NS.values():
        run("ip", "netns", "add", ns)
        made.append(ns)
    for name in NS:
        in_ns(name, "ip", "link", "set", "lo", "up")
    in_ns("relay", "ip", "addr", "add", RELAY_IP + "/32", "dev", "lo")
    link("relay", "ra", "198.18.1.1/24", "nata", "pub", "198.18.1.2/24")
    link("relay", "rb", "198.18.2.1/24", "natb", "pub", "198.18.2.2/24")
    link("nata", "in", "10.1.0.1/24", "hosta", "eth0", "10.1.0.2/24")
    link("natb", "in", "10.2.0.1/24", "hostb", "eth0", "10.2.0.2/24")
    for ns in ("relay", "nata", "natb"):
        in_ns(ns, "sysctl", "-qw", "net.ipv4.ip_forward=1")
    in_ns("nata", "ip", "route", "add", "default", "via", "198.18.1.1")
    in_ns("natb", "ip", "route", "add", "default", "via", "198.18.2.1")
    in_ns("hosta", "ip", "route", "add", "default", "via", "10.1.0.1")
    in_ns("hostb", "ip", "route", "add", "default", "via", "10.2.0.1")
    # Each NAT router: masquerade outwards, and nothing new comes in from outside, neither
    # through it nor to itself, as a home router's firewall has it. A router that takes in a
    # stray datagram remembers it as a connection of its own, and its host's first probe towards
    # the sender then leaves from another port than the one the peer knows.
    for ns in ("nata", "natb"):
        nft(ns, """table ip vnat {
  chain post { type nat hook postrouting priority 100; oifname "pub" masquerade; }
  chain passing { type filter hook forward priority 0; policy accept;
    iifname "pub" ct state established,related accept; iifname "pub" drop; }
  chain coming { type filter hook input priority 0; policy accept;
    iifname "pub" ct state established,related accept; iifname "pub" drop; }
  chain cut { type filter hook forward priority -10; policy accept; }
}
""")
    # The Internet between the NATs, where the UDP that passes is counted.
    nft("relay", """table inet vnet {
  chain passing { type filter hook forward priority 0; policy accept;
    ip saddr 198.18.1.0/24 ip daddr 198.18.2.0/24 meta l4proto udp counter accept
    ip saddr 198.18.2.0/24 ip daddr 198.18.1.0/24 meta l4proto udp counter accept; }
}
""")


OTHER_NAT = {"nata": "198.18.2.0/24", "natb": "198.18.1.0/24"}


def between_nats(drop):
    """UDP towards the other NAT dropped, or let through, by each router before it maps it."""
    for ns, other in OTHER_NAT.items():
        rule = 'add rule ip vnat cut oifname "pub" ip daddr %s meta l4proto udp counter drop\n' % other
        nft(ns, "flush chain ip vnat cut\n" + (rule if drop else ""))


def counted(ns, family, table, chain):
    """Packets the rules of one chain have counted."""
    listing = json.loads(in_ns(ns, "nft", "-j", "list", "chain", family, table, chain))
    total = 0
    for item in listing["nftables"]:
        for expression in item.get("rule", {}).get("expr", []):
            if "counter" in expression:
                total += expression["counter"]["packets"]
    return total


def udp_between_nats():
    """UDP packets that went from one NAT to the other."""
    return counted("relay", "inet", "vnet", "passing")


def udp_dropped():
    """UDP packets the routers dropped on their way to the other NAT since the drop began."""
    return sum(counted(ns, "ip", "vnat", "cut") for ns in OTHER_NAT)


def start(ns, args, **kwargs):
    p = subprocess.Popen(["ip", "netns", "exec", NS[ns]] + args, **kwargs)
    processes.append(p)
    return p


class NsRunner(Runner):
    """A request runner started inside a namespace."""

    def __init__(self, ns, data, env):
        full = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        full.update(env)
        self.data = data
        self.proc = start(ns, [sys.argv[1], "--data", data, "--memory-secrets", "--english"], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, text=True, bufsize=1, env=full)


STATS = """import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
data = b""
while not data.endswith(b"\\n"):
    chunk = s.recv(65536)
    if not chunk:
        break
    data += chunk
sys.stdout.write(data.decode())
"""


def contacts(prefix, n):
    return [{"station_callsign": "SP1ABC", "operator": "SP1ABC", "call": "%s%d" % (prefix, i),
             "start_utc": "2026-12-15T03:04:05Z", "band": "20m", "mode": "CW"} for i in range(n)]


def main():
    if os.geteuid() != 0:
        skip("needs root for network namespaces")
    if not shutil.which("ip") or not shutil.which("nft"):
        skip("iproute2 or nftables is missing")
    if not os.access("/usr/bin/turnserver", os.X_OK):
        skip("coturn is not installed")
    probe = subprocess.run(["ip", "netns", "add", TAG + "-probe"], capture_output=True)
    if probe.returncode != 0:
        skip("ip netns add failed: %s" % probe.stderr.decode().strip())
    subprocess.run(["ip", "netns", "del", TAG + "-probe"], capture_output=True)
    clear_stale()

    atexit.register(cleanup)
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    root = tempfile.mkdtemp(prefix="vantrel-nat-")
    try:
        build_network()
        between_nats(drop=True)
        relay = start("relay", [sys.argv[2], RELAY_IP + ":0", "127.0.0.1:0"], stdout=subprocess.PIPE, text=True)
        relay_port = int(relay.stdout.readline().split()[1])
        stats_port = int(relay.stdout.readline().split()[1])
        start("relay", ["turnserver", "-n", "--stun-only", "-L", RELAY_IP, "-p", "7842", "--no-cli", "--no-tls",
                        "--no-dtls", "--log-file=stdout", "--simple-log",
                        "--pidfile=" + os.path.join(root, "turnserver.pid")],
              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        url = "http://%s:%d/" % (RELAY_IP, relay_port)

        def stats():
            return json.loads(in_ns("relay", "/usr/bin/python3", "-c", STATS, str(stats_port)))

        def pair_datagrams(x, y):
            return sum(p["datagrams"] for p in stats()["pairs"] if {p["from"], p["to"]} == {x, y})

        env = {"VANTREL_DEFAULT_RELAYS": url, "VANTREL_DISCOVERY_BIND": "127.0.0.1:47001",
               "VANTREL_DISCOVERY_TARGET": "127.0.0.1:47002"}
        a = NsRunner("hosta", os.path.join(root, "a"), env)
        b = NsRunner("hostb", os.path.join(root, "b"), env)
        try:
            ok(a, {"command": "init", "name": "A", "join_device": False})
            ok(b, {"command": "init", "name": "B", "join_device": True})
            for r in (a, b):
                check(ok(r, {"command": "relay", "url": url})["relay"] == url, "the relay stored")
            a_address = ok(a, {"command": "listen_internet"})["internet_address"]
            check(a_address and a_address.startswith("route:"), "A is online: %r" % a_address)
            check(ok(b, {"command": "listen_internet"})["internet_address"], "B is online")
            check(wait_for("both at the relay", lambda: stats()["logged_in"] == 2), "A and B logged in")

            invited = ok(a, {"command": "invite"})
            check(json.loads(invited["ticket"])["address"] == a_address, "the invitation carries A's route")
            ok(b, {"command": "join", "ticket": invited["ticket"], "fingerprint": invited["fingerprint"]})
            a_id, b_id = snapshot(a)["device"]["id"], snapshot(b)["device"]["id"]
            check(rows(b, "SELECT id FROM peers") == [(a_id,)], "B remembers A")
            check(wait_for("A remembers B", lambda: rows(a, "SELECT id FROM peers") == [(b_id,)]), "A remembers B")
            pairs = stats()["pairs"]
            ids = {p["from"] for p in pairs} | {p["to"] for p in pairs}
            check(len(ids) == 2, "one pair at the relay: %r" % pairs)
            x, y = sorted(ids)

            def sync_round(prefix, n):
                ok(a, {"fixture": "append", "qsos": contacts(prefix + "A", n)})
                ok(b, {"fixture": "append", "qsos": contacts(prefix + "B", n)})
                result = ok(b, {"command": "sync"})
                check(result == [{"device": a_id, "ok": True, "error": None}], "B's sync: %r" % result)
                check({r for r in rows(a, "SELECT id FROM events")} == {r for r in rows(b, "SELECT id FROM events")},
                      "equal logs")
                ha = [json.loads(j)["state_hash"] for (j,) in rows(a, "SELECT json FROM peer_sync WHERE id=?", (b_id,))]
                hb = [json.loads(j)["state_hash"] for (j,) in rows(b, "SELECT json FROM peer_sync WHERE id=?", (a_id,))]
                check(ha and ha == hb, "equal peer_sync hashes: %r %r" % (ha, hb))

            # UDP between the NATs dropped: probes go nowhere and the relay carries everything.
            before = pair_datagrams(x, y)
            sync_round("SP2", 400)
            relayed = pair_datagrams(x, y) - before
            print("UDP dropped between the NATs: %d datagrams through the relay" % relayed, flush=True)
            check(relayed > 50, "the relay carried the session: %d datagrams" % relayed)
            check(udp_dropped() > 0, "probes were sent between the NATs and dropped")
            check(udp_between_nats() == 0, "no UDP passed between the NATs: %d packets" % udp_between_nats())

            # UDP allowed: the session's own probes open the way, and the direct path carries it
            # from its first packets.
            between_nats(drop=False)
            before, udp_before = pair_datagrams(x, y), udp_between_nats()
            sync_round("SP3", 2000)
            relayed = pair_datagrams(x, y) - before
            direct = udp_between_nats() - udp_before
            print("UDP allowed: %d datagrams through the relay, %d packets between the NATs" % (relayed, direct),
                  flush=True)
            check(relayed <= 40, "the relay forwarded only a handful of datagrams: %d" % relayed)
            check(direct > 100, "the direct path carried the session: %d packets" % direct)

            # The direct path goes dead while it still counts as answered: once its probes stay
            # unanswered the relay takes the session over.
            between_nats(drop=True)
            before = pair_datagrams(x, y)
            sync_round("SP4", 400)
            relayed = pair_datagrams(x, y) - before
            print("direct path gone: %d datagrams through the relay" % relayed, flush=True)
            check(relayed > 50, "the relay took the session over: %d datagrams" % relayed)
        finally:
            for r in (a, b):
                try:
                    r.close()
                except Exception:
                    pass
    finally:
        cleanup()
        shutil.rmtree(root, ignore_errors=True)
    sys.exit(outcome("route NAT test"))


if __name__ == "__main__":
    main()
