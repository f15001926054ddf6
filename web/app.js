// The page's script: the files in tabs, one assembly by the module after
// every change, and what it found in the panes. Nothing is fetched from
// anywhere: the module and the examples are scripts beside this one.
"use strict";

(() => {
  const $ = (id) => document.getElementById(id);
  const ui = {
    examples: $("examples"), tabs: $("tabs"), gutter: $("gutter"), backdrop: $("backdrop"),
    numbers: $("numbers"), spacer: $("spacer"), gutterSpacer: $("gutter-spacer"),
    source: $("source"), diagnostics: $("diagnostics"), word: $("word"), listing: $("listing"),
    image: $("image"), format: $("format"), status: $("status"), share: $("share"),
    shareOut: $("share-out"), newFile: $("new-file"), downloadSym: $("download-sym"),
    downloadBin: $("download-bin"), downloadFormat: $("download-format"), downloadAsm: $("download-asm"),
    colours: $("colours"), defines: $("defines"), strict: $("strict"), diagFormat: $("diagnostics-format"),
    traceFile: $("trace-file"), traceFormat: $("trace-format"), signal: $("signal"), clock: $("clock"),
    profilePane: $("profile-pane"), profileTabs: $("profile-tabs"), profileOut: $("profile-out"),
    profileStatus: $("profile-status"), main: document.querySelector("main"),
  };
  // A link longer than this is refused: review tools, chats and some
  // servers cut longer addresses.
  const kMaxLink = 8000;
  const kFirstExample = "examples/decoder.asm";
  // Listings and images longer than this are shown as plain text, without
  // the marks of the statement in view, which would slow every keystroke.
  const kMarkedLines = 20000;
  const kFormatSuffix = {
    text: ".bin", readmemh: ".hex", readmemb: ".mem", mif: ".mif", coe: ".coe",
    ihex: ".ihex", "ihex-word": ".ihex", c: ".h",
  };

  // The page's files: names in tab order, the first one the main source.
  const state = {
    names: [], texts: new Map(), current: "", result: null, good: null,
    keyAt: 0, runs: 0, chosen: -1,
    // The worker that assembles, whether it has started, the run it is on
    // (its number, its start and its timers), whether a change waits for
    // the next run, the count of runs sent.
    worker: null, workerReady: false, busy: null, pending: false, sent: 0,
  };
  let calls = null;  // the page's own instance of the module

  // A run still going after this many milliseconds is stopped and reported;
  // ?limit=SECONDS after the page's address changes it.
  const kLimitMs = (() => {
    const s = Number(new URLSearchParams(location.search).get("limit"));
    return s > 0 ? s * 1000 : 10000;
  })();
  // A change made during a run that goes on longer than this gets a fresh
  // worker rather than waiting for the run, of a text that is no more, to
  // end.
  const kRestartMs = 500;
  // A worker whose memory grew past this is started afresh after its run,
  // which gives the memory back.
  const kWorkerMemory = 256 << 20;
  // A run still going after this many milliseconds shows that it is.
  const kSlowMs = 250;

  // ---- the module -------------------------------------------------------

  // The calls of an instance of the module. The page's own instance writes
  // the formats and describes words; the worker's assembles. The worker's
  // script is made of this function's text: it uses nothing around it.
  function moduleCalls(mod) {
    "use strict";
    function withStrings(strings, fn) {
      const ptrs = strings.map((s) => {
        const n = mod.lengthBytesUTF8(s) + 1;
        const p = mod._malloc(n);
        mod.stringToUTF8(s, p, n);
        return p;
      });
      try {
        return fn(...ptrs);
      } finally {
        ptrs.forEach((p) => mod._free(p));
      }
    }
    const answer = (ptr) => JSON.parse(mod.UTF8ToString(ptr));
    return {
      // files: [name, text] pairs; main: the main source's name without
      // ".asm"; base: the name of the outputs. With the listing's and the
      // image's bytes, exactly as written.
      assemble(files, main, base, options = "") {
        mod._web_clear();
        for (const [name, text] of files) withStrings([name, text], (n, t) => mod._web_file(n, t));
        const r = withStrings([options, main, "/out/" + base], (o, s, b) => answer(mod._web_assemble(o, s, b)));
        if (!r.failure) {
          r.bytes = [0, 1].map((which) => {
            const p = mod._web_output(which);
            return mod.HEAPU8.slice(p, p + mod._web_output_size(which));
          });
        }
        return r;
      },
      format: (format, source, image) =>
        withStrings([format, source, image], (f, s, i) => answer(mod._web_format(f, s, i))),
      describe: (word, form, index) => mod.UTF8ToString(mod._web_describe(word, form, index)),
      wordKind: (word) => withStrings([word], (w) => mod._web_word_kind(w)),
      language: () => answer(mod._web_language()),
      lineHead: (line) => withStrings([line], (l) => answer(mod._web_line_head(l))),
      // A file of the module's file system: its bytes given, or read back.
      put(name, bytes) {
        const p = mod._malloc(bytes.length + 1);
        mod.HEAPU8.set(bytes, p);
        try {
          return withStrings([name], (n) => mod._web_put(n, p, bytes.length));
        } finally {
          mod._free(p);
        }
      },
      read(name) {
        const p = withStrings([name], (n) => mod._web_read(n));
        return mod.HEAPU8.slice(p, p + mod._web_read_size());
      },
      // veskprof's run in the folder dir, with its command line's words.
      profile: (dir, args) => withStrings([dir, args.join("\n")], (d, a) => answer(mod._web_profile(d, a))),
      memory: () => mod.HEAPU8.length,
    };
  }

  // The worker's script, made of this function's text: it starts its own
  // instance of the module, says when it is ready, then answers each run
  // with its result, or with what failed. What the module throws (an
  // exception of its code, a trap, memory exhausted) is the run's failure.
  // Its first message holds the WebAssembly's bytes. A message with a
  // profile runs the profiler on the files' assembly and a trace (runProfile).
  function workerMain(moduleScript, moduleCalls, packStatements, runProfile) {
    "use strict";
    onmessage = (first) => moduleScript()({ wasmBinary: first.data.wasm }).then((mod) => {
      const calls = moduleCalls(mod);
      onmessage = (e) => {
        const { id, files, main, base, options } = e.data;
        const t0 = performance.now();
        let r;
        try {
          r = e.data.profile ? runProfile(calls, e.data) : calls.assemble(files, main, base, options);
        } catch (x) {
          r = { failure: x instanceof WebAssembly.Exception ? "an exception of the module" : String(x) };
        }
        try {
          const moved = [];
          if (r.bytes) moved.push(...r.bytes.map((b) => b.buffer));
          if (r.statements) {
            r.statements = packStatements(r.statements, r.calls);
            delete r.calls;
            moved.push(r.statements.cols.buffer, r.statements.wordsAt.buffer, r.statements.words.buffer);
          }
          r.assembleMs = performance.now() - t0;
          r.memory = calls.memory();
          postMessage({ id, result: r }, moved);
        } catch (x) {
          postMessage({ id, result: { failure: String(x), memory: Infinity } });
        }
      };
      postMessage({ ready: true });
    }, (x) => postMessage({ startFailed: String(x) }));
  }

  // The profile of a trace: the files assembled as veskasm assembles them
  // with --map, then veskprof run in the module's folder /prof on the
  // listing, the map and the trace, as
  //   veskprof [--trace-format F ...] --map BASE.map --report BASE.report
  //            --svg BASE.svg TRACE BASE.sym BASE.prof
  // The outputs are kProfileOutputs' (below): one more is one more row there.
  // The worker's script is made of this function's text.
  function runProfile(calls, job) {
    "use strict";
    const { files, main, base, options, trace, traceName, traceOptions, outputs } = job;
    calls.put("/prof/" + traceName, trace);
    const r = calls.assemble(files, main, base, options + `\n--map\n/prof/${base}.map`);
    if (r.failure) return r;
    if (r.status !== 0) return { status: r.status, stage: "assemble", stderr: r.reports.map((x) => x.text).join("") };
    calls.put(`/prof/${base}.sym`, r.bytes[0]);
    const argsOf = (outs) => {
      const args = [...traceOptions, "--map", base + ".map"];
      for (const o of outs) args.push(o.option, base + o.suffix);
      args.push(traceName, base + ".sym", base + ".prof");
      return args;
    };
    // The outputs of a full trace (the call graph's) refuse any other: then
    // the run is made again without them, and says why they are missing.
    let outs = outputs, args = argsOf(outs), p = calls.profile("/prof", args), missing = "";
    if (p.status !== 0 && outs.some((o) => o.full)) {
      const flat = outs.filter((o) => !o.full), again = argsOf(flat), q = calls.profile("/prof", again);
      if (q.status === 0) [missing, p, outs, args] = [p.stderr, q, flat, again];
    }
    calls.put("/prof/" + traceName, new Uint8Array(0));  // the trace's memory back
    const read = (suffix) => new TextDecoder().decode(calls.read(`/prof/${base}${suffix}`));
    const result = { status: p.status, stage: "profile", stderr: p.stderr, missing, args, outputs: {} };
    if (p.status === 0) {
      result.outputs[".prof"] = read(".prof");
      for (const o of outs) result.outputs[o.suffix] = read(o.suffix);
    }
    return result;
  }

  // A run's statements as columns of numbers, which go from the worker to
  // the page at no cost however many they are (a million objects would take
  // the page seconds to take over). In each row of columns: the address,
  // the count of words, the form, whether they are fill words, the file (by
  // its number in files), the first and the last line; the words of
  // statement i are words[wordsAt[i]] to words[wordsAt[i + 1] - 1]. The
  // worker's script is made of this function's text too.
  // Columns 7 and 8: the file and the line of the call in the source that
  // led to a statement of an expansion (its outermost call; -1 and 0 for a
  // statement of no expansion).
  function packStatements(list, calls) {
    "use strict";
    const kColumns = 9, n = list.length, files = [], fileIds = new Map();
    const fileOf = (name) => {
      let f = fileIds.get(name);
      if (f === undefined) {
        f = files.length;
        files.push(name);
        fileIds.set(name, f);
      }
      return f;
    };
    let w = 0;
    for (const st of list) w += st.words.length;
    const p = { files, n, columns: kColumns, cols: new Int32Array(n * kColumns), wordsAt: new Int32Array(n + 1), words: new Int32Array(w) };
    w = 0;
    list.forEach((st, i) => {
      const f = fileOf(st.start.file);
      const c = p.cols, at = i * kColumns;
      c[at] = st.address;
      c[at + 1] = st.count;
      c[at + 2] = st.form;
      c[at + 3] = st.fill ? 1 : 0;
      c[at + 4] = f;
      c[at + 5] = st.start.line;
      c[at + 6] = st.end.line;
      c[at + 7] = -1;
      p.wordsAt[i] = w;
      for (const x of st.words) p.words[w++] = x;
    });
    p.wordsAt[n] = w;
    for (const { index, call } of calls || []) {
      p.cols[index * kColumns + 7] = fileOf(call.file);
      p.cols[index * kColumns + 8] = call.line;
    }
    return p;
  }

  // Statement number i of packed statements.
  function statementAt(p, i) {
    const c = p.cols, at = i * p.columns;
    return {
      address: c[at], count: c[at + 1], form: c[at + 2], fill: c[at + 3] === 1,
      start: { file: p.files[c[at + 4]], line: c[at + 5] }, end: { line: c[at + 6] },
      words: Array.from(p.words.subarray(p.wordsAt[i], p.wordsAt[i + 1])),
    };
  }

  // The worker's script, once for every worker: the module's script text
  // and the four functions above; the WebAssembly's bytes, inflated once,
  // are its first message. A Blob
  // works from the disk (file:) as served.
  let workerUrl = null;
  function startWorker() {
    if (!workerUrl) {
      const text = `(${workerMain})(${veskModuleScript}, ${moduleCalls}, ${packStatements}, ${runProfile});\n`;
      workerUrl = URL.createObjectURL(new Blob([text], { type: "text/javascript" }));
    }
    const w = new Worker(workerUrl);
    w.postMessage({ wasm: state.wasm });
    state.worker = w;
    state.workerReady = false;
    return new Promise((resolve, reject) => {
      w.onmessage = (e) => {
        if (w !== state.worker) return;
        if (e.data.ready) {
          state.workerReady = true;
          resolve();
          if (state.pending) run();
        } else if (e.data.startFailed) {
          reject(new Error(e.data.startFailed));
        } else {
          finished(e.data.id, e.data.result);
        }
      };
      w.onerror = (e) => {
        e.preventDefault();
        if (w !== state.worker) return;
        if (!state.workerReady) reject(new Error(e.message));
        else if (state.busy) finished(state.busy.id, { failure: e.message || "the worker stopped" });
      };
    });
  }

  function restartWorker() {
    state.worker.terminate();
    startWorker().catch(startFailed);
  }

  function startFailed(e) {
    ui.status.textContent = "The assembler could not be started: " + (e.message || e);
    ui.status.className = "failed";
  }

  // ---- the command line's options ------------------------------------

  // The -D definitions of the field (NAME or NAME=VALUE, separated by
  // blanks; a leading -D is allowed), --strict and --diagnostics-format, as
  // veskasm's options, one to a line.
  function optionLines() {
    const o = [];
    for (let d of ui.defines.value.trim().split(/\s+/)) {
      if (d === "" || d === "-D") continue;
      if (d.startsWith("-D")) d = d.slice(2);
      o.push("-D", d);
    }
    if (ui.strict.checked) o.push("--strict");
    if (ui.diagFormat.value !== "classic") o.push("--diagnostics-format", ui.diagFormat.value);
    return o.join("\n");
  }
  const optionsOf = () => ({ defines: ui.defines.value, strict: ui.strict.checked, format: ui.diagFormat.value });
  function setOptions(o) {
    ui.defines.value = typeof o?.defines === "string" ? o.defines : "";
    ui.strict.checked = o?.strict === true;
    ui.diagFormat.value = o?.format === "gnu" ? "gnu" : "classic";
  }

  const baseOf = (name) => name.slice(name.lastIndexOf("/") + 1).replace(/\.asm$/, "");
  const mainName = () => state.names[0];

  // The page's own calls of the module are quick and bounded; should one
  // throw all the same, it shows as an error of its pane.
  function formatted(format) {
    if (format === "text") return { ok: true, text: state.good.image };
    try {
      return calls.format(format, baseOf(mainName()) + ".bin", state.good.image);
    } catch (e) {
      return { ok: false, error: "The image could not be written in this format: " + e };
    }
  }

  // The fields of a statement's words.
  function describe(st) {
    try {
      return st.words.map((w, i) => calls.describe(w, st.form, i) + "\n").join("");
    } catch (e) {
      return "The fields could not be described: " + e;
    }
  }

  // ---- running ----------------------------------------------------------

  // A change is sent to the worker at once if it is idle; changes made
  // while it assembles are assembled together when it is done.
  function schedule() {
    state.pending = true;
    const busy = state.busy;
    if (busy) {
      const left = kRestartMs - (performance.now() - busy.t0);
      if (left > 0) {
        // A run just begun may end soon; if it does not, the change gets a
        // fresh worker then.
        if (!busy.restart) busy.restart = setTimeout(() => state.busy === busy && schedule(), left + 1);
        return;
      }
      endRun();
      restartWorker();
    }
    if (state.workerReady) run();
  }

  function run() {
    state.pending = false;
    const main = mainName();
    const id = ++state.sent;
    state.busy = {
      id, t0: performance.now(),
      timer: setTimeout(() => timedOut(id), kLimitMs),
      // A run that takes a while says so: the words shown are not yet the text's.
      slow: setTimeout(() => {
        ui.status.textContent = "assembling…";
        ui.status.className = "";
        ui.listing.classList.add("stale");
        ui.image.classList.add("stale");
      }, kSlowMs),
    };
    state.worker.postMessage({
      id, files: state.names.map((n) => [n, state.texts.get(n)]), main: main.replace(/\.asm$/, ""), base: baseOf(main),
      options: optionLines(),
    });
  }

  // The run under way, ended: its time at the start.
  function endRun() {
    const { t0, timer, slow, restart } = state.busy;
    clearTimeout(timer);
    clearTimeout(slow);
    clearTimeout(restart);
    state.busy = null;
    return t0;
  }

  // A run's answer. A failed run costs the worker: its module may be left
  // in any state.
  function finished(id, r) {
    if (!state.busy || state.busy.id !== id) return;
    const t0 = endRun();
    if (r.failure || r.memory > kWorkerMemory) restartWorker();
    // The files changed since the run began: the next run's result counts.
    if (state.pending) {
      if (state.workerReady) run();
      return;
    }
    if (r.failure) {
      const ms = r.assembleMs;
      r = failure("the assembler failed", `The assembler failed on this source: ${r.failure}.`);
      r.assembleMs = ms;
    }
    show(r, t0);
  }

  function timedOut(id) {
    if (!state.busy || state.busy.id !== id) return;
    const t0 = endRun();
    restartWorker();
    if (state.pending) return;
    const s = kLimitMs / 1000;
    show(failure(`stopped after ${s} s`,
      `The assembly was stopped after ${s} s, the page's bound for one run; ` +
      "open the page with ?limit=SECONDS after its address to allow it more."), t0);
  }

  // A run that ended without the module's answer, as one error report.
  function failure(why, text) {
    return {
      status: null, why, listing: "", image: "",
      reports: [{ kind: "error", details: [], message: text, place: { file: "", line: 0, column: 0 }, text }],
    };
  }

  function show(r, t0) {
    state.result = r;
    state.facts = null;
    if (r.status === 0) {
      state.good = r;
      state.goodBytes = r.bytes;
    }
    render();
    state.runs++;
    const t2 = performance.now();
    window.veskStats = {
      assembleMs: r.assembleMs,
      runMs: t2 - t0,
      keyToWordsMs: state.keyAt ? t2 - state.keyAt : null,
    };
    state.keyAt = 0;
    document.body.dataset.runs = String(state.runs);
    if (state.shown) state.shown();
  }

  function render() {
    const r = state.result;
    const errors = r.reports.filter((x) => x.kind === "error").length;
    const warnings = r.reports.length - errors;
    ui.status.textContent = r.status === 0
      ? `assembled: ${wordsOf(r)} words` + (warnings ? `, ${warnings} warning${warnings > 1 ? "s" : ""}` : "")
      : `not assembled (${r.why || "status " + r.status})` + (state.good ? ": the words of the last source that assembled" : "");
    ui.status.className = r.status === 0 ? "" : "failed";
    renderDiagnostics();
    renderTabs();
    renderLines();
    renderColours();
    renderOutputs();
    showStatement(state.chosen >= 0 ? caretLine() : 0, false);
  }

  // One line of the image for each word.
  const wordsOf = (r) => r.image.split("\n").length - 1;

  function renderDiagnostics() {
    const r = state.result;
    ui.diagnostics.replaceChildren();
    if (r.reports.length === 0) {
      const li = document.createElement("li");
      li.className = "none";
      li.textContent = "No errors or warnings.";
      ui.diagnostics.append(li);
      return;
    }
    for (const rep of r.reports) {
      const li = document.createElement("li");
      li.className = rep.kind;
      li.dataset.file = rep.place.file;
      li.dataset.line = String(rep.place.line);
      const pre = document.createElement("pre");
      // The lines printed before the report, then the report as printed.
      pre.textContent = rep.details.map((d) => d + "\n").join("") + rep.text.replace(/\n$/, "");
      li.append(pre);
      li.addEventListener("click", () => {
        if (state.texts.has(rep.place.file)) {
          openTab(rep.place.file);
          goToLine(rep.place.line);
        }
      });
      ui.diagnostics.append(li);
    }
  }

  // The reports at lines of a file: at their own place, and one inside an
  // expansion also at each call in the file that led to it.
  function reportsOn(file) {
    const out = [];
    for (const rep of state.result ? state.result.reports : []) {
      if (rep.place.file === file && rep.place.line > 0) out.push({ rep, line: rep.place.line });
      for (const c of rep.calls || [])
        if (c.file === file && c.line > 0 && !(c.file === rep.place.file && c.line === rep.place.line))
          out.push({ rep, line: c.line, call: true });
    }
    return out;
  }

  // Text in blocks of kChunk lines, each laid out by the browser only when
  // it comes into view (content-visibility), so that a long text costs
  // little on every keystroke; the element's text is the whole text still.
  // line(text, index) gives a line's markup (by default the text itself).
  const kChunk = 500;
  const escape = (t) =>
    t.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/\r/g, "&#13;");
  // Only the first kShownLines lines are laid out: a listing of millions
  // would hold the page up for many seconds. The downloads hold all.
  const kShownLines = 200000;
  // The columns that the tabs of a line add beyond one each (at tab stops of 8).
  function columnsOfTabs(t) {
    let col = 0, more = 0;
    for (let k = 0; k < t.length; k++) {
      if (t[k] === "\t") {
        const w = 8 - (col % 8);
        more += w - 1;
        col += w;
      } else {
        col++;
      }
    }
    return more;
  }
  function setChunked(el, text, line = escape) {
    let end = 0;
    for (let n = 0; n < kShownLines && end < text.length; n++) {
      const i = text.indexOf("\n", end);
      end = i < 0 ? text.length : i + 1;
    }
    const lines = text.slice(0, end).split(/(?<=\n)/);
    let html = "";
    const widths = [];
    for (let i = 0; i < lines.length; i += kChunk) {
      // A block is as wide as its longest line (its containment would cut
      // the line at the pane's edge), so that the pane scrolls to its end.
      let wide = 0, inner = "";
      for (let j = i; j < i + kChunk && j < lines.length; j++) {
        const t = lines[j];
        wide = Math.max(wide, t.length + (t.includes("\t") ? columnsOfTabs(t) : 0));
        inner += line(t, j);
      }
      html += `<div class="chunk">${inner}</div>`;
      widths.push(wide);
    }
    if (end < text.length) {
      html += `<div class="more">… and ${text.length - end} characters more, which the page does not show ` +
        `(it shows the first ${kShownLines} lines); the download holds them.</div>`;
    }
    el.innerHTML = html;
    // (Set here: the page's Content-Security-Policy allows no style in markup.)
    widths.forEach((w, i) => (el.children[i].style.minWidth = w + "ch"));
  }

  // The metrics of the editor's lines, in pixels.
  const lineHeight = () => parseFloat(getComputedStyle(ui.source).lineHeight) || 18;
  const padTop = () => parseFloat(getComputedStyle(ui.source).paddingTop) || 0;

  // A mark over lines of the editor, in the gutter or behind the text; it
  // scrolls with them.
  function mark(parent, line, lines, kind) {
    const lh = lineHeight();
    const d = document.createElement("div");
    d.className = "mark " + kind;
    d.style.top = padTop() + (line - 1) * lh + "px";
    d.style.height = lines * lh + "px";
    parent.append(d);
    return d;
  }

  // The line numbers and the marks behind the text: the reports at their lines.
  function renderLines() {
    const text = state.texts.get(state.current) || "";
    let count = 1;
    for (let i = text.indexOf("\n"); i >= 0; i = text.indexOf("\n", i + 1)) count++;
    if (count !== state.lineCount) {
      state.lineCount = count;
      const height = count * lineHeight() + 2 * padTop() + "px";
      ui.spacer.style.height = ui.gutterSpacer.style.height = height;
      // The numbers' width is the last one's.
      ui.gutter.style.minWidth = `calc(${String(count).length}ch + 1.3em)`;
      state.numbersFrom = 0;
    }
    for (const el of document.querySelectorAll("#gutter .mark, #backdrop .mark.report")) el.remove();
    // A report past the last line (at the end of the file) marks the last one.
    // An error outranks a warning on its line; the first report of a kind
    // gives the line its message.
    const marked = new Map();
    for (const at of reportsOn(state.current)) {
      const line = Math.min(at.line, count);
      const m = marked.get(line);
      if (!m || (m.rep.kind === "warning" && at.rep.kind === "error")) marked.set(line, at);
    }
    for (const [line, { rep, call }] of marked) {
      const g = mark(ui.gutter, line, 1, rep.kind);
      g.textContent = String(line);
      g.dataset.line = String(line);
      g.title = g.dataset.message = call ? `in the expansion of this line: ${rep.message}` : rep.message;
      const b = mark(ui.backdrop, line, 1, rep.kind);
      b.classList.add("report");
      if (call) g.classList.add("call"), b.classList.add("call");
    }
    syncScroll();
  }

  function renderTabs() {
    ui.tabs.replaceChildren();
    for (const name of state.names) {
      const b = document.createElement("button");
      b.type = "button";
      b.textContent = name;
      b.setAttribute("role", "tab");
      b.setAttribute("aria-selected", String(name === state.current));
      if (reportsOn(name).some((x) => x.rep.kind === "error")) b.classList.add("has-error");
      b.dataset.name = name;
      b.addEventListener("click", () => openTab(name));
      b.addEventListener("dblclick", () => renameFile(name));
      b.title = (name === mainName() ? "The main source" : "Included by the main source") + "; double-click to rename";
      const tab = document.createElement("span");
      tab.className = "tab";
      tab.append(b);
      if (state.names.length > 1) {
        const x = document.createElement("button");
        x.type = "button";
        x.className = "remove";
        x.textContent = "×";
        x.title = x.ariaLabel = `Remove ${name} from the page`;
        x.addEventListener("click", () => removeFile(name));
        tab.append(x);
      }
      ui.tabs.append(tab);
    }
  }

  function renderOutputs() {
    const g = state.good;
    const stale = state.result.status !== 0;
    ui.listing.classList.toggle("stale", stale);
    ui.image.classList.toggle("stale", stale);
    if (g === state.shownGood) return setDownloads();  // a failed run: the last words stay
    const same = state.shownGood && g && state.shownGood.listing === g.listing && state.shownGood.image === g.image;
    state.shownGood = g;
    if (same) return setDownloads();  // a change that neither shows
    ui.listing.replaceChildren();
    if (g) {
      // One span per line, so that a statement's lines can be marked; the
      // text of the pane is the listing's, exactly.
      if (g.statements.n > kMarkedLines) {
        setChunked(ui.listing, g.listing);
      } else {
        setChunked(ui.listing, g.listing, (line) => {
          const m = /^\s*\[\s*([0-9A-F]+)\]/.exec(line);
          return (m ? `<span data-address="${parseInt(m[1], 16)}">` : "<span>") + escape(line) + "</span>";
        });
      }
    }
    renderImage();
    setDownloads();
  }

  function renderImage() {
    if (!state.good) {
      ui.image.textContent = "";
      return;
    }
    const format = ui.format.value;
    ui.image.dataset.format = format;
    const lines = state.good.image.length / 17;  // about: 16 digits and a line feed a word
    if (lines <= kMarkedLines && (format === "text" || format === "readmemh" || format === "readmemb")) {
      // One line a word: each line a span with the word's address, so that
      // the words of the statement in view can be marked.
      const text = format === "text" ? state.good.image : formatted(format).text;
      setChunked(ui.image, text, (line, i) => `<span data-address="${i}">${line}</span>`);
      return;
    }
    const f = formatted(format);
    setChunked(ui.image, f.ok ? f.text : f.error);
  }

  // The names of the downloads; their bytes are made when one is clicked.
  function setDownloads() {
    ui.downloadAsm.download = state.current.slice(state.current.lastIndexOf("/") + 1);
    const base = baseOf(mainName());
    ui.downloadSym.download = base + ".sym";
    ui.downloadBin.download = base + ".bin";
    const f = ui.format.value;
    ui.downloadFormat.hidden = f === "text";  // the .bin beside it
    ui.downloadFormat.textContent = kFormatSuffix[f];
    ui.downloadFormat.download = base + kFormatSuffix[f];
  }

  // What each download link hands over: the bytes veskasm wrote, the image
  // as shown, the open file as it stands.
  function offer(a, bytes) {
    a.addEventListener("click", (e) => {
      e.preventDefault();
      const data = bytes();
      if (data === null) return;
      const url = URL.createObjectURL(new Blob([data], { type: "application/octet-stream" }));
      const link = document.createElement("a");
      link.href = url;
      link.download = a.download;
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 60000);
    });
  }

  // ---- the statement under the pointer or the cursor --------------------

  function caretLine() {
    const s = ui.source;
    return s.value.slice(0, s.selectionStart).split("\n").length;
  }

  function statementsOn(file, line) {
    const r = state.good;
    if (!r) return [];
    // Its own statements, and on a macro call's line (or a #REPEAT's) the
    // statements of the expansion.
    const p = r.statements, f = p.files.indexOf(file), out = [];
    if (f < 0) return out;
    for (let i = 0; i < p.n; i++) {
      const at = i * p.columns, c = p.cols;
      const own = c[at + 4] === f && c[at + 5] <= line && line <= c[at + 6];
      if (own || (c[at + 7] === f && c[at + 8] === line))
        out.push({ st: statementAt(p, i), index: i, expanded: !own });
    }
    return out;
  }

  function markdown(md) {
    const esc = (s) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
    const inline = (s) => esc(s).replace(/\*\*(.+?)\*\*/g, "<b>$1</b>").replace(/`([^`]*)`/g, "<code>$1</code>");
    let html = "", list = false;
    for (const line of md.split("\n")) {
      if (line.startsWith("- ")) {
        if (!list) html += "<ul>";
        list = true;
        html += `<li>${inline(line.slice(2))}</li>`;
        continue;
      }
      if (list) html += "</ul>";
      list = false;
      if (line.trim() !== "") html += `<p>${inline(line)}</p>`;
    }
    return html + (list ? "</ul>" : "");
  }

  const hex4 = (n) => "$" + n.toString(16).toUpperCase().padStart(4, "0");

  // Shows the statements of a line of the open file (0: none chosen).
  function showStatement(line, scroll) {
    for (const el of ui.backdrop.querySelectorAll(".mark.current")) el.remove();
    for (const el of ui.listing.querySelectorAll(".current")) el.classList.remove("current");
    for (const el of ui.image.querySelectorAll(".current")) el.classList.remove("current");
    const found = line ? statementsOn(state.current, line) : [];
    if (found.length === 0) {
      state.chosen = -1;
      ui.word.innerHTML = '<p class="hint">Point at a statement or put the cursor on it to see its address and the fields of its words.</p>';
      return;
    }
    state.chosen = found[0].index;
    let html = "";
    mark(ui.backdrop, line, 1, "current");
    for (const { st, expanded } of found) {
      if (!expanded) mark(ui.backdrop, st.start.line, st.end.line - st.start.line + 1, "current");
      html += `<div class="statement${expanded ? " expanded" : ""}" data-address="${st.address}">`;
      html += `<p><b>address ${st.address}</b> (${hex4(st.address)})` +
        (st.count > 1 ? `, ${st.count} words` : "") +
        (expanded ? ` — of the expansion, ${escape(st.start.file)} line ${st.start.line}` : ` — line ${st.start.line}`) + "</p>";
      html += st.fill ? `<p>${st.count} fill words of #SET ADDRESS (${hex4(0xFFFF)})</p>`
        : markdown(describe(st));
      html += "</div>";
      for (const span of ui.listing.querySelectorAll(`span[data-address="${st.address}"]`)) {
        span.classList.add("current");
        if (scroll) span.scrollIntoView({ block: "nearest" });
      }
      for (let a = st.address; a < st.address + st.count; a++) {
        const span = ui.image.querySelector(`span[data-address="${a}"]`);
        if (!span) continue;
        span.classList.add("current");
        if (scroll && a === st.address) span.scrollIntoView({ block: "nearest" });
      }
    }
    ui.word.innerHTML = html;
  }

  // ---- the editor -------------------------------------------------------

  // Only the numbers of the lines in view (and a screen around them) are in
  // the gutter: a long file costs no more than a short one.
  function renderNumbers() {
    const lh = lineHeight(), view = Math.ceil(ui.source.clientHeight / lh) + 1;
    const top = Math.floor(ui.source.scrollTop / lh) + 1;
    const from = Math.max(1, top - view), to = Math.min(state.lineCount, top + 2 * view);
    if (from === state.numbersFrom && to === state.numbersTo) return;
    state.numbersFrom = from;
    state.numbersTo = to;
    let numbers = "";
    for (let i = from; i <= to; i++) numbers += i + "\n";
    ui.numbers.textContent = numbers;
    ui.numbers.style.top = padTop() + (from - 1) * lh + "px";
  }

  function syncScroll() {
    // Read before the numbers are written: the colours then lay nothing out.
    state.view = { top: ui.source.scrollTop, height: ui.source.clientHeight };
    renderNumbers();
    renderColours();
    ui.gutter.scrollTop = ui.source.scrollTop;
    ui.backdrop.scrollTop = ui.colours.scrollTop = ui.source.scrollTop;
    ui.backdrop.scrollLeft = ui.colours.scrollLeft = ui.source.scrollLeft;
  }

  // ---- colours ----------------------------------------------------------

  // The source's colours, by the rules of the module's scanner: what a line
  // holds is decided by its first column (a comment, a label's definition,
  // the word of a directive as the scanner reads it there: web_line_head),
  // the characters of labels and numbers are those of the scanner's classes
  // (web_language), a word is a keyword, a register or an operator word as
  // the scanner reads it (web_word_kind), a macro's name is one that the
  // last run defined, and a branch not taken is one that the last run
  // skipped. Only the lines in view (and a screen around them) are
  // coloured: a long file costs no more than a short one. Each token is a
  // span of class t-KIND.
  let language = null;
  function languageOf() {
    if (!language) {
      language = calls.language();
      // A character beyond ASCII is two to four bytes of UTF-8, each above
      // 127: it has the classes that all those bytes have.
      language.wide = language.classes.slice(0x80).reduce((a, b) => a & b);
    }
    return language;
  }
  // The scanner's class bits of a character (none past the line's end).
  function classOf(c) {
    if (c === undefined) return 0;
    const l = languageOf(), u = c.charCodeAt(0);
    return u < 0x80 ? l.classes[u] : l.wide;
  }
  const isLabelChar = (c) => (classOf(c) & languageOf().label) !== 0;
  const isDigit = (c) => (classOf(c) & languageOf().digit) !== 0;
  const isHexDigit = (c) => (classOf(c) & languageOf().hex) !== 0;
  // Whether t has the keyword of a data word at i.
  const dataWordAt = (t, i) => {
    const w = languageOf().dataWord;
    return t.slice(i, i + w.length).toUpperCase() === w;
  };
  const kWordClass = ["t-name", "t-keyword", "t-register", "t-operator"];
  const wordKinds = new Map();
  function wordClass(word) {
    const key = word.toUpperCase();
    let k = wordKinds.get(key);
    if (k === undefined) {
      k = calls.wordKind(word);
      wordKinds.set(key, k);
    }
    return kWordClass[k];
  }
  const span = (kind, text) => `<span class="t-${kind}">${escape(text)}</span>`;

  function colourLine(t, skipped, macros) {
    if (t === "") return "";
    if (skipped) return span("skipped", t);
    if (t[0] === ";") return span("comment", t);
    let html = "", i = 0, first = true;
    if (t[0] !== " " && t[0] !== "\t") {
      // A label's definition (a name, or "." and a name that does not begin
      // as the data word does, then ":") wins over a directive's word.
      const head = calls.lineHead(t);
      if (head.label) {
        const j = t.indexOf(":");
        html += span(t[0] === "." ? "local" : "label", t.slice(0, j + 1));
        i = j + 1;
      } else if (head.length > 0) {
        html += span("directive", t.slice(0, head.length));
        i = head.length;
        first = head.macro;  // the name after #MACRO is the macro's
        if (head.name !== undefined) {
          // The include file name, ";" and all, up to a blank; after it a
          // ";" begins a comment, and nothing else is a word.
          const end = head.nameAt + head.name.length, semi = t.indexOf(";", end);
          html += escape(t.slice(i, head.nameAt));
          if (head.name) html += span("name", t.slice(head.nameAt, end));
          html += escape(semi < 0 ? t.slice(end) : t.slice(end, semi));
          return semi < 0 ? html : html + span("comment", t.slice(semi));
        }
      }
    }
    let plain = "";
    const flush = () => {
      html += escape(plain);
      plain = "";
    };
    while (i < t.length) {
      const c = t[i];
      if (c === ";") {
        flush();
        html += span("comment", t.slice(i));
        break;
      }
      let j = i + 1, kind = null;
      if (c === "$" && isHexDigit(t[j])) {
        while (isHexDigit(t[j])) j++;
        kind = "number";
      } else if (c === "." && isLabelChar(t[j])) {
        if (dataWordAt(t, i)) {
          j = i + languageOf().dataWord.length;
          kind = "keyword";
        } else {
          while (isLabelChar(t[j])) j++;
          kind = "local";
        }
        first = false;
      } else if (isLabelChar(c)) {
        while (isLabelChar(t[j])) j++;
        const w = t.slice(i, j);
        if ([...w].every(isDigit)) kind = "number";
        else if (first && macros.has(w)) kind = "macro";
        else kind = wordClass(w).slice(2);
        first = false;
      }
      if (kind) {
        flush();
        html += span(kind, t.slice(i, j));
      } else {
        plain += t.slice(i, j);
      }
      i = j;
    }
    flush();
    return html;
  }

  // What the last run knows of the open file: its lines skipped, the macros.
  function runFacts() {
    const r = state.result && state.result.skipped ? state.result : state.good;
    const skipped = new Set();
    for (const k of (r && r.skipped) || [])
      if (k.file === state.current) for (let l = k.first; l <= k.last; l++) skipped.add(l);
    return { skipped, macros: new Set((r && r.macros) || []) };
  }

  function renderColours(force) {
    const text = ui.source.value;
    if (text !== state.colourText) {
      state.colourText = text;
      state.colourLines = text.split("\n");
      force = true;
    }
    // Where the editor stands, as last scrolled (reading it here would lay
    // out the page that the caller has just changed).
    const lh = lineHeight(), v = state.view || { top: 0, height: 0 }, view = Math.ceil(v.height / lh) + 1;
    const top = Math.floor(v.top / lh) + 1, lines = state.colourLines;
    const from = Math.max(1, top - 10), to = Math.min(lines.length, top + view + 10);
    if (!state.facts) {
      // A run that changes neither the skipped lines nor the macros of the
      // file changes no colour.
      state.facts = runFacts();
      const key = [...state.facts.skipped].join() + "\n" + [...state.facts.macros].join("\n");
      if (key !== state.factsKey) force = true;
      state.factsKey = key;
    }
    if (!force && from === state.coloursFrom && to === state.coloursTo) return;
    state.coloursFrom = from;
    state.coloursTo = to;
    const facts = state.facts;
    let html = "";
    for (let l = from; l <= to; l++) html += colourLine(lines[l - 1], facts.skipped.has(l), facts.macros) + "\n";
    const box = ui.colours.firstElementChild;
    box.innerHTML = html;
    box.style.top = padTop() + (from - 1) * lh + "px";
    const height = lines.length * lh + 2 * padTop() + "px";
    if (height !== state.colourHeight) ui.colours.lastElementChild.style.height = state.colourHeight = height;
  }

  // ---- the columns ------------------------------------------------------

  // The handles between the three columns: dragging one widens the column
  // on one side and narrows the other; the widths stay shares of the page.
  function wireSplitters() {
    for (const h of document.querySelectorAll(".splitter")) {
      h.addEventListener("pointerdown", (e) => {
        e.preventDefault();
        h.setPointerCapture(e.pointerId);
        const cols = [...ui.main.querySelectorAll(":scope > section")];
        const widths = cols.map((c) => c.getBoundingClientRect().width);
        const at = Number(h.dataset.at), x0 = e.clientX, w = widths.slice();
        const move = (m) => {
          const dx = Math.max(120 - widths[at], Math.min(widths[at + 1] - 120, m.clientX - x0));
          w[at] = widths[at] + dx;
          w[at + 1] = widths[at + 1] - dx;
          ui.main.style.gridTemplateColumns =
            `minmax(0, ${w[0]}fr) 6px minmax(0, ${w[1]}fr) 6px minmax(0, ${w[2]}fr)`;
        };
        const up = () => {
          h.removeEventListener("pointermove", move);
          h.removeEventListener("pointerup", up);
        };
        h.addEventListener("pointermove", move);
        h.addEventListener("pointerup", up);
      });
    }
  }

  // ---- the profile ------------------------------------------------------

  // The profiler's outputs beside its listing (.prof): each one option of
  // veskprof and the output's suffix, whether it is a picture, whether it
  // needs a full trace (the address of every executed word). A further
  // output is a further row.
  const kProfileOutputs = [
    { option: "--report", suffix: ".report", title: "Report" },
    { option: "--svg", suffix: ".svg", title: "Picture", picture: true },
    { option: "--flame", suffix: ".flame.svg", title: "Flame graph", picture: true, full: true },
  ];
  const traceNameOf = (name) => name.slice(name.lastIndexOf("/") + 1).replace(/[^A-Za-z0-9._-]/g, "_").replace(/^\.*$/, "") || "trace";

  function traceOptions() {
    const f = ui.traceFormat.value, o = [];
    if (f !== "decimal") o.push("--trace-format", f);
    if (f === "vcd") {
      if (ui.signal.value.trim()) o.push("--signal", ui.signal.value.trim());
      if (ui.clock.value.trim()) o.push("--clock", ui.clock.value.trim());
    }
    return o;
  }

  // A trace profiled in a worker of its own (the page's assemblies go on
  // beside it), bounded in time as a run is.
  async function profileTrace(file) {
    state.texts.set(state.current, ui.source.value);
    const trace = new Uint8Array(await file.arrayBuffer());
    const main = mainName(), id = (state.profiles = (state.profiles || 0) + 1);
    ui.profilePane.hidden = false;
    ui.profileStatus.textContent = `profiling ${file.name}…`;
    ui.profileStatus.className = "";
    const job = {
      id, profile: true, files: state.names.map((n) => [n, state.texts.get(n)]), main: main.replace(/\.asm$/, ""),
      base: baseOf(main), options: optionLines(), trace, traceName: traceNameOf(file.name), traceOptions: traceOptions(),
      outputs: kProfileOutputs.map(({ option, suffix, full }) => ({ option, suffix, full })),
    };
    const w = new Worker(workerUrl);
    w.postMessage({ wasm: state.wasm });
    const r = await new Promise((resolve) => {
      const timer = setTimeout(() => resolve({ failure: `stopped after ${kLimitMs / 1000} s` }), kLimitMs);
      w.onmessage = (e) => {
        if (e.data.ready) w.postMessage(job, [job.trace.buffer]);
        else if (e.data.startFailed) resolve({ failure: e.data.startFailed });
        else if (e.data.id === id) clearTimeout(timer), resolve(e.data.result);
      };
      w.onerror = (e) => {
        e.preventDefault();
        clearTimeout(timer);
        resolve({ failure: e.message || "the worker stopped" });
      };
    });
    w.terminate();
    if (id !== state.profiles) return;  // a later trace's counts
    showProfile(r, file.name);
  }

  function showProfile(r, name) {
    window.veskProfile = r;
    state.profile = r;
    const ok = !r.failure && r.status === 0;
    ui.profileStatus.className = ok ? "" : "failed";
    ui.profileStatus.textContent = r.failure ? `The profiler failed: ${r.failure}.`
      : r.status !== 0 ? (r.stage === "assemble" ? "The source does not assemble: " : "veskprof: ") + r.stderr
      : `${name}: veskprof ${r.args.join(" ")}` + (r.stderr ? ` — ${r.stderr}` : "") +
        (r.missing ? `\nNo flame graph: ${r.missing.replace(/^veskprof: /, "")}` : "");
    ui.profileTabs.replaceChildren();
    ui.profileOut.replaceChildren();
    if (!ok) return;
    const views = [{ suffix: ".prof", title: "Profile" }, ...kProfileOutputs.filter((v) => v.suffix in r.outputs)];
    for (const v of views) {
      const b = document.createElement("button");
      b.type = "button";
      b.textContent = v.title;
      b.dataset.suffix = v.suffix;
      b.addEventListener("click", () => showProfileView(v));
      ui.profileTabs.append(b);
    }
    showProfileView(views[0]);
    document.body.dataset.profiled = String(state.profiles);
  }

  function showProfileView(v) {
    const text = state.profile.outputs[v.suffix];
    for (const b of ui.profileTabs.children) b.setAttribute("aria-selected", String(b.dataset.suffix === v.suffix));
    if (state.profileUrl) URL.revokeObjectURL(state.profileUrl);
    state.profileUrl = null;
    let el;
    if (v.picture) {
      el = document.createElement("img");
      state.profileUrl = URL.createObjectURL(new Blob([text], { type: "image/svg+xml" }));
      el.src = state.profileUrl;
      el.alt = "the profile's picture";
    } else {
      el = document.createElement("pre");
      setChunked(el, text);
    }
    el.dataset.suffix = v.suffix;
    ui.profileOut.replaceChildren(el);
  }

  function wireProfile() {
    ui.traceFile.addEventListener("change", () => {
      if (ui.traceFile.files[0]) profileTrace(ui.traceFile.files[0]);
    });
    const vcd = () => ui.signal.parentElement.hidden = ui.traceFormat.value !== "vcd";
    ui.traceFormat.addEventListener("change", vcd);
    vcd();
    document.addEventListener("dragover", (e) => e.preventDefault());
    document.addEventListener("drop", (e) => {
      const f = e.dataTransfer && e.dataTransfer.files[0];
      if (!f) return;
      e.preventDefault();
      if (/\.vcd$/i.test(f.name)) ui.traceFormat.value = "vcd", vcd();
      profileTrace(f);
    });
  }

  function openTab(name) {
    if (state.current && state.texts.has(state.current)) state.texts.set(state.current, ui.source.value);
    state.current = name;
    ui.source.value = state.texts.get(name);
    ui.source.scrollTop = 0;
    state.facts = null;
    state.view = { top: 0, height: ui.source.clientHeight };
    renderColours(true);
    if (state.result) {
      renderTabs();
      renderLines();
      setDownloads();
      showStatement(0, false);
    }
  }

  function goToLine(line) {
    const lines = ui.source.value.split("\n");
    let at = 0;
    for (let i = 0; i < line - 1 && i < lines.length; i++) at += lines[i].length + 1;
    ui.source.focus();
    ui.source.setSelectionRange(at, at);
    ui.source.scrollTop = Math.max(0, (line - 5) * lineHeight());
    syncScroll();
    showStatement(line, true);
  }

  function setFiles(entries) {
    // Other files: the words of the last ones are not theirs.
    state.good = state.goodBytes = null;
    state.names = entries.map(([n]) => n);
    state.texts = new Map(entries);
    state.current = "";
    openTab(state.names[0]);
    schedule();
  }

  // An example with the examples it includes, as their own tabs.
  function loadExample(name) {
    const entries = [];
    const add = (n) => {
      if (entries.some(([m]) => m === n) || !(n in VESK_EXAMPLES)) return;
      entries.push([n, VESK_EXAMPLES[n]]);
      for (const m of VESK_EXAMPLES[n].matchAll(/^[ \t]*#INCLUDE[ \t]+"?([^\s";]+)/gim)) {
        const inc = m[1].endsWith(".asm") ? m[1] : m[1] + ".asm";
        add(inc);
      }
    };
    add(name);
    setFiles(entries);
  }

  // The files change: a link made before no longer holds them.
  function filesChanged() {
    if (ui.shareOut.firstChild) ui.shareOut.replaceChildren();
    schedule();
  }

  // The first tab removed, the next one is the main source.
  function removeFile(name) {
    if (state.names.length < 2 || !confirm(`Remove ${name} from the page?`)) return;
    state.names = state.names.filter((n) => n !== name);
    state.texts.delete(name);
    if (state.current === name) {
      state.current = "";
      openTab(mainName());
    } else {
      renderTabs();
    }
    filesChanged();
  }

  // A file's name as the page keeps it: with ".asm", without blanks at its ends.
  const fileName = (name) => (name.trim().endsWith(".asm") ? name.trim() : name.trim() + ".asm");

  function renameFile(name) {
    const given = prompt(`New name of ${name} (an #INCLUDE names it without ".asm"):`, name);
    if (!given || !given.trim()) return;
    const to = fileName(given);
    if (to === name) return;
    if (state.texts.has(to)) {
      alert(`The page has a file ${to} already.`);
      return;
    }
    if (state.current === name) state.texts.set(name, ui.source.value);
    state.names = state.names.map((n) => (n === name ? to : n));
    state.texts.set(to, state.texts.get(name));
    state.texts.delete(name);
    if (state.current === name) state.current = to;
    renderTabs();
    setDownloads();
    filesChanged();
  }

  function newFile() {
    let name = prompt("Name of the new file (the main source includes it by this name):", "include.asm");
    if (!name) return;
    if (!name.trim()) return;
    name = fileName(name);
    if (!state.texts.has(name)) {
      state.names.push(name);
      state.texts.set(name, "; " + name + "\n");
    }
    openTab(name);
    filesChanged();
  }

  // ---- share links ------------------------------------------------------

  const toBase64Url = (bytes) => {
    let s = "";
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(s).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  };
  const fromBase64Url = (text) => {
    const s = atob(text.replace(/-/g, "+").replace(/_/g, "/")), bytes = new Uint8Array(s.length);
    for (let i = 0; i < s.length; i++) bytes[i] = s.charCodeAt(i);
    return bytes;
  };
  async function pipe(bytes, stream) {
    const out = new Blob([bytes]).stream().pipeThrough(stream);
    return new Uint8Array(await new Response(out).arrayBuffer());
  }

  async function shareLink() {
    state.texts.set(state.current, ui.source.value);
    const files = state.names.map((n) => [n, state.texts.get(n)]);
    const json = new TextEncoder().encode(JSON.stringify({ files, options: optionsOf() }));
    const packed = await pipe(json, new CompressionStream("deflate-raw"));
    const url = location.href.replace(/#.*$/, "") + "#s=" + toBase64Url(packed);
    ui.shareOut.replaceChildren();
    if (url.length > kMaxLink) {
      ui.shareOut.className = "too-long";
      ui.shareOut.textContent = `The source is too long for a link: its link would have ${url.length} characters, ` +
        `and a link holds at most ${kMaxLink}. Download the files instead.`;
      return;
    }
    ui.shareOut.className = "";
    const a = document.createElement("a");
    a.id = "share-link";
    a.href = url;
    a.textContent = url;
    ui.shareOut.append(a);
    history.replaceState(null, "", url);
    try {
      await navigator.clipboard.writeText(url);
      a.title = "Copied to the clipboard";
    } catch (e) {
      a.title = "Copy this link";
    }
  }

  // The files of the link in the page's address (true), or a message that
  // says why the link holds none and the example instead (false). An address
  // without "#s=" is no link.
  async function fromLink() {
    if (!location.hash.startsWith("#s=")) return false;
    let options;
    let files;
    try {
      [files, options] = await filesOfLink(location.hash.slice(3));
    } catch (e) {
      if (!(e instanceof LinkError)) throw e;
      ui.shareOut.className = "too-long";
      ui.shareOut.textContent =
        `This link holds no source that the page can read (${e.message}); the example is shown instead.`;
      return false;
    }
    setOptions(options);
    setFiles(files);
    return true;
  }

  // A link's text after "#s=" undone step by step; each step that fails
  // says which.
  class LinkError extends Error {}
  const kMaxLinkText = 16 << 20;
  async function filesOfLink(data) {
    const step = (what, fn) => {
      try {
        return fn();
      } catch (e) {
        throw e instanceof LinkError ? e : new LinkError(what);
      }
    };
    if (!/^[A-Za-z0-9_-]*$/.test(data)) throw new LinkError("a character that is not of base64url: the link was changed");
    const packed = step("not base64: the link was cut short or changed", () => fromBase64Url(data));
    let json;
    try {
      json = await inflate(packed);
    } catch (e) {
      throw e instanceof LinkError ? e : new LinkError("its data does not decompress: the link was cut short or changed");
    }
    const text = step("its data is not UTF-8 text", () => new TextDecoder("utf-8", { fatal: true }).decode(json));
    const value = step("its data is not JSON", () => JSON.parse(text));
    const files = value && value.files;
    if (!Array.isArray(files) || files.length === 0 ||
        !files.every((f) => Array.isArray(f) && typeof f[0] === "string" && typeof f[1] === "string"))
      throw new LinkError("its data holds no list of files");
    return [files, value.options];
  }

  // Decompressed as it comes, up to kMaxLinkText bytes: a small link may
  // unpack to far more than a page can hold.
  async function inflate(bytes) {
    const reader = new Blob([bytes]).stream().pipeThrough(new DecompressionStream("deflate-raw")).getReader();
    const parts = [];
    let size = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      size += value.length;
      if (size > kMaxLinkText) {
        reader.cancel();
        throw new LinkError(`its files would be more than ${kMaxLinkText >> 20} MB`);
      }
      parts.push(value);
    }
    return new Uint8Array(await new Blob(parts).arrayBuffer());
  }

  // ---- start ------------------------------------------------------------

  function wire() {
    for (const name of Object.keys(VESK_EXAMPLES)) {
      const o = document.createElement("option");
      o.value = o.textContent = name;
      ui.examples.append(o);
    }
    ui.examples.addEventListener("change", () => loadExample(ui.examples.value));
    ui.source.addEventListener("keydown", (e) => {
      if (!state.keyAt) state.keyAt = e.timeStamp;
      // Tab types a tab; after Escape it moves on, as a keyboard user expects.
      const escaped = state.escaped;
      state.escaped = e.key === "Escape";
      if (e.key === "Tab" && !escaped && !e.ctrlKey && !e.altKey && !e.metaKey) {
        e.preventDefault();
        document.execCommand("insertText", false, "\t");
      }
    });
    ui.source.addEventListener("input", () => {
      state.texts.set(state.current, ui.source.value);
      // The run first: the worker assembles while the page colours the text.
      filesChanged();
      renderColours();
    });
    for (const el of [ui.defines, ui.strict, ui.diagFormat]) el.addEventListener(el === ui.defines ? "input" : "change", filesChanged);
    wireSplitters();
    wireProfile();
    ui.source.addEventListener("scroll", syncScroll);
    const caret = () => showStatement(caretLine(), true);
    ui.source.addEventListener("click", caret);
    ui.source.addEventListener("keyup", caret);
    ui.source.addEventListener("select", caret);
    ui.source.addEventListener("mousemove", (e) => {
      const top = ui.source.getBoundingClientRect().top + padTop();
      const line = Math.floor((e.clientY - top + ui.source.scrollTop) / lineHeight()) + 1;
      if (line !== state.hoverLine) {
        state.hoverLine = line;
        showStatement(line, true);
      }
    });
    ui.source.addEventListener("mouseleave", () => {
      state.hoverLine = 0;
      showStatement(caretLine(), false);
    });
    ui.listing.addEventListener("mouseover", (e) => {
      const span = e.target.closest("span[data-address]");
      if (!span || !state.good) return;
      const p = state.good.statements, address = Number(span.dataset.address);
      let index = 0;
      while (index < p.n && p.cols[index * p.columns] !== address) index++;
      if (index === p.n) return;
      const st = statementAt(p, index);
      if (st.start.file !== state.current && state.texts.has(st.start.file)) openTab(st.start.file);
      showStatement(st.start.line, false);
    });
    ui.format.addEventListener("change", () => {
      renderImage();
      setDownloads();
      showStatement(state.chosen >= 0 ? state.hoverLine || caretLine() : 0, false);
    });
    offer(ui.downloadSym, () => (state.good ? state.goodBytes[0] : null));
    offer(ui.downloadBin, () => (state.good ? state.goodBytes[1] : null));
    offer(ui.downloadFormat, () => (state.good ? formatted(ui.format.value).text ?? "" : null));
    offer(ui.downloadAsm, () => ui.source.value);
    ui.share.addEventListener("click", () => shareLink());
    ui.newFile.addEventListener("click", newFile);
    window.addEventListener("hashchange", () => fromLink());
  }

  // The page's own module and the worker start together; the page is
  // ready once the first files are assembled (or have failed).
  // The WebAssembly, inflated once for the page's instance and the workers'.
  const wasm = pipe(fromBase64Url(VESK_WASM.replace(/=+$/, "")), new DecompressionStream("deflate-raw"));
  wasm.then((bytes) => {
    state.wasm = bytes;
    return Promise.all([veskModuleScript()({ wasmBinary: bytes }), startWorker()]);
  }).then(async ([m]) => {
    calls = moduleCalls(m);
    wire();
    const shown = new Promise((r) => (state.shown = r));
    if (!(await fromLink())) loadExample(kFirstExample);
    ui.examples.value = state.names[0] in VESK_EXAMPLES ? state.names[0] : "";
    await shown;
    state.shown = null;
    window.veskStats.readyMs = performance.now();
    document.body.dataset.ready = "1";
  }, startFailed);
})();
