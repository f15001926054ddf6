#!/usr/bin/env python3
"""Latency of veskls: the time from a change of a program to its diagnostics,
as an editor sees it (the change sent, the publication read).

    bench/ls_latency.py BUILD_DIR [changes]

veskgen writes the program (1,000 statements of every form, 1,014 lines in
one file; then 20,000 statements, 20,486 lines); the server opens it, then
every change either adds an error at the program's end or takes it out
again, and the time until the publication of that version arrives is
measured. The figures are printed for the default debounce (15 ms, which a
burst of typing waits for) and for none, which leaves the assembly and the
protocol alone; the large program without the debounce only.

Then ranged changes: 2,000 of them, one character each, all over a document of
14 MB, sent at once; the time from the first one sent to the answer of the
request after them.

Last a long assembly (a repetition of 9.2 million statements): the times to
the answer of a hover sent while it runs, to the publication of the change
that follows it, and to the answer of a shutdown sent while another runs."""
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


def measure_ranged(veskls, work, changes=2000):
    uri = "file://" + os.path.join(work, "big.asm")
    lines = 200000
    text = ("; " + "x" * 68 + "\n") * lines + "\tR0 = 1\n"
    c = Client(veskls, work)
    c.send({"jsonrpc": "2.0", "id": 1, "method": "initialize",
            "params": {"rootUri": "file://" + work, "capabilities": {}}})
    c.read()
    c.send({"jsonrpc": "2.0", "method": "textDocument/didOpen",
            "params": {"textDocument": {"uri": uri, "languageId": "vesk", "version": 1, "text": text}}})
    c.send({"jsonrpc": "2.0", "id": 2, "method": "workspace/symbol", "params": {"query": ""}})
    while c.read().get("id") != 2:
        pass
    burst = b""
    for i in range(changes):
        line = i * 101 % lines
        burst += frame({"jsonrpc": "2.0", "method": "textDocument/didChange",
                        "params": {"textDocument": {"uri": uri, "version": i + 2},
                                   "contentChanges": [{"range": {"start": {"line": line, "character": 1},
                                                                 "end": {"line": line, "character": 2}},
                                                       "text": "y"}]}})
    start = time.perf_counter()
    c.proc.stdin.write(burst)
    c.proc.stdin.flush()
    c.send({"jsonrpc": "2.0", "id": 3, "method": "workspace/symbol", "params": {"query": ""}})
    while c.read().get("id") != 3:
        pass
    elapsed = (time.perf_counter() - start) * 1000
    c.proc.stdin.close()
    c.proc.wait()
    print("ranged changes             %d to a %.1f MB document: the request after them answered "
          "%.0f ms after the first was sent" % (changes, len(text) / 1e6, elapsed))


def measure_long(veskls, work):
    uri = "file://" + os.path.join(work, "long.asm")
    long = "start:\tNOP\n#REPEAT 65536\n#REPEAT 140\n\t.WORD 1+2+3+4+5+6+7+8\n#ENDREPEAT\n#ENDREPEAT\n"
    c = Client(veskls, work)
    c.send({"jsonrpc": "2.0", "id": 1, "method": "initialize",
            "params": {"rootUri": "file://" + work, "capabilities": {}}})
    c.read()
    c.send({"jsonrpc": "2.0", "method": "textDocument/didOpen",
            "params": {"textDocument": {"uri": uri, "languageId": "vesk", "version": 1,
                                        "text": "start:\tNOP\n"}}})
    c.published(uri, 1)

    def change(version, text):
        c.send({"jsonrpc": "2.0", "method": "textDocument/didChange",
                "params": {"textDocument": {"uri": uri, "version": version},
                           "contentChanges": [{"text": text}]}})

    def answered(id, method, params):
        start = time.perf_counter()
        c.send({"jsonrpc": "2.0", "id": id, "method": method, "params": params})
        while c.read().get("id") != id:
            pass
        return (time.perf_counter() - start) * 1000

    change(2, long)
    hover = answered(2, "textDocument/hover", {"textDocument": {"uri": uri},
                                                "position": {"line": 0, "character": 1}})
    start = time.perf_counter()
    change(3, "start:\tNOP\n\tR0 = 300\n")
    c.published(uri, 3)
    fixed = (time.perf_counter() - start) * 1000
    change(4, long)
    down = answered(3, "shutdown", None)
    c.send({"jsonrpc": "2.0", "method": "exit"})
    c.proc.wait()
    print("long assembly              hover answered after %.0f ms, the next change published after "
          "%.0f ms, shutdown answered after %.0f ms" % (hover, fixed, down))


def main():
    build = sys.argv[1]
    changes = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    veskls = os.path.abspath(os.path.join(build, "veskls"))
    veskgen = os.path.abspath(os.path.join(build, "bench", "veskgen"))
    with tempfile.TemporaryDirectory() as work:
        # The 1,000-statement program with and without the debounce, then
        # one of 20,000 statements without it (the assembly's own share).
        for statements, runs in ((1000, ((None, "default debounce (15 ms)"), (0, "no debounce"))),
                                 (20000, ((0, "no debounce"),))):
            subprocess.run([veskgen, str(statements), "prog"], cwd=work, check=True,
                           stdout=subprocess.DEVNULL)
            with open(os.path.join(work, "prog.asm"), encoding="utf-8", errors="surrogateescape") as f:
                text = f.read()
            lines = text.count("\n")
            for debounce, label in runs:
                times = measure(veskls, work, text, changes, debounce)
                t = sorted(times)
                # An error added is assembled twice (the run that meets it,
                # then one without its line): the halves apart.
                print("%-26s %d lines in prog.asm, %d changes: min %.1f ms, median %.1f ms, "
                      "90%% %.1f ms, max %.1f ms (median adding the error %.1f ms, taking it out "
                      "%.1f ms)" % (label, lines, changes, t[0], statistics.median(t),
                                    t[int(len(t) * 0.9)], t[-1], statistics.median(times[0::2]),
                                    statistics.median(times[1::2])))
        measure_ranged(veskls, work)
        measure_long(veskls, work)


if __name__ == "__main__":
    main()
