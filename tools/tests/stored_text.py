"""The logbook's stored texts and digests as the program reads them, for tests that look into the
database with sqlite3: event and view texts are kept deflated against the dictionary in
backend/store/packing_dictionary.txt (a byte naming the dictionary, the text's length in four
bytes, little end first, then the raw deflate stream), and a view's digest, an event's id and a node's
digests as their 32 bytes (a node's parents one after another), a node's device, contact and event
ids as their 16.

`connect` opens a database with the SQL functions `stored_text(x)`, `stored_digest(x)` and
`stored_uuid(x)`, which give a plain value back as it is, as the program's own connections do."""
import os
import sqlite3
import uuid
import zlib

_DICTIONARY_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "backend", "store",
                                "packing_dictionary.txt")
with open(_DICTIONARY_FILE, "rb") as _f:
    DICTIONARY = _f.read()


def unpack_text(value):
    """The text of a stored value (packed bytes or plain text); a damaged value raises ValueError."""
    if value is None or isinstance(value, str):
        return value
    value = bytes(value)
    if len(value) < 5 or value[0] != 1:
        raise ValueError("a stored text is damaged")
    size = int.from_bytes(value[1:5], "little")
    inflater = zlib.decompressobj(-15, zdict=DICTIONARY)
    text = inflater.decompress(value[5:]) + inflater.flush()
    if len(text) != size or not inflater.eof or inflater.unused_data:
        raise ValueError("a stored text is damaged")
    return text.decode("utf-8")


def unpack_digest(value):
    """The 64 hex digits of a stored digest (32 bytes or plain text)."""
    if value is None or isinstance(value, str):
        return value
    if len(value) != 32:
        raise ValueError("a stored digest is damaged")
    return bytes(value).hex()


def unpack_uuid(value):
    """The hyphenated lower-case form of a stored id (16 bytes or plain text)."""
    if value is None or isinstance(value, str):
        return value
    if len(value) != 16:
        raise ValueError("a stored id is damaged")
    return str(uuid.UUID(bytes=bytes(value)))


def add_functions(connection):
    connection.create_function("stored_text", 1, unpack_text, deterministic=True)
    connection.create_function("stored_digest", 1, unpack_digest, deterministic=True)
    connection.create_function("stored_uuid", 1, unpack_uuid, deterministic=True)
    return connection


def connect(path, **options):
    """sqlite3.connect with the stored-value functions."""
    return add_functions(sqlite3.connect(path, **options))
