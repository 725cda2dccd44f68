#!/usr/bin/python3
"""Imports an ADIF file the way PyQSO (Debian package pyqso) imports a log: its own ADIF reader,
a new log table made as its import makes one, and Log.add_record with every record in one call.

    pyqso_import.py FILE DATABASE

Prints one line: the number of records stored and the seconds the read and the storing took
(PyQSO's and GTK's start-up left out). Used by import_vs_pyqso.py.
"""
import logging
import sqlite3
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
from pyqso.adif import ADIF, AVAILABLE_FIELD_NAMES_ORDERED  # noqa: E402
from pyqso.log import Log  # noqa: E402


def main():
    path, database = sys.argv[1], sys.argv[2]
    logging.disable(logging.CRITICAL)
    # As PyQSO's logbook opens its database.
    connection = sqlite3.connect(database)
    connection.row_factory = sqlite3.Row
    start = time.perf_counter()
    records = ADIF().read(path)
    with connection:
        query = "CREATE TABLE imported (id INTEGER PRIMARY KEY AUTOINCREMENT"
        for name in AVAILABLE_FIELD_NAMES_ORDERED:
            query += ", %s TEXT" % name.lower()
        connection.execute(query + ")")
    log = Log(connection, "imported")
    log.add_record(records)
    elapsed = time.perf_counter() - start
    stored = connection.execute("SELECT count(*) FROM imported").fetchone()[0]
    connection.close()
    print("%d %.6f" % (stored, elapsed))


if __name__ == "__main__":
    main()
