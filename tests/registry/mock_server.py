"""Loopback stand-in for the plugin registry and GitHub's API.

Listens on two free ports of 127.0.0.1 and prints "<main> <other>" once both
are ready. Routes on either port:
  /files/<name>        bytes of <name> from the folder given as argv[1]
  /headers             the request's headers as a JSON object
  /redirect-other      302 to /headers on the other port
  /status/<code>       that HTTP status with a short body
  /echo                any method: {"method", "body", "headers"} of the request
  /repos/<o>/<n>/releases   <o>_<n>_releases.json from that folder
  /api/...             GitHub API: /api/redirect-other behaves like /redirect-other
Runs until stdin closes.
"""
import http.server
import json
import os
import sys
import threading

FOLDER = sys.argv[1]
PORTS = {}


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, code, body, headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def echo(self):
        length = int(self.headers.get("Content-Length", "0"))
        if self.headers.get("Transfer-Encoding", "") == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().strip(), 16)
                chunk = self.rfile.read(size + 2)[:size]
                if size == 0:
                    break
                body += chunk
        else:
            body = self.rfile.read(length)
        reply = {"method": self.command, "body": body.decode(), "headers": dict(self.headers.items())}
        return self.reply(200, json.dumps(reply).encode())

    do_POST = do_PUT = do_DELETE = echo

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if path == "/echo":
            return self.echo()
        if path.startswith("/api/"):
            path = path[len("/api"):]
        if path.startswith("/files/"):
            name = os.path.basename(path[len("/files/"):])
            try:
                with open(os.path.join(FOLDER, name), "rb") as f:
                    return self.reply(200, f.read())
            except OSError:
                return self.reply(404, b"not found")
        if path.startswith("/repos/") and path.endswith("/releases"):
            name = path[len("/repos/"):-len("/releases")].replace("/", "_") + "_releases.json"
            try:
                with open(os.path.join(FOLDER, name), "rb") as f:
                    return self.reply(200, f.read())
            except OSError:
                return self.reply(404, b'{"message": "Not Found"}')
        if path == "/headers":
            return self.reply(200, json.dumps(dict(self.headers.items())).encode())
        if path == "/redirect-other":
            mine = self.server.server_address[1]
            other = PORTS["other"] if mine == PORTS["main"] else PORTS["main"]
            return self.reply(302, b"", [("Location", f"http://127.0.0.1:{other}/headers")])
        if path.startswith("/status/"):
            return self.reply(int(path[len("/status/"):]), b"status page")
        return self.reply(404, b"not found")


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
