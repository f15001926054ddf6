; features.asm: one of each kind of word, a branch not taken, a macro,
#DEFINE WIDTH = 4 ; a define
#MACRO GETBITS reg, count
.wait:	G0 = READFIFO ( 0 )
	JUMPLZ .wait
	reg = POPFIFO ( count )
#ENDMACRO
start:	GETBITS R1, WIDTH
	LCALL helper
.loop:	R0 = $10
  CALL helper
	G0 = G0 XOR R1
	JUMPNZ .loop
#IF WIDTH == 3
	NOP
	NOP
#ENDIF
#REPEAT 3, i
	.WORD i
#ENDREPEAT
helper:	CALL leaf   ; helper
	RTN
leaf:	RTN
