#!/usr/bin/python3
"""The log reads through the request runner, as the interface's bridge meets them: one runner
per logbook, each request a line in and its answer a line out, timed from the line written to
the answer read (the median of R rounds). For every log size:

  - a page of 25 and a page of 1 000 (newest first), and map_rows with no filter: time and
    bytes of the answer line;
  - the ratios the reads are held to: the page of 25 at the largest size against the same page
    at the smallest (within 1.5x), and map_rows against the page of 1 000 at the same size
    (within 5x), besides map_rows' size (at most 8 MB at 100 000).

    ninja -C build vantrel-request
    bench/runner_reads_bench.py [--rounds R] [N...]        (10000 100000 by default)

Every contact has a call of its own and one of a few thousand squares, so the map has nearly
as many stations as the log has contacts. Works in a temporary folder and removes it.
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

from bench_runner import RUNNER, Runner

FIELDS = "ABCDEFGHIJKLMNOPQR"


def contact(i):
    square = (i * 7919) % 3240
    grid = "%s%s%d%d%s%s" % (FIELDS[square % 18], FIELDS[square // 18 % 18], square // 324 % 10, i % 10,
                             "abcdefgh"[i % 8], "abcdefgh"[i // 8 % 8])
    return {"station_callsign": "SP1ABC", "call": "DL%dXY" % i, "operator": "SP1ABC",
            "start_utc": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(1_700_000_000 + 60 * i)),
            "band": ["20m", "40m", "80m", "15m", "10m"][i % 5], "mode": "CW" if i % 3 else "SSB",
            "rst_sent": "599", "rst_rcvd": "579", "gridsquare": grid if i % 23 else "", "my_gridsquare": "JO82LK",
            "comment": "", "fields": {"QSL_RCVD": "Y"} if i % 7 == 0 else {}}


PAGE = {"command": "rows", "page": "active", "query": "", "sort": "time", "descending": True, "offset": 0}
REQUESTS = [
    ("page of 25", dict(PAGE, limit=25), 200),
    ("page of 1000", dict(PAGE, limit=1000), 20),
    ("map_rows", {"command": "map_rows", "query": "", "bands": []}, 10),
]


def measure(n, rounds, folder):
    data = os.path.join(folder, "log%d" % n)
    os.makedirs(data)
    runner = Runner(data, "--memory-secrets")
    try:
        runner.ok({"command": "init", "name": "PC", "join_device": False, "logbook": "Bench", "listener": False})
        for at in range(0, n, 5000):
            runner.ok({"fixture": "append", "qsos": [contact(i) for i in range(at, min(n, at + 5000))]})
        out = {}
        for name, request, count in REQUESTS:
            runner.ok(request)
            times, size = [], 0
            for _ in range(max(1, count * rounds // 5)):
                line, seconds = runner.raw(request)
                times.append(seconds)
                size = len(line)
            out[name] = (statistics.median(times), size)
        return out
    finally:
        runner.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("counts", type=int, nargs="*", default=[10000, 100000])
    args = parser.parse_args()
    if not os.access(RUNNER, os.X_OK):
        sys.exit("missing %s: ninja -C build vantrel-request" % RUNNER)
    folder = tempfile.mkdtemp(prefix="vantrel-runner-reads-")
    try:
        results = {}
        for n in args.counts:
            results[n] = measure(n, args.rounds, folder)
            for name, (seconds, size) in results[n].items():
                print("%7d contacts: %-12s %9.3f ms  %10d bytes" % (n, name, seconds * 1000, size))
            m, k = results[n]["map_rows"], results[n]["page of 1000"]
            print("%7d contacts: map_rows %.1f MB, %.2fx the page of 1000 (within 5x)" % (n, m[1] / 1e6, m[0] / k[0]))
        small, large = min(args.counts), max(args.counts)
        if small != large:
            a, b = results[small]["page of 25"][0], results[large]["page of 25"][0]
            print("page of 25: %.3f ms at %d, %.3f ms at %d: %.2fx (within 1.5x)" % (a * 1000, small, b * 1000, large, b / a))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
