"""Loopback SMTP server for the e-mail tests, on Debian's python3-aiosmtpd.

Usage: smtp_server.py <folder> <mode> [--cert FILE --key FILE] [--auth USER:PASSWORD]
       [--auth-without-tls]
mode: plain, starttls (STARTTLS offered and required before MAIL), implicit
(TLS from the first byte), or silent (accepts connections, never answers).
Listens on a free port of 127.0.0.1, prints it once ready and runs until
stdin closes. Every accepted message is written to <folder>/<n>.json as
{"mail_from", "rcpt_tos", "data_b64", "authenticated"}. A sender or recipient
containing "refused" is refused with 550. With --auth, AUTH is required and
refused without TLS (STARTTLS) unless --auth-without-tls is given.
"""
import argparse
import asyncio
import base64
import json
import os
import ssl
import sys
import threading

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Handler:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if "refused" in address:
            return "550 5.1.0 sender refused"
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if "refused" in address:
            return "550 5.1.1 no such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        record = {"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos,
                  "data_b64": base64.b64encode(envelope.original_content or envelope.content).decode(),
                  "authenticated": bool(session.authenticated)}
        path = os.path.join(self.folder, "%d.json" % self.count)
        with open(path + ".part", "w") as f:
            json.dump(record, f)
        os.replace(path + ".part", path)
        return "250 Message accepted"


class Silent(asyncio.Protocol):
    def connection_made(self, transport):
        self.transport = transport


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("mode", choices=["plain", "starttls", "implicit", "silent"])
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--auth")
    parser.add_argument("--auth-without-tls", action="store_true")
    args = parser.parse_args()

    context = None
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    def authenticator(server, session, envelope, mechanism, auth_data):
        user, password = args.auth.split(":", 1)
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == user.encode()
              and auth_data.password == password.encode())
        # handled=False: aiosmtpd answers a failure itself (535) instead of leaving the client waiting.
        return AuthResult(success=ok, handled=False)

    handler = Handler(args.folder)

    def factory():
        options = {"hostname": "karvo-test", "decode_data": False}
        if args.mode == "starttls":
            options.update(tls_context=context, require_starttls=True)
        if args.auth:
            # aiosmtpd can't tell that an implicit-TLS connection is encrypted.
            in_clear_ok = args.auth_without_tls or args.mode == "implicit"
            options.update(authenticator=authenticator, auth_required=True, auth_require_tls=not in_clear_ok)
        return SMTP(handler, **options)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    if args.mode == "silent":
        server = loop.run_until_complete(loop.create_server(Silent, "127.0.0.1", 0))
    else:
        tls = context if args.mode == "implicit" else None
        server = loop.run_until_complete(loop.create_server(factory, "127.0.0.1", 0, ssl=tls))
    print(server.sockets[0].getsockname()[1], flush=True)

    def wait_for_stdin():
        sys.stdin.read()
        loop.call_soon_threadsafe(loop.stop)

    threading.Thread(target=wait_for_stdin, daemon=True).start()
    loop.run_forever()
    os._exit(0)


if __name__ == "__main__":
    main()
