"""Loopback stand-in for Google Cloud Storage, Google's token endpoints and
Azure's token sources, for the gcs and azure_blob tests.

Usage: /usr/bin/python3 cloud_mock.py <folder holding public.pem>
Listens on two free ports of 127.0.0.1 and prints "<main> <other>" once both
are ready; runs until stdin closes. Every request is recorded.

Routes (either port):
  POST /token                      Google token endpoint: a JWT bearer grant is
                                   checked with python3-jwt against the public
                                   key; a refresh_token grant needs
                                   client_secret "s3cret" and refresh_token "r1"
  GET  /computeMetadata/v1/instance/service-accounts/default/token
                                   needs Metadata-Flavor: Google
  GET  /msi/token                  Azure managed identity; needs Metadata: true
  POST /entra/<tenant>/oauth2/v2.0/token   Azure client-secret or federated-token grant
  POST /upload/storage/v1/b/<bucket>/o?uploadType=resumable&name=<key>
                                   opens a session at /session/<n> (needs the token)
  PUT  /session/<n>                takes a chunk; 308 until the declared size is in, then 200
  PUT  /blob/<container>/<blob...> Azure Put Blob, Put Block, Put Block List with a bearer token
  POST /_script                    JSON: {"post": {...}, "puts": [{...}, ...]} answers to use next:
                                   status, body and location, or close (hang up without an answer)
  GET  /_log                       the recorded requests, as JSON
  GET  /_object/<bucket>/<key>     the bytes an upload or blob committed
"""
import base64
import http.server
import json
import sys
import threading
import urllib.parse
import xml.etree.ElementTree as ElementTree

import jwt

