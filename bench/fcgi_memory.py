"""Memory of a fennor-fcgi worker over many requests: sends requests of every
kind, one after another, to a responder with one worker on a unix socket, and
prints the worker's resident set (VmRSS, KiB) and peak (VmHWM) at each
checkpoint, one tab-separated line each: requests served, VmRSS, VmHWM.
Every answer is checked against the first answer of its kind, so a worker
that goes wrong is seen.

    fcgi_memory.py SOCKET SUPERVISOR-PID DATADIR-FULL DATADIR-REG DATADIR-CNT BODY BAD-BODY CHECKPOINT...
"""
import os
import socket
import struct
import sys

BEGIN, END, PARAMS, STDIN, STDOUT = 1, 3, 4, 5, 6


def record(kind, content=b""):
    return struct.pack(">BBHHBB", 1, kind, 1, len(content), 0, 0) + content


def pair(name, value):
    def length(n):
        return bytes([n]) if n < 128 else struct.pack(">I", n | 0x80000000)
    return length(len(name)) + length(len(value)) + name + value


def request(path, query, body=b""):
    """One request over its own connection; returns its standard output."""
    params = {b"QUERY_STRING": query.encode(), b"REQUEST_METHOD": b"POST" if body else b"GET",
              b"CONTENT_LENGTH": str(len(body)).encode(), b"SCRIPT_NAME": b"/cgi-bin/fennor"}
    encoded = b"".join(pair(n, v) for n, v in params.items())
    out = [record(BEGIN, struct.pack(">HB5x", 1, 0)), record(PARAMS, encoded), record(PARAMS)]
    for at in range(0, len(body), 65535):
        out.append(record(STDIN, body[at:at + 65535]))
    out.append(record(STDIN))
    with socket.socket(socket.AF_UNIX) as s:
        s.connect(path)
        s.sendall(b"".join(out))
        reader = s.makefile("rb")
        answer = []
        while True:
            header = reader.read(8)
            if len(header) < 8:
                raise RuntimeError("the connection ended before the request did")
            _, kind, _, length, padding, _ = struct.unpack(">BBHHBB", header)
            content = reader.read(length + padding)[:length]
            if kind == STDOUT:
                answer.append(content)
            elif kind == END:
                return b"".join(answer)


def memory(pid):
    values = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            name, _, rest = line.partition(":")
            if name in ("VmRSS", "VmHWM"):
                values[name] = int(rest.split()[0])
    return values["VmRSS"], values["VmHWM"]


def main():
    path, supervisor, full, reg, cnt, body_file, bad_file = sys.argv[1:8]
    checkpoints = sorted(int(n) for n in sys.argv[8:])
    with open(body_file, "rb") as f:
        body = f.read()
    with open(bad_file, "rb") as f:
        bad = f.read()
    # The kinds: pages (small, full, 10 KiB, an error in the middle of a
    # page), the client functions, refusals and bad queries. None of them
    # writes into the data directory of the pages.
    kinds = [
        ("small page", full + "+1", b""),
        ("full page", full, b""),
        ("10 KiB page", full + "+2", b""),
        ("a page of a template that is missing", full + "+9", b""),
        ("a page of another data directory", cnt + "+0", b""),
        ("count", cnt + "+function_count+x", b""),
        ("registration", reg + "+function_register+x", body),
        ("wrong token", reg + "+function_register+x", bad),
        ("short body", reg + "+function_register+x", body[:100]),
        ("best-time query", full + "+function_isbest+x+x+x", b""),
        ("unknown function", full + "+function_what+x", b""),
        ("no query", "", b""),
        ("a query with =", "a=b", b""),
        ("cut escapes and a zero byte", full + "+%4+%00x", b""),
        ("a data directory not permitted", "/etc/+function_count+x", b""),
        ("2000 words", full + "+x" * 2000, b""),
    ]
    with open("/proc/%s/task/%s/children" % (supervisor, supervisor)) as f:
        worker = int(f.read().split()[0])
    first = {}
    served = 0
    for checkpoint in checkpoints:
        while served < checkpoint:
            name, query, data = kinds[served % len(kinds)]
            answer = request(path, query, data)
            if name not in first:
                first[name] = answer
            elif answer != first[name]:
                raise RuntimeError("request %d (%s) was answered otherwise than the first of its kind" %
                                   (served, name))
            served += 1
        rss, hwm = memory(worker)
        print("%d\t%d\t%d" % (served, rss, hwm), flush=True)
    with open("/proc/%s/task/%s/children" % (supervisor, supervisor)) as f:
        if int(f.read().split()[0]) != worker:
            raise RuntimeError("the worker was replaced")


if __name__ == "__main__":
    main()
