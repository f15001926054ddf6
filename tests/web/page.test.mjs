// The page in a real browser: Debian's chromium, headless, driven through
// puppeteer-core, loads the built page from a server on the loopback
// address and is compared with the programs: its listing and image with
// veskasm's, its formats with veskimg's, its reports with veskasm's
// standard error.
//
//   VESK_PAGE=DIR VESK_BUILD=DIR VESK_ROOT=DIR node --test page.test.mjs
// DIR of the page as web/build.sh wrote it; VESK_SHOTS=DIR keeps
// screenshots there; VESK_CHROMIUM names the browser (default: chromium
// on PATH).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";
import puppeteer from "puppeteer-core";

const pageDir = path.resolve(process.env.VESK_PAGE);
const buildDir = path.resolve(process.env.VESK_BUILD);
const root = path.resolve(process.env.VESK_ROOT);
const shots = process.env.VESK_SHOTS;
const examples = fs.readdirSync(path.join(root, "examples")).filter((n) => n.endsWith(".asm")).sort();

let server, origin, browser, page;
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "vesk-web-"));
const outside = [];  // requests that went anywhere but the page's server

const kTypes = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

function chromium() {
  if (process.env.VESK_CHROMIUM) return process.env.VESK_CHROMIUM;
  for (const dir of (process.env.PATH || "").split(":")) {
    const p = path.join(dir, "chromium");
    if (fs.existsSync(p)) return p;
  }
  throw new Error("chromium is not on PATH (Debian package chromium)");
}

// veskasm in a folder of its own that holds the files by the page's names;
// the run's status, standard error, listing and image.
let runs = 0;
function veskasm(files, main, options = []) {
  const dir = path.join(scratch, `run${runs++}`);
  for (const [name, text] of files) {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), text);
  }
  fs.mkdirSync(path.join(dir, "out"));
  const base = path.basename(main, ".asm");
  const r = spawnSync(path.join(buildDir, "veskasm"), [...options, main.replace(/\.asm$/, ""), `out/${base}`], { cwd: dir });
  const read = (ext) => {
    const p = path.join(dir, "out", base + ext);
    return fs.existsSync(p) ? fs.readFileSync(p) : null;
  };
  return { status: r.status, stderr: r.stderr.toString(), sym: read(".sym"), bin: read(".bin"), dir, base };
}

function veskimg(binPath, format) {
  const out = binPath + "." + format;
  execFileSync(path.join(buildDir, "veskimg"), ["-f", format, binPath, out]);
  return fs.readFileSync(out, "utf8");
}

const exampleFiles = () =>
  examples.map((n) => ["examples/" + n, fs.readFileSync(path.join(root, "examples", n), "utf8")]);
const example = (n) => exampleFiles().find(([name]) => name === "examples/" + n);

async function ready(p) {
  await p.waitForSelector("body[data-ready]", { timeout: 60000 });
}

// Waits for the assembly after a change: the count of runs grows.
async function changed(p, before) {
  await p.waitForFunction((n) => Number(document.body.dataset.runs) > n, { timeout: 30000 }, before);
}
const runCount = (p) => p.evaluate(() => Number(document.body.dataset.runs));

const shown = (p) => p.evaluate(() => ({
  listing: document.getElementById("listing").textContent,
  image: document.getElementById("image").textContent,
  status: document.getElementById("status").textContent,
  reports: [...document.querySelectorAll("#diagnostics li:not(.none) pre")].map((e) => e.textContent + "\n").join(""),
  tabs: [...document.querySelectorAll("#tabs [role=tab]")].map((b) => b.textContent),
}));

// Replaces the open file's text as typing would (one input event), then
// waits for its assembly (wait) or not.
async function setSource(p, text, wait = true) {
  const n = await runCount(p);
  await p.evaluate((t) => {
    const s = document.getElementById("source");
    s.value = t;
    s.dispatchEvent(new Event("input"));
  }, text);
  if (wait) await changed(p, n);
}

// The address of the page with the query, holding files as a share link does.
const linkOf = (query, files) =>
  `${origin}/${query}#s=` + zlib.deflateRawSync(JSON.stringify({ files })).toString("base64url");

// The page's answer to a script within a bound: a page whose main thread
// assembles answers none until the run ends.
async function answers(p, fn, seconds = 5) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`the page did not answer within ${seconds} s`)), seconds * 1000);
  });
  try {
    return await Promise.race([p.evaluate(fn), late]);
  } finally {
    clearTimeout(timer);
  }
}

const nops = (n) => Array(n).fill("NOP").join(" ");
// The decoder's words, as the page reports them.
const kDecoderStatus = "assembled: 121 words";
const kOld = ": the words of the last source that assembled";

// A page of the browser at url, whose requests must all go to home (the
// page's server by default), once it is ready (wait) or at once.
async function openPage(url, home = origin + "/", wait = true) {
  const p = await browser.newPage();
  await p.setViewport({ width: 1500, height: 900 });
  p.on("request", (q) => {
    const u = q.url();
    if (!u.startsWith(home) && !u.startsWith("data:") && !u.startsWith("blob:")) outside.push(u);
  });
  p.on("pageerror", (e) => outside.push("page error: " + e.message));
  await p.goto(url);
  if (wait) await ready(p);
  return p;
}

async function shot(p, name) {
  if (!shots) return;
  fs.mkdirSync(shots, { recursive: true });
  await p.screenshot({ path: path.join(shots, name) });
}

