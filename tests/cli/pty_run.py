"""Runs a program on a fresh pseudo-terminal and relays what the terminal showed.

Usage: pty_run.py PROGRAM [ARGS...]. Standard output and standard error of the
program both go to the terminal, exactly as a user would see them (line feeds
arrive as CR LF); the exit status is the program's. When PTY_INPUT names a
file, its bytes are typed on the terminal once the program has started.
"""
import os
import pty
import sys


def main():
    typed = b""
    if os.environ.get("PTY_INPUT"):
        with open(os.environ["PTY_INPUT"], "rb") as f:
            typed = f.read()
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(sys.argv[1], sys.argv[1:])
    if typed:
        os.write(fd, typed)
    shown = b""
    while True:
        try:
            data = os.read(fd, 4096)
        except OSError:  # EIO once the program closed the terminal
            break
        if not data:
            break
        shown += data
    _, status = os.waitpid(pid, 0)
    sys.stdout.buffer.write(shown)
    sys.exit(os.waitstatus_to_exitcode(status))


if __name__ == "__main__":
    main()
