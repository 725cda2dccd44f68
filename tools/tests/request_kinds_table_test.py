#!/usr/bin/env python3
# The interface's copy of the table of request kinds is what the generator writes from the table
# now: it writes a fresh copy to a temporary folder and compares it with the committed one.
import difflib
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GENERATOR = os.path.join(ROOT, "tools", "request_kinds_ts.py")
COMMITTED = os.path.join(ROOT, "frontend", "src", "types", "requestKinds.ts")


def main():
    with tempfile.TemporaryDirectory() as folder:
        fresh = os.path.join(folder, "requestKinds.ts")
        subprocess.run([sys.executable, GENERATOR, "--out", fresh], check=True)
        with open(fresh, encoding="utf-8") as f:
            want = f.read()
    try:
        with open(COMMITTED, encoding="utf-8") as f:
            have = f.read()
    except FileNotFoundError:
        have = ""
    if have == want:
        print("1 passed, 0 failed")
        return 0
    sys.stdout.writelines(
        difflib.unified_diff(have.splitlines(True), want.splitlines(True), "committed requestKinds.ts", "from request_kinds.h")
    )
    print("\nfrontend/src/types/requestKinds.ts differs from backend/requests/request_kinds.h: "
          "run `python3 tools/request_kinds_ts.py` and commit the result")
    return 1


if __name__ == "__main__":
    sys.exit(main())
