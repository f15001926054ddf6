" The Vim syntax and file-type detection of editors/vim, run by a headless
" Vim from tests/ci/editors.sh:
"
"   VESK_ROOT=<repo> OUT=<file> vim -Nu NONE -i NONE -es -S vim_check.vim
"
" Writes "ok" to $OUT, or one line per failure.
set nocompatible
execute 'set runtimepath^=' . fnameescape($VESK_ROOT . '/editors/vim')
filetype on
syntax on
let s:failures = []

function! s:Group(lnum, col) abort
  return synIDattr(synID(a:lnum, a:col, 1), 'name')
endfunction

" The examples are detected as vesk sources and show no error group.
for s:file in glob($VESK_ROOT . '/examples/*.asm', 0, 1)
  execute 'edit ' . fnameescape(s:file)
  if &filetype !=# 'vesk'
    call add(s:failures, s:file . ': file type "' . &filetype . '"')
  endif
  for s:l in range(1, line('$'))
    for s:c in range(1, len(getline(s:l)))
      if s:Group(s:l, s:c) =~# 'Error\|After'
        call add(s:failures, s:file . ':' . s:l . ':' . s:c . ': ' . s:Group(s:l, s:c))
        break
      endif
    endfor
  endfor
endfor

" An .asm file of another assembler keeps its own type.
enew
call setline(1, ['        mov eax, 1', '        ret'])
execute 'file ' . fnameescape(tempname() . '.asm')
write
edit
if &filetype ==# 'vesk'
  call add(s:failures, 'a foreign .asm file was taken for vesk')
endif

" [line, column, expected group]
let s:cases = [
      \ ['NOP', 1, 'veskColumnOneError'],
      \ ['        NOP', 9, 'veskInstruction'],
      \ ['        #DEFINE X = 1', 9, 'veskLabelRef'],
      \ ['#define X = 1', 1, 'veskDirective'],
      \ ['#define X = 1', 9, 'veskDefineName'],
      \ ['#INCLUDE: NOP', 1, 'veskLabelDef'],
      \ ['#INCLUDE lib', 10, 'veskIncludeFile'],
      \ ['#INCLUDE lib ; no', 14, 'veskAfterInclude'],
      \ ['#HUFFTABLE x', 12, 'veskAfterHuff'],
      \ ['#HUFFTABLE ; fine', 12, 'veskComment'],
      \ ['#SET  ADDRESS = 4', 1, 'veskDirective'],
      \ ['#IF MODE == 2 ; c', 1, 'veskPreCondit'],
      \ ['#ifdef X', 1, 'veskPreCondit'],
      \ ['#IF: NOP', 1, 'veskLabelDef'],
      \ ['#MACRO GET r', 1, 'veskMacroWord'],
      \ ['#ENDREPEAT', 1, 'veskMacroWord'],
      \ ['#ERROR no', 1, 'veskMessageWord'],
      \ ['.loop:  NOP', 1, 'veskLabelDef'],
      \ ['; column one', 1, 'veskColumnOneComment'],
      \ ['loop:   JUMPNZ loop ; back', 1, 'veskLabelDef'],
      \ ['loop:   JUMPNZ loop ; back', 9, 'veskFlow'],
      \ ['loop:   JUMPNZ loop ; back', 16, 'veskLabelRef'],
      \ ['loop:   JUMPNZ loop ; back', 21, 'veskComment'],
      \ ['        NOPE', 9, 'veskLabelRef'],
      \ ['        JUMP x<<2', 15, 'veskLabelRef'],
      \ ['        R3 = R1 << 3', 17, 'veskOperator'],
      \ ['        R8++', 9, 'veskIncrement'],
      \ ['        R8 = 1', 9, 'veskLabelRef'],
      \ ['        r3 = g1', 14, 'veskRegister'],
      \ ['        .WORD R0', 9, 'veskData'],
      \ ['        .WORD R0', 15, 'veskDataName'],
      \ ['        .WORD 1 ADD x', 17, 'veskDataOp'],
      \ ['        .WORD 5 ; R0', 19, 'veskComment'],
      \ ['        G0 = $1f', 14, 'veskHexError'],
      \ ['        G0 = $1F', 14, 'veskNumber'],
      \ ['        G0 = 12AB', 14, 'veskLabelRef'],
      \ ['        JUMP 0x1F', 14, 'veskLabelRef'],
      \ ['        JUMPNODE (2, n)', 9, 'veskNode'],
      \ ]
" The lines are independent: no item of the syntax spans lines.
enew
call setline(1, map(copy(s:cases), 'v:val[0]'))
setlocal filetype=vesk
for s:i in range(len(s:cases))
  let [s:text, s:col, s:want] = s:cases[s:i]
  let s:got = s:Group(s:i + 1, s:col)
  if s:got !=# s:want
    call add(s:failures, string(s:text) . ' column ' . s:col . ': ' . s:got . ', not ' . s:want)
  endif
endfor

call writefile(empty(s:failures) ? ['ok'] : s:failures, $OUT)
qa!
