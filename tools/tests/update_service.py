#!/usr/bin/python3
"""A stand-in of the update service on loopback, over HTTPS with a certificate made for this run.

    update_service.py --dir DIR

Makes DIR/cert.pem (a self-signed certificate for 127.0.0.1, also the CA to trust) and
DIR/key.pem, listens on 127.0.0.1 at a free port and writes the port to DIR/port once it
accepts connections. It ends when its standard input closes, so it never outlives its test.

Answers are scripted through DIR/script.json, read on every request:
    {"queue": [answer, ...], "default": answer}
each request takes the first answer of the queue (the file is rewritten without it), or the
default when the queue is empty. An answer is an object:
    status   HTTP status (200)
    json     a value sent as the JSON body, or
    body     a text sent as the body, or
    hex      the body's bytes in hexadecimal, or
    size     a body of this many "a" bytes
    headers  extra headers; "{port}" in a value becomes the server's port
    delay    seconds to wait before answering
    stall    seconds to wait after the headers and the first half of the body
    cut      true: the headers and the first half of the body, then the connection closes
    length   false: no Content-Length, the body ends when the connection closes
GET and POST are answered alike. With {"qrz": {"books": {KEY: {"call": CALL, "records": [record, ...]}}}}
in the script, a POST to /api that finds the queue empty is answered as the QRZ logbook API does:
STATUS (COUNT, START_DATE, END_DATE), FETCH honouring the OPTION parts CALL, BETWEEN, MAX,
AFTERLOGID and STATUS (ALL or CONFIRMED) with entity-encoded ADIF whose records carry
APP_QRZLOG_LOGID and APP_QRZLOG_STATUS, INSERT refusing a duplicate, and "invalid api key" for an
unknown KEY. A record is an object of ADIF fields (LOGID given or its position); inserted records
stay while the script's "qrz" part is unchanged. Every request is appended to DIR/requests.jsonl as
{"method", "path", "user_agent"}, a POST with its "content_type" and "body" too.
"""
import html
import http.server
import json
import os
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

DEFAULT_ANSWER = {"status": 200, "json": {"version": "0.39.0", "url": "https://vantrel.org/pobierz"}}


def day_text(d):
    return "%s-%s-%s" % (d[0:4], d[4:6], d[6:8]) if len(d) == 8 else ""


def read_adif_record(text):
    """The fields of the first record of an ADIF text (names upper-cased); the header is skipped."""
    out = {}
    lower = text.lower()
    at = lower.find("<eoh>")
    i = at + 5 if at >= 0 else 0
    while True:
        start = text.find("<", i)
        if start < 0:
            return out
        end = text.find(">", start)
        spec = text[start + 1:end].split(":")
        if spec[0].lower() == "eor":
            return out
        n = int(spec[1]) if len(spec) > 1 else 0
        raw = text[end + 1:].encode()[:n].decode()
        out[spec[0].upper()] = raw
        i = end + 1 + len(raw)


