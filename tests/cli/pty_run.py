"""Runs a program on a fresh pseudo-terminal and relays what the terminal showed.

Usage: pty_run.py PROGRAM [ARGS...]. Standard output and standard error of the
program both go to the terminal, exactly as a user would see them (line feeds
arrive as CR LF); the exit status is the program's, or 128 plus the signal
that ended it. When PTY_INPUT names a file, its bytes are typed on the
terminal once the program has started.

When PTY_SCRIPT names a file, it holds a JSON list of steps typed in turn:
{"wait": TEXT, "type": TEXT} waits until the terminal has shown TEXT (counted
from the end of the previous step's wait) and then types; with "quiet": true it
also waits until the program has switched echo off. Typing a lone "\u0003" is
Ctrl-C. With PTY_REPORT_ECHO set, a last line "[echo on]" or "[echo off]"
tells how the program left the terminal.
"""
import json
import os
import pty
import select
import sys
import termios

# A step that never comes is a failed test, not a hang.
STEP_LIMIT_SECONDS = 120


def echo_is_on(fd):
    return bool(termios.tcgetattr(fd)[3] & termios.ECHO)


def read_some(fd, seconds):
    ready, _, _ = select.select([fd], [], [], seconds)
    if not ready:
        return b""
    try:
        return os.read(fd, 4096) or None
    except OSError:  # EIO once the program closed the terminal
        return None


def run_script(fd, steps, shown):
    """Types each step's text once its wait is met; returns what was shown."""
    seen_until = 0
    for step in steps:
        wanted = step["wait"].encode()
        waited = 0.0
        while True:
            found = shown.find(wanted, seen_until)
            quiet_ok = not step.get("quiet") or not echo_is_on(fd)
            if found >= 0 and quiet_ok:
                seen_until = found + len(wanted)
                break
            if waited > STEP_LIMIT_SECONDS:
                sys.stderr.write("pty_run: never saw %r\n" % step["wait"])
                return shown, False
            data = read_some(fd, 0.05)
            waited += 0.05
            if data is None:
                sys.stderr.write("pty_run: the program ended before %r\n" % step["wait"])
                return shown, False
            shown += data
        os.write(fd, step["type"].encode())
    return shown, True


def main():
    typed = b""
    if os.environ.get("PTY_INPUT"):
        with open(os.environ["PTY_INPUT"], "rb") as f:
            typed = f.read()
    steps = []
    if os.environ.get("PTY_SCRIPT"):
        with open(os.environ["PTY_SCRIPT"], encoding="utf-8") as f:
            steps = json.load(f)
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(sys.argv[1], sys.argv[1:])
    if typed:
        os.write(fd, typed)
    shown, _ = run_script(fd, steps, b"")
    while True:
        data = read_some(fd, None)
        if not data:
            break
        shown += data
    _, status = os.waitpid(pid, 0)
    if os.environ.get("PTY_REPORT_ECHO"):
        shown += b"[echo on]\n" if echo_is_on(fd) else b"[echo off]\n"
    sys.stdout.buffer.write(shown)
    sys.stdout.flush()
    if os.WIFSIGNALED(status):
        sys.exit(128 + os.WTERMSIG(status))
    sys.exit(os.waitstatus_to_exitcode(status))


if __name__ == "__main__":
    main()
