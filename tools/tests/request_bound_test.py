"""Request lines beyond any real one, against the real request runner: a 33 MiB line
{"command":"snapshot","x":[0,0,…]} is refused with a clear error without being read whole, a
4 MiB one of the same form (far more values than a real request of that length holds) is refused
before it is read into a tree, and the request after each is answered; a 20 MiB text (a directory
file's worth) still reaches its request. The runner's peak memory stays far below what the trees
would have taken.
usage: request_bound_test.py RUNNER"""
import os
import sys
import tempfile

from service_support import Runner, check, ok, outcome

TOO_LONG = "the request is longer than 32 MiB; nothing was done"
TOO_MANY = "the request holds too many values; nothing was done"


def zeros_line(mib):
    head, tail = '{"command":"snapshot","x":[', "0]}"
    return head + "0," * ((mib * 1024 * 1024 - len(head) - len(tail)) // 2) + tail


def peak_mib(runner):
    with open("/proc/%d/status" % runner.proc.pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0


def main():
    with tempfile.TemporaryDirectory() as root:
        r = Runner(os.path.join(root, "r"))
        try:
            ok(r, {"command": "init", "name": "R", "join_device": False})
            base = peak_mib(r)
            for mib, refusal in ((33, TOO_LONG), (4, TOO_MANY)):
                _, out = r.send(zeros_line(mib))
                check(out == {"error": refusal}, "a %d MiB line of zeros is refused: %r" % (mib, str(out)[:200]))
                check(ok(r, {"command": "snapshot"})["device"]["name"] == "R", "the next request is answered")
            # One string of 20 MiB is a real request's size: it reaches the request's own checks.
            _, out = r.send('{"command":"preview_qsl","text":"%s"}' % ("A" * (20 << 20)))
            check(out.get("error") not in (TOO_LONG, TOO_MANY), "a 20 MiB text is not refused by the bound: %r" %
                  str(out)[:200])
            grown = peak_mib(r) - base
            print("peak memory grew by %.0f MiB over the three lines" % grown, flush=True)
            # The trees of [0,0,…] would have taken well over 100 bytes per byte of the lines.
            check(grown < 400, "the runner's memory stayed within a few times the lines: %.0f MiB" % grown)
        finally:
            r.close()
    sys.exit(outcome("request bound test"))


if __name__ == "__main__":
    main()
