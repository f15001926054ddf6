-- veskls in Neovim's built-in LSP client (Neovim 0.7 or later).
--
-- In init.lua:
--     vim.opt.runtimepath:append('/path/to/vesk/editors/vim')  -- the "vesk" file type
--     dofile('/path/to/vesk/editors/nvim/veskls.lua')
--
-- Optional, before the dofile:
--     vim.g.veskls_cmd = { '/path/to/veskls' }                 -- default: veskls on PATH
--     vim.g.veskls_init_options = { mainFiles = { 'examples/decoder.asm' } }
--
-- The workspace root is the nearest directory above the file that holds
-- .git, else the working directory: include names are relative to it, as
-- they are to the directory veskasm runs in.
local function root_of(file)
  local dir = vim.fn.fnamemodify(file, ':p:h')
  local git = vim.fn.finddir('.git', dir .. ';')
  if git ~= '' then
    return vim.fn.fnamemodify(git, ':p:h:h')
  end
  return vim.fn.getcwd()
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
