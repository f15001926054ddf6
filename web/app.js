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
      assemble(files, main, base) {
        mod._web_clear();
        for (const [name, text] of files) withStrings([name, text], (n, t) => mod._web_file(n, t));
        const r = withStrings(["", main, "/out/" + base], (o, s, b) => answer(mod._web_assemble(o, s, b)));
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
      memory: () => mod.HEAPU8.length,
    };
  }

  // The worker's script, made of this function's text: it starts its own
  // instance of the module, says when it is ready, then answers each run
  // with its result, or with what failed. What the module throws (an
  // exception of its code, a trap, memory exhausted) is the run's failure.
  function workerMain(moduleScript, moduleCalls, packStatements) {
    "use strict";
    moduleScript()().then((mod) => {
      const calls = moduleCalls(mod);
      onmessage = (e) => {
        const { id, files, main, base } = e.data;
        const t0 = performance.now();
        let r;
        try {
          r = calls.assemble(files, main, base);
        } catch (x) {
          r = { failure: x instanceof WebAssembly.Exception ? "an exception of the module" : String(x) };
        }
        try {
          const moved = [];
          if (r.bytes) moved.push(...r.bytes.map((b) => b.buffer));
          if (r.statements) {
            r.statements = packStatements(r.statements);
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

  // A run's statements as columns of numbers, which go from the worker to
  // the page at no cost however many they are (a million objects would take
  // the page seconds to take over). In each row of columns: the address,
  // the count of words, the form, whether they are fill words, the file (by
  // its number in files), the first and the last line; the words of
  // statement i are words[wordsAt[i]] to words[wordsAt[i + 1] - 1]. The
  // worker's script is made of this function's text too.
  function packStatements(list) {
    "use strict";
    const kColumns = 7, n = list.length, files = [], fileIds = new Map();
    let w = 0;
    for (const st of list) w += st.words.length;
    const p = { files, n, columns: kColumns, cols: new Int32Array(n * kColumns), wordsAt: new Int32Array(n + 1), words: new Int32Array(w) };
    w = 0;
    list.forEach((st, i) => {
      let f = fileIds.get(st.start.file);
      if (f === undefined) {
        f = files.length;
        files.push(st.start.file);
        fileIds.set(st.start.file, f);
      }
      const c = p.cols, at = i * kColumns;
      c[at] = st.address;
      c[at + 1] = st.count;
      c[at + 2] = st.form;
      c[at + 3] = st.fill ? 1 : 0;
      c[at + 4] = f;
      c[at + 5] = st.start.line;
      c[at + 6] = st.end.line;
      p.wordsAt[i] = w;
      for (const x of st.words) p.words[w++] = x;
    });
    p.wordsAt[n] = w;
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

  // The worker's script, once for every worker: the module's script text,
  // which holds the WebAssembly too, and the three functions above. A Blob
  // works from the disk (file:) as served.
  let workerUrl = null;
  function startWorker() {
    if (!workerUrl) {
      const text = `(${workerMain})(${veskModuleScript}, ${moduleCalls}, ${packStatements});\n`;
      workerUrl = URL.createObjectURL(new Blob([text], { type: "text/javascript" }));
    }
    const w = new Worker(workerUrl);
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

  function reportsOn(file) {
    return state.result ? state.result.reports.filter((x) => x.place.file === file && x.place.line > 0) : [];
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
  function setChunked(el, text, line = escape) {
    let end = 0;
    for (let n = 0; n < kShownLines && end < text.length; n++) {
      const i = text.indexOf("\n", end);
      end = i < 0 ? text.length : i + 1;
    }
    const lines = text.slice(0, end).split(/(?<=\n)/);
    let html = "";
    for (let i = 0; i < lines.length; i += kChunk) {
      html += '<div class="chunk">';
      for (let j = i; j < i + kChunk && j < lines.length; j++) html += line(lines[j], j);
      html += "</div>";
    }
    if (end < text.length) {
      html += `<div class="more">… and ${text.length - end} characters more, which the page does not show ` +
        `(it shows the first ${kShownLines} lines); the download holds them.</div>`;
    }
    el.innerHTML = html;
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
    for (const rep of reportsOn(state.current)) {
      const line = Math.min(rep.place.line, count);
      const m = marked.get(line);
      if (!m || (m.kind === "warning" && rep.kind === "error")) marked.set(line, rep);
    }
    for (const [line, rep] of marked) {
      const g = mark(ui.gutter, line, 1, rep.kind);
      g.textContent = String(line);
      g.dataset.line = String(line);
      g.title = g.dataset.message = rep.message;
      mark(ui.backdrop, line, 1, rep.kind).classList.add("report");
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
      if (reportsOn(name).some((x) => x.kind === "error")) b.classList.add("has-error");
      b.addEventListener("click", () => openTab(name));
      if (name !== mainName()) {
        b.title = "Included by the main source; double-click to remove";
        b.addEventListener("dblclick", () => removeFile(name));
      } else {
        b.title = "The main source";
      }
      ui.tabs.append(b);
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
    const p = r.statements, f = p.files.indexOf(file), out = [];
    for (let i = 0; i < p.n; i++) {
      const at = i * p.columns;
      if (p.cols[at + 4] === f && p.cols[at + 5] <= line && line <= p.cols[at + 6])
        out.push({ st: statementAt(p, i), index: i });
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
    for (const { st } of found) {
      mark(ui.backdrop, st.start.line, st.end.line - st.start.line + 1, "current");
      html += `<div class="statement" data-address="${st.address}">`;
      html += `<p><b>address ${st.address}</b> (${hex4(st.address)})` +
        (st.count > 1 ? `, ${st.count} words` : "") + ` — line ${st.start.line}</p>`;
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
    renderNumbers();
    ui.gutter.scrollTop = ui.source.scrollTop;
    ui.backdrop.scrollTop = ui.source.scrollTop;
  }

  function openTab(name) {
    if (state.current && state.texts.has(state.current)) state.texts.set(state.current, ui.source.value);
    state.current = name;
    ui.source.value = state.texts.get(name);
    ui.source.scrollTop = 0;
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

  function removeFile(name) {
    if (!confirm(`Remove ${name} from the page?`)) return;
    state.names = state.names.filter((n) => n !== name);
    state.texts.delete(name);
    if (state.current === name) {
      state.current = "";
      openTab(mainName());
    }
    schedule();
  }

  function newFile() {
    let name = prompt("Name of the new file (the main source includes it by this name):", "include.asm");
    if (!name) return;
    name = name.trim();
    if (!name.endsWith(".asm")) name += ".asm";
    if (!state.texts.has(name)) {
      state.names.push(name);
      state.texts.set(name, "; " + name + "\n");
    }
    openTab(name);
    schedule();
  }

  // ---- share links ------------------------------------------------------

  const toBase64Url = (bytes) => {
    let s = "";
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(s).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  };
  const fromBase64Url = (text) => {
    const s = atob(text.replace(/-/g, "+").replace(/_/g, "/"));
    return Uint8Array.from(s, (c) => c.charCodeAt(0));
  };
  async function pipe(bytes, stream) {
    const out = new Blob([bytes]).stream().pipeThrough(stream);
    return new Uint8Array(await new Response(out).arrayBuffer());
  }

  async function shareLink() {
    state.texts.set(state.current, ui.source.value);
    const files = state.names.map((n) => [n, state.texts.get(n)]);
    const json = new TextEncoder().encode(JSON.stringify({ files }));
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
    let files;
    try {
      files = await filesOfLink(location.hash.slice(3));
    } catch (e) {
      if (!(e instanceof LinkError)) throw e;
      ui.shareOut.className = "too-long";
      ui.shareOut.textContent =
        `This link holds no source that the page can read (${e.message}); the example is shown instead.`;
      return false;
    }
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
    return files;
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
      // A link made before the change no longer holds the files.
      if (ui.shareOut.firstChild) ui.shareOut.replaceChildren();
      schedule();
    });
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
  Promise.all([veskModuleScript()(), startWorker()]).then(async ([m]) => {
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
