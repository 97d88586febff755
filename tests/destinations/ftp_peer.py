# A scripted FTP server for what vsftpd can't be made to do. Usage:
#   ftp_peer.py <behaviour> <certificate> <key>
# Behaviours: ok, tls13 (AUTH TLS on TLS 1.3 only), refuse-stor (553 before
# any data), fail-mid (the transfer breaks off), fail-mid-no-dele (the same,
# and DELE is refused), stall (answers USER, then nothing), ipv6 (listens on
# ::1 and takes EPSV only). Passive replies name 10.0.0.1: clients must use the
# control connection's address instead. Prints its port, then one line per
# command received ("PASS" without its argument), until its input closes.
import socket
import ssl
import sys
import threading

behaviour, certificate, key = sys.argv[1], sys.argv[2], sys.argv[3]
family = socket.AF_INET6 if behaviour == "ipv6" else socket.AF_INET
host = "::1" if behaviour == "ipv6" else "127.0.0.1"
lock = threading.Lock()


def log(line):
    with lock:
        print(line, flush=True)


def context(tls13_only):
    made = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    made.load_cert_chain(certificate, key)
    if tls13_only:
        made.minimum_version = ssl.TLSVersion.TLSv1_3
    return made


class Session:
    def __init__(self, connection):
        self.connection = connection
        self.file = connection.makefile("rb")
        self.protected = None
        self.data_listener = None
        self.active = None

    def reply(self, text):
        self.connection.sendall((text + "\r\n").encode())

    def secure(self):
        self.reply("234 AUTH TLS ok")
        tls = context(behaviour == "tls13")
        try:
            self.connection = tls.wrap_socket(self.connection, server_side=True)
        except (ssl.SSLError, OSError) as error:
            log("HANDSHAKE FAILED " + type(error).__name__)
            return False
        self.file = self.connection.makefile("rb")
        self.tls = tls
        return True

    def data(self):
        if self.active:
            channel = socket.create_connection(self.active)
        else:
            channel, _ = self.data_listener.accept()
        if self.protected:
            channel = self.tls.wrap_socket(channel, server_side=True)
        return channel

    def store(self):
        if behaviour == "refuse-stor":
            self.reply("553 Could not create file.")
            return
        self.reply("150 Ok to send data.")
        channel = self.data()
        received = 0
        while True:
            chunk = channel.recv(65536)
            if not chunk:
                break
            received += len(chunk)
            if behaviour.startswith("fail-mid") and received >= 5:
                break
        channel.close()
        log("RECEIVED %d" % received)
        if behaviour.startswith("fail-mid"):
            self.reply("451 Failure writing to local file.")
        else:
            self.reply("226 Transfer complete.")

    def passive(self, extended):
        listener = socket.socket(family)
        listener.bind((host, 0))
        listener.listen(1)
        self.data_listener = listener
        port = listener.getsockname()[1]
        if extended:
            self.reply("229 Entering Extended Passive Mode (|||%d|)" % port)
        else:
            self.reply("227 Entering Passive Mode (10,0,0,1,%d,%d)." % (port // 256, port % 256))

    def run(self):
        self.reply("220 scripted peer")
        while True:
            line = self.file.readline()
            if not line:
                return
            line = line.decode().rstrip("\r\n")
            verb, _, argument = line.partition(" ")
            log("PASS" if verb == "PASS" else line)
            if behaviour == "stall" and verb != "USER":
                continue
            if verb == "AUTH":
                if not self.secure():
                    return
            elif verb == "USER":
                self.reply("331 Please specify the password.")
            elif verb == "PASS":
                self.reply("230 Login successful." if argument == "secret" else "530 Login incorrect.")
            elif verb == "PROT":
                self.protected = argument == "P"
                self.reply("200 PROT now %s." % argument)
            elif verb in ("PBSZ", "TYPE"):
                self.reply("200 Ok.")
            elif verb == "CWD":
                self.reply("250 Directory successfully changed.")
            elif verb == "PASV":
                if behaviour == "ipv6":
                    self.reply("500 Use EPSV.")
                else:
                    self.passive(False)
            elif verb == "EPSV":
                self.passive(True)
            elif verb == "PORT":
                numbers = [int(part) for part in argument.split(",")]
                self.active = (".".join(map(str, numbers[:4])), numbers[4] * 256 + numbers[5])
                self.reply("200 PORT command successful.")
            elif verb == "STOR":
                self.store()
            elif verb == "DELE":
                self.reply("550 Delete operation failed." if behaviour == "fail-mid-no-dele" else "250 Delete ok.")
            elif verb == "QUIT":
                self.reply("221 Goodbye.")
                return
            else:
                self.reply("502 Command not implemented.")


def serve(listener):
    while True:
        connection, _ = listener.accept()
        try:
            Session(connection).run()
        except OSError:
            pass
        finally:
            connection.close()


listener = socket.socket(family)
listener.bind((host, 0))
listener.listen(4)
threading.Thread(target=serve, args=(listener,), daemon=True).start()
log(str(listener.getsockname()[1]))
sys.stdin.read()
