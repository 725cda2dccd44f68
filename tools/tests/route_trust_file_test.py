"""The route's extra trust file named as something that is no file: VANTREL_EXTRA_CA set to
/dev/zero or to a FIFO with no writer, an https relay set. Starting the route is refused at once
with the file and the reason in the interface's language, in English and in Polish, and the
runner neither waits for the pipe nor fills its memory from the device; the next request is
answered.
usage: route_trust_file_test.py RUNNER"""
import os
import sys
import tempfile
import time

from service_support import Runner, check, error, ok, outcome, peak_mib

RELAY = "https://127.0.0.9:9/"


def main():
    with tempfile.TemporaryDirectory() as root:
        fifo = os.path.join(root, "ca.fifo")
        os.mkfifo(fifo)
        cases = [
            ("/dev/zero", True, "cannot start the route endpoint: cannot read the certificate file /dev/zero: it is a "
                                "device, not a regular file"),
            ("/dev/zero", False, "nie można uruchomić endpointu route: nie można odczytać pliku certyfikatów /dev/zero: "
                                 "to urządzenie, a nie zwykły plik"),
            (fifo, True, "cannot start the route endpoint: cannot read the certificate file %s: it is a pipe, not a "
                         "regular file" % fifo),
            (fifo, False, "nie można uruchomić endpointu route: nie można odczytać pliku certyfikatów %s: to potok "
                          "(FIFO), a nie zwykły plik" % fifo),
        ]
        for n, (path, english, text) in enumerate(cases):
            r = Runner(os.path.join(root, "r%d" % n), english=english, env={"VANTREL_EXTRA_CA": path})
            try:
                ok(r, {"command": "init", "name": "R", "join_device": False})
                ok(r, {"command": "relay", "url": RELAY})
                base = peak_mib(r)
                started = time.time()
                got = error(r, {"command": "listen_internet"})
                took = time.time() - started
                check(got == text, "%s (%s) is refused with its reason: %r" % (path, "en" if english else "pl", got))
                check(took < 5, "%s is refused at once: %.1f s" % (path, took))
                grown = peak_mib(r) - base
                check(grown < 64, "%s grew the runner by %.0f MiB only" % (path, grown))
                check(ok(r, {"command": "snapshot"})["device"]["name"] == "R", "the next request is answered")
            finally:
                r.close()
    sys.exit(outcome("route trust file test"))


if __name__ == "__main__":
    main()
