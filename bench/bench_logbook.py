#!/usr/bin/python3
"""The request lines of a benchmark's logbook of N contacts, for the request runner
(window_logbook in window_session.sh pipes them to it): the logbook made, the operating context
set, then the contacts "DL<i>XY" one minute apart from 2024-03-01, appended 5 000 a line.

    bench/bench_logbook.py N [--logbook NAME] [--no-operating] [--my-grid LOCATOR]
                           [--band BAND] [--grid numbered|world|LOCATOR] [--lotw-every K]
                           [--field NAME=VALUE ...]
"""
import argparse
import json
from datetime import datetime, timedelta, timezone

BANDS = ["20m", "40m", "80m", "15m", "10m"]
FIELDS = "ABCDEFGHIJKLMNOPQR"


def world(i):
    # A stride prime to the 32 400 squares spreads the contacts over every field of the world.
    s = (i * 7919) % 32400
    return f"{FIELDS[s % 18]}{FIELDS[(s // 18) % 18]}{(s // 324) % 10}{(s // 3240) % 10}"


def grid_rule(grid):
    if grid == "numbered":
        # A hundred squares of field JO, in turn.
        return lambda i: f"JO{i % 10}{i // 10 % 10}"
    if grid == "world":
        return world
    return lambda i: grid


def main():
    parser = argparse.ArgumentParser(prog="bench_logbook.py")
    parser.add_argument("count", type=int)
    parser.add_argument("--logbook", default="Bench")
    parser.add_argument("--no-operating", action="store_true", help="leave the operating context unset")
    parser.add_argument("--my-grid", default="", help="the own locator, in the context and the contacts")
    parser.add_argument("--band", help="every contact on this band (else 20, 40, 80, 15, 10 m in turn)")
    parser.add_argument("--grid", default="", help="the contacts' locator: numbered, world or this one")
    parser.add_argument("--lotw-every", type=int, help="every K-th contact from the first confirmed by LoTW")
    parser.add_argument("--field", action="append", default=[], metavar="NAME=VALUE",
                        help="an ADIF field of every contact")
    args = parser.parse_args()

    print(json.dumps({"command": "init", "name": "PC", "join_device": False, "logbook": args.logbook,
                      "listener": False}))
    if not args.no_operating:
        operating = {"station_callsign": "SP1ABC", "band": "20m", "mode": "CW"}
        if args.my_grid:
            operating["my_gridsquare"] = args.my_grid
        print(json.dumps({"command": "set_operating", "operating": operating}))
    start = datetime(2024, 3, 1, tzinfo=timezone.utc)
    grid = grid_rule(args.grid)
    fields = dict(field.split("=", 1) for field in args.field)

    def contact(i):
        confirmed = args.lotw_every and i % args.lotw_every == 0
        return {"station_callsign": "SP1ABC", "call": f"DL{i}XY", "operator": "SP1ABC",
                "start_utc": (start + timedelta(minutes=i)).strftime("%Y-%m-%dT%H:%M:%SZ"),
                "band": args.band or BANDS[i % 5], "mode": "CW", "submode": "", "frequency_hz": None,
                "rst_sent": "599", "rst_rcvd": "579", "gridsquare": grid(i), "my_gridsquare": args.my_grid,
                "references": [], "comment": "", "fields": dict(fields, LOTW_QSL_RCVD="Y") if confirmed else fields}

    for at in range(0, args.count, 5000):
        print(json.dumps({"fixture": "append", "qsos": [contact(i) for i in range(at, min(args.count, at + 5000))]}))


if __name__ == "__main__":
    main()
