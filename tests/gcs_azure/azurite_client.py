"""A second, independent reading of Azure's SharedKey and SAS rules, for the
azure_blob tests against azurite: creates containers, reads blobs back and
makes shared access signatures.

Usage: /usr/bin/python3 azurite_client.py <endpoint> <account> <key> <command> [args]
  create-container <name>         prints the HTTP status (201, or 409 when it exists)
  get-blob <container> <blob>     writes the blob's bytes to stdout (exit 1 when missing)
  block-count <container> <blob>  prints the number of committed blocks
  account-sas                     prints an account SAS (read, write, create; 1 hour)
"""
import base64
import datetime
import hashlib
import hmac
import sys
import urllib.error
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ElementTree

VERSION = "2021-12-02"


def sign(key, text):
    return base64.b64encode(hmac.new(base64.b64decode(key), text.encode(), hashlib.sha256).digest()).decode()


def request(endpoint, account, key, method, path, query=None):
    query = query or {}
    date = datetime.datetime.now(datetime.timezone.utc).strftime("%a, %d %b %Y %H:%M:%S GMT")
    headers = {"x-ms-date": date, "x-ms-version": VERSION}
    resource_path = urllib.parse.urlparse(endpoint).path + path
    canonical_headers = "".join(f"{name}:{headers[name]}\n" for name in sorted(headers))
    canonical_resource = f"/{account}{resource_path}" + "".join(
        f"\n{name}:{query[name]}" for name in sorted(query))
    # An empty body signs as an empty Content-Length; urllib gives a PUT a Content-Type of its own.
    content_type = "application/x-www-form-urlencoded" if method == "PUT" else ""
    text = "\n".join([method, "", "", "", "", content_type, "", "", "", "", "", ""]) + "\n"
    text += canonical_headers + canonical_resource
    headers["Authorization"] = f"SharedKey {account}:{sign(key, text)}"
    url = endpoint + path + ("?" + urllib.parse.urlencode(query) if query else "")
    data = b"" if method == "PUT" else None
    if data is not None:
        headers["Content-Type"] = content_type
    try:
        with urllib.request.urlopen(urllib.request.Request(url, data=data, method=method, headers=headers)) as reply:
            return reply.status, reply.read()
    except urllib.error.HTTPError as error:
        return error.code, error.read()


def account_sas(account, key):
    expiry = (datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(hours=1)).strftime("%Y-%m-%dT%H:%M:%SZ")
    fields = {"sv": "2019-12-12", "ss": "b", "srt": "sco", "sp": "rwc", "se": expiry, "spr": "https,http"}
    text = "\n".join([account, fields["sp"], fields["ss"], fields["srt"], "", fields["se"], "", fields["spr"],
                      fields["sv"], ""])
    fields["sig"] = sign(key, text)
    return urllib.parse.urlencode(fields)


def main():
    endpoint, account, key, command = sys.argv[1:5]
    args = sys.argv[5:]
    quote = urllib.parse.quote
    if command == "create-container":
        status, _ = request(endpoint, account, key, "PUT", f"/{args[0]}", {"restype": "container"})
        print(status)
    elif command == "get-blob":
        status, body = request(endpoint, account, key, "GET", f"/{quote(args[0])}/{quote(args[1])}")
        if status != 200:
            sys.exit(1)
        sys.stdout.buffer.write(body)
    elif command == "block-count":
        status, body = request(endpoint, account, key, "GET", f"/{quote(args[0])}/{quote(args[1])}",
                               {"comp": "blocklist", "blocklisttype": "committed"})
        if status != 200:
            sys.exit(1)
        print(len(ElementTree.fromstring(body).findall("./CommittedBlocks/Block")))
    elif command == "account-sas":
        print(account_sas(account, key))
    else:
        sys.exit(f"unknown command {command}")


if __name__ == "__main__":
    main()
