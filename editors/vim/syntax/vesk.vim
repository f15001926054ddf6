" Vim syntax file
" Language:    vesk assembly, the sources of veskasm
" Files:       *.asm (see ftdetect/vesk.vim)
"
" The language is line-oriented: label definitions, directives and column-one
" comments start in column 1, statements are indented. A directive is a
" directive in column 1 only; indented, it is a name. Keywords and registers
" match in any letter case, names are case-sensitive.

if exists("b:current_syntax")
  finish
endif

let s:cpo_save = &cpo
set cpo&vim

syn case ignore

" Label characters: everything but blank, tab and $ ( ) , = [ ] * + - . / : ; ^.
" With them as keyword characters, \< and \> bound whole words of the
" language: NOPE, R12 and x<<2 are names.
syn iskeyword @,48-57,_,33-35,37-39,60,62-64,92,96,123-126,128-255

" Names: label references and defined names (lowest priority).
syn match veskLabelRef      "\<\k\+\>"

" Numbers. Hexadecimal digits must be upper case: $1f is refused.
syn match veskNumber        "\<\d\+\>"
syn match veskHexError      "\$\x\+"
syn case match
syn match veskNumber        "\$[0-9A-F]\+\ze\%([^0-9A-Fa-f]\|$\)"
syn case ignore

" Registers, and the increment forms (G0, G1, R0 to R8; R8 is BS).
syn match veskRegister      "\<\%(g[01]\|r[0-7]\|bs\|sr\|pc\|sp\|fifo\)\>"
syn match veskIncrement     "\<\%(r[0-8]\|g[01]\)\%(++\|--\)" contains=veskIncOp
syn match veskIncOp         "++\|--" contained

" Instructions.
syn match veskFlow          "\<\%(jumplz\|jumpnz\|jump\|lcall\|call\|rtn\|rti\)\>"
syn match veskInstruction   "\<\%(mem\|push\|pop\|mask\|nop\|resetfifo\|readfifo\|popfifo\|shiftfifo\)\>"
syn match veskNode          "\<\%(jumpnode\|endnode\)\>"

" Operators. <<, >>, AND, OR and XOR only where they stand apart.
syn match veskOperator      "\<\%(and\|or\|xor\|add\|sub\|<<\|>>\)\>"
syn match veskOperator      "[-+*/^=]"

" A data word: after .WORD, register names and AND, OR, XOR, <<, >> are names.
syn region veskDataArg      matchgroup=veskData start="\.word" end="\ze;" end="$"
      \ contains=veskNumber,veskHexError,veskDataOp,veskDataName oneline
syn match veskDataName      "\<\k\+\>" contained
syn match veskDataOp        "[-+*/^]\|\<\%(add\|sub\)\>" contained

" What may stand in column 1, defined last so that it wins there. Anything
" else in column 1 (a statement that is not indented) is an error.
syn match veskColumnOneError "^[^ \t;]\S*"
syn match veskLabelDef      "^\k\+:"
" A directive word directly followed by a colon is a label definition.
syn match veskDirective     "^#include\%(\k*:\)\@!" nextgroup=veskIncludeFile skipwhite
syn match veskIncludeFile   "[^ \t;]\S*" contained nextgroup=veskAfterInclude
syn match veskAfterInclude  "[ \t]\+\S.*" contained
syn match veskDirective     "^#define\%(\k*:\)\@!" nextgroup=veskDefineName skipwhite
syn match veskDefineName    "\k\+" contained
syn match veskDirective     "^#set \+address\%(\k*:\)\@!"
syn match veskDirective     "^#hufftable\%(\k*:\)\@!" nextgroup=veskAfterHuff skipwhite
syn match veskAfterHuff     "[^ \t;][^;]*" contained
" Conditional assembly, macros, repetition and assertions: the word must be
" followed by a blank, a tab, ";" or the line end (#IF: is a label).
syn match veskPreCondit     "^#\%(ifdef\|ifndef\|if\|elif\|else\|endif\|assert\)\ze\%([ \t;]\|$\)"
syn match veskMacroWord     "^#\%(macro\|endmacro\|repeat\|endrepeat\)\ze\%([ \t;]\|$\)"
syn match veskMessageWord   "^#\%(error\|warning\)\ze\%([ \t;]\|$\)"
" A local label: "." and a name under the last global label.
syn match veskLabelDef      "^\.\k\+:"

" Comments: in column 1 a listing line of their own, elsewhere the comment of
" the statement before.
syn match veskComment       ";.*$"
syn match veskColumnOneComment "^;.*$"

hi def link veskLabelRef        Identifier
hi def link veskPreCondit       PreCondit
hi def link veskMacroWord       Macro
hi def link veskMessageWord     PreProc
hi def link veskNumber          Number
hi def link veskHexError        Error
hi def link veskRegister        StorageClass
hi def link veskIncOp           Operator
hi def link veskFlow            Conditional
hi def link veskInstruction     Statement
hi def link veskNode            Keyword
hi def link veskOperator        Operator
hi def link veskData            Type
hi def link veskDataName        Identifier
hi def link veskDataOp          Operator
hi def link veskColumnOneError  Error
hi def link veskLabelDef        Label
hi def link veskDirective       PreProc
hi def link veskIncludeFile     String
hi def link veskAfterInclude    Error
hi def link veskDefineName      Constant
hi def link veskAfterHuff       Error
hi def link veskComment         Comment
hi def link veskColumnOneComment Comment

let b:current_syntax = "vesk"

let &cpo = s:cpo_save
unlet s:cpo_save
