#!/usr/bin/python3
"""An independent peer that speaks raw protocol frames.

`peer.py plugin MODE [FILE]` plays a plugin program towards the host, well or
badly as MODE says. `peer.py host PROGRAM` plays the host towards a plugin
program and checks the frames it gets back byte for byte; it exits 0 when all
checks pass and prints the first mismatch otherwise.
"""
import json
import os
import struct
import subprocess
import sys
import time

HELLO = {"type": "hello", "protocol_version": 0, "kind": "source", "name": "fake",
         "version": "1", "capabilities": ["validate", "load"]}


def frame(type_byte, payload):
    return struct.pack(">I", len(payload) + 1) + type_byte + payload


def json_frame(value):
    return frame(b"J", json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode())


def read_exact(stream, count):
    data = b""
    while len(data) < count:
        chunk = stream.read(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_frame(stream):
    header = read_exact(stream, 4)
    if header is None:
        return None
    (length,) = struct.unpack(">I", header)
    body = read_exact(stream, length)
    return header + body if body is not None else None


def send(data):
    sys.stdout.buffer.write(data)
    sys.stdout.buffer.flush()


def serve_plugin(mode, record_path):
    stdin = sys.stdin.buffer
    if mode == "crash25":
        for i in range(1, 26):
            sys.stderr.write("line %d\n" % i)
        sys.stderr.flush()
        sys.exit(1)
    if mode == "close-stdout":
        os.close(1)
        sys.stdin.buffer.read()
        return
    if mode == "grandchild":
        # A child of ours keeps stderr open long after we are gone.
        subprocess.Popen(["sleep", "30"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    record = open(record_path, "wb") if record_path else None
    while True:
        raw = read_frame(stdin)
        if raw is None:
            return
        if record:
            record.write(raw)
            record.flush()
        if raw[4:5] != b"J":
            continue
        request = json.loads(raw[5:])
        kind = request.get("type")
        if kind == "hello":
            if mode == "silent":
                continue
            if mode == "garbage":
                send(b"hello world\n")
                continue
            if mode == "oversize":
                send(struct.pack(">I", (1 << 30) + 1) + b"J")
                continue
            if mode == "unknown-message":
                send(json_frame({"type": "bogus", "x": 1}))
                continue
            if mode == "wrong-name":
                send(json_frame(dict(HELLO, name="b")))
                continue
            if mode == "version1":
                send(json_frame(dict(HELLO, protocol_version=1)))
                continue
            if mode == "mismatch":
                send(json_frame({"type": "version_mismatch", "min_version": 2, "max_version": 3}))
                continue
            send(json_frame(HELLO))
            continue
        if kind == "close":
            if mode == "ignore-stdin":
                time.sleep(30)
            send(json_frame({"type": "ok"}))
            return
        if kind == "execute" and mode == "exit-mid-stream":
            send(json_frame({"type": "result", "columns": ["id"]}))
            sys.exit(4)
        if kind == "execute" and mode == "ok-in-result":
            send(json_frame({"type": "result", "columns": ["id"]}))
            send(json_frame({"type": "ok"}))
            continue
        if kind == "execute" and mode == "schema-only":
            with open(record_path.replace(".bin", ".arrow"), "rb") as arrow:
                payload = arrow.read()
            send(json_frame({"type": "result", "columns": ["id"]}))
            send(frame(b"A", payload))
            send(json_frame({"type": "result_end", "rows": 99}))
            continue
        if kind == "execute" and mode == "empty-result":
            send(json_frame({"type": "result", "columns": []}))
            send(json_frame({"type": "result_end", "rows": 0}))
            continue
        if kind == "load" and mode == "early-error":
            send(json_frame({"type": "error", "message": "lookups are read-only here"}))
            continue
        if kind == "check":
            send(json_frame({"type": "written", "files": []}))
            continue
        if kind == "describe":
            send(json_frame({"type": "describe", "connection_fields": [{"name": "host"}]}))
            continue
        if kind == "validate":
            send(json_frame({"type": "validated", "errors": []}))
            continue
        if kind == "deliver":
            send(json_frame({"type": "delivered", "location": "somewhere"}))
            continue
        if kind == "result_set_end" and mode == "early-error":
            continue
        if kind in ("open", "result_set_end", "finish"):
            send(json_frame({"type": "ok"}))
            continue


class Mismatch(Exception):
    pass


def expect(label, got, wanted):
    if got != wanted:
        raise Mismatch("%s: got %r, wanted %r" % (label, got, wanted))


def play_host(program):
    child = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)

    def request(value):
        child.stdin.write(json_frame(value))
        child.stdin.flush()

    def reply():
        return read_frame(child.stdout)

    hello = {"type": "hello", "min_version": 0, "max_version": 0,
             "core_version": "0.0.1-alpha-12", "plugin": "source/mem"}
    request(hello)
    expect("hello reply", reply(), json_frame({
        "type": "hello", "protocol_version": 0, "kind": "source", "name": "mem",
        "version": "0.0.1-alpha-12",
        "capabilities": ["sessions", "read_only", "check", "load", "validate"],
        "provides": ["source/mem", "format/lines", "destination/copy"]}))
    request({"type": "execute", "sql": "rows 3 2", "row_limit": 2})
    expect("result", reply(), b'\x00\x00\x00\x2bJ{"type":"result","columns":["id","label"]}')
    arrow = reply()
    expect("arrow type byte", arrow[4:5], b"A")
    expect("arrow continuation marker", arrow[5:9], b"\xff\xff\xff\xff")
    expect("arrow end-of-stream marker", arrow[-8:], b"\xff\xff\xff\xff\x00\x00\x00\x00")
    expect("result end", reply(), b'\x00\x00\x00\x1fJ{"type":"result_end","rows":2}')
    request({"type": "execute", "sql": "none"})
    expect("no result", reply(), json_frame({"type": "no_result", "rows_affected": 7}))
    request({"type": "check", "sql": "bad"})
    expect("error", reply(), json_frame({"type": "error", "message": "syntax error at `bad`"}))
    child.stdin.write(frame(b"A", b""))
    child.stdin.flush()
    expect("stray arrow", reply(), json_frame({"type": "error", "message": "unexpected Arrow frame"}))
    request({"type": "close"})
    expect("close", reply(), b'\x00\x00\x00\x0eJ{"type":"ok"}')
    expect("exit status after close", child.wait(), 0)

    deaf = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    deaf.stdout.close()
    _, err = deaf.communicate(json_frame(hello))
    expect("unwritable reply status", deaf.returncode, 1)
    expect("unwritable reply log", err, b"")

    broken = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
    out, err = broken.communicate(struct.pack(">I", 0))
    expect("broken frame status", broken.returncode, 2)
    expect("broken frame log", err, b"malformed frame: frame length 0 is out of range\n")
    expect("broken frame reply", out, json_frame(
        {"type": "error", "message": "malformed frame: frame length 0 is out of range"}))


def main():
    if sys.argv[1] == "plugin":
        serve_plugin(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None)
        return 0
    try:
        play_host(sys.argv[2])
    except Mismatch as error:
        print(error)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