before(async () => {
  server = http.createServer((q, r) => {
    const rel = decodeURIComponent(new URL(q.url, "http://x").pathname).replace(/^\/$/, "/index.html");
    const file = path.join(pageDir, path.normalize(rel));
    if (!file.startsWith(pageDir + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      r.writeHead(404);
      r.end();
      return;
    }
    r.writeHead(200, { "content-type": kTypes[path.extname(file)] || "application/octet-stream" });
    r.end(fs.readFileSync(file));
  });
  await new Promise((res) => server.listen(0, "127.0.0.1", res));
  origin = `http://127.0.0.1:${server.address().port}`;
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  browser = await puppeteer.launch({
    executablePath: chromium(),
    headless: false,  // the flag is in args, as given
    args,
    userDataDir: fs.mkdtempSync(path.join(os.tmpdir(), "vesk-chromium-")),
  });
  page = await openPage(origin + "/");
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  fs.rmSync(scratch, { recursive: true, force: true });
});

test("the page opens with the decoder assembled, as veskasm assembles it", async () => {
  const ref = veskasm(exampleFiles(), "examples/decoder.asm");
  assert.equal(ref.status, 0, ref.stderr);
  const s = await shown(page);
  assert.deepEqual(s.tabs, ["examples/decoder.asm", "examples/bits.asm"]);
  assert.equal(s.listing, ref.sym.toString("utf8"));
  assert.equal(s.image, ref.bin.toString("utf8"));
  assert.equal(s.reports, "");
  await shot(page, "decoder.png");
  const readyMs = await page.evaluate(() => window.veskStats.readyMs);
  console.log(`# from the start of the page's load to the decoder assembled: ${readyMs.toFixed(0)} ms`);
  const sizes = fs.readdirSync(pageDir).map((n) => fs.readFileSync(path.join(pageDir, n)));
  const bytes = sizes.reduce((a, b) => a + b.length, 0), gz = sizes.reduce((a, b) => a + zlib.gzipSync(b, { level: 9 }).length, 0);
  console.log(`# the site: ${bytes} bytes, ${gz} bytes gzipped (file by file)`);
});

test("every example loads with its includes and assembles as veskasm does", async () => {
  for (const name of examples) {
    const main = "examples/" + name;
    const ref = veskasm(exampleFiles(), main);
    const n = await runCount(page);
    await page.select("#examples", main);
    await changed(page, n);
    const s = await shown(page);
    assert.equal(s.tabs[0], main);
    assert.equal(s.reports, ref.stderr, main);
    if (ref.status === 0) {
      assert.equal(s.listing, ref.sym.toString("utf8"), main);
      assert.equal(s.image, ref.bin.toString("utf8"), main);
    }
  }
  const n = await runCount(page);
  await page.select("#examples", "examples/decoder.asm");
  await changed(page, n);
});

test("the downloads are veskasm's listing and image and the source, byte for byte", async () => {
  const ref = veskasm(exampleFiles(), "examples/decoder.asm");
  const dir = fs.mkdtempSync(path.join(scratch, "downloads-"));
  const cdp = await page.createCDPSession();
  await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: dir });
  const source = fs.readFileSync(path.join(root, "examples", "decoder.asm"));
  for (const [link, file, bytes] of [["#download-bin", "decoder.bin", ref.bin], ["#download-sym", "decoder.sym", ref.sym],
    ["#download-asm", "decoder.asm", source]]) {
    await page.click(link);
    const p = path.join(dir, file);
    for (let i = 0; i < 300 && !fs.existsSync(p); i++) await new Promise((r) => setTimeout(r, 100));
    assert.ok(fs.existsSync(p), `${file} was not downloaded`);
    assert.deepEqual(fs.readFileSync(p), bytes, file);
  }
});

test("an error shows at its line, in veskasm's words", async () => {
  const decoder = example("decoder.asm"), bits = example("bits.asm");
  const lines = decoder[1].split("\n");
  const cases = [
    // line (1-based) to put a statement before, the statement
    { at: 30, text: "\tR1 = R1 +" },                // a parse error in pass 0
    { at: 40, text: "\tJUMP nowhere_defined" },     // a name that no line defines
    { at: 27, text: "\tR1 = 70000" },               // a value too large for its field
  ];
  for (const c of cases) {
    const text = [...lines.slice(0, c.at - 1), c.text, ...lines.slice(c.at - 1)].join("\n");
    const ref = veskasm([[decoder[0], text], bits], decoder[0]);
    assert.notEqual(ref.stderr, "", c.text);
    await setSource(page, text);
    const s = await shown(page);
    assert.equal(s.reports, ref.stderr, c.text);
    const line = Number(/line (\d+)/.exec(ref.stderr)[1]);
    const kind = ref.status === 0 ? "warning" : "error";
    const mark = await page.$eval(`#gutter .mark[data-line="${line}"]`, (e) => [[...e.classList], e.dataset.message]);
    assert.ok(mark[0].includes(kind), c.text);
    assert.ok(ref.stderr.includes(mark[1]), c.text);
    if (c.at === 30) await shot(page, "error.png");
  }
  await setSource(page, decoder[1]);
});

test("typing in the editor assembles each keystroke", async () => {
  const decoder = example("decoder.asm");
  const line = decoder[1].split("\n").findIndex((l) => /^\s*SR = 0\b/.test(l)) + 1;
  assert.ok(line > 0);
  // The caret after "SR = 0", then digits typed one key at a time.
  await page.evaluate((l) => {
    const s = document.getElementById("source");
    const lines = s.value.split("\n");
    let at = 0;
    for (let i = 0; i < l - 1; i++) at += lines[i].length + 1;
    at += lines[l - 1].indexOf("SR = 0") + "SR = 0".length;
    s.focus();
    s.setSelectionRange(at, at);
  }, line);
  const times = [], assembly = [], runs = [];
  const keys = [];
  for (const d of "1234567") keys.push(d, "Backspace");  // SR = 01, SR = 0, SR = 02, ...
  for (const key of keys) {
    const n = await runCount(page);
    await page.keyboard.press(key);
    await changed(page, n);
    const stats = await page.evaluate(() => window.veskStats);
    times.push(stats.keyToWordsMs);
    assembly.push(stats.assembleMs);
    runs.push(stats.runMs);
  }
  const text = await page.$eval("#source", (e) => e.value);
  assert.equal(text, decoder[1]);
  const ref = veskasm(exampleFiles(), "examples/decoder.asm");
  assert.equal((await shown(page)).image, ref.bin.toString("utf8"));
  // The figures for the manual, printed, never asserted.
  const figure = (v) => {
    v.sort((a, b) => a - b);
    return `median ${v[v.length >> 1].toFixed(1)} ms, at most ${v[v.length - 1].toFixed(1)} ms`;
  };
  console.log(`# keystroke to new words (decoder), over ${times.length} keys: ${figure(times)}; ` +
    `the assembly in it ${figure(assembly)}, with the page's update ${figure(runs)}`);
});

