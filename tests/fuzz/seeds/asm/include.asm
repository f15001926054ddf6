; the main file
#INCLUDE inc
	NOP
	CALL shared
;==== inc.asm
; the include file
shared:	G0 = 1
	RTN
