"""Parses a sent message with python3's email package (an independent MIME
reader) and prints what it found as JSON: the header fields, decoded, and
each leaf part's content type, charset, file name and bytes (base64)."""
import base64
import email
import email.policy
import json
import sys

with open(sys.argv[1], "rb") as f:
    message = email.message_from_binary_file(f, policy=email.policy.default)

headers = {}
for name in ["From", "To", "Cc", "Bcc", "Subject", "Message-ID", "Date", "MIME-Version"]:
    value = message.get(name)
    if value is not None:
        headers[name] = str(value)
parts = []
for part in message.walk():
    if part.is_multipart():
        continue
    parts.append({"content_type": part.get_content_type(), "charset": part.get_content_charset(),
                  "filename": part.get_filename(), "disposition": part.get_content_disposition(),
                  "bytes_b64": base64.b64encode(part.get_payload(decode=True)).decode()})
defects = [type(d).__name__ for part in message.walk() for d in part.defects]
print(json.dumps({"content_type": message.get_content_type(), "headers": headers, "parts": parts,
                  "defects": defects}))