test("pointing at a statement shows its address and fields", async () => {
  const decoder = example("decoder.asm");
  const ref = veskasm(exampleFiles(), "examples/decoder.asm");
  const line = decoder[1].split("\n").findIndex((l) => /^\s*SP = \$F0\b/.test(l)) + 1;
  const sym = ref.sym.toString("utf8").split("\n").find((l) => /\]\s+SP = 240/.test(l));
  const address = parseInt(/\[\s*([0-9A-F]+)\]/.exec(sym)[1], 16);
  const word = ref.bin.toString("utf8").split("\n")[address];
  // Where the line is in the editor.
  const box = await page.evaluate((l) => {
    const s = document.getElementById("source");
    const lh = parseFloat(getComputedStyle(s).lineHeight), top = parseFloat(getComputedStyle(s).paddingTop);
    s.scrollTop = Math.max(0, (l - 1) * lh - 100);
    s.dispatchEvent(new Event("scroll"));
    const t = s.getBoundingClientRect();
    return { x: t.left + 60, y: t.top + top + (l - 1) * lh - s.scrollTop + lh / 2 };
  }, line);
  await page.mouse.move(box.x, box.y);
  const info = await page.$eval("#word", (e) => e.textContent);
  assert.match(info, new RegExp(`address ${address}\\b`));
  assert.ok(info.includes(word.slice(0, 4) + " " + word.slice(4, 8)), info);
  assert.match(info, /destination register: SP/);
  assert.match(info, /value: 240/);
  const marked = await page.$$eval("#listing span.current, #image span.current", (s) => s.map((e) => e.textContent));
  assert.deepEqual(marked, [sym + "\n", word + "\n"]);
  await shot(page, "hover.png");
});

test("the image formats are veskimg's", async () => {
  const ref = veskasm(exampleFiles(), "examples/decoder.asm");
  const bin = path.join(ref.dir, "out", "decoder.bin");
  for (const format of ["mif", "readmemh", "readmemb", "coe", "ihex", "ihex-word", "c"]) {
    await page.select("#format", format);
    const text = await page.$eval("#image", (e) => e.textContent);
    assert.equal(text, veskimg(bin, format), format);
    if (format === "mif") await shot(page, "mif.png");
  }
  await page.select("#format", "text");
});

test("a file of the page includes another", async () => {
  const inc = "defs.asm";
  const main = "#DEFINE BASE = 3\n#INCLUDE defs\n\tR1 = BASE + STEP\n\tJUMP end\nend:\n\tNOP\n";
  const defs = "#DEFINE STEP = 4\n";
  page.once("dialog", (d) => d.accept(inc));
  const decoder = example("decoder.asm");
  await setSource(page, main);
  let n = await runCount(page);
  await page.click("#new-file");
  await changed(page, n);
  assert.deepEqual((await shown(page)).tabs, [decoder[0], "examples/bits.asm", inc]);
  await setSource(page, defs);
  const ref = veskasm([[decoder[0], main], [inc, defs]], decoder[0]);
  assert.equal(ref.status, 0, ref.stderr);
  const s = await shown(page);
  assert.equal(s.reports, "");
  assert.equal(s.image, ref.bin.toString("utf8"));
  assert.equal(s.listing, ref.sym.toString("utf8"));
  await shot(page, "include.png");
  n = await runCount(page);
  await page.select("#examples", "examples/decoder.asm");
  await changed(page, n);
});

test("a share link opens the same files in a new page, and a source too long says so", async () => {
  const decoder = example("decoder.asm"), bits = example("bits.asm");
  const edited = decoder[1].replace("SR = 0", "SR = 1") + "\n; ünïcödé ✓\n";
  await setSource(page, edited);
  await page.click("#share");
  const link = await (await page.waitForSelector("#share-link")).evaluate((a) => a.href);
  assert.ok(link.startsWith(origin + "/#"), link);
  const other = await openPage(link);
  const s = await other.evaluate(() => ({
    tabs: [...document.querySelectorAll("#tabs [role=tab]")].map((b) => b.textContent),
    text: document.getElementById("source").value,
  }));
  assert.deepEqual(s.tabs, [decoder[0], bits[0]]);
  assert.equal(s.text, edited);
  const ref = veskasm([[decoder[0], edited], bits], decoder[0]);
  assert.equal((await shown(other)).image, ref.bin.toString("utf8"));
  await other.close();

  // Text that does not compress: its link would be far too long.
  let noise = "";
  for (let i = 0; i < 4000; i++) noise += "; " + Math.random().toString(36) + Math.random().toString(36) + "\n";
  await setSource(page, noise);
  await page.click("#share");
  await page.waitForSelector("#share-out.too-long");
  assert.match(await page.$eval("#share-out", (e) => e.textContent), /too long for a link/);
  await shot(page, "too-long.png");
  await setSource(page, decoder[1]);

  // A link cut short: the page says so and shows the example.
  const cut = await openPage(link.slice(0, link.length / 2));
  assert.match(await cut.$eval("#share-out", (e) => e.textContent), /holds no source that the page can read/);
  assert.deepEqual((await shown(cut)).tabs, [decoder[0], bits[0]]);
  assert.equal(await cut.$eval("#source", (e) => e.value), decoder[1]);
  await cut.close();
});

test("a listing longer than the page shows has its start shown and is downloaded whole", async () => {
  const decoder = example("decoder.asm");
  const long = "#REPEAT 65536\n#REPEAT 4\n; c\n#ENDREPEAT\n#ENDREPEAT\n\tNOP\n";
  const ref = veskasm([[decoder[0], long]], decoder[0]);
  assert.equal(ref.status, 0, ref.stderr);
  const sym = ref.sym.toString("utf8");
  const shownPart = sym.split(/(?<=\n)/).slice(0, 200000).join("");
  await setSource(page, long);
  const text = await page.$eval("#listing", (e) => e.textContent);
  assert.equal(text, shownPart + `… and ${sym.length - shownPart.length} characters more, which the page does not ` +
    "show (it shows the first 200000 lines); the download holds them.");
  const dir = fs.mkdtempSync(path.join(scratch, "long-"));
  const cdp = await page.createCDPSession();
  await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: dir });
  await page.click("#download-sym");
  const p = path.join(dir, "decoder.sym");
  for (let i = 0; i < 300 && !fs.existsSync(p); i++) await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual(fs.readFileSync(p), ref.sym);
  await setSource(page, decoder[1]);
});

