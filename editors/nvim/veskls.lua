-- veskls in Neovim's built-in LSP client (Neovim 0.7 or later).
--
-- In init.lua:
--     vim.opt.runtimepath:append('/path/to/vesk/editors/vim')  -- the "vesk" file type
--     dofile('/path/to/vesk/editors/nvim/veskls.lua')
--
-- Optional, before the dofile:
--     vim.g.veskls_cmd = { '/path/to/veskls' }                 -- default: veskls on PATH
--     vim.g.veskls_init_options = { mainFiles = { 'examples/decoder.asm' } }
--     vim.g.veskls_no_maps = true                              -- keep your own keys
--     vim.g.veskls_inlay_hints = true                          -- show them (Neovim 0.10)
--
-- The workspace root is the nearest directory above the file that holds
-- .git, else the working directory: include names are relative to it, as
-- they are to the directory veskasm runs in.
--
-- Keys in a vesk buffer (unless vim.g.veskls_no_maps):
--     K          hover             gd         definition
--     gr         references        <leader>rn rename
--     <leader>ca code action       <leader>f  format
--     <leader>ci incoming calls    <leader>co outgoing calls
local function root_of(file)
  local dir = vim.fn.fnamemodify(file, ':p:h')
  local git = vim.fn.finddir('.git', dir .. ';')
  if git ~= '' then
    return vim.fn.fnamemodify(git, ':p:h:h')
  end
  return vim.fn.getcwd()
end

-- The server's semantic token types that Neovim has no highlight for
-- (Neovim 0.9 and later colour them), and the lines of a branch not taken.
for group, link in pairs({
  ['@lsp.type.label.vesk'] = 'Label',
  ['@lsp.type.localLabel.vesk'] = 'Label',
  ['@lsp.type.define.vesk'] = 'Constant',
  ['@lsp.type.register.vesk'] = 'Identifier',
  ['@lsp.type.directive.vesk'] = 'PreProc',
  ['@lsp.type.parameter.vesk'] = 'Special',
  ['@lsp.type.macro.vesk'] = 'Macro',
  ['@lsp.mod.disabled.vesk'] = 'Comment',
}) do
  vim.api.nvim_set_hl(0, group, { link = link, default = true })
end

local function format(bufnr)
  if vim.lsp.buf.format then
    vim.lsp.buf.format({ bufnr = bufnr, name = 'veskls' })
  else
    vim.lsp.buf.formatting() -- Neovim 0.7
  end
end

local function on_attach(client, bufnr)
  if vim.g.veskls_inlay_hints and vim.lsp.inlay_hint and vim.lsp.inlay_hint.enable then
    vim.lsp.inlay_hint.enable(true, { bufnr = bufnr })
  end
  if vim.g.veskls_no_maps then
    return
  end
  local function map(lhs, rhs, desc)
    vim.keymap.set('n', lhs, rhs, { buffer = bufnr, silent = true, desc = 'veskls: ' .. desc })
  end
  map('K', vim.lsp.buf.hover, 'hover')
  map('gd', vim.lsp.buf.definition, 'definition')
  map('gr', vim.lsp.buf.references, 'references')
  map('<leader>rn', vim.lsp.buf.rename, 'rename')
  map('<leader>ca', vim.lsp.buf.code_action, 'code action')
  map('<leader>f', function() format(bufnr) end, 'format')
  map('<leader>ci', vim.lsp.buf.incoming_calls, 'incoming calls')
  map('<leader>co', vim.lsp.buf.outgoing_calls, 'outgoing calls')
end

local clients = {} -- root -> client id (Neovim 0.7, which has no vim.lsp.start)

vim.api.nvim_create_autocmd('FileType', {
  group = vim.api.nvim_create_augroup('veskls', { clear = true }),
  pattern = 'vesk',
  callback = function(args)
    local root = root_of(vim.api.nvim_buf_get_name(args.buf))
    local config = {
      name = 'veskls',
      cmd = vim.g.veskls_cmd or { 'veskls' },
      root_dir = root,
      init_options = vim.g.veskls_init_options,
      on_attach = on_attach,
    }
    if vim.lsp.start then
      vim.lsp.start(config, { bufnr = args.buf })
      return
    end
    local id = clients[root]
    if not id or vim.lsp.client_is_stopped(id) then
      id = vim.lsp.start_client(config)
      clients[root] = id
    end
    if id then
      vim.lsp.buf_attach_client(args.buf, id)
    end
  end,
})
