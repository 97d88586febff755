# A TCP peer that accepts connections and never says a word: stands in for a
# server that hangs during its greeting. Prints its port, then serves until its
# standard input closes.
import socket
import sys
import threading

listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(8)
held = []


def accept():
    while True:
        try:
            connection, _ = listener.accept()
        except OSError:
            return
        held.append(connection)


threading.Thread(target=accept, daemon=True).start()
print(listener.getsockname()[1], flush=True)
sys.stdin.read()