test("a source that makes the module throw is reported as failed, and the last words as old", async () => {
  // Four million words: veskasm writes them; the module runs out of memory.
  const bomb = `#REPEAT 4000\n\t${nops(1000)}\n#ENDREPEAT\n`;
  const failed = /^The assembler failed on this source: .+\.\n$/;
  // Opened from a link, the page gets ready and says so (a long bound: the
  // run must throw, not be stopped).
  const p = await openPage(linkOf("?limit=300", [["bomb.asm", bomb]]));
  let s = await shown(p);
  assert.equal(s.status, "not assembled (the assembler failed)");
  assert.match(s.reports, failed);
  assert.equal(s.listing, "");
  // Words that assembled, then the source again: those words stay, dimmed.
  const small = "\tR1 = 1\n\tNOP\n";
  const ref = veskasm([["bomb.asm", small]], "bomb.asm");
  await setSource(p, small);
  assert.equal((await shown(p)).status, "assembled: 2 words");
  await setSource(p, bomb);
  s = await shown(p);
  assert.equal(s.status, "not assembled (the assembler failed)" + kOld);
  assert.match(s.reports, failed);
  assert.equal(s.listing, ref.sym.toString("utf8"));
  assert.equal(s.image, ref.bin.toString("utf8"));
  assert.deepEqual(await p.$$eval("#listing.stale, #image.stale", (e) => e.map((x) => x.id)), ["listing", "image"]);
  await shot(p, "failed.png");
  // A fresh assembler takes the next change.
  await setSource(p, small + "\tNOP\n");
  s = await shown(p);
  assert.equal(s.status, "assembled: 3 words");
  assert.equal(s.reports, "");
  assert.equal(await p.$$eval(".stale", (e) => e.length), 0);
  await p.close();
});

test("a share link of a repetition bomb leaves the page answering and reports the run", async () => {
  // A link of under 200 characters; about 15 minutes of assembly without
  // the bound (or an error of the assembler's caps).
  const bomb = `#REPEAT 65536\n#REPEAT 152\n\t${nops(1000)}\n#ENDREPEAT\n#ENDREPEAT\n`;
  const link = linkOf("?limit=3", [["bomb.asm", bomb]]);
  assert.ok(link.length < origin.length + 200, link);
  const p = await openPage(link, origin + "/", false);
  // While it assembles, the page answers and holds the source.
  await p.waitForFunction(() => document.getElementById("source").value.startsWith("#REPEAT 65536"), { timeout: 30000 });
  for (let i = 0; i < 3; i++) await answers(p, () => document.getElementById("status").textContent, 2);
  await ready(p);
  const s = await shown(p);
  assert.match(s.status, /^not assembled \((stopped after 3 s|status 1)\)$/);
  assert.notEqual(s.reports, "");
  assert.deepEqual(s.tabs, ["bomb.asm"]);
  await p.close();
});

