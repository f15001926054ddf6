-- Run by nvim_test.sh in a headless Neovim: the configuration snippet of
-- editors/nvim starts veskls for the examples and a copy with two errors,
-- and the built-in client reads diagnostics, hovers, definitions and a
-- rename.
-- Writes "ok" or the failures to $OUT.
local failures = {}
local function check(cond, what)
  if not cond then
    table.insert(failures, what)
  end
end

local published = {}
local original = vim.lsp.handlers['textDocument/publishDiagnostics']
vim.lsp.handlers['textDocument/publishDiagnostics'] = function(err, result, ctx, config)
  published[result.uri] = (published[result.uri] or 0) + 1
  return original(err, result, ctx, config)
end

local function line_of(buf, needle)
  for i, l in ipairs(vim.api.nvim_buf_get_lines(buf, 0, -1, false)) do
    local c = l:find(needle, 1, true)
    if c then
      return i - 1, c - 1
    end
  end
  error('not in the buffer: ' .. needle)
end

local function request(buf, method, params)
  local answers = vim.lsp.buf_request_sync(buf, method, params, 10000) or {}
  for _, a in pairs(answers) do
    return a.result, a.err or a.error  -- "error" in Neovim 0.7
  end
end

local function at(buf, needle, offset)
  local l, c = line_of(buf, needle)
  return { textDocument = { uri = vim.uri_from_bufnr(buf) }, position = { line = l, character = c + (offset or 0) } }
end

local function open(name)
  vim.cmd('edit ' .. name)
  local buf = vim.api.nvim_get_current_buf()
  check(vim.bo[buf].filetype == 'vesk', name .. ': file type ' .. vim.bo[buf].filetype)
  local uri = vim.uri_from_bufnr(buf)
  check(vim.wait(10000, function() return published[uri] ~= nil end), name .. ': no diagnostics published')
  return buf
end

