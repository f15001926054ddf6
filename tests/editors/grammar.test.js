// The TextMate grammar of editors/vscode, run by the tokenizer engine that
// editors use, on the example programs and on lines that test the column rules.
//
//   npm ci && npm test          (tests/ci/editors.sh does this in a scratch copy)
//
// VESK_ROOT names the repository; by default it is two levels up.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test, before } = require('node:test');
const vsctm = require('vscode-textmate');
const oniguruma = require('vscode-oniguruma');

const root = process.env.VESK_ROOT || path.resolve(__dirname, '..', '..');
const grammarPath = path.join(root, 'editors', 'vscode', 'syntaxes', 'vesk.tmLanguage.json');

let grammar;

before(async () => {
  const wasm = fs.readFileSync(path.join(path.dirname(require.resolve('vscode-oniguruma')), 'onig.wasm'));
  await oniguruma.loadWASM(wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.byteLength));
  const registry = new vsctm.Registry({
    onigLib: Promise.resolve({
      createOnigScanner: (patterns) => new oniguruma.OnigScanner(patterns),
      createOnigString: (s) => new oniguruma.OnigString(s),
    }),
    loadGrammar: async (scopeName) =>
      scopeName === 'source.vesk'
        ? vsctm.parseRawGrammar(fs.readFileSync(grammarPath, 'utf8'), grammarPath)
        : null,
  });
  grammar = await registry.loadGrammar('source.vesk');
  assert.ok(grammar, 'the grammar did not load');
});

// Every token of every line: { line, text, column, scope } with the innermost
// scope below the root.
function tokenize(source) {
  const tokens = [];
  let stack = vsctm.INITIAL;
  source.split('\n').forEach((line, index) => {
    const r = grammar.tokenizeLine(line, stack);
    for (const t of r.tokens) {
      const scopes = t.scopes.slice(1);
      tokens.push({
        line: index + 1,
        text: line.slice(t.startIndex, t.endIndex),
        column: t.startIndex + 1,
        scope: scopes.length ? scopes[scopes.length - 1] : '',
        scopes,
      });
    }
    stack = r.ruleStack;
  });
  return tokens;
}

function scopeOf(tokens, text, where = {}) {
  const found = tokens.filter(
    (t) => t.text === text && (where.line === undefined || t.line === where.line) &&
      (where.column === undefined || t.column === where.column));
  assert.ok(found.length > 0, `no token "${text}" ${JSON.stringify(where)}`);
  return found[0].scope;
}

function lineOf(source, pattern) {
  const i = source.split('\n').findIndex((l) => pattern.test(l));
  assert.ok(i >= 0, `no line matches ${pattern}`);
  return i + 1;
}

function readExample(name) {
  return fs.readFileSync(path.join(root, 'examples', name), 'utf8');
}

test('every token class appears in the example programs', () => {
  const scopes = new Set();
  for (const name of fs.readdirSync(path.join(root, 'examples')).filter((n) => n.endsWith('.asm')))
    for (const t of tokenize(readExample(name))) scopes.add(t.scope);
  for (const s of [
    'comment.line.semicolon.column-one.vesk', 'comment.line.semicolon.vesk',
    'punctuation.definition.comment.vesk', 'entity.name.label.vesk',
    'punctuation.separator.label.vesk', 'keyword.control.directive.include.vesk',
    'string.unquoted.include.vesk', 'keyword.control.directive.define.vesk',
    'entity.name.constant.define.vesk', 'keyword.control.directive.set-address.vesk',
    'keyword.control.directive.hufftable.vesk', 'keyword.control.flow.vesk',
    'keyword.other.instruction.vesk', 'keyword.other.node.vesk', 'keyword.other.data.vesk',
    'variable.language.register.vesk', 'keyword.operator.increment.vesk',
    'keyword.operator.word.vesk', 'keyword.operator.shift.vesk',
    'keyword.operator.arithmetic.vesk', 'keyword.operator.assignment.vesk',
    'constant.numeric.decimal.vesk', 'constant.numeric.hex.vesk',
    'punctuation.section.parens.vesk', 'punctuation.separator.comma.vesk',
    'variable.other.label.vesk',
  ])
    assert.ok(scopes.has(s), `no token of ${s} in examples/*.asm`);
  // Nothing in a program that assembles may look like an error.
  assert.ok(![...scopes].some((s) => s.startsWith('invalid')), [...scopes].join(' '));
});

