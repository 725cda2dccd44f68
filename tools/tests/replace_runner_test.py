"""What the runner writes at fixed places, made hostile under it:
- a pipe or a link at the temporary name of the active-logbook marker (logbooks/active.new) or of
  the update check's state (update-check.json.new) is removed, never opened nor followed:
  add_logbook and set_update_check answer, the file takes its place, and the file a link pointed
  to stays as it was.
usage: replace_runner_test.py RUNNER"""
import os
import stat

from service_support import Runner, check, in_temp_root, ok, run_cases

with_root = in_temp_root("vantrel-replace-")


def hostile(path, kind, outside):
    if os.path.lexists(path):
        os.remove(path)
    if kind == "fifo":
        os.mkfifo(path)
    else:
        os.symlink(outside, path)


def outside_file(root):
    path = os.path.join(root, "outside.txt")
    with open(path, "w") as f:
        f.write("not the program's")
    return path


def outside_untouched(path):
    with open(path) as f:
        return f.read() == "not the program's"


@with_root
def active_marker(root):
    data = os.path.join(root, "a")
    outside = outside_file(root)
    a = Runner(data)
    try:
        ok(a, {"command": "init", "name": "Stacja", "join_device": False})
        folder = os.path.join(data, "logbooks")
        os.makedirs(folder, exist_ok=True)
        temporary = os.path.join(folder, "active.new")
        for kind in ("fifo", "link"):
            hostile(temporary, kind, outside)
            added = ok(a, {"shell": "add_logbook", "args": {}})
            active = [b["id"] for b in ok(a, {"shell": "logbooks", "args": {}}) if b["active"]]
            with open(os.path.join(folder, "active")) as f:
                check(active == [added] and f.read().strip() == added, "%s: the marker names the new logbook" % kind)
            check(not os.path.lexists(temporary), "%s: nothing left at the temporary name" % kind)
            check(outside_untouched(outside), "%s: the file a link pointed to is as it was" % kind)
            # A logbook is added only once the one before it is set up.
            ok(a, {"command": "init", "name": "Stacja " + kind, "join_device": False})
    finally:
        a.close()


@with_root
def update_state(root):
    data = os.path.join(root, "a")
    outside = outside_file(root)
    a = Runner(data)
    try:
        ok(a, {"command": "init", "name": "Stacja", "join_device": False})
        temporary = os.path.join(data, "update-check.json.new")
        for kind, enabled in (("fifo", False), ("link", True)):
            hostile(temporary, kind, outside)
            ok(a, {"command": "set_update_check", "enabled": enabled})
            state = os.path.join(data, "update-check.json")
            check(stat.S_ISREG(os.lstat(state).st_mode), "%s: the state is a regular file" % kind)
            check(not os.path.lexists(temporary), "%s: nothing left at the temporary name" % kind)
            check(outside_untouched(outside), "%s: the file a link pointed to is as it was" % kind)
    finally:
        a.close()


if __name__ == "__main__":
    raise SystemExit(run_cases("fixed-place replaces", [active_marker, update_state]))
