#!/usr/bin/python3
"""WSJT-X itself as the listener's peer: Debian's wsjtx on a virtual display, with a throw-away
configuration pointing its UDP server at the runner's listener on 127.0.0.1, announces itself by
heartbeat; the status shows its name and version. Exits 77 (skipped) without wsjtx or Xvfb."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

RUNNER = sys.argv[1]
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import service_support  # noqa: E402


def main():
    if not all(shutil.which(p) for p in ("wsjtx", "Xvfb")):
        print("skipped: needs wsjtx and Xvfb")
        return 77
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    work = tempfile.mkdtemp()
    home = os.path.join(work, "home")
    os.makedirs(os.path.join(home, ".config"))
    with open(os.path.join(home, ".config", "WSJT-X.ini"), "w") as f:
        f.write("[Configuration]\nMyCall=SP9XYZ\nMyGrid=JO91ab\nUDPServer=127.0.0.1\nUDPServerPort=%d\n" % port)
    env = {k: v for k, v in os.environ.items() if k not in service_support.PROXY_VARIABLES}
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"), XDG_RUNTIME_DIR=work)
    env.pop("DISPLAY", None)
    r = service_support.Runner(tempfile.mkdtemp())
    r.send({"command": "init", "name": "PC", "join_device": False})
    _, out = r.send({"command": "wsjtx", "preferences": {"enabled": True, "port": port}})
    ok = "ok" in out
    display = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "virtual_display.sh")
    program = subprocess.Popen(["bash", display, "1280x1024x24", "wsjtx"], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    status = {}
    try:
        end = time.time() + 90
        while time.time() < end:
            _, snap = r.send({"command": "snapshot"})
            status = snap["ok"]["wsjtx"]["status"]
            if status["client"] is not None:
                break
            time.sleep(0.5)
    finally:
        group = subprocess.run(["pgrep", "-g", str(program.pid)], capture_output=True, text=True).stdout
        os.killpg(program.pid, 15)
        program.wait(timeout=30)
        service_support.remove_shared_memory({int(p) for p in group.split()})
        r.close()
        shutil.rmtree(work, ignore_errors=True)
    if not ok or status.get("client") != "WSJT-X" or status.get("version") != "2.6.1" or not status.get("heard_at"):
        print("FAIL: WSJT-X's heartbeat: %r %r" % (out, status), file=sys.stderr)
        return 1
    print("WSJT-X heard: %r" % status)
    return 0


sys.exit(main())
