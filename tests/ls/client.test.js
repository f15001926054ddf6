// A scripted editor: runs veskls through the protocol library that editors
// are built on (vscode-languageserver-protocol over vscode-jsonrpc) and
// checks its answers to a table of requests on the example programs, and
// that it answers while a long assembly runs.
//
//   VESKLS=build/veskls VESKFMT=build/veskfmt VESK_ROOT=. node --test client.test.js
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { pathToFileURL } = require('node:url');
const rpc = require('vscode-jsonrpc/node');
const lsp = require('vscode-languageserver-protocol');

const root = process.env.VESK_ROOT;
const server = process.env.VESKLS;

// A workspace with the examples: the include in decoder.asm names
// examples/bits relative to the root.
function workspace() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'veskls-'));
  fs.mkdirSync(path.join(dir, 'examples'));
  for (const f of ['decoder.asm', 'bits.asm'])
    fs.copyFileSync(path.join(root, 'examples', f), path.join(dir, 'examples', f));
  return dir;
}

function start(dir) {
  const proc = spawn(server, [], { cwd: dir, stdio: ['pipe', 'pipe', 'inherit'] });
  const conn = rpc.createMessageConnection(
    new rpc.StreamMessageReader(proc.stdout), new rpc.StreamMessageWriter(proc.stdin));
  const diagnostics = new Map();   // uri -> last diagnostics
  const waiters = [];
  conn.onNotification(lsp.PublishDiagnosticsNotification.type, (p) => {
    diagnostics.set(p.uri, p.diagnostics);
    for (const w of waiters.splice(0)) w();
  });
  conn.listen();
  // Resolves once a publication for uri satisfies ok.
  const published = (uri, ok) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no diagnostics for ' + uri)), 10000);
    const check = () => {
      const d = diagnostics.get(uri);
      if (d && ok(d)) { clearTimeout(timer); resolve(d); } else waiters.push(check);
    };
    check();
  });
  return { proc, conn, diagnostics, published };
}

const uriOf = (dir, name) => pathToFileURL(path.join(dir, name)).href;

// The position of the first occurrence of needle (plus offset characters).
function at(text, needle, offset = 0) {
  const lines = text.split('\n');
  for (let i = 0; i < lines.length; ++i) {
    const c = lines[i].indexOf(needle);
    if (c >= 0) return { line: i, character: c + offset };
  }
  throw new Error('not found: ' + needle);
}