test("a run past the time bound is stopped and reported, and the next change assembles", async () => {
  const decoder = example("decoder.asm");
  const p = await openPage(origin + "/?limit=1");
  assert.equal((await shown(p)).status, kDecoderStatus);
  const good = await shown(p);
  // Nine million lines expanded, under every cap: about ten seconds.
  const slow = "#REPEAT 45000\n#REPEAT 100\n#IF 0\n#ENDIF\n#ENDREPEAT\n#ENDREPEAT\n\tNOP\n";
  const n = await runCount(p);
  await setSource(p, slow, false);
  // While it runs, the page says so and dims the words it shows.
  await p.waitForFunction(() => document.getElementById("status").textContent === "assembling…", { timeout: 5000 });
  assert.equal(await answers(p, () => document.querySelectorAll("#listing.stale").length, 2), 1);
  await changed(p, n);
  const s = await shown(p);
  assert.equal(s.status, "not assembled (stopped after 1 s)" + kOld);
  assert.match(s.reports, /^The assembly was stopped after 1 s, the page's bound for one run; open the page with \?limit=SECONDS after its address to allow it more\.\n$/);
  assert.equal(s.listing, good.listing);
  assert.deepEqual(await p.$$eval("#listing.stale, #image.stale", (e) => e.length), 2);
  await shot(p, "stopped.png");
  // A fresh worker assembles the next change.
  await setSource(p, decoder[1]);
  assert.equal((await shown(p)).status, kDecoderStatus);
  await p.close();

  // A change while a long run goes on is assembled by a fresh worker half
  // a second into the run, not after the run (about ten seconds) or the
  // bound.
  const q = await openPage(origin + "/?limit=60");
  await setSource(q, slow, false);
  await q.waitForFunction(() => document.getElementById("status").textContent === "assembling…", { timeout: 5000 });
  const m = await runCount(q);
  await q.evaluate((t) => {
    const s = document.getElementById("source");
    s.value = t;
    s.dispatchEvent(new Event("input"));
  }, decoder[1]);
  await q.waitForFunction((k) => Number(document.body.dataset.runs) > k, { timeout: 3000 }, m);
  assert.equal((await shown(q)).status, kDecoderStatus);
  await q.close();
});

test("a share link that cannot be read says why, and the example is shown", async () => {
  const decoder = example("decoder.asm"), bits = example("bits.asm");
  const packed = (bytes) => zlib.deflateRawSync(bytes).toString("base64url");
  const cases = [
    ["abc$def", "a character that is not of base64url: the link was changed"],
    ["abcde", "not base64: the link was cut short or changed"],
    ["AAAAAAAAAA", "its data does not decompress: the link was cut short or changed"],
    [packed(Buffer.from([0x7b, 0xff, 0xfe])), "its data is not UTF-8 text"],
    [packed(Buffer.from('{"files": [')), "its data is not JSON"],
    [packed(Buffer.from('{"files": []}')), "its data holds no list of files"],
    [packed(Buffer.from('{"files": [["a.asm", 3]]}')), "its data holds no list of files"],
    [packed(Buffer.alloc(17 << 20, 0x20)), "its files would be more than 16 MB"],
  ];
  for (const [data, why] of cases) {
    const p = await openPage(`${origin}/#s=${data}`);
    assert.equal(await p.$eval("#share-out", (e) => e.textContent),
      `This link holds no source that the page can read (${why}); the example is shown instead.`, data.slice(0, 40));
    const s = await shown(p);
    assert.deepEqual(s.tabs, [decoder[0], bits[0]]);
    assert.equal(s.status, kDecoderStatus);
    await p.close();
  }
});

test("the page opened from the disk works as served", async () => {
  const home = "file://" + pageDir + "/";
  const p = await openPage(home + "index.html", home);
  const ref = veskasm(exampleFiles(), "examples/decoder.asm");
  const s = await shown(p);
  assert.equal(s.listing, ref.sym.toString("utf8"));
  assert.equal(s.image, ref.bin.toString("utf8"));
  await p.close();
});

test("the page sends no request but to its own server", async () => {
  assert.deepEqual(outside, []);
  const sizes = ["vesk.js", "app.js", "examples.js", "index.html", "style.css"].map((f) => {
    const b = fs.readFileSync(path.join(pageDir, f));
    return `${f} ${b.length} bytes (${zlib.gzipSync(b, { level: 9 }).length} gzipped)`;
  });
  console.log("# download: " + sizes.join(", "));
});

// The files of the page as they stand, and its state of a share link.
const tabNames = (p) => p.$$eval("#tabs [role=tab]", (b) => b.map((e) => e.textContent));
// The caret put on a line of the open file, as a click there would.
async function caretOn(p, line) {
  await p.evaluate((l) => {
    const s = document.getElementById("source");
    const lines = s.value.split("\n");
    let at = 0;
    for (let i = 0; i < l - 1; i++) at += lines[i].length + 1;
    s.focus();
    s.setSelectionRange(at, at);
    s.dispatchEvent(new Event("keyup"));
  }, line);
}

test("the source is coloured by the language's rules, a class per kind of token", async () => {
  const src = [
    "; a comment line",
    "#DEFINE SIZE = $10",
    "#MACRO TWICE x",
    "\tR1 = x",
    "\tR1 = x",
    "#ENDMACRO",
    "#IFDEF NOPE",
    "\tNOP",
    "#ENDIF",
    "start:\tR2 = SIZE + 3\t; the rest of a line",
    ".loop:\tJUMP .loop",
    "\tTWICE 5",
    "\t.WORD start",
    "",
  ].join("\n");
  assert.equal(veskasm([["examples/decoder.asm", src]], "examples/decoder.asm").status, 0);
  await setSource(page, src);
  const tokens = await page.$$eval("#colour-lines span", (s) => s.map((e) => [e.className, e.textContent]));
  const of = (kind) => tokens.filter(([c]) => c === "t-" + kind).map(([, t]) => t);
  assert.deepEqual(of("comment"), ["; a comment line", "; the rest of a line"]);
  assert.deepEqual(of("directive"), ["#DEFINE", "#MACRO", "#ENDMACRO", "#IFDEF", "#ENDIF"]);
  assert.deepEqual(of("macro"), ["TWICE", "TWICE"]);
  assert.deepEqual(of("register"), ["R1", "R1", "R2"]);
  assert.deepEqual(of("number"), ["$10", "3", "5"]);
  assert.deepEqual(of("label"), ["start:"]);
  assert.deepEqual(of("local"), [".loop:", ".loop"]);
  assert.deepEqual(of("keyword"), ["JUMP", ".WORD"]);
  assert.deepEqual(of("skipped"), ["\tNOP"]);
  // The coloured text is the source's, line for line.
  const text = await page.$eval("#colour-lines", (e) => e.textContent);
  assert.equal(text, src + "\n");
  await shot(page, "colours.png");
  await setSource(page, example("decoder.asm")[1]);
});

// The colours the page shows, line by line: each token as [kind text],
// the text between them as it stands.
const colouredLines = (p) => p.$eval("#colour-lines", (box) => {
  const lines = [""];
  for (const n of box.childNodes) {
    const kind = n.nodeType === 1 ? n.className.replace(/^t-/, "") : "";
    n.textContent.split("\n").forEach((part, i) => {
      if (i > 0) lines.push("");
      if (part) lines[lines.length - 1] += kind ? `[${kind} ${part}]` : part;
    });
  }
  return lines.slice(0, -1);
});

test("every kind of token keeps its colour, line for line", async () => {
  const cases = [
    ["; every kind of token the page colours", "[comment ; every kind of token the page colours]"],
    ["#DEFINE SIZE = $10\t; a define", "[directive #DEFINE] [name SIZE] = [number $10]\t[comment ; a define]"],
    ["#INCLUDE examples/bits", "[directive #INCLUDE] [name examples/bits]"],
    ["#MACRO TWICE x", "[directive #MACRO] [macro TWICE] [name x]"],
    ["\tR1 = x", "\t[register R1] = [name x]"],
    ["#ENDMACRO", "[directive #ENDMACRO]"],
    ["#REPEAT 2, k", "[directive #REPEAT] [number 2], [name k]"],
    ["\tNOP", "\t[keyword NOP]"],
    ["#ENDREPEAT", "[directive #ENDREPEAT]"],
    ["#IFDEF NOPE", "[directive #IFDEF] [name NOPE]"],
    ["\tNOP", "[skipped \tNOP]"],
    ["#ELIF SIZE", "[directive #ELIF] [name SIZE]"],
    ["\tR0 = SIZE", "\t[register R0] = [name SIZE]"],
    ["#ELSE", "[directive #ELSE]"],
    ["\tNOP", "[skipped \tNOP]"],
    ["#endif", "[directive #endif]"],
    ["#ASSERT SIZE", "[directive #ASSERT] [name SIZE]"],
    ["start:\tR2 = SIZE + 3\t; the rest of a line",
      "[label start:]\t[register R2] = [name SIZE] + [number 3]\t[comment ; the rest of a line]"],
    [".loop:\tJUMP .loop", "[local .loop:]\t[keyword JUMP] [local .loop]"],
    ["\tTWICE 5", "\t[macro TWICE] [number 5]"],
    ["\tG0 = G0 XOR G1", "\t[register G0] = [register G0] [operator XOR] [register G1]"],
    ["\tG1 = MEM(SP - 1)", "\t[register G1] = [keyword MEM]([register SP] - [number 1])"],
    ["\tR3++", "\t[register R3]++"],
    ["\tJUMPLZ start.loop", "\t[keyword JUMPLZ] [name start][local .loop]"],
    ["\t.WORD start", "\t[keyword .WORD] [name start]"],
    ["\t.word 7", "\t[keyword .word] [number 7]"],
    ["#SET ADDRESS = $70", "[directive #SET ADDRESS] = [number $70]"],
    ["codes:", "[label codes:]"],
    ["#HUFFTABLE", "[directive #HUFFTABLE]"],
    ["\tJUMPNODE (1, n0)", "\t[keyword JUMPNODE] ([number 1], [name n0])"],
    ["n0:\tENDNODE (1, 0, 1)", "[label n0:]\t[keyword ENDNODE] ([number 1], [number 0], [number 1])"],
  ];
  const src = cases.map(([line]) => line).join("\n") + "\n";
  const files = exampleFiles().map(([name, text]) => [name, name === "examples/decoder.asm" ? src : text]);
  assert.equal(veskasm(files, "examples/decoder.asm").status, 0);
  await setSource(page, src);
  assert.deepEqual(await colouredLines(page), [...cases.map(([, colours]) => colours), ""]);
  await setSource(page, example("decoder.asm")[1]);
});

test("the colours take the scanner's classes of characters and its words of column 1", async () => {
  const cases = [
    ["\tR1 = $ff", "\t[register R1] = [number $ff]"],  // hex digits in lower case
    ["\tR1 = $Fe + $g", "\t[register R1] = [number $Fe] + $[name g]"],
    // NUL is in no class (the view's HTML keeps no NUL).
    ["\tR1 = A\0B", "\t[register R1] = [name A][name B]"],
    ["\tR1 = prix€ + café", "\t[register R1] = [name prix€] + [name café]"],
    ["#INCLUDE:", "[label #INCLUDE:]"],
    ["#IFX", "[name #IFX]"],
    ["#SET\tADDRESS = 1", "[name #SET]\t[name ADDRESS] = [number 1]"],
    ["#SET   ADDRESS = 1", "[directive #SET   ADDRESS] = [number 1]"],
    [".WORDX:", "[keyword .WORD][name X]:"],
    // The include file name runs to a blank, ";" and all.
    ["#INCLUDE a;b", "[directive #INCLUDE] [name a;b]"],
    ["#include\ta;b R1 ;c", "[directive #include]\t[name a;b] R1 [comment ;c]"],
    ["#INCLUDE ;c", "[directive #INCLUDE] [comment ;c]"],
    ["#INCLUDEcafé;", "[directive #INCLUDE][name café;]"],
    ["#INCLUDE", "[directive #INCLUDE]"],
  ];
  await setSource(page, cases.map(([line]) => line).join("\n") + "\n");
  assert.deepEqual(await colouredLines(page), [...cases.map(([, colours]) => colours), ""]);
  await setSource(page, example("decoder.asm")[1]);
});

test("-D, --strict and the reports' format are veskasm's, and a share link keeps them", async () => {
  const src = "#IFDEF FAST\n\tR1 = 1\n#ELSE\n\tR1 = 2\n#ENDIF\n\tR2 = SIZE\n";
  const opts = ["-D", "FAST", "-D", "SIZE=$20"];
  const ref = veskasm([["examples/decoder.asm", src]], "examples/decoder.asm", opts);
  const plain = veskasm([["examples/decoder.asm", src]], "examples/decoder.asm");
  assert.equal(ref.status, 0, ref.stderr);
  assert.notEqual(ref.bin.toString(), plain.bin.toString());
  await setSource(page, src);
  assert.equal((await shown(page)).image, plain.bin.toString("utf8"));
  let n = await runCount(page);
  await page.$eval("#defines", (e) => {
    e.value = "FAST -DSIZE=$20";
    e.dispatchEvent(new Event("input"));
  });
  await changed(page, n);
  assert.equal((await shown(page)).image, ref.bin.toString("utf8"));
  assert.equal((await shown(page)).listing, ref.sym.toString("utf8"));
  // An error in the gnu format, with --strict.
  const bad = src + "\tR3 = 1 +\n";
  const gnu = veskasm([["examples/decoder.asm", bad]], "examples/decoder.asm", [...opts, "--strict", "--diagnostics-format", "gnu"]);
  n = await runCount(page);
  await page.click("#strict");
  await changed(page, n);
  n = await runCount(page);
  await page.select("#diagnostics-format", "gnu");
  await changed(page, n);
  await setSource(page, bad);
  assert.equal((await shown(page)).reports, gnu.stderr);
  await setSource(page, src);
  await page.click("#share");
  await page.waitForSelector("#share-link");
  const url = await page.$eval("#share-link", (a) => a.href);
  const other = await openPage(url);
  const s = await shown(other);
  assert.equal(s.image, ref.bin.toString("utf8"));
  assert.deepEqual(await other.evaluate(() => [document.getElementById("defines").value,
    document.getElementById("strict").checked, document.getElementById("diagnostics-format").value]),
  ["FAST -DSIZE=$20", true, "gnu"]);
  await shot(other, "defines.png");
  await other.close();
  n = await runCount(page);
  await page.evaluate(() => {
    document.getElementById("defines").value = "";
    document.getElementById("strict").checked = false;
    document.getElementById("diagnostics-format").value = "classic";
  });
  await page.select("#examples", "examples/decoder.asm");
  await changed(page, n);
});

test("files are renamed, the first one too, added and removed, and a share link keeps them", async () => {
  const main = "#INCLUDE lib\n\tR1 = STEP\n";
  const lib = "#DEFINE STEP = 7\n";
  await setSource(page, main);
  // The first tab renamed: the outputs take its name.
  page.once("dialog", (d) => d.accept("prog"));
  let n = await runCount(page);
  await page.click("#tabs [role=tab]", { count: 2 });
  await changed(page, n);
  assert.deepEqual(await tabNames(page), ["prog.asm", "examples/bits.asm"]);
  assert.equal(await page.$eval("#download-bin", (a) => a.download), "prog.bin");
  // The included file renamed to the name the main source includes.
  page.once("dialog", (d) => d.accept("lib.asm"));
  n = await runCount(page);
  await page.click("#tabs .tab:nth-child(2) [role=tab]", { count: 2 });
  await changed(page, n);
  await page.click("#tabs .tab:nth-child(2) [role=tab]");
  await setSource(page, lib);
  const ref = veskasm([["prog.asm", main], ["lib.asm", lib]], "prog.asm");
  assert.equal(ref.status, 0, ref.stderr);
  let s = await shown(page);
  assert.deepEqual(s.tabs, ["prog.asm", "lib.asm"]);
  assert.equal(s.listing, ref.sym.toString("utf8"));
  // A file added, then removed.
  page.once("dialog", (d) => d.accept("spare"));
  n = await runCount(page);
  await page.click("#new-file");
  await changed(page, n);
  assert.deepEqual(await tabNames(page), ["prog.asm", "lib.asm", "spare.asm"]);
  page.once("dialog", (d) => d.accept());
  n = await runCount(page);
  await page.click("#tabs .tab:nth-child(3) .remove");
  await changed(page, n);
  assert.deepEqual(await tabNames(page), ["prog.asm", "lib.asm"]);
  await shot(page, "rename.png");
  await page.click("#share");
  await page.waitForSelector("#share-link");
  const other = await openPage(await page.$eval("#share-link", (a) => a.href));
  s = await shown(other);
  assert.deepEqual(s.tabs, ["prog.asm", "lib.asm"]);
  assert.equal(s.image, ref.bin.toString("utf8"));
  await other.close();
  // Removing the first makes the next one the main source.
  page.once("dialog", (d) => d.accept());
  n = await runCount(page);
  await page.click("#tabs .tab:nth-child(1) .remove");
  await changed(page, n);
  assert.deepEqual(await tabNames(page), ["lib.asm"]);
  assert.equal(await page.$$eval("#tabs .remove", (x) => x.length), 0);
  n = await runCount(page);
  await page.select("#examples", "examples/decoder.asm");
  await changed(page, n);
});

test("a macro call's line shows its expansion's words, and an error inside marks the call", async () => {
  const src = "#MACRO PAIR a, b\n\tR1 = a\n\tR2 = b\n#ENDMACRO\n\tNOP\n\tPAIR 3, 4\n\tNOP\n";
  const ref = veskasm([["examples/decoder.asm", src]], "examples/decoder.asm");
  assert.equal(ref.status, 0, ref.stderr);
  const words = ref.bin.toString("utf8").split("\n");
  await setSource(page, src);
  await caretOn(page, 6);
  const panel = await page.$$eval("#word .statement", (d) => d.map((e) => [e.dataset.address, e.className, e.textContent]));
  assert.deepEqual(panel.map(([a, c]) => [a, c]), [["1", "statement expanded"], ["2", "statement expanded"]]);
  for (const [a, , text] of panel) {
    const w = words[Number(a)];
    assert.ok(text.includes(w.slice(0, 4) + " " + w.slice(4, 8)), text);
  }
  assert.ok(panel[0][2].startsWith("address 1 ($0001) — of the expansion, examples/decoder.asm line 2"), panel[0][2]);
  assert.match(panel[0][2], /value: 3/);
  assert.match(panel[1][2], /destination register: R2/);
  const marked = await page.$$eval("#listing span.current", (s) => s.length);
  assert.ok(marked >= 2);
  await shot(page, "macro-call.png");
  // The body's line shows its statement of the expansion, as its own.
  await caretOn(page, 2);
  assert.deepEqual(await page.$$eval("#word .statement", (d) => d.map((e) => [e.dataset.address, e.className])),
    [["1", "statement"]]);
  // An error in the body: marked at the body's line and at the call's.
  const bad = src.replace("\tR2 = b", "#ERROR no pairs\n\tR2 = b");
  const err = veskasm([["examples/decoder.asm", bad]], "examples/decoder.asm");
  assert.notEqual(err.status, 0);
  await setSource(page, bad);
  assert.equal((await shown(page)).reports, err.stderr);
  const lines = await page.$$eval("#gutter .mark.error", (m) => m.map((e) => [e.dataset.line, e.classList.contains("call")]));
  assert.deepEqual(lines.sort(), [["3", false], ["7", true]]);
  await shot(page, "macro-error.png");
  await setSource(page, example("decoder.asm")[1]);
});

test("long lines scroll in every pane and the columns widen", async () => {
  const long = "\tR1 = 1" + " ".repeat(30) + "; " + "a long comment ".repeat(20) + "\n";
  await setSource(page, example("decoder.asm")[1] + long);
  // The listing's blocks are laid out in the next frames.
  const over = await page.evaluate(async () => {
    for (let i = 0; i < 3; i++) await new Promise(requestAnimationFrame);
    document.getElementById("listing").lastElementChild.scrollIntoView();
    await new Promise(requestAnimationFrame);
    return ["source", "listing"].map((id) => {
    const e = document.getElementById(id);
    return [getComputedStyle(e).overflowX, e.scrollWidth > e.clientWidth];
    });
  });
  assert.deepEqual(over, [["auto", true], ["auto", true]]);
  const before = await page.$eval("#listing-pane", (e) => e.getBoundingClientRect().width);
  const h = await page.$eval(".splitter[data-at='0']", (e) => {
    const r = e.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  await page.mouse.move(h.x, h.y);
  await page.mouse.down();
  await page.mouse.move(h.x - 200, h.y, { steps: 5 });
  await page.mouse.up();
  const after = await page.$eval("#listing-pane", (e) => e.getBoundingClientRect().width);
  assert.ok(after > before + 150, `${before} -> ${after}`);
  await shot(page, "columns.png");
  await page.evaluate(() => (document.querySelector("main").style.gridTemplateColumns = ""));
  await setSource(page, example("decoder.asm")[1]);
});

// veskprof on the files as the page runs it: veskasm --map, then the
// profiler in the outputs' folder on the same names, with the outputs
// (suffixes) asked for.
const kOutputOptions = { ".report": "--report", ".svg": "--svg", ".flame.svg": "--flame" };
function veskprof(traceName, trace, traceOptions = [], outputs = [".report", ".svg"], files = exampleFiles(),
  main = "examples/decoder.asm") {
  const base = path.basename(main, ".asm");
  const ref = veskasm(files, main, ["--map", `out/${base}.map`]);
  assert.equal(ref.status, 0, ref.stderr);
  const out = path.join(ref.dir, "out");
  fs.writeFileSync(path.join(out, traceName), trace);
  const args = [...traceOptions, "--map", base + ".map"];
  for (const o of outputs) args.push(kOutputOptions[o], base + o);
  const r = spawnSync(path.join(buildDir, "veskprof"), [...args, traceName, base + ".sym", base + ".prof"], { cwd: out });
  const got = { status: r.status, stderr: r.stderr.toString() };
  if (r.status === 0) for (const o of [".prof", ...outputs]) got[o] = fs.readFileSync(path.join(out, base + o), "utf8");
  return got;
}

async function profile(p, name, trace, format) {
  const file = path.join(scratch, name);
  fs.writeFileSync(file, trace);
  await p.select("#trace-format", format);
  const n = await p.evaluate(() => Number(document.body.dataset.profiled || 0));
  await p.evaluate(() => (window.veskProfile = null));
  const input = await p.$("#trace-file");
  await input.uploadFile(file);
  await p.waitForFunction(() => window.veskProfile, { timeout: 30000 });
  return { n, result: await p.evaluate(() => window.veskProfile) };
}

test("a trace's profile on the page is veskprof's, byte for byte, in every trace format, with the flame graph of a full trace", async () => {
  // The decoder's addresses, each a number of times of its own.
  const addresses = [];
  for (let a = 0; a < 121; a++) for (let k = 0; k < (a * 7) % 5; k++) addresses.push(a);
  const u16 = Buffer.alloc(addresses.length * 2);
  addresses.forEach((a, i) => u16.writeUInt16LE(a, i * 2));
  const traces = [
    ["run.trace", "decimal", addresses.join("\n") + "\n", []],
    ["run.hex", "hex", addresses.map((a) => a.toString(16)).join("\n") + "\n", ["--trace-format", "hex"]],
    ["run.u16", "u16le", u16, ["--trace-format", "u16le"]],
  ];
  let last;
  for (const [name, format, trace, options] of traces) {
    last = veskprof(name, trace, options);
    assert.equal(last.status, 0, last.stderr);
    const { result } = await profile(page, name, trace, format);
    assert.equal(result.status, 0, result.stderr);
    assert.deepEqual(Object.keys(result.outputs).sort(), [".prof", ".report", ".svg"]);
    for (const ext of [".prof", ".report", ".svg"]) assert.equal(result.outputs[ext], last[ext], `${name} ${ext}`);
    // No full trace: the flame graph is refused in veskprof's words.
    const flame = veskprof(name, trace, options, [".report", ".svg", ".flame.svg"]);
    assert.equal(flame.status, 1);
    assert.equal(result.missing, flame.stderr);
  }
  // What the page shows: the listing with the samples, the report, the picture.
  assert.equal(await page.$eval("#profile-out pre", (e) => e.textContent), last[".prof"]);
  await shot(page, "profile.png");
  await page.click("#profile-tabs button[data-suffix='.report']");
  assert.equal(await page.$eval("#profile-out pre", (e) => e.textContent), last[".report"]);
  await page.click("#profile-tabs button[data-suffix='.svg']");
  await page.waitForFunction(() => document.querySelector("#profile-out img")?.complete);
  assert.ok(await page.$eval("#profile-out img", (i) => i.naturalWidth > 0));
  await shot(page, "profile-svg.png");
  // A full trace: the flame graph too, veskprof's.
  const prog = "main:\tR0 = 2\n.loop:\tCALL work\n\tR0--\n\tJUMPNZ .loop\n\tRTI\nwork:\tNOP\n\tRTN\n";
  const full = "0 1 5 6 2 3 1 5 6 2 3 4".split(" ").join("\n") + "\n";
  const fullRef = veskprof("prog.trace", full, [], [".report", ".svg", ".flame.svg"], [["prog.asm", prog]], "prog.asm");
  assert.equal(fullRef.status, 0, fullRef.stderr);
  await setSource(page, prog);
  page.once("dialog", (d) => d.accept("prog"));
  let n = await runCount(page);
  await page.click("#tabs [role=tab]", { count: 2 });
  await changed(page, n);
  const { result: fullPage } = await profile(page, "prog.trace", full, "decimal");
  assert.equal(fullPage.status, 0, fullPage.stderr);
  assert.equal(fullPage.missing, "");
  for (const ext of [".prof", ".report", ".svg", ".flame.svg"]) assert.equal(fullPage.outputs[ext], fullRef[ext], ext);
  await page.click("#profile-tabs button[data-suffix='.flame.svg']");
  await page.waitForFunction(() => document.querySelector("#profile-out img")?.complete);
  assert.ok(await page.$eval("#profile-out img", (i) => i.naturalWidth > 0));
  await shot(page, "profile-flame.png");
  n = await runCount(page);
  await page.select("#examples", "examples/decoder.asm");
  await changed(page, n);
  // A binary trace cut inside a word: veskprof's own message.
  const cut = u16.subarray(0, 7);
  const ref = veskprof("cut.u16", cut, ["--trace-format", "u16le"]);
  assert.notEqual(ref.status, 0);
  const { result } = await profile(page, "cut.u16", cut, "u16le");
  assert.equal(result.status, ref.status);
  assert.equal(result.stderr, ref.stderr);
  assert.ok((await page.$eval("#profile-status", (e) => e.textContent)).includes(ref.stderr.trim()));
  await page.select("#trace-format", "decimal");
});

