#!/usr/bin/env python3
"""The formatter keeps what the assembler makes of a source, byte for byte.

    roundtrip.py BUILD_DIR SOURCE_DIR [CORPUS]

For the examples, for programs of veskgen and for every assembler case of the
conformance corpus (CORPUS, a cases.jsonl.gz, where given), the
sources are formatted with veskfmt -i under several layouts and assembled
again: the exit status and every file the assembly writes (listing, image,
map, ...) must equal those of the sources as written (the corpus's recorded
ones, or a run of veskasm on them). Then `veskfmt --check` on the formatted
sources must find nothing to do (formatting twice changes nothing).
"""
import base64, gzip, json, multiprocessing, os, subprocess, sys, tempfile

LAYOUTS = [[], ["--indent", "4", "--nest", "2", "--comment-column", "30"], ["--indent", "1", "--comment-column", "0"]]


def find(build, name):
    for root, _, files in os.walk(build):
        if name in files:
            return os.path.abspath(os.path.join(root, name))
    sys.exit("roundtrip: %s is not built in %s" % (name, build))


def write_tree(root, files):
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def outputs(root, sources):
    snap = {}
    for dirpath, _, filenames in os.walk(root):
        for name in filenames:
            rel = os.path.relpath(os.path.join(dirpath, name), root)
            if rel not in sources:
                with open(os.path.join(dirpath, name), "rb") as f:
                    snap[rel] = f.read()
    return snap


def assemble(veskasm, argv, root, sources):
    r = subprocess.run([veskasm] + argv[1:], cwd=root, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    return r.returncode, outputs(root, sources)


def check(job):
    """One program under every layout: a list of failures, and how many files changed."""
    name, argv, files, expected, tools = job
    veskasm, veskfmt = tools
    failures, changed = [], 0
    asm = sorted(n for n in files if n.endswith(".asm"))
    with tempfile.TemporaryDirectory() as tmp:
        if expected is None:
            base = os.path.join(tmp, "base")
            write_tree(base, files)
            expected = assemble(veskasm, argv, base, set(files))
        for k, layout in enumerate(LAYOUTS):
            root = os.path.join(tmp, "layout%d" % k)
            write_tree(root, files)
            if asm:
                r = subprocess.run([veskfmt, "-i"] + layout + asm, cwd=root, capture_output=True)
                if r.returncode != 0:
                    failures.append("%s %s: veskfmt -i: %s" % (name, layout, r.stderr.decode(errors="replace")))
                    continue
            for n in asm:
                with open(os.path.join(root, n), "rb") as f:
                    changed += f.read() != files[n]
            got = assemble(veskasm, argv, root, set(files))
            if got[0] != expected[0]:
                failures.append("%s %s: status %d, not %d" % (name, layout, got[0], expected[0]))
            for f in sorted(set(got[1]) | set(expected[1])):
                if got[1].get(f) != expected[1].get(f):
                    failures.append("%s %s: %s differs" % (name, layout, f))
            if asm:
                r = subprocess.run([veskfmt, "--check"] + layout + asm, cwd=root, capture_output=True)
                if r.returncode != 0 or r.stdout:
                    failures.append("%s %s: not idempotent: %s" % (name, layout, r.stdout.decode(errors="replace")))
    return failures, changed


def main():
    build, source = sys.argv[1:3]
    corpus = sys.argv[3] if len(sys.argv) > 3 else ""
    tools = (find(build, "veskasm"), find(build, "veskfmt"))
    veskgen = find(build, "veskgen")
    jobs = []
    ex = os.path.join(source, "examples")
    files = {}
    for n in os.listdir(ex):
        if n.endswith(".asm"):
            with open(os.path.join(ex, n), "rb") as f:
                files["examples/" + n] = f.read()
    jobs.append(("examples", ["veskasm", "examples/decoder"], files, None, tools))
    with open(os.path.join(source, "tests", "fmt", "layout.asm"), "rb") as f:
        jobs.append(("tests/fmt/layout.asm", ["veskasm", "layout"], {"layout.asm": f.read()}, None, tools))
    with tempfile.TemporaryDirectory() as gen:
        for seed, count in [(1, "3000"), (2, "800"), (3, "-l 2000")]:
            d = os.path.join(gen, str(seed))
            os.makedirs(d)
            subprocess.run([veskgen, "-s", str(seed)] + count.split() + ["prog"], cwd=d, check=True,
                           stdout=subprocess.DEVNULL)
            files = {}
            for dirpath, _, names in os.walk(d):
                for n in names:
                    with open(os.path.join(dirpath, n), "rb") as f:
                        files[os.path.relpath(os.path.join(dirpath, n), d)] = f.read()
            jobs.append(("veskgen -s %d %s" % (seed, count), ["veskasm", "prog"], files, None, tools))
    cases = 0
    if corpus:
        with gzip.open(corpus, "rt") as f:
            for line in f:
                c = json.loads(line)
                if c["program"] != "veskasm":
                    continue
                before = {k: base64.b64decode(v) for k, v in c["before"].items()}
                after = {k: base64.b64decode(v) for k, v in c["after"].items() if k not in before and not k.endswith("/")}
                jobs.append((c["id"], c["argv"], before, (c["status"], after), tools))
                cases += 1
    failures, changed = [], 0
    with multiprocessing.Pool(min(8, os.cpu_count() or 1)) as pool:
        for f, n in pool.imap_unordered(check, jobs, chunksize=8):
            failures += f
            changed += n
    for f in failures[:40]:
        print(f)
    print("roundtrip: %d programs (%d corpus cases) under %d layouts, %d formatted files changed, %d failures"
          % (len(jobs), cases, len(LAYOUTS), changed, len(failures)))
    # A formatter that changed nothing would pass vacuously.
    sys.exit(1 if failures or changed == 0 else 0)


if __name__ == "__main__":
    main()
