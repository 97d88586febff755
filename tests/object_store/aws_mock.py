"""Loopback stand-in for S3 and the AWS credential services, checking SigV4.

Every signed request is signed again with botocore (an independent reading
of SigV4) from the secret the mock knows for its access key id, and refused
with 403 SignatureDoesNotMatch when the signatures differ. Listens on a free
port of 127.0.0.1, prints the port once ready, and runs until stdin closes.
The folder given as argv[1] receives:
  requests.jsonl   one JSON object per request: method, path, query, headers
                   (lower-case names), body_bytes, verified (incomplete
                   instead when the client dropped the request midway)
  objects/<quoted bucket/key>   each stored object's bytes
and may hold script.json, read at every request:
  {"fail": [{"method": "PUT", "part": 2, "status": 403, "body": "..."}],
   "close": [{"method": "PUT", "part": 1}], "stall": [...]}
  a "fail" entry answers the first matching request with that status (part 0
  is a whole-object PUT, "complete" matches the completion), a "close" entry
  drops the connection without an answer, a "stall" entry never answers.
  Each entry is used once, but a "close" entry drops every matching request.
Routes besides S3's path-style object requests (/bucket/key):
  POST /sts/                      STS AssumeRole (signed) and AssumeRoleWithWebIdentity
  GET  /sso/federation/credentials   SSO portal (x-amz-sso_bearer_token: sso-token)
  GET  /container/credentials     container credentials (Authorization: container-token)
  PUT  /imds/latest/api/token, GET /imds/latest/meta-data/iam/security-credentials/[role]
"""
import hashlib
import http.server
import json
import os
import socketserver
import sys
import threading
import time
import urllib.parse

from botocore.auth import S3SigV4Auth, SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

FOLDER = sys.argv[1]
SECRETS = {
    "AKIDSTATIC": ("static-secret", None),
    "AKIDPROCESS": ("process-secret", "process-token"),
    "ASIASTS": ("sts-secret", "sts-token"),
    "ASIAWEB": ("web-secret", "web-token-session"),
    "ASIASSO": ("sso-secret", "sso-session"),
    "ASIACONTAINER": ("container-secret", "container-session"),
    "ASIAIMDS": ("imds-secret", "imds-session"),
}
ISSUED = {
    "sts": "ASIASTS", "web": "ASIAWEB", "sso": "ASIASSO", "container": "ASIACONTAINER", "imds": "ASIAIMDS",
}
EXPIRATION = "2099-01-01T00:00:00Z"
LOCK = threading.Lock()
UPLOADS = {}


def log(entry):
    with LOCK, open(os.path.join(FOLDER, "requests.jsonl"), "a") as out:
        out.write(json.dumps(entry) + "\n")


def scripted(kind, method, part):
    path = os.path.join(FOLDER, "script.json")
    with LOCK:
        if not os.path.exists(path):
            return None
        with open(path) as f:
            script = json.load(f)
        for i, entry in enumerate(script.get(kind, [])):
            if entry.get("method") == method and entry.get("part") == part:
                # A dropped connection stays dropped: libcurl sends a request again once when a
                # reused connection closes without an answer.
                if kind == "close":
                    return entry
                del script[kind][i]
                with open(path, "w") as f:
                    json.dump(script, f)
                return entry
    return None


