"""What the Python tests of tools/tests share: `check` and `run_cases` (a failed check or a case
that raises is reported and the file goes on to its other cases; the exit code says whether all
held), the runner driven line by line, the scripted stand-in service (tools/tests/update_service.py)
with its per-run certificate, a `vantrel-relay` on loopback with its stats, and the pairing,
contact and synchronisation steps of the peer tests."""
import json
import os
import selectors
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback

RUNNER = sys.argv[1]
HERE = os.path.dirname(os.path.abspath(__file__))
PROXY_VARIABLES = ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY")
# Seconds a runner may take over one reply; one silent for longer while none of the test's runners
# uses the processor is stuck, and its threads' stacks are printed before it is stopped, so that the
# failure says where it waited. A reply still being worked on (a big sync on a loaded machine) is
# slow, not stuck: the runners together use at least a second of processor time every PROGRESS_LOOK
# seconds while they work (an idle runner's listeners use a small part of that).
REPLY_WAIT = 240
PROGRESS_LOOK = 30
PROGRESS_TICKS = os.sysconf("SC_CLK_TCK")


def processor_ticks(pid):
    """The user and system clock ticks a process has used, or None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except (OSError, IndexError, ValueError):
        return None


class Runner:
    live = []  # the runners of this test still running: a reply may wait on another one's work

    def __init__(self, data, english=True, env=None, memory_secrets=True, wrap=(), options=()):
        """Without memory_secrets the runner uses the Secret Service (run under tools/with-keyring.sh);
        wrap is a command line the runner is started under; options are added to its own."""
        full = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES}
        # Nothing leaves the machine: the update check and the default relays go to a closed
        # loopback port unless the test brings a stand-in of its own.
        full.setdefault("VANTREL_UPDATE_ENDPOINT", "https://127.0.0.9:9/v1/latest")
        full.setdefault("VANTREL_DEFAULT_RELAYS", "http://127.0.0.9:9/")
        full.update(env or {})
        args = (list(wrap) + [RUNNER, "--data", data] + (["--memory-secrets"] if memory_secrets else []) +
                (["--english"] if english else []) + list(options))
        self.data = data
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1,
                                     env=full)
        Runner.live.append(self)

    def send(self, value):
        """Returns (events, outcome) where outcome is {"ok": ...} or {"error": ...}."""
        line = value if isinstance(value, str) else json.dumps(value)
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        replied = threading.Event()
        watchdog = threading.Thread(target=self._watch, args=(line, replied), daemon=True)
        watchdog.start()
        try:
            events = []
            while True:
                out = self.proc.stdout.readline()
                if not out:
                    raise RuntimeError("runner ended early")
                item = json.loads(out)
                if "event" in item:
                    events.append(item)
                    continue
                return events, item
        finally:
            replied.set()

    def _watch(self, line, replied):
        """Stops the runner once it has been silent for REPLY_WAIT seconds and the test's runners
        have hardly used the processor over the last PROGRESS_LOOK seconds."""
        def ticks():
            return {r.proc.pid: processor_ticks(r.proc.pid) for r in list(Runner.live)}
        silent = 0
        before = ticks()
        while not replied.wait(PROGRESS_LOOK):
            silent += PROGRESS_LOOK
            now = ticks()
            used = sum(t - before[pid] for pid, t in now.items() if t is not None and before.get(pid) is not None)
            if silent >= REPLY_WAIT and used < PROGRESS_TICKS:
                self._stuck(line, silent)
                return
            if silent == REPLY_WAIT:
                sys.stderr.write("(no reply in %d s yet; the runners are still working)\n" % silent)
            before = now

    def _stuck(self, line, silent):
        try:
            request = json.loads(line)
            what = next((str(request[k]) for k in ("command", "fixture", "shell") if k in request), "a request")
        except (ValueError, TypeError, AttributeError):
            what = "a request"
        sys.stderr.write("the runner gave no reply to %s in %d s, nor used the processor in the last %d s; "
                         "its threads:\n" %
                         (what, silent, PROGRESS_LOOK))
        sys.stderr.flush()
        try:
            subprocess.run(["gdb", "-p", str(self.proc.pid), "-batch", "-ex", "thread apply all bt"],
                           stdout=sys.stderr, stderr=subprocess.STDOUT, timeout=120)
        except (OSError, subprocess.SubprocessError) as e:
            sys.stderr.write("(no stacks: %s)\n" % e)
        self.proc.kill()

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)
        if self in Runner.live:
            Runner.live.remove(self)


class UpdateService:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="vantrel-update-")
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "update_service.py"), "--dir", self.dir],
                                     stdin=subprocess.PIPE)
        port_file = os.path.join(self.dir, "port")
        for _ in range(200):
            if os.path.exists(port_file):
                break
            time.sleep(0.05)
        with open(port_file) as f:
            self.port = int(f.read())
        self.ca = os.path.join(self.dir, "cert.pem")
        self.endpoint = "https://127.0.0.1:%d/v1/latest" % self.port

    def script(self, value):
        tmp = os.path.join(self.dir, "script.json.new")
        with open(tmp, "w") as f:
            json.dump(value, f)
        os.replace(tmp, os.path.join(self.dir, "script.json"))

    def paths(self):
        try:
            with open(os.path.join(self.dir, "requests.jsonl")) as f:
                return [json.loads(line)["path"] for line in f]
        except FileNotFoundError:
            return []

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


class Relay:
    """A `vantrel-relay` on a loopback address, its stats on a port of the same address."""

    def __init__(self, program, host="127.0.0.7"):
        self.host = host
        self.proc = subprocess.Popen([program, host + ":0", host + ":0"], stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline().split()[1])
        self.stats_port = int(self.proc.stdout.readline().split()[1])
        self.url = "http://%s:%d/" % (host, self.port)

    def stats(self):
        with socket.create_connection((self.host, self.stats_port)) as s:
            data = b""
            while not data.endswith(b"\n"):
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        return json.loads(data)

    def forwarded(self, source, destination):
        return sum(p["datagrams"] for p in self.stats()["pairs"] if p["from"] == source and p["to"] == destination)

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=30)


# ---- What the runner tests share ----------------------------------------------------------------

failures = []


class Crowd:
    """Keeps `count` connections to the port, spread over `sources`; each sends `first` (bytes, or a
    function giving each connection its own) and then nothing. One that the listener closes is
    opened again half a second later; `answered` counts the connections the listener wrote to."""

    def __init__(self, port, sources, count, first=b""):
        self.port, self.sources, self.count, self.first = port, sources, count, first
        self.selector = selectors.DefaultSelector()
        self.open = 0
        self.answered = 0
        self.reopened = 0
        self.stopping = threading.Event()
        self.ready = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def connect(self, i):
        s = socket.socket()
        try:
            s.bind((self.sources[i % len(self.sources)], 0))
            s.settimeout(2)
            s.connect(("127.0.0.1", self.port))
            s.sendall(self.first() if callable(self.first) else self.first)
        except OSError:
            s.close()
            return False
        s.setblocking(False)
        self.selector.register(s, selectors.EVENT_READ, [i, False])
        self.open += 1
        return True

    def run(self):
        for i in range(self.count):
            self.connect(i)
        self.ready.set()
        again = []
        while not self.stopping.is_set():
            for key, _ in self.selector.select(0.1):
                try:
                    data = key.fileobj.recv(4096)
                except OSError:
                    data = b""
                if data:
                    if not key.data[1]:
                        key.data[1] = True
                        self.answered += 1
                    continue
                self.selector.unregister(key.fileobj)
                key.fileobj.close()
                self.open -= 1
                again.append((time.monotonic() + 0.5, key.data[0]))
            now = time.monotonic()
            for due, i in [x for x in again if x[0] <= now]:
                if self.connect(i):
                    self.reopened += 1
            again = [x for x in again if x[0] > now]
        for key in list(self.selector.get_map().values()):
            key.fileobj.close()

    def close(self):
        self.stopping.set()
        self.thread.join(timeout=30)


def remove_shared_memory(pids):
    """Removes the System V shared memory segments the given processes made: WSJT-X, killed, leaves
    the one it made for jt9 behind."""
    listing = subprocess.run(["ipcs", "-m", "-p"], capture_output=True, text=True).stdout
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) >= 3 and fields[0].isdigit() and fields[2].isdigit() and int(fields[2]) in pids:
            subprocess.run(["ipcrm", "-m", fields[0]], capture_output=True)


def relay_only_route(address):
    """The route address of the same endpoint naming its relays alone, as a peer that cannot reach
    its direct addresses would be left with."""
    import base64
    body = address[len("route:"):]
    endpoint = json.loads(base64.urlsafe_b64decode(body + "=" * (-len(body) % 4)))
    endpoint["addrs"] = [e for e in endpoint["addrs"] if "Relay" in e]
    text = json.dumps(endpoint, separators=(",", ":")).encode()
    return "route:" + base64.urlsafe_b64encode(text).decode().rstrip("=")


def check(condition, what):
    """Records a failed check and goes on, so one run reports every failure."""
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr, flush=True)


def in_temp_root(prefix):
    """A case decorator: the case is called with a fresh temporary folder, removed afterwards."""
    def wrap(case):
        def run():
            root = tempfile.mkdtemp(prefix=prefix)
            try:
                case(root)
            finally:
                shutil.rmtree(root, ignore_errors=True)
        run.__name__ = case.__name__
        return run
    return wrap


def run_cases(name, cases):
    """Runs each case (a function without arguments) in turn and gives the exit code. A case that
    raises is reported with its traceback and counted as a failure; the cases after it still run."""
    for case in cases:
        try:
            case()
        except Exception:  # noqa: BLE001 - any error of one case is that case's failure
            what = "%s raised %s" % (getattr(case, "__name__", repr(case)), traceback.format_exc().rstrip())
            failures.append(what)
            print("FAIL:", what, file=sys.stderr, flush=True)
    return outcome(name)


def ok(runner, request):
    """The request's answer; a refusal ends the test with its text."""
    _, out = runner.send(request)
    if "ok" not in out:
        raise RuntimeError("%s failed: %s" % (json.dumps(request)[:200], out))
    return out["ok"]


