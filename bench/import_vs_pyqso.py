#!/usr/bin/python3
"""The request runner's ADIF import against PyQSO's (Debian package pyqso) on the same file, in
one run, the two taking turns round by round so that the machine's load falls on both alike.

    import_vs_pyqso.py BUILD_DIR [records [rounds]]      (100000 and 3 by default)

The file is import_bench's generated log (`import_bench --write FILE N`). Each round the runner
imports it into a new logbook (the time of the `import_adif` request, from sending it to its
reply) and pyqso_import.py stores it through PyQSO's ADIF reader and Log.add_record into a new
database. Prints the medians and their ratio; exits 1 when the runner takes more than 0.6 of
PyQSO's time.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TARGET = 0.6
HERE = os.path.dirname(os.path.abspath(__file__))


def runner_import(runner, data, path):
    env = {k: v for k, v in os.environ.items() if k.lower() not in ("http_proxy", "https_proxy", "all_proxy")}
    # Nothing leaves the machine: the update check and the relays go to a closed loopback port.
    env["VANTREL_UPDATE_ENDPOINT"] = "https://127.0.0.9:9/v1/latest"
    env["VANTREL_DEFAULT_RELAYS"] = "http://127.0.0.9:9/"
    proc = subprocess.Popen([runner, "--data", data, "--memory-secrets", "--english"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True, bufsize=1, env=env)

    def send(value):
        proc.stdin.write(json.dumps(value) + "\n")
        proc.stdin.flush()
        while True:
            line = proc.stdout.readline()
            if not line:
                raise RuntimeError("the runner ended early")
            item = json.loads(line)
            if "event" not in item:
                if "ok" not in item:
                    raise RuntimeError("%r failed: %r" % (value, item))
                return item["ok"]

    try:
        send({"command": "init", "name": "Bench", "join_device": False})
        start = time.perf_counter()
        reply = send({"command": "import_adif", "path": path})
        elapsed = time.perf_counter() - start
    finally:
        proc.stdin.close()
        proc.wait(timeout=120)
    return reply["added"], elapsed


def pyqso_import(path, database):
    out = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "pyqso_import.py"), path, database], check=True,
                         capture_output=True, text=True, timeout=3600).stdout.split()
    return int(out[0]), float(out[1])


def main():
    build = sys.argv[1]
    records = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    rounds = max(1, int(sys.argv[3])) if len(sys.argv) > 3 else 3
    runner = os.path.join(build, "vantrel-request")
    work = tempfile.mkdtemp(prefix="vantrel-import-vs-pyqso.")
    try:
        path = os.path.join(work, "log.adi")
        subprocess.run([os.path.join(build, "import_bench"), "--write", path, str(records)], check=True)
        ours, theirs, ratios = [], [], []
        for i in range(rounds):
            turns = ["vantrel", "pyqso"] if i % 2 == 0 else ["pyqso", "vantrel"]
            for name in turns:
                folder = os.path.join(work, "%s-%d" % (name, i))
                os.makedirs(folder)
                if name == "vantrel":
                    added, seconds = runner_import(runner, folder, path)
                    ours.append(seconds)
                else:
                    stored, seconds = pyqso_import(path, os.path.join(folder, "pyqso.db"))
                    theirs.append(seconds)
                shutil.rmtree(folder)
            ratios.append(ours[-1] / theirs[-1])
        ratio = statistics.median(ours) / statistics.median(theirs)
        print("records: %d, %d rounds, medians (stored: runner %d, pyqso %d)" % (records, rounds, added, stored))
        print("runner import_adif: %.3f s  (%.0f records/s)" % (statistics.median(ours), records / statistics.median(ours)))
        print("pyqso read + add_record: %.3f s  (%.0f records/s)" % (statistics.median(theirs),
                                                                     records / statistics.median(theirs)))
        print("runner / pyqso: %.2f (target at most %.2f); per round %s" %
              (ratio, TARGET, " ".join("%.2f" % r for r in ratios)))
        return 0 if ratio <= TARGET else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