def verify(method, raw_path, query, headers, body):
    """None when the signature is right, else the reason."""
    auth = headers.get("authorization", "")
    if not auth.startswith("AWS4-HMAC-SHA256 "):
        return "no SigV4 authorization"
    fields = dict(part.strip().split("=", 1) for part in auth[len("AWS4-HMAC-SHA256 "):].split(","))
    key_id, date, region, service, _ = fields["Credential"].split("/")
    if key_id not in SECRETS:
        return "unknown access key id"
    secret, token = SECRETS[key_id]
    if token is not None and headers.get("x-amz-security-token") != token:
        return "wrong or missing session token"
    signed = fields["SignedHeaders"].split(";")
    claimed = headers.get("x-amz-content-sha256")
    if claimed is not None and claimed != "UNSIGNED-PAYLOAD" and claimed != hashlib.sha256(body).hexdigest():
        return "x-amz-content-sha256 isn't the body's hash"
    request = AWSRequest(method=method, url="http://" + headers["host"] + raw_path,
                         headers={name: headers[name] for name in signed if name in headers},
                         data=body, params=dict(urllib.parse.parse_qsl(query, keep_blank_values=True)))
    request.context["timestamp"] = headers["x-amz-date"]
    signer_class = S3SigV4Auth if service == "s3" else SigV4Auth
    signer = signer_class(Credentials(key_id, secret, token), service, region)
    canonical = signer.canonical_request(request)
    expected = signer.signature(signer.string_to_sign(request, canonical), request)
    if expected != fields["Signature"]:
        return "signature mismatch; canonical request:\n" + canonical
    return None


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

    def error(self, code, error_code, message):
        return self.reply(code, f"<?xml version=\"1.0\"?><Error><Code>{error_code}</Code>"
                                f"<Message>{message}</Message></Error>")

    def read_body(self):
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))

    def handle_any(self):
        raw_path, _, query = self.path.partition("?")
        headers = {name.lower(): value for name, value in self.headers.items()}
        if scripted("stall", self.command, "any"):
            time.sleep(120)
            self.close_connection = True
            return
        body = self.read_body()
        params = dict(urllib.parse.parse_qsl(query, keep_blank_values=True))
        entry = {"method": self.command, "path": raw_path, "query": query, "headers": headers,
                 "body_bytes": len(body)}
        if len(body) < int(self.headers.get("Content-Length", "0")):
            entry["incomplete"] = True  # the client gave up on this request
            log(entry)
            self.close_connection = True
            return
        if raw_path.startswith("/sso/") or raw_path.startswith("/container/") or raw_path.startswith("/imds/"):
            log(entry)
            return self.credential_service(raw_path, headers)
        web_identity = raw_path == "/sts/" and b"Action=AssumeRoleWithWebIdentity" in body
        # AssumeRoleWithWebIdentity is the one call that goes unsigned: the token is the proof.
        problem = None if web_identity and "authorization" not in headers else verify(
            self.command, raw_path, query, headers, body)
        entry["verified"] = problem is None
        if problem:
            entry["problem"] = problem
        log(entry)
        if problem:
            return self.error(403, "SignatureDoesNotMatch", "The request signature we calculated does not match")
        if raw_path == "/sts/":
            return self.sts(urllib.parse.parse_qs(body.decode()))
        return self.s3(raw_path, params, body)

    do_GET = do_PUT = do_POST = do_DELETE = do_HEAD = handle_any

    def credentials_json(self, name, key_id, secret, token):
        return json.dumps({"Code": "Success", "AccessKeyId": ISSUED[name], "SecretAccessKey": SECRETS[ISSUED[name]][0],
                           "Token": SECRETS[ISSUED[name]][1], "Expiration": EXPIRATION})

    def credential_service(self, path, headers):
        if path == "/sso/federation/credentials":
            if headers.get("x-amz-sso_bearer_token") != "sso-token":
                return self.reply(401, '{"message":"Session token not found or invalid"}')
            key = ISSUED["sso"]
            return self.reply(200, json.dumps({"roleCredentials": {
                "accessKeyId": key, "secretAccessKey": SECRETS[key][0], "sessionToken": SECRETS[key][1],
                "expiration": 4070908800000}}))
        if path == "/container/credentials":
            if headers.get("authorization") != "container-token":
                return self.reply(403, "no")
            key = ISSUED["container"]
            return self.reply(200, json.dumps({"AccessKeyId": key, "SecretAccessKey": SECRETS[key][0],
                                               "Token": SECRETS[key][1], "Expiration": EXPIRATION}))
        if path == "/imds/latest/api/token" and self.command == "PUT":
            return self.reply(200, "imds-token")
        if not path.startswith("/imds/latest/meta-data/iam/security-credentials/"):
            return self.reply(404, "")
        if headers.get("x-aws-ec2-metadata-token") != "imds-token":
            return self.reply(401, "")
        role = path[len("/imds/latest/meta-data/iam/security-credentials/"):]
        if role == "":
            return self.reply(200, "test-role")
        key = ISSUED["imds"]
        return self.reply(200, json.dumps({"Code": "Success", "AccessKeyId": key, "SecretAccessKey": SECRETS[key][0],
                                           "Token": SECRETS[key][1], "Expiration": EXPIRATION}))

    def sts(self, form):
        action = form.get("Action", [""])[0]
        if action == "AssumeRoleWithWebIdentity":
            if form.get("WebIdentityToken", [""])[0] != "web-token":
                return self.reply(400, "<ErrorResponse><Error><Code>InvalidIdentityToken</Code>"
                                       "<Message>bad token</Message></Error></ErrorResponse>")
            key = ISSUED["web"]
        elif action == "AssumeRole":
            key = ISSUED["sts"]
        else:
            return self.reply(400, "<ErrorResponse><Error><Code>InvalidAction</Code></Error></ErrorResponse>")
        return self.reply(200, f"<{action}Response><{action}Result><Credentials><AccessKeyId>{key}</AccessKeyId>"
                               f"<SecretAccessKey>{SECRETS[key][0]}</SecretAccessKey>"
                               f"<SessionToken>{SECRETS[key][1]}</SessionToken>"
                               f"<Expiration>{EXPIRATION}</Expiration></Credentials></{action}Result></{action}Response>")

    def store(self, bucket, key, data):
        folder = os.path.join(FOLDER, "objects")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, urllib.parse.quote(bucket + "/" + key, safe="")), "wb") as out:
            out.write(data)

    def s3(self, raw_path, params, body):
        bucket, _, encoded_key = raw_path[1:].partition("/")
        key = urllib.parse.unquote(encoded_key)
        part = int(params.get("partNumber", "0"))
        which = "complete" if self.command == "POST" and "uploadId" in params else part
        if scripted("stall", self.command, which):
            time.sleep(120)
            self.close_connection = True
            return
        if scripted("close", self.command, which):
            self.close_connection = True
            self.connection.shutdown(2)
            return
        failure = scripted("fail", self.command, which)
        if failure:
            return self.reply(failure["status"], failure.get("body", ""))
        if self.command == "PUT" and "uploadId" not in params:
            self.store(bucket, key, body)
            return self.reply(200, headers=[("ETag", '"' + hashlib.md5(body).hexdigest() + '"')])
        if self.command == "POST" and "uploads" in params:
            upload_id = f"upload-{len(UPLOADS) + 1}"
            UPLOADS[upload_id] = {}
            return self.reply(200, f"<InitiateMultipartUploadResult><Bucket>{bucket}</Bucket><Key>{key}</Key>"
                                   f"<UploadId>{upload_id}</UploadId></InitiateMultipartUploadResult>")
        upload = UPLOADS.get(params.get("uploadId"))
        if upload is None:
            return self.error(404, "NoSuchUpload", "The specified upload does not exist")
        if self.command == "PUT":
            upload[part] = body
            return self.reply(200, headers=[("ETag", '"' + hashlib.md5(body).hexdigest() + '"')])
        if self.command == "DELETE":
            del UPLOADS[params["uploadId"]]
            return self.reply(204)
        if self.command == "POST":
            self.store(bucket, key, b"".join(upload[n] for n in sorted(upload)))
            del UPLOADS[params["uploadId"]]
            return self.reply(200, "<CompleteMultipartUploadResult><ETag>\"x-2\"</ETag></CompleteMultipartUploadResult>")
        return self.error(405, "MethodNotAllowed", "no")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that drop a request on purpose are no news


def main():
    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


main()