test('a table of requests on the examples', async () => {
  const dir = workspace();
  const s = start(dir);
  const decoderUri = uriOf(dir, 'examples/decoder.asm');
  const bitsUri = uriOf(dir, 'examples/bits.asm');
  const decoder = fs.readFileSync(path.join(dir, 'examples/decoder.asm'), 'utf8');
  const bits = fs.readFileSync(path.join(dir, 'examples/bits.asm'), 'utf8');
  try {
    const init = await s.conn.sendRequest(lsp.InitializeRequest.type, {
      processId: process.pid, rootUri: pathToFileURL(dir).href, capabilities: {},
    });
    for (const cap of ['hoverProvider', 'definitionProvider', 'referencesProvider',
      'documentSymbolProvider', 'workspaceSymbolProvider'])
      assert.ok(init.capabilities[cap], cap);
    assert.ok(init.capabilities.renameProvider.prepareProvider);
    assert.deepStrictEqual(init.capabilities.signatureHelpProvider.triggerCharacters, [' ', ',']);
    await s.conn.sendNotification(lsp.InitializedNotification.type, {});

    // Open both; bits.asm is included by decoder.asm, so its findings come
    // from decoder's assembly (it is no main of its own).
    for (const [uri, text] of [[bitsUri, bits], [decoderUri, decoder]])
      await s.conn.sendNotification(lsp.DidOpenTextDocumentNotification.type,
        { textDocument: { uri, languageId: 'vesk', version: 1, text } });
    assert.deepStrictEqual(await s.published(decoderUri, () => true), []);

    const td = (uri) => ({ textDocument: { uri } });
    const req = (type, uri, pos, extra = {}) =>
      s.conn.sendRequest(type, { ...td(uri), position: pos, ...extra });

    const waitUri = uriOf(dir, 'wait.asm');
    const waitText = '#MACRO GETBITS dst, n\n        dst = n\n.wait:  JUMPNZ .wait\n#ENDMACRO\n' +
      'start:\n        GETBITS G0, 3\n        GETBITS G1, 4\n        JUMP start\n';
    const table = [
      ['hover on a statement: address and fields',
        () => req(lsp.HoverRequest.type, decoderUri, at(decoder, 'SR = 0', 3)),
        (r) => {
          assert.match(r.contents.value, /\*\*address 4\*\* \(\$4\)/);
          assert.match(r.contents.value, /`1110 1011 00000000` Rd = imm/);
          assert.match(r.contents.value, /dddd destination register: SR/);
          assert.match(r.contents.value, /vvvvvvvv value: 0/);
        }],
      ['hover on a define: value and where',
        () => req(lsp.HoverRequest.type, decoderUri, at(decoder, 'R4 = OUTBUF', 6)),
        (r) => {
          assert.match(r.contents.value, /\*\*OUTBUF\*\*: define, value 128 \(\$80\)/);
          assert.match(r.contents.value, /examples\/decoder\.asm line 18/);
        }],
      ['hover on a label of the included file',
        () => req(lsp.HoverRequest.type, decoderUri, at(decoder, 'LCALL header', 7)),
        (r) => assert.match(r.contents.value, /\*\*header\*\*: label, value \d+ .*\n\ndefined in examples\/bits\.asm line 12/)],
      ['hover on a register: one line',
        () => req(lsp.HoverRequest.type, decoderUri, at(decoder, 'R4 = OUTBUF', 1)),
        (r) => assert.strictEqual(r.contents.value, 'R4: register number 6.')],
      ['hover on a mnemonic: one line, then the statement it starts',
        () => req(lsp.HoverRequest.type, decoderUri, at(decoder, 'RESETFIFO', 2)),
        (r) => assert.match(r.contents.value,
          /^RESETFIFO: resets the input FIFO\.\n\n---\n\n\*\*address 2\*\* \(\$2\)\n\n`1111110110000000` RESETFIFO\n/)],
      ['hover on a table node: its fields',
        () => req(lsp.HoverRequest.type, decoderUri, at(decoder, 'JUMPNODE (1, n0)', 3)),
        (r) => {
          assert.match(r.contents.value, /- `1` node kind \(1 jump, 0 end\)\n- `\d\d` kk k - 1: k = \d\n- `\d{13}` t{13} target, words after the table start: \d+\n/);
        }],
      ['no hover in a comment',
        () => req(lsp.HoverRequest.type, decoderUri, at(decoder, '; output pointer', 3)),
        (r) => assert.strictEqual(r, null)],
      ['hover in an included file comes from its main source',
        () => req(lsp.HoverRequest.type, bitsUri, at(bits, 'MEM(ticks) = G1', 11)),
        (r) => assert.match(r.contents.value, /`1101 1100 1 0 \d{6}` MEM\(Rb \+ imm\) = Gs/)],
      ['definition across the include',
        () => req(lsp.DefinitionRequest.type, decoderUri, at(decoder, 'CALL getbits', 6)),
        (r) => assert.deepStrictEqual(r, { uri: bitsUri, range: {
          start: at(bits, 'getbits:'), end: at(bits, 'getbits:', 7) } })],
      ['definition of a define',
        () => req(lsp.DefinitionRequest.type, bitsUri, at(bits, 'READFIFO ( HDRBITS', 12)),
        (r) => assert.deepStrictEqual(r.range.start, at(bits, 'HDRBITS =', 0))],
      ['references with the declaration',
        () => req(lsp.ReferencesRequest.type, bitsUri, at(bits, 'G1 = MEM(ticks)', 10),
          { context: { includeDeclaration: true } }),
        (r) => {
          assert.strictEqual(r.length, 3);
          assert.ok(r.every((l) => l.uri === bitsUri));
        }],
      ['prepare rename',
        () => req(lsp.PrepareRenameRequest.type, bitsUri, at(bits, 'ticks:', 2)),
        (r) => assert.deepStrictEqual(r, { range: { start: at(bits, 'ticks:'), end: at(bits, 'ticks:', 5) },
          placeholder: 'ticks' })],
      ['rename across the include tree',
        () => req(lsp.RenameRequest.type, decoderUri, at(decoder, 'CALL getbits', 6), { newName: 'fetch' }),
        (r) => {
          assert.deepStrictEqual(Object.keys(r.changes).sort(), [bitsUri, decoderUri].sort());
          assert.ok(r.changes[bitsUri].some((e) => e.newText === 'fetch' &&
            e.range.start.line === at(bits, 'getbits:').line));
          assert.ok(r.changes[decoderUri].length >= 1);
        }],
      ['rename refuses a name that is taken',
        () => req(lsp.RenameRequest.type, decoderUri, at(decoder, 'CALL getbits', 6), { newName: 'header' })
          .then(() => 'accepted', (e) => e),
        (e) => { assert.ok(e instanceof rpc.ResponseError); assert.match(e.message, /taken/); }],
      ['rename refuses a register name',
        () => req(lsp.RenameRequest.type, decoderUri, at(decoder, 'CALL getbits', 6), { newName: 'R0' })
          .then(() => 'accepted', (e) => e),
        (e) => { assert.ok(e instanceof rpc.ResponseError); assert.match(e.message, /not a valid/); }],
      ['rename refuses a name with a blank',
        () => req(lsp.RenameRequest.type, decoderUri, at(decoder, 'CALL getbits', 6), { newName: 'a b' })
          .then(() => 'accepted', (e) => e),
        (e) => assert.match(e.message, /not a valid/)],
      ['document symbols: labels, defines, the table',
        () => s.conn.sendRequest(lsp.DocumentSymbolRequest.type, td(decoderUri)),
        (r) => {
          const names = r.map((x) => x.name);
          for (const n of ['OUTBUF', 'reset', 'decode', 'codes', '#HUFFTABLE codes'])
            assert.ok(names.includes(n), n);
          assert.ok(!names.includes('getbits'));   // that one is bits.asm's
          assert.strictEqual(r.find((x) => x.name === 'OUTBUF').kind, lsp.SymbolKind.Constant);
        }],
      ['document symbols of the included file',
        () => s.conn.sendRequest(lsp.DocumentSymbolRequest.type, td(bitsUri)),
        (r) => assert.deepStrictEqual(r.map((x) => x.name),
          ['HDRBITS', 'header', 'getbits', 'irq', 'ticks'])],
      ['workspace symbols',
        () => s.conn.sendRequest(lsp.WorkspaceSymbolRequest.type, { query: 'bits' }),
        (r) => assert.deepStrictEqual(r.map((x) => x.name).sort(), ['HDRBITS', 'LITBITS', 'getbits'])],
      ['completion: mnemonics, registers, directives, names in scope',
        () => req(lsp.CompletionRequest.type, decoderUri, at(decoder, 'SR = 0')),
        (r) => {
          const labels = r.items.map((i) => i.label);
          for (const l of ['NOP', 'READFIFO', 'R0', 'FIFO', '#INCLUDE', '.WORD', 'getbits', 'OUTBUF'])
            assert.ok(labels.includes(l), l);
        }],
      ['signature help on a macro call: the argument after the comma',
        async () => {
          const uri = uriOf(dir, 'put.asm');
          await s.conn.sendNotification(lsp.DidOpenTextDocumentNotification.type, { textDocument:
            { uri, languageId: 'vesk', version: 1, text: '#MACRO PUT a, b\n\t.WORD a\n\t.WORD b\n#ENDMACRO\n\tPUT 1, 2\n' } });
          return req(lsp.SignatureHelpRequest.type, uri, { line: 4, character: 8 });
        },
        (r) => {
          assert.strictEqual(r.signatures[0].label, 'PUT a, b');
          assert.deepStrictEqual(r.signatures[0].parameters.map((p) => p.label), [[4, 5], [7, 8]]);
          assert.strictEqual(r.activeParameter, 1);
        }],
      // A macro with a local label, called twice: its names GETBITS[1].wait
      // and GETBITS[2].wait cannot be written.
      ['completion in a macro body: the local label as the body writes it',
        async () => {
          await s.conn.sendNotification(lsp.DidOpenTextDocumentNotification.type, { textDocument:
            { uri: waitUri, languageId: 'vesk', version: 1, text: waitText } });
          return req(lsp.CompletionRequest.type, waitUri, at(waitText, 'JUMPNZ .wait', 7));
        },
        (r) => {
          const labels = r.items.map((i) => i.label);
          assert.ok(labels.includes('.wait'), labels);
          assert.ok(!labels.some((l) => l.includes('[')), labels);
        }],
      ['completion outside the body offers no expansion\'s name',
        () => req(lsp.CompletionRequest.type, waitUri, at(waitText, 'JUMP start', 5)),
        (r) => {
          const labels = r.items.map((i) => i.label);
          assert.ok(labels.includes('start') && labels.includes('GETBITS'), labels);
          assert.ok(!labels.some((l) => l.includes('[') || l === '.wait'), labels);
        }],
      ['hover on a local label of a body: every expansion',
        () => req(lsp.HoverRequest.type, waitUri, at(waitText, 'JUMPNZ .wait', 8)),
        (r) => {
          assert.match(r.contents.value, /local label of each expansion of GETBITS, 2 expansions/);
          assert.match(r.contents.value, /GETBITS\[1\]\.wait`: value 1 /);
          assert.match(r.contents.value, /GETBITS\[2\]\.wait`: value 3 /);
        }],
      ['hover on a statement of a body: the words of every expansion',
        () => req(lsp.HoverRequest.type, waitUri, at(waitText, 'dst = n', 1)),
        (r) => {
          assert.match(r.contents.value, /^2 expansions:/);
          assert.match(r.contents.value, /expanded from wait\.asm line 6\*: \*\*address 0\*\*/);
          assert.match(r.contents.value, /expanded from wait\.asm line 7\*: \*\*address 2\*\*/);
        }],
    ];
    for (const [what, ask, check] of table) {
      const answer = await ask();
      try { check(answer); } catch (e) { e.message = what + ': ' + e.message; throw e; }
    }

    // An unsaved buffer of the included file, with an error: the main
    // source reads the buffer, not the disk, and the error lands in bits.asm.
    const broken = bits.replace('SHIFTFIFO ( R6 )', 'SHIFTFIFO ( 16 )');
    await s.conn.sendNotification(lsp.DidChangeTextDocumentNotification.type,
      { textDocument: { uri: bitsUri, version: 2 }, contentChanges: [{ text: broken }] });
    const d = await s.published(bitsUri, (x) => x.length > 0);
    assert.strictEqual(d.length, 1);
    assert.strictEqual(d[0].message, 'Immediate value out of range [0;15]\nImmediate value (16) illegal in popfifo');
    assert.strictEqual(d[0].severity, lsp.DiagnosticSeverity.Error);
    // The check runs once the statement's last token is read: its caret,
    // and so the range, stands under the ")".
    const where = at(broken, 'SHIFTFIFO ( 16 )', 15);
    assert.deepStrictEqual(d[0].range, { start: where, end: { line: where.line, character: where.character + 1 } });
    assert.strictEqual(fs.readFileSync(path.join(dir, 'examples/bits.asm'), 'utf8'), bits);
    // A warning too, with its place; then both fixed: cleared.
    await s.conn.sendNotification(lsp.DidChangeTextDocumentNotification.type,
      { textDocument: { uri: bitsUri, version: 3 }, contentChanges: [{ text: bits.replace('READFIFO ( HDRBITS )', 'READFIFO ( HDRBIT )') }] });
    const w = await s.published(bitsUri, (x) => x.length === 1 && x[0].severity === lsp.DiagnosticSeverity.Warning);
    assert.strictEqual(w[0].message, "Could not find label 'HDRBIT'; did you mean 'HDRBITS'?");
    await s.conn.sendNotification(lsp.DidChangeTextDocumentNotification.type,
      { textDocument: { uri: bitsUri, version: 4 }, contentChanges: [{ text: bits }] });
    await s.published(bitsUri, (x) => x.length === 0);

    // Rename through the buffer's current text.
    await s.conn.sendNotification(lsp.DidCloseTextDocumentNotification.type, td(bitsUri));
    const r = await req(lsp.DefinitionRequest.type, decoderUri, at(decoder, 'LCALL header', 7));
    assert.strictEqual(r.uri, bitsUri);

    await s.conn.sendRequest(lsp.ShutdownRequest.type);
    await s.conn.sendNotification(lsp.ExitNotification.type);
    const code = await new Promise((resolve) => s.proc.on('exit', resolve));
    assert.strictEqual(code, 0);
  } finally {
    s.proc.kill();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// The promise's value, or a failure once ms have passed.
function within(ms, what, promise) {
    let timer;
    const late = new Promise((resolve, reject) => {
        timer = setTimeout(() => reject(new Error(what + ': no answer within ' + ms + ' ms')), ms);
    });
    return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

test('requests are answered while a long assembly runs', async () => {
    const dir = workspace();
    const s = start(dir);
    const uri = uriOf(dir, 'long.asm');
    // 9.2 million statements: seconds for each pass, never waited for.
    const long =
        'start:\tNOP\n#REPEAT 65536\n#REPEAT 140\n  .WORD 1+2+3+4+5+6+7+8\n#ENDREPEAT\n#ENDREPEAT\n';
    try {
        await s.conn.sendRequest(lsp.InitializeRequest.type, {
            processId: process.pid,
            rootUri: pathToFileURL(dir).href,
            capabilities: {},
        });
        await s.conn.sendNotification(lsp.InitializedNotification.type, {});
        await s.conn.sendNotification(
            lsp.DidOpenTextDocumentNotification.type,
            {textDocument: {uri, languageId: 'vesk', version: 1, text: 'start:\tNOP\n'}});
        await s.published(uri, () => true);
        await s.conn.sendNotification(
            lsp.DidChangeTextDocumentNotification.type,
            {textDocument: {uri, version: 2}, contentChanges: [{text: long}]});
        const hover = {textDocument: {uri}, position: {line: 0, character: 1}};
        // From the last finished assembly, that of version 1.
        const h = await within(5000, 'hover', s.conn.sendRequest(lsp.HoverRequest.type, hover));
        assert.match(h.contents.value, /\*\*start\*\*: label, value 0/);
        // Formatting edits the document as it is now (version 2), not the
        // text of the analysis that answered the hover.
        const edits = await within(5000, 'formatting', s.conn.sendRequest(
            lsp.DocumentFormattingRequest.type,
            {textDocument: {uri}, options: {tabSize: 8, insertSpaces: false}}));
        assert.deepStrictEqual(
            edits.map((e) => [e.range.start.line, e.newText]), [[3, '\t.WORD 1+2+3+4+5+6+7+8']]);
        // A cancelled request gets its answer at once.
        const cancel = new rpc.CancellationTokenSource();
        const cancelled = s.conn.sendRequest(lsp.HoverRequest.type, hover, cancel.token)
                              .then(() => 'answered', (e) => e);
        cancel.cancel();
        const e = await within(5000, 'cancelled hover', cancelled);
        assert.ok(e instanceof rpc.ResponseError, String(e));
        assert.strictEqual(e.code, lsp.LSPErrorCodes.RequestCancelled);
        // The change after it stops the long assembly and is published.
        await s.conn.sendNotification(lsp.DidChangeTextDocumentNotification.type, {
            textDocument: {uri, version: 3},
            contentChanges: [{text: 'start:\tNOP\n\tR0 = 300\n'}]
        });
        const d = await within(5000, 'diagnostics', s.published(uri, (x) => x.length === 1));
        assert.strictEqual(d[0].range.start.line, 1);
        // Shutdown answered while another long assembly runs; exit ends it.
        await s.conn.sendNotification(
            lsp.DidChangeTextDocumentNotification.type,
            {textDocument: {uri, version: 4}, contentChanges: [{text: long}]});
        await within(5000, 'shutdown', s.conn.sendRequest(lsp.ShutdownRequest.type));
        await s.conn.sendNotification(lsp.ExitNotification.type);
        const code =
            await within(5000, 'exit', new Promise((resolve) => s.proc.on('exit', resolve)));
        assert.strictEqual(code, 0);
    } finally {
        s.proc.kill();
        fs.rmSync(dir, {recursive: true, force: true});
    }
});

test('a malformed message gets an error response and the server goes on', async () => {
  const dir = workspace();
  const proc = spawn(server, [], { cwd: dir, stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  proc.stdout.on('data', (b) => { out += b.toString('utf8'); });
  const frame = (body) => 'Content-Length: ' + Buffer.byteLength(body) + '\r\n\r\n' + body;
  const until = (re) => new Promise((resolve, reject) => {
    const timeout = setTimeout(() => { clearInterval(timer); reject(new Error('no ' + re + ' in ' + out)); }, 10000);
    const timer = setInterval(() => {
      const m = out.match(re);
      if (m) { clearInterval(timer); clearTimeout(timeout); resolve(m); }
    }, 10);
  });
  try {
    proc.stdin.write(frame(JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize',
      params: { rootUri: pathToFileURL(dir).href, capabilities: {} } })));
    await until(/"id":1,/);
    proc.stdin.write(frame('{"jsonrpc": "2.0", "id": 2, "method": '));
    await until(/"error":\{"code":-32700/);
    proc.stdin.write('Content-Length: many\r\n\r\n');
    proc.stdin.write(frame(JSON.stringify({ jsonrpc: '2.0', id: 3, method: 'workspace/symbol', params: { query: '' } })));
    await until(/"id":3,"jsonrpc":"2.0","result":\[\]/);
    assert.strictEqual(out.match(/-32700/g).length, 2);
  } finally {
    proc.kill();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// A program with one of each kind of word, a branch not taken (lines 14
// and 15), a macro (2 to 6), a repetition (17 to 19) and calls between
// routines (start, helper, leaf), with lines to format (1, 10, 20).
const FEATURES = fs.readFileSync(path.join(root, 'tests/ls/features.asm'), 'utf8');

// The text with a list of text edits made (positions in UTF-16 units).
function applyEdits(text, edits) {
  const starts = [0];
  for (let i = 0; i < text.length; ++i) if (text[i] === '\n') starts.push(i + 1);
  const offset = (p) => p.line >= starts.length ? text.length : Math.min(starts[p.line] + p.character, text.length);
  const sorted = [...edits].sort((a, b) => offset(b.range.start) - offset(a.range.start));
  for (const e of sorted) text = text.slice(0, offset(e.range.start)) + e.newText + text.slice(offset(e.range.end));
  return text;
}

const veskfmt = (args, cwd) => spawnSync(process.env.VESKFMT, args, { cwd, encoding: 'utf8' });

test('semantic tokens, formatting, inlay hints, call hierarchy and quick fixes', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'veskls-'));
  const s = start(dir);
  const td = (uri) => ({ textDocument: { uri } });
  const open = async (name, text) => {
    const uri = uriOf(dir, name);
    fs.writeFileSync(path.join(dir, name), text);
    await s.conn.sendNotification(lsp.DidOpenTextDocumentNotification.type,
      { textDocument: { uri, languageId: 'vesk', version: 1, text } });
    return uri;
  };
  try {
    const init = await s.conn.sendRequest(lsp.InitializeRequest.type, {
      processId: process.pid, rootUri: pathToFileURL(dir).href, capabilities: {},
    });
    const caps = init.capabilities;
    assert.ok(caps.semanticTokensProvider.full && caps.semanticTokensProvider.range);
    for (const cap of ['documentFormattingProvider', 'documentRangeFormattingProvider', 'inlayHintProvider',
      'callHierarchyProvider'])
      assert.ok(caps[cap], cap);
    assert.deepStrictEqual(caps.codeActionProvider.codeActionKinds, ['quickfix']);
    await s.conn.sendNotification(lsp.InitializedNotification.type, {});
    const uri = await open('features.asm', FEATURES);
    // The branch not taken is no diagnostic (semantic tokens grey it).
    assert.deepStrictEqual(await s.published(uri, () => true), []);

    // Semantic tokens: decoded with the legend, each as its text.
    const { tokenTypes, tokenModifiers } = caps.semanticTokensProvider.legend;
    const lines = FEATURES.split('\n');
    const decode = (data) => {
      const out = [];
      let line = 0, ch = 0;
      for (let i = 0; i < data.length; i += 5) {
        line += data[i];
        ch = data[i] === 0 ? ch + data[i + 1] : data[i + 1];
        out.push({ line, text: lines[line].substr(ch, data[i + 2]), type: tokenTypes[data[i + 3]],
          modifiers: tokenModifiers.filter((_, k) => data[i + 4] & (1 << k)) });
      }
      return out;
    };
    const full = decode((await s.conn.sendRequest(lsp.SemanticTokensRequest.type, td(uri))).data);
    const kind = (line, text) => {
      const t = full.find((x) => x.line === line && x.text === text);
      return t ? [t.type, ...t.modifiers].join(' ') : 'none';
    };
    const kinds = [
      [7, 'start', 'label declaration'], [9, '.loop', 'localLabel declaration'], [12, '.loop', 'localLabel'],
      [8, 'helper', 'label'], [1, 'WIDTH', 'define declaration'], [7, 'WIDTH', 'define'],
      [2, 'GETBITS', 'macro declaration'], [7, 'GETBITS', 'macro'], [2, 'reg', 'parameter declaration'],
      [5, 'reg', 'parameter'], [5, 'count', 'parameter'], [17, 'i', 'parameter declaration'], [18, 'i', 'parameter'],
      [7, 'R1', 'register'], [3, 'G0', 'register'], [1, '#DEFINE', 'directive'], [13, '#IF', 'directive'],
      [9, '$10', 'number'], [17, '3', 'number'], [1, '; a define', 'comment'], [0, lines[0], 'comment'],
      [8, 'LCALL', 'keyword'], [18, '.WORD', 'keyword'], [11, 'XOR', 'operator'],
      [14, '\tNOP', 'comment disabled'], [15, '\tNOP', 'comment disabled'],
    ];
    for (const [line, text, want] of kinds) assert.strictEqual(kind(line, text), want, `line ${line} ${text}`);
    assert.ok(!full.some((t) => t.line === 16 && t.modifiers.includes('disabled')), 'the #ENDIF is taken');
    const ranged = decode((await s.conn.sendRequest(lsp.SemanticTokensRangeRequest.type,
      { ...td(uri), range: { start: { line: 13, character: 0 }, end: { line: 15, character: 0 } } })).data);
    assert.deepStrictEqual([...new Set(ranged.map((t) => t.line))], [13, 14, 15]);
    // The VS Code extension declares the types and modifiers that are not
    // the protocol's own.
    const standard = ['label', 'macro', 'parameter', 'number', 'comment', 'keyword', 'operator', 'declaration'];
    const manifest = JSON.parse(fs.readFileSync(path.join(root, 'editors/vscode/package.json'), 'utf8')).contributes;
    const declared = [...manifest.semanticTokenTypes, ...manifest.semanticTokenModifiers].map((t) => t.id);
    for (const name of [...tokenTypes, ...tokenModifiers])
      assert.ok(standard.includes(name) || declared.includes(name), `${name} is not declared by the extension`);

    // Formatting: the layout veskfmt gives the file; --check names it
    // before and is content after; formatting again changes nothing.
    const options = { tabSize: 8, insertSpaces: false };
    const edits = await s.conn.sendRequest(lsp.DocumentFormattingRequest.type, { ...td(uri), options });
    assert.deepStrictEqual(edits.map((e) => e.range.start.line), [1, 10, 20]);
    const formatted = applyEdits(FEATURES, edits);
    assert.strictEqual(formatted, veskfmt(['features.asm'], dir).stdout);
    const check = veskfmt(['--check', 'features.asm'], dir);
    assert.strictEqual(check.status, 1);
    assert.strictEqual(check.stdout, 'features.asm\n');
    const rangeEdits = await s.conn.sendRequest(lsp.DocumentRangeFormattingRequest.type,
      { ...td(uri), options, range: { start: { line: 9, character: 0 }, end: { line: 11, character: 0 } } });
    assert.deepStrictEqual(rangeEdits.map((e) => [e.range.start.line, e.newText]), [[10, '\tCALL helper']]);
    await s.conn.sendNotification(lsp.DidChangeTextDocumentNotification.type,
      { textDocument: { uri, version: 2 }, contentChanges: [{ text: formatted }] });
    assert.deepStrictEqual(await s.conn.sendRequest(lsp.DocumentFormattingRequest.type, { ...td(uri), options }), []);
    fs.writeFileSync(path.join(dir, 'features.asm'), formatted);
    assert.strictEqual(veskfmt(['--check', 'features.asm'], dir).status, 0);

    // Inlay hints: addresses and words, the words of a macro call, the
    // count of a repetition.
    const hints = await s.conn.sendRequest(lsp.InlayHintRequest.type,
      { ...td(uri), range: { start: { line: 0, character: 0 }, end: { line: 23, character: 0 } } });
    const hint = (line) => hints.filter((h) => h.position.line === line).map((h) => h.label).join(' | ');
    assert.strictEqual(hint(7), '3 words');
    assert.strictEqual(hint(8), '$3: FE40 000C');
    assert.strictEqual(hint(9), '$5: E210');
    assert.strictEqual(hint(17), '3 times, 3 words');
    assert.strictEqual(hint(5), '', 'a macro body has no words of its own');
    assert.strictEqual(hint(14), '', 'a branch not taken has none');
    const flines = formatted.split('\n');
    assert.deepStrictEqual(hints.find((h) => h.position.line === 9).position, { line: 9, character: flines[9].length });
    assert.deepStrictEqual(hints.find((h) => h.position.line === 20).position,
      { line: 20, character: flines[20].indexOf('leaf') + 4 });

    // Call hierarchy both ways.
    const items = await s.conn.sendRequest(lsp.CallHierarchyPrepareRequest.type,
      { ...td(uri), position: { line: 8, character: 9 } });
    assert.deepStrictEqual(items.map((i) => i.name), ['helper']);
    assert.strictEqual(items[0].selectionRange.start.line, 20);
    const incoming = await s.conn.sendRequest(lsp.CallHierarchyIncomingCallsRequest.type, { item: items[0] });
    assert.deepStrictEqual(incoming.map((c) => [c.from.name, c.fromRanges.map((r) => r.start.line)]),
      [['start', [8, 10]]]);
    const outgoing = await s.conn.sendRequest(lsp.CallHierarchyOutgoingCallsRequest.type, { item: items[0] });
    assert.deepStrictEqual(outgoing.map((c) => [c.to.name, c.fromRanges.map((r) => r.start.line)]), [['leaf', [20]]]);
    const [startItem] = await s.conn.sendRequest(lsp.CallHierarchyPrepareRequest.type,
      { ...td(uri), position: { line: 7, character: 1 } });
    const fromStart = await s.conn.sendRequest(lsp.CallHierarchyOutgoingCallsRequest.type, { item: startItem });
    assert.deepStrictEqual(fromStart.map((c) => c.to.name), ['helper']);
    assert.deepStrictEqual(await s.conn.sendRequest(lsp.CallHierarchyIncomingCallsRequest.type, { item: startItem }), []);

    // Quick fixes, each applied: the program then assembles without a report.
    const fixes = [
      ['an undefined local label: its full name in another scope',
        'frame:\tNOP\n.sym:\tNOP\nother:\tJUMPNZ .sym\n', 2, 'Change to frame.sym',
        'frame:\tNOP\n.sym:\tNOP\nother:\tJUMPNZ frame.sym\n'],
      ['an undefined name: the defined one nearest in spelling',
        'frame:\tNOP\nframes:\tNOP\n\tJUMP fram\n', 2, 'Change to frame', 'frame:\tNOP\nframes:\tNOP\n\tJUMP frame\n'],
      ['an unclosed #IF', '#IF 1\n\tNOP\n', 0, 'Add #ENDIF', '#IF 1\n\tNOP\n#ENDIF\n'],
      ['an unclosed #MACRO', '#MACRO M\n\tNOP\n', 0, 'Add #ENDMACRO', '#MACRO M\n\tNOP\n#ENDMACRO\n'],
      ['an unclosed #REPEAT', '#REPEAT 2\n\tNOP\n', 0, 'Add #ENDREPEAT', '#REPEAT 2\n\tNOP\n#ENDREPEAT\n'],
      ['an unclosed #IF in a macro body: closed in the body', '#MACRO M\n#IF 1\n\tNOP\n#ENDMACRO\n\tM\n', 1,
        'Add #ENDIF', '#MACRO M\n#IF 1\n\tNOP\n#ENDIF\n#ENDMACRO\n\tM\n'],
      ['a name defined twice', 'a:\tNOP\na:\tNOP\n\tJUMP a\n', 1, 'Rename this definition to a_2',
        'a:\tNOP\na_2:\tNOP\n\tJUMP a\n'],
    ];
    let n = 0;
    for (const [what, text, line, title, fixed] of fixes) {
      const name = `fix${n++}.asm`;
      const fixUri = await open(name, text);
      const diags = await s.published(fixUri, (d) => d.length > 0);
      const actions = await s.conn.sendRequest(lsp.CodeActionRequest.type, { ...td(fixUri),
        range: { start: { line, character: 0 }, end: { line, character: 0 } }, context: { diagnostics: diags } });
      const action = actions.find((a) => a.title === title);
      assert.ok(action, `${what}: ${JSON.stringify(actions.map((a) => a.title))}`);
      assert.strictEqual(action.kind, 'quickfix');
      const result = applyEdits(text, action.edit.changes[fixUri]);
      assert.strictEqual(result, fixed, what);
      await s.conn.sendNotification(lsp.DidChangeTextDocumentNotification.type,
        { textDocument: { uri: fixUri, version: 2 }, contentChanges: [{ text: result }] });
      await s.published(fixUri, (d) => d.length === 0);
    }

    await s.conn.sendRequest(lsp.ShutdownRequest.type);
    await s.conn.sendNotification(lsp.ExitNotification.type);
  } finally {
    s.proc.kill();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