test('the decoder is highlighted where each construct stands', () => {
  const src = readExample('decoder.asm');
  const tokens = tokenize(src);

  assert.equal(tokens[0].scopes[0], 'comment.line.semicolon.column-one.vesk');
  assert.equal(scopeOf(tokens, '#DEFINE', { line: lineOf(src, /^#DEFINE OUTBUF/) }),
    'keyword.control.directive.define.vesk');
  assert.equal(scopeOf(tokens, 'OUTBUF', { column: 9 }), 'entity.name.constant.define.vesk');
  assert.equal(scopeOf(tokens, '$80'), 'constant.numeric.hex.vesk');

  const include = lineOf(src, /^#INCLUDE/);
  assert.equal(scopeOf(tokens, '#INCLUDE', { line: include }), 'keyword.control.directive.include.vesk');
  assert.equal(scopeOf(tokens, 'examples/bits', { line: include }), 'string.unquoted.include.vesk');
  assert.equal(scopeOf(tokens, '#SET ADDRESS'), 'keyword.control.directive.set-address.vesk');
  assert.equal(scopeOf(tokens, '#HUFFTABLE'), 'keyword.control.directive.hufftable.vesk');

  // A label and a statement on one line.
  const block = lineOf(src, /^block:/);
  assert.equal(scopeOf(tokens, 'block', { line: block, column: 1 }), 'entity.name.label.vesk');
  assert.equal(scopeOf(tokens, 'LCALL', { line: block }), 'keyword.control.flow.vesk');
  assert.equal(scopeOf(tokens, 'header', { line: block }), 'variable.other.label.vesk');
  assert.match(tokens.find((t) => t.line === block && t.text.startsWith(';')).scopes.join(' '),
    /comment\.line\.semicolon\.vesk/);

  // An indented comment line is a comment, not a column-one one.
  const indented = lineOf(src, /^\s+; \(the histogram/);
  assert.equal(tokens.find((t) => t.line === indented && t.text.startsWith(';')).scopes[0],
    'comment.line.semicolon.vesk');

  const mask = lineOf(src, /MASK \( R4\+\+/);
  assert.equal(scopeOf(tokens, 'MASK', { line: mask }), 'keyword.other.instruction.vesk');
  assert.equal(scopeOf(tokens, 'R4', { line: mask }), 'variable.language.register.vesk');
  assert.equal(scopeOf(tokens, '++', { line: mask }), 'keyword.operator.increment.vesk');
  assert.equal(scopeOf(tokens, '64', { line: mask }), 'constant.numeric.decimal.vesk');

  const load = lineOf(src, /R2 = MEM\(R5 \+ G0\)/);
  for (const r of ['R2', 'R5', 'G0'])
    assert.equal(scopeOf(tokens, r, { line: load }), 'variable.language.register.vesk');
  assert.equal(scopeOf(tokens, 'MEM', { line: load }), 'keyword.other.instruction.vesk');
  assert.equal(scopeOf(tokens, '+', { line: load }), 'keyword.operator.arithmetic.vesk');

  for (const r of ['BS', 'SR', 'PC', 'SP', 'FIFO'])
    assert.equal(scopeOf(tokens, r), 'variable.language.register.vesk', r);
  assert.equal(scopeOf(tokens, 'XOR'), 'keyword.operator.word.vesk');
  assert.equal(scopeOf(tokens, '<<'), 'keyword.operator.shift.vesk');
  assert.equal(scopeOf(tokens, 'JUMPNODE'), 'keyword.other.node.vesk');
  assert.equal(scopeOf(tokens, 'ENDNODE'), 'keyword.other.node.vesk');
  assert.equal(scopeOf(tokens, 'ESCAPE', { line: lineOf(src, /ENDNODE \(1, ESCAPE/) }),
    'variable.other.label.vesk');

  const word = lineOf(src, /\.WORD reset/);
  assert.equal(scopeOf(tokens, '.WORD', { line: word }), 'keyword.other.data.vesk');
  assert.equal(scopeOf(tokens, 'reset', { line: word }), 'variable.other.label.vesk');
});

test('the include file is highlighted like any source', () => {
  const src = readExample('bits.asm');
  const tokens = tokenize(src);
  assert.equal(scopeOf(tokens, 'READFIFO'), 'keyword.other.instruction.vesk');
  assert.equal(scopeOf(tokens, 'SHIFTFIFO'), 'keyword.other.instruction.vesk');
  assert.equal(scopeOf(tokens, 'RTI'), 'keyword.control.flow.vesk');
  assert.equal(scopeOf(tokens, 'irq', { column: 1 }), 'entity.name.label.vesk');
  assert.equal(scopeOf(tokens, 'ticks', { line: lineOf(src, /MEM\(ticks\)/) }),
    'variable.other.label.vesk');
});

// Lines that are read one way in column 1 and another way elsewhere, and words
// that only look like keywords.
test('column one and word rules', () => {
  const cases = [
    // [line, token text, column, a scope of the token (the innermost, or an enclosing one)]
    ['NOP', 'NOP', 1, 'invalid.illegal.column-one.vesk'],
    ['        NOP', 'NOP', 9, 'keyword.other.instruction.vesk'],
    ['        #DEFINE X = 1', '#DEFINE', 9, 'variable.other.label.vesk'],
    ['#define X = 1', '#define', 1, 'keyword.control.directive.define.vesk'],
    ['#INCLUDE: NOP', '#INCLUDE', 1, 'entity.name.label.vesk'],
    ['#INCLUDE lib ; no', ' ; no', 13, 'invalid.illegal.after-include.vesk'],
    ['#HUFFTABLE x', 'x', 12, 'invalid.illegal.after-hufftable.vesk'],
    ['#HUFFTABLE ; fine', ';', 12, 'comment.line.semicolon.vesk'],
    ['#SET  ADDRESS = 4', '#SET  ADDRESS', 1, 'keyword.control.directive.set-address.vesk'],
    ['#IF MODE == 2', '#IF', 1, 'keyword.control.directive.conditional.vesk'],
    ['#endif ; c', '#endif', 1, 'keyword.control.directive.conditional.vesk'],
    ['#IF: NOP', '#IF', 1, 'entity.name.label.vesk'],
    ['#MACRO GET r', '#MACRO', 1, 'keyword.control.directive.macro.vesk'],
    ['#REPEAT 4, i', '#REPEAT', 1, 'keyword.control.directive.macro.vesk'],
    ['#WARNING look', '#WARNING', 1, 'keyword.control.directive.message.vesk'],
    ['.loop:  NOP', '.loop', 1, 'entity.name.label.local.vesk'],
    ['; column one', ';', 1, 'comment.line.semicolon.column-one.vesk'],
    ['1st: NOP', '1st', 1, 'entity.name.label.vesk'],
    ['        NOPE', 'NOPE', 9, 'variable.other.label.vesk'],
    ['        JUMP x<<2', 'x<<2', 14, 'variable.other.label.vesk'],
    ['        R3 = R1 << 3', '<<', 17, 'keyword.operator.shift.vesk'],
    ['        R8++', 'R8', 9, 'variable.language.register.vesk'],
    ['        R8 = 1', 'R8', 9, 'variable.other.label.vesk'],
    ['        r3 = g1', 'g1', 14, 'variable.language.register.vesk'],
    ['        .WORD R0', 'R0', 15, 'variable.other.label.vesk'],
    ['        .WORD 1 ADD x', 'ADD', 17, 'keyword.operator.arithmetic.vesk'],
    ['        .WORD AND', 'AND', 15, 'variable.other.label.vesk'],
    ['        .WORD 5 ; R0', ';', 17, 'comment.line.semicolon.vesk'],
    ['        G0 = $1f', '$1f', 14, 'invalid.illegal.hex.vesk'],
    ['        G0 = $1F', '$1F', 14, 'constant.numeric.hex.vesk'],
    ['        G0 = 12AB', '12AB', 14, 'variable.other.label.vesk'],
    ['        JUMP 0x1F', '0x1F', 14, 'variable.other.label.vesk'],
  ];
  for (const [line, text, column, scope] of cases) {
    const tokens = tokenize(line);
    const t = tokens.find((x) => x.column === column);
    assert.ok(t, `${JSON.stringify(line)}: no token at column ${column}`);
    assert.equal(t.text, text, JSON.stringify(line));
    assert.ok(t.scopes.includes(scope), `${JSON.stringify(line)}: ${t.scopes.join(' ')}`);
    assert.ok(!t.scopes.some((x) => x.startsWith('invalid')) || scope.startsWith('invalid'),
      JSON.stringify(line));
  }
});

// The extension claims a file by its first line only (docs/editors.md): every
// .asm file of another assembler stays that assembler's, unless the user
// associates it.
test('the extension claims sources by their first line and ends them with a line feed', () => {
  const manifest = JSON.parse(fs.readFileSync(path.join(root, 'editors', 'vscode', 'package.json'), 'utf8'));
  const [lang] = manifest.contributes.languages;
  assert.equal(lang.id, 'vesk');
  for (const key of ['extensions', 'filenames', 'filenamePatterns'])
    assert.equal(lang[key], undefined, `the language claims files by their names (${key})`);
  // The editor reads the pattern as a JavaScript regular expression.
  const firstLine = new RegExp(lang.firstLine);
  const examples = fs.readdirSync(path.join(root, 'examples')).filter((n) => n.endsWith('.asm'));
  assert.ok(examples.length >= 2);
  const ours = [
    ...examples.map((n) => readExample(n).split('\n')[0]),
    '; disassembled by veskdis from decoder.bin, 121 words',
    '; vim: ft=vesk',
    '; Vesk: the table of codes',
    '#INCLUDE examples/bits',
    '#DEFINE SIZE = 4',
    '#HUFFTABLE',
    '#SET ADDRESS = 100',
  ];
  for (const line of ours) assert.ok(firstLine.test(line), `not claimed: ${JSON.stringify(line)}`);
  const theirs = [
    '; boot.asm: the boot sector',
    '        mov eax, 1',
    'section .text',
    '%include "macros.inc"',
    '#include <regs.h>',
    '#define PORT 0x60',
    '        #INCLUDE x',
    '; harvesk',
    '',
  ];
  for (const line of theirs) assert.ok(!firstLine.test(line), `claimed: ${JSON.stringify(line)}`);
  const defaults = manifest.contributes.configurationDefaults;
  assert.deepEqual(defaults['[vesk]'],
    { 'files.insertFinalNewline': true, 'editor.semanticHighlighting.enabled': true });
  // A branch not taken (semantic tokens with the modifier "disabled") is greyed.
  assert.ok(defaults['editor.semanticTokenColorCustomizations'].rules['*.disabled:vesk'].foreground);
  assert.deepEqual(Object.keys(defaults).sort(), ['[vesk]', 'editor.semanticTokenColorCustomizations']);
});
