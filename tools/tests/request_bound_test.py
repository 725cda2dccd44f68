"""Request lines beyond any real one, against the real request runner: a 33 MiB line
{"command":"snapshot","x":[0,0,…]} is refused with a clear error without being read whole, a
4 MiB one of the same form (far more values than a real request of that length holds) is refused
before it is read into a tree, naming what reading it would take, and the request after each is
answered; a 20 MiB text (a directory file's worth) still reaches its request. The runner's peak
memory stays far below what the trees would have taken. A 31 MiB line of the densest numbers the
bound lets through, under a kind whose content is copied before its decoder refuses the unknown
key, and a `rows` request with a band list of 31 MiB, grow the runner by at most 16 bytes a byte.
usage: request_bound_test.py RUNNER"""
import os
import sys
import tempfile

from service_support import Runner, check, ok, outcome, peak_mib

TOO_LONG = "the request is longer than 32 MiB; nothing was done"
TOO_MANY = "the request holds too many values: reading its 4.0 MiB would take "


def zeros_line(mib):
    head, tail = '{"command":"snapshot","x":[', "0]}"
    return head + "0," * ((mib * 1024 * 1024 - len(head) - len(tail)) // 2) + tail


def main():
    with tempfile.TemporaryDirectory() as root:
        r = Runner(os.path.join(root, "r"))
        try:
            ok(r, {"command": "init", "name": "R", "join_device": False})
            base = peak_mib(r)
            for mib, refusal in ((33, TOO_LONG), (4, TOO_MANY)):
                _, out = r.send(zeros_line(mib))
                got = out.get("error") or ""
                check(got == refusal or (refusal == TOO_MANY and got.startswith(TOO_MANY) and
                                         got.endswith(" MiB of memory; nothing was done")),
                      "a %d MiB line of zeros is refused: %r" % (mib, str(out)[:200]))
                check(ok(r, {"command": "snapshot"})["device"]["name"] == "R", "the next request is answered")
            # One string of 20 MiB is a real request's size: it reaches the request's own checks.
            _, out = r.send('{"command":"preview_qsl","text":"%s"}' % ("A" * (20 << 20)))
            check(out.get("error") != TOO_LONG and not (out.get("error") or "").startswith(TOO_MANY[:30]),
                  "a 20 MiB text is not refused by the bound: %r" % str(out)[:200])
            grown = peak_mib(r) - base
            print("peak memory grew by %.0f MiB over the three lines" % grown, flush=True)
            # The trees of [0,0,…] would have taken well over 100 bytes per byte of the lines.
            check(grown < 400, "the runner's memory stayed within a few times the lines: %.0f MiB" % grown)
        finally:
            r.close()
        # The densest lines the bound lets through, each in a runner of its own: 20-digit numbers
        # (5 bytes of tree a byte) copied with the content of clear_qrz, and long band names that
        # the rows decoder keeps as texts.
        head_rows = ('{"command":"rows","page":"active","query":"","sort":"time","limit":25,"only_new":false,'
                     '"unconfirmed":false,"confirmed":false,"modes":[],"activities":[],"grid":"","ids":[],"bands":[')
        lines = [
            ("numbers", '{"command":"clear_qrz","call":"X","x":[', "12345678901234567890", "]}"),
            ("bands", head_rows, '"a band name of forty-four characters, or so"', "]}"),
        ]
        for name, head, item, tail in lines:
            count = ((31 << 20) - len(head) - len(tail)) // (len(item) + 1)
            line = head + ",".join([item] * count) + tail
            r = Runner(os.path.join(root, name))
            try:
                ok(r, {"command": "init", "name": "R", "join_device": False})
                base = peak_mib(r)
                _, out = r.send(line)
                got = str(out.get("error") or "")
                check(not got.startswith(TOO_MANY[:30]) and got != TOO_LONG, "%s: the line is let through: %r" %
                      (name, got[:200]))
                grown = peak_mib(r) - base
                per_byte = grown * (1 << 20) / len(line)
                print("%s: %.1f B/B of a %.0f MiB line" % (name, per_byte, len(line) / (1 << 20)), flush=True)
                check(per_byte <= 16, "%s: reading took %.1f bytes a byte" % (name, per_byte))
            finally:
                r.close()
    sys.exit(outcome("request bound test"))


if __name__ == "__main__":
    main()