def error(runner, request):
    """The refusal text of a request, or None when it succeeded."""
    _, out = runner.send(request)
    return out.get("error")


def peak_mib(runner):
    """The runner's peak resident memory so far, in MiB."""
    with open("/proc/%d/status" % runner.proc.pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0


def db_rows(runner, sql, args=()):
    """Rows of the runner's logbook database; stored_text(json) and stored_digest(digest) read the
    packed columns (tools/tests/stored_text.py)."""
    import stored_text
    with stored_text.connect(os.path.join(runner.data, "vantrel.sqlite3")) as c:
        return c.execute(sql, args).fetchall()


def outcome(name):
    """The exit code of a test that used `check`."""
    if failures:
        print("%s: %d failure(s)" % (name, len(failures)), file=sys.stderr, flush=True)
        return 1
    print("%s: passed" % name)
    return 0


# ---- What the peer tests share --------------------------------------------------------------

def snapshot(runner):
    return ok(runner, {"command": "snapshot"})


def wait_for(what, predicate, seconds=30):
    """Polls until the predicate gives a true value and returns it; records a failure at the deadline."""
    end = time.time() + seconds
    while time.time() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    check(False, "in time: " + what)
    return None


def free_udp_port():
    import socket
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def discovery_runner(root, name, bind, target, env=None):
    """A runner whose discovery is cross-wired on loopback unicast (bind and target ports), so
    nothing is broadcast; env adds settings of the test's own."""
    return Runner(os.path.join(root, name), env={"VANTREL_DISCOVERY_BIND": "127.0.0.1:%d" % bind,
                                                 "VANTREL_DISCOVERY_TARGET": "127.0.0.1:%d" % target,
                                                 **(env or {})})


def lan_port(runner):
    """Starts the runner's LAN listener on a port the system picks (or keeps the running one)."""
    return int(ok(runner, {"command": "listen", "port": 0})["lan_address"].rsplit(":", 1)[1])


def join_by_invitation(host, joiner):
    """The host listens and invites at its loopback address, the joiner (set up to join) redeems the
    ticket; returns the host's address and the joiner's snapshot."""
    address = "127.0.0.1:%d" % lan_port(host)
    invited = ok(host, {"command": "invite", "address": address})
    joined = ok(joiner, {"command": "join", "ticket": invited["ticket"], "fingerprint": invited["fingerprint"]})
    return address, joined


def sync_at(runner, device, address):
    """Remembers `device` at `address` and synchronises; returns that device's result
    {"device", "ok", "error"}."""
    ok(runner, {"command": "remember", "device": device, "address": address})
    results = ok(runner, {"command": "sync"})
    mine = [r for r in results if r["device"] == device]
    if len(mine) != 1:
        raise RuntimeError("sync gave no single result for %s: %r" % (device, results))
    return mine[0]


def acknowledged_hash(runner, device):
    """The state hash of the runner's peer_sync row for `device`, or None."""
    found = db_rows(runner, "SELECT json FROM peer_sync WHERE id=?", (device,))
    return json.loads(found[0][0])["state_hash"] if found else None


def contacts(prefix, n):
    """n contacts of SP1ABC on 20 m CW, called <prefix>0, <prefix>1, ..."""
    return [{"station_callsign": "SP1ABC", "operator": "SP1ABC", "call": "%s%d" % (prefix, i),
             "start_utc": "2026-12-15T03:04:05Z", "band": "20m", "mode": "CW"} for i in range(n)]


def event_ids(runner):
    """The ids of every event in the runner's log."""
    return {r[0] for r in db_rows(runner, "SELECT id FROM events")}


def write_and_sync(host, joiner, what, host_contacts=10):
    """Contacts on both sides, then the joiner's synchronisation with the host: one clean result, equal logs."""
    host_id = snapshot(host)["device"]["id"]
    ok(host, {"fixture": "append", "qsos": contacts("SP5H", host_contacts)})
    ok(joiner, {"fixture": "append", "qsos": contacts("SP6J", 10)})
    result = ok(joiner, {"command": "sync"})
    check(result == [{"device": host_id, "ok": True, "error": None}], "the sync %s: %r" % (what, result))
    check(event_ids(host) == event_ids(joiner), "equal logs %s" % what)


def closed_by_peer(s):
    """Whether the other end closed the socket `s` (it is left non-blocking)."""
    s.setblocking(False)
    try:
        return s.recv(4096) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True