PUBLIC_KEY = open(sys.argv[1] + "/public.pem", "rb").read()
TOKEN = "ya29.mock-token"
AZURE_TOKEN = "azure-mock-token"
PORTS = {}
LOCK = threading.Lock()
LOG = []
SCRIPT = {"post": None, "puts": []}
SESSIONS = {}
OBJECTS = {}
BLOCKS = {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, code, body=b"", headers=()):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def body(self):
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))

    def record(self, body):
        entry = {"method": self.command, "path": self.path, "headers": dict(self.headers.items()),
                 "port": self.server.server_address[1], "size": len(body)}
        if len(body) < 4096:
            entry["body"] = body.decode("utf-8", "replace")
        with LOCK:
            LOG.append(entry)

    def handle_any(self):
        body = self.body()
        path, _, query = self.path.partition("?")
        params = dict(urllib.parse.parse_qsl(query, keep_blank_values=True))
        if path == "/_script":
            with LOCK:
                SCRIPT.update(json.loads(body))
            return self.reply(200)
        if path == "/_log":
            with LOCK:
                return self.reply(200, json.dumps(LOG))
        if path.startswith("/_object/"):
            with LOCK:
                data = OBJECTS.get(urllib.parse.unquote(path[len("/_object/"):]))
            return self.reply(200, data) if data is not None else self.reply(404, "no such object")
        self.record(body)
        if path == "/token":
            return self.google_token(urllib.parse.parse_qs(body.decode()))
        if path == "/computeMetadata/v1/instance/service-accounts/default/token":
            if self.headers.get("Metadata-Flavor") != "Google":
                return self.reply(403, "missing Metadata-Flavor")
            return self.reply(200, json.dumps({"access_token": TOKEN, "expires_in": 3599, "token_type": "Bearer"}))
        if path == "/msi/token":
            if self.headers.get("Metadata") != "true" or params.get("resource") != "https://storage.azure.com":
                return self.reply(400, json.dumps({"error": "invalid_request"}))
            return self.reply(200, json.dumps({"access_token": AZURE_TOKEN, "expires_on": "1900000000"}))
        if path.startswith("/entra/"):
            form = urllib.parse.parse_qs(body.decode())
            known = form.get("client_secret") == ["s3cret"] or form.get("client_assertion") == ["federated-jwt"]
            if not known or form.get("scope") != ["https://storage.azure.com/.default"]:
                return self.reply(401, json.dumps({"error": "invalid_client"}))
            return self.reply(200, json.dumps({"access_token": AZURE_TOKEN, "expires_in": 3599}))
        if path.startswith("/upload/storage/v1/b/"):
            return self.open_session(path, params)
        if path.startswith("/session/"):
            return self.put_chunk(path, body)
        if path.startswith("/blob/"):
            return self.put_blob(path, params, body)
        return self.reply(404, "not found")

    do_GET = do_POST = do_PUT = handle_any

    def google_token(self, form):
        grant = form.get("grant_type", [""])[0]
        if grant == "urn:ietf:params:oauth:grant-type:jwt-bearer":
            audience = f"http://127.0.0.1:{self.server.server_address[1]}/token"
            try:
                claims = jwt.decode(form["assertion"][0], PUBLIC_KEY, algorithms=["RS256"], audience=audience)
            except Exception as error:  # noqa: BLE001 - every refusal is the test's answer
                return self.reply(400, json.dumps({"error": "invalid_grant", "error_description": str(error)}))
            if claims.get("iss") != "uploader@example.iam.gserviceaccount.com" or "devstorage" not in claims.get("scope", ""):
                return self.reply(400, json.dumps({"error": "invalid_scope"}))
            return self.reply(200, json.dumps({"access_token": TOKEN, "expires_in": 3599, "token_type": "Bearer"}))
        if grant == "refresh_token":
            if form.get("client_secret") == ["s3cret"] and form.get("refresh_token") == ["r1"]:
                return self.reply(200, json.dumps({"access_token": TOKEN, "expires_in": 3599}))
            return self.reply(400, json.dumps({"error": "invalid_grant"}))
        return self.reply(400, json.dumps({"error": "unsupported_grant_type"}))

    def open_session(self, path, params):
        with LOCK:
            scripted = SCRIPT.get("post")
            SCRIPT["post"] = None
        if scripted and scripted.get("close"):
            self.close_connection = True
            return self.connection.shutdown(2)
        if scripted:
            headers = [("Location", scripted["location"])] if "location" in scripted else []
            return self.reply(scripted.get("status", 200), scripted.get("body", ""), headers)
        if self.headers.get("Authorization") != f"Bearer {TOKEN}":
            return self.reply(401, "no token")
        bucket = urllib.parse.unquote(path[len("/upload/storage/v1/b/"):-len("/o")])
        with LOCK:
            number = len(SESSIONS) + 1
            SESSIONS[number] = {"name": f"{bucket}/{params['name']}",
                                "size": int(self.headers["X-Upload-Content-Length"]), "data": b""}
        port = self.server.server_address[1]
        if SCRIPT.get("session_port") == "other":
            port = PORTS["other"] if port == PORTS["main"] else PORTS["main"]
        return self.reply(200, "", [("Location", f"http://127.0.0.1:{port}/session/{number}?upload_id=u{number}")])

    def put_chunk(self, path, body):
        with LOCK:
            session = SESSIONS.get(int(path[len("/session/"):]))
            scripted = SCRIPT["puts"].pop(0) if SCRIPT["puts"] else None
            if session is None:
                return self.reply(404, "no such session")
            session["data"] += body
            done = len(session["data"]) >= session["size"]
            if done:
                OBJECTS[session["name"]] = session["data"]
        if scripted and scripted.get("close"):
            # Every later chunk too: a client may send a chunk again on a new connection.
            with LOCK:
                SCRIPT["puts"].insert(0, scripted)
            self.close_connection = True
            return self.connection.shutdown(2)
        if scripted:
            return self.reply(scripted.get("status", 200), scripted.get("body", ""))
        return self.reply(200 if done else 308, "{}" if done else "")

    def put_blob(self, path, params, body):
        if self.headers.get("Authorization") != f"Bearer {AZURE_TOKEN}":
            return self.reply(403, "<?xml version=\"1.0\" encoding=\"utf-8\"?><Error><Code>NoAuthenticationInformation"
                                   "</Code><Message>Server failed to authenticate the request.</Message></Error>")
        name = urllib.parse.unquote(path[len("/blob/"):])
        comp = params.get("comp")
        with LOCK:
            if comp == "block":
                BLOCKS.setdefault(name, {})[params["blockid"]] = body
            elif comp == "blocklist":
                ids = [element.text for element in ElementTree.fromstring(body)]
                OBJECTS[name] = b"".join(BLOCKS[name][block_id] for block_id in ids)
            else:
                OBJECTS[name] = body
        return self.reply(201)


def main():
    servers = [http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler) for _ in range(2)]
    PORTS["main"] = servers[0].server_address[1]
    PORTS["other"] = servers[1].server_address[1]
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(PORTS["main"], PORTS["other"], flush=True)
    sys.stdin.read()
    for server in servers:
        server.shutdown()


if __name__ == "__main__":
    main()
