"""Files the runner reads from fixed places, made hostile: TQSL's station data, the active-logbook
marker, the remembered dialog folders and the update check's state, each as /dev/zero, a pipe and
a file larger than its kind. Each request answers (a pipe never holds it), the refusal says why in
the interface's language, and the runner goes on; it runs held to an address space that a whole
read of /dev/zero would overflow. usage: kept_files_test.py RUNNER"""
import os
import stat

from service_support import Runner, in_temp_root, check, contacts, ok, run_cases, snapshot

# The measure: a whole read of /dev/zero reached 2 GB before it failed.
LIMITED = ["prlimit", "--as=%d" % (3 << 30), "--"]
# Each hostile kind and the words of its refusal, English and Polish.
KINDS = {"zero": ("it is a device, not a regular file", "to urządzenie, a nie zwykły plik"),
         "fifo": ("it is a pipe, not a regular file", "to potok (FIFO), a nie zwykły plik"),
         "large": ("bytes, more than the", "bajtów, więcej niż")}


def make(path, kind, size):
    """Puts the hostile kind at the path: a device node of its own that reads as /dev/zero (never a
    link to the system's, which a writer following links could replace); a large file is sparse,
    `size` bytes."""
    if os.path.lexists(path):
        os.remove(path)
    if kind == "zero":
        os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, 5))
    elif kind == "fifo":
        os.mkfifo(path)
    else:
        with open(path, "wb") as f:
            f.truncate(size)


def polish(runner):
    ok(runner, {"shell": "set_language", "args": {"english": False}})


def english(runner):
    ok(runner, {"shell": "set_language", "args": {"english": True}})


with_root = in_temp_root("vantrel-kept-")


@with_root
def station_data(root):
    tqsl = os.path.join(root, "tqsl")
    os.makedirs(tqsl)
    path = os.path.join(tqsl, "station_data")
    a = Runner(os.path.join(root, "a"), env={"TQSLDIR": tqsl}, wrap=LIMITED)
    try:
        ok(a, {"command": "init", "name": "Stacja", "join_device": False})
        ok(a, {"fixture": "append", "qsos": contacts("DL", 1)})
        with open(path, "w") as f:
            f.write('<StationDataFile><StationData name="Home"><CALL>sp1abc</CALL></StationData></StationDataFile>')
        view = ok(a, {"command": "lotw_sending"})
        check(view["locations"] == [{"call": "SP1ABC", "name": "Home"}] and "locations_error" not in view,
              "a readable station data file: %r" % view)
        for kind, (words, polish_words) in KINDS.items():
            make(path, kind, 4 * 1024 * 1024 + 1)
            for language, expected in ((english, words), (polish, polish_words)):
                language(a)
                view = ok(a, {"command": "lotw_sending"})
                check(view["locations"] == [] and view["calls"][0]["location"] is None, "%s: no locations" % kind)
                check(expected in view.get("locations_error", "") and path in view["locations_error"],
                      "%s: the refusal names the file and why: %r" % (kind, view.get("locations_error")))
            english(a)
        check(snapshot(a)["counts"]["active"] == 1, "the runner goes on after the station data files")
    finally:
        a.close()


@with_root
def active_marker(root):
    data = os.path.join(root, "a")
    a = Runner(data)
    ok(a, {"command": "init", "name": "Stacja", "join_device": False})
    a.close()
    marker = os.path.join(data, "logbooks", "active")
    os.makedirs(os.path.dirname(marker), exist_ok=True)
    for kind, (words, _) in KINDS.items():
        make(marker, kind, 4097)
        a = Runner(data, wrap=LIMITED)
        try:
            books = ok(a, {"shell": "logbooks"})
            active = [b for b in books if b["active"]]
            check(len(active) == 1 and active[0]["id"] == "main", "%s: the main logbook opens: %r" % (kind, books))
            reason = active[0].get("marker_error", "") if active else ""
            check(reason.startswith("the main logbook was opened") and words in reason and marker in reason,
                  "%s: the logbooks say why: %r" % (kind, reason))
            check(snapshot(a)["collection"] is not None, "%s: the main logbook is the one set up" % kind)
        finally:
            a.close()
    os.remove(marker)
    a = Runner(data)
    try:
        books = ok(a, {"shell": "logbooks"})
        check(all("marker_error" not in b for b in books), "no marker: nothing to say: %r" % books)
    finally:
        a.close()


@with_root
def dialog_folders(root):
    data = os.path.join(root, "a")
    answers = os.path.join(root, "answers")
    chosen = os.path.join(root, "log.adi")
    with open(chosen, "w") as f:
        f.write("<EOH>\n")
    a = Runner(data, env={"VANTREL_DIALOG_ANSWERS": answers}, wrap=LIMITED)
    try:
        ok(a, {"command": "init", "name": "Stacja", "join_device": False})
        folders = os.path.join(data, ".dialog-folders.json")
        for kind in KINDS:
            make(folders, kind, 64 * 1024 + 1)
            with open(answers, "w") as f:
                f.write(chosen + "\n")
            check(ok(a, {"shell": "pick_adif"}) == chosen, "%s: the dialog answers" % kind)
            # A device or a pipe there is never written through, nor replaced.
            mode = os.lstat(folders).st_mode
            check((stat.S_ISCHR(mode), stat.S_ISFIFO(mode), stat.S_ISREG(mode)) ==
                  (kind == "zero", kind == "fifo", kind == "large"), "%s: left as it was" % kind)
    finally:
        a.close()


@with_root
def update_state(root):
    data = os.path.join(root, "a")
    a = Runner(data, wrap=LIMITED)
    try:
        ok(a, {"command": "init", "name": "Stacja", "join_device": False})
        state = os.path.join(data, "update-check.json")
        for kind in KINDS:
            make(state, kind, 64 * 1024 + 1)
            # It answers (a pipe held it before) and never with the memory's own failure.
            _, out = a.send({"command": "check_update"})
            check("bad_alloc" not in str(out), "%s: the update check answers: %r" % (kind, out))
        check(snapshot(a)["collection"] is not None, "the runner goes on after the update state files")
    finally:
        a.close()


if __name__ == "__main__":
    raise SystemExit(run_cases("kept files", [station_data, active_marker, dialog_folders, update_state]))
