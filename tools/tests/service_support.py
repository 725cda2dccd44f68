"""What the request runner's tests with an HTTPS stand-in share: the runner driven line by line and
the scripted stand-in service (tools/tests/update_service.py) with its per-run certificate."""
import json
import os
import subprocess
import sys
import tempfile
import time

RUNNER = sys.argv[1]
HERE = os.path.dirname(os.path.abspath(__file__))
PROXY_VARIABLES = ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY")


class Runner:
    def __init__(self, data, english=True, env=None, memory_secrets=True):
        """Without memory_secrets the runner uses the Secret Service (run under tools/with-keyring.sh)."""
        full = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES}
        full.update(env or {})
        args = ([RUNNER, "--data", data] + (["--memory-secrets"] if memory_secrets else []) +
                (["--english"] if english else []))
        self.data = data
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1,
                                     env=full)

    def send(self, value):
        """Returns (events, outcome) where outcome is {"ok": ...} or {"error": ...}."""
        line = value if isinstance(value, str) else json.dumps(value)
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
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

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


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


# ---- What the runner tests share ----------------------------------------------------------------

failures = []


def check(condition, what):
    """Records a failed check and goes on, so one run reports every failure."""
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)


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


def db_rows(runner, sql, args=()):
    """Rows of the runner's logbook database."""
    import sqlite3
    with sqlite3.connect(os.path.join(runner.data, "vantrel.sqlite3")) as c:
        return c.execute(sql, args).fetchall()


def outcome(name):
    """The exit code of a test that used `check`."""
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("%s: passed" % name)
    return 0
