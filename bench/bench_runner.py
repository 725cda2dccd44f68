"""The request runner as the runner benches drive it: one request a line, its answer the next line
that is not a notice."""
import json
import os
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RUNNER = os.environ.get("VANTREL_BENCH_RUNNER", os.path.join(HERE, "..", "build", "vantrel-request"))


class Runner:
    def __init__(self, data, *options):
        env = dict(os.environ, VANTREL_UPDATE_ENDPOINT="https://127.0.0.1:9/closed")
        self.process = subprocess.Popen([RUNNER, "--data", data, *options], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, env=env, bufsize=1 << 20)

    def raw(self, value):
        """The answer line's bytes and the seconds from writing the line to reading the answer."""
        line = (json.dumps(value, separators=(",", ":")) + "\n").encode()
        started = time.perf_counter()
        self.process.stdin.write(line)
        self.process.stdin.flush()
        while True:
            out = self.process.stdout.readline()
            if not out:
                raise RuntimeError("the runner ended")
            if not out.startswith(b'{"event"'):
                return out, time.perf_counter() - started

    def ok(self, value):
        out, _ = self.raw(value)
        answer = json.loads(out)
        if "ok" not in answer:
            raise RuntimeError("%s failed: %r" % (value.get("command", value.get("fixture")), answer))
        return answer["ok"]

    def close(self):
        """The runner's exit status once its input is closed."""
        self.process.stdin.close()
        return self.process.wait()
