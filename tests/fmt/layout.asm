; Every kind of line the formatter meets: it moves blanks only where the
; listing is built from tokens.
#DEFINE MODE = 2       ; the variant
#DEFINE WIDTH = 4
#MACRO GETBITS reg, count
.wait:	G0 = READFIFO ( 0 )   ; wait for the FIFO
      JUMPLZ .wait
   reg = POPFIFO ( count )
#ENDMACRO
start:  GETBITS R1, WIDTH     ; a call is listed as written
   GETBITS   R2, 2 + 1
  R0 = 3 ; three
.loop:  R0--
            JUMPNZ .loop      ; back
        ; an indented comment, the statement's
#IF MODE == 1
     R1 = 1
    #IF
#ELIF MODE == 2   ; this branch is taken
  R1 = 2     ; two
#ELSE
R1 = 3
#ENDIF
#REPEAT 3, i
  .WORD i      ; a word each time
#ENDREPEAT
longer_than_the_indentation: NOP
x: R0 = R1 +
      R2
	CALL routine      
routine:	RTN
   

   JUMP
      start
