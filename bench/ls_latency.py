#!/usr/bin/env python3
"""Latency of veskls: the time from a change of a 1,000-line program to its
diagnostics, as an editor sees it (the change sent, the publication read).

    bench/ls_latency.py BUILD_DIR [changes]

veskgen writes the program (1,000 statements of every form, 1,014 lines in
one file); the server opens it, then every change either adds an error at
the program's end or takes it out again, and the time until the
publication of that version arrives is measured. The figures are printed
for the default debounce (15 ms, which a burst of typing waits for) and for
none, which leaves the assembly and the protocol alone."""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time


def frame(message):
    body = json.dumps(message).encode()
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


class Client:
    def __init__(self, program, cwd):
        self.proc = subprocess.Popen([program], cwd=cwd, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE)
        self.buf = b""

    def send(self, message):
        self.proc.stdin.write(frame(message))
        self.proc.stdin.flush()

    def read(self):
        while True:
            end = self.buf.find(b"\r\n\r\n")
            if end >= 0:
                length = int(self.buf[:end].split(b":")[1])
                if len(self.buf) >= end + 4 + length:
                    body = self.buf[end + 4:end + 4 + length]
                    self.buf = self.buf[end + 4 + length:]
                    return json.loads(body)
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            if not chunk:
                raise EOFError("the server ended")
            self.buf += chunk

    def published(self, uri, version):
        while True:
            m = self.read()
            if (m.get("method") == "textDocument/publishDiagnostics"
                    and m["params"]["uri"] == uri and m["params"].get("version") == version):
                return m["params"]["diagnostics"]


def measure(veskls, work, text, changes, debounce):
    uri = "file://" + os.path.join(work, "prog.asm")
    c = Client(veskls, work)
    c.send({"jsonrpc": "2.0", "id": 1, "method": "initialize",
            "params": {"rootUri": "file://" + work, "capabilities": {},
                       "initializationOptions": {"debounceMs": debounce} if debounce is not None else {}}})
    c.read()
    c.send({"jsonrpc": "2.0", "method": "initialized", "params": {}})
    c.send({"jsonrpc": "2.0", "method": "textDocument/didOpen",
            "params": {"textDocument": {"uri": uri, "languageId": "vesk", "version": 1, "text": text}}})
    assert c.published(uri, 1) == [], "the program draws reports"
    broken = text + "\tR0 = 300\n"
    times = []
    for i in range(changes):
        version = i + 2
        new = broken if i % 2 == 0 else text
        start = time.perf_counter()
        c.send({"jsonrpc": "2.0", "method": "textDocument/didChange",
                "params": {"textDocument": {"uri": uri, "version": version},
                           "contentChanges": [{"text": new}]}})
        diags = c.published(uri, version)
        times.append((time.perf_counter() - start) * 1000)
        assert len(diags) == (1 if i % 2 == 0 else 0), diags
    c.send({"jsonrpc": "2.0", "id": 2, "method": "shutdown"})
    c.read()
    c.send({"jsonrpc": "2.0", "method": "exit"})
    c.proc.wait()
    return times


def main():
    build = sys.argv[1]
    changes = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    veskls = os.path.abspath(os.path.join(build, "veskls"))
    veskgen = os.path.abspath(os.path.join(build, "bench", "veskgen"))
    with tempfile.TemporaryDirectory() as work:
        subprocess.run([veskgen, "1000", "prog"], cwd=work, check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(work, "prog.asm"), encoding="utf-8", errors="surrogateescape") as f:
            text = f.read()
        lines = text.count("\n")
        for debounce, label in ((None, "default debounce (15 ms)"), (0, "no debounce")):
            t = sorted(measure(veskls, work, text, changes, debounce))
            print("%-26s %d lines in prog.asm, %d changes: min %.1f ms, median %.1f ms, "
                  "90%% %.1f ms, max %.1f ms" % (label, lines, changes, t[0], statistics.median(t),
                                                t[int(len(t) * 0.9)], t[-1]))


if __name__ == "__main__":
    main()