def main():
    args = sys.argv[1:]
    if len(args) != 2 or args[0] != "--dir":
        print(__doc__, file=sys.stderr)
        return 2
    folder = args[1]
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
         "-addext", "basicConstraints=critical,CA:TRUE", "-keyout", key, "-out", cert],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    script_path = os.path.join(folder, "script.json")
    log_path = os.path.join(folder, "requests.jsonl")
    lock = threading.Lock()
    port_holder = []

    qrz_state = {"source": None, "books": {}}

    def current_script():
        if os.path.exists(script_path):
            with open(script_path, encoding="utf-8") as f:
                return json.load(f)
        return {}

    def next_answer(path="", method="GET", request_body=b""):
        with lock:
            if method == "POST" and path == "/api":
                script = current_script()
                if not (script.get("queue") or []) and "qrz" in script:
                    return {"status": 200, "type": "text/plain", "body": qrz_answer(script["qrz"], request_body)}
            return scripted_answer()

    def qrz_answer(source, request_body):
        if qrz_state["source"] != source:
            books = {}
            for key, book in source.get("books", {}).items():
                records = []
                for i, record in enumerate(book.get("records", [])):
                    r = {k.upper(): str(v) for k, v in record.items()}
                    r.setdefault("APP_QRZLOG_LOGID", str(r.pop("LOGID", i + 1)))
                    r.setdefault("APP_QRZLOG_STATUS", "N")
                    records.append(r)
                books[key] = {"call": book.get("call", ""), "records": records}
            qrz_state["source"] = source
            qrz_state["books"] = books
        form = dict(urllib.parse.parse_qsl(request_body.decode("utf-8"), keep_blank_values=True))
        book = qrz_state["books"].get(form.get("KEY", ""))
        if book is None:
            return "RESULT=AUTH&REASON=invalid api key&EXTENDED="
        action = form.get("ACTION")
        records = book["records"]
        if action == "STATUS":
            days = sorted(r.get("QSO_DATE", "") for r in records)
            def day(d):
                return "%s-%s-%s" % (d[0:4], d[4:6], d[6:8]) if len(d) == 8 else ""
            return "RESULT=OK&CALLSIGN=%s&COUNT=%d&START_DATE=%s&END_DATE=%s" % (
                book["call"], len(records), day(days[0]) if days else "", day(days[-1]) if days else "")
        if action == "FETCH":
            option = {}
            for part in form.get("OPTION", "").split(","):
                name, _, value = part.partition(":")
                option[name.strip().upper()] = value
            chosen = []
            for r in sorted(records, key=lambda r: int(r["APP_QRZLOG_LOGID"])):
                if int(r["APP_QRZLOG_LOGID"]) < int(option.get("AFTERLOGID", "0") or 0):
                    continue
                if "CALL" in option and r.get("CALL", "").upper() != option["CALL"].upper():
                    continue
                if "BETWEEN" in option:
                    start, _, end = option["BETWEEN"].replace(" ", "+").partition("+")
                    d = day_text(r.get("QSO_DATE", ""))
                    if not (start <= d <= end):
                        continue
                if option.get("STATUS", "ALL").upper() == "CONFIRMED" and r["APP_QRZLOG_STATUS"] != "C":
                    continue
                chosen.append(r)
            chosen = chosen[:int(option.get("MAX", "250") or 250)]
            if not chosen:
                return "RESULT=FAIL&COUNT=0"
            adif = "".join("".join("<%s:%d>%s" % (k, len(v.encode()), v) for k, v in r.items()) + "<eor>\n"
                           for r in chosen)
            return "RESULT=OK&COUNT=%d&ADIF=%s" % (len(chosen), html.escape(adif, quote=False))
        if action == "INSERT":
            record = read_adif_record(form.get("ADIF", ""))
            same = lambda r: all(r.get(k, "").upper() == record.get(k, "").upper()
                                 for k in ("CALL", "QSO_DATE", "BAND", "MODE")) and \
                r.get("TIME_ON", "")[:4] == record.get("TIME_ON", "")[:4]
            if any(same(r) for r in records):
                return "RESULT=FAIL&REASON=Unable to add QSO to database: duplicate&COUNT=0"
            logid = max([int(r["APP_QRZLOG_LOGID"]) for r in records] + [0]) + 1
            record["APP_QRZLOG_LOGID"] = str(logid)
            record["APP_QRZLOG_STATUS"] = "N"
            records.append(record)
            return "RESULT=OK&LOGID=%d&COUNT=1" % logid
        return "RESULT=FAIL&REASON=unknown action"

    def scripted_answer():
        script = current_script()
        queue = script.get("queue") or []
        if queue:
            answer = queue.pop(0)
            script["queue"] = queue
            tmp = script_path + ".tmp"
            with open(tmp, "w", encoding="utf-8") as f:
                json.dump(script, f)
            os.replace(tmp, script_path)
            return answer
        return script.get("default") or DEFAULT_ANSWER

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def do_GET(self):
            self.answer("GET", b"")

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            self.answer("POST", self.rfile.read(length))

        def answer(self, method, request_body):
            entry = {"method": method, "path": self.path, "user_agent": self.headers.get("User-Agent")}
            if method == "POST":
                entry["content_type"] = self.headers.get("Content-Type")
                entry["body"] = request_body.decode("utf-8", "replace")
            with lock:
                with open(log_path, "a", encoding="utf-8") as f:
                    f.write(json.dumps(entry) + "\n")
            answer = next_answer(self.path, method, request_body)
            time.sleep(answer.get("delay", 0))
            if "json" in answer:
                body = json.dumps(answer["json"]).encode()
            elif "hex" in answer:
                body = bytes.fromhex(answer["hex"])
            elif "size" in answer:
                body = b"a" * answer["size"]
            else:
                body = answer.get("body", "").encode()
            self.send_response(answer.get("status", 200))
            self.send_header("Content-Type", answer.get("type", "application/json"))
            for name, value in (answer.get("headers") or {}).items():
                self.send_header(name, value.replace("{port}", str(port_holder[0])))
            with_length = answer.get("length", True)
            if with_length:
                self.send_header("Content-Length", str(len(body)))
            else:
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()
            try:
                stall = answer.get("stall", 0)
                if answer.get("cut"):
                    # Half the promised body, then the connection closes.
                    self.wfile.write(body[:len(body) // 2])
                    self.wfile.flush()
                    self.close_connection = True
                    return
                if stall:
                    self.wfile.write(body[:len(body) // 2])
                    self.wfile.flush()
                    time.sleep(stall)
                    self.wfile.write(body[len(body) // 2:])
                else:
                    self.wfile.write(body)
                self.wfile.flush()
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True

        def handle_error(self, request, client_address):
            # Clients that give up mid-answer (time limits, refused certificates) are expected.
            pass

    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    # The handshake happens on first use, in the request's own thread.
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    port_holder.append(server.server_address[1])

    def watch_stdin():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    tmp = os.path.join(folder, "port.tmp")
    with open(tmp, "w") as f:
        f.write(str(port_holder[0]))
    os.replace(tmp, os.path.join(folder, "port"))
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
