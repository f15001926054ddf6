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
end

local ok, e = pcall(run)
if not ok then
  table.insert(failures, 'error: ' .. tostring(e))
end
local f = io.open(os.getenv('OUT'), 'w')
f:write(#failures == 0 and 'ok' or table.concat(failures, '\n'))
f:close()
vim.cmd('qa!')
