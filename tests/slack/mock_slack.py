"""Loopback stand-in for the Slack Web API and its upload addresses.

Usage: mock_slack.py <folder>. Listens on a free port of 127.0.0.1 and prints
it once ready; runs until stdin closes. Methods are POSTed to /api/<method>,
uploads to /upload/<file id>.

Each request is appended to <folder>/requests.jsonl as {"method", "path",
"headers", "form" (pairs, for form bodies), "body_b64"} before it is answered.
<folder>/script.json (read on every request, optional) maps a method name, or
"upload", to a list of replies used in turn, the last one repeating:
{"status": 200, "headers": [[name, value]], "json": value} or "body": text.
"{base}" inside a reply's texts becomes this server's "http://127.0.0.1:<port>".
Unscripted methods answer like a workspace where everything works.
"""
import base64
import http.server
import json
import os
import sys
import threading
import urllib.parse

FOLDER = sys.argv[1]
CALLS = {}


def default_reply(method, form, count):
    if method == "conversations.open":
        return {"json": {"ok": True, "channel": {"id": "D0DM"}}}
    if method == "chat.postMessage":
        return {"json": {"ok": False, "error": "no_text"}}
    if method == "conversations.list":
        return {"json": {"ok": True, "channels": [], "response_metadata": {"next_cursor": ""}}}
    if method == "files.getUploadURLExternal":
        return {"json": {"ok": True, "upload_url": "{base}/upload/F%d" % count, "file_id": "F%d" % count}}
    if method == "upload":
        return {"body": "OK - uploaded"}
    if method == "files.completeUploadExternal":
        files = json.loads(dict(form).get("files", "[]"))
        shared = [{"id": f["id"], "title": f["title"], "permalink": "https://files.example/" + f["id"]}
                  for f in files]
        return {"json": {"ok": True, "files": shared}}
    return {"status": 404, "json": {"ok": False, "error": "unknown_method"}}


def scripted(method):
    try:
        with open(os.path.join(FOLDER, "script.json")) as f:
            script = json.load(f)
    except FileNotFoundError:
        return None
    replies = script.get(method)
    if not replies:
        return None
    index = CALLS[method] - 1
    return replies[min(index, len(replies) - 1)]


def fill(value, base):
    if isinstance(value, str):
        return value.replace("{base}", base)
    if isinstance(value, list):
        return [fill(v, base) for v in value]
    if isinstance(value, dict):
        return {k: fill(v, base) for k, v in value.items()}
    return value


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        path = self.path
        if path.startswith("/api/"):
            method = path[len("/api/"):]
        elif path.startswith("/upload/"):
            method = "upload"
        else:
            method = path
        CALLS[method] = CALLS.get(method, 0) + 1
        form = []
        if self.headers.get("Content-Type", "") == "application/x-www-form-urlencoded":
            form = urllib.parse.parse_qsl(body.decode(), keep_blank_values=True, strict_parsing=bool(body))
        record = {"method": method, "path": path, "headers": dict(self.headers.items()), "form": form,
                  "body_b64": base64.b64encode(body).decode()}
        with open(os.path.join(FOLDER, "requests.jsonl"), "a") as f:
            f.write(json.dumps(record) + "\n")
        base = "http://127.0.0.1:%d" % self.server.server_address[1]
        reply = fill(scripted(method) or default_reply(method, form, CALLS[method]), base)
        if "json" in reply:
            payload = json.dumps(reply["json"]).encode()
        else:
            payload = reply.get("body", "").encode()
        self.send_response(reply.get("status", 200))
        for name, value in reply.get("headers", []):
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)


def main():
    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()
    # Nothing to flush: every request was recorded before it was answered.
    os._exit(0)


if __name__ == "__main__":
    main()
