" vesk assembly: *.asm files whose first lines use words of this language
" (other assemblers' sources keep their own file type). A modeline such as
" "; vim: ft=vesk" sets it for any file.
" Line continuations need 'cpoptions' without C, also where Vim sources this
" file with 'compatible' set (a package loaded after "vim -u FILE").
let s:cpo_save = &cpo
set cpo&vim

function! s:DetectVesk() abort
  let l:pattern = '\c^\%(#\%(include\|define\|hufftable\|set \+address\)\>'
        \ . '\|\s\+\%(readfifo\|popfifo\|shiftfifo\|resetfifo\|jumpnode\|endnode\|jumplz\|jumpnz\|lcall\)\>'
        \ . '\|\s\+\%(g[01]\|r[0-7]\)\s*=\|\S*\s\+mem\s*(\)'
  for l:line in getline(1, 200)
    if l:line =~# l:pattern
      set filetype=vesk
      return
    endif
  endfor
endfunction

autocmd BufRead,BufNewFile *.asm call s:DetectVesk()

let &cpo = s:cpo_save
unlet s:cpo_save
