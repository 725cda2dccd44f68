#!/usr/bin/python3
"""A stand-in for the TQSL program with its command line and exit codes: it records its arguments and the
mode and content of the file it was given in $TQSL_STANDIN_DIR/runs.jsonl, and takes from
$TQSL_STANDIN_DIR/control.json its exit code, the lines it writes to standard error, a delay in seconds, and
whether to drop its own execute permission after its first run."""
import json
import os
import stat
import sys
import time

folder = os.environ["TQSL_STANDIN_DIR"]
try:
    with open(os.path.join(folder, "control.json")) as f:
        control = json.load(f)
except FileNotFoundError:
    control = {}
args = sys.argv[1:]
path = args[-1] if args else ""
record = {"args": args, "stdin_null": os.path.samefile("/dev/stdin", "/dev/null") if os.path.exists("/dev/stdin") else None}
try:
    record["mode"] = stat.S_IMODE(os.stat(path).st_mode)
    with open(path, encoding="utf-8") as f:
        record["content"] = f.read()
except OSError as e:
    record["error"] = str(e)
with open(os.path.join(folder, "runs.jsonl"), "a") as f:
    f.write(json.dumps(record) + "\n")
if control.get("drop_exec"):
    os.chmod(sys.argv[0], 0o644)
sys.stdout.write("TQSL stand-in\n" * 100)
sys.stdout.flush()
for line in control.get("stderr", []):
    sys.stderr.write(line + "\n")
sys.stderr.flush()
time.sleep(control.get("delay", 0))
sys.exit(control.get("exit", 0))