local function run()
  vim.g.veskls_cmd = { os.getenv('VESKLS') }
  dofile(os.getenv('SNIPPET'))
  vim.cmd('cd ' .. os.getenv('VESK_WS'))

  -- The example assembles: no diagnostics.
  local decoder = open('examples/decoder.asm')
  check(#vim.diagnostic.get(decoder) == 0, 'decoder.asm has diagnostics')

  -- Hover on a statement: its address and word.
  local hover = request(decoder, 'textDocument/hover', at(decoder, 'SR = 0', 3))
  local text = hover and hover.contents and hover.contents.value or ''
  check(text:find('**address 4**', 1, true) ~= nil, 'hover: ' .. text)
  check(text:find('`1110 1011 00000000` Rd = imm', 1, true) ~= nil, 'hover word: ' .. text)

  -- Definition in the included file.
  local def = request(decoder, 'textDocument/definition', at(decoder, 'CALL getbits', 6))
  if def and def[1] then def = def[1] end
  check(def and def.uri and def.uri:sub(-#'examples/bits.asm') == 'examples/bits.asm',
    'definition: ' .. vim.inspect(def))
  check(def and def.range and def.range.start.character == 0, 'definition range: ' .. vim.inspect(def))

  -- Rename, applied by the client to the buffer.
  local edit, err = request(decoder, 'textDocument/rename', vim.tbl_extend('force', at(decoder, 'JUMP reset', 6), { newName = 'restart' }))
  check(edit ~= nil, 'rename: ' .. vim.inspect(err))
  if edit then
    vim.lsp.util.apply_workspace_edit(edit, 'utf-16')
    local all = table.concat(vim.api.nvim_buf_get_lines(decoder, 0, -1, false), '\n')
    check(all:find('\nrestart:', 1, true) ~= nil and all:find('JUMP restart', 1, true) ~= nil, 'rename not applied')
    check(all:find('reset:', 1, true) == nil, 'the old name is left')
  end
  -- A taken name is refused.
  local _, taken = request(decoder, 'textDocument/rename', vim.tbl_extend('force', at(decoder, 'JUMP irq', 6), { newName = 'header' }))
  check(taken ~= nil and tostring(taken.message):find('taken') ~= nil, 'taken name accepted: ' .. vim.inspect(taken))

  -- The broken copy: both errors at once, each with veskasm's message, on
  -- its line.
  local broken = open('examples/broken.asm')
  check(vim.wait(10000, function() return #vim.diagnostic.get(broken) >= 2 end), 'broken.asm: not two diagnostics')
  local all = vim.diagnostic.get(broken)
  table.sort(all, function(x, y) return x.lnum < y.lnum end)
  check(#all == 2, 'broken.asm: ' .. #all .. ' diagnostics')
  local line = line_of(broken, 'SR = 256')
  local second = line_of(broken, 'R3 = 300')
  local expected = {
    { line, 'Immediate value out of range [0;255]\nImmediate value (256) illegal in set operation' },
    { second, 'Immediate value out of range [0;255]\nImmediate value (300) illegal in set operation' },
  }
  for i, e in ipairs(expected) do
    local d = all[i] or {}
    check(d.lnum == e[1], 'diagnostic ' .. i .. ' line ' .. tostring(d.lnum) .. ', expected ' .. e[1])
    check(d.message == e[2], 'diagnostic ' .. i .. ' message: ' .. tostring(d.message))
    check(d.severity == vim.diagnostic.severity.ERROR, 'diagnostic ' .. i .. ' severity')
  end

  -- After both errors, a label still has its hover and its definition.
  local labelHover = request(broken, 'textDocument/hover', at(broken, 'JUMP park', 6))
  local labelText = labelHover and labelHover.contents and labelHover.contents.value or ''
  check(labelText:find('**park**: label', 1, true) ~= nil, 'hover after the errors: ' .. labelText)
  local parkDef = request(broken, 'textDocument/definition', at(broken, 'JUMP park', 6))
  if parkDef and parkDef[1] then parkDef = parkDef[1] end
  local parkLine = line_of(broken, 'park:')
  check(parkDef and parkDef.range and parkDef.range.start.line == parkLine and parkDef.range.start.character == 0,
    'definition after the errors: ' .. vim.inspect(parkDef))

  -- Fixed in the buffer (unsaved): the diagnostics go.
  vim.api.nvim_buf_set_lines(broken, line, line + 1, false, { '\tSR = 0' })
  vim.api.nvim_buf_set_lines(broken, second, second + 1, false, { '\tR3 = 1' })
  check(vim.wait(10000, function() return #vim.diagnostic.get(broken) == 0 end), 'the fixed errors stay')

  -- A local label: its definition in its own scope.
  local loc = open('examples/local.asm')
  local localDef = request(loc, 'textDocument/definition', at(loc, 'JUMPNZ .loop', 8))
  if localDef and localDef[1] then localDef = localDef[1] end
  check(localDef and localDef.range and localDef.range.start.line == 1, 'local definition: ' .. vim.inspect(localDef))

  -- The features' fixture: the keys the snippet maps, semantic tokens of
  -- the branch not taken, inlay hints, the call hierarchy, formatting.
  local feat = open('examples/features.asm')
  check(#vim.diagnostic.get(feat) == 0, 'features.asm: the branch not taken is a diagnostic')
  for _, key in ipairs({ 'K', 'gd', 'gr', '<leader>rn', '<leader>ca', '<leader>f', '<leader>ci', '<leader>co' }) do
    local m = vim.fn.maparg(key, 'n', false, true)
    check(m and m.buffer == 1, 'no key ' .. key .. ' in the buffer')
  end
  local client = vim.lsp.get_active_clients({ name = 'veskls' })[1] or vim.lsp.get_active_clients()[1]
  local caps = client and (client.server_capabilities or {}) or {}
  local legend = caps.semanticTokensProvider and caps.semanticTokensProvider.legend
  check(legend ~= nil, 'no semantic tokens legend')
  local tokens = request(feat, 'textDocument/semanticTokens/full', { textDocument = { uri = vim.uri_from_bufnr(feat) } })
  local disabled = {}
  if legend and tokens and tokens.data then
    local line = 0
    for i = 1, #tokens.data, 5 do
      line = line + tokens.data[i]
      local mods = tokens.data[i + 4]
      if legend.tokenTypes[tokens.data[i + 3] + 1] == 'comment' and mods % 4 >= 2 then
        table.insert(disabled, line)
      end
    end
  end
  check(vim.deep_equal(disabled, { 14, 15 }), 'disabled lines: ' .. vim.inspect(disabled))

  local hints = request(feat, 'textDocument/inlayHint',
    { textDocument = { uri = vim.uri_from_bufnr(feat) }, range = { start = { line = 0, character = 0 }, ['end'] = { line = 23, character = 0 } } })
  local labels = {}
  for _, h in ipairs(hints or {}) do
    labels[h.position.line] = h.label
  end
  check(labels[8] == '$3: FE40 000C' and labels[7] == '3 words' and labels[17] == '3 times, 3 words',
    'inlay hints: ' .. vim.inspect(labels))

  local items = request(feat, 'textDocument/prepareCallHierarchy', at(feat, 'LCALL helper', 7))
  local item = items and items[1]
  check(item and item.name == 'helper', 'call hierarchy item: ' .. vim.inspect(items))
  if item then
    local incoming = request(feat, 'callHierarchy/incomingCalls', { item = item })
    check(incoming and incoming[1] and incoming[1].from.name == 'start' and #incoming[1].fromRanges == 2,
      'incoming calls: ' .. vim.inspect(incoming))
    local outgoing = request(feat, 'callHierarchy/outgoingCalls', { item = item })
    check(outgoing and outgoing[1] and outgoing[1].to.name == 'leaf', 'outgoing calls: ' .. vim.inspect(outgoing))
  end

  -- Formatting through the mapped key: the misplaced CALL moves to the
  -- indentation.
  vim.api.nvim_set_current_buf(feat)
  vim.cmd('normal ' .. (vim.g.mapleader or '\\') .. 'f')
  check(vim.wait(10000, function()
    return vim.api.nvim_buf_get_lines(feat, 10, 11, false)[1] == '\tCALL helper'
  end), 'not formatted: ' .. vim.inspect(vim.api.nvim_buf_get_lines(feat, 10, 11, false)))

  -- A quick fix, applied by the client: the warning goes.
  local fix = open('examples/fix.asm')
  check(vim.wait(10000, function() return #vim.diagnostic.get(fix) == 1 end), 'fix.asm: no warning')
  local actions = request(fix, 'textDocument/codeAction', { textDocument = { uri = vim.uri_from_bufnr(fix) },
    range = { start = { line = 3, character = 0 }, ['end'] = { line = 3, character = 0 } },
    context = { diagnostics = {} } })
  local action = actions and actions[1]
  check(action and action.title == 'Change to frame.sym', 'code actions: ' .. vim.inspect(actions))
  if action then
    vim.lsp.util.apply_workspace_edit(action.edit, 'utf-16')
    check(vim.api.nvim_buf_get_lines(fix, 3, 4, false)[1] == '\tJUMPNZ frame.sym', 'the fix is not applied')
    check(vim.wait(10000, function() return #vim.diagnostic.get(fix) == 0 end), 'the fixed warning stays')
  end
end

local ok, e = pcall(run)
if not ok then
  table.insert(failures, 'error: ' .. tostring(e))
end
local f = io.open(os.getenv('OUT'), 'w')
f:write(#failures == 0 and 'ok' or table.concat(failures, '\n'))
f:close()
vim.cmd('qa!')
